// Recordings of two sound sources mixed into one track (kestrova-record
// --audio both / NAME,NAME): a 1 kHz tone played into the test desktop's sink
// and a 440 Hz tone into a second null sink whose monitor stands for the
// microphone. Both must be heard for the whole recording, their beeps where
// the picture flashed, and the recording must go on when the second source
// goes away.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "e2e/e2e_support.h"
#include "platform/MonotonicClock.h"

using namespace e2e;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t Black = 0, White = 0xffffff;
constexpr double Steady = 4000, Loud = 16000;  // tone amplitudes, of 32768

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// A null sink of our own, unloaded at the end.
class TSecondSink {
 public:
  TSecondSink() {
    FModule = Trim(Capture("pactl load-module module-null-sink sink_name=KestrovaMic "
                           "sink_properties=device.description=KestrovaMic 2>/dev/null"));
  }
  ~TSecondSink() { Unload(); }
  bool Loaded() const { return !FModule.empty(); }
  void Unload() {
    if (FModule.empty()) return;
    Capture("pactl unload-module " + FModule + " 2>/dev/null");
    FModule.clear();
  }

 private:
  std::string FModule;
};

// The amplitude of a frequency over samples [from, from + count) (Goertzel).
double Amplitude(const std::vector<int16_t> &s, size_t from, size_t count, double hz) {
  const double w = 2 * M_PI * hz / 44100.0, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  size_t n = 0;
  for (size_t i = from; i < from + count && i < s.size(); ++i, ++n) {
    const double s0 = s[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  if (n == 0) return 0;
  return 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / double(n);
}

// Where the system allows it (as root), the calling thread runs before
// ordinary ones, as the sound server's own threads do: a player starved of the
// processor on a loaded machine leaves a gap in what its sink plays.
void Prompt() {
  sched_param p{};
  p.sched_priority = 1;
  sched_setscheduler(0, SCHED_RR, &p);  // (0: the calling thread; also right after a fork)
}

// A steady tone played into a sink, raised to a loud beep on request. The
// pipe to the player is small, so what is written is heard at once.
class TTonePlayer {
 public:
  TTonePlayer(const std::string &sink, double hz) : FHz(hz) {
    int p[2];
    if (pipe(p) != 0) throw std::runtime_error("pipe failed");
    fcntl(p[1], F_SETPIPE_SZ, 4096);
    FPid = fork();
    if (FPid == 0) {
      dup2(p[0], 0);
      close(p[1]);
      Prompt();
      const std::string device = "--device=" + sink;
      // Float stereo at 96 kHz: the smallest pipe holds only 5 ms of it, so
      // two players' beeps leave within a few milliseconds of each other.
      execlp("pacat", "pacat", "--playback", device.c_str(), "--raw", "--format=float32le", "--rate=96000",
             "--channels=2", "--latency-msec=20", static_cast<char *>(nullptr));
      _exit(127);
    }
    close(p[0]);
    FPipe = p[1];
    FThread = std::thread([this] {
      Prompt();
      Feed();
    });
    // A stream that has just started may be held back for a while, and what
    // the sink rendered ahead before a listener came is never heard: wait
    // until the sink's monitor carries the tone steadily.
    const std::string cmd = "exec timeout 8 parec --device=" + sink +
                            ".monitor --raw --format=s16le --channels=1 --rate=44100 --latency-msec=20 2>/dev/null";
    FILE *rec = popen(cmd.c_str(), "r");
    if (!rec) return;
    std::vector<int16_t> buf(4410);
    int steady = 0;
    while (steady < 5 && fread(buf.data(), 2, buf.size(), rec) == buf.size())
      steady = Amplitude(buf, 0, buf.size(), hz) > Steady * 0.8 ? steady + 1 : 0;
    pclose(rec);
  }
  ~TTonePlayer() {
    FStop = true;
    FThread.join();
    close(FPipe);
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }
  // Raises the tone for the duration; returns once its first loud samples
  // were handed to the player.
  void Beep(double seconds) {
    FStarted = false;
    FBeepSamples = long(seconds * 96000);
    FStarted.wait(false);
  }

 private:
  void Feed() {
    constexpr int chunk = 96;  // 1 ms
    float buf[2 * chunk];
    while (!FStop) {
      const long beep = FBeepSamples.load();
      for (int i = 0; i < chunk; ++i)
        buf[2 * i] = buf[2 * i + 1] =
            float((beep > i ? Loud : Steady) / 32768.0 * std::sin(2 * M_PI * FHz * double(FPhase++) / 96000.0));
      if (beep > 0) FBeepSamples -= std::min<long>(beep, chunk);
      if (write(FPipe, buf, sizeof buf) != ssize_t(sizeof buf)) return;
      if (beep > 0 && !FStarted) {
        FStarted = true;
        FStarted.notify_all();
      }
    }
  }
  double FHz;
  long FPhase = 0;
  pid_t FPid = -1;
  int FPipe = -1;
  std::atomic<bool> FStop{false};
  std::atomic<long> FBeepSamples{0};
  std::atomic<bool> FStarted{false};
  std::thread FThread;
};

// What a sink played, as a second listener on its monitor hears it: the
// reference for telling a gap in what the players played (a player starved
// of the processor on a loaded machine) from a gap in what was recorded.
// Its large latency lets the sound server keep what it hears while it waits.
class TMonitorTape {
 public:
  TMonitorTape(const std::string &sink, const std::string &path) : FPath(path) {
    const std::string device = "--device=" + sink + ".monitor";
    FPid = fork();
    if (FPid == 0) {
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) _exit(127);
      dup2(fd, 1);
      execlp("parec", "parec", device.c_str(), "--raw", "--format=s16le", "--channels=1", "--rate=44100",
             "--latency-msec=500", static_cast<char *>(nullptr));
      _exit(127);
    }
  }
  ~TMonitorTape() { Stop(); }
  std::vector<int16_t> Stop() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
      FPid = -1;
    }
    std::vector<int16_t> s;
    if (FILE *f = fopen(FPath.c_str(), "rb")) {
      int16_t b[4096];
      for (size_t n; (n = fread(b, 2, 4096, f)) > 0;) s.insert(s.end(), b, b + n);
      fclose(f);
    }
    return s;
  }

 private:
  std::string FPath;
  pid_t FPid = -1;
};

// File times where the tone at hz turns loud (the middle of a 10 ms window
// whose amplitude first passes halfway from steady to loud), at most one a second.
std::vector<double> Beeps(const std::vector<int16_t> &s, double hz) {
  std::vector<double> at;
  constexpr size_t win = 441, step = 44;  // 10 ms, 1 ms
  bool loud = false;
  for (size_t i = 0; i + win <= s.size(); i += step) {
    const double a = Amplitude(s, i, win, hz), t = (double(i) + win / 2.0) / 44100.0;
    if (!loud && a > (Steady + Loud) / 2 && (at.empty() || t - at.back() > 1.0)) {
      at.push_back(t);
      loud = true;
    } else if (loud && a < (Steady + Loud) / 4) {
      loud = false;
    }
  }
  return at;
}

std::vector<double> Flashes(const std::string &file) {
  std::vector<double> at;
  const TGreyFrames g = DecodeGrey(file);
  for (size_t i = 1; i < g.Mean.size() && i < g.Times.size(); ++i)
    if (g.Mean[i] > 128 && g.Mean[i - 1] <= 128) at.push_back(g.Times[i]);
  return at;
}

// From `from` s to `to` s: the 0.1 s stretches (every 25 ms) where the tone
// at hz is heard below `level` of its steady level.
std::vector<double> Gaps(const std::vector<int16_t> &s, double hz, double from, double to, double level = 0.7) {
  std::vector<double> at;
  for (size_t i = size_t(std::max(0.0, from) * 44100); i + 4410 <= s.size() && double(i) / 44100 < to; i += 1102)
    if (Amplitude(s, i, 4410, hz) < Steady * level) at.push_back(double(i) / 44100);
  return at;
}

// The first gap of the recording `s` that the sink did not play as well
// (`played`: its monitor's tape, whose time t is t + shift in the
// recording), -1 if none; `excused` counts the gaps that were in what was
// played. The tape is exact PCM, steady to a few parts in 1000 where
// nothing was lost, while the file's encoding spreads a short dropout a
// little: a dropout of the tape counts from 10 % down.
double FirstGapOfOurs(const std::vector<int16_t> &s, const std::vector<int16_t> &played, double shift, double hz,
                      double from, double to, int &excused) {
  const std::vector<double> there = Gaps(played, hz, from - shift - 0.2, to - shift + 0.2, 0.9);
  excused = 0;
  for (double g : Gaps(s, hz, from, to)) {
    if (std::none_of(there.begin(), there.end(), [&](double t) { return std::abs(t + shift - g) <= 0.1; }))
      return g;
    ++excused;
  }
  return -1;
}

// The tone's amplitude every 50 ms around a moment, for a failure's message.
std::string Around(const std::vector<int16_t> &s, double hz, double t) {
  std::string out;
  for (double x = std::max(0.0, t - 0.3); x < t + 0.3; x += 0.05) {
    char b[48];
    snprintf(b, sizeof b, " %.2f:%.0f", x, Amplitude(s, size_t(x * 44100), 2205, hz));
    out += b;
  }
  return out;
}

class Mix : public ::testing::Test {
 protected:
  void SetUp() override {
    Home = MakeTempDir("home");
    Store = Home + "/out";
    mkdir(Store.c_str(), 0755);
    ASSERT_TRUE(Mic.Loaded()) << "could not add a second null sink";
    DeskSink = Trim(Capture("pactl get-default-sink"));
    ASSERT_FALSE(DeskSink.empty());
  }
  TRun Rec(std::vector<std::string> args, const std::function<void(TChild &)> &during) {
    args.insert(args.begin(), RecorderPath());
    args.insert(args.end(), {"--store", Store});
    TChild child(args, Home);
    during(child);
    return child.Wait(60);
  }
  std::string Home, Store, DeskSink;
  TSecondSink Mic;
};

TEST_F(Mix, BothTonesForTheWholeRecordingAndEachBeepWhereThePictureFlashed) {
  // The microphone is the default input for this test only.
  const std::string oldSource = Trim(Capture("pactl get-default-source"));
  Capture("pactl set-default-source KestrovaMic.monitor");
  TTestWindow flash(0, 0, 320, 240, Black);
  TTonePlayer computer(DeskSink, 1000), mic("KestrovaMic", 440);
  TMonitorTape computerTape(DeskSink, Home + "/computer.raw"), micTape("KestrovaMic", Home + "/mic.raw");
  std::this_thread::sleep_for(300ms);
  // How long the flash took to reach the X server after the beeps were
  // handed to the players (a loaded machine may hold the test back there).
  std::vector<double> flashLate;
  auto event = [&] {
    // Both beeps and the flash at one moment.
    std::thread t([&] { mic.Beep(0.3); });
    computer.Beep(0.3);
    const int64_t beeped = MonotonicMicroseconds();
    flash.Colour(White);
    flashLate.push_back(double(MonotonicMicroseconds() - beeped) / 1e6);
    t.join();
    std::this_thread::sleep_for(300ms);
    flash.Colour(Black);
  };
  const TRun r = Rec({"--mode", "area", "--area", "0,0,320,240", "--seconds", "8", "--type", "MP4",
                      "--audio", "both"},
                     [&](TChild &) {
                       std::this_thread::sleep_for(2500ms);
                       event();
                       std::this_thread::sleep_for(2500ms);
                       event();
                     });
  Capture("pactl set-default-source " + oldSource);
  const std::vector<int16_t> playedHigh = computerTape.Stop(), playedLow = micTape.Stop();
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err.find("microphone"), std::string::npos) << "both sources were there: " << r.Err;
  const std::string file = r.LastLine();
  const TMediaInfo info = Probe(file);
  ASSERT_TRUE(info.Find("video") && info.Find("audio"));
  const std::vector<int16_t> s = DecodeSound(file);
  const double start = info.Find("video")->Start + 0.05, end = double(s.size()) / 44100.0;
  EXPECT_GT(end, 7.5);

  const std::vector<double> pictures = Flashes(file), high = Beeps(s, 1000), low = Beeps(s, 440);
  ASSERT_EQ(pictures.size(), 2u);
  ASSERT_EQ(high.size(), 2u);
  ASSERT_EQ(low.size(), 2u);
  const std::vector<double> playedHighBeeps = Beeps(playedHigh, 1000), playedLowBeeps = Beeps(playedLow, 440);
  ASSERT_EQ(playedHighBeeps.size(), 2u);
  ASSERT_EQ(playedLowBeeps.size(), 2u);
  // Each tone heard throughout, but for what its sink did not play either.
  const double shiftHigh = high[0] - playedHighBeeps[0], shiftLow = low[0] - playedLowBeeps[0];
  int excusedHigh = 0, excusedLow = 0;
  const double gap1k = FirstGapOfOurs(s, playedHigh, shiftHigh, 1000, start, end, excusedHigh),
               gap440 = FirstGapOfOurs(s, playedLow, shiftLow, 440, start, end, excusedLow);
  EXPECT_EQ(gap1k, -1) << "the computer's sound throughout:" << Around(s, 1000, gap1k)
                       << "; as played:" << Around(playedHigh, 1000, gap1k - shiftHigh);
  EXPECT_EQ(gap440, -1) << "the microphone throughout:" << Around(s, 440, gap440)
                        << "; as played:" << Around(playedLow, 440, gap440 - shiftLow);
  printf("gaps that the sinks played too: 1 kHz %d, 440 Hz %d (of 0.1 s windows every 25 ms)\n", excusedHigh,
         excusedLow);
  ASSERT_EQ(flashLate.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    printf("event %zu: flash %.3f s, 1 kHz beep %+.1f ms, 440 Hz beep %+.1f ms from it; flash drawn %.1f ms "
           "after the beeps left\n",
           i, pictures[i], (high[i] - pictures[i]) * 1000, (low[i] - pictures[i]) * 1000, flashLate[i] * 1000);
    // The two sources within 20 ms of each other; with the picture, which is
    // seen at the next grab (up to 40 ms after the flash), as the default
    // device's sound is (two frames), once the time the flash itself was
    // late is taken off.
    EXPECT_NEAR(high[i], low[i], 0.020);
    EXPECT_LE(std::abs(high[i] + flashLate[i] - pictures[i]), 0.08);
    EXPECT_LE(std::abs(low[i] + flashLate[i] - pictures[i]), 0.08);
  }
}

TEST_F(Mix, TheRecordingGoesOnWhenTheSecondSourceGoesAway) {
  TTonePlayer computer(DeskSink, 1000), mic("KestrovaMic", 440);
  TMonitorTape computerTape(DeskSink, Home + "/computer.raw"), micTape("KestrovaMic", Home + "/mic.raw");
  std::this_thread::sleep_for(300ms);
  const TRun r = Rec({"--mode", "area", "--area", "0,0,320,240", "--seconds", "6", "--type", "MP4", "--audio",
                      DeskSink + ".monitor,KestrovaMic.monitor"},
                     [&](TChild &) {
                       // A beep of each to line up what was played with the file.
                       std::this_thread::sleep_for(1500ms);
                       std::thread t([&] { mic.Beep(0.2); });
                       computer.Beep(0.2);
                       t.join();
                       std::this_thread::sleep_for(1500ms);
                       Mic.Unload();
                     });
  const std::vector<int16_t> playedHigh = computerTape.Stop(), playedLow = micTape.Stop();
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const std::string file = r.LastLine();
  // Said once.
  const size_t said = r.Err.find("KestrovaMic.monitor");
  ASSERT_NE(said, std::string::npos) << r.Err;
  EXPECT_EQ(r.Err.find("KestrovaMic.monitor", said + 1), std::string::npos) << r.Err;
  const TMediaInfo info = Probe(file);
  EXPECT_NEAR(info.Duration, 6.0, 0.3);
  const std::vector<int16_t> s = DecodeSound(file);
  const double start = info.Find("video")->Start + 0.05, end = double(s.size()) / 44100.0;
  EXPECT_GT(end, 5.7);
  const std::vector<double> high = Beeps(s, 1000), low = Beeps(s, 440), playedHighBeeps = Beeps(playedHigh, 1000),
                            playedLowBeeps = Beeps(playedLow, 440);
  ASSERT_EQ(high.size(), 1u);
  ASSERT_EQ(low.size(), 1u);
  ASSERT_EQ(playedHighBeeps.size(), 1u);
  ASSERT_EQ(playedLowBeeps.size(), 1u);
  const double shiftHigh = high[0] - playedHighBeeps[0], shiftLow = low[0] - playedLowBeeps[0];
  int excusedHigh = 0, excusedLow = 0;
  const double gap1k = FirstGapOfOurs(s, playedHigh, shiftHigh, 1000, start, end, excusedHigh);
  EXPECT_EQ(gap1k, -1) << "the computer's sound goes on:" << Around(s, 1000, gap1k)
                       << "; as played:" << Around(playedHigh, 1000, gap1k - shiftHigh);
  // (The player's stream moves to the remaining sink when its sink goes,
  // so the 440 Hz tone is not gone from the file: only its source is.)
  const double gap440 = FirstGapOfOurs(s, playedLow, shiftLow, 440, start, 2.0, excusedLow);
  EXPECT_EQ(gap440, -1) << "the second source until it went away:" << Around(s, 440, gap440)
                        << "; as played:" << Around(playedLow, 440, gap440 - shiftLow);
  printf("gaps that the sinks played too: 1 kHz %d, 440 Hz %d (of 0.1 s windows every 25 ms)\n", excusedHigh,
         excusedLow);
}

}  // namespace
