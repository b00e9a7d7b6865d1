// The preview of the camera being recorded.
#pragma once

#include <QWidget>

class TFmCameraPreview : public QWidget {
  Q_OBJECT
 public:
  explicit TFmCameraPreview(QWidget *parent = nullptr);
};
