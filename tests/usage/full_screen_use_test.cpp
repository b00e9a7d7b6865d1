// A whole use of the program, as a new user goes through it: Record Full
// Screen, Start, pause and resume with the hotkey, stop from the tray menu,
// Play and View File in the completion dialog, then Exit Program.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include "app/ShellOpen.h"
#include "app/UnitMsg.h"
#include "app/UnitToolBar.h"
#include "selection/UnitRecordScreen.h"
#include "support/GuiSession.h"

namespace {

void PressKey(const char *key) {
  QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QLatin1String(key)});
}

TEST(Usage, RecordFullScreenPauseResumeStopPlayExit) {
  TGuiSession gui;
  QStringList opened;
  ShellHooks() = {[&](const QString &f) { opened << "show:" + f; return true; },
                  [&](const QString &f) { opened << "open:" + f; return true; }};
  VideoType = "MP4";
  VideoRate = 10;
  VideoSize = "640*480 (VGA)";

  // Record Full Screen: the dialog offers free function keys, F1 and F2 chosen.
  QString pause, stop;
  ModalDriver start([&](QWidget *w) {
    auto *d = qobject_cast<TFmRecordScreen *>(w);
    ASSERT_NE(d, nullptr);
    pause = d->ComboBoxPause->currentText();
    stop = d->ComboBoxStop->currentText();
    d->BtnStart->click();
  });
  FmMain->BtnRecordScreen->click();
  EXPECT_EQ(pause, "F1");
  EXPECT_EQ(stop, "F2");
  ASSERT_FALSE(FmMain->isVisible()) << "the recording did not start";
  ASSERT_TRUE(WaitFor([] { return FmToolBar->SBtnPause->isEnabled(); }, 5000));
  const QString file = VideoFileName;
  QTest::qWait(1500);

  // The Pause hotkey pauses, then resumes.
  PressKey("F1");
  ASSERT_TRUE(WaitFor([] { return FmToolBar->SBtnResume->isEnabled(); }, 3000)) << "F1 did not pause";
  emit FmMain->TrayMenu->aboutToShow();
  EXPECT_TRUE(FmMain->MnResume->isEnabled());
  EXPECT_FALSE(FmMain->MnPause->isEnabled());
  QTest::qWait(700);
  PressKey("F1");
  ASSERT_TRUE(WaitFor([] { return FmToolBar->SBtnPause->isEnabled(); }, 3000)) << "F1 did not resume";
  QTest::qWait(1500);

  // Stop from the tray menu; the completion dialog follows.
  QString shownFile;
  bool played = false;
  ModalDriver completed([&](QWidget *w) {
    auto *msg = qobject_cast<TFmMsg *>(w);
    ASSERT_NE(msg, nullptr);
    shownFile = msg->LabelFileName->text();
    msg->BtnPlay->click();
    msg->BtnViewFile->click();
    played = true;
    msg->BtnCancel->click();
  });
  emit FmMain->TrayMenu->aboutToShow();
  FmMain->MnStop->trigger();
  ASSERT_TRUE(WaitFor([&] { return played; }, 10000)) << "no completion dialog";
  EXPECT_EQ(shownFile, QFileInfo(file).fileName());
  EXPECT_EQ(opened, (QStringList{"open:" + file, "show:" + file}));
  EXPECT_TRUE(FmMain->isVisible());
  EXPECT_FALSE(FmToolBar->isVisible());
  EXPECT_TRUE(FmToolBar->SBtnStart->isEnabled());

  // The file plays: video and sound, about 3 s of recording (the pause cut out).
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,width,height:format=duration", "-of",
                          "compact", file});
  ASSERT_TRUE(probe.waitForFinished(20000));
  const QString info = QString::fromUtf8(probe.readAllStandardOutput());
  EXPECT_TRUE(info.contains("codec_type=video|width=640|height=480")) << info.toStdString();
  EXPECT_TRUE(info.contains("codec_type=audio")) << info.toStdString();
  const double duration = info.section("duration=", 1).toDouble();
  EXPECT_GT(duration, 2.5);
  EXPECT_LT(duration, 4.0) << "the paused stretch is not part of the recording";

  // After the recording the hotkeys are released: F2 stops nothing now.
  int stops = 0;
  QObject::connect(FmToolBar->SBtnStop, &QPushButton::clicked, [&] { ++stops; });
  PressKey("F2");
  QTest::qWait(300);
  EXPECT_EQ(stops, 0);

  // Exit Program through the exit prompt.
  gui.Exit();
}

}  // namespace
