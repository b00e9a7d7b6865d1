// The translucent rectangle shown while an area is dragged out.
#pragma once

#include <QWidget>

class TFmSelectArea : public QWidget {
  Q_OBJECT
 public:
  explicit TFmSelectArea(QWidget *parent = nullptr);
};
