// The question asked when the main window is closed: end the program or keep
// it running in the tray.
#pragma once

#include <QDialog>

#include "settings/UnitLanguages.h"

class QPushButton;

class TFmExitTip : public QDialog, public TLanguageTarget {
  Q_OBJECT
 public:
  // Modal results; anything else (close box, Escape) leaves things as they are.
  enum { mrYes = 6, mrNo = 7 };

  explicit TFmExitTip(QWidget *parent);
  void ApplyLanguage(const QStringList &A) override;

  QPushButton *BtnTray;  // "Minimize to Tray" -> mrNo
  QPushButton *BtnExit;  // "Exit Program" -> mrYes, the default button
};
