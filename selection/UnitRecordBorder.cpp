#include "selection/UnitRecordBorder.h"

TFmRecordBorder::TFmRecordBorder(QWidget *parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool | Qt::WindowDoesNotAcceptFocus) {
  setObjectName(QStringLiteral("FmRecordBorder"));
  setAttribute(Qt::WA_ShowWithoutActivating);
}
