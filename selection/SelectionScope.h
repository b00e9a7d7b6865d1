// What the area selection and the window picker do around their loops: the
// dialog, the main window and the capture rectangle leave the screen while
// the user points, and come back on every way out of the loop (done,
// Escape, a refused grab, an exception).
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <vector>

class TSelectionScope {
 public:
  // Takes Dialog (kept in its modal loop, if it runs one), the main window
  // and the capture rectangle off the screen.
  explicit TSelectionScope(QWidget *Dialog);
  // Brings back the main window and the dialog and makes the dialog the
  // foreground window; the capture rectangle as it was, unless the caller
  // has decided about it (KeepRect).
  ~TSelectionScope();
  TSelectionScope(const TSelectionScope &) = delete;
  TSelectionScope &operator=(const TSelectionScope &) = delete;

  // The capture rectangle's state is the caller's from now on.
  void KeepRect() { FRestoreRect = false; }

  // Native ids of the program's own overlay windows, which pointing passes
  // over.
  static std::vector<unsigned long> OwnOverlayWindows();

 private:
  QPointer<QWidget> FDialog;
  bool FDialogWithdrawn = false, FMainWasVisible = false, FRectWasVisible = false;
  bool FRestoreRect = true;
  QRect FRectGeometry;
};
