// The area selection on Wayland, driven as a user would: Select Area in the
// Record Area dialog shows the shared monitor full screen, a pointer (the
// desktop's virtual one, moved by wlpointer) drags out a rectangle on it, the
// dialog's fields take it, and the recording is cropped to it. The screen: the
// red background and a green client window (wlwindow, 400×300, centred at
// 760,390). A screenshot of the drag is kept for looking at ($TMPDIR or /tmp,
// kestrova-wayland-select-area.png).
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QWindow>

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

TEST(GuiWaylandArea, SelectAreaOnTheMonitorAndRecordIt) {
  TGuiSession gui;
  VideoType = "MP4";
  VideoRate = 10;
  THelper window(WLWINDOW_PATH, {"--color", "#00ff00", "--size", "400x300", "--seconds", "600"});
  ASSERT_TRUE(window.Ready());
  THelper pointer(WLPOINTER_PATH, {});
  ASSERT_TRUE(pointer.Ready());

  // Press at 660,340 and release at 1256,786: the area is that rectangle
  // grown by 2 on every side, 658,338 600×450 (4:3, so the file is not
  // letterboxed), around the window.
  const QRect want(658, 338, 600, 450);
  QRect fields;
  bool overlayCovers = false;
  QString label;
  QImage shot;
  ModalDriver area([&](QWidget *w) {
    auto *d = qobject_cast<TFmRecordAreaTip *>(w);
    ASSERT_NE(d, nullptr);
    // The pointer is driven once the overlay shows (looked for from the
    // event loops the selection runs); the button's click returns when the
    // selection has ended.
    auto *poll = new QTimer(d);
    QObject::connect(poll, &QTimer::timeout, d, [&, poll] {
      TFmPortalArea *o = ShownOverlay();
      if (!o) return;
      poll->stop();
      overlayCovers = o->geometry() == QRect(0, 0, 1920, 1080);
      pointer.Send("move 660 340");
      pointer.Send("press");
      pointer.Send("move 900 500");
      pointer.Send("move 1256 786");
      WaitFor([&] { return o->LabelSize->text() == "600 * 450"; }, 5000);
      label = o->LabelSize->text();
      const QString file = QDir::tempPath() + "/kestrova-wayland-select-area.png";
      QTest::qWait(300);  // the drawn rectangle reaches the screen
      if (QProcess::execute("grim", {file}) == 0) shot.load(file);
      pointer.Send("release");
    });
    poll->start(50);
    d->BtnSelectArea->click();
    poll->stop();
    fields = QRect(d->SELeft->value(), d->SETop->value(), d->SEWidth->value(), d->SEHeight->value());
    ASSERT_TRUE(d->isVisible()) << "the dialog did not come back";
    d->BtnStart->click();
  });
  FmMain->BtnRecordRrea->click();
  EXPECT_TRUE(overlayCovers) << "the overlay does not cover the monitor at 0,0";
  EXPECT_EQ(label, "600 * 450");
  ASSERT_EQ(fields, want);

  // The drag as the screen showed it: the monitor's picture with the grey
  // veil over the area (red under it turns half grey), the rest as it was.
  ASSERT_FALSE(shot.isNull());
  ASSERT_EQ(shot.size(), QSize(1920, 1080));
  EXPECT_TRUE(IsColour(shot, 300, 200, qRgb(255, 0, 0)));
  EXPECT_TRUE(IsColour(shot, 960, 640, qRgb(64, 191, 64)));  // the window under the veil
  EXPECT_TRUE(IsColour(shot, 700, 400, qRgb(191, 64, 64)));
  EXPECT_TRUE(IsColour(shot, 650, 400, qRgb(255, 0, 0)));  // left of the area
  EXPECT_TRUE(IsColour(shot, 1000, 800, qRgb(255, 0, 0)));  // below it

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

  // The file is cropped to the area: the window's left edge 102 px in, its
  // bottom 352 px down (its lower half is plain green; the toolbar, which
  // the compositor centres, stays clear of the points looked at).
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-show_entries", "stream=width,height", "-select_streams", "v", "-of",
                          "csv=p=0", file});
  ASSERT_TRUE(probe.waitForFinished(20000));
  EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()).trimmed(), "600,450");
  const QString frame = QDir::tempPath() + "/kestrova-wayland-area-frame.png";
  ASSERT_EQ(QProcess::execute("ffmpeg", {"-v", "error", "-y", "-ss", "1.5", "-i", file, "-frames:v", "1", frame}), 0);
  const QImage p(frame);
  ASSERT_EQ(p.size(), QSize(600, 450));
  struct Point {
    int X, Y;
    QRgb Colour;
  };
  const Point points[] = {{50, 300, qRgb(255, 0, 0)},  {95, 300, qRgb(255, 0, 0)},  {110, 300, qRgb(0, 255, 0)},
                          {490, 300, qRgb(0, 255, 0)}, {560, 300, qRgb(255, 0, 0)}, {300, 345, qRgb(0, 255, 0)},
                          {300, 360, qRgb(255, 0, 0)}, {30, 30, qRgb(255, 0, 0)}};
  for (const Point &pt : points)
    EXPECT_TRUE(IsColour(p, pt.X, pt.Y, pt.Colour))
        << pt.X << "," << pt.Y << " is " << QColor(p.pixel(pt.X, pt.Y)).name().toStdString();
}

}  // namespace
