// The watermark preview: a 640 x 480 picture that the settings dialog paints
// the watermarks on. A click on the picture closes the window.
#pragma once

#include <QDialog>
#include <QImage>

class TPreviewImage;

class TFmWatePreview : public QDialog {
  Q_OBJECT
 public:
  explicit TFmWatePreview(QWidget *owner);

  // The picture control filling the window; paint on Picture().
  TPreviewImage *Image1;
  QImage &Picture();

  void Image1Click();
};

// Shows a picture at its own size and reports clicks on it.
class TPreviewImage : public QWidget {
  Q_OBJECT
 public:
  explicit TPreviewImage(QWidget *parent);
  QImage Picture;

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent *) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
};
