/*
 * The Record Full Screen dialog puts the Pause and Stop hotkey choosers and the cursor checkbox on
 * the mode dialog's grid, then adjusts to the screen backend. On the portal backend the hotkey
 * rows are hidden when the desktop offers no global shortcuts, and a note says where Pause and
 * Stop are; its wording depends on whether hotkeys are offered and whether a tray exists. Start
 * either binds the hotkeys through the desktop and closes even when binding fails, or, off the
 * portal, closes only once both hotkeys are claimed. ApplyLanguage reads every text under one key
 * prefix.
 */
#include "selection/UnitRecordScreen.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSystemTrayIcon>

#include "app/Forms.h"
#include "app/UnitMain.h"
#include "platform/ScreenBackend.h"
#include "settings/UnitDef.h"
#include "settings/UnitHotkey.h"

// True only on the portal backend with a system tray; the note texts and Start's warning use it to
// choose between the tray menu and the recording toolbar.
bool ToolbarHiddenWhileRecording() {
  return ChooseScreenBackend(ScreenBackend.toStdString()) == TScreenBackend::Portal &&
         QSystemTrayIcon::isSystemTrayAvailable();
}

TFmRecordScreen::TFmRecordScreen(QWidget *owner)
    : TModeDialog(owner, loRecordScreen, "FmRecordScreen") {
  LabelPause = new QLabel(this);
  LabelStop = new QLabel(this);
  for (QLabel *l : {LabelPause, LabelStop}) l->setTextFormat(Qt::PlainText);
  ComboBoxPause = new QComboBox(this);
  ComboBoxPause->setObjectName(QStringLiteral("ComboBoxPause"));
  ComboBoxStop = new QComboBox(this);
  ComboBoxStop->setObjectName(QStringLiteral("ComboBoxStop"));
  CheckBoxRecordCursor = new QCheckBox(this);
  CheckBoxRecordCursor->setObjectName(QStringLiteral("CheckBoxRecordCursor"));
  CheckBoxRecordCursor->setChecked(false);
  QGridLayout *g = Controls();
  g->addWidget(LabelPause, 0, 0);
  g->addWidget(ComboBoxPause, 0, 1);
  g->addWidget(LabelStop, 1, 0);
  g->addWidget(ComboBoxStop, 1, 1);
  g->addWidget(CheckBoxRecordCursor, 2, 0, 1, 2);
  // Portal is read once here from the backend setting; StartClick uses this stored value, not the
  // setting.
  Portal = ChooseScreenBackend(ScreenBackend.toStdString()) == TScreenBackend::Portal;
  if (Portal) {
    PortalHotkeys = PortalHotkeysOffered();
    // The hidden rows stay in the grid; on this path StartClick never reads them, because binding
    // needs PortalHotkeys.
    if (!PortalHotkeys)
      for (QWidget *w : std::initializer_list<QWidget *>{LabelPause, LabelStop, ComboBoxPause, ComboBoxStop}) w->hide();
    LabelPortal = new QLabel(this);
    LabelPortal->setObjectName(QStringLiteral("LabelPortal"));
    LabelPortal->setTextFormat(Qt::PlainText);
    LabelPortal->setWordWrap(true);
    const bool tray = ToolbarHiddenWhileRecording();
    // Four texts, one for each pairing of hotkeys offered or not with tray or no tray.
    if (PortalHotkeys)
      LabelPortal->setText(
          tray ? QStringLiteral("The two hotkeys go through the desktop, which may ask you to confirm them or to "
                                "choose other keys. The recording toolbar is hidden while the full screen is recorded "
                                "(this desktop lets no program place it off the screen); Pause and Stop are also in "
                                "the tray icon's menu.")
               : QStringLiteral("The two hotkeys go through the desktop, which may ask you to confirm them or to "
                                "choose other keys. Pause and Stop are also on the recording toolbar, which shows in "
                                "the recording (this desktop lets no program place it off the screen)."));
    else
      LabelPortal->setText(
          tray ? QStringLiteral("This desktop offers no global hotkeys to programs (Wayland) and lets none place the "
                                "recording toolbar off the screen: the toolbar is hidden while the full screen is "
                                "recorded. Pause and Stop are in the tray icon's menu.")
               : QStringLiteral("This desktop offers no global hotkeys to programs (Wayland) and no tray: Pause and "
                                "Stop are on the recording toolbar, which shows in the recording (this desktop lets no "
                                "program place it off the screen)."));
    // Row 3 spans both columns under the checkbox row; GrowToFit is called only after the note is
    // added.
    g->addWidget(LabelPortal, 3, 0, 1, 2);
    GrowToFit();
  }
  // Only the user's own choices are corrected; a list being refilled is not.
  connect(ComboBoxPause, &QComboBox::activated, this, [this] { ComboBoxPauseChange(); });
  connect(ComboBoxStop, &QComboBox::activated, this, [this] { ComboBoxStopSelect(); });
}

// Both handlers pass the boxes in the same order (Pause, Stop); which helper is called tells which
// box the user changed.
void TFmRecordScreen::ComboBoxPauseChange() { HotkeyPauseChanged(ComboBoxPause, ComboBoxStop); }

void TFmRecordScreen::ComboBoxStopSelect() { HotkeyStopSelected(ComboBoxPause, ComboBoxStop); }

void TFmRecordScreen::StartClick() {
  // Binding is tried only where the desktop offers shortcuts; the key names are passed as the
  // boxes' current texts.
  if (Portal && PortalHotkeys) {
    // The desktop may show a dialog of its own meanwhile: no second Start.
    setEnabled(false);
    const QString failure = BindPortalHotkeys(ComboBoxPause->currentText(), ComboBoxStop->currentText());
    setEnabled(true);
    // If the dialog was hidden while the binding waited, the hotkeys are released and Start ends
    // without done(mrOk).
    if (!isVisible()) {  // closed meanwhile
      ReleaseMainHotkeys();
      return;
    }
    // The recording goes on without them.
    if (!failure.isEmpty())
      Warn(QStringLiteral("No hotkeys for this recording: %1. Pause and Stop are %2.")
               .arg(failure, ToolbarHiddenWhileRecording() ? QStringLiteral("in the tray icon's menu")
                                                           : QStringLiteral("on the recording toolbar")));
  }
  // On the portal Start always closes with mrOk at this point, whether or not hotkeys were bound.
  if (Portal) {
    done(mrOk);
    return;
  }
  // Both keys are claimed for the main window, or the lists are refilled and
  // the dialog stays open.
  if (ClaimFullScreenHotkeys(winId(), ComboBoxPause, ComboBoxStop, RegisterHotkeyMsg, this)) done(mrOk);
}

// The title matches the main window's button text when FmMain exists; otherwise it comes from the
// same key. RegisterHotkeyMsg is stored for ClaimFullScreenHotkeys, which gets it at Start.
void TFmRecordScreen::ApplyLanguage(const QStringList &A) {
  const QString k = QStringLiteral("MainWindow\\Button\\RecordFullScreen");
  ApplyCommonTexts(FmMain ? FmMain->BtnRecordScreen->text() : ReadString(A, k, QStringLiteral("Record Full Screen")));
  LabelPause->setText(ReadString(A, k + QStringLiteral("\\PauseResumeHotkey"), QStringLiteral("Pause/Resume Hotkey:")));
  LabelStop->setText(ReadString(A, k + QStringLiteral("\\StopHotkey"), QStringLiteral("Stop Hotkey:")));
  CheckBoxRecordCursor->setText(ReadString(A, k + QStringLiteral("\\RecordCursor"), QStringLiteral("Record Mouse Cursor")));
  RegisterHotkeyMsg = ReadString(A, k + QStringLiteral("\\RegisteredHotkeyFailed"),
                                 QStringLiteral("Registered hotkey failed, please re-select the hotkey."));
}
