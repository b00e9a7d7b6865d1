// Whole recordings through the desktop portal and PipeWire on the Wayland
// test desktop, checked on what ffprobe and ffmpeg read back from the files.
// The screen: a background whose colour the test sets (swaymsg), and a client
// window (wlwindow) in the middle whose top half moves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

#include "e2e/e2e_support.h"

using namespace e2e;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t Red = 0xff0000, Green = 0x00ff00, Blue = 0x0000ff;

void Sway(const std::string &command) { Capture("swaymsg -- " + command + " >/dev/null 2>&1"); }
// The screen's pixel at (x, y) as 0xRRGGBB (grim's one-pixel PPM), or
// 0xffffffff when it cannot be read.
uint32_t ScreenPixel(int x, int y) {
  const std::string ppm = Capture("grim -g '" + std::to_string(x) + "," + std::to_string(y) + " 1x1' -t ppm - 2>/dev/null");
  if (ppm.size() < 3 || ppm.compare(0, 2, "P6") != 0) return 0xffffffffu;
  const auto *p = reinterpret_cast<const unsigned char *>(ppm.data() + ppm.size() - 3);
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}
// Sets the background and waits until the screen shows it: sway starts a
// new swaybg for each change, which a busy machine may take seconds to run.
void Background(const char *hex) {
  Sway(std::string("output HEADLESS-1 bg '") + hex + "' solid_color");
  const uint32_t want = uint32_t(std::stoul(hex + 1, nullptr, 16));
  for (int i = 0; i < 1500 && ScreenPixel(40, 40) != want; ++i) std::this_thread::sleep_for(20ms);
}

// The client window: 400×300, centred on the 1920×1080 screen (760,390).
class TClient {
 public:
  explicit TClient(const char *colour = "#00ff00") {
    const std::string out = MakeTempDir("wlwindow") + "/out";
    FPid = fork();
    if (FPid == 0) {
      freopen(out.c_str(), "w", stdout);
      execl(WLWINDOW_PATH, WLWINDOW_PATH, "--color", colour, "--size", "400x300", "--seconds", "600",
            static_cast<char *>(nullptr));
      _exit(127);
    }
    // Shown once it says so (it waits for the compositor itself).
    for (;;) {
      std::ifstream f(out);
      std::string line;
      if (std::getline(f, line) && line.rfind("READY", 0) == 0) break;
      if (waitpid(FPid, nullptr, WNOHANG) == FPid) throw std::runtime_error("wlwindow ended");
      std::this_thread::sleep_for(20ms);
    }
  }
  ~TClient() {
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }
  void Flash(bool white) const { kill(FPid, white ? SIGUSR1 : SIGUSR2); }

 private:
  pid_t FPid = -1;
};

class Wayland : public ::testing::Test {
 protected:
  void SetUp() override {
    Home = MakeTempDir("home");
    Store = Home + "/out";
    mkdir(Store.c_str(), 0755);
    Background("#ff0000");
  }

  TRun Rec(std::vector<std::string> args, double timeout = 60, const std::function<void(TChild &)> &during = nullptr) {
    args.insert(args.begin(), RecorderPath());
    args.insert(args.end(), {"--store", Store});
    TChild child(args, Home);
    if (during) during(child);
    return child.Wait(timeout);
  }
  static std::string File(const TRun &r) { return r.LastLine(); }
  // Waits until the recording has begun (its file exists: the portal has
  // answered and the encoder runs); a recorder that never gets there is
  // not waited for beyond a minute (its own end is checked after).
  void WaitForRecording() const {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (Files() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  }
  // The recordings in the store folder.
  int Files() const { return std::stoi(Capture("ls -1 '" + Store + "' | wc -l")); }

  std::string Home, Store;
};

// ---------------------------------------------------------------- the four types
TEST_F(Wayland, EachTypeShowsTheScreenAtTheRateWithTheTone) {
  struct Case {
    const char *Type, *Video, *Audio;
  };
  const Case cases[] = {{"WMV", "msmpeg4v3", "wmav2"},
                        {"MP4", "mpeg4", "aac"},
                        {"MOV", "mpeg4", "aac"},
                        {"FLV", "flv1", "mp3"}};
  TClient client;
  TTone tone;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Type);
    Background("#ff0000");
    // The background turns blue about 4 s into the recording.
    TSinkListener listener;  // from before the recording's start to its end
    const TRun r = Rec({"--mode", "screen", "--seconds", "10", "--rate", "15", "--type", c.Type}, 60,
                       [&](TChild &) {
                         WaitForRecording();
                         std::this_thread::sleep_for(4000ms);
                         Background("#0000ff");
                       });
    const TToneDamage heard = listener.Damage();
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    const TMediaInfo info = Probe(File(r));
    const TStreamInfo *v = info.Find("video"), *a = info.Find("audio");
    ASSERT_TRUE(v && a) << File(r);
    EXPECT_EQ(v->Codec, c.Video);
    EXPECT_EQ(a->Codec, c.Audio);
    EXPECT_EQ(v->Width, 1920);
    EXPECT_EQ(v->Height, 1080);
    EXPECT_NEAR(info.Duration, 10.0, 0.2);
    EXPECT_NEAR(double(v->Frames), 150.0, 1.5);
    // Red before the change, blue after; the window green in its still half
    // and its moving half changed between the two moments.
    const TPicture early = DecodeFrame(File(r), 1.0), late = DecodeFrame(File(r), 9.5);
    EXPECT_TRUE(early.Is(40, 40, Red));
    EXPECT_TRUE(late.Is(40, 40, Blue));
    EXPECT_TRUE(early.Is(960, 640, Green));
    EXPECT_TRUE(late.Is(960, 640, Green));
    int moved = 0;
    for (int x = 770; x < 1150; x += 4)
      if (early.Is(x, 480, Green) != late.Is(x, 480, Green)) ++moved;
    EXPECT_GT(moved, 0);
    // The tone, all the way.
    const std::vector<int16_t> s = DecodeSound(File(r));
    ASSERT_GT(s.size(), size_t(44100 * 9));
    EXPECT_GT(Rms(s, 44100, 44100 * 8), 0.05);  // the tone is at -18 dBFS (RMS 0.088)
    // No damage of the recording's own: where the sink played the tone clean
    // (the listener) the recording keeps it phase-coherent over 8 s (any lost,
    // doubled or padded piece breaks that) and clean in every 0.1 s stretch;
    // where the sink did not, no more damage than the sink's own (ToneAsHeard).
    ASSERT_GT(listener.Stop().size(), size_t(44100 * 8)) << "the listener heard too little";
    const TToneCheck t = CheckTone(File(r));
    const std::string figures = t.Describe() + "; " + heard.Describe();
    if (heard.Stretches == 0) {
      EXPECT_GT(ToneShare(s, 44100, 44100 * 8, 1000.0), 0.8) << figures;
    }
    EXPECT_TRUE(ToneAsHeard(t, heard)) << figures;
    std::cout << c.Type << ": " << figures << ", tone share " << ToneShare(s, 44100, 44100 * 8, 1000.0) << std::endl;
  }
  // The portal's choice is kept: the settings hold the token that restored it.
  std::ifstream ini(Home + "/.config/KestrovaKestrova.ini");
  std::stringstream text;
  text << ini.rdbuf();
  EXPECT_NE(text.str().find("PortalMonitorToken="), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("PortalMonitorToken=\n"), std::string::npos) << text.str();
}

// ---------------------------------------------------------------- area, still screen, pause
TEST_F(Wayland, AreaIsCroppedFromTheMonitor) {
  TClient client;
  // 200 px of background around the window on each side.
  const TRun r = Rec({"--mode", "area", "--area", "560,240,800,600", "--seconds", "3", "--type", "MP4"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const TMediaInfo info = Probe(File(r));
  const TStreamInfo *v = info.Find("video");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->Width, 800);
  ASSERT_EQ(v->Height, 600);
  const TPicture p = DecodeFrame(File(r), 2.0);
  EXPECT_TRUE(p.Is(100, 100, Red));
  EXPECT_TRUE(p.Is(400, 400, Green));   // the window's still half
  EXPECT_TRUE(p.Is(190, 400, Red));     // just left of the window
  EXPECT_TRUE(p.Is(210, 400, Green));   // just inside it
  EXPECT_TRUE(p.Is(700, 550, Red));
}

TEST_F(Wayland, StillScreenGivesEveryFrame) {
  // Nothing moves: the compositor sends (at most) one picture.
  const TRun r = Rec({"--mode", "screen", "--seconds", "10", "--rate", "25", "--type", "MP4"});
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const TMediaInfo info = Probe(File(r));
  const TStreamInfo *v = info.Find("video");
  ASSERT_TRUE(v);
  EXPECT_NEAR(info.Duration, 10.0, 0.2);
  EXPECT_NEAR(double(v->Frames), 250.0, 2.5);
}

TEST_F(Wayland, PauseCutsTheStretchAndKeepsSoundAndPictureInStep) {
  TClient client("#000000");
  TBurstPlayer player;
  auto event = [&] {
    player.Burst(0.3);
    client.Flash(true);
    std::this_thread::sleep_for(300ms);
    client.Flash(false);
  };
  // The window's still (bottom) half only: white while it flashes.
  const TRun r = Rec({"--mode", "area", "--area", "780,560,360,120", "--rate", "25", "--seconds", "10", "--type",
                      "MP4"},
                     60, [&](TChild &c) {
                       WaitForRecording();
                       std::this_thread::sleep_for(1500ms);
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
  printf("flashes at %.3f, %.3f s; bursts at %.3f, %.3f s; offsets %+.0f ms, %+.0f ms\n", e.Picture[0],
         e.Picture[1], e.Sound[0], e.Sound[1], before * 1000, after * 1000);
  EXPECT_LE(std::abs(before), 0.08);
  EXPECT_LE(std::abs(after), 0.08);
  EXPECT_NEAR(e.Picture[1] - e.Picture[0], 3.0, 0.25);
  EXPECT_NEAR(e.Sound[1] - e.Sound[0], 3.0, 0.25);
}

// ---------------------------------------------------------------- what goes wrong
TEST_F(Wayland, WithoutThePortalOrPipeWireTheErrorNamesWhatIsMissingAndNoFileIsMade) {
  // A PipeWire library that cannot be loaded: an empty file found first.
  const std::string noPipeWire = MakeTempDir("nopw");
  std::ofstream(noPipeWire + "/libpipewire-0.3.so.0").flush();
  struct Case {
    const char *Variable, *Value, *Word1, *Word2;
  };
  // A session bus without the portal, none at all, and no PipeWire.
  const Case cases[] = {{"DBUS_SESSION_BUS_ADDRESS", "", "portal", "D-Bus"},
                        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", "portal", "D-Bus"},
                        {"LD_LIBRARY_PATH", noPipeWire.c_str(), "PipeWire is missing", "libpipewire-0.3.so.0"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.Variable) + "=" + c.Value);
    const char *was = getenv(c.Variable);
    const std::string saved = was ? was : "";
    setenv(c.Variable, c.Value, 1);
    const TRun r = Rec({"--mode", "screen", "--seconds", "2"});
    if (was)
      setenv(c.Variable, saved.c_str(), 1);
    else
      unsetenv(c.Variable);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find(c.Word1), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find(c.Word2), std::string::npos) << r.Err;
    EXPECT_EQ(Files(), 0);
  }
}

// A child process with its output in a file; ended when the object goes.
class TProcess {
 public:
  TProcess(const std::vector<std::string> &argv, const std::string &out) {
    FPid = fork();
    if (FPid == 0) {
      freopen(out.c_str(), "w", stdout);
      std::vector<char *> a;
      for (const auto &s : argv) a.push_back(const_cast<char *>(s.c_str()));
      a.push_back(nullptr);
      execvp(a[0], a.data());
      _exit(127);
    }
  }
  ~TProcess() {
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }

 private:
  pid_t FPid = -1;
};

bool WaitForFile(const std::string &file, const std::string &text) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream f(file);
    std::stringstream s;
    s << f.rdbuf();
    if (!f.fail() && s.str().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST_F(Wayland, CancelledDialogSaysSoAndMakesNoFile) {
  // A private session bus whose portal answers Start with "cancelled".
  const std::string dir = MakeTempDir("bus"), address = "unix:path=" + dir + "/bus";
  TProcess bus({"dbus-daemon", "--session", "--nofork", "--address=" + address, "--print-address=1"}, dir + "/bus.out");
  ASSERT_TRUE(WaitForFile(dir + "/bus.out", "unix:"));
  const std::string saved = getenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  TProcess portal({FAKEPORTAL_PATH}, dir + "/portal.out");
  const bool ready = WaitForFile(dir + "/portal.out", "READY");
  const TRun r = ready ? Rec({"--mode", "screen", "--seconds", "2"}) : TRun{};
  setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  ASSERT_TRUE(ready);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Err.find("cancelled"), std::string::npos) << r.Err;
  EXPECT_EQ(Files(), 0);
}

TEST_F(Wayland, WindowModeSaysTheDesktopSharesScreensOnly) {
  const TRun r = Rec({"--mode", "window", "--seconds", "2"});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Err.find("whole screens only"), std::string::npos) << r.Err;
  EXPECT_EQ(Files(), 0);
}

TEST_F(Wayland, SizeChangeIsScaledIntoTheSameFrame) {
  TClient client;
  const TRun r = Rec({"--mode", "screen", "--seconds", "6", "--type", "MP4"}, 60, [&](TChild &) {
    WaitForRecording();
    std::this_thread::sleep_for(2000ms);
    Sway("output HEADLESS-1 mode --custom 1280x720@60Hz");
    Background("#0000ff");
  });
  Sway("output HEADLESS-1 mode --custom 1920x1080@60Hz");
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const TMediaInfo info = Probe(File(r));
  const TStreamInfo *v = info.Find("video");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Width, 1920);
  EXPECT_EQ(v->Height, 1080);
  EXPECT_NEAR(info.Duration, 6.0, 0.2);
  // The smaller screen fills the frame: blue to the corners.
  const TPicture p = DecodeFrame(File(r), 5.5);
  EXPECT_TRUE(p.Is(20, 20, Blue));
  EXPECT_TRUE(p.Is(1900, 1060, Blue));
  EXPECT_TRUE(p.Is(20, 1060, Blue));
  EXPECT_TRUE(p.Is(1900, 20, Blue));
}

TEST_F(Wayland, VanishedScreenEndsWithAPlayableFileAndError1001) {
  // The portal's newest stream (the one recorded) goes away, as when the
  // monitor shared is unplugged.
  const TRun r = Rec({"--mode", "screen", "--seconds", "20", "--type", "MP4"}, 60, [&](TChild &) {
    WaitForRecording();
    std::this_thread::sleep_for(3000ms);
    Capture("pw-cli destroy \"$(pw-cli ls Node | awk '/^\\tid /{id=$2} /node.name = \"xdg-desktop-portal-wlr\"/{last=id} "
            "END{print last}' | tr -d ,)\" >/dev/null 2>&1");
  });
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_NE(r.Err.find(":1001."), std::string::npos) << r.Err;
  const TMediaInfo info = Probe(File(r));
  const TStreamInfo *v = info.Find("video");
  ASSERT_TRUE(v) << File(r);
  EXPECT_GT(info.Duration, 2.0);
  EXPECT_LT(info.Duration, 10.0);
}

}  // namespace
