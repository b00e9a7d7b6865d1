/*
 * A fixed 640 x 480 window holding one black RGB32 picture that callers paint on through
 * Picture(); the control draws it unscaled at its top-left, and a left-button release inside it
 * emits clicked, which the dialog answers with accept.
 */
#include "settings/UnitWatePreview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {
constexpr int PreviewWidth = 640, PreviewHeight = 480;
}

TPreviewImage::TPreviewImage(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Image1"));
  Picture = QImage(PreviewWidth, PreviewHeight, QImage::Format_RGB32);
  Picture.fill(Qt::black);
  setFixedSize(PreviewWidth, PreviewHeight);
}

void TPreviewImage::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.drawImage(0, 0, Picture);
}

void TPreviewImage::mouseReleaseEvent(QMouseEvent *event) {
  // The release must land inside the control, so pressing on the picture and dragging off before
  // letting go leaves the window open.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
}

TFmWatePreview::TFmWatePreview(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("FmWatePreview"));
  Image1 = new TPreviewImage(this);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Image1);
  setFixedSize(PreviewWidth, PreviewHeight);
  connect(Image1, &TPreviewImage::clicked, this, &TFmWatePreview::Image1Click);
}

QImage &TFmWatePreview::Picture() { return Image1->Picture; }

void TFmWatePreview::Image1Click() { accept(); }
