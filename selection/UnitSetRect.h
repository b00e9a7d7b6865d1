// The mouse-catching side of the area selection, and the selection itself.
// While the user drags out the area, the pointer (with the cross-hair
// cursor) and the keyboard are grabbed, so the press and the release are
// caught anywhere on the screen and the other applications stay visible and
// untouched. The grab does what a one-pixel window under the cursor would
// do elsewhere; this window is never mapped, so it never shows as a stray
// pixel on the screen or in the picture under the translucent rectangle.
#pragma once

#include <QRect>
#include <QWidget>
#include <functional>

// Start point of the drag in screen coordinates; -1 until the button is
// pressed.
extern int VideoLeft, VideoTop;

class TFmSetRect : public QWidget {
  Q_OBJECT
 public:
  explicit TFmSetRect(QWidget *parent = nullptr);

  // Runs the selection for the Record Area dialog: the dialog, the main
  // window and the capture rectangle leave the screen; the user presses a
  // mouse button, drags, and releases it away from the start point's row and
  // column (a release on the same row or column does not end it). Then
  // SetFields receives the translucent rectangle's geometry (the dragged
  // rectangle grown by 2 pixels on every side) and the windows come back,
  // the capture rectangle shown with its shape rebuilt. Escape, or a grab
  // the display refuses, ends it without calling SetFields. Returns whether
  // an area was chosen.
  bool SelectArea(QWidget *Dialog, const std::function<void(const QRect &)> &SetFields);

  // The pointer events of the selection (screen coordinates).
  void MouseDown(const QPoint &p);
  void MouseUp(const QPoint &p);
  // The pointer is at p: the translucent rectangle follows while dragging.
  void Track(const QPoint &p);

  bool IsMouseUp = false;  // the selection has ended
  // True while the pointer is grabbed and the selection waits for it.
  bool Selecting() const { return FSelecting; }

 private:
  bool FRunning = false;
  bool FSelecting = false;
  // The translucent rectangle as last placed (its geometry() may still
  // report an earlier placement while the display catches up).
  QRect FArea;
};
