#include "selection/UnitSetRect.h"

TFmSetRect::TFmSetRect(QWidget *parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool) {
  setObjectName(QStringLiteral("FmSetRect"));
  setAttribute(Qt::WA_TranslucentBackground);
}
