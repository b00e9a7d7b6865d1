// The preview of the camera being recorded: shown only during camera
// recordings; closing it stops the recording.
#pragma once

#include <QImage>
#include <QWidget>

class TFmCameraPreview : public QWidget {
  Q_OBJECT
 public:
  explicit TFmCameraPreview(QWidget *parent = nullptr);

  // The picture to show, scaled to the client area (black until the first).
  void ShowFrame(const QImage &frame);

 protected:
  void paintEvent(QPaintEvent *e) override;
  void closeEvent(QCloseEvent *e) override;

 private:
  QImage FFrame;
};
