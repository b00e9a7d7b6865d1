// What the program's windows say about the store folder's disk and about
// recordings a crash left behind: the box at start that names each repaired
// file, the box that refuses a start when the disk is nearly full, and the
// recording that stops by itself when the disk fills, each file read back
// with ffprobe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

#include "app/UnitToolBar.h"
#include "selection/UnitRecordScreen.h"
#include "storage/RecordingMarker.h"
#include "support/GuiSession.h"
#include "support/Mp4Boxes.h"

namespace {

// ffprobe's view of a file: its duration and the kinds of its streams.
struct TProbe {
  bool Ok = false;
  double Duration = 0;
  bool Video = false, Audio = false;
};

TProbe Probe(const QString &file) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-show_entries", "format=duration:stream=codec_type", "-of", "compact", file});
  TProbe r;
  if (!p.waitForFinished(30000) || p.exitCode() != 0) return r;
  const QString out = QString::fromUtf8(p.readAllStandardOutput());
  r.Video = out.contains("codec_type=video");
  r.Audio = out.contains("codec_type=audio");
  r.Duration = out.section("duration=", 1).section('\n', 0, 0).toDouble(&r.Ok);
  return r;
}

// What a message box showed.
struct TBox {
  bool Seen = false;
  QString Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  bool MainVisible = false;  // the main window, when the box came up
};

// Answers the next message box with OK, after a look at it.
std::unique_ptr<ModalDriver> WatchBox(TBox &box) {
  return std::make_unique<ModalDriver>(
      [&box](QWidget *w) {
        auto *b = static_cast<QMessageBox *>(w);
        box.Text = b->text();
        box.Icon = b->icon();
        box.MainVisible = FmMain->isVisible();
        box.Seen = true;
        b->accept();
      },
      "QMessageBox");
}

// Record Full Screen, Start: 640x480 MP4 with the desktop's sound.
void StartFullScreen() {
  VideoType = "MP4";
  VideoRate = 10;
  VideoSize = "640*480 (VGA)";
  AudioDevices = "WindowsDefaultDevices";
  ModalDriver start([](QWidget *w) { static_cast<TFmRecordScreen *>(w)->BtnStart->click(); }, "TFmRecordScreen");
  FmMain->BtnRecordScreen->click();
}

QStringList FilesIn(const QString &folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

bool Exists(const std::string &path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

// ---------------------------------------------------------------- at start

TEST(GuiStorage, UnfinishedRecordingsAreRepairedAtStartAndTheBoxNamesEach) {
  TBox box;
  auto watch = WatchBox(box);
  QString store;
  std::string cut, damaged;
  std::string damagedBytes(20000, 'x');
  TGuiSession gui([&](const TempHome &home) {
    // The store folder the settings name holds what a crash leaves: an MP4
    // written in fragments whose last one is cut short, and a file nothing
    // can read, each with the mark of a recording whose process is gone.
    InitFolders(QCoreApplication::applicationDirPath());
    store = home.Path() + "/videos";
    ASSERT_TRUE(QDir().mkpath(store));
    QFile settings(SettingsFileName);
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(("[General]\nStoreDir=" + store + "\n").toUtf8());
    settings.close();

    cut = (store + "/20260101-120000.mp4").toStdString();
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=s=320x240:r=15 -f lavfi -i sine=f=1000:r=44100 "
                             "-t 3 -c:v mpeg4 -c:a aac -movflags empty_moov+default_base_moof -frag_duration 500000 '" +
                             cut + "'";
    ASSERT_EQ(system(make.c_str()), 0) << make;
    struct stat st{};
    ASSERT_EQ(stat(cut.c_str(), &st), 0);
    ASSERT_EQ(truncate(cut.c_str(), st.st_size * 4 / 5), 0);
    damaged = (store + "/20260101-130000.flv").toStdString();
    QFile junk(QString::fromStdString(damaged));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(damagedBytes.data(), qint64(damagedBytes.size()));
    junk.close();
    for (const std::string &f : {cut, damaged}) {
      std::string error;
      ASSERT_TRUE(storage::TRecordingMarker::Create(f, error)) << error;  // and let go, as by a crash
    }
  });

  ASSERT_TRUE(box.Seen) << "no box at start";
  EXPECT_EQ(box.Icon, QMessageBox::Information);
  // One paragraph a file, in the order the folder lists them.
  QStringList said = box.Text.split("\n\n");
  said.sort();
  EXPECT_EQ(said, (QStringList{
                      QString::fromStdString("A recording that was not finished has been repaired: " + cut),
                      QString::fromStdString(
                          "A recording that was not finished is damaged beyond repair and was left as it is: " +
                          damaged),
                  }))
      << box.Text.toStdString();
  EXPECT_EQ(VideoStoreDir, store);

  // The file the box names is a regular MP4 that plays; the damaged one is as it was.
  ExpectRegularMp4(cut);
  const TProbe p = Probe(QString::fromStdString(cut));
  ASSERT_TRUE(p.Ok) << cut;
  EXPECT_TRUE(p.Video && p.Audio);
  EXPECT_GT(p.Duration, 1.5) << "most of the 3 s survive the cut";
  QFile junk(QString::fromStdString(damaged));
  ASSERT_TRUE(junk.open(QIODevice::ReadOnly));
  EXPECT_EQ(junk.readAll().toStdString(), damagedBytes);
  // No marks and no copies are left: the next start has nothing to say.
  EXPECT_FALSE(Exists(storage::MarkerPathFor(cut)));
  EXPECT_FALSE(Exists(storage::MarkerPathFor(damaged)));
  EXPECT_EQ(FilesIn(store).size(), 2) << FilesIn(store).join(' ').toStdString();
}

// ---------------------------------------------------------------- the disk's reserve

class GuiDisk : public ::testing::Test {
 protected:
  // The reserve is read at every check. The variable exists before any
  // thread starts, so that setting it later replaces its value in place
  // while the recording's thread may be reading it.
  void SetUp() override { qputenv("KESTROVA_DISK_RESERVE", "0"); }
  void TearDown() override { qunsetenv("KESTROVA_DISK_RESERVE"); }
  static void SetReserve(const char *bytes) { qputenv("KESTROVA_DISK_RESERVE", bytes); }

  static constexpr const char *kMoreThanAnyDisk = "1000000000000000";  // 1 PB
};

TEST_F(GuiDisk, StartBelowTheReserveIsRefusedWithABox) {
  TGuiSession gui;
  SetReserve(kMoreThanAnyDisk);
  TBox box;
  auto watch = WatchBox(box);
  StartFullScreen();

  ASSERT_TRUE(WaitFor([&] { return box.Seen; }, 20000)) << "no box";
  const QString expected = "There is not enough free space on the disk that holds the store folder " + VideoStoreDir +
                           ": ";
  EXPECT_TRUE(box.Text.startsWith(expected)) << box.Text.toStdString();
  EXPECT_TRUE(box.Text.endsWith(" MB free, at least 953674317 MB are needed to record.")) << box.Text.toStdString();
  EXPECT_EQ(box.Icon, QMessageBox::Warning);
  EXPECT_TRUE(FmMain->isVisible());
  EXPECT_FALSE(FmToolBar->isVisible());
  EXPECT_TRUE(FmToolBar->SBtnStart->isEnabled());
  EXPECT_FALSE(FmToolBar->SBtnStop->isEnabled());
  EXPECT_TRUE(FilesIn(VideoStoreDir).isEmpty()) << FilesIn(VideoStoreDir).join(' ').toStdString();
}

TEST_F(GuiDisk, RecordingStopsByItselfWhenTheDiskFillsAndTheFilePlays) {
  TGuiSession gui;
  StartFullScreen();
  ASSERT_TRUE(WaitFor([] { return FmToolBar->SBtnStop->isEnabled(); }, 20000))
      << FmToolBar->Recorder.ErrorText().toStdString();
  const QString file = VideoFileName;
  int64_t recorded = 0;
  ASSERT_TRUE(WaitFor([&] { return FmToolBar->Recorder.RecordedTime(recorded) && recorded >= 2000000; }, 30000));

  // The free space falls below the reserve.
  TBox box;
  auto watch = WatchBox(box);
  QElapsedTimer sinceFull;
  sinceFull.start();
  SetReserve(kMoreThanAnyDisk);
  ASSERT_TRUE(WaitFor([&] { return box.Seen; }, 30000)) << "the recording did not stop";
  const double toStop = sinceFull.elapsed() / 1000.0;

  EXPECT_EQ(box.Text, "The disk that holds the store folder is full: the recording was stopped and saved.");
  EXPECT_EQ(box.Icon, QMessageBox::Warning);
  EXPECT_TRUE(box.MainVisible) << "the main window is back before the box";
  EXPECT_FALSE(FmToolBar->isVisible());
  EXPECT_TRUE(FmToolBar->SBtnStart->isEnabled());
  EXPECT_FALSE(FmToolBar->SBtnStop->isEnabled());

  // Everything recorded up to the stop is in a regular file that plays.
  ExpectRegularMp4(file.toStdString());
  const TProbe p = Probe(file);
  ASSERT_TRUE(p.Ok) << file.toStdString();
  EXPECT_TRUE(p.Video && p.Audio);
  const double before = recorded / 1e6;
  printf("recorded %.2f s when the disk filled, stopped %.2f s later, file %.2f s\n", before, toStop, p.Duration);
  EXPECT_GE(p.Duration, before - 0.1);
  EXPECT_LE(p.Duration, before + toStop + 0.5);
  EXPECT_EQ(FilesIn(VideoStoreDir), QStringList{QFileInfo(file).fileName()}) << "no mark, no copy left";
}

}  // namespace
