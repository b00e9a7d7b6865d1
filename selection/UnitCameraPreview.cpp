/*
 * Shows a tool window that stays on top and paints the latest frame given to ShowFrame, stretched
 * over the whole client area. It stays black until the first frame arrives. Closing the window
 * asks the toolbar to stop the recording.
 */
#include "selection/UnitCameraPreview.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include "app/Forms.h"
#include "app/UnitToolBar.h"

TFmCameraPreview::TFmCameraPreview(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("FmCameraPreview"));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(0x00, 0x00, 0x80));  // navy
  setPalette(pal);
  resize(320, 240);
  if (QScreen *s = QGuiApplication::primaryScreen()) {
    const QRect r = s->geometry();
    // The window is centred on the primary screen's geometry, without regard to the owner.
    move(r.left() + (r.width() - width()) / 2, r.top() + (r.height() - height()) / 2);
  }
}

void TFmCameraPreview::ShowFrame(const QImage &frame) {
  FFrame = frame;
  update();
}

void TFmCameraPreview::paintEvent(QPaintEvent *) {
  QPainter p(this);
  if (FFrame.isNull()) {
    p.fillRect(rect(), Qt::black);
    return;
  }
  // Smoothing is turned on only when the frame must be scaled to fit.
  if (FFrame.size() != size()) p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(rect(), FFrame);
}

// The Stop click is queued so that it runs after closeEvent returns, and FmToolBar is checked
// again at that point.
void TFmCameraPreview::closeEvent(QCloseEvent *e) {
  // Closing the preview stops the recording, as the toolbar's Stop does.
  if (FmToolBar)
    QMetaObject::invokeMethod(FmToolBar, [] { if (FmToolBar) FmToolBar->SBtnStop->click(); }, Qt::QueuedConnection);
  e->accept();  // the window hides; it is kept for the next camera recording
}
