// A window whose content changes all the time, for recordings that must
// have something to encode.
#pragma once

#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>

// Something that changes on screen: random pixels (which no encoder can
// squeeze, so the file grows at the preset's bit rate) or a slowly moving bar.
class TMovingContent : public QWidget {
 public:
  TMovingContent(const QRect &r, bool noise)
      : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint), FNoise(noise) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setGeometry(r);
    FImage = QImage(r.size(), QImage::Format_RGB32);
    connect(&FTimer, &QTimer::timeout, this, [this] {
      ++FStep;
      if (FNoise) {
        auto *p = reinterpret_cast<quint32 *>(FImage.bits());
        for (qsizetype i = 0, n = FImage.sizeInBytes() / 4; i < n; ++i) p[i] = FSeed = FSeed * 1664525u + 1013904223u;
      }
      update();
    });
    FTimer.start(40);
    show();
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    if (FNoise) {
      p.drawImage(0, 0, FImage);
      return;
    }
    p.fillRect(rect(), QColor(40, 90, 160));
    p.fillRect((FStep * 4) % width(), 0, 24, height(), Qt::yellow);
  }

 private:
  bool FNoise;
  QImage FImage;
  QTimer FTimer;
  int FStep = 0;
  quint32 FSeed = 12345;
};
