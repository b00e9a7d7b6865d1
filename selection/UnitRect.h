// The capture rectangle: a frame the user can move before recording an area.
#pragma once

#include <QWidget>

class TFmRect : public QWidget {
  Q_OBJECT
 public:
  explicit TFmRect(QWidget *parent = nullptr);
};
