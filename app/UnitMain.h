// The main window: the four record buttons, View File, Settings and Exit, the
// Help menu and the tray icon with its menu.
#pragma once

#include <QMainWindow>

#include "app/AppIcon.h"
#include "settings/UnitLanguages.h"

class QAction;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class TFmExitTip;

// The file of the current or last recording; empty until the first one.
extern QString VideoFileName;

class TFmMain : public QMainWindow, public TLanguageTarget {
  Q_OBJECT
 public:
  explicit TFmMain(QWidget *parent = nullptr);
  ~TFmMain() override;

  void ApplyLanguage(const QStringList &A) override;
  // Follows the toolbar's button states in the tray menu (called once the
  // toolbar exists).
  void ConnectToolBar();
  // The tray menu's Pause, Resume and Stop take the enabled states of the
  // toolbar's buttons and the hotkey texts as their shortcuts.
  // The tray icon follows the same states (idle, recording, paused).
  void CopyToolBarStates();
  TTrayState TrayState() const { return FTrayState; }
  // Ends the program without the exit prompt (the tray's "Exit Program").
  void TerminateProgram();
  // A recording has ended: the completion dialog follows, once the events
  // under way have been handled (may be called from any thread).
  void PostRecordingCompleted();

  QPushButton *BtnRecordRrea, *BtnRecordWindow, *BtnRecordScreen, *BtnRecordCamera;
  QPushButton *BtnViewVideoFile, *BtnSettings, *BtnExit;
  QMenu *MnHelp;
  QAction *MnHelp1, *MnAbout, *MnHomePage, *MnEMail, *MnExit;
  QSystemTrayIcon *TrayIcon1;
  QMenu *TrayMenu;
  QAction *MnShowMainWindow, *MnPause, *MnResume, *MnStop, *MnExitProgram;

  // Names of the full-screen hotkeys (such as "F9"); empty until chosen.
  QString PauseHotkeyStr, StopHotkeyStr;

  // The exit prompt while it is open (for the language and for tests).
  TFmExitTip *FmExitTip = nullptr;

 public slots:
  void BtnViewVideoFileClick();
  // The four record buttons: mode dialog, then the recording.
  void BtnRecordRreaClick();
  void BtnRecordWindowClick();
  void BtnRecordScreenClick();
  void BtnRecordCameraClick();
  void ShowMainWindow();
  // The completion dialog of the last recording, shown modally.
  void WMRecordingCompleted();

 protected:
  void closeEvent(QCloseEvent *event) override;

 private:
  // Posted to itself at creation: settings, foreground, language.
  void WMReadSettingsAndLanguage();
  void PopupTrayMenu();
  void ApplyWindowClass();
  QPushButton *AddButton(const char *name, int left, int top);
  // After a mode dialog's OK: the file name, then the recording through the
  // toolbar, with the main window hidden.
  void StartRecording();

  bool FTerminating = false;
  TTrayState FTrayState = TTrayState::Idle;
};
