// The full-screen layer that catches the mouse while a window is picked.
#pragma once

#include <QWidget>

class TFmSetWindow : public QWidget {
  Q_OBJECT
 public:
  explicit TFmSetWindow(QWidget *parent = nullptr);
};
