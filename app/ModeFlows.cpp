// The four record buttons of the main window: each opens its mode dialog and,
// when the dialog ends with Start, places the toolbar and the record border
// and starts the recording.
#include <QCheckBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <memory>

#include "app/CaptureGeometry.h"
#include "app/Forms.h"
#include "app/UnitMain.h"
#include "app/UnitToolBar.h"
#include "selection/UnitCameraPreview.h"
#include "selection/UnitRecordAreaTip.h"
#include "selection/UnitRecordBorder.h"
#include "selection/UnitRecordCamera.h"
#include "selection/UnitRecordScreen.h"
#include "selection/UnitRecordWindowTip.h"
#include "selection/UnitRect.h"
#include "settings/UnitDef.h"
#include "settings/UnitHotkey.h"
#include "platform/ScreenBackend.h"
#include "platform/portal/PortalScreenSource.h"
#include "platform/x11/ScreenSource.h"

namespace {
QString NewVideoFileName() { return GetVideoFileName(VideoStoreDir, '.' + VideoType.toLower()); }

QRect ScreenRect() {
  QScreen *s = QGuiApplication::primaryScreen();
  return s ? s->geometry() : QRect(0, 0, 0, 0);
}

// The dialog runs modally; it is freed whatever its result.
template <typename TDialog>
int RunModeDialog(TDialog &dialog, const QString &caption) {
  LoadLanguage();
  dialog.setWindowTitle(caption);
  return dialog.exec();
}

// The border lies 2 pixels outside the recorded region on every side.
void PlaceRecordBorder(int left, int top, int width, int height) {
  if (FmRecordBorder) FmRecordBorder->PlaceAround(QRect(left, top, width, height));
}

// Above the region when there is room, else below it.
void PlaceToolBarNear(int left, int top, int height) {
  if (!FmToolBar) return;
  int y = top - FmToolBar->height() - 8;
  if (y < 0) y = top + height + 8;
  FmToolBar->move(left, y);
}
}  // namespace

void TFmMain::BtnRecordRreaClick() {
  if (FmRect) {
    FmRect->PlaceAround(QRect(AreaLeft, AreaTop, AreaWidth, AreaHeight));
    FmRect->hide();
  }
  std::unique_ptr<TFmRecordAreaTip> dialog(new TFmRecordAreaTip(this));
  const int result = RunModeDialog(*dialog, BtnRecordRrea->text());
  if (result == TModeDialog::mrOk) {
    VideoFileName = NewVideoFileName();
    ScrLeft = dialog->SELeft->value();
    ScrTop = dialog->SETop->value();
    RcdWidth = std::max(dialog->SEWidth->value(), 32);
    RcdHeight = std::max(dialog->SEHeight->value(), 32);
    RecordMode = 0;
    PlaceToolBarNear(ScrLeft - 4, ScrTop, RcdHeight);
    PlaceRecordBorder(ScrLeft, ScrTop, RcdWidth, RcdHeight);
  }
  dialog.reset();
  if (FmRect) FmRect->hide();
  if (result == TModeDialog::mrOk)
    StartRecording();
  else
    portal::DropPortalScreenSource();  // kept by the area selection for a recording that does not come
}

void TFmMain::BtnRecordWindowClick() {
  if (FmRect) FmRect->hide();
  std::unique_ptr<TFmRecordWindowTip> dialog(new TFmRecordWindowTip(this));
  const int result = RunModeDialog(*dialog, BtnRecordWindow->text());
  dialog.reset();
  if (FmRect) FmRect->hide();
  if (result != TModeDialog::mrOk) return;

  VideoFileName = NewVideoFileName();
  RecordMode = 1;
  if (ChooseScreenBackend(ScreenBackend.toStdString()) == TScreenBackend::Portal) {
    StartRecording();  // the desktop's dialog picks the window
    return;
  }
  // A window that vanished after it was picked: no recording, no message.
  x11::TRect r;
  if (!WindowRectOf(RecordWindowHandle, r)) return;
  ScrLeft = r.Left;
  ScrTop = r.Top;
  RcdWidth = r.Width;
  RcdHeight = r.Height;
  PlaceToolBarNear(r.Left, r.Top, r.Height);
  PlaceRecordBorder(r.Left, r.Top, r.Width, r.Height);
  StartRecording();
}

void TFmMain::BtnRecordScreenClick() {
  std::unique_ptr<TFmRecordScreen> dialog(new TFmRecordScreen(this));
  // Keys left over from an earlier recording are released before the lists
  // test which keys are free.
  ReleaseMainHotkeys();
  if (!dialog->Portal)
    AddHotkeyToList(winId(), dialog->ComboBoxPause, dialog->ComboBoxStop);
  else if (dialog->PortalHotkeys)
    AddPortalHotkeysToList(dialog->ComboBoxPause, dialog->ComboBoxStop);
  const int result = RunModeDialog(*dialog, BtnRecordScreen->text());
  if (result == TModeDialog::mrOk) {
    VideoFileName = NewVideoFileName();
    const QRect screen = ScreenRect();
    ScrLeft = 0;
    ScrTop = 0;
    RcdWidth = screen.width();
    RcdHeight = screen.height();
    RecordCursor = dialog->CheckBoxRecordCursor->isChecked();
    RecordMode = 2;
    // Below the visible screen, so that it never shows in the recording.
    if (FmToolBar) FmToolBar->move(0, screen.height() + 100);
  }
  dialog.reset();
  if (result == TModeDialog::mrOk) StartRecording();
}

void TFmMain::BtnRecordCameraClick() {
  std::unique_ptr<TFmRecordCamera> dialog(new TFmRecordCamera(this));
  const int result = RunModeDialog(*dialog, BtnRecordCamera->text());
  dialog.reset();
  if (result != TModeDialog::mrOk) return;
  VideoFileName = NewVideoFileName();
  RecordMode = 3;
  if (FmToolBar) FmToolBar->move((ScreenRect().width() - FmToolBar->width()) / 2, 0);
  StartRecording();
}

void TFmMain::StartRecording() {
  hide();
  if (!FmToolBar) return;
  FmToolBar->SBtnStart->setEnabled(true);
  FmToolBar->SBtnResume->setEnabled(false);
  FmToolBar->SBtnPause->setEnabled(false);
  FmToolBar->SBtnStop->setEnabled(false);
  emit FmToolBar->ButtonStatesChanged();
  FmToolBar->SBtnStart->click();
}
