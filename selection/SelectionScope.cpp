#include "selection/SelectionScope.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#include "app/Forms.h"
#include "app/UnitMain.h"
#include "platform/x11/DesktopWindows.h"
#include "selection/UnitRecordBorder.h"
#include "selection/UnitRect.h"
#include "selection/UnitSelectArea.h"
#include "selection/UnitSetRect.h"
#include "selection/UnitSetWindow.h"

namespace {
Display *QtDisplay() {
  auto *x = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x ? x->display() : nullptr;
}
}  // namespace

TSelectionScope::TSelectionScope(QWidget *Dialog) : FDialog(Dialog) {
  if (FDialog && FDialog->isVisible()) {
    // QWidget::hide() would end the dialog's modal loop: withdraw its
    // window behind the toolkit's back instead.
    if (Display *d = QtDisplay()) {
      x11::WithdrawWindow(d, FDialog->winId());
      FDialogWithdrawn = true;
    } else if (QWindow *w = FDialog->windowHandle()) {
      // Elsewhere (Wayland) the toolkit's own window hides without the
      // widget knowing.
      w->hide();
      FDialogWithdrawn = true;
    }
  }
  if (FmMain) {
    FMainWasVisible = FmMain->isVisible();
    FmMain->hide();
  }
  if (FmRect) {
    FRectWasVisible = FmRect->isVisible();
    FRectGeometry = FmRect->geometry();
    FmRect->hide();
  }
  QCoreApplication::processEvents();
}

TSelectionScope::~TSelectionScope() {
  if (FmRect && FRestoreRect) {
    FmRect->setGeometry(FRectGeometry);
    FmRect->SetWinRect();
    FmRect->setVisible(FRectWasVisible);
  }
  if (FmMain && FMainWasVisible) FmMain->show();
  if (FDialog) {
    if (FDialogWithdrawn) {
      if (Display *d = QtDisplay())
        x11::RemapWindow(d, FDialog->winId());
      else if (QWindow *w = FDialog->windowHandle())
        w->show();
    }
    FDialog->raise();
    FDialog->activateWindow();
  }
}

std::vector<unsigned long> TSelectionScope::OwnOverlayWindows() {
  std::vector<unsigned long> ids;
  // winId() creates a window not yet shown, which a pass may show later.
  const QWidget *windows[] = {FmSetWindow, FmSetRect, FmRect, FmSelectArea, FmRecordBorder};
  for (const QWidget *w : windows)
    if (w) ids.push_back(w->winId());
  return ids;
}
