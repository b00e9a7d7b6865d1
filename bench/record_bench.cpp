// 30 s of the whole 1920x1080 screen at 25 fps with the default sound, MP4
// preset, recorded once by kestrova-record and once by ffmpeg's own X11 and
// PulseAudio inputs with the same codecs and bit rates. Prints each side's
// CPU time, delivered frames and duration, and the CPU ratio.
// Runs on a desktop with a PulseAudio server (see run-record-bench.sh).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "e2e/e2e_support.h"

using namespace e2e;

namespace {
constexpr int Seconds = 30, Rate = 25;

struct TSide {
  const char *Name;
  TRun Run;
  std::string File;
  TMediaInfo Info;
};

void Print(const TSide &s) {
  const TStreamInfo *v = s.Info.Find("video");
  const long frames = v ? v->Frames : -1;
  const double expected = Seconds * Rate;
  printf("%-16s exit %d  cpu %7.2f s  frames %4ld (%+.2f %% of %d)  duration %.3f s\n", s.Name, s.Run.ExitCode,
         s.Run.CpuSeconds, frames, (double(frames) - expected) * 100 / expected, int(expected), s.Info.Duration);
}
}  // namespace

int main() {
  const char *display = getenv("DISPLAY");
  if (!display) {
    fprintf(stderr, "record_bench: no DISPLAY\n");
    return 2;
  }
  const std::string home = MakeTempDir("bench");
  const std::string store = home + "/out";
  if (system(("mkdir -p " + store).c_str()) != 0) return 2;

  TAnimator moving(0, 0, 1920, 1080);  // the whole screen changes every 40 ms
  TTone tone;

  TSide ours{"kestrova-record", {}, {}, {}};
  {
    TChild c({RecorderPath(), "--mode", "screen", "--type", "MP4", "--rate", std::to_string(Rate), "--audio",
              "default", "--size", "Auto", "--seconds", std::to_string(Seconds), "--store", store},
             home);
    ours.Run = c.Wait(Seconds + 60);
    ours.File = ours.Run.LastLine();
  }
  TSide theirs{"ffmpeg", {}, store + "/ffmpeg.mp4", {}};
  {
    // The MP4 preset's codecs and rates (mpeg4 10000k, aac 128k 44100 Hz stereo).
    TChild c({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "x11grab", "-framerate", std::to_string(Rate),
              "-video_size", "1920x1080", "-i", std::string(display) + "+0,0", "-f", "pulse", "-i", "default",
              "-c:v", "mpeg4", "-b:v", "10000k", "-r", std::to_string(Rate), "-pix_fmt", "yuv420p", "-c:a", "aac",
              "-ac", "2", "-ar", "44100", "-b:a", "128k", "-t", std::to_string(Seconds), theirs.File},
             home);
    theirs.Run = c.Wait(Seconds + 60);
  }
  ours.Info = Probe(ours.File);
  theirs.Info = Probe(theirs.File);
  Print(ours);
  Print(theirs);
  if (theirs.Run.CpuSeconds > 0)
    printf("cpu ratio (kestrova-record / ffmpeg): %.3f\n", ours.Run.CpuSeconds / theirs.Run.CpuSeconds);
  if (ours.Run.ExitCode != 0) fprintf(stderr, "kestrova-record: %s", ours.Run.Err.c_str());
  if (theirs.Run.ExitCode != 0) fprintf(stderr, "ffmpeg: %s", theirs.Run.Err.c_str());
  return ours.Run.ExitCode == 0 && theirs.Run.ExitCode == 0 ? 0 : 1;
}
