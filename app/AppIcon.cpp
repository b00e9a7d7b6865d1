#include "app/AppIcon.h"

#include <QPainter>
#include <QPixmap>

QIcon AppIcon() {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal m = size / 16.0;
    // A dark screen with a red recording dot.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2B, 0x3A, 0x4A));
    p.drawRoundedRect(QRectF(0.5 * m, 1.5 * m, 15 * m, 13 * m), 2 * m, 2 * m);
    p.setBrush(QColor(0xE5, 0x39, 0x35));
    p.drawEllipse(QRectF(4.5 * m, 4.5 * m, 7 * m, 7 * m));
    p.end();
    icon.addPixmap(pm);
  }
  return icon;
}
