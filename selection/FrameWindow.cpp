/*
 * A Qt widget that shows a one-colour frame: the constructor's flags make it a frameless, top-most
 * tool window outside the window manager that takes no focus. A mask of the window rectangle minus
 * its inset leaves a FrameWidth-pixel border, rebuilt on every placement and resize. PlaceAround
 * and Region convert between the surrounded region and the window geometry.
 */
#include "selection/FrameWindow.h"

#include <QGuiApplication>
#include <QPainter>
#include <QRegion>

TFrameWindow::TFrameWindow(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                          Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint) {
  // Bypassing the window manager keeps the window where it is put (also
  // partly off the screen), out of the focus order and off the task bar.
  setAttribute(Qt::WA_ShowWithoutActivating);
  // paintEvent fills the whole rectangle, so Qt need not clear it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

bool TFrameWindow::Placeable() {
  return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void TFrameWindow::setVisible(bool visible) {
  // Hiding always goes through; only showing is refused where frames cannot be placed.
  if (visible && !Placeable()) return;
  QWidget::setVisible(visible);
}

void TFrameWindow::SetWinRect() {
  const QRegion outer(0, 0, width(), height());
  const QRegion inner(FrameWidth, FrameWidth, width() - 2 * FrameWidth, height() - 2 * FrameWidth);
  setMask(outer.subtracted(inner));
}

void TFrameWindow::PlaceAround(const QRect &region) {
  setGeometry(region.left() - FrameWidth, region.top() - FrameWidth, region.width() + 2 * FrameWidth,
              region.height() + 2 * FrameWidth);
  // Example: region {100, 50, 640, 480} gives geometry {98, 48, 644, 484}.
  SetWinRect();
}

QRect TFrameWindow::Region() const {
  return QRect(x() + FrameWidth, y() + FrameWidth, width() - 2 * FrameWidth, height() - 2 * FrameWidth);
}

void TFrameWindow::SetColor(const QColor &c) {
  FColor = c;
  update();
}

void TFrameWindow::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), FColor);
}

void TFrameWindow::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  SetWinRect();
}
