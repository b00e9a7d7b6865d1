// The program as a Wayland client on the Wayland test desktop: the mode
// dialogs say what Wayland does not offer, and Record Full Screen records
// through the desktop portal, paused and stopped on the toolbar. Screenshots
// of the full-screen dialog and of the desktop while recording are kept for
// looking at ($TMPDIR or /tmp, kestrova-wayland-screen-dialog.png,
// kestrova-wayland-recording.png).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include "app/UnitMsg.h"
#include "app/UnitToolBar.h"
#include "selection/UnitRecordScreen.h"
#include "selection/UnitRecordWindowTip.h"
#include "support/GuiSession.h"

namespace {

TEST(GuiWayland, RecordFullScreenThroughThePortalWithTheToolbar) {
  TGuiSession gui;
  VideoType = "MP4";
  VideoRate = 10;

  // Window mode: this desktop shares whole screens only, and says so.
  QString windowText;
  bool windowStart = true;
  ModalDriver window([&](QWidget *w) {
    auto *d = qobject_cast<TFmRecordWindowTip *>(w);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->LabelPortal, nullptr);
    windowText = d->LabelPortal->text();
    windowStart = d->BtnStart->isEnabled();
    d->BtnCancel->click();
  });
  FmMain->BtnRecordWindow->click();
  EXPECT_TRUE(windowText.contains("whole screens only")) << windowText.toStdString();
  EXPECT_FALSE(windowStart);
  EXPECT_TRUE(FmMain->isVisible());

  // Full screen: no hotkeys on Wayland; the dialog says where Pause and Stop are.
  QString note;
  ModalDriver start([&](QWidget *w) {
    auto *d = qobject_cast<TFmRecordScreen *>(w);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->LabelPortal, nullptr);
    note = d->LabelPortal->text();
    EXPECT_FALSE(d->ComboBoxPause->isVisible());
    QTest::qWait(700);  // painted and on the screen
    QProcess::execute("grim", {QDir::tempPath() + "/kestrova-wayland-screen-dialog.png"});
    d->BtnStart->click();
  });
  FmMain->BtnRecordScreen->click();
  // (This desktop has no tray: the toolbar stays and is seen in the recording.)
  EXPECT_TRUE(note.contains("on the recording toolbar, which shows in the recording")) << note.toStdString();
  ASSERT_FALSE(FmMain->isVisible()) << "the recording did not start";
  ASSERT_TRUE(WaitFor([] { return FmToolBar->SBtnPause->isEnabled(); }, 20000));
  const QString file = VideoFileName;
  QTest::qWait(1500);
  const QString shot = QDir::tempPath() + "/kestrova-wayland-recording.png";
  EXPECT_EQ(QProcess::execute("grim", {shot}), 0);

  // Pause and resume on the toolbar, then Stop.
  FmToolBar->SBtnPause->click();
  ASSERT_TRUE(WaitFor([] { return FmToolBar->SBtnResume->isEnabled(); }, 5000));
  QTest::qWait(1000);
  FmToolBar->SBtnResume->click();
  ASSERT_TRUE(WaitFor([] { return FmToolBar->SBtnPause->isEnabled(); }, 5000));
  QTest::qWait(1500);
  bool completed = false;
  QString shown;
  ModalDriver done([&](QWidget *w) {
    auto *msg = qobject_cast<TFmMsg *>(w);
    ASSERT_NE(msg, nullptr);
    shown = msg->LabelFileName->text();
    completed = true;
    msg->BtnCancel->click();
  });
  FmToolBar->SBtnStop->click();
  ASSERT_TRUE(WaitFor([&] { return completed; }, 20000)) << "no completion dialog";
  EXPECT_EQ(shown, QFileInfo(file).fileName());

  // The file: the monitor's picture and sound, about 3 s (the pause cut out).
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,width,height:format=duration", "-of",
                          "compact", file});
  ASSERT_TRUE(probe.waitForFinished(20000));
  const QString info = QString::fromUtf8(probe.readAllStandardOutput());
  EXPECT_TRUE(info.contains("codec_type=video|width=1920|height=1080")) << info.toStdString();
  EXPECT_TRUE(info.contains("codec_type=audio")) << info.toStdString();
  const double duration = info.section("duration=", 1).toDouble();
  EXPECT_GT(duration, 2.5);
  EXPECT_LT(duration, 4.5);
}

}  // namespace
