// What the four record-mode dialogs share: the fixed frame, the sound
// section (device list, More..., Configure), Start and Cancel, and the storing
// of the choices whenever the dialog closes, whatever closed it.
#pragma once

#include <QDialog>

#include "audio/AudioDevices.h"
#include "settings/UnitLanguages.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;

class TModeDialog : public QDialog, public TLanguageTarget {
  Q_OBJECT
 public:
  enum { mrOk = 1, mrCancel = 2 };

  void done(int r) override;
  void reject() override { done(mrCancel); }

  QLabel *LabelAudio;
  QComboBox *CBAudioDevices;
  QPushButton *BtnMore, *BtnConfigure, *BtnStart, *BtnCancel;

  // True while the settings dialog opened from "More..." is up.
  bool OpenSettingsWindow = false;

 protected:
  TModeDialog(QWidget *owner, int languageOrder, const char *objectName);

  // The grid above the sound section where each dialog puts its own controls.
  QGridLayout *Controls() const { return FControls; }
  // Texts of the sound section and the buttons, and the translated first and
  // last entries of the device list (the selected entry stays selected).
  void ApplyCommonTexts(const QString &caption);
  // Each dialog's own fields, stored before the settings are saved.
  virtual void StoreChoices() {}
  virtual void StartClick() { done(mrOk); }
  // "More...": the settings dialog, with the capture frame hidden meanwhile.
  void MoreClick();
  // Shows the dialog's capture frame (area and window dialogs have one).
  virtual void ShowFrame() {}
  virtual void HideFrame() {}
  // A warning box with the product's caption.
  void Warn(const QString &text);
  // Taller than the fixed size where the controls need it (a wrapped note
  // that only Wayland shows); the width stays.
  void GrowToFit();

 private:
  QGridLayout *FControls;
  TAudioDevicesList FAudioList;  // untranslated, as the stored choices name them
};
