// What the program's windows say about the store folder's disk and about
// recordings a crash left behind: the box at start that names each repaired
// file, the box that refuses a start when the disk is nearly full, and the
// recording that stops by itself when the disk fills, each file read back
// with ffprobe.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include "app/UnitToolBar.h"
#include "selection/UnitRecordScreen.h"
#include "storage/RecordingMarker.h"
#include "support/GuiSession.h"
#include "support/MovingContent.h"
#include "support/Mp4Boxes.h"

namespace {

// ffprobe's view of a file: its duration, the kinds of its streams and the
// pictures that decode.
struct TProbe {
  bool Ok = false;
  double Duration = 0;
  bool Video = false, Audio = false;
  int Pictures = 0;
};

TProbe Probe(const QString &file) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-count_frames", "-show_entries",
                      "stream=codec_type,nb_read_frames:format=duration", "-of", "compact", file});
  TProbe r;
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return r;
  // Lines such as: stream|codec_type=video|nb_read_frames=25
  for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
    if (line.contains("codec_type=video")) {
      r.Video = true;
      r.Pictures = line.section("nb_read_frames=", 1).section('|', 0, 0).toInt();
    }
    if (line.contains("codec_type=audio")) r.Audio = true;
    if (line.startsWith("format|")) r.Duration = line.section("duration=", 1).section('|', 0, 0).toDouble(&r.Ok);
  }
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

// Writes the settings file of the program about to start: its store folder.
void NameStoreFolder(const QString &folder) {
  InitFolders(QCoreApplication::applicationDirPath());  // the settings file's name in this home
  QFile settings(SettingsFileName);
  ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
  settings.write(("[General]\nStoreDir=" + folder + "\n").toUtf8());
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
    store = home.Path() + "/videos";
    ASSERT_TRUE(QDir().mkpath(store));
    NameStoreFolder(store);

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

// ---------------------------------------------------------------- a disk that fills

// A small file system of its own as the store folder (mounting needs root;
// elsewhere the test is skipped).
class GuiSmallDisk : public GuiDisk {
 protected:
  void SetUp() override {
    GuiDisk::SetUp();
    Mount = Dir.path() + "/small";
    ASSERT_TRUE(QDir().mkpath(Mount));
    if (mount("tmpfs", Mount.toUtf8().constData(), "tmpfs", 0, "size=3m") != 0)
      GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    Mounted = true;
  }
  void TearDown() override {
    if (Mounted) umount2(Mount.toUtf8().constData(), MNT_DETACH);
    GuiDisk::TearDown();
  }
  QTemporaryDir Dir;
  QString Mount;
  bool Mounted = false;
};

TEST_F(GuiSmallDisk, AWriteThatFailsForWantOfSpaceIsSaidAndTheFileIsRepairedAtTheNextStart) {
  QString file;
  int pictures = 0;
  {
    TGuiSession gui;
    VideoStoreDir = Mount;
    TMovingContent noise(QRect(0, 0, 960, 540), true);
    StartFullScreen();
    ASSERT_TRUE(WaitFor([] { return FmToolBar->SBtnStop->isEnabled(); }, 20000))
        << FmToolBar->Recorder.ErrorText().toStdString();
    file = VideoFileName;
    // Nothing but the write tells: the reserve is 0.
    TBox box;
    auto watch = WatchBox(box);
    int64_t recorded = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
          FmToolBar->Recorder.RecordedTime(recorded);
          return box.Seen;
        },
        60000))
        << "the recording did not end";
    EXPECT_EQ(box.Text, "The disk that holds the store folder is full: the recording was stopped and saved.");
    EXPECT_EQ(box.Icon, QMessageBox::Warning);
    EXPECT_TRUE(FmToolBar->SBtnStart->isEnabled());

    // The file as the full disk left it plays up to the last fragment
    // written (10 pictures a second); no room for a regular copy, so its
    // mark stays.
    const TProbe p = Probe(file);
    ASSERT_TRUE(p.Ok) << file.toStdString();
    EXPECT_TRUE(p.Video && p.Audio);
    pictures = p.Pictures;
    printf("disk full after %.2f s recorded: %d pictures decode (%.2f s)\n", recorded / 1e6, pictures,
           pictures / 10.0);
    // All but the last second; the clock read last ran on until the end
    // report, which may take a progress report's half second more.
    EXPECT_GE(pictures / 10.0, recorded / 1e6 - 1.5);
    EXPECT_TRUE(Exists(storage::MarkerPathFor(file.toStdString())));
  }

  // With room again, the next start makes it a regular file and says so.
  ASSERT_EQ(mount(nullptr, Mount.toUtf8().constData(), nullptr, MS_REMOUNT, "size=64m"), 0) << std::strerror(errno);
  TBox box;
  auto watch = WatchBox(box);
  TGuiSession next([&](const TempHome &) { NameStoreFolder(Mount); });
  ASSERT_TRUE(box.Seen) << "no box at start";
  EXPECT_EQ(box.Text, "A recording that was not finished has been repaired: " + file);
  ExpectRegularMp4(file.toStdString());
  const TProbe p = Probe(file);
  EXPECT_TRUE(p.Ok && p.Video && p.Audio);
  EXPECT_GE(p.Pictures, pictures - 1);  // at most a picture cut in two is lost
  EXPECT_EQ(FilesIn(Mount), QStringList{QFileInfo(file).fileName()}) << "no mark, no copy left";
}

}  // namespace
