// The recording toolbar: elapsed time and file size with Resume, Pause and
// Stop. It owns the running recording; the tray menu and the hotkeys act on
// the recording by clicking its buttons.
#pragma once

#include <QWidget>

#include "settings/UnitLanguages.h"

class QLabel;
class QPushButton;

class TFmToolBar : public QWidget, public TLanguageTarget {
  Q_OBJECT
 public:
  explicit TFmToolBar(QWidget *parent = nullptr);

  void ApplyLanguage(const QStringList &A) override;

  QPushButton *SBtnStart;   // never visible; clicked to start a recording
  QPushButton *SBtnResume;
  QPushButton *SBtnPause;
  QPushButton *SBtnStop;
  QLabel *LabelTime;

 signals:
  // Emitted after every change of the buttons' enabled states, so that the
  // tray menu can follow them.
  void ButtonStatesChanged();
};
