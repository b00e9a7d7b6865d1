// The Record Window dialog: the window to record (by its handle), Select
// Window, sound.
#pragma once

#include "selection/ModeDialog.h"

class QLineEdit;

class TFmRecordWindowTip : public TModeDialog {
  Q_OBJECT
 public:
  explicit TFmRecordWindowTip(QWidget *owner);
  void ApplyLanguage(const QStringList &A) override;

  QLabel *LabelWindowHandle;
  QLineEdit *LEditWindowHandle;
  QPushButton *BtnSelectWindow;
  QString Msg1;  // "Please select a window."
  QString Msg2;  // "The window dose not exists. Please select a window again."
  // Wayland: the desktop portal picks the window (when it offers windows);
  // the dialog says which, in place of the window picker.
  bool Portal = false;
  QLabel *LabelPortal = nullptr;

  // Frames the window named by the handle field, or hides the frame when the
  // field names no window.
  void PlaceFrameAroundWindow();

 protected:
  void StartClick() override;
  void ShowFrame() override;
  void HideFrame() override;
  void showEvent(QShowEvent *e) override;
  void hideEvent(QHideEvent *e) override;
};

