/*
 * Supports end-to-end tests of the recorder by running it as a child process with its own home and
 * captured output, reading the files it writes through ffprobe and ffmpeg command lines, and
 * producing known input on the X display and the PulseAudio server. The media helpers build on
 * Probe and on sound decoded to mono 44100 Hz 16-bit samples, which Rms, ToneShare, CheckTone and
 * FindEdges analyse in fixed windows. TSinkListener records what the sound server plays, so that
 * ToneAsHeard can weigh the damage found in a file against the damage actually heard. TAnimator
 * and TBurstPlayer each run a thread that keeps changing the screen or the sound, and their
 * destructors stop and join that thread.
 */
#include "e2e/e2e_support.h"

#include <X11/Xutil.h>
#include <pulse/error.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace e2e {

namespace {
// A file that cannot be opened yields an empty string.
std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Wraps the string in single quotes for the shell, turning each embedded quote into '\'' (close,
// escaped quote, reopen); for example, it's becomes 'it'\''s'.
std::string Quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Numbers every directory MakeTempDir hands out, so the same tag can be used repeatedly.
int Counter = 0;
}  // namespace

// ---------------------------------------------------------------- processes
std::string TRun::LastLine() const {
  std::string s = Out;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  const size_t p = s.rfind('\n');
  return p == std::string::npos ? s : s.substr(p + 1);
}

TChild::TChild(const std::vector<std::string> &argv, const std::string &home) {
  const std::string base = MakeTempDir("child");
  FOut = base + "/out";
  FErr = base + "/err";
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e) {
    const std::string v = *e;
    // Inherited HOME and XDG_CONFIG_HOME are dropped, so the child's only copies are the ones
    // below that point into the test's home.
    if (v.rfind("HOME=", 0) == 0 || v.rfind("XDG_CONFIG_HOME=", 0) == 0) continue;
    env.push_back(v);
  }
  env.push_back("HOME=" + home);
  env.push_back("XDG_CONFIG_HOME=" + home + "/.config");
  // These pointers refer to argv and env strings that stay alive until execve, and the forked
  // child uses them as they are.
  std::vector<char *> a, e;
  for (const auto &s : argv) a.push_back(const_cast<char *>(s.c_str()));
  a.push_back(nullptr);
  for (const auto &s : env) e.push_back(const_cast<char *>(s.c_str()));
  e.push_back(nullptr);
  FPid = fork();
  if (FPid == 0) {
    // In the child, stdout and stderr go to files in a fresh directory and stdin comes from
    // /dev/null; Wait reads the files after the child has been reaped.
    const int o = open(FOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int r = open(FErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int n = open("/dev/null", O_RDONLY);
    dup2(n, 0);
    dup2(o, 1);
    dup2(r, 2);
    // execve does no PATH search, so argv[0] must be a usable path, as RecorderPath provides; if
    // exec fails, the child exits with 127.
    execve(a[0], a.data(), e.data());
    _exit(127);
  }
  if (FPid < 0) throw std::runtime_error("fork failed");
}

TChild::~TChild() {
  // A child that Wait never collected is killed and reaped here, so a failed assertion cannot
  // leave a recorder running.
  if (!FDone && FPid > 0) {
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
  }
}

void TChild::Signal(int sig) const { kill(FPid, sig); }

TRun TChild::Wait(double timeoutSeconds) {
  TRun run;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  int status = 0;
  for (;;) {
    rusage use{};
    // WNOHANG makes this a poll; when the child has been reaped, its rusage gives CpuSeconds as
    // user plus system time.
    const pid_t r = wait4(FPid, &status, WNOHANG, &use);
    if (r == FPid) {
      run.CpuSeconds = double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                       double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
      // A child ended by a signal is reported as 128 plus the signal number, the way a shell does
      // it, so SIGKILL gives 137.
      run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    // On timeout the child is killed and reaped, but ExitCode keeps TRun's initial value; its
    // output is still read.
    if (std::chrono::steady_clock::now() > end) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
      break;
    }
    usleep(20000);  // child exit has no descriptor to wait on here
  }
  FDone = true;
  run.Out = ReadFile(FOut);
  run.Err = ReadFile(FErr);
  return run;
}

// The command runs through the shell; only its standard output is collected, and its exit status
// is ignored.
std::string Capture(const std::string &cmd) {
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("popen failed: " + cmd);
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

std::string RecorderPath() { return KESTROVA_RECORD_PATH; }

std::string MakeTempDir(const std::string &tag) {
  // The root is made once per process with mkdtemp; each call then adds the tag plus the counter,
  // such as "child3", beneath it, and nothing here removes them.
  static const std::string root = [] {
    char t[] = "/tmp/kestrova-e2e.XXXXXX";
    if (!mkdtemp(t)) throw std::runtime_error("mkdtemp failed");
    return std::string(t);
  }();
  const std::string d = root + "/" + tag + std::to_string(++Counter);
  mkdir(d.c_str(), 0755);
  return d;
}

// Writes a [General] section with the keys in the map's sorted order, overwriting any earlier
// settings file in that home.
void WriteSettings(const std::string &home, const std::map<std::string, std::string> &keys) {
  mkdir((home + "/.config").c_str(), 0755);
  std::ofstream f(home + "/.config/KestrovaKestrova.ini");
  f << "[General]\n";
  for (const auto &[k, v] : keys) f << k << '=' << v << '\n';
}

// ---------------------------------------------------------------- media
const TStreamInfo *TMediaInfo::Find(const std::string &type) const {
  for (const auto &s : Streams)
    if (s.Type == type) return &s;
  return nullptr;
}

TMediaInfo Probe(const std::string &file) {
  // The default output format prints [STREAM] and [FORMAT] blocks of key=value lines;
  // -count_frames decodes the whole video, so nb_read_frames counts only frames that actually
  // decode.
  const std::string text = Capture(
      "ffprobe -v error -count_frames -show_entries "
      "format=duration:stream=codec_type,codec_name,width,height,nb_read_frames,start_time -of default=nw=0 " +
      Quote(file));
  TMediaInfo info;
  std::istringstream in(text);
  std::string line;
  TStreamInfo *cur = nullptr;
  while (std::getline(in, line)) {
    if (line == "[STREAM]") {
      info.Streams.emplace_back();
      cur = &info.Streams.back();
      continue;
    }
    // Any other bracket line, whether a closing tag or [FORMAT], ends the current stream, so
    // duration is read only outside stream blocks, as the file's duration.
    if (line.front() == '[') {
      cur = nullptr;
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    // Fields given as "N/A" leave the initial values in place.
    if (k == "duration" && !cur && v != "N/A") info.Duration = std::stod(v);
    if (!cur) continue;
    if (k == "codec_type") cur->Type = v;
    if (k == "codec_name") cur->Codec = v;
    if (k == "width" && v != "N/A") cur->Width = std::stoi(v);
    if (k == "height" && v != "N/A") cur->Height = std::stoi(v);
    if (k == "nb_read_frames" && v != "N/A") cur->Frames = std::stol(v);
    if (k == "start_time" && v != "N/A") cur->Start = std::stod(v);
  }
  return info;
}

void TPicture::At(int x, int y, int &r, int &g, int &b) const {
  // Pixels are rgb24 in rows, 3 bytes each: in a picture 4 wide, (2,1) starts at (1*4+2)*3 = 18,
  // and at() throws when outside the buffer.
  const size_t i = (size_t(y) * size_t(Width) + size_t(x)) * 3;
  r = Rgb.at(i);
  g = Rgb.at(i + 1);
  b = Rgb.at(i + 2);
}

// rgb is packed as 0xRRGGBB, and each channel may differ from it by at most tol.
bool TPicture::Is(int x, int y, uint32_t rgb, int tol) const {
  int r, g, b;
  At(x, y, r, g, b);
  return std::abs(r - int(rgb >> 16 & 255)) <= tol && std::abs(g - int(rgb >> 8 & 255)) <= tol &&
         std::abs(b - int(rgb & 255)) <= tol;
}

TPicture DecodeFrame(const std::string &file, double seconds) {
  TPicture p;
  const TMediaInfo info = Probe(file);
  const TStreamInfo *v = info.Find("video");
  if (!v) return p;
  p.Width = v->Width;
  p.Height = v->Height;
  char ss[32];
  snprintf(ss, sizeof ss, "%.3f", seconds);
  // -ss before -i seeks in the input, and exactly one video frame is written as rgb24.
  const std::string raw = Capture("ffmpeg -nostdin -v error -ss " + std::string(ss) + " -i " + Quote(file) +
                                  " -map 0:v:0 -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
  p.Rgb.assign(raw.begin(), raw.end());
  // If no frame decoded, or the output was cut short, the size does not match and the picture is
  // reported as 0x0.
  if (p.Rgb.size() != size_t(p.Width) * size_t(p.Height) * 3) p.Width = p.Height = 0;
  return p;
}

TGreyFrames DecodeGrey(const std::string &file) {
  TGreyFrames f;
  // Times holds each frame's timestamp in order; "N/A" and empty lines are skipped.
  std::istringstream times(Capture("ffprobe -v error -select_streams v:0 -show_entries frame=best_effort_timestamp_time "
                                   "-of csv=p=0 " + Quote(file)));
  std::string line;
  while (std::getline(times, line))
    if (!line.empty() && line != "N/A") f.Times.push_back(std::stod(line));
  const std::string raw = Capture("ffmpeg -nostdin -v error -i " + Quote(file) +
                                  " -map 0:v:0 -fps_mode passthrough -vf scale=8:8 -f rawvideo -pix_fmt gray -");
  for (size_t i = 0; i + 64 <= raw.size(); i += 64) {
    double sum = 0;
    for (size_t k = 0; k < 64; ++k) sum += uint8_t(raw[i + k]);
    f.Mean.push_back(sum / 64);
  }
  return f;
}

std::vector<int16_t> DecodeSound(const std::string &file) {
  // first_pts=0 with async padding makes sample 0 correspond to file time 0; an odd trailing byte
  // is dropped.
  const std::string raw = Capture("ffmpeg -nostdin -v error -i " + Quote(file) +
                                  " -map 0:a:0 -af aresample=async=1:first_pts=0 -ac 1 -ar 44100 -f s16le -");
  std::vector<int16_t> s(raw.size() / 2);
  memcpy(s.data(), raw.data(), s.size() * 2);
  return s;
}

double Rms(const std::vector<int16_t> &s, size_t from, size_t count) {
  double sum = 0;
  size_t n = 0;
  // The range is clipped at the end of the samples and normalised by 32768, so a full-scale sine
  // gives about 0.707 and an empty range gives 0.
  for (size_t i = from; i < from + count && i < s.size(); ++i, ++n) sum += double(s[i]) * s[i];
  return n ? std::sqrt(sum / double(n)) / 32768.0 : 0;
}

double ToneShare(const std::vector<int16_t> &s, size_t from, size_t count, double hz) {
  // The Goertzel recurrence measures a single frequency; a window of 4410 samples holds exactly
  // 100 cycles at 1000 Hz.
  const double w = 2 * M_PI * hz / 44100.0, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0, energy = 0;
  size_t n = 0;
  for (size_t i = from; i < from + count && i < s.size(); ++i, ++n) {
    const double x = s[i];
    energy += x * x;
    const double s0 = x + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  if (n == 0 || energy == 0) return 0;
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;  // |X(hz)|^2
  // For a tone of amplitude A over n samples, power is about (nA/2)^2 and energy about nA²/2, so
  // this ratio comes out at about 1.
  return 2 * power / (double(n) * energy);                // 1 for a pure tone at hz
}

TToneCheck CheckTone(const std::string &file) {
  TToneCheck c;
  const TMediaInfo info = Probe(file);
  const TStreamInfo *v = info.Find("video"), *a = info.Find("audio");
  // If either stream is missing, every count stays at its initial value.
  if (!v || !a) return c;
  c.VideoStart = v->Start;
  c.SoundStart = a->Start;
  const std::vector<int16_t> s = DecodeSound(file);  // from file time 0
  // The sound's start time is subtracted because decoding pads from time 0: 10.3 s decoded with
  // sound starting at 0.3 s gives 10.0 s.
  c.SoundSeconds = double(s.size()) / 44100.0 - std::max(0.0, c.SoundStart);
  const size_t win = 4410;
  // Windows are 0.1 s long and begin 50 ms after the video starts; a window counts as bad if it is
  // quiet (RMS below 0.05) or less than 90% of it is the 1000 Hz tone.
  for (size_t i = size_t((c.VideoStart + 0.05) * 44100); i + win <= s.size(); i += win) {
    ++c.Windows;
    if (Rms(s, i, win) < 0.05 || ToneShare(s, i, win, 1000) < 0.9) {
      if (c.BadWindows++ == 0) c.FirstBad = double(i) / 44100.0;
    }
  }
  return c;
}

TSinkListener::TSinkListener(const std::string &source) {
  // parec writes raw mono 44100 Hz samples to a file; an empty source means the server's default.
  FFile = MakeTempDir("listener") + "/heard.raw";
  FPid = fork();
  if (FPid == 0) {
    const int o = open(FFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    if (source.empty())
      execlp("parec", "parec", "--raw", "--format=s16le", "--channels=1", "--rate=44100", "--latency-msec=20",
             static_cast<char *>(nullptr));
    else
      execlp("parec", "parec", "--raw", "--format=s16le", "--channels=1", "--rate=44100", "--latency-msec=20", "-d",
             source.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
}

TSinkListener::~TSinkListener() { End(); }

// Stops the recorder and reaps it; FPid = -1 lets both Stop and the destructor call this.
void TSinkListener::End() {
  if (FPid > 0) {
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
  }
}

std::vector<int16_t> TSinkListener::Stop() {
  // The file is read only once; later calls return the cached samples.
  if (!FStopped) {
    End();
    FStopped = true;
    std::ifstream f(FFile, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    FHeard.resize(raw.size() / 2);
    memcpy(FHeard.data(), raw.data(), FHeard.size() * 2);
  }
  return FHeard;
}

TToneDamage TSinkListener::Damage() {
  const std::vector<int16_t> s = Stop();
  TToneDamage d;
  bool previous = false;
  // The first 0.1 s window is skipped. Stretches counts bad windows and Dropouts counts runs of
  // them: bad, bad, good, bad gives 3 stretches in 2 dropouts.
  for (size_t i = 4410; i + 4410 <= s.size(); i += 4410) {
    const bool bad = Rms(s, i, 4410) < 0.05 || ToneShare(s, i, 4410, 1000) < 0.9;
    if (bad) {
      ++d.Stretches;
      if (!previous) ++d.Dropouts;
    }
    previous = bad;
  }
  return d;
}

std::string TToneDamage::Describe() const {
  return "the listener heard " + std::to_string(Stretches) + " damaged in " + std::to_string(Dropouts) + " dropouts";
}

bool ToneAsHeard(const TToneCheck &file, const TToneDamage &heard) {
  // The file may have no more bad windows than were heard, plus two per dropout: 3 stretches in 2
  // dropouts allow 7.
  return file.BadWindows <= heard.Stretches + 2 * heard.Dropouts;
}

std::string TToneCheck::Describe() const {
  char b[200];
  snprintf(b, sizeof b, "video from %.3f s, sound from %.3f s for %.3f s, %zu of %zu stretches not clean (first at %.2f s)",
           VideoStart, SoundStart, SoundSeconds, BadWindows, Windows, FirstBad);
  return b;
}

TEdge FindEdges(const std::string &file) {
  TEdge e;
  const TGreyFrames g = DecodeGrey(file);
  // A picture edge is a frame whose mean brightness rises above 128 from 128 or less, and its time
  // is recorded.
  for (size_t i = 1; i < g.Mean.size() && i < g.Times.size(); ++i)
    if (g.Mean[i] > 128 && g.Mean[i - 1] <= 128) e.Picture.push_back(g.Times[i]);
  const std::vector<int16_t> s = DecodeSound(file);
  constexpr size_t win = 110;  // 2.5 ms
  bool on = false;
  for (size_t i = 0; i + win <= s.size(); i += win) {
    const double level = Rms(s, i, win);
    const double t = double(i) / 44100.0;
    // (a stall of the player may break a burst up: one burst per second at most)
    if (!on && level > 0.1 && (e.Sound.empty() || t - e.Sound.back() > 1.0)) {
      e.Sound.push_back(t);
      on = true;
    } else if (on && level < 0.02) {
      on = false;
    }
  }
  return e;
}

// ---------------------------------------------------------------- X11
TTestWindow::TTestWindow(int x, int y, int w, int h, uint32_t rgb) : FW(w), FH(h) {
  FDisplay = XOpenDisplay(nullptr);
  if (!FDisplay) throw std::runtime_error("no display");
  XSetWindowAttributes a{};
  // Override-redirect keeps the window manager from moving or decorating the window, so it sits
  // exactly at x, y.
  a.override_redirect = True;
  a.background_pixel = rgb;
  FWin = XCreateWindow(FDisplay, DefaultRootWindow(FDisplay), x, y, unsigned(w), unsigned(h), 0, CopyFromParent,
                       InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XSelectInput(FDisplay, FWin, StructureNotifyMask);
  XMapRaised(FDisplay, FWin);
  XEvent ev;
  // Waiting for MapNotify means the window is on screen before the constructor returns.
  do XWindowEvent(FDisplay, FWin, StructureNotifyMask, &ev);
  while (ev.type != MapNotify);
  Colour(rgb);
}

TTestWindow::~TTestWindow() {
  Destroy();
  XCloseDisplay(FDisplay);
}

void TTestWindow::Show(const std::vector<Fill> &fills) {
  // The picture becomes the window's background, so the server repaints it
  // by itself whenever the window is exposed.
  const int depth = DefaultDepth(FDisplay, DefaultScreen(FDisplay));
  const Pixmap pm = XCreatePixmap(FDisplay, FWin, unsigned(FW), unsigned(FH), unsigned(depth));
  const GC gc = XCreateGC(FDisplay, pm, 0, nullptr);
  for (const Fill &f : fills) {
    XSetForeground(FDisplay, gc, f.Rgb);
    XFillRectangle(FDisplay, pm, gc, f.X, f.Y, unsigned(f.W), unsigned(f.H));
  }
  XSetWindowBackgroundPixmap(FDisplay, FWin, pm);
  XClearWindow(FDisplay, FWin);
  XFreeGC(FDisplay, gc);
  // The server keeps the background once it has been set, so the pixmap can be freed right away.
  XFreePixmap(FDisplay, pm);
  // XSync returns only after the server has handled the requests, so callers can count on the
  // screen having changed.
  XSync(FDisplay, False);
}

void TTestWindow::Move(int x, int y) {
  XMoveWindow(FDisplay, FWin, x, y);
  XSync(FDisplay, False);
}

void TTestWindow::MoveResize(int x, int y, int w, int h) {
  XMoveResizeWindow(FDisplay, FWin, x, y, unsigned(w), unsigned(h));
  XSync(FDisplay, False);
}

void TTestWindow::Destroy() {
  // Destroy may be called more than once, and the destructor calls it again.
  if (!FWin) return;
  XDestroyWindow(FDisplay, FWin);
  XSync(FDisplay, False);
  FWin = 0;
}

void TTestWindow::WarpPointer(int x, int y) {
  XWarpPointer(FDisplay, None, DefaultRootWindow(FDisplay), 0, 0, 0, 0, x, y);
  XSync(FDisplay, False);
}

TAnimator::TAnimator(int x, int y, int w, int h) : FX(x), FY(y), FW(w), FH(h) {
  // The thread owns its window and display connection. Every 40 ms it picks a new colour and moves
  // the bar 16 pixels, wrapping at the width; FStop is checked between frames, so the destructor
  // waits at most about one frame.
  FThread = std::thread([this] {
    TTestWindow win(FX, FY, FW, FH, 0);
    unsigned n = 0;
    while (!FStop) {
      const uint32_t c = (n * 37 % 256) << 16 | (n * 91 % 256) << 8 | (n * 13 % 256);
      // A bar that walks across a changing background.
      win.Show({{0, 0, FW, FH, c}, {int(n * 16 % unsigned(FW)), 0, 64, FH, 0xffffff}});
      ++n;
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  });
}

TAnimator::~TAnimator() {
  FStop = true;
  FThread.join();
}

// ---------------------------------------------------------------- sound
TTone::TTone(const std::string &sink) {
  FPid = fork();
  if (FPid == 0) {
    const int n = open("/dev/null", O_RDWR);
    dup2(n, 0);
    dup2(n, 1);
    // (the pulse output's file name is the stream's name; the sink is an option)
    if (sink == "default")
      execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
             "sine=f=1000:sample_rate=44100", "-f", "pulse", "tone", static_cast<char *>(nullptr));
    else
      execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
             "sine=f=1000:sample_rate=44100", "-f", "pulse", "-device", sink.c_str(), "tone",
             static_cast<char *>(nullptr));
    _exit(127);
  }
  // A sound server that has just started may hold its first recording
  // streams back for a second or two: wait until the tone can be heard.
  const std::string monitor = sink == "default" ? "" : " -d " + sink + ".monitor";
  FILE *p = popen(("exec timeout 8 parec --raw --format=s16le --channels=1 --rate=44100 --latency-msec=20" + monitor +
                   " 2>/dev/null").c_str(), "r");
  if (!p) return;
  // The constructor reads 10 ms blocks of 441 samples and returns on the first one louder than
  // 0.02 RMS, or when timeout ends parec after 8 s; not hearing the tone is not reported.
  std::vector<int16_t> buf(441);
  while (fread(buf.data(), 2, buf.size(), p) == buf.size())
    if (Rms(buf, 0, buf.size()) > 0.02) break;
  pclose(p);
}

TTone::~TTone() {
  if (FPid > 0) {
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }
}

TBurstPlayer::TBurstPlayer(int latencyMs) {
  // A stream of its own on the default sink with a short buffer, so that the
  // server's timing tells when each burst is heard.
  const pa_sample_spec spec{PA_SAMPLE_S16LE, 44100, 1};
  pa_buffer_attr attr{};
  attr.maxlength = uint32_t(-1);
  // tlength is the latency converted to bytes: 20 ms is 882 samples, or 1764 bytes; the -1 fields
  // are left for the server to choose.
  attr.tlength = uint32_t(pa_usec_to_bytes(pa_usec_t(latencyMs) * 1000, &spec));
  attr.prebuf = uint32_t(-1);
  attr.minreq = uint32_t(-1);
  attr.fragsize = uint32_t(-1);
  int error = 0;
  FStream = pa_simple_new(nullptr, "e2e bursts", PA_STREAM_PLAYBACK, nullptr, "bursts", &spec, nullptr, &attr, &error);
  if (!FStream) throw std::runtime_error(std::string("burst player: ") + pa_strerror(error));
  FThread = std::thread([this] { Feed(); });
}

TBurstPlayer::~TBurstPlayer() {
  FStop = true;
  FThread.join();
  pa_simple_free(FStream);
}

void TBurstPlayer::Feed() {
  constexpr int chunk = 220;  // 5 ms
  // Chunks of 5 ms are written without a break, with silence between bursts so the stream keeps
  // running; phase carries across chunks, so each burst is one continuous sine.
  int16_t buf[chunk];
  long phase = 0;
  int error = 0;
  while (!FStop) {
    const long burst = FBurstSamples.load();
    for (int i = 0; i < chunk; ++i) {
      // A burst shorter than one chunk fills only the chunk's first samples, so 100 samples play
      // and the other 120 stay silent.
      const bool on = burst > 0 && i < burst;
      buf[i] = on ? int16_t(16000 * std::sin(2 * M_PI * 1000.0 * double(phase++) / 44100.0)) : 0;
    }
    // The remaining count drops by at most one chunk per pass, so a long burst spans several
    // chunks.
    if (burst > 0) FBurstSamples -= std::min<long>(burst, chunk);
    if (pa_simple_write(FStream, buf, sizeof buf, &error) < 0) {
      // (the server went away: bursts are not heard, and nobody waits)
      FFailed = true;
      FStarted = true;
      FStarted.notify_all();
      return;
    }
    if (burst > 0 && !FStarted) {
      // Everything written so far is heard after the stream's latency; the
      // burst began one chunk before the end of it.
      const pa_usec_t latency = pa_simple_get_latency(FStream, &error);
      const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
      FHeardAt = now + double(latency) / 1e6 - double(chunk) / 44100.0;
      FStarted = true;
      FStarted.notify_all();
    }
  }
}

double TBurstPlayer::Burst(double seconds) {
  // FStarted is cleared before the sample count is set, so Feed can mark the start only after it
  // has seen this burst; the call blocks until then and returns the expected moment of hearing in
  // steady_clock seconds, or NaN once the stream has failed.
  FStarted = false;
  if (FFailed) return NAN;
  FBurstSamples = long(seconds * 44100);
  FStarted.wait(false);
  return FFailed ? NAN : FHeardAt.load();
}

}  // namespace e2e
