// A recording whose disk holds its writes up across the stop: the file still
// holds the time asked for. Needs root (a loop-mounted ext4 frozen with
// fsfreeze); skipped where the mount is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e/e2e_support.h"

using namespace e2e;
using namespace std::chrono_literals;

namespace {

// A small ext4 file system on an image, mounted for the test.
class StalledDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    Home = MakeTempDir("stall");
    Mount = Home + "/disk";
    const std::string made = Capture("truncate -s 128M " + Home + "/disk.img && mkfs.ext4 -q -F " + Home +
                                     "/disk.img 2>&1 && mkdir -p " + Mount + " && mount -o loop " + Home +
                                     "/disk.img " + Mount + " 2>&1 && echo mounted");
    if (made.find("mounted") == std::string::npos) GTEST_SKIP() << "cannot mount an ext4 image here: " << made;
    Mounted = true;
  }
  void TearDown() override {
    if (!Mounted) return;
    Capture("fsfreeze -u " + Mount + " 2>/dev/null; umount -l " + Mount);
  }
  std::string Home, Mount;
  bool Mounted = false;
};

// Every write to the file system waits while it is frozen.
class TFrozen {
 public:
  explicit TFrozen(const std::string &mount) : FMount(mount) {
    Ok = Capture("fsfreeze -f " + mount + " 2>&1 && echo frozen").find("frozen") != std::string::npos;
  }
  ~TFrozen() { Capture("fsfreeze -u " + FMount); }
  bool Ok = false;

 private:
  std::string FMount;
};

TEST_F(StalledDisk, WritesHeldUpAcrossTheStopLoseNothing) {
  const std::string store = Mount + "/out";
  TChild child({RecorderPath(), "--mode", "screen", "--seconds", "6", "--type", "MP4", "--store", store}, Home);
  std::string file;
  for (int i = 0; i < 600 && file.empty(); ++i) {
    file = Capture("ls " + store + "/*.mp4 2>/dev/null | head -1");
    if (file.empty()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(file.empty());
  file = file.substr(0, file.find('\n'));
  std::this_thread::sleep_for(2s);
  {
    // From 2 s after the file appeared until past the 6 s asked for: the
    // stop comes while writes wait.
    TFrozen frozen(Mount);
    ASSERT_TRUE(frozen.Ok);
    std::this_thread::sleep_for(6s);
  }
  const TRun r = child.Wait(60);
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const TMediaInfo info = Probe(file);
  const TStreamInfo *video = info.Find("video");
  ASSERT_NE(video, nullptr);
  const double picture = video->Frames / 15.0, sound = DecodeSound(file).size() / 44100.0;
  printf("frozen across the stop: %.2f s of picture, %.2f s of sound, %.3f s in all\n", picture, sound,
         info.Duration);
  EXPECT_NEAR(info.Duration, 6.0, 0.2);
  EXPECT_GE(picture, 5.9);
  EXPECT_GE(sound, 5.9);
}

}  // namespace
