// The Record Full Screen dialog: the two hotkeys that control the recording
// while the toolbar is off the screen, the cursor choice, sound.
#pragma once

#include <functional>

#include "selection/ModeDialog.h"

class QCheckBox;

class TFmRecordScreen : public TModeDialog {
  Q_OBJECT
 public:
  explicit TFmRecordScreen(QWidget *owner);
  void ApplyLanguage(const QStringList &A) override;

  QLabel *LabelPause, *LabelStop;
  QComboBox *ComboBoxPause, *ComboBoxStop;
  QCheckBox *CheckBoxRecordCursor;
  QString RegisterHotkeyMsg;  // "Registered hotkey failed, please re-select the hotkey."

  // Claims both chosen hotkeys for the main window when Start is pressed;
  // true when both were granted (the pause key is released again when the
  // stop key fails). Refills the lists when it returns false.
  std::function<bool(const QString &pause, const QString &stop)> ClaimHotkeys;

  // Keep the two choices different.
  void ComboBoxPauseChange();
  void ComboBoxStopSelect();

 protected:
  void StartClick() override;
};
