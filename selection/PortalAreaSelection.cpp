#include "selection/PortalAreaSelection.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <memory>

#include "app/AppInfo.h"
#include "platform/portal/PortalScreenSource.h"
#include "selection/SelectionScope.h"
#include "selection/UnitSelectArea.h"
#include "settings/UnitDef.h"

TFmPortalArea::TFmPortalArea(const QImage &picture, const QPoint &origin)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      FPicture(picture),
      FOrigin(origin) {
  setObjectName(QStringLiteral("FmPortalArea"));
  setAttribute(Qt::WA_OpaquePaintEvent);
  setCursor(Qt::CrossCursor);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);

  LabelSize = TFmSelectArea::NewSizeLabel(this);
  LabelSize->setAttribute(Qt::WA_TransparentForMouseEvents);
  LabelSize->hide();
}

QRect TFmPortalArea::Area() const { return FArea.translated(FOrigin); }

QPoint TFmPortalArea::ToPicture(const QPointF &p) const {
  if (width() <= 0 || height() <= 0) return p.toPoint();
  const int x = int(p.x() * FPicture.width() / width()), y = int(p.y() * FPicture.height() / height());
  return QPoint(qBound(0, x, FPicture.width() - 1), qBound(0, y, FPicture.height() - 1));
}

QRectF TFmPortalArea::ToWindow(const QRect &r) const {
  if (FPicture.width() <= 0 || FPicture.height() <= 0) return r;
  const qreal sx = qreal(width()) / FPicture.width(), sy = qreal(height()) / FPicture.height();
  return QRectF(r.x() * sx, r.y() * sy, r.width() * sx, r.height() * sy);
}

void TFmPortalArea::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.drawImage(QRectF(rect()), FPicture);
  if (FStart.x() < 0) return;
  QColor veil = TFmSelectArea::Grey;
  veil.setAlpha(TFmSelectArea::Alpha);
  p.fillRect(ToWindow(FArea), veil);
}

void TFmPortalArea::Track(const QPoint &p) {
  if (FStart.x() < 0) return;
  FArea = QRect(qMin(p.x(), FStart.x()) - 2, qMin(p.y(), FStart.y()) - 2, qAbs(p.x() - FStart.x()) + 4,
                qAbs(p.y() - FStart.y()) + 4);
  LabelSize->setText(TFmSelectArea::SizeText(FArea.width(), FArea.height()));
  LabelSize->setGeometry(ToWindow(FArea).toAlignedRect());
  LabelSize->show();
  update();
}

void TFmPortalArea::mousePressEvent(QMouseEvent *event) {
  if (FStart.x() >= 0 || event->button() != Qt::LeftButton) return;
  FStart = ToPicture(event->position());
  Track(FStart);
}

void TFmPortalArea::mouseMoveEvent(QMouseEvent *event) { Track(ToPicture(event->position())); }

void TFmPortalArea::mouseReleaseEvent(QMouseEvent *event) {
  // A release before any press has no area to end; one on the start's
  // column or row does not end it either.
  if (FStart.x() < 0 || event->button() != Qt::LeftButton) return;
  const QPoint p = ToPicture(event->position());
  Track(p);
  if (p.x() == FStart.x() || p.y() == FStart.y()) return;
  Finish(true);
}

void TFmPortalArea::keyPressEvent(QKeyEvent *event) {
  if (event->key() == Qt::Key_Escape) {
    Finish(false);
    return;
  }
  QWidget::keyPressEvent(event);
}

void TFmPortalArea::closeEvent(QCloseEvent *event) {
  Finish(false);
  QWidget::closeEvent(event);
}

void TFmPortalArea::Finish(bool chosen) {
  if (FDone) return;
  FDone = true;
  emit Finished(chosen);
}

namespace {

// The program's screen for the shared monitor. The portal's position for it
// cannot be trusted alone (a wlroots portal says 0,0 for every monitor), so
// the picture's size counts first: the screen at the position with the
// picture's size in device pixels, else the only screen of that size, else
// the one at the position, else the primary one.
QScreen *ScreenOf(const QPoint &origin, const QSize &picture) {
  const QList<QScreen *> screens = QGuiApplication::screens();
  auto sized = [&](const QScreen *s) {
    const QSizeF device = QSizeF(s->geometry().size()) * s->devicePixelRatio();
    return qAbs(device.width() - picture.width()) <= 1 && qAbs(device.height() - picture.height()) <= 1;
  };
  QScreen *at = nullptr, *bySize = nullptr;
  int sizedCount = 0;
  for (QScreen *s : screens) {
    const bool here = s->geometry().topLeft() == origin;
    if (here && sized(s)) return s;
    if (here && !at) at = s;
    if (sized(s)) {
      ++sizedCount;
      bySize = s;
    }
  }
  if (sizedCount == 1) return bySize;
  if (at) return at;
  return QGuiApplication::primaryScreen();
}

// Waits until the stream's picture shows the screen without the program's
// windows: pictures come only when the screen changes, so the first one after
// the windows left is awaited, then the pictures are let settle (the
// compositor may send the change in steps). A screen where nothing changed
// sends none: then what came before (or black) is shown.
void AwaitSettledPicture(const portal::TPortalScreenSource &source, uint64_t before) {
  constexpr int firstMs = 2000, quietMs = 200, mostMs = 3000;
  QElapsedTimer all, quiet;
  all.start();
  quiet.start();
  uint64_t seen = before;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    const uint64_t now = source.PictureSerial();
    if (now != seen) {
      seen = now;
      quiet.restart();
    }
    const bool came = seen != before;
    if ((came && quiet.elapsed() >= quietMs) || (!came && all.elapsed() >= firstMs) || all.elapsed() >= mostMs)
      loop.quit();
  });
  poll.start(20);
  loop.exec();
}

QImage PictureOf(portal::TPortalScreenSource &source, const x11::TRect &monitor) {
  QImage picture(monitor.Width, monitor.Height, QImage::Format_RGB32);
  // B, G, R, X bytes are RGB32 on a little-endian machine.
  if (!source.Grab(monitor, picture.bits(), int(picture.bytesPerLine()))) picture.fill(Qt::black);
  return picture;
}

}  // namespace

bool SelectPortalArea(QWidget *Dialog, const std::function<void(const QRect &)> &SetFields) {
  // Opened as the recording will want it (the cursor as the settings say),
  // so that the recording can take it over; a second selection in the same
  // dialog takes over the first's stream.
  const portal::TPortalScreenOptions options{false, RecordCursor, PortalMonitorToken.toStdString()};
  std::unique_ptr<portal::TPortalScreenSource> source = portal::TakePortalScreenSource(options);
  try {
    if (!source) source = portal::OpenPortalScreenSource(options);
  } catch (const portal::TPortalCancelled &) {
    return false;
  } catch (const std::exception &e) {
    QMessageBox::warning(Dialog, AppInfo::ProductName,
                         QStringLiteral("Cannot select an area on Wayland. %1.").arg(QString::fromStdString(e.what())));
    return false;
  }
  // The recording that follows restores this monitor without asking.
  if (const QString kept = QString::fromStdString(source->RestoreToken()); kept != PortalMonitorToken) {
    PortalMonitorToken = kept;
    SavePortalTokens();
  }
  x11::TRect monitor;
  source->ClientRect(0, monitor);

  bool chosen = false;
  QRect area;
  {
    const uint64_t before = source->PictureSerial();
    TSelectionScope scope(Dialog);
    AwaitSettledPicture(*source, before);
    const QImage picture = PictureOf(*source, monitor);
    // Kept open for the recording, which then does not ask the desktop
    // again; closed when the dialog is cancelled.
    portal::KeepPortalScreenSource(std::move(source), options);

    TFmPortalArea overlay(picture, QPoint(monitor.Left, monitor.Top));
    QEventLoop loop;
    QObject::connect(&overlay, &TFmPortalArea::Finished, &loop, [&](bool ok) {
      chosen = ok;
      loop.quit();
    });
    QScreen *screen = ScreenOf(QPoint(monitor.Left, monitor.Top), picture.size());
    overlay.setGeometry(screen->geometry());
    overlay.winId();
    overlay.windowHandle()->setScreen(screen);
    overlay.showFullScreen();
    overlay.activateWindow();
    loop.exec();
    area = overlay.Area();
    overlay.hide();
  }
  if (chosen && SetFields) {
    if (area.width() < 4) area.setWidth(4);
    if (area.height() < 3) area.setHeight(3);
    SetFields(area);
  }
  return chosen;
}
