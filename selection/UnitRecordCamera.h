// The Record Camera dialog: the camera to record, sound.
#pragma once

#include "selection/ModeDialog.h"

class TFmRecordCamera : public TModeDialog {
  Q_OBJECT
 public:
  explicit TFmRecordCamera(QWidget *owner);
  void ApplyLanguage(const QStringList &A) override;

  QLabel *LabelVideoInputDevices;
  QComboBox *ComboBoxVideoDevices;
  QString NoVideoDevice;  // "No video device."

 protected:
  void StartClick() override;
  void StoreChoices() override;
};
