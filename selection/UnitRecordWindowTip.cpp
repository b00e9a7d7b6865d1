/*
 * The Record Window dialog keeps the chosen window as a numeric handle in a read-only field,
 * filled by the Select Window picker, and frames that window with the capture rectangle while the
 * dialog is shown and the application is active. On the portal backend the field and button are
 * hidden and a note replaces them; Start is enabled only when the portal offers window sources.
 * Start checks the field (empty gives Msg1, no such window gives Msg2) and stores the handle in
 * RecordWindowHandle only when it is valid.
 */
#include "selection/UnitRecordWindowTip.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/CaptureGeometry.h"
#include "app/Forms.h"
#include "app/UnitMain.h"
#include "platform/ScreenBackend.h"
#include "platform/portal/PortalScreenSource.h"
#include "platform/x11/ScreenSource.h"
#include "selection/UnitRect.h"
#include "selection/UnitSetWindow.h"
#include "settings/UnitDef.h"

namespace {
// Returns -1 for text that is not a whole number after trimming; for example " 4194307 " gives
// 4194307, while "" or "abc" gives -1.
long long HandleOf(const QString &text) {
  bool ok = false;
  const long long v = text.trimmed().toLongLong(&ok);
  return ok ? v : -1;
}
}  // namespace

TFmRecordWindowTip::TFmRecordWindowTip(QWidget *owner)
    : TModeDialog(owner, loRecordWindowTip, "FmRecordWindowTip") {
  LabelWindowHandle = new QLabel(this);
  LabelWindowHandle->setTextFormat(Qt::PlainText);
  LEditWindowHandle = new QLineEdit(this);
  LEditWindowHandle->setObjectName(QStringLiteral("LEditWindowHandle"));
  LEditWindowHandle->setReadOnly(true);
  BtnSelectWindow = new QPushButton(this);
  BtnSelectWindow->setObjectName(QStringLiteral("BtnSelectWindow"));
  QGridLayout *g = Controls();
  g->addWidget(LabelWindowHandle, 0, 0);
  g->addWidget(LEditWindowHandle, 0, 1);
  g->addWidget(BtnSelectWindow, 1, 0, 1, 2);

  Portal = ChooseScreenBackend(ScreenBackend.toStdString()) == TScreenBackend::Portal;
  if (Portal) {
    // Programs cannot see other windows on Wayland: the desktop's own
    // sharing dialog offers them, when it offers windows at all.
    LabelWindowHandle->hide();
    LEditWindowHandle->hide();
    BtnSelectWindow->hide();
    LabelPortal = new QLabel(this);
    LabelPortal->setObjectName(QStringLiteral("LabelPortal"));
    LabelPortal->setTextFormat(Qt::PlainText);
    LabelPortal->setWordWrap(true);
    // Tests the window bit of the portal's offered source types.
    const bool windows = portal::PortalSourceTypes() & portal::stWindow;
    LabelPortal->setText(windows ? QStringLiteral("On Wayland the window is chosen in the desktop's screen sharing "
                                                  "dialog, which opens when the recording starts.")
                                 : QStringLiteral("This desktop's screen sharing offers whole screens only, not "
                                                  "single windows. Record the full screen or an area instead."));
    // Start stays disabled when windows are not offered; StartClick checks the same flag, so it
    // cannot close the dialog.
    BtnStart->setEnabled(windows);
    g->addWidget(LabelPortal, 2, 0, 1, 2);
    GrowToFit();
  } else if (IsWindow(RecordWindowHandle)) {
    LEditWindowHandle->setText(QString::number(RecordWindowHandle));
  }
  // The field is only written through the picker's callback; this does nothing when FmSetWindow
  // does not exist.
  connect(BtnSelectWindow, &QPushButton::clicked, this, [this] {
    if (FmSetWindow)
      FmSetWindow->PickWindow(this, [this](int handle) { LEditWindowHandle->setText(QString::number(handle)); });
  });

  // The frame hides when the application loses activation and is placed again when it regains it.
  // This is skipped while the dialog is hidden or FmRect is missing, and no frame is placed while
  // OpenSettingsWindow is set.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (!isVisible() || !FmRect) return;
    if (state == Qt::ApplicationActive) {
      if (!OpenSettingsWindow) PlaceFrameAroundWindow();
    } else {
      FmRect->hide();
    }
  });
}

void TFmRecordWindowTip::PlaceFrameAroundWindow() {
  // On the portal no window geometry is available, so the frame is left as it is.
  if (!FmRect || Portal) return;
  x11::TRect r;
  // A failed lookup, including the -1 that HandleOf gives for unreadable text, hides the frame.
  if (WindowRectOf(HandleOf(LEditWindowHandle->text()), r)) {
    FmRect->PlaceAround(QRect(r.Left, r.Top, r.Width, r.Height));
    FmRect->show();
  } else {
    FmRect->hide();
  }
}

void TFmRecordWindowTip::ShowFrame() { PlaceFrameAroundWindow(); }

void TFmRecordWindowTip::HideFrame() {
  if (FmRect) FmRect->hide();
}

// The frame is placed after the base show, and hidden before the base hide.
void TFmRecordWindowTip::showEvent(QShowEvent *e) {
  TModeDialog::showEvent(e);
  PlaceFrameAroundWindow();
}

void TFmRecordWindowTip::hideEvent(QHideEvent *e) {
  if (FmRect) FmRect->hide();
  TModeDialog::hideEvent(e);
}

void TFmRecordWindowTip::StartClick() {
  if (Portal) {
    // On the portal Start closes only when the desktop offers windows; no handle is checked or
    // stored.
    if (BtnStart->isEnabled()) done(mrOk);
    return;
  }
  if (LEditWindowHandle->text().isEmpty()) {
    Warn(Msg1);
    LEditWindowHandle->setFocus();
    return;
  }
  const long long handle = HandleOf(LEditWindowHandle->text());
  if (!IsWindow(handle)) {
    Warn(Msg2);
    LEditWindowHandle->setFocus();
    return;
  }
  // The handle is narrowed to int to fit RecordWindowHandle, and stored only after IsWindow
  // accepts it.
  RecordWindowHandle = static_cast<int>(handle);
  done(mrOk);
}

// The title follows the main window's button when FmMain exists; the messages are kept for
// StartClick.
void TFmRecordWindowTip::ApplyLanguage(const QStringList &A) {
  const QString k = QStringLiteral("MainWindow\\Button\\RecordWindow");
  ApplyCommonTexts(FmMain ? FmMain->BtnRecordWindow->text() : ReadString(A, k, QStringLiteral("Record Window")));
  LabelWindowHandle->setText(ReadString(A, k + QStringLiteral("\\WindowHandle"), QStringLiteral("Window ID:")));
  BtnSelectWindow->setText(ReadString(A, k + QStringLiteral("\\SelectWindow"), QStringLiteral("Select Window")));
  Msg1 = ReadString(A, k + QStringLiteral("\\PleaseSelectAWindow"), QStringLiteral("Please select a window."));
  Msg2 = ReadString(A, k + QStringLiteral("\\TheWindowDoseNotExists"),
                    QStringLiteral("The window dose not exists. Please select a window again."));
}
