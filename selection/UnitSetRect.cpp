/*
 * TFmSetRect runs the area selection. SelectArea grabs the pointer and pumps the grab's event
 * batches through a local event loop into MouseDown, Track and MouseUp. These share the drag start
 * in VideoLeft/VideoTop, the rectangle in FArea, and the end flag IsMouseUp. Track sizes the
 * translucent rectangle to the drag plus 2 pixels on each side. When the loop ends the rectangle
 * is hidden and its backdrop dropped; only a chosen area reaches SetFields, and then the capture
 * rectangle is rebuilt and shown.
 */
#include "selection/UnitSetRect.h"

#include <X11/cursorfont.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include "app/Forms.h"
#include "platform/x11/PointerGrab.h"
#include "selection/SelectionScope.h"
#include "selection/UnitRect.h"
#include "selection/UnitSelectArea.h"

// -1 means no press yet; each SelectArea resets both before grabbing.
int VideoLeft = -1, VideoTop = -1;

TFmSetRect::TFmSetRect(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                          Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint) {
  setObjectName(QStringLiteral("FmSetRect"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setGeometry(-1, -1, 1, 1);
}

void TFmSetRect::MouseDown(const QPoint &p) {
  // Only the first press of a selection sets the start point; later presses are ignored.
  if (VideoLeft >= 0) return;
  VideoLeft = p.x();
  VideoTop = p.y();
  FArea.moveTopLeft(p);
  if (FmSelectArea) FmSelectArea->move(p);
}

void TFmSetRect::MouseUp(const QPoint &p) {
  // A release before any press (of a button held when the selection began)
  // has no area to end.
  if (VideoLeft < 0) return;
  // With a press at (100,50), a release at (100,80) or at (300,50) does not end the selection; a
  // release at (300,80) does.
  if (p.x() == VideoLeft) return;
  if (p.y() != VideoTop) {
    IsMouseUp = true;
  }
}

void TFmSetRect::Track(const QPoint &p) {
  if (!FmSelectArea) return;
  FmSelectArea->raise();
  if (VideoLeft >= 0) {
    // Press at (100,50), pointer at (300,20): QRect(98,18,204,34), the drag grown by 2 on every
    // side.
    FArea = QRect(qMin(p.x(), VideoLeft) - 2, qMin(p.y(), VideoTop) - 2, qAbs(p.x() - VideoLeft) + 4,
                  qAbs(p.y() - VideoTop) + 4);
    FmSelectArea->setGeometry(FArea);
    if (!FmSelectArea->isVisible()) FmSelectArea->show();
  }
  // Before any press the label shows FArea's size kept from the last selection.
  FmSelectArea->LabelSize->setText(TFmSelectArea::SizeText(FArea.width(), FArea.height()));
}

bool TFmSetRect::SelectArea(QWidget *Dialog, const std::function<void(const QRect &)> &SetFields) {
  // A nested call returns false; TRunning clears the flag on every exit, including a throw.
  if (FRunning) return false;
  FRunning = true;
  struct TRunning {
    bool &Flag;
    ~TRunning() { Flag = false; }
  } running{FRunning};
  VideoLeft = -1;
  VideoTop = -1;
  // Until the next press the rectangle keeps its last place and size.
  if (FmSelectArea) FArea = FmSelectArea->geometry();
  bool chosen = false;
  {
    // The scope lasts through the loop and the result handling; KeepRect is called only when an
    // area was chosen and FmRect exists.
    TSelectionScope scope(Dialog);
    IsMouseUp = false;
    bool cancelled = false;
    try {
      x11::PointerGrab grab(XC_crosshair);
      QEventLoop loop;
      QSocketNotifier notifier(grab.Fd(), QSocketNotifier::Read);
      auto pump = [&] {
        for (const x11::TPointerEvent &e : grab.Pending()) {
          const QPoint p(e.X, e.Y);
          switch (e.Kind) {
            case x11::TPointerEvent::Motion:
              Track(p);
              break;
            case x11::TPointerEvent::Press:
              // The screen is grabbed at the first press, before Track shows the rectangle, so the
              // picture does not contain it.
              if (VideoLeft < 0 && FmSelectArea && !FmSelectArea->DisplayBlends()) {
                // Without a compositor the rectangle blends itself over the
                // screen as it is now.
                if (QScreen *screen = QGuiApplication::primaryScreen())
                  FmSelectArea->SetBackdrop(screen->grabWindow(0).toImage());
              }
              MouseDown(p);
              Track(p);
              break;
            case x11::TPointerEvent::Release:
              Track(p);
              MouseUp(p);
              break;
            case x11::TPointerEvent::Escape:
            case x11::TPointerEvent::Lost:
              cancelled = true;
              break;
          }
          // Once the selection has ended, the rest of the batch is ignored.
          if (IsMouseUp || cancelled) break;
        }
        if (IsMouseUp || cancelled) loop.quit();
      };
      QObject::connect(&notifier, &QSocketNotifier::activated, &loop, pump);
      // Events that came in with the grab's reply are already read.
      QTimer::singleShot(0, &loop, pump);
      FSelecting = true;
      loop.exec();
      FSelecting = false;
    } catch (const x11::X11Failure &) {
      // The display refused the grab: nothing was selected.
    }
    // Repeated here because a throw skips the reset after exec().
    FSelecting = false;
    if (FmSelectArea) {
      FmSelectArea->hide();
      FmSelectArea->SetBackdrop(QImage());
    }
    chosen = IsMouseUp && !cancelled;
    if (chosen && FmSelectArea) {
      QRect area = FArea;
      // The area is never smaller than 4x3.
      if (area.width() < 4) area.setWidth(4);
      if (area.height() < 3) area.setHeight(3);
      if (SetFields) SetFields(area);
      if (FmRect) {
        scope.KeepRect();
        FmRect->SetWinRect();
        FmRect->show();
      }
    }
  }
  return chosen;
}
