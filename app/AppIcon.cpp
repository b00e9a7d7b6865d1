/*
 * Paints the window and tray icons in code: the same dark rounded screen at six pixel sizes, each
 * added to one QIcon, with only the inner mark chosen by the tray state.
 */
#include "app/AppIcon.h"

#include <QPainter>
#include <QPixmap>

namespace {

QIcon PaintIcon(TTrayState state) {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Shapes are laid out on a 16-unit grid and scaled by m: at 48 pixels m is 3, so the 15x13
    // screen becomes 45x39.
    const qreal m = size / 16.0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2B, 0x3A, 0x4A));
    p.drawRoundedRect(QRectF(0.5 * m, 1.5 * m, 15 * m, 13 * m), 2 * m, 2 * m);
    switch (state) {
      case TTrayState::Recording:
        p.setBrush(QColor(0xE5, 0x39, 0x35));
        p.drawEllipse(QRectF(4.5 * m, 4.5 * m, 7 * m, 7 * m));
        break;
      case TTrayState::Idle:
        p.setBrush(QColor(0x9E, 0xA7, 0xB0));
        p.drawEllipse(QRectF(4.5 * m, 4.5 * m, 7 * m, 7 * m));
        break;
      case TTrayState::Paused:
        p.setBrush(QColor(0xFF, 0xB3, 0x00));
        p.drawRect(QRectF(4.5 * m, 4.5 * m, 2.5 * m, 7 * m));
        p.drawRect(QRectF(9 * m, 4.5 * m, 2.5 * m, 7 * m));
        break;
    }
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}

}  // namespace

QIcon AppIcon() { return PaintIcon(TTrayState::Recording); }

QIcon TrayIcon(TTrayState state) { return PaintIcon(state); }
