// Helpers for whole recordings on the test desktop: running kestrova-record
// as a child process, X test windows with known content, sound played into
// the desktop's sink, and reading the results back through ffprobe/ffmpeg.
#pragma once

#include <X11/Xlib.h>
#include <pulse/simple.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// ---------------------------------------------------------------- processes
struct TRun {
  int ExitCode = -1;  // -1: killed after the deadline
  std::string Out, Err;
  double CpuSeconds = 0;  // user + system time of the child
  std::string LastLine() const;  // the last non-empty line of Out
};

// A child process with its own HOME/XDG_CONFIG_HOME (a fresh folder each).
class TChild {
 public:
  TChild(const std::vector<std::string> &argv, const std::string &home);
  ~TChild();  // a child still running is killed
  pid_t Pid() const { return FPid; }
  void Signal(int sig) const;
  // Waits for the end (at most timeoutSeconds, then kills it).
  TRun Wait(double timeoutSeconds);

 private:
  pid_t FPid = -1;
  std::string FOut, FErr;
  bool FDone = false;
};

// Runs a command to its end and returns its standard output (binary safe).
std::string Capture(const std::string &shellCommand);

std::string RecorderPath();
// A fresh folder below the test's temporary folder.
std::string MakeTempDir(const std::string &tag);
// Writes $home/.config/KestrovaKestrova.ini with these [General] keys.
void WriteSettings(const std::string &home, const std::map<std::string, std::string> &keys);

// ---------------------------------------------------------------- media
struct TStreamInfo {
  std::string Type, Codec;
  int Width = 0, Height = 0;
  long Frames = -1;  // decoded frames (video)
  double Start = -1;  // start_time, s
};
struct TMediaInfo {
  double Duration = -1;
  std::vector<TStreamInfo> Streams;
  const TStreamInfo *Find(const std::string &type) const;
};
TMediaInfo Probe(const std::string &file);

struct TPicture {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Rgb;
  void At(int x, int y, int &r, int &g, int &b) const;
  // True when the pixel is within tolerance of the colour.
  bool Is(int x, int y, uint32_t rgb, int tolerance = 40) const;
};
// The decoded frame at a file time.
TPicture DecodeFrame(const std::string &file, double seconds);
// Every frame of the file, scaled to w x h grey, with its time.
struct TGreyFrames {
  std::vector<double> Times;
  std::vector<double> Mean;  // mean brightness 0..255
};
TGreyFrames DecodeGrey(const std::string &file);
// The sound as mono 16-bit samples at 44100 Hz from file time 0.
std::vector<int16_t> DecodeSound(const std::string &file);
// Level (RMS relative to full scale) and the share of the signal's energy at
// the frequency (Goertzel) over samples [from, from + count).
double Rms(const std::vector<int16_t> &s, size_t from, size_t count);
double ToneShare(const std::vector<int16_t> &s, size_t from, size_t count, double hz);

// A recording of a steady 1 kHz tone read back: where picture and sound
// begin, how long the sound is, and how much of it is the clean tone (every
// 0.1 s stretch from 50 ms after the first frame on, judged by its level and
// its share at 1 kHz: a sample lost, doubled or padded breaks the stretch).
struct TToneCheck {
  double VideoStart = -1, SoundStart = -1, SoundSeconds = 0;
  size_t Windows = 0, BadWindows = 0;
  double FirstBad = -1;  // file time of the first bad stretch
  std::string Describe() const;
};
TToneCheck CheckTone(const std::string &file);

// A second listener on a sink's monitor while a recording runs (parec with
// the 20 ms fragments the recorder asks for). Under load the sound server
// itself now and then plays a stretch of silence into the sink (a player
// that missed its turn), and the tone continues out of phase: every
// listener hears that, the recording included. What the recording must not
// do is damage the tone any further.
// The damage a listener heard in a steady 1 kHz tone: its 0.1 s stretches
// that carry no clean tone (judged as CheckTone judges a file's), the first
// one left out, and how many separate dropouts they make (runs of damaged
// stretches in a row).
struct TToneDamage {
  size_t Stretches = 0, Dropouts = 0;
  std::string Describe() const;
};
class TSinkListener {
 public:
  explicit TSinkListener(const std::string &source = "");  // "": the default source
  ~TSinkListener();
  // What it heard from its start to now (mono, 44100 Hz).
  std::vector<int16_t> Stop();
  TToneDamage Damage();

 private:
  void End();
  pid_t FPid = -1;
  std::string FFile;
  std::vector<int16_t> FHeard;
  bool FStopped = false;
};
// Whether a recording's tone check passes beside what a listener heard: no
// damaged stretch where the listener heard a clean tone, else no more than
// the listener's and two for each dropout (the file's 0.1 s grid lies
// elsewhere on the sound than the listener's, so a dropout may touch one
// stretch more in the file; a second is for its restamping). Sound the
// recording loses beside a dropout of the sink's still fails.
bool ToneAsHeard(const TToneCheck &file, const TToneDamage &heard);

// Flash-and-beep events read back: file times of the picture turning bright
// (a white flash over a dark area) and of the sound's tone bursts (at most
// one a second).
struct TEdge {
  std::vector<double> Picture, Sound;
};
TEdge FindEdges(const std::string &file);

// ---------------------------------------------------------------- X11
// An override-redirect window (no window manager frame) that shows an image
// of solid rectangles; its own display connection, used by one thread.
class TTestWindow {
 public:
  struct Fill {
    int X, Y, W, H;
    uint32_t Rgb;
  };
  TTestWindow(int x, int y, int w, int h, uint32_t rgb);
  ~TTestWindow();
  TTestWindow(const TTestWindow &) = delete;
  TTestWindow &operator=(const TTestWindow &) = delete;
  unsigned long Id() const { return FWin; }
  void Show(const std::vector<Fill> &fills);  // repaints and waits for the server
  void Colour(uint32_t rgb) { Show({{0, 0, FW, FH, rgb}}); }
  void Move(int x, int y);
  void MoveResize(int x, int y, int w, int h);
  void Destroy();
  void WarpPointer(int x, int y);

 private:
  Display *FDisplay = nullptr;
  Window FWin = 0;
  int FW, FH;
};

// A window that changes colour every 40 ms on its own thread (moving content).
class TAnimator {
 public:
  TAnimator(int x, int y, int w, int h);
  ~TAnimator();

 private:
  std::atomic<bool> FStop{false};
  std::thread FThread;
  int FX, FY, FW, FH;
};

// ---------------------------------------------------------------- sound
// A 1 kHz tone played into a sink (the default one) until destroyed.
class TTone {
 public:
  explicit TTone(const std::string &sink = "default");
  ~TTone();

 private:
  pid_t FPid = -1;
};

// A playback stream fed by us: silence, and tone bursts on request. Its
// buffer is kept short, and the server tells when a burst is heard.
class TBurstPlayer {
 public:
  // The player asks the server for this much buffered sound (which is how
  // long a burst takes to be heard).
  explicit TBurstPlayer(int latencyMs = 20);
  ~TBurstPlayer();
  // Starts a burst of 1 kHz for the duration; returns right after its first
  // samples were handed to the sound server, with the moment (seconds of
  // the monotonic clock) the server says they are heard (NaN when the
  // server has gone).
  double Burst(double seconds);

 private:
  void Feed();
  pa_simple *FStream = nullptr;
  std::atomic<bool> FStop{false};
  std::atomic<long> FBurstSamples{0};
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FFailed{false};
  std::atomic<double> FHeardAt{0};
  std::thread FThread;
};

}  // namespace e2e
