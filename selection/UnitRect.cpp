#include "selection/UnitRect.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

const QColor TFmRect::Magenta(255, 0, 255);
const QColor TFmRect::Green(0, 160, 0);

namespace {
constexpr int DragThreshold = 5;  // pixels the cursor moves before the frame follows

QSize ScreenSize() {
  QScreen *screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry().size() : QSize();
}
}  // namespace

TFmRect::TFmRect(QWidget *parent) : TFrameWindow(parent) {
  setObjectName(QStringLiteral("FmRect"));
  setWindowOpacity(192.0 / 255.0);
  setCursor(Qt::SizeAllCursor);
  SetColor(Magenta);
  TimerBorderColor = new QTimer(this);
  TimerBorderColor->setInterval(1000);
  connect(TimerBorderColor, &QTimer::timeout, this, &TFmRect::TimerBorderColorTimer);
  resize(200, 150);  // the design size, until a dialog places it
}

void TFmRect::TimerBorderColorTimer() {
  raise();
  SetColor(Color() == Magenta ? Green : Magenta);
}

void TFmRect::showEvent(QShowEvent *event) {
  TFrameWindow::showEvent(event);
  TimerBorderColor->start();
}

void TFmRect::hideEvent(QHideEvent *event) {
  TFrameWindow::hideEvent(event);
  TimerBorderColor->stop();
}

void TFmRect::FieldsMoved(int Left, int Top) {
  if (!WndIsDrag) move(Left - FrameWidth, Top - FrameWidth);
}

void TFmRect::FieldsResized(int Width, int Height) {
  resize(Width + 2 * FrameWidth, Height + 2 * FrameWidth);
  SetWinRect();
}

void TFmRect::mousePressEvent(QMouseEvent *event) {
  // Only the left button alone, without modifier keys, starts a drag.
  FPressed = event->button() == Qt::LeftButton && event->buttons() == Qt::LeftButton &&
             event->modifiers() == Qt::NoModifier;
  if (FPressed) {
    OldCurPos = event->globalPosition().toPoint();
    OldLeft = x();
    OldTop = y();
  }
}

void TFmRect::mouseMoveEvent(QMouseEvent *event) {
  if (!FPressed || event->buttons() != Qt::LeftButton || event->modifiers() != Qt::NoModifier) return;
  const QPoint p = event->globalPosition().toPoint();
  if (!WndIsDrag && qAbs(p.x() - OldCurPos.x()) <= DragThreshold && qAbs(p.y() - OldCurPos.y()) <= DragThreshold)
    return;
  WndIsDrag = true;
  FDragPos = QPoint(p.x() + OldLeft - OldCurPos.x(), p.y() + OldTop - OldCurPos.y());
  move(FDragPos);
}

void TFmRect::mouseReleaseEvent(QMouseEvent *) {
  FPressed = false;
  // Pull the frame back so that the region stays on the screen. While the
  // display still reports earlier moves of the drag, pos() can lag behind
  // the last one: the drag's own position counts.
  const QSize screen = ScreenSize();
  const QPoint at = WndIsDrag ? FDragPos : pos();
  int left = at.x(), top = at.y();
  if (top < -FrameWidth) top = -FrameWidth;
  if (top + height() >= screen.height() + FrameWidth) top = screen.height() - height() + FrameWidth;
  if (left < -FrameWidth) left = -FrameWidth;
  if (left + width() >= screen.width() + FrameWidth) left = screen.width() - width() + FrameWidth;
  if (QPoint(left, top) != at || at != pos()) move(left, top);
  if (WndIsDrag) emit Dragged(left + FrameWidth, top + FrameWidth);
  WndIsDrag = false;
}
