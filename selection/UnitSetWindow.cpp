/*
 * TFmSetWindow lets the user pick a window by pointing at it. PickWindow grabs the pointer with a
 * hand cursor and reads event batches in a local loop. Track asks the picker for the window at the
 * pointer, leaving out the program's own overlay windows, stores its handle in RecordWindowHandle
 * and frames it with FmRect. A release ends the pick, while Escape or a lost grab cancels it.
 * After a pick the handle goes to SetField and is saved; a cancel restores the previous handle.
 * FPicker points to a picker only during PickWindow.
 */
#include "selection/UnitSetWindow.h"

#include <X11/cursorfont.h>

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include "app/Forms.h"
#include "platform/x11/PointerGrab.h"
#include "platform/x11/WindowPick.h"
#include "selection/SelectionScope.h"
#include "selection/UnitRect.h"
#include "settings/UnitDef.h"

class TFmSetWindow::TPicker {
 public:
  x11::WindowPicker Windows;
  // The exclusion list is built once per pick, when the picker is constructed.
  std::vector<unsigned long> Exclude = TSelectionScope::OwnOverlayWindows();
};

TFmSetWindow::TFmSetWindow(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                          Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint) {
  setObjectName(QStringLiteral("FmSetWindow"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setGeometry(-1, -1, 1, 1);
}

void TFmSetWindow::Track(const QPoint &p) {
  // Outside a pick FPicker is null and Track does nothing.
  if (FPicker) {
    const unsigned long w = FPicker->Windows.PickAt(p.x(), p.y(), FPicker->Exclude);
    x11::TRect r;
    // A zero handle or a failed rectangle lookup keeps the previous handle and frame.
    if (w && FPicker->Windows.OuterRect(w, r)) {
      RecordWindowHandle = static_cast<int>(w);
      if (FmRect) {
        FmRect->PlaceAround(QRect(r.Left, r.Top, r.Width, r.Height));
        if (!FmRect->isVisible()) FmRect->show();
      }
    }
  }
}

bool TFmSetWindow::PickWindow(QWidget *Dialog, const std::function<void(int)> &SetField) {
  if (FRunning) return false;
  FRunning = true;
  struct TRunning {
    bool &Flag;
    ~TRunning() { Flag = false; }
  } running{FRunning};
  // Restored if the pick is cancelled or the grab fails, since Track overwrites it while pointing.
  const int oldHandle = RecordWindowHandle;
  TSelectionScope scope(Dialog);
  IsMouseUp = false;
  bool cancelled = false;
  try {
    TPicker picker;
    FPicker = &picker;
    // Declared after the picker, so FPicker is cleared before the picker is destroyed, even on a
    // throw.
    struct TDetach {
      TPicker *&P;
      ~TDetach() { P = nullptr; }
    } detach{FPicker};
    x11::PointerGrab grab(XC_hand2);
    QEventLoop loop;
    QSocketNotifier notifier(grab.Fd(), QSocketNotifier::Read);
    auto pump = [&] {
      // Only the latest position of a burst of motion counts: one look-up
      // of the window tree per batch.
      bool moved = false;
      QPoint at;
      for (const x11::TPointerEvent &e : grab.Pending()) {
        switch (e.Kind) {
          case x11::TPointerEvent::Motion:
          case x11::TPointerEvent::Press:
            moved = true;
            at = QPoint(e.X, e.Y);
            break;
          case x11::TPointerEvent::Release:
            IsMouseUp = true;
            break;
          case x11::TPointerEvent::Escape:
          case x11::TPointerEvent::Lost:
            cancelled = true;
            break;
        }
        if (IsMouseUp || cancelled) break;
      }
      // A press counts as motion. A release ends the pick without a final Track, so the handle is
      // the one from the last framed position.
      if (moved && !IsMouseUp && !cancelled) Track(at);
      if (IsMouseUp || cancelled) loop.quit();
    };
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, pump);
    // The first pass frames the window under the cursor before it moves.
    QTimer::singleShot(0, &loop, [&] {
      int x = 0, y = 0;
      // When the pointer position cannot be read, only the queued events are handled.
      if (grab.Position(x, y)) Track(QPoint(x, y));
      pump();
    });
    FSelecting = true;
    loop.exec();
    FSelecting = false;
  } catch (const x11::X11Failure &) {
    // No display, or the grab was refused: nothing was picked.
  }
  // Repeated for the throw path, which skips the reset after exec().
  FSelecting = false;
  const bool picked = IsMouseUp && !cancelled;
  if (picked) {
    scope.KeepRect();  // it stays around the picked window
    if (SetField) SetField(RecordWindowHandle);
    // The handle is saved only after a completed pick.
    SaveVideoCapture();
  } else {
    RecordWindowHandle = oldHandle;
  }
  return picked;
}
