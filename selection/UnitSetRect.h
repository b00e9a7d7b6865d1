// The full-screen layer that catches the mouse while an area is dragged out.
#pragma once

#include <QWidget>

class TFmSetRect : public QWidget {
  Q_OBJECT
 public:
  explicit TFmSetRect(QWidget *parent = nullptr);
};
