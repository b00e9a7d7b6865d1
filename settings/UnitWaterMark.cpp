#include "settings/UnitWaterMark.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QImageReader>
#include <QPaintDevice>
#include <QPainter>

#include "settings/UnitDef.h"

namespace {

// One axis of the placement. lo/hi start as the canvas edges moved in by the
// frame offset; frameLo/frameSize are the frame rectangle on this axis.
void PlaceAxis(int code, int margin, int size, int frameLo, int frameSize, int &lo, int &hi) {
  switch (code) {
    case 1:  // centre; the margin does not count
      lo += (frameSize - size) / 2;
      hi = lo + size;
      if (lo < frameLo) lo = frameLo;
      if (frameLo + frameSize < hi) hi = frameLo + frameSize;
      break;
    case 2:  // right / bottom
      hi -= margin;
      lo = hi - size;
      if (lo < frameLo) lo = frameLo;
      break;
    default:  // left / top
      lo += margin;
      hi = lo + size;
      if (frameLo + frameSize < hi) hi = frameLo + frameSize;
      break;
  }
}

QRect CanvasRect(const QPainter &p) {
  const QPaintDevice *d = p.device();
  return d ? QRect(0, 0, d->width(), d->height()) : QRect();
}

// The same pixels with any alpha channel dropped: the colour bits are kept as
// they are, as a plain copy of a 32-bit bitmap does.
QImage WithoutAlpha(const QImage &img) {
  if (!img.hasAlphaChannel()) return img;
  const QImage argb = img.convertToFormat(QImage::Format_ARGB32);
  return QImage(argb.constBits(), argb.width(), argb.height(), argb.bytesPerLine(),
                QImage::Format_RGB32)
      .copy();
}

}  // namespace

TWaterMarkBox WaterMarkBox(const QRect &canvas, int w, int h, int AHorAlign, int AVerAlign,
                           int AHorMargin, int AVerMargin, int AFrameLeft, int AFrameTop,
                           int AFrameWidth, int AFrameHeight) {
  TWaterMarkBox b;
  b.L = canvas.left() + AFrameLeft;
  b.T = canvas.top() + AFrameTop;
  b.R = canvas.left() + canvas.width() - AFrameLeft;
  b.B = canvas.top() + canvas.height() - AFrameTop;
  PlaceAxis(AHorAlign, AHorMargin, w, AFrameLeft, AFrameWidth, b.L, b.R);
  PlaceAxis(AVerAlign, AVerMargin, h, AFrameTop, AFrameHeight, b.T, b.B);
  return b;
}

void DrawWaterMarkImage(QPainter &ACanvas, const QImage &ABmp, int AWMark_ImageHorAlign,
                        int AWMark_ImageVerAlign, int AWMark_ImageHorAlignMargin,
                        int AWMark_ImageVerAlignMargin, int AFrameLeft, int AFrameTop,
                        int AFrameWidth, int AFrameHeight) {
  if (ABmp.isNull()) return;
  const TWaterMarkBox b =
      WaterMarkBox(CanvasRect(ACanvas), ABmp.width(), ABmp.height(), AWMark_ImageHorAlign,
                   AWMark_ImageVerAlign, AWMark_ImageHorAlignMargin, AWMark_ImageVerAlignMargin,
                   AFrameLeft, AFrameTop, AFrameWidth, AFrameHeight);
  if (b.IsEmpty()) return;
  ACanvas.save();
  ACanvas.setCompositionMode(QPainter::CompositionMode_Source);
  // The painter clips to its device, so a box reaching past the canvas never
  // writes outside it.
  ACanvas.drawImage(QPoint(b.L, b.T), WithoutAlpha(ABmp), QRect(0, 0, b.R - b.L, b.B - b.T));
  ACanvas.restore();
}

QFont WaterMarkPaintFont(const TFont &AFont) {
  QFont f = AFont.Font;
  int pixels = AFont.Font.pixelSize();
  if (pixels <= 0) pixels = -AFont.Height();
  if (pixels > 0) f.setPixelSize(pixels);
  return f;
}

void DrawWaterMarkText(QPainter &ACanvas, int AWMark_TextHorAlign, int AWMark_TextVerAlign,
                       int AWMark_TextHorAlignMargin, int AWMark_TextVerAlignMargin,
                       const QString &AWMark_TextStr, const TFont &AWMark_TextFont, int AFrameLeft,
                       int AFrameTop, int AFrameWidth, int AFrameHeight) {
  ACanvas.save();
  ACanvas.setBackgroundMode(Qt::TransparentMode);
  ACanvas.setBrush(Qt::NoBrush);
  ACanvas.setFont(WaterMarkPaintFont(AWMark_TextFont));
  ACanvas.setPen(AWMark_TextFont.PaintColor());

  // Measured as the text stands: the ampersands count, as with a plain
  // extent measurement.
  const QFontMetrics fm = ACanvas.fontMetrics();
  if (AWMark_TextWidth == -1) AWMark_TextWidth = fm.horizontalAdvance(AWMark_TextStr);
  if (AWMark_TextHeight == -1) AWMark_TextHeight = fm.height();

  const TWaterMarkBox b =
      WaterMarkBox(CanvasRect(ACanvas), AWMark_TextWidth, AWMark_TextHeight, AWMark_TextHorAlign,
                   AWMark_TextVerAlign, AWMark_TextHorAlignMargin, AWMark_TextVerAlignMargin,
                   AFrameLeft, AFrameTop, AFrameWidth, AFrameHeight);
  if (!b.IsEmpty()) {
    const QRect box(b.L, b.T, b.R - b.L, b.B - b.T);
    ACanvas.setClipRect(box, Qt::IntersectClip);
    ACanvas.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, AWMark_TextStr);
  }
  ACanvas.restore();
}

bool LoadWaterMarkBitmap(const QString &AFileName, QImage &ABmp) {
  ABmp = QImage();
  if (!QFileInfo(AFileName).isFile()) return false;
  QImageReader reader(AFileName, "bmp");
  reader.setDecideFormatFromContent(false);
  QImage img;
  if (!reader.read(&img) || img.isNull()) return false;
  ABmp = WithoutAlpha(img).convertToFormat(QImage::Format_RGB32);
  return true;
}
