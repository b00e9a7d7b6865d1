// The area selection on Wayland, driven as a user would: Select Area in the
// Record Area dialog shows the shared monitor full screen, a pointer (the
// desktop's virtual one, moved by wlpointer) drags out a rectangle on it, the
// dialog's fields take it, and the recording is cropped to it; on the output
// at scale 1, at scale 2, and beside a second monitor. The screen: the red background and a green
// client window (wlwindow, 400×300, centred). Screenshots of the drag and
// frames of the files are kept for looking at ($TMPDIR or /tmp,
// kestrova-wayland-select-area-<case>.png, kestrova-wayland-area-frame-<case>.png).
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <string>
#include <vector>

#include "app/UnitMsg.h"
#include "app/UnitToolBar.h"
#include "selection/PortalAreaSelection.h"
#include "selection/UnitRecordAreaTip.h"
#include "selection/UnitRecordBorder.h"
#include "support/GuiSession.h"

namespace {

// A helper program that prints "ready" (or READY) once it is up.
class THelper {
 public:
  THelper(const QString &program, const QStringList &args) {
    FProcess.start(program, args);
    FReady = FProcess.waitForStarted(10000) && WaitFor([&] {
               FProcess.waitForReadyRead(10);
               FOut += FProcess.readAllStandardOutput();
               return FOut.toLower().contains("ready") || FProcess.state() == QProcess::NotRunning;
             }, 30000) && FProcess.state() == QProcess::Running;
  }
  ~THelper() {
    FProcess.closeWriteChannel();
    if (!FProcess.waitForFinished(3000)) {
      FProcess.terminate();
      FProcess.waitForFinished(3000);
    }
  }
  bool Ready() const { return FReady; }
  // Sends one command line and waits for its "ok".
  bool Send(const QString &line) {
    FOut.clear();
    FProcess.write((line + '\n').toUtf8());
    return WaitFor([&] {
      FProcess.waitForReadyRead(10);
      FOut += FProcess.readAllStandardOutput();
      return FOut.contains("ok");
    }, 10000);
  }

 private:
  QProcess FProcess;
  QByteArray FOut;
  bool FReady = false;
};

// The screen-sharing requests the program makes of the desktop's portal,
// seen on the session bus: Start (the desktop's choice, with its dialog where
// it keeps no choices) and the Close of a session.
class TPortalCalls {
 public:
  TPortalCalls() {
    FMonitor.start("dbus-monitor", {"--session", "type='method_call',interface='org.freedesktop.portal.ScreenCast',"
                                                 "member='Start'",
                                    "type='method_call',interface='org.freedesktop.portal.Session',member='Close'"});
    // Watching once a call of its own is seen.
    FReady = FMonitor.waitForStarted(10000) && WaitFor([&] {
               QProcess::execute("dbus-send", {"--session", "--type=method_call", "--dest=org.freedesktop.portal.Desktop",
                                               "/kestrova/probe", "org.freedesktop.portal.Session.Close"});
               return Read().contains("/kestrova/probe");
             }, 10000);
  }
  ~TPortalCalls() {
    FMonitor.kill();
    FMonitor.waitForFinished();
  }
  bool Ready() const { return FReady; }
  int Starts() { return Count("member=Start"); }
  int Closes() { return Count("member=Close"); }

 private:
  // Calls of the member, the probes left out (one seen late may follow).
  int Count(const QString &member) {
    int n = 0;
    for (const QString &line : Read().split('\n'))
      n += line.trimmed().endsWith(member) && !line.contains("/kestrova/probe");
    return n;
  }
  const QString &Read() {
    FMonitor.waitForReadyRead(10);
    FOut += QString::fromUtf8(FMonitor.readAllStandardOutput());
    return FOut;
  }
  QProcess FMonitor;
  QString FOut;
  bool FReady = false;
};

TFmPortalArea *ShownOverlay() {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *o = qobject_cast<TFmPortalArea *>(w); o && o->isVisible() && o->windowHandle() &&
                                                     o->windowHandle()->isExposed())
      return o;
  return nullptr;
}

bool IsColour(const QImage &image, int x, int y, QRgb want) {
  const QRgb c = image.pixel(x, y);
  return qAbs(qRed(c) - qRed(want)) < 40 && qAbs(qGreen(c) - qGreen(want)) < 40 && qAbs(qBlue(c) - qBlue(want)) < 40;
}

struct TPoint {
  int X, Y;
  QRgb Colour;
};
const QRgb Red = qRgb(255, 0, 0), Green = qRgb(0, 255, 0);
// Red and green under the grey veil at half strength.
const QRgb VeiledRed = qRgb(191, 64, 64), VeiledGreen = qRgb(64, 191, 64);

struct TCase {
  const char *Name;
  QSize Layout;          // all outputs, in the desktop's (logical) pixels
  QRect Screen;          // the shared output in them
  QPoint Press, Release;  // of the pointer, logical pixels
  QRect Area;            // the fields: the stream's pixels
  std::vector<TPoint> Shot, File;  // in the screenshot of the drag and in the file
};

QByteArray Sway(const QStringList &command, const QStringList &options = {}) {
  QProcess sway;
  sway.start("swaymsg", QStringList{"-r"} + options + QStringList{"--"} + command);
  EXPECT_TRUE(sway.waitForFinished(10000) && sway.exitCode() == 0) << command.join(' ').toStdString();
  return sway.readAllStandardOutput();
}

// Where the compositor shows full-screen windows (desktop pixels).
QList<QRect> FullScreenViews() {
  QList<QRect> views;
  std::function<void(const QJsonObject &)> walk = [&](const QJsonObject &node) {
    if (node.value("fullscreen_mode").toInt() == 1) {
      const QJsonObject r = node.value("rect").toObject();
      views << QRect(r.value("x").toInt(), r.value("y").toInt(), r.value("width").toInt(), r.value("height").toInt());
    }
    for (const char *key : {"nodes", "floating_nodes"})
      for (const QJsonValue child : node.value(key).toArray()) walk(child.toObject());
  };
  walk(QJsonDocument::fromJson(Sway({}, {"-t", "get_tree"})).object());
  return views;
}

// Names of the compositor's outputs.
QStringList Outputs() {
  QStringList names;
  for (const QJsonValue o : QJsonDocument::fromJson(Sway({}, {"-t", "get_outputs"})).array())
    names << o.toObject().value("name").toString();
  return names;
}

void SelectAndRecord(const TCase &c) {
  SCOPED_TRACE(c.Name);
  TGuiSession gui;
  VideoType = "MP4";
  VideoRate = 10;
  THelper window(WLWINDOW_PATH, {"--color", "#00ff00", "--size", "400x300", "--seconds", "600"});
  ASSERT_TRUE(window.Ready());
  THelper pointer(WLPOINTER_PATH, {"--size", QStringLiteral("%1x%2").arg(c.Layout.width()).arg(c.Layout.height())});
  ASSERT_TRUE(pointer.Ready());
  TPortalCalls calls;
  ASSERT_TRUE(calls.Ready());

  const QString label = QStringLiteral("%1 * %2").arg(c.Area.width()).arg(c.Area.height());
  QRect fields, overlay;
  QString shown;
  bool dialogAway = false;
  QImage shot;
  ModalDriver area([&](QWidget *w) {
    auto *d = qobject_cast<TFmRecordAreaTip *>(w);
    ASSERT_NE(d, nullptr);
    // No tray here: the toolbar stays where the compositor puts it.
    ASSERT_NE(d->LabelToolbar, nullptr);
    EXPECT_TRUE(d->LabelToolbar->text().contains("shows where the desktop puts it"))
        << d->LabelToolbar->text().toStdString();
    // The pointer is driven once the overlay shows (looked for from the
    // event loops the selection runs); the button's click returns when the
    // selection has ended.
    auto *poll = new QTimer(d);
    QObject::connect(poll, &QTimer::timeout, d, [&, poll] {
      TFmPortalArea *o = ShownOverlay();
      if (!o) return;
      poll->stop();
      // The dialog and the main window are off the screen (and out of the
      // picture) while the overlay shows.
      dialogAway = !d->windowHandle()->isVisible() && !FmMain->isVisible();
      bool finished = false;
      QObject::connect(o, &TFmPortalArea::Finished, o, [&] { finished = true; });
      // Full screen on its output as the compositor sees it (the toolkit's
      // geometry may come first).
      WaitFor([&] { return FullScreenViews().contains(c.Screen); }, 10000);
      overlay = o->geometry();
      const QPoint mid = (c.Press + c.Release) / 2;
      // The compositor may show the window a moment after it says so: the
      // pointer is moved until the window has it, then pressed.
      WaitFor([&] {
        pointer.Send(QStringLiteral("move %1 %2").arg(c.Press.x() + 1).arg(c.Press.y()));
        pointer.Send(QStringLiteral("move %1 %2").arg(c.Press.x()).arg(c.Press.y()));
        return WaitFor([&] { return o->underMouse(); }, 200);
      }, 10000);
      pointer.Send("press");
      pointer.Send(QStringLiteral("move %1 %2").arg(mid.x()).arg(mid.y()));
      pointer.Send(QStringLiteral("move %1 %2").arg(c.Release.x()).arg(c.Release.y()));
      WaitFor([&] { return o->LabelSize->text() == label; }, 5000);
      shown = o->LabelSize->text();
      const QString file = QDir::tempPath() + QStringLiteral("/kestrova-wayland-select-area-%1.png").arg(c.Name);
      QTest::qWait(300);  // the drawn rectangle reaches the screen
      if (QProcess::execute("grim", {"-o", "HEADLESS-1", file}) == 0) shot.load(file);
      pointer.Send("release");
      // A drag that missed the overlay fails the test instead of leaving
      // the selection waiting for the user.
      if (!WaitFor([&] { return finished; }, 5000)) {
        ADD_FAILURE() << "the drag missed the overlay; label \"" << o->LabelSize->text().toStdString() << '"';
        o->close();
      }
    });
    poll->start(50);
    d->BtnSelectArea->click();
    poll->stop();
    fields = QRect(d->SELeft->value(), d->SETop->value(), d->SEWidth->value(), d->SEHeight->value());
    // The dialog's window, hidden during the selection, is shown again
    // (and its modal loop ran on: the click below is what ends it).
    EXPECT_TRUE(WaitFor([&] { return d->windowHandle()->isExposed(); }, 10000)) << "the dialog did not come back";
    d->BtnStart->click();
  });
  FmMain->BtnRecordRrea->click();
  EXPECT_EQ(overlay, c.Screen) << "the overlay does not cover the monitor";
  EXPECT_TRUE(dialogAway) << "the dialog or the main window stayed on the screen";
  EXPECT_EQ(shown, label);
  ASSERT_EQ(fields, c.Area);

  // The drag as the screen showed it: the monitor's picture with the grey
  // veil over the area, the rest as it was.
  ASSERT_FALSE(shot.isNull());
  ASSERT_EQ(shot.size(), QSize(1920, 1080));
  for (const TPoint &pt : c.Shot)
    EXPECT_TRUE(IsColour(shot, pt.X, pt.Y, pt.Colour))
        << "screenshot " << pt.X << "," << pt.Y << " is " << QColor(shot.pixel(pt.X, pt.Y)).name().toStdString();

  ASSERT_FALSE(FmMain->isVisible()) << "the recording did not start";
  ASSERT_TRUE(WaitFor([] { return FmToolBar->SBtnPause->isEnabled(); }, 20000));
  const QString file = VideoFileName;
  QTest::qWait(1500);
  // No record border: it could only be a solid block where the compositor
  // puts it, over the area.
  EXPECT_FALSE(FmRecordBorder->isVisible());
  EXPECT_EQ(QProcess::execute("grim", {QDir::tempPath() + "/kestrova-wayland-area-recording.png"}), 0);
  QTest::qWait(1000);
  bool completed = false;
  ModalDriver done([&](QWidget *w) {
    auto *msg = qobject_cast<TFmMsg *>(w);
    ASSERT_NE(msg, nullptr);
    completed = true;
    msg->BtnCancel->click();
  });
  FmToolBar->SBtnStop->click();
  ASSERT_TRUE(WaitFor([&] { return completed; }, 20000)) << "no completion dialog";
  // The selection's stream went on into the recording: the desktop was
  // asked once, and the one session is closed with the recording.
  EXPECT_EQ(calls.Starts(), 1);
  EXPECT_TRUE(WaitFor([&] { return calls.Closes() == 1; }, 5000)) << calls.Closes() << " sessions closed";

  // The file is cropped to the area (4:3, so not letterboxed).
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-show_entries", "stream=width,height", "-select_streams", "v", "-of",
                          "csv=p=0", file});
  ASSERT_TRUE(probe.waitForFinished(20000));
  EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()).trimmed(), "600,450");
  const QString frame = QDir::tempPath() + QStringLiteral("/kestrova-wayland-area-frame-%1.png").arg(c.Name);
  ASSERT_EQ(QProcess::execute("ffmpeg", {"-v", "error", "-y", "-ss", "1.5", "-i", file, "-frames:v", "1", frame}), 0);
  const QImage p(frame);
  ASSERT_EQ(p.size(), QSize(600, 450));
  for (const TPoint &pt : c.File)
    EXPECT_TRUE(IsColour(p, pt.X, pt.Y, pt.Colour))
        << "file " << pt.X << "," << pt.Y << " is " << QColor(p.pixel(pt.X, pt.Y)).name().toStdString();
}

// The area is the dragged rectangle grown by 2 on every side. The window is
// 400×300 logical pixels, centred by the compositor.
// Scale 1: window at 760,390; press 660,340, release 1256,786: 658,338
// 600×450, the window's left edge 102 px into the file, its bottom 352 px
// down (its lower half is plain green; the toolbar, which the compositor
// centres, stays clear of the points looked at).
TCase Normal() {
  return {"scale1", QSize(1920, 1080), QRect(0, 0, 1920, 1080), QPoint(660, 340), QPoint(1256, 786),
          QRect(658, 338, 600, 450),
          {{300, 200, Red}, {960, 640, VeiledGreen}, {700, 400, VeiledRed}, {650, 400, Red}, {1000, 800, Red}},
          {{50, 300, Red}, {95, 300, Red}, {110, 300, Green}, {490, 300, Green}, {560, 300, Red}, {300, 345, Green},
           {300, 360, Red}, {30, 30, Red}}};
}

TEST(GuiWaylandArea, SelectAreaOnTheMonitorAndRecordIt) {
  // Scale 2: the stream still has 1920×1080 pixels, the desktop 960×540;
  // the window covers 560,240 to 1360,840 of the stream. Press 400,300 and
  // release 698,523 (logical) are 800,600 and 1396,1046 in the stream:
  // 798,598 600×450, the window's right edge 562 px in, its bottom 242 down.
  const TCase scaled{"scale2", QSize(960, 540), QRect(0, 0, 960, 540), QPoint(400, 300), QPoint(698, 523),
                     QRect(798, 598, 600, 450),
                     {{300, 200, Red}, {1000, 700, VeiledGreen}, {1380, 700, VeiledRed}, {700, 900, Red},
                      {1000, 1060, Red}},
                     {{540, 100, Green}, {580, 100, Red}, {300, 230, Green}, {300, 260, Red}, {590, 440, Red},
                      {20, 20, Green}}};
  SelectAndRecord(Normal());
  Sway({"output", "HEADLESS-1", "scale", "2"});
  SelectAndRecord(scaled);
  Sway({"output", "HEADLESS-1", "scale", "1"});
}

// Two monitors: a 1280×720 one at 0,0 and the shared one right of it. The
// overlay goes to the shared one; the same drag there gives the same area
// (this desktop's portal tells 0,0 as every monitor's position, and the
// recording subtracts what it tells). The compositor here cannot take an
// added output away again, so this runs on a desktop of its own.
TEST(GuiWaylandAreaMonitors, BesideASecondMonitor) {
  TCase twoMonitors = Normal();
  twoMonitors.Name = "two-monitors";
  twoMonitors.Layout = QSize(3200, 1080);
  twoMonitors.Screen = QRect(1280, 0, 1920, 1080);
  twoMonitors.Press += QPoint(1280, 0);
  twoMonitors.Release += QPoint(1280, 0);

  const QStringList before = Outputs();
  Sway({"create_output"});
  QStringList added = Outputs();
  for (const QString &name : before) added.removeAll(name);
  ASSERT_EQ(added.size(), 1);
  Sway({"output", added[0], "mode", "--custom", "1280x720@60Hz", "position", "0", "0"});
  Sway({"output", "HEADLESS-1", "position", "1280", "0"});
  Sway({"focus", "output", "HEADLESS-1"});
  SelectAndRecord(twoMonitors);
}

// Without a portal (no session bus here) Select Area says what is missing
// and leaves the dialog as it was.
TEST(GuiWaylandArea, WithoutAPortalSelectAreaSaysWhatIsMissing) {
  TGuiSession gui;
  const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrova-test-bus");
  auto fieldsOf = [](const TFmRecordAreaTip *d) {
    return QRect(d->SELeft->value(), d->SETop->value(), d->SEWidth->value(), d->SEHeight->value());
  };
  QString text;
  QRect before, after;
  bool dialogShown = false;
  ModalDriver area([&](QWidget *w) {
    auto *d = qobject_cast<TFmRecordAreaTip *>(w);
    ASSERT_NE(d, nullptr);
    before = fieldsOf(d);
    ModalDriver box([&](QWidget *b) {
      auto *m = qobject_cast<QMessageBox *>(b);
      ASSERT_NE(m, nullptr);
      text = m->text();
      m->accept();
    }, "QMessageBox");
    d->BtnSelectArea->click();
    after = fieldsOf(d);
    dialogShown = d->isVisible();
    d->BtnCancel->click();
  });
  FmMain->BtnRecordRrea->click();
  qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
  EXPECT_TRUE(text.startsWith("Cannot select an area on Wayland.")) << text.toStdString();
  EXPECT_TRUE(text.contains("D-Bus")) << text.toStdString();
  EXPECT_EQ(after, before);
  EXPECT_TRUE(dialogShown);
  EXPECT_TRUE(FmMain->isVisible());
}

// Escape on the overlay (from the desktop's virtual keyboard, wtype) ends the
// selection without an area: the overlay has the keyboard.
TEST(GuiWaylandArea, EscapeEndsTheSelectionWithoutAnArea) {
  TGuiSession gui;
  TPortalCalls calls;
  ASSERT_TRUE(calls.Ready());
  int closedBeforeCancel = -1;
  QRect before, after;
  bool shown = false, ended = false, dialogShown = false;
  ModalDriver area([&](QWidget *w) {
    auto *d = qobject_cast<TFmRecordAreaTip *>(w);
    ASSERT_NE(d, nullptr);
    before = QRect(d->SELeft->value(), d->SETop->value(), d->SEWidth->value(), d->SEHeight->value());
    auto *poll = new QTimer(d);
    QObject::connect(poll, &QTimer::timeout, d, [&, poll] {
      TFmPortalArea *o = ShownOverlay();
      if (!o) return;
      poll->stop();
      shown = true;
      QObject::connect(o, &TFmPortalArea::Finished, o, [&](bool chosen) { ended = !chosen; });
      WaitFor([&] { return FullScreenViews().contains(QRect(0, 0, 1920, 1080)) && o->isActiveWindow(); }, 10000);
      // wtype adds a keyboard to the desktop: the pause before the key lets
      // the toolkit take it up (its events are handled meanwhile).
      QProcess wtype;
      wtype.start("wtype", {"-s", "500", "-k", "Escape"});
      WaitFor([&] { return wtype.state() == QProcess::NotRunning; }, 10000);
      if (!WaitFor([&] { return ended; }, 5000)) {
        ADD_FAILURE() << "Escape did not end the selection";
        o->close();
      }
    });
    poll->start(50);
    d->BtnSelectArea->click();
    poll->stop();
    after = QRect(d->SELeft->value(), d->SETop->value(), d->SEWidth->value(), d->SEHeight->value());
    dialogShown = d->isVisible();
    closedBeforeCancel = calls.Closes();
    d->BtnCancel->click();
  });
  FmMain->BtnRecordRrea->click();
  // The monitor's stream stays open for a recording while the dialog is up,
  // and is closed when the dialog is cancelled.
  EXPECT_EQ(closedBeforeCancel, 0);
  EXPECT_TRUE(WaitFor([&] { return calls.Closes() == 1; }, 5000)) << calls.Closes() << " sessions closed";
  EXPECT_TRUE(shown);
  EXPECT_TRUE(ended);
  EXPECT_EQ(after, before);
  EXPECT_TRUE(dialogShown);
  EXPECT_TRUE(FmMain->isVisible());
}

}  // namespace
