// What is on disk when a recording ends badly: killed, on a full disk, in a
// folder that goes away or that another recording shares. Whole recordings
// through kestrova-record on the test desktop, read back with ffprobe/ffmpeg.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/e2e_support.h"
#include "support/Mp4Boxes.h"

using namespace e2e;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

bool IsMp4OrMov(const std::string &type) { return type == "MP4" || type == "MOV"; }

// The recording's file once it appears in the folder ("" after the deadline).
std::string WaitForFile(const std::string &folder, const std::string &ext, double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    const std::string f = Capture("ls " + folder + "/*." + ext + " 2>/dev/null | head -1");
    if (!f.empty()) return f.substr(0, f.find('\n'));
    std::this_thread::sleep_for(50ms);
  }
  return {};
}

// Seconds of decodable picture (frames at 15 per second) and of sound.
double PictureSeconds(const std::string &file) {
  const TMediaInfo info = Probe(file);
  const TStreamInfo *v = info.Find("video");
  return v && v->Frames > 0 ? v->Frames / 15.0 : 0;
}
double SoundSeconds(const std::string &file) { return DecodeSound(file).size() / 44100.0; }

class Disk : public ::testing::Test {
 protected:
  void SetUp() override {
    Home = MakeTempDir("home");
    Store = Home + "/out";
    mkdir(Store.c_str(), 0755);
  }

  std::vector<std::string> Args(std::vector<std::string> args, const std::string &store) const {
    args.insert(args.begin(), RecorderPath());
    args.push_back("--store");
    args.push_back(store);
    return args;
  }

  std::string Home, Store;
};

// ---------------------------------------------------------------- a kill

TEST_F(Disk, KilledRecordingPlaysAndIsRepairedAtTheNextStart) {
  TAnimator moving(200, 200, 640, 480);
  TTone tone;
  // Each container in turn gets its own store subfolder, so one type's leftovers or repair message
  // cannot be taken for another's.
  for (const std::string type : {"MP4", "MOV", "WMV", "FLV"}) {
    SCOPED_TRACE(type);
    const std::string store = Store + "/" + type;
    std::string file;
    {
      TChild child(Args({"--mode", "screen", "--type", type}, store), Home);
      std::string ext = type;
      // The extension is the lower-cased type, so "MOV" makes WaitForFile look for "*.mov".
      for (char &c : ext) c = char(tolower(c));
      file = WaitForFile(store, ext, 30);
      ASSERT_FALSE(file.empty());
      // Timing starts when the file first appears, not at launch; the SIGKILL after about 10 s
      // gives the recorder no chance to finish, so the file is read exactly as it was left.
      std::this_thread::sleep_for(10s);
      child.Signal(SIGKILL);
      child.Wait(30);
    }
    const double picture = PictureSeconds(file), sound = SoundSeconds(file);
    printf("%s killed after 10 s: %.2f s of picture, %.2f s of sound\n", type.c_str(), picture, sound);
    // At least 9 of the roughly 10 s must decode, which is 135 frames at 15 per second, so no more
    // than about a second may be lost to the kill.
    EXPECT_GE(picture, 9.0);
    EXPECT_GE(sound, 9.0);

    // The next start repairs it and says where it is.
    TChild next(Args({"--mode", "screen", "--seconds", "0.5", "--audio", "none", "--type", "FLV"}, store), Home);
    // This short FLV recording without audio matters here only for its start-up check of the same
    // store; its own file is not examined, only its exit code and messages.
    const TRun r = next.Wait(60);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    // The message must name the killed file by the exact path WaitForFile returned.
    EXPECT_NE(r.Err.find("has been repaired: " + file), std::string::npos) << r.Err;
    if (IsMp4OrMov(type)) ExpectRegularMp4(file);
    // The repair must not lose playable frames: the file may fall at most 0.1 s, about 1.5 frames,
    // below what decoded before.
    EXPECT_GE(PictureSeconds(file), picture - 0.1);
    EXPECT_GE(Probe(file).Duration, 9.0);
    // grep -c prints how many names match, so "0\n" means no entry, hidden ones included, with
    // "recording" in its name is left in the store.
    EXPECT_EQ(Capture("ls -A " + store + " | grep -c recording"), "0\n");
  }
}

// ---------------------------------------------------------------- a clean stop

TEST_F(Disk, CleanStopLeavesARegularFile) {
  TAnimator moving(200, 200, 640, 480);
  for (const std::string type : {"MP4", "MOV"}) {
    SCOPED_TRACE(type);
    // With --seconds 10 the recorder stops by itself, so this covers the normal end rather than a
    // kill.
    TChild child(Args({"--mode", "screen", "--seconds", "10", "--type", type}, Store), Home);
    const TRun r = child.Wait(60);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // The recorder's last line on standard output is taken as the saved file's path.
    const std::string file = r.LastLine();
    ExpectRegularMp4(file);
    const double duration = Probe(file).Duration;
    printf("%s: %.3f s\n", type.c_str(), duration);
    // The duration must be within 0.1 s of the requested 10 s, about one and a half frames at 15
    // per second.
    EXPECT_NEAR(duration, 10.0, 0.1);
  }
  // Both runs share Store, and -A includes hidden names, so any entry left by either run that ends
  // neither in .mp4 nor .mov fails the test.
  EXPECT_EQ(Capture("ls -A " + Store + " | grep -c -v -e '\\.mp4$' -e '\\.mov$'"), "0\n");  // no marks, no copies
}

// ---------------------------------------------------------------- shared and vanishing folders

TEST_F(Disk, TwoRecordersInOneFolderLeaveEachOtherAlone) {
  TChild first(Args({"--mode", "screen", "--seconds", "4", "--type", "MP4"}, Store), Home);
  // The second recorder is launched only once the first one's file exists, so its start-up scan
  // runs while that file is still open and growing.
  ASSERT_FALSE(WaitForFile(Store, "mp4", 30).empty());
  // The second one starts (and looks for unfinished recordings) while the
  // first one writes.
  TChild second(Args({"--mode", "screen", "--seconds", "1", "--type", "FLV", "--audio", "none"}, Store), Home);
  // The second is waited for first; the first's 60 s deadline only begins once the second has
  // ended.
  const TRun b = second.Wait(60), a = first.Wait(60);
  ASSERT_EQ(a.ExitCode, 0) << a.Err;
  ASSERT_EQ(b.ExitCode, 0) << b.Err;
  // The second start must not report any repair, so it must not treat the first recorder's open
  // file as unfinished.
  EXPECT_EQ(b.Err.find("repaired"), std::string::npos) << b.Err;
  EXPECT_NEAR(Probe(a.LastLine()).Duration, 4.0, 0.3);
  EXPECT_NEAR(Probe(b.LastLine()).Duration, 1.0, 0.3);
  ExpectRegularMp4(a.LastLine());
}

TEST_F(Disk, FileOrFolderRemovedWhileRecordingIsSaid) {
  // One case deletes just the file, the other its whole store folder; each uses a separate
  // subfolder of Store.
  for (const bool wholeFolder : {false, true}) {
    SCOPED_TRACE(wholeFolder ? "folder" : "file");
    const std::string store = Store + (wholeFolder ? "/gone" : "/file");
    TChild child(Args({"--mode", "screen", "--seconds", "3", "--type", "MP4", "--audio", "none"}, store), Home);
    const std::string file = WaitForFile(store, "mp4", 30);
    ASSERT_FALSE(file.empty());
    // Deleting after 1 s of the 3 s run makes sure the recorder is still writing when the file or
    // folder disappears.
    std::this_thread::sleep_for(1s);
    Capture("rm -rf " + (wholeFolder ? store : file));
    const TRun r = child.Wait(60);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("was removed while it was being written: " + file), std::string::npos) << r.Err;
  }
}

// ---------------------------------------------------------------- a full disk (needs mount: root)

class SmallDisk : public Disk {
 protected:
  void SetUp() override {
    Disk::SetUp();
    Mount = Home + "/small";
    mkdir(Mount.c_str(), 0755);
    // An 8 MiB tmpfs gives a disk that a recording can fill quickly; mounting needs privileges, so
    // without them every SmallDisk test is skipped.
    if (mount("tmpfs", Mount.c_str(), "tmpfs", 0, "size=8m") != 0)
      GTEST_SKIP() << "cannot mount a small file system here: " << strerror(errno);
    Mounted = true;
  }
  void TearDown() override {
    // Children copy environ when they are created, so the reserve variable is cleared here to keep
    // it out of later tests; the mount is detached lazily even if files on it are still open.
    unsetenv("KESTROVA_DISK_RESERVE");
    if (Mounted) umount2(Mount.c_str(), MNT_DETACH);
  }
  std::string Mount;
  bool Mounted = false;
};

TEST_F(SmallDisk, NoStartBelowTheReserveAndAReadOnlyFolderIsSaid) {
  // 30 << 20 is 30 MiB, more than the 8 MiB file system holds, so the free-space check must refuse
  // to start.
  setenv("KESTROVA_DISK_RESERVE", std::to_string(30 << 20).c_str(), 1);  // more than the disk has
  {
    TChild child(Args({"--mode", "screen", "--seconds", "1"}, Mount), Home);
    const TRun r = child.Wait(30);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("There is not enough free space on the disk that holds the store folder " + Mount),
              std::string::npos)
        << r.Err;
    // The refusal must come before anything is written, so the mount stays completely empty.
    EXPECT_EQ(Capture("ls -A " + Mount), "");
  }
  unsetenv("KESTROVA_DISK_RESERVE");
  // A reserve of "0" keeps the free-space check from refusing, so this second case gets as far as
  // writing to the read-only folder.
  setenv("KESTROVA_DISK_RESERVE", "0", 1);
  // Remounting read-only in place keeps the same path, and the recorder's error must carry the
  // system's text for a read-only file system.
  ASSERT_EQ(mount(nullptr, Mount.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << strerror(errno);
  TChild child(Args({"--mode", "screen", "--seconds", "1"}, Mount), Home);
  const TRun r = child.Wait(30);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Err.find("Read-only file system"), std::string::npos) << r.Err;
}

TEST_F(SmallDisk, FullDiskStopsWithTheSentenceAndAPlayableFile) {
  // The animation covers a whole 1920x1080 area, so the recording has a large, changing picture to
  // write to the small disk.
  TAnimator moving(0, 0, 1920, 1080);
  struct Case {
    const char *Type, *Reserve;  // reserve 0: the write itself fails
  } cases[] = {{"MP4", "3000000"}, {"WMV", "3000000"}, {"MP4", "0"}, {"FLV", "0"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.Type) + " reserve " + c.Reserve);
    // The pattern .[!.]* also removes hidden entries without matching . or .., so every case
    // starts on an empty disk.
    Capture("rm -rf " + Mount + "/* " + Mount + "/.[!.]*");
    // The variable must be set before TChild is built, because the constructor copies environ.
    setenv("KESTROVA_DISK_RESERVE", c.Reserve, 1);
    TChild child(Args({"--mode", "screen", "--type", c.Type}, Mount), Home);
    std::string ext = c.Type;
    for (char &ch : ext) ch = char(tolower(ch));
    const std::string file = WaitForFile(Mount, ext, 30);
    ASSERT_FALSE(file.empty());
    const auto started = Clock::now();
    const TRun r = child.Wait(120);
    const double recorded = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("The disk that holds the store folder is full: the recording was stopped and saved."),
              std::string::npos)
        << r.Err;
    const double picture = PictureSeconds(file);
    printf("%s, reserve %s: stopped after %.2f s, %.2f s of picture, %.2f s of sound\n", c.Type, c.Reserve, recorded,
           picture, SoundSeconds(file));
    // More than one second, which is over 15 frames, must play.
    EXPECT_GT(picture, 1.0);
    // All but the last second: the time from the file's start to the exit
    // includes the stop itself, so the bound is generous by that much.
    EXPECT_GE(picture, recorded - 2.0);
  }
}

}  // namespace
