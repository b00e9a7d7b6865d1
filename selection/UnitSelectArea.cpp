#include "selection/UnitSelectArea.h"

TFmSelectArea::TFmSelectArea(QWidget *parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool | Qt::WindowTransparentForInput) {
  setObjectName(QStringLiteral("FmSelectArea"));
  setWindowOpacity(0.5);
}
