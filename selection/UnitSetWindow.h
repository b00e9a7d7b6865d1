// The window picker: while the user moves the mouse, the window under the
// cursor is framed by the capture rectangle; a click picks it. The pointer
// and the keyboard are grabbed meanwhile, so the click reaches no
// application; the grab does what a one-pixel window under the cursor would
// do elsewhere, and this window is never mapped. The picked window becomes
// RecordWindowHandle.
#pragma once

#include <QWidget>
#include <functional>

class TFmSetWindow : public QWidget {
  Q_OBJECT
 public:
  explicit TFmSetWindow(QWidget *parent = nullptr);

  // Runs the picking loop for the Record Window dialog: the dialog, the main
  // window and the capture rectangle leave the screen; the window under the
  // cursor (the innermost one; the program's own overlays are passed over)
  // is framed and becomes RecordWindowHandle; a mouse-button release ends
  // the loop. Then SetField receives the handle, the settings are saved and
  // the windows come back, the capture rectangle left around the picked
  // window. Escape, or a grab the display refuses, ends it without a pick:
  // RecordWindowHandle and the capture rectangle are as before. Returns
  // whether a window was picked.
  bool PickWindow(QWidget *Dialog, const std::function<void(int)> &SetField);

  // One pass of the loop with the cursor at p (screen coordinates).
  void Track(const QPoint &p);

  bool IsMouseUp = false;
  // True while the pointer is grabbed and the picker waits for the click.
  bool Selecting() const { return FSelecting; }

 private:
  bool FSelecting = false;
  class TPicker;
  TPicker *FPicker = nullptr;  // during the loop only
  bool FRunning = false;
};
