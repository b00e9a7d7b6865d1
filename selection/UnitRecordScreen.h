// The Record Full Screen dialog: the two hotkeys that control the recording
// while the toolbar is off the screen, the cursor choice, sound.
#pragma once

#include "selection/ModeDialog.h"

class QCheckBox;

// On Wayland no program may place its windows: the recording toolbar would
// be in a full-screen recording, and wherever the compositor puts it (the
// middle) in an area recording. Where the desktop has a tray, the toolbar is
// hidden instead while the screen or an area is recorded (Pause and Stop are
// in the tray icon's menu); without one it stays, as the only place for them.
bool ToolbarHiddenWhileRecording();

class TFmRecordScreen : public TModeDialog {
  Q_OBJECT
 public:
  explicit TFmRecordScreen(QWidget *owner);
  void ApplyLanguage(const QStringList &A) override;

  QLabel *LabelPause, *LabelStop;
  QComboBox *ComboBoxPause, *ComboBoxStop;
  QCheckBox *CheckBoxRecordCursor;
  QString RegisterHotkeyMsg;  // "Registered hotkey failed, please re-select the hotkey."
  // Wayland (the desktop portal): the hotkeys go through the desktop where
  // it offers global shortcuts (PortalHotkeys), else there are none; the
  // note says which, and where Pause and Stop are.
  bool Portal = false, PortalHotkeys = false;
  QLabel *LabelPortal = nullptr;

  // Keep the two choices different.
  void ComboBoxPauseChange();
  void ComboBoxStopSelect();

 protected:
  void StartClick() override;
};
