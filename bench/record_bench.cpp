// Recording CPU against the ffmpeg tool's own X11 and PulseAudio inputs, with
// the same codecs and rates, on content drawn on the test desktop. Per case,
// kestrova-record (A) and ffmpeg (B) run in turn, A B A B, and the CPU ratio
// A/B is taken pair by pair; printed per run: CPU seconds (user + system),
// frames, duration and the sound's offset from the picture (a flash with a
// tone burst 2 s in; positive: the sound comes late); per case: the median
// CPU of each side and the median of the pair ratios.
//
//   record_bench [--runs N] [--seconds S] [--case NAME]...   (cases below)
//   record_bench --rss MINUTES     kestrova-record and ffmpeg at once on the
//                                  ordinary content, resident sizes once a minute
//   record_bench --show ordinary|motion|still SECONDS
//                                  only the content (to profile by hand)
// KESTROVA_RECORD names another kestrova-record to measure (an older build).
// Runs on a desktop with a PulseAudio server (see run-record-bench.sh).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DeskScene.h"
#include "e2e/e2e_support.h"

using namespace e2e;
using namespace std::chrono_literals;

namespace {

struct TCase {
  const char *Name;
  TSceneKind Scene;
  const char *Type;  // the recorder's preset
  int Rate;
  int X, Y, W, H;  // W == 0: the whole screen
};

const TCase Cases[] = {
    {"ordinary-mp4", TSceneKind::Ordinary, "MP4", 25, 0, 0, 0, 0},
    {"ordinary-wmv", TSceneKind::Ordinary, "WMV", 25, 0, 0, 0, 0},
    {"ordinary-flv", TSceneKind::Ordinary, "FLV", 25, 0, 0, 0, 0},
    {"area720-15", TSceneKind::Ordinary, "MP4", 15, 0, 0, 1280, 720},
    {"motion-mp4", TSceneKind::Motion, "MP4", 25, 0, 0, 0, 0},
    {"still-mp4", TSceneKind::Still, "MP4", 25, 0, 0, 0, 0},
};

// The flash that marks the moment a tone burst starts (inside every case's area).
constexpr int FlashX = 1100, FlashY = 560, FlashSize = 64;

struct TResult {
  int Exit = -1;
  double Cpu = 0, Duration = -1, Offset = NAN;
  long Frames = -1;
  std::string Err;
};

// File time of the first frame whose flash spot is bright, of the first
// sound above the burst level; NAN when not found.
double FlashTime(const std::string &file) {
  std::istringstream times(Capture("ffprobe -v error -select_streams v:0 -show_entries "
                                   "frame=best_effort_timestamp_time -of csv=p=0 '" + file + "'"));
  std::vector<double> t;
  for (std::string line; std::getline(times, line);)
    if (!line.empty() && line != "N/A") t.push_back(std::stod(line));
  const std::string raw = Capture("ffmpeg -nostdin -v error -i '" + file + "' -map 0:v:0 -fps_mode passthrough -vf crop=32:32:" +
                                  std::to_string(FlashX + 16) + ":" + std::to_string(FlashY + 16) +
                                  ",scale=1:1 -f rawvideo -pix_fmt gray -");
  for (size_t i = 0; i < raw.size() && i < t.size(); ++i)
    if (uint8_t(raw[i]) > 128) return t[i];
  return NAN;
}

double BurstTime(const std::string &file) {
  const std::vector<int16_t> s = DecodeSound(file);
  constexpr size_t win = 110;  // 2.5 ms
  for (size_t i = 0; i + win <= s.size(); i += win)
    if (Rms(s, i, win) > 0.1) return double(i) / 44100.0;
  return NAN;
}

TResult Measure(const TRun &run, const std::string &file) {
  TResult r;
  r.Exit = run.ExitCode;
  r.Cpu = run.CpuSeconds;
  r.Err = run.Err;
  if (run.ExitCode != 0) return r;
  const TMediaInfo info = Probe(file);
  r.Duration = info.Duration;
  if (const TStreamInfo *v = info.Find("video")) r.Frames = v->Frames;
  r.Offset = BurstTime(file) - FlashTime(file);
  return r;
}

std::vector<std::string> OurCommand(const TCase &c, int seconds, const std::string &store) {
  const char *other = getenv("KESTROVA_RECORD");
  std::vector<std::string> a{other && *other ? std::string(other) : RecorderPath(), "--type", c.Type, "--rate", std::to_string(c.Rate), "--audio", "default",
                             "--size", "Auto", "--cursor", "--seconds", std::to_string(seconds), "--store", store};
  if (c.W) {
    for (const std::string &s : {std::string("--mode"), std::string("area"), std::string("--area"),
                                 std::to_string(c.X) + "," + std::to_string(c.Y) + "," + std::to_string(c.W) + "," +
                                     std::to_string(c.H)})
      a.push_back(s);
  } else {
    a.insert(a.end(), {"--mode", "screen"});
  }
  return a;
}

// The presets' codecs and rates, as the recorder sets them.
std::vector<std::string> PeerCommand(const TCase &c, int seconds, int sw, int sh, const std::string &file) {
  const int w = c.W ? c.W : sw, h = c.W ? c.H : sh;
  const std::string rate = std::to_string(c.Rate);
  std::vector<std::string> a{"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "x11grab", "-framerate", rate,
                             "-video_size", std::to_string(w) + "x" + std::to_string(h), "-draw_mouse", "1", "-i",
                             std::string(getenv("DISPLAY")) + "+" + std::to_string(c.X) + "," + std::to_string(c.Y),
                             "-f", "pulse", "-i", "default"};
  const std::string type = c.Type;
  if (type == "WMV")
    a.insert(a.end(), {"-c:a", "wmav2", "-ac", "2", "-ar", "44100", "-b:a", "128k", "-c:v", "msmpeg4"});
  else if (type == "FLV")
    a.insert(a.end(), {"-f", "flv", "-ac", "2", "-ar", "22050", "-b:a", "128k"});
  else
    a.insert(a.end(), {"-c:a", "aac", "-ac", "2", "-ar", "44100", "-b:a", "128k", "-c:v", "mpeg4"});
  a.insert(a.end(), {"-b:v", "10000k", "-r", rate, "-pix_fmt", "yuv420p", "-t", std::to_string(seconds), file});
  return a;
}

// Runs the command with a flash and a tone burst 2 s after its start.
TRun RunWithFlash(const std::vector<std::string> &argv, const std::string &home, int seconds, TTestWindow &flash,
                  TBurstPlayer &player) {
  TChild child(argv, home);
  std::this_thread::sleep_for(2s);
  player.Burst(0.3);
  flash.Colour(0xffffff);
  std::this_thread::sleep_for(300ms);
  flash.Colour(0);
  return child.Wait(seconds + 90);
}

double Median(std::vector<double> v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void PrintRun(const char *side, const TResult &r, int expected) {
  printf("  %-6s exit %d  cpu %6.2f s  frames %4ld (%+.2f %%)  duration %7.3f s  a/v %+5.0f ms\n", side, r.Exit, r.Cpu,
         r.Frames, r.Frames >= 0 ? (double(r.Frames) - expected) * 100 / expected : NAN, r.Duration, r.Offset * 1000);
  if (r.Exit != 0) fprintf(stderr, "%s", r.Err.c_str());
}

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

long RssKb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Both recorders side by side on the ordinary content (MP4, 1080p25), the
// resident size of each once a minute.
int RssRun(int minutes, int sw, int sh, const std::string &home, const std::string &store) {
  TDeskScene scene(TSceneKind::Ordinary);
  TChild ours(OurCommand(Cases[0], minutes * 60, store), home);
  TChild theirs(PeerCommand(Cases[0], minutes * 60, sw, sh, store + "/peer-rss.mp4"), home);
  printf("resident size, ordinary content, 1080p25 MP4, %d min, load %s\n", minutes, LoadAverage().c_str());
  std::this_thread::sleep_for(10s);
  const long first[2] = {RssKb(ours.Pid()), RssKb(theirs.Pid())};
  long last[2] = {first[0], first[1]};
  printf("  %5.1f min  ours %ld kB  ffmpeg %ld kB\n", 10 / 60.0, first[0], first[1]);
  fflush(stdout);
  for (int m = 1; m <= minutes; ++m) {
    std::this_thread::sleep_for(m == 1 ? 50s : 60s);
    const long now[2] = {RssKb(ours.Pid()), RssKb(theirs.Pid())};
    if (now[0] < 0 || now[1] < 0) break;
    last[0] = now[0];
    last[1] = now[1];
    printf("  %5d min  ours %ld kB  ffmpeg %ld kB\n", m, now[0], now[1]);
    fflush(stdout);
  }
  const TRun a = ours.Wait(120), b = theirs.Wait(120);
  printf("rss start -> end: ours %ld -> %ld kB (%+ld kB), ffmpeg %ld -> %ld kB (%+ld kB); exit %d, %d\n", first[0],
         last[0], last[0] - first[0], first[1], last[1], last[1] - first[1], a.ExitCode, b.ExitCode);
  return a.ExitCode == 0 && b.ExitCode == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  int runs = 2, seconds = 20, rssMinutes = 0;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = atoi(argv[++i]);
    else if (a == "--seconds" && i + 1 < argc) seconds = atoi(argv[++i]);
    else if (a == "--case" && i + 1 < argc) only.push_back(argv[++i]);
    else if (a == "--rss" && i + 1 < argc) rssMinutes = atoi(argv[++i]);
    else if (a == "--show" && i + 2 < argc) {
      const std::string kind = argv[++i];
      const int secs = atoi(argv[++i]);
      TDeskScene scene(kind == "motion" ? TSceneKind::Motion : kind == "still" ? TSceneKind::Still : TSceneKind::Ordinary);
      std::this_thread::sleep_for(std::chrono::seconds(secs));
      return 0;
    }
    else {
      fprintf(stderr, "usage: record_bench [--runs N] [--seconds S] [--case NAME]... | --rss MINUTES | "
                      "--show KIND SECONDS\n");
      return 2;
    }
  }
  const char *display = getenv("DISPLAY");
  if (!display) {
    fprintf(stderr, "record_bench: no DISPLAY\n");
    return 2;
  }
  const std::string home = MakeTempDir("bench");
  const std::string store = home + "/out";
  if (system(("mkdir -p " + store).c_str()) != 0) return 2;
  Display *d = XOpenDisplay(nullptr);
  const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  XCloseDisplay(d);
  if (rssMinutes > 0) return RssRun(rssMinutes, sw, sh, home, store);
  int failures = 0;
  for (const TCase &c : Cases) {
    if (!only.empty() && std::find(only.begin(), only.end(), c.Name) == only.end()) continue;
    printf("%s: %s %dx%d at %d fps, %d s, load %s\n", c.Name, c.Type, c.W ? c.W : sw, c.W ? c.H : sh, c.Rate, seconds,
           LoadAverage().c_str());
    fflush(stdout);
    TDeskScene scene(c.Scene);
    TTestWindow flash(FlashX, FlashY, FlashSize, FlashSize, 0);
    TBurstPlayer player;
    std::vector<double> ours, theirs, ratios, ourOffsets, theirOffsets;
    const int expected = seconds * c.Rate;
    for (int run = 0; run < runs; ++run) {
      const TRun a = RunWithFlash(OurCommand(c, seconds, store), home, seconds, flash, player);
      const TResult ra = Measure(a, a.LastLine());
      const std::string peerFile = store + "/peer." + std::string(c.Type == std::string("WMV")   ? "wmv"
                                                                   : c.Type == std::string("FLV") ? "flv"
                                                                                                  : "mp4");
      const TRun b = RunWithFlash(PeerCommand(c, seconds, sw, sh, peerFile), home, seconds, flash, player);
      const TResult rb = Measure(b, peerFile);
      PrintRun("ours", ra, expected);
      PrintRun("ffmpeg", rb, expected);
      failures += ra.Exit != 0 || rb.Exit != 0;
      ours.push_back(ra.Cpu);
      theirs.push_back(rb.Cpu);
      if (rb.Cpu > 0) ratios.push_back(ra.Cpu / rb.Cpu);
      ourOffsets.push_back(ra.Offset);
      theirOffsets.push_back(rb.Offset);
      if (a.ExitCode == 0) remove(a.LastLine().c_str());
      fflush(stdout);
    }
    printf("  => %s cpu ratio median %.3f (pairs:", c.Name, Median(ratios));
    for (double r : ratios) printf(" %.3f", r);
    printf(")  cpu median ours %.2f s, ffmpeg %.2f s  a/v median ours %+.0f ms, ffmpeg %+.0f ms  load %s\n",
           Median(ours), Median(theirs), Median(ourOffsets) * 1000, Median(theirOffsets) * 1000,
           LoadAverage().c_str());
    fflush(stdout);
  }
  return failures ? 1 : 0;
}
