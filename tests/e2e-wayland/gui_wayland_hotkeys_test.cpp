// Record Full Screen on a Wayland desktop whose portal offers global
// shortcuts: a stand-in for that portal on a bus of the test's own (the test
// desktop's portal has none; the recording itself goes through the test
// desktop's real one). The chosen keys are asked for as the preferred
// triggers, the desktop's Activated signals pause, resume and stop the
// recording, a key the user changes in the desktop's settings is what the
// tray menu shows, and the session is closed when the recording ends. A desktop
// that refuses the keys is said plainly and the recording goes on with the
// toolbar. A screenshot of the dialog is kept for looking at ($TMPDIR or
// /tmp, kestrova-wayland-hotkeys-dialog.png).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/UnitMain.h"
#include "app/UnitMsg.h"
#include "app/UnitToolBar.h"
#include "selection/UnitRecordScreen.h"
#include "settings/PortalShortcuts.h"
#include "support/GuiSession.h"

namespace {

// A private session bus with the stand-in portal on it, for the program's
// global shortcuts only; what the stand-in prints is collected in Out.
class TFakeShortcuts {
 public:
  explicit TFakeShortcuts(const QString &mode) {
    const QString address = QStringLiteral("unix:path=") + FDir.path() + QStringLiteral("/bus");
    FBus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                               QStringLiteral("--address=") + address, QStringLiteral("--print-address=1")});
    if (!FBus.waitForReadyRead(20000)) return;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    FPortal.setProcessEnvironment(env);
    FPortal.start(QString::fromUtf8(FAKESHORTCUTS_PATH), {mode});
    if (WaitForLine("READY", 20000).isEmpty()) return;
    UsePortalShortcutsBus(address);
    FReady = true;
  }
  ~TFakeShortcuts() {
    UsePortalShortcutsBus(QString());
    for (QProcess *p : {&FPortal, &FBus}) {
      p->kill();
      p->waitForFinished();
    }
  }
  bool Ready() const { return FReady; }

  // Waits (serving the event loop) for a line starting with prefix; the
  // whole line, or empty.
  QString WaitForLine(const QString &prefix, int ms) {
    QString found;
    WaitFor(
        [&] {
          FOut += QString::fromUtf8(FPortal.readAllStandardOutput());
          for (const QString &line : FOut.split(QLatin1Char('\n')))
            if (line.startsWith(prefix)) found = line;
          return !found.isEmpty();
        },
        ms);
    return found;
  }
  void Activate(const char *id) { Send(QByteArray("activate ") + id); }
  void Change(const char *id, const char *trigger) { Send(QByteArray("change ") + id + ' ' + trigger); }

 private:
  void Send(const QByteArray &line) {
    FPortal.write(line + '\n');
    FPortal.waitForBytesWritten(5000);
  }
  QTemporaryDir FDir;
  QProcess FBus, FPortal;
  QString FOut;
  bool FReady = false;
};

// Answers the completion dialog; true when it came.
bool AwaitCompletion() {
  bool completed = false;
  ModalDriver done([&](QWidget *w) {
    auto *msg = qobject_cast<TFmMsg *>(w);
    ASSERT_NE(msg, nullptr);
    completed = true;
    msg->BtnCancel->click();
  });
  return WaitFor([&] { return completed; }, 20000);
}

TEST(GuiWaylandHotkeys, TheDesktopsShortcutsPauseResumeAndStopTheRecording) {
  TFakeShortcuts portal(QStringLiteral("bind"));
  ASSERT_TRUE(portal.Ready());
  TGuiSession gui;
  VideoType = "MP4";
  VideoRate = 10;

  QString note;
  bool listsShown = false;
  ModalDriver start([&](QWidget *w) {
    auto *d = qobject_cast<TFmRecordScreen *>(w);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d->LabelPortal, nullptr);
    note = d->LabelPortal->text();
    listsShown = d->ComboBoxPause->isVisible() && d->ComboBoxStop->isVisible();
    EXPECT_EQ(d->ComboBoxPause->count(), 12);
    d->ComboBoxPause->setCurrentIndex(d->ComboBoxPause->findText("F7"));
    d->ComboBoxStop->setCurrentIndex(d->ComboBoxStop->findText("F8"));
    QTest::qWait(700);  // painted and on the screen
    QProcess::execute("grim", {QDir::tempPath() + "/kestrova-wayland-hotkeys-dialog.png"});
    d->BtnStart->click();
  });
  FmMain->BtnRecordScreen->click();
  EXPECT_TRUE(listsShown);
  EXPECT_TRUE(note.contains("go through the desktop")) << note.toStdString();
  EXPECT_EQ(portal.WaitForLine("BIND", 5000), "BIND pause=F7 stop=F8");
  ASSERT_FALSE(FmMain->isVisible()) << "the recording did not start";
  ASSERT_TRUE(WaitFor([] { return FmToolBar->SBtnPause->isEnabled(); }, 20000));
  EXPECT_EQ(FmMain->PauseHotkeyStr, "F7");
  EXPECT_EQ(FmMain->StopHotkeyStr, "F8");
  const QString file = VideoFileName;
  QTest::qWait(1500);

  portal.Activate("pause");
  ASSERT_TRUE(WaitFor([] { return FmToolBar->SBtnResume->isEnabled(); }, 5000)) << "not paused";
  QTest::qWait(1000);
  portal.Activate("pause");
  ASSERT_TRUE(WaitFor([] { return FmToolBar->SBtnPause->isEnabled(); }, 5000)) << "not resumed";
  QTest::qWait(1500);
  // The user gives Pause another key in the desktop's settings: the tray
  // menu shows it.
  portal.Change("pause", "Ctrl+F11");
  EXPECT_TRUE(WaitFor([] { return FmMain->PauseHotkeyStr == "Ctrl+F11"; }, 5000))
      << FmMain->PauseHotkeyStr.toStdString();
  EXPECT_EQ(FmMain->StopHotkeyStr, "F8");
  ASSERT_EQ(portal.WaitForLine("CLOSED", 0), "");
  portal.Activate("stop");
  ASSERT_TRUE(AwaitCompletion()) << "no completion dialog";
  EXPECT_TRUE(QFileInfo(file).size() > 0) << file.toStdString();
  // The desktop lets the keys go with the recording.
  EXPECT_EQ(portal.WaitForLine("CLOSED", 5000), "CLOSED");
}

TEST(GuiWaylandHotkeys, RefusedShortcutsAreSaidAndTheToolbarStillWorks) {
  struct Case {
    const char *Mode, *Said;
  };
  for (const Case &c : {Case{"refuse", "refused"}, Case{"cancel", "cancelled"}}) {
    SCOPED_TRACE(c.Mode);
    TFakeShortcuts portal(QString::fromUtf8(c.Mode));
    ASSERT_TRUE(portal.Ready());
    TGuiSession gui;
    VideoType = "MP4";
    VideoRate = 10;

    ModalDriver start([&](QWidget *w) { qobject_cast<TFmRecordScreen *>(w)->BtnStart->click(); }, "TFmRecordScreen");
    QString said;
    ModalDriver box(
        [&](QWidget *w) {
          auto *b = static_cast<QMessageBox *>(w);
          said = b->text();
          b->button(QMessageBox::Ok)->click();
        },
        "QMessageBox");
    FmMain->BtnRecordScreen->click();
    EXPECT_TRUE(said.contains("No hotkeys for this recording")) << said.toStdString();
    EXPECT_TRUE(said.contains(c.Said)) << said.toStdString();
    EXPECT_TRUE(said.contains("on the recording toolbar")) << said.toStdString();
    // Nothing stays bound at the desktop.
    EXPECT_EQ(portal.WaitForLine("CLOSED", 5000), "CLOSED");
    ASSERT_FALSE(FmMain->isVisible()) << "the recording did not start";
    ASSERT_TRUE(WaitFor([] { return FmToolBar->SBtnPause->isEnabled(); }, 20000));
    EXPECT_EQ(FmMain->PauseHotkeyStr, "");
    const QString file = VideoFileName;
    QTest::qWait(1000);
    FmToolBar->SBtnPause->click();
    ASSERT_TRUE(WaitFor([] { return FmToolBar->SBtnResume->isEnabled(); }, 5000));
    FmToolBar->SBtnResume->click();
    ASSERT_TRUE(WaitFor([] { return FmToolBar->SBtnPause->isEnabled(); }, 5000));
    QTest::qWait(1000);
    FmToolBar->SBtnStop->click();
    ASSERT_TRUE(AwaitCompletion()) << "no completion dialog";
    EXPECT_TRUE(QFileInfo(file).size() > 0) << file.toStdString();
  }
}

}  // namespace
