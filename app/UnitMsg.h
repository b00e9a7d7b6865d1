// The dialog shown after every recording: the new file's name and folder,
// Play and View File.
#pragma once

#include <QDialog>

#include "settings/UnitLanguages.h"

class QLabel;
class QPushButton;

class TFmMsg : public QDialog, public TLanguageTarget {
  Q_OBJECT
 public:
  explicit TFmMsg(QWidget *owner);
  void ApplyLanguage(const QStringList &A) override;

  QLabel *LabelCompleted, *LabelFileName0, *LabelFileName, *LabelStoreFolder0, *LabelStoreFolder;
  QPushButton *BtnPlay, *BtnViewFile, *BtnCancel;

 protected:
  void resizeEvent(QResizeEvent *e) override;
  void showEvent(QShowEvent *e) override;

 private:
  void ElideFolder();
  QString FFileName;  // the recording this dialog is about, read once
  QString FFolder;
};
