// The Record Area dialog: the area's position and size, Select Area, sound.
#pragma once

#include "selection/ModeDialog.h"

class QSpinBox;

class TFmRecordAreaTip : public TModeDialog {
  Q_OBJECT
 public:
  explicit TFmRecordAreaTip(QWidget *owner);
  void ApplyLanguage(const QStringList &A) override;

  QLabel *LabelLeft, *LabelTop, *LabelWidth, *LabelHeight;
  QSpinBox *SELeft, *SETop, *SEWidth, *SEHeight;
  QPushButton *BtnSelectArea;
  // On Wayland: where the recording toolbar will be (nullptr elsewhere).
  QLabel *LabelToolbar = nullptr;

 protected:
  void StoreChoices() override;
  void ShowFrame() override;
  void HideFrame() override;
  void showEvent(QShowEvent *e) override;
  void hideEvent(QHideEvent *e) override;
};
