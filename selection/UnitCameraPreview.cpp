#include "selection/UnitCameraPreview.h"

TFmCameraPreview::TFmCameraPreview(QWidget *parent) : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("FmCameraPreview"));
}
