#include "selection/UnitSetWindow.h"

TFmSetWindow::TFmSetWindow(QWidget *parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool) {
  setObjectName(QStringLiteral("FmSetWindow"));
  setAttribute(Qt::WA_TranslucentBackground);
}
