/*
 * The translucent rectangle shown while an area is dragged out: a frameless window that takes no
 * input or focus and bypasses the window manager, with a centred size label filling it. At
 * construction it checks for a compositing manager. With one, it uses window opacity and paints
 * plain grey; without one, it paints the SetBackdrop picture under its own position and blends
 * grey over it. A move repaints only while a backdrop is held.
 */
#include "selection/UnitSelectArea.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>

#include "platform/x11/DesktopWindows.h"

const QColor TFmSelectArea::Grey(128, 128, 128);

TFmSelectArea::TFmSelectArea(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                          Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint |
                          Qt::WindowTransparentForInput) {
  setObjectName(QStringLiteral("FmSelectArea"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_OpaquePaintEvent);
  // nativeInterface gives null when not on X11; FDisplayBlends then stays false and the rectangle
  // blends itself.
  if (auto *x = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
    FDisplayBlends = x11::CompositingManagerRunning(x->display());
  if (FDisplayBlends) setWindowOpacity(Alpha / 255.0);
  // Off screen, with zero size, until a selection places it.
  setGeometry(-1, -1, 0, 0);

  LabelSize = NewSizeLabel(this);
}

QLabel *TFmSelectArea::NewSizeLabel(QWidget *parent) {
  auto *label = new QLabel(parent);
  label->setObjectName(QStringLiteral("LabelSize"));
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(21);
  font.setBold(true);
  label->setFont(font);
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, Qt::red);
  label->setPalette(pal);
  return label;
}

QString TFmSelectArea::SizeText(int width, int height) { return QStringLiteral("%1 * %2").arg(width).arg(height); }

void TFmSelectArea::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  // The label fills the window; no layout, which would hold the window at
  // the label's minimum size.
  LabelSize->setGeometry(rect());
}

void TFmSelectArea::SetBackdrop(const QImage &screen) {
  FBackdrop = FDisplayBlends ? QImage() : screen;
  update();
}

void TFmSelectArea::moveEvent(QMoveEvent *event) {
  QWidget::moveEvent(event);
  // The backdrop under the window changed.
  if (!FBackdrop.isNull()) update();
}

void TFmSelectArea::paintEvent(QPaintEvent *) {
  QPainter p(this);
  if (FDisplayBlends) {
    // The opacity set in the constructor gives this grey its half strength.
    p.fillRect(rect(), Grey);
    return;
  }
  // Grey at half strength over what lies below, as a compositor would show it.
  p.fillRect(rect(), Qt::black);
  if (!FBackdrop.isNull()) {
    const qreal dpr = FBackdrop.devicePixelRatio();
    // The source is the window's screen rectangle scaled by the picture's pixel ratio: a window at
    // (100,50), 200x100, on a ratio-2 picture reads (200,100), 400x200.
    p.drawImage(QPointF(0, 0), FBackdrop, QRectF(QPointF(x(), y()) * dpr, QSizeF(size()) * dpr));
  }
  QColor veil = Grey;
  veil.setAlpha(Alpha);
  p.fillRect(rect(), veil);
}
