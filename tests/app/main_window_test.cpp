/*
 * Tests the main window in a running Qt application. Each test starts from initial settings and
 * English, with the forms created and shown, and with shell hooks that log "show:" or "open:" plus
 * the path into Calls instead of reaching a file manager. The cases cover layout and texts,
 * settings applied only when the posted message is handled, the tray menu and tray icon following
 * the toolbar's buttons, the View File button, the exit prompt, and texts from a language file.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>

#include "app/AppIcon.h"
#include "app/AppInfo.h"
#include "app/Forms.h"
#include "app/ShellOpen.h"
#include "app/UnitExitTip.h"
#include "app/UnitMain.h"
#include "app/UnitToolBar.h"
#include "platform/x11/WindowClass.h"
#include "settings/UnitDef.h"
#include "settings/UnitLanguages.h"
#include "support/ModalDriver.h"
#include "support/TempHome.h"

namespace {

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettingsToInitial();
    CurrentLanguage = "Default(English)";
    // The first hook shows a file and returns ShowResult, so a test can make showing fail; the
    // second opens a folder and always succeeds.
    ShellHooks() = {[this](const QString &f) { Calls << "show:" + f; return ShowResult; },
                    [this](const QString &f) { Calls << "open:" + f; return true; }};
    CreateForms();
    FmMain->show();
    // Message 1025 is posted at creation: let it arrive.
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    // Forms are freed before the real hooks come back, so nothing the test created reaches them.
    FreeForms();
    ShellHooks() = DefaultShellHooks();
  }
  TempHome home;
  QStringList Calls;
  bool ShowResult = true;
};

TEST_F(MainWindow, LayoutTextsAndWindowClass) {
  EXPECT_EQ(FmMain->windowTitle(), "Kestrova 1.0 ");
  EXPECT_EQ(FmMain->width(), 400);
  // Four rows of 44-pixel buttons plus 80 pixels: 256.
  EXPECT_EQ(FmMain->centralWidget()->height(), 4 * 44 + 80);
  const std::vector<std::pair<QPushButton *, QString>> buttons = {
      {FmMain->BtnRecordRrea, "Record Area"},       {FmMain->BtnRecordWindow, "Record Window"},
      {FmMain->BtnRecordScreen, "Record Full Screen"}, {FmMain->BtnRecordCamera, "Record Camera"},
      {FmMain->BtnViewVideoFile, "View File"},       {FmMain->BtnSettings, "Settings..."},
      {FmMain->BtnExit, "Exit"}};
  for (const auto &[b, text] : buttons) {
    EXPECT_EQ(b->text(), text);
    EXPECT_EQ(b->size(), QSize(170, 44)) << text.toStdString();
    EXPECT_TRUE(b->isVisible());
  }
  // Left column and right column, 16 pixels apart.
  EXPECT_EQ(FmMain->BtnViewVideoFile->x() - FmMain->BtnRecordRrea->x(), 170 + 16);
  // Rows are one button height plus the 16-pixel gap apart: 60 pixels.
  EXPECT_EQ(FmMain->BtnRecordWindow->y() - FmMain->BtnRecordRrea->y(), 44 + 16);
  EXPECT_EQ(FmMain->MnHelp->title(), "Help");
  EXPECT_EQ(FmMain->MnHomePage->text(), "Home Page(" + AppInfo::HomePageDomain + ")");
  EXPECT_EQ(FmMain->MnEMail->text(), "EMail(" + AppInfo::SupportEMail + ")");
  EXPECT_EQ(FmMain->TrayIcon1->toolTip(), "Kestrova");
  EXPECT_TRUE(FmMain->TrayIcon1->isVisible());

  // Needs the X11 platform; the test stops here on any other.
  auto *x = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  ASSERT_NE(x, nullptr);
  std::string instance, cls;
  // The class is read back from the X server, not from Qt.
  ASSERT_TRUE(x11::GetWindowClass(x->display(), FmMain->winId(), instance, cls));
  EXPECT_EQ(cls, AppInfo::MainWindowClass);
}

TEST_F(MainWindow, SettingsAreReadWhenThePostedMessageArrives) {
  // The forms are rebuilt after a settings file with VideoRate=9 is written under the temporary
  // home.
  FreeForms();
  InitFolders(home.Path() + "/app");
  QFile f(SettingsFileName);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("[General]\nVideoRate=9\n");
  f.close();
  CreateForms();
  EXPECT_EQ(VideoRate, 15);            // not yet: the message is posted
  // The button texts are also set only when the message is handled.
  EXPECT_TRUE(FmMain->BtnExit->text().isEmpty());
  QCoreApplication::processEvents();
  EXPECT_EQ(VideoRate, 9);
  EXPECT_EQ(FmMain->BtnExit->text(), "Exit");
}

TEST_F(MainWindow, TrayMenuFollowsToolBar) {
  QMenu *menu = FmMain->TrayMenu;
  QStringList items;
  for (QAction *a : menu->actions()) items << (a->isSeparator() ? "-" : a->text());
  EXPECT_EQ(items, (QStringList{"Show Main Window", "-", "Pause", "Resume", "Stop", "-", "Exit Program"}));
  // With an idle toolbar, all three recording items start disabled.
  for (QAction *a : {FmMain->MnPause, FmMain->MnResume, FmMain->MnStop}) EXPECT_FALSE(a->isEnabled());

  // A paused recording: Resume and Stop enabled, Pause disabled.
  FmToolBar->SBtnResume->setEnabled(true);
  FmToolBar->SBtnStop->setEnabled(true);
  // Pause and Resume share one hotkey, F9.
  FmMain->PauseHotkeyStr = "F9";
  FmMain->StopHotkeyStr = "F10";
  // aboutToShow copies the toolbar's enabled states and the hotkeys into the menu items.
  emit menu->aboutToShow();
  EXPECT_TRUE(FmMain->MnResume->isEnabled());
  EXPECT_FALSE(FmMain->MnPause->isEnabled());
  EXPECT_TRUE(FmMain->MnStop->isEnabled());
  EXPECT_EQ(FmMain->MnResume->shortcut().toString(), "F9");
  EXPECT_EQ(FmMain->MnPause->shortcut().toString(), "F9");
  EXPECT_EQ(FmMain->MnStop->shortcut().toString(), "F10");

  // Choosing an item clicks the toolbar's button.
  QSignalSpy resumed(FmToolBar->SBtnResume, &QPushButton::clicked);
  QSignalSpy stopped(FmToolBar->SBtnStop, &QPushButton::clicked);
  FmMain->MnResume->trigger();
  FmMain->MnStop->trigger();
  EXPECT_EQ(resumed.count(), 1);
  EXPECT_EQ(stopped.count(), 1);

  // "Show Main Window" brings a hidden main window back.
  FmMain->hide();
  FmMain->MnShowMainWindow->trigger();
  EXPECT_TRUE(FmMain->isVisible());
}

TEST_F(MainWindow, TrayIconShowsIdleRecordingAndPaused) {
  auto image = [](const QIcon &icon) { return icon.pixmap(22).toImage(); };
  const QImage idle = image(TrayIcon(TTrayState::Idle)), recording = image(TrayIcon(TTrayState::Recording)),
               paused = image(TrayIcon(TTrayState::Paused));
  // The three states need three distinct pictures for the checks below to tell them apart.
  EXPECT_NE(idle, recording);
  EXPECT_NE(idle, paused);
  EXPECT_NE(recording, paused);
  EXPECT_EQ(image(FmMain->TrayIcon1->icon()), idle);

  // The toolbar's buttons as a recording goes: started, paused, resumed, stopped.
  struct Step {
    bool Pause, Resume, Stop;
    TTrayState State;
    QImage Icon;
  } steps[] = {{true, false, true, TTrayState::Recording, recording},
               {false, true, true, TTrayState::Paused, paused},
               {true, false, true, TTrayState::Recording, recording},
               {true, false, false, TTrayState::Recording, recording},  // stopping: the file is being finished
               {false, false, false, TTrayState::Idle, idle}};
  for (const Step &s : steps) {
    FmToolBar->SBtnPause->setEnabled(s.Pause);
    FmToolBar->SBtnResume->setEnabled(s.Resume);
    FmToolBar->SBtnStop->setEnabled(s.Stop);
    // Only this signal drives the tray state; each step's enabled buttons must give the listed
    // state and picture.
    emit FmToolBar->ButtonStatesChanged();
    EXPECT_EQ(FmMain->TrayState(), s.State);
    EXPECT_EQ(image(FmMain->TrayIcon1->icon()), s.Icon);
  }
}

// Five clicks, traced in Calls. No file name, and a name not yet on disk, both open the store
// folder. An existing file is shown. When showing fails, the file is shown and then its folder is
// opened.
TEST_F(MainWindow, ViewFileShowsFileOrStoreFolder) {
  VideoFileName.clear();
  FmMain->BtnViewVideoFile->click();
  const QString file = home.Path() + "/clip.mp4";
  VideoFileName = file;
  FmMain->BtnViewVideoFile->click();  // not yet on disk
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  FmMain->BtnViewVideoFile->click();
  ShowResult = false;  // no file manager answers: its folder opens instead
  FmMain->BtnViewVideoFile->click();
  EXPECT_EQ(Calls, (QStringList{"open:" + VideoStoreDir, "open:" + VideoStoreDir, "show:" + file, "show:" + file,
                                "open:" + home.Path()}));
  VideoFileName.clear();
}

TEST_F(MainWindow, ExitPromptOutcomes) {
  struct Case {
    const char *why;
    std::function<void(QWidget *)> answer;
    bool closed, visible;
  } cases[] = {
      {"close box of the prompt", [](QWidget *w) { static_cast<QDialog *>(w)->reject(); }, false, true},
      {"Minimize to Tray", [](QWidget *w) { w->findChild<QPushButton *>("BtnTray")->click(); }, false, false},
      {"Exit Program", [](QWidget *w) { w->findChild<QPushButton *>("BtnExit")->click(); }, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    FmMain->show();
    QString caption, tray, exitText;
    bool isDefault = false;
    // The driver is handed the modal prompt when it opens, records its texts and answers it as the
    // case says.
    ModalDriver driver([&](QWidget *w) {
      auto *tip = static_cast<TFmExitTip *>(w);
      caption = tip->windowTitle();
      tray = tip->BtnTray->text();
      exitText = tip->BtnExit->text();
      isDefault = tip->BtnExit->isDefault();
      c.answer(w);
    });
    // close() returns true only when the program exits. Minimize to Tray hides the window without
    // closing it, the prompt's close box leaves it shown, and the prompt is gone in every case.
    EXPECT_EQ(FmMain->close(), c.closed);
    EXPECT_EQ(driver.Seen(), "FmExitTip");
    EXPECT_EQ(FmMain->isVisible(), c.visible);
    EXPECT_EQ(caption, "Exit");
    EXPECT_EQ(tray, "Minimize to Tray");
    EXPECT_EQ(exitText, "Exit Program");
    EXPECT_TRUE(isDefault);
    EXPECT_EQ(FmMain->FmExitTip, nullptr);
  }
}

TEST_F(MainWindow, TrayExitSkipsThePrompt) {
  ModalDriver driver([](QWidget *w) { static_cast<QDialog *>(w)->reject(); });
  // Exit Program in the tray menu quits without the prompt: the driver sees no dialog and the
  // window ends hidden.
  FmMain->MnExitProgram->trigger();
  QCoreApplication::processEvents();
  EXPECT_TRUE(driver.Seen().isEmpty());
  EXPECT_FALSE(FmMain->isVisible());
}

TEST_F(MainWindow, LanguageFileTextsArePlain) {
  QTemporaryDir dir;
  LanguagesDir = dir.path();
  CurrentLanguage = "Markup";
  QFile f(dir.filePath("Markup.ini"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // The values carry markup; Public\Pause sets both the toolbar button and the tray item.
  f.write("MainWindow\\Button\\ViewFile=<b>x</b>\nPublic\\Pause=<i>P</i>\nTrayMenu\\ExitProgram=Quit\n");
  f.close();
  LoadLanguage();
  EXPECT_EQ(FmMain->BtnViewVideoFile->text(), "<b>x</b>");
  EXPECT_EQ(FmToolBar->SBtnPause->text(), "<i>P</i>");
  EXPECT_EQ(FmMain->MnPause->text(), "<i>P</i>");
  EXPECT_EQ(FmMain->MnExitProgram->text(), "Quit");
  EXPECT_EQ(FmMain->windowTitle(), "Kestrova 1.0 ");  // fixed, never translated
  // The language is set back by hand; SetUp sets it again before every test.
  CurrentLanguage = "Default(English)";
}

}  // namespace
