// The common ground of the capture rectangle and the record border: a
// frameless, top-most tool window that never takes the focus, whose window
// shape is a frame of 2 pixels around its edge. Only the frame exists on the
// screen; clicks inside it go to the windows below. The frame is painted in
// one colour, which the owner switches.
//
// Where the display lets no program place its windows nor shape them
// (Wayland), the frame would be a solid block wherever the compositor put
// it, over what is recorded: there it never shows.
#pragma once

#include <QColor>
#include <QWidget>

class TFrameWindow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int FrameWidth = 2;

  explicit TFrameWindow(QWidget *parent = nullptr);

  // Rebuilds the window shape for the current size: the window's rectangle
  // minus the rectangle inset by FrameWidth on every side.
  void SetWinRect();
  // Places the window just outside the screen region: at (left - 2, top - 2)
  // with size (width + 4) x (height + 4), shape rebuilt.
  void PlaceAround(const QRect &region);
  // The region the frame surrounds (the inverse of PlaceAround).
  QRect Region() const;

  QColor Color() const { return FColor; }
  void SetColor(const QColor &c);

  // Whether frames can show on this display.
  static bool Placeable();
  void setVisible(bool visible) override;

 protected:
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

 private:
  QColor FColor;
};
