// The capture rectangle: a blinking 2-pixel frame just outside the region
// that would be recorded, shown while the Record Area or Record Window dialog
// is open. In area mode the user moves the area by dragging the frame; the
// dialog's fields follow (Dragged), and the fields move and size the frame
// (FieldsMoved, FieldsResized).
#pragma once

#include <QPoint>

#include "selection/FrameWindow.h"

class QTimer;

class TFmRect : public TFrameWindow {
  Q_OBJECT
 public:
  explicit TFmRect(QWidget *parent = nullptr);

  // Colours of the blinking.
  static const QColor Magenta, Green;

  // The area dialog's Left or Top changed: the frame moves to
  // (Left - 2, Top - 2), except while a drag is being finished (the fields
  // written at its end must not move the frame again).
  void FieldsMoved(int Left, int Top);
  // The area dialog's Width or Height changed: the frame takes the size
  // (Width + 4) x (Height + 4) with its shape rebuilt.
  void FieldsResized(int Width, int Height);

  QTimer *TimerBorderColor;  // 1000 ms, running exactly while shown
  bool WndIsDrag = false;    // a drag has moved the frame; until the button is released
  QPoint OldCurPos;          // cursor position when the drag began
  int OldLeft = 0, OldTop = 0;  // window position when the drag began

 signals:
  // The user moved the frame: the region's new left and top (the window's
  // position + 2). Emitted at the button release while WndIsDrag is still
  // true; the area dialog copies them into its Left and Top fields.
  void Dragged(int Left, int Top);

 protected:
  void mousePressEvent(QMouseEvent *event) override;
  void mouseMoveEvent(QMouseEvent *event) override;
  void mouseReleaseEvent(QMouseEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;

 private:
  void TimerBorderColorTimer();
  bool FPressed = false;
  QPoint FDragPos;  // where the drag put the window last
};
