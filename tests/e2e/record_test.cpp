// Whole recordings through kestrova-record on the test desktop, checked on
// what ffprobe and ffmpeg read back from the files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "e2e/e2e_support.h"

using namespace e2e;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t Red = 0xff0000, Green = 0x00ff00, Blue = 0x0000ff, Yellow = 0xffff00, Black = 0,
                   White = 0xffffff, Grey = 0x808080, Magenta = 0xff00ff;

class Record : public ::testing::Test {
 protected:
  void SetUp() override {
    Home = MakeTempDir("home");
    Store = Home + "/out";
    mkdir(Store.c_str(), 0755);
  }

  // Records with these options into Store; `during` runs while the recorder
  // does (it gets the child, e.g. to send signals).
  TRun Rec(std::vector<std::string> args, double timeout = 40,
           const std::function<void(TChild &)> &during = nullptr, const std::string &exe = RecorderPath()) {
    args.insert(args.begin(), exe);
    if (std::find(args.begin(), args.end(), "--store") == args.end()) {
      args.push_back("--store");
      args.push_back(Store);
    }
    TChild child(args, Home);
    if (during) during(child);
    return child.Wait(timeout);
  }

  static std::string File(const TRun &r) { return r.LastLine(); }

  std::string Home, Store;
};

off_t SizeOf(const std::string &f) {
  struct stat st{};
  return stat(f.c_str(), &st) == 0 ? st.st_size : -1;
}

// ---------------------------------------------------------------- the four types
// A 10 s recording's sound, to its end.
constexpr double MinSoundSeconds = 9.9;

TEST_F(Record, EachTypeHasItsCodecsLengthFramesAndTheTone) {
  struct Case {
    const char *Type, *Video, *Audio;
  };
  const Case cases[] = {{"WMV", "msmpeg4v3", "wmav2"},
                        {"MP4", "mpeg4", "aac"},
                        {"MOV", "mpeg4", "aac"},
                        {"FLV", "flv1", "mp3"}};
  TAnimator moving(200, 200, 640, 480);
  TTone tone;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Type);
    std::unique_ptr<TSinkListener> listener;
    const TRun r = Rec({"--mode", "screen", "--seconds", "10", "--type", c.Type}, 40,
                       [&](TChild &) { listener = std::make_unique<TSinkListener>(); });
    const TToneDamage heard = listener->Damage();
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const TMediaInfo info = Probe(File(r));
    const TStreamInfo *v = info.Find("video"), *a = info.Find("audio");
    ASSERT_TRUE(v && a) << File(r);
    EXPECT_EQ(v->Codec, c.Video);
    EXPECT_EQ(a->Codec, c.Audio);
    EXPECT_EQ(v->Width, 1920);
    EXPECT_EQ(v->Height, 1080);
    EXPECT_NEAR(info.Duration, 10.0, 0.1);
    EXPECT_NEAR(double(v->Frames), 150.0, 2.0);  // the settings' default rate, 15
    // The tone from the first frame to the end, undamaged but where the
    // sink itself played it damaged.
    const TToneCheck t = CheckTone(File(r));
    printf("%s: %.3f s, %ld frames; %s; %s\n", c.Type, info.Duration, v->Frames, t.Describe().c_str(),
           heard.Describe().c_str());
    EXPECT_LE(t.SoundStart - t.VideoStart, 0.05) << t.Describe();
    EXPECT_GE(t.SoundSeconds, MinSoundSeconds) << t.Describe();
    EXPECT_TRUE(ToneAsHeard(t, heard)) << t.Describe() << "; " << heard.Describe();
  }
}

TEST_F(Record, ANamedSoundDeviceHasItsSoundFromTheFirstFrameInEachType) {
  // A second sink that only this tone plays into, recorded by its monitor's
  // listed name; the default source hears nothing of it.
  std::string module = Capture("pactl load-module module-null-sink sink_name=named_sink "
                               "sink_properties=device.description=NamedSink");
  module.erase(module.find_last_not_of(" \n") + 1);
  ASSERT_FALSE(module.empty());
  struct TUnload {
    std::string M;
    ~TUnload() { Capture("pactl unload-module " + M); }
  } unload{module};
  TTone tone("named_sink");
  for (const char *type : {"WMV", "MP4", "MOV", "FLV"}) {
    SCOPED_TRACE(type);
    const TRun r = Rec({"--mode", "area", "--area", "0,0,320,240", "--seconds", "10", "--type", type, "--audio",
                        "Monitor of NamedSink"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const TToneCheck t = CheckTone(File(r));
    printf("named %s: %s\n", type, t.Describe().c_str());
    EXPECT_LE(t.SoundStart - t.VideoStart, 0.05) << t.Describe();
    EXPECT_GE(t.SoundSeconds, MinSoundSeconds) << t.Describe();
    EXPECT_EQ(t.BadWindows, 0u) << t.Describe();
  }
}

// ---------------------------------------------------------------- geometry
TEST_F(Record, AreaAndSizeGiveTheFrameAndLetterbox) {
  struct Case {
    std::vector<std::string> Args;
    int AreaX, AreaY, AreaW, AreaH;  // the pattern window
    int OutW, OutH;                  // the video
    int L, T, W, H;                  // the picture inside it
  };
  const Case cases[] = {
      {{"--mode", "area", "--area", "300,200,1000,500", "--size", "Auto"}, 300, 200, 1000, 500, 1024, 576, 12, 38,
       1000, 500},
      {{"--mode", "area", "--area", "100,60,1280,960", "--size", "640*480 (VGA)"}, 100, 60, 1280, 960, 640, 480, 0, 0,
       640, 480},
      {{"--mode", "screen", "--size", "640*480 (VGA)"}, 0, 0, 1920, 1080, 640, 480, 0, 60, 640, 360},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Args[1] + " " + c.Args.back());
    TTestWindow pattern(c.AreaX, c.AreaY, c.AreaW, c.AreaH, Black);
    const int hw = c.AreaW / 2, hh = c.AreaH / 2;
    pattern.Show({{0, 0, hw, hh, Red}, {hw, 0, c.AreaW - hw, hh, Green}, {0, hh, hw, c.AreaH - hh, Blue},
                  {hw, hh, c.AreaW - hw, c.AreaH - hh, Yellow}});
    std::vector<std::string> args = c.Args;
    args.insert(args.end(), {"--seconds", "2", "--audio", "none"});
    const TRun r = Rec(args);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const TPicture p = DecodeFrame(File(r), 1.0);
    ASSERT_EQ(p.Width, c.OutW);
    ASSERT_EQ(p.Height, c.OutH);
    const int R = c.L + c.W, B = c.T + c.H;
    // the four quadrants, up to the picture's corners
    EXPECT_TRUE(p.Is(c.L + 3, c.T + 3, Red));
    EXPECT_TRUE(p.Is(R - 4, c.T + 3, Green));
    EXPECT_TRUE(p.Is(c.L + 3, B - 4, Blue));
    EXPECT_TRUE(p.Is(R - 4, B - 4, Yellow));
    EXPECT_TRUE(p.Is(c.L + c.W / 4, c.T + c.H / 4, Red));
    EXPECT_TRUE(p.Is(c.L + 3 * c.W / 4, c.T + 3 * c.H / 4, Yellow));
    // black bars around it, where there are any
    if (c.L >= 4) {
      EXPECT_TRUE(p.Is(c.L - 4, c.T + c.H / 4, Black));
      EXPECT_TRUE(p.Is(R + 3, c.T + 3 * c.H / 4, Black));
    }
    if (c.T >= 4) {
      EXPECT_TRUE(p.Is(c.L + c.W / 4, c.T - 4, Black));
      EXPECT_TRUE(p.Is(c.L + 3 * c.W / 4, B + 3, Black));
    }
  }
}

TEST_F(Record, WindowModeFollowsTheWindow) {
  TTestWindow win(100, 100, 320, 240, Green);
  const TRun r = Rec({"--mode", "window", "--window", std::to_string(win.Id()), "--seconds", "3", "--audio", "none"},
                     40, [&](TChild &) {
                       std::this_thread::sleep_for(1500ms);
                       win.Move(1300, 700);
                     });
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  for (double t : {0.3, 2.6}) {
    SCOPED_TRACE(t);
    const TPicture p = DecodeFrame(File(r), t);
    ASSERT_GT(p.Width, 0);
    EXPECT_TRUE(p.Is(p.Width / 2, p.Height / 2, Green));
    EXPECT_TRUE(p.Is(p.Width / 4, p.Height / 4, Green));
  }
}

TEST_F(Record, CursorIsDrawnWhereItIsScaledWithThePicture) {
  // A 1280x960 area recorded at 640x480: the pointer at the area's centre
  // lands at the frame's centre.
  TTestWindow plain(100, 60, 1280, 960, Blue);
  plain.WarpPointer(100 + 640, 60 + 480);
  for (const bool cursor : {true, false}) {
    SCOPED_TRACE(cursor);
    std::vector<std::string> args = {"--mode", "area", "--area", "100,60,1280,960", "--size", "640*480 (VGA)",
                                     "--seconds", "1.5", "--audio", "none"};
    if (cursor) args.push_back("--cursor");
    const TRun r = Rec(args);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const TPicture p = DecodeFrame(File(r), 0.8);
    ASSERT_EQ(p.Width, 640);
    int near = 0, far = 0;
    for (int y = 0; y < p.Height; ++y)
      for (int x = 0; x < p.Width; ++x)
        if (!p.Is(x, y, Blue, 80)) (std::abs(x - 320) <= 16 && std::abs(y - 240) <= 16 ? near : far)++;
    EXPECT_EQ(far, 0);
    if (cursor) EXPECT_GT(near, 10);
    else EXPECT_EQ(near, 0);
  }
}

// A 24-bit BMP of one colour.
void WriteBmp(const std::string &path, int w, int h, uint32_t rgb) {
  const int row = (w * 3 + 3) & ~3;
  const uint32_t size = 54 + uint32_t(row * h);
  std::vector<uint8_t> d(size, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  d[0] = 'B';
  d[1] = 'M';
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(w));
  put32(22, uint32_t(h));
  d[26] = 1;
  d[28] = 24;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t *p = &d[54 + size_t(y * row + x * 3)];
      p[0] = uint8_t(rgb);
      p[1] = uint8_t(rgb >> 8);
      p[2] = uint8_t(rgb >> 16);
    }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(d.data()), std::streamsize(d.size()));
}

// Frames where only the pointer moved are painted from the kept picture:
// the cursor must show where it is and be gone from where it was.
TEST_F(Record, ACursorMovingOverAStillScreenLeavesNoTrace) {
  TTestWindow plain(100, 60, 640, 480, Blue);
  plain.WarpPointer(100 + 100, 60 + 140);
  const TRun r = Rec({"--mode", "area", "--area", "100,60,640,480", "--cursor", "--seconds", "2.5", "--audio", "none"},
                     40, [&](TChild &) {
                       std::this_thread::sleep_for(1200ms);
                       plain.WarpPointer(100 + 400, 60 + 340);
                     });
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  struct Case {
    double At;
    int X, Y;  // where the cursor is then
  } cases[] = {{0.4, 100, 140}, {2.2, 400, 340}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.At);
    const TPicture p = DecodeFrame(File(r), c.At);
    ASSERT_EQ(p.Width, 640);
    int near = 0, far = 0;
    for (int y = 0; y < p.Height; ++y)
      for (int x = 0; x < p.Width; ++x)
        if (!p.Is(x, y, Blue, 80)) (x >= c.X - 16 && x <= c.X + 32 && y >= c.Y - 16 && y <= c.Y + 32 ? near : far)++;
    EXPECT_GT(near, 10);
    EXPECT_EQ(far, 0);
  }
}

TEST_F(Record, WatermarksAppearWhereTheSettingsPlaceThem) {
  // Image 100x50 right/bottom with margins 8 on a 640x480 frame: x 532-631,
  // y 422-471. Text left/top with margins 8.
  const std::string bmp = Home + "/mark.bmp";
  WriteBmp(bmp, 100, 50, Magenta);
  WriteSettings(Home, {{"WMark_ImageHorAlign", "2"},
                       {"WMark_ImageVerAlign", "2"},
                       {"WMark_ImageHorAlignMargin", "8"},
                       {"WMark_ImageVerAlignMargin", "8"},
                       {"WMark_TextHorAlign", "0"},
                       {"WMark_TextVerAlign", "0"},
                       {"WMark_TextHorAlignMargin", "8"},
                       {"WMark_TextVerAlignMargin", "8"}});
  TTestWindow plain(200, 150, 640, 480, Grey);
  const TRun r = Rec({"--mode", "area", "--area", "200,150,640,480", "--size", "640*480 (VGA)", "--seconds", "1.5",
                      "--audio", "none", "--image-watermark", bmp, "--text-watermark", "WWWW"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const TPicture p = DecodeFrame(File(r), 0.8);
  ASSERT_EQ(p.Width, 640);
  for (auto [x, y] : {std::pair{534, 424}, {629, 469}, {580, 447}}) EXPECT_TRUE(p.Is(x, y, Magenta)) << x << "," << y;
  for (auto [x, y] : {std::pair{527, 447}, {580, 417}, {636, 447}, {580, 476}}) EXPECT_TRUE(p.Is(x, y, Grey)) << x << "," << y;
  // The text: dark letters in the top-left corner from (8,8) on, nothing before.
  int letters = 0, outside = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 120; ++x)
      if (!p.Is(x, y, Grey, 60)) (x >= 7 && y >= 7 ? letters : outside)++;
  EXPECT_GT(letters, 20);
  EXPECT_EQ(outside, 0);
  EXPECT_TRUE(p.Is(320, 240, Grey));
}

TEST_F(Record, TimeLimitFromTheSettingsStopsTheRecordingAtTheLimit) {
  // One minute, the shortest limit: the recording stops by itself and its
  // file holds exactly the minute (the stop follows a progress report, up to
  // half a second later, and must not add that to the file).
  WriteSettings(Home, {{"LimitVideoTime", "1"}});
  TTestWindow still(0, 0, 320, 240, Grey);
  const TRun r = Rec({"--mode", "area", "--area", "0,0,320,240", "--rate", "10", "--type", "MP4"}, 150);
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const TMediaInfo info = Probe(File(r));
  const TStreamInfo *v = info.Find("video");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Frames, 600);
  EXPECT_NEAR(info.Duration, 60.0, 0.1);
}

// ---------------------------------------------------------------- pause and sync
TEST_F(Record, PauseCutsTheStretchAndKeepsSoundAndPictureInStep) {
  // A flash with a tone burst before the pause and another after it.
  TTestWindow flash(0, 0, 320, 240, Black);
  TBurstPlayer player;
  std::this_thread::sleep_for(300ms);
  auto event = [&] {
    player.Burst(0.3);
    flash.Colour(White);
    std::this_thread::sleep_for(300ms);
    flash.Colour(Black);
  };
  const TRun r = Rec({"--mode", "area", "--area", "0,0,320,240", "--rate", "25", "--seconds", "10", "--type", "MP4"},
                     60, [&](TChild &c) {
                       std::this_thread::sleep_for(2000ms);
                       event();
                       std::this_thread::sleep_for(1200ms);
                       c.Signal(SIGUSR1);  // pause
                       std::this_thread::sleep_for(3000ms);
                       c.Signal(SIGUSR1);  // resume
                       std::this_thread::sleep_for(1500ms);
                       event();
                     });
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const TMediaInfo info = Probe(File(r));
  EXPECT_NEAR(info.Duration, 10.0, 0.3);
  const TEdge e = FindEdges(File(r));
  ASSERT_EQ(e.Picture.size(), 2u);
  ASSERT_EQ(e.Sound.size(), 2u);
  const double before = e.Sound[0] - e.Picture[0], after = e.Sound[1] - e.Picture[1];
  printf("duration %.3f s; flashes at %.3f, %.3f s; bursts at %.3f, %.3f s; offsets %+.0f ms, %+.0f ms\n",
         info.Duration, e.Picture[0], e.Picture[1], e.Sound[0], e.Sound[1], before * 1000, after * 1000);
  // Picture and sound within two frames of each other, before and after.
  EXPECT_LE(std::abs(before), 0.08);
  EXPECT_LE(std::abs(after), 0.08);
  // The 3 s of pause are cut out of both: the events lie 0.3 + 1.2 + 1.5 s apart.
  EXPECT_NEAR(e.Picture[1] - e.Picture[0], 3.0, 0.25);
  EXPECT_NEAR(e.Sound[1] - e.Sound[0], 3.0, 0.25);
}

// ---------------------------------------------------------------- limits and failures
TEST_F(Record, SizeLimitStopsAtTheFirstReportPastIt) {
  TAnimator moving(0, 0, 1920, 1080);
  const TRun r = Rec({"--mode", "screen", "--limit-mb", "1", "--type", "FLV"}, 90);
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const off_t size = SizeOf(File(r));
  const TMediaInfo info = Probe(File(r));
  ASSERT_GT(info.Duration, 0);
  const double perSecond = double(size) / info.Duration;
  printf("size limit: %lld bytes after %.2f s\n", static_cast<long long>(size), info.Duration);
  EXPECT_GE(size, 1 << 20);
  // Reports come every 0.5 s: past the limit by no more than about that much.
  EXPECT_LE(double(size - (1 << 20)), perSecond * 0.8);
}

TEST_F(Record, StartFailuresPrintTheErrorTextAndExit1) {
  // A store folder that cannot be made; one that is missing is made with its parents.
  const std::string notAFolder = Home + "/file";
  std::ofstream(notAFolder) << "x";
  {
    const TRun r = Rec({"--mode", "screen", "--seconds", "1", "--store", notAFolder + "/sub"}, 20);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Err.rfind("Error Code:1008. Cannot create the store folder " + notAFolder + "/sub: ", 0), 0u)
        << r.Err;
  }
  {
    const std::string missing = Home + "/gone/a/b";
    const TRun r = Rec({"--mode", "screen", "--seconds", "1", "--audio", "none", "--store", missing}, 30);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(File(r).rfind(missing + "/", 0), 0u) << r.Out;
    EXPECT_GT(SizeOf(File(r)), 0);
  }
  // No display: said so.
  {
    const std::string display = getenv("DISPLAY");
    unsetenv("DISPLAY");
    const TRun r = Rec({"--mode", "screen", "--seconds", "1"}, 20);
    setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("Cannot open the X display"), std::string::npos) << r.Err;
  }

  // Libraries that cannot be loaded: a broken one in the LibAV folder beside
  // the program is used instead of the system's.
  const std::string dir = MakeTempDir("app");
  const std::string exe = dir + "/kestrova-record";
  ASSERT_EQ(system(("cp " + RecorderPath() + " " + exe + " && mkdir " + dir + "/LibAV").c_str()), 0);
  std::ofstream(dir + "/LibAV/libavutil.so.57") << "not a library";
  const TRun r = Rec({"--mode", "screen", "--seconds", "1"}, 20, nullptr, exe);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Err.rfind("Error Code:1002. ", 0), 0u) << r.Err;
}

// The screen changing under the recording as fast as it can: the pictures
// still show what was on the screen, and the recording ends normally.
TEST_F(Record, ScreenChangesUnderTheRecordingGiveRightPictures) {
  // A window moved across the screen's right edge and resized every 40 ms:
  // its part on the screen on the left, black where it is off the screen.
  {
    TTestWindow win(1700, 400, 400, 300, Red);
    std::atomic<bool> stop{false};
    std::thread mover([&] {
      for (int n = 0; !stop; ++n) {
        win.MoveResize(1650 + n * 7 % 100, 400 + n % 5, n % 2 ? 440 : 400, n % 2 ? 330 : 300);
        std::this_thread::sleep_for(40ms);
      }
    });
    const TRun r = Rec({"--mode", "window", "--window", std::to_string(win.Id()), "--seconds", "3", "--audio",
                        "none"}, 40);
    stop = true;
    mover.join();
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NEAR(Probe(File(r)).Duration, 3.0, 0.3);
    for (double t : {0.5, 1.5, 2.5}) {
      SCOPED_TRACE(t);
      const TPicture p = DecodeFrame(File(r), t);
      ASSERT_GT(p.Width, 0);
      EXPECT_TRUE(p.Is(p.Width / 8, p.Height / 2, Red));
      EXPECT_TRUE(p.Is(p.Width * 15 / 16, p.Height / 2, Black));
    }
  }
  // The screen shrinks during a full-screen recording (RandR) and grows
  // back: the frame keeps its size, what left the screen is black.
  {
    TTestWindow left(100, 100, 200, 200, Green), corner(1700, 950, 200, 100, Yellow);
    // (the test desktop's one output went dark when the screen no longer
    // held it: it is switched on again with the size)
    static const char *const Restore = "xrandr --fb 1920x1080 --output screen --mode 1920x1080 --pos 0x0 2>&1";
    struct TRestore {
      ~TRestore() { Capture(Restore); }
    } restore;
    const std::string earlier = Capture("ls -1 " + Store);
    const TRun r = Rec({"--mode", "screen", "--seconds", "4", "--audio", "none"}, 40, [&](TChild &) {
      // Timed from the recording's start, when its file appears (a loaded
      // machine may take a second or more to get there).
      for (int i = 0; i < 600 && Capture("ls -1 " + Store) == earlier; ++i) std::this_thread::sleep_for(50ms);
      std::this_thread::sleep_for(1500ms);
      Capture("xrandr --fb 1600x900 2>&1");
      std::this_thread::sleep_for(1500ms);
      Capture(Restore);
    });
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const TMediaInfo info = Probe(File(r));
    ASSERT_NE(info.Find("video"), nullptr);
    EXPECT_EQ(info.Find("video")->Width, 1920);
    EXPECT_NEAR(info.Duration, 4.0, 0.3);
    const TPicture before = DecodeFrame(File(r), 0.7), shrunk = DecodeFrame(File(r), 2.3);
    ASSERT_GT(before.Width, 0);
    ASSERT_GT(shrunk.Width, 0);
    EXPECT_TRUE(before.Is(150, 150, Green));
    EXPECT_TRUE(before.Is(1800, 1000, Yellow));
    EXPECT_TRUE(shrunk.Is(150, 150, Green));
    EXPECT_TRUE(shrunk.Is(1800, 1000, Black));
  }
  // The whole screen changes every 40 ms (damage everywhere, all the time):
  // the frames follow it instead of repeating an old picture.
  {
    TAnimator moving(0, 0, 1920, 1080);
    const TRun r = Rec({"--mode", "screen", "--seconds", "3", "--audio", "none", "--rate", "25"}, 40);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const TGreyFrames g = DecodeGrey(File(r));
    ASSERT_GT(g.Mean.size(), 50u);
    size_t changes = 0;
    for (size_t i = 1; i < g.Mean.size(); ++i) changes += g.Mean[i] != g.Mean[i - 1];
    // The animation draws 25 pictures a second; frames grabbed between two
    // of its steps may repeat one, most must not.
    EXPECT_GT(changes, g.Mean.size() / 2) << changes << " of " << g.Mean.size();
  }
}

TEST_F(Record, BadInputEndsInAPlayableFile) {
  // A watermark that is no picture: recorded without it.
  const std::string junk = Home + "/junk.bmp";
  std::ofstream(junk) << "this is not an image";
  TTestWindow win(400, 300, 320, 240, Green);
  {
    const TRun r = Rec({"--mode", "area", "--area", "400,300,320,240", "--seconds", "1.5", "--audio", "none",
                        "--image-watermark", junk}, 30);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const TPicture p = DecodeFrame(File(r), 0.8);
    ASSERT_GT(p.Width, 0);
    EXPECT_TRUE(p.Is(4, 4, Green));
  }
  // The recorded window closes: the recording goes on to its end.
  {
    const TRun r = Rec({"--mode", "window", "--window", std::to_string(win.Id()), "--seconds", "3", "--audio",
                        "none"}, 30, [&](TChild &) {
                         std::this_thread::sleep_for(1200ms);
                         win.Destroy();
                       });
    ASSERT_TRUE(r.ExitCode == 0 || (r.ExitCode == 1 && r.Err.find("Error Code:1001. ") != std::string::npos))
        << r.ExitCode << " " << r.Err;
    const TMediaInfo info = Probe(File(r));
    ASSERT_NE(info.Find("video"), nullptr);
    EXPECT_NEAR(info.Duration, 3.0, 0.3);
  }
  // The sound source goes away: the picture goes on to the end, which says
  // what happened (error 1001), and the file plays.
  {
    std::string module = Capture("pactl load-module module-null-sink sink_name=vanishing");
    module.erase(module.find_last_not_of(" \n") + 1);
    ASSERT_FALSE(module.empty());
    setenv("PULSE_SOURCE", "vanishing.monitor", 1);
    const TRun r = Rec({"--mode", "area", "--area", "400,300,320,240", "--seconds", "3", "--type", "MP4"}, 30,
                       [&](TChild &) {
                         std::this_thread::sleep_for(1500ms);
                         Capture("pactl unload-module " + module);
                       });
    unsetenv("PULSE_SOURCE");
    EXPECT_EQ(r.ExitCode, 1) << r.Err;
    EXPECT_NE(r.Err.find("Error Code:1001. "), std::string::npos) << r.Err;
    const TMediaInfo info = Probe(File(r));
    ASSERT_NE(info.Find("video"), nullptr);
    EXPECT_NEAR(info.Duration, 3.0, 0.3);
  }
}

}  // namespace
