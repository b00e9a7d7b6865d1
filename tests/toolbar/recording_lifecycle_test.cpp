// Whole recordings of a screen area driven through the toolbar, on the test
// desktop: the button and tray states, the time/size label, pause and resume,
// the end in the completion dialog, a size limit, a start failure and a close
// request to the toolbar.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include "app/Forms.h"
#include "app/ShellOpen.h"
#include "app/UnitMain.h"
#include "app/UnitMsg.h"
#include "app/UnitToolBar.h"
#include "engine/MySynchronize.h"
#include "selection/DeskDriver.h"
#include "selection/UnitRecordBorder.h"
#include "settings/UnitDef.h"
#include "settings/UnitLanguages.h"
#include "support/ModalDriver.h"
#include "support/MovingContent.h"
#include "support/TempHome.h"

namespace {

// ffprobe's view of a recording.
struct TProbe {
  bool Ok = false;
  double Duration = 0;
  int VideoFrames = 0;
  bool Audio = false;
};

TProbe Probe(const QString &file) {
  QProcess p;
  p.start(QStringLiteral("ffprobe"),
          {"-v", "error", "-count_frames", "-show_entries", "format=duration:stream=codec_type,nb_read_frames", "-of",
           "flat", file});
  TProbe r;
  if (!p.waitForFinished(30000) || p.exitCode() != 0) return r;
  // Lines such as: streams.stream.0.codec_type="video"
  QMap<QString, QString> type, frames;
  for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
    const QString key = line.section('=', 0, 0), value = line.section('=', 1).remove('"');
    const QString stream = key.section('.', 2, 2), field = key.section('.', 3);
    if (key == "format.duration") r.Duration = value.toDouble(&r.Ok);
    if (field == "codec_type") type[stream] = value;
    if (field == "nb_read_frames") frames[stream] = value;
  }
  for (auto it = type.cbegin(); it != type.cend(); ++it) {
    if (it.value() == "audio") r.Audio = true;
    if (it.value() == "video") r.VideoFrames = frames.value(it.key()).toInt();
  }
  return r;
}

// A recording runs: the encoder works and its tasks have not all ended (the
// encoder stays "working" after the end until its task list is cleared).
bool Running() { return FmToolBar->Recorder.Working() && !FmToolBar->Recorder.FFEncoder.Terminated(); }

// The enabled states of Resume, Pause and Stop, on the toolbar and in the tray.
struct TStates {
  bool start, resume, pause, stop;
};

void ExpectStates(const TStates &s) {
  EXPECT_EQ(FmToolBar->SBtnStart->isEnabled(), s.start);
  EXPECT_EQ(FmToolBar->SBtnResume->isEnabled(), s.resume);
  EXPECT_EQ(FmToolBar->SBtnPause->isEnabled(), s.pause);
  EXPECT_EQ(FmToolBar->SBtnStop->isEnabled(), s.stop);
  EXPECT_EQ(FmMain->MnResume->isEnabled(), s.resume) << "tray Resume";
  EXPECT_EQ(FmMain->MnPause->isEnabled(), s.pause) << "tray Pause";
  EXPECT_EQ(FmMain->MnStop->isEnabled(), s.stop) << "tray Stop";
}

constexpr TStates Idle{true, false, false, false}, Recording{false, false, true, true}, Paused{false, true, false, true};

// What the completion dialog showed when it opened.
struct TCompletion {
  bool Seen = false, MainVisible = false;
  QString FileName, Folder;
};

class RecordingLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    // As the program does at start: the engine's calls reach the main
    // thread through the event loop.
    SetMainThreadInvoker(
        [](std::function<void()> f) { QMetaObject::invokeMethod(qApp, std::move(f), Qt::QueuedConnection); });
    ResetSettingsToInitial();
    CurrentLanguage = "Default(English)";
    InitFolders(home.Path() + "/app");
    ShellHooks() = {[](const QString &) { return true; }, [](const QString &) { return true; }};
    CreateForms();
    FmMain->show();
    QCoreApplication::processEvents();  // settings read, language applied
    VideoStoreDir = home.Path() + "/videos";
    QDir().mkpath(VideoStoreDir);
    VideoType = "MP4";
    VideoRate = 10;
    AudioDevices = "WindowsDefaultDevices";  // the null sink's monitor
  }
  void TearDown() override {
    FreeForms();
    ShellHooks() = DefaultShellHooks();
    SetMainThreadInvoker(nullptr);
  }

  // The area flow after its dialog said Start.
  void StartArea(const QRect &area) {
    VideoFileName = GetVideoFileName(VideoStoreDir, "." + VideoType.toLower());
    RecordMode = 0;
    ScrLeft = area.left();
    ScrTop = area.top();
    RcdWidth = area.width();
    RcdHeight = area.height();
    FmToolBar->move(ScrLeft - 4, ScrTop - FmToolBar->height() - 8);
    FmRecordBorder->PlaceAround(area);
    FmMain->hide();
    FmToolBar->SBtnStart->click();
  }

  // Answers the completion dialog, after a look at it, with Cancel.
  std::unique_ptr<ModalDriver> WatchCompletion(TCompletion &seen, const QString &screenshot = QString()) {
    return std::make_unique<ModalDriver>([&seen, screenshot](QWidget *w) {
      auto *msg = qobject_cast<TFmMsg *>(w);
      if (!msg) {
        w->close();
        return;
      }
      seen.Seen = true;
      seen.MainVisible = FmMain->isVisible();
      seen.FileName = msg->LabelFileName->text();
      seen.Folder = msg->LabelStoreFolder->text();
      if (!screenshot.isEmpty()) {
        QTest::qWait(300);
        KeepScreenshot(screenshot);
      }
      msg->BtnCancel->click();
    });
  }

  static bool LabelShows(const QRegularExpression &re, int ms = 5000) {
    return QTest::qWaitFor([&] { return re.match(FmToolBar->LabelTime->text()).hasMatch(); }, ms);
  }

  TempHome home;
};

TEST_F(RecordingLifecycle, PauseResumeStopEndsInCompletionDialog) {
  const QRect area(300, 300, 320, 240);
  TMovingContent content(area, false);
  QElapsedTimer clock;
  clock.start();
  StartArea(area);
  ASSERT_TRUE(Running()) << FmToolBar->Recorder.ErrorText().toStdString();
  {
    SCOPED_TRACE("recording");
    ExpectStates(Recording);
  }
  EXPECT_TRUE(FmToolBar->isVisible());
  EXPECT_TRUE(FmToolBar->Timer1.isActive()) << "kept on top while shown";
  EXPECT_FALSE(FmMain->isVisible());
  EXPECT_EQ(FmRecordBorder->TimerBorderColor->interval(), 500);

  // Time and size arrive with the progress reports; the border shows around the area.
  ASSERT_TRUE(LabelShows(QRegularExpression("^00:00:0[1-9]   0\\.\\dMB$"))) << FmToolBar->LabelTime->text().toStdString();
  EXPECT_TRUE(FmRecordBorder->isVisible());
  EXPECT_EQ(FmRecordBorder->geometry(), area.adjusted(-2, -2, 2, 2));
  QTest::qWait(200);  // painted
  KeepScreenshot("toolbar_recording");

  FmToolBar->SBtnPause->click();
  QElapsedTimer paused;
  paused.start();
  {
    SCOPED_TRACE("paused");
    ExpectStates(Paused);
  }
  EXPECT_EQ(FmRecordBorder->TimerBorderColor->interval(), 2000);
  QTest::qWait(300);  // a report under way is let through
  const QString pausedText = FmToolBar->LabelTime->text();
  QTest::qWait(1500);
  EXPECT_EQ(FmToolBar->LabelTime->text(), pausedText) << "a paused recording reports nothing";
  const double pausedSeconds = paused.elapsed() / 1000.0;

  FmMain->MnResume->trigger();  // the tray acts through the toolbar's buttons
  {
    SCOPED_TRACE("resumed");
    ExpectStates(Recording);
  }
  EXPECT_EQ(FmRecordBorder->TimerBorderColor->interval(), 500);
  QTest::qWait(1000);

  TCompletion seen;
  auto driver = WatchCompletion(seen, "completion_dialog");
  FmToolBar->SBtnStop->click();
  const double wallSeconds = clock.elapsed() / 1000.0;
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.Seen; }, 10000));
  EXPECT_FALSE(Running());
  {
    SCOPED_TRACE("ended");
    ExpectStates(Idle);
  }
  EXPECT_FALSE(FmToolBar->isVisible());
  EXPECT_FALSE(FmToolBar->Timer1.isActive());
  EXPECT_FALSE(FmRecordBorder->isVisible());
  EXPECT_TRUE(seen.MainVisible) << "the main window is back before the dialog";
  EXPECT_TRUE(FmMain->isVisible());
  EXPECT_EQ(seen.FileName, QFileInfo(VideoFileName).fileName());
  EXPECT_EQ(seen.Folder, VideoStoreDir);

  const TProbe probe = Probe(VideoFileName);
  ASSERT_TRUE(probe.Ok) << VideoFileName.toStdString();
  EXPECT_TRUE(probe.Audio);
  EXPECT_GE(probe.VideoFrames, 15);
  // The paused stretch is not in the file (a recording through it would last
  // the whole wall time).
  EXPECT_GT(probe.Duration, 1.5);
  EXPECT_LT(probe.Duration, wallSeconds - pausedSeconds / 2)
      << "wall " << wallSeconds << " s, paused " << pausedSeconds << " s";
  std::cout << "recorded " << probe.Duration << " s, " << probe.VideoFrames << " frames, wall " << wallSeconds
            << " s, paused " << pausedSeconds << " s\n";
}

TEST_F(RecordingLifecycle, SizeLimitStopsByItself) {
  const QRect area(200, 200, 640, 480);
  TMovingContent content(area, true);
  LimitVideoSize = 1;
  TCompletion seen;
  auto driver = WatchCompletion(seen);
  QElapsedTimer clock;
  clock.start();
  StartArea(area);
  ASSERT_TRUE(Running()) << FmToolBar->Recorder.ErrorText().toStdString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.Seen; }, 30000)) << FmToolBar->LabelTime->text().toStdString();
  EXPECT_FALSE(Running());
  ExpectStates(Idle);
  // The label keeps the report that reached the limit.
  const QString last = FmToolBar->LabelTime->text();
  EXPECT_GE(last.section(' ', -1).chopped(2).toDouble(), 1.0) << last.toStdString();
  EXPECT_GE(QFileInfo(VideoFileName).size(), 1024 * 1024);
  EXPECT_TRUE(Probe(VideoFileName).Ok);
  std::cout << "size limit: stopped after " << clock.elapsed() << " ms at \"" << last.toStdString() << "\", file "
            << QFileInfo(VideoFileName).size() << " bytes\n";
}

TEST_F(RecordingLifecycle, UnwritableStoreFolderShowsErrorAndMainWindow) {
  QFile plain(home.Path() + "/plain");
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  VideoStoreDir = plain.fileName() + "/videos";  // below a regular file: even root cannot write there
  QString text, caption;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool mainVisible = true;
  ModalDriver driver([&](QWidget *w) {
    auto *box = qobject_cast<QMessageBox *>(w);
    if (!box) {
      w->close();
      return;
    }
    text = box->text();
    caption = box->windowTitle();
    icon = box->icon();
    mainVisible = FmMain->isVisible();
    box->accept();
  });
  StartArea(QRect(300, 300, 320, 240));
  EXPECT_TRUE(text.startsWith("Error Code:1008. ")) << text.toStdString();
  EXPECT_GT(text.size(), int(strlen("Error Code:1008. "))) << "the engine's reason follows";
  EXPECT_EQ(caption, "Kestrova");
  EXPECT_EQ(icon, QMessageBox::Warning);
  EXPECT_FALSE(mainVisible) << "the box comes first, then the main window";
  EXPECT_TRUE(FmMain->isVisible());
  EXPECT_FALSE(Running());
  EXPECT_FALSE(FmToolBar->isVisible());
  EXPECT_FALSE(FmRecordBorder->isVisible());
  ExpectStates(Idle);
  EXPECT_FALSE(QFileInfo::exists(VideoFileName));
}

TEST_F(RecordingLifecycle, CloseRequestStopsQuietlyAndNextRecordingEnds) {
  const QRect area(300, 300, 320, 240);
  TMovingContent content(area, false);
  TCompletion seen;
  auto driver = WatchCompletion(seen);
  StartArea(area);
  ASSERT_TRUE(Running());
  ASSERT_TRUE(LabelShows(QRegularExpression("^00:00:0[1-9] ")));
  const QString first = VideoFileName;
  EXPECT_TRUE(FmToolBar->close());
  EXPECT_FALSE(Running()) << "stopped before the window closed";
  EXPECT_FALSE(FmToolBar->isVisible());
  EXPECT_TRUE(Probe(first).Ok);
  QTest::qWait(500);
  EXPECT_FALSE(seen.Seen) << "no completion dialog after a close request";
  {
    SCOPED_TRACE("after the close request");
    ExpectStates(Idle);
  }

  // The next recording is reported again; stopped while paused, it still ends normally.
  // The label keeps the last recording's text until the new one's first
  // report: only a text other than that one shows the new recording's time.
  const QString lastText = FmToolBar->LabelTime->text();
  StartArea(area);
  ASSERT_TRUE(Running());
  EXPECT_EQ(FmToolBar->LabelTime->text(), lastText);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const QString text = FmToolBar->LabelTime->text();
        return text != lastText && QRegularExpression("^00:00:0[1-9] ").match(text).hasMatch();
      },
      10000))
      << FmToolBar->LabelTime->text().toStdString();
  FmMain->MnPause->trigger();
  ExpectStates(Paused);
  FmMain->MnStop->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.Seen; }, 10000));
  ExpectStates(Idle);
  EXPECT_NE(VideoFileName, first);
  EXPECT_TRUE(Probe(VideoFileName).Ok);
}

}  // namespace
