// The program on a Wayland desktop that has a tray (a stand-in for one on
// the test desktop's bus): a full-screen or area recording hides the toolbar,
// which the desktop would not let be placed off the screen or away from the
// area, and is paused, resumed and stopped from the tray icon's menu. The
// desktop seen while recording shows nothing of the program.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTest>

#include "app/UnitMain.h"
#include "app/UnitMsg.h"
#include "app/UnitToolBar.h"
#include "selection/UnitRecordAreaTip.h"
#include "selection/UnitRecordScreen.h"
#include "support/GuiSession.h"

namespace {

// Pixels of the screen that differ from its top-left corner's colour.
int ForeignPixels(const QString &png) {
  const QImage image = QImage(png).convertToFormat(QImage::Format_RGB32);
  if (image.isNull()) return -1;
  const QRgb background = image.pixel(0, 0);
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) != background;
  return n;
}

TEST(GuiWaylandTray, RecordingsHideTheToolbarAndAreStoppedFromTheTray) {
  QProcess tray;
  tray.start(FAKETRAY_PATH, QStringList());
  ASSERT_TRUE(tray.waitForReadyRead(20000));
  ASSERT_TRUE(tray.readAllStandardOutput().contains("READY"));

  TGuiSession gui;
  ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
  VideoType = "MP4";
  VideoRate = 10;

  // The full screen, and an area around the middle of the screen (where the
  // compositor would put the toolbar).
  struct Case {
    const char *Name;
    QPushButton *Button;
    const char *Note;
  };
  const Case cases[] = {{"full screen", FmMain->BtnRecordScreen, "toolbar is hidden"},
                        {"area", FmMain->BtnRecordRrea, "hidden while the area is recorded"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    QString note;
    ModalDriver start([&](QWidget *w) {
      if (auto *d = qobject_cast<TFmRecordScreen *>(w)) {
        ASSERT_NE(d->LabelPortal, nullptr);
        note = d->LabelPortal->text();
        d->BtnStart->click();
      } else if (auto *d = qobject_cast<TFmRecordAreaTip *>(w)) {
        ASSERT_NE(d->LabelToolbar, nullptr);
        note = d->LabelToolbar->text();
        d->SELeft->setValue(560);
        d->SETop->setValue(240);
        d->SEWidth->setValue(800);
        d->SEHeight->setValue(600);
        d->BtnStart->click();
      } else {
        FAIL() << "unexpected dialog " << w->metaObject()->className();
      }
    });
    c.Button->click();
    EXPECT_TRUE(note.contains(c.Note)) << note.toStdString();
    EXPECT_TRUE(note.contains("tray icon's menu")) << note.toStdString();
    ASSERT_FALSE(FmMain->isVisible()) << "the recording did not start";
    ASSERT_TRUE(WaitFor([] { return FmToolBar->SBtnPause->isEnabled(); }, 20000));
    const QString file = VideoFileName;
    EXPECT_FALSE(FmToolBar->isVisible());
    QTest::qWait(1500);
    const QString shot = QDir::tempPath() + QStringLiteral("/kestrova-wayland-tray-recording-%1.png").arg(c.Name);
    ASSERT_EQ(QProcess::execute("grim", {shot}), 0);
    EXPECT_EQ(ForeignPixels(shot), 0) << shot.toStdString();

    // Pause, resume and stop from the tray icon's menu.
    ASSERT_TRUE(FmMain->MnPause->isEnabled());
    FmMain->MnPause->trigger();
    ASSERT_TRUE(WaitFor([] { return FmMain->MnResume->isEnabled(); }, 5000));
    QTest::qWait(1000);
    FmMain->MnResume->trigger();
    ASSERT_TRUE(WaitFor([] { return FmMain->MnPause->isEnabled(); }, 5000));
    QTest::qWait(1500);
    bool completed = false;
    ModalDriver done([&](QWidget *w) {
      auto *msg = qobject_cast<TFmMsg *>(w);
      ASSERT_NE(msg, nullptr);
      completed = true;
      msg->BtnCancel->click();
    });
    FmMain->MnStop->trigger();
    ASSERT_TRUE(WaitFor([&] { return completed; }, 20000)) << "no completion dialog";
    EXPECT_TRUE(QFileInfo(file).size() > 0) << file.toStdString();
    ASSERT_TRUE(WaitFor([] { return FmMain->isVisible(); }, 10000));
  }
  tray.kill();
  tray.waitForFinished();
}

}  // namespace
