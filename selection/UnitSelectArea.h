// The translucent grey rectangle that shows the area being dragged out, with
// its size in red in the middle ("W * H").
//
// Without a compositing manager the X server cannot blend windows; the
// rectangle then paints the blend itself over a picture of the screen taken
// when the drag starts (SetBackdrop), so it looks the same.
#pragma once

#include <QImage>
#include <QWidget>

class QLabel;

class TFmSelectArea : public QWidget {
  Q_OBJECT
 public:
  explicit TFmSelectArea(QWidget *parent = nullptr);

  static const QColor Grey;
  static constexpr int Alpha = 128;  // of 255
  // The size label: bold red text in the middle of its geometry, plain
  // text, named LabelSize; SizeText is what it says for a width and height.
  static QLabel *NewSizeLabel(QWidget *parent);
  static QString SizeText(int width, int height);

  // The screen as it is under the window (screen coordinates); a null
  // picture when the display blends windows itself.
  void SetBackdrop(const QImage &screen);
  // Whether the window relies on the display to blend it.
  bool DisplayBlends() const { return FDisplayBlends; }

  QLabel *LabelSize;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void moveEvent(QMoveEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  bool FDisplayBlends = false;
  QImage FBackdrop;
};
