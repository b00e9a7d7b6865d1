// A long recording with a flash on screen and a beep in the speakers at the
// same moment every 1.51 s: the beeps stay on their flashes from the first
// minute to the last, and the sound lasts as long as the picture.
//
// KESTROVA_SYNC_SECONDS sets the length (75 s by default; ctest runs ten
// minutes through tests/sound/long-sync.sh, on a test desktop of its own).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "e2e/e2e_support.h"

using namespace e2e;
using namespace std::chrono_literals;

namespace {

double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The mean of the middle 80 %: a flash is seen up to a frame interval after
// it came, so single offsets spread over a frame (40 ms) and their median
// jumps between the frame phases the events happen to have; the mean of
// many phases does not, and a lost or split burst is left out.
double MiddleMean(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const size_t cut = v.size() / 10;
  double sum = 0;
  for (size_t i = cut; i < v.size() - cut; ++i) sum += v[i];
  return sum / double(v.size() - 2 * cut);
}

// Each event in the file against the moments the test has for it: when the
// flash was shown and when the sound server says its burst was heard (both on
// the monotonic clock). A flash shows in the first frame grabbed after it:
// on average half a frame interval after it came.
struct TEvent {
  double At;            // when it happened, on the file's time line
  double PictureLate;   // the flash in the file after its moment, s
  double SoundLate;     // the burst in the file after its moment, s
  double Error() const { return SoundLate - PictureLate; }  // > 0: sound late
};

double Nearest(const std::vector<double> &v, double t) {
  double best = 1e9;
  for (double x : v)
    if (std::fabs(x - t) < std::fabs(best - t)) best = x;
  return best;
}

std::vector<TEvent> Events(const TEdge &e, const std::vector<double> &shown, const std::vector<double> &heard,
                           double frameSeconds) {
  std::vector<TEvent> r;
  if (e.Picture.empty()) return r;
  // The file's time line on the monotonic clock (the recording began after
  // some events): the origin that puts most flashes on their moments.
  double origin = 0;
  size_t most = 0;
  for (size_t k = 0; k < std::min<size_t>(shown.size(), 8); ++k) {
    const double o = shown[k] - e.Picture[0];
    size_t n = 0;
    for (double f : shown)
      if (std::fabs(Nearest(e.Picture, f - o) - (f - o)) < 0.06) ++n;
    if (n > most) most = n, origin = o;
  }
  for (size_t i = 0; i < shown.size() && i < heard.size(); ++i) {
    const double f = shown[i] - origin, h = heard[i] - origin;
    const double p = Nearest(e.Picture, f) - frameSeconds / 2 - f, s = Nearest(e.Sound, h) - h;
    if (f >= 0 && std::fabs(p) < 0.25 && std::fabs(s) < 0.25) r.push_back({f, p, s});
  }
  return r;
}

double Slope(const std::vector<TEvent> &v, double TEvent::*y) {
  double mx = 0, my = 0;
  for (const TEvent &e : v) mx += e.At, my += e.*y;
  mx /= double(v.size()), my /= double(v.size());
  double sxy = 0, sxx = 0;
  for (const TEvent &e : v) sxy += (e.At - mx) * (e.*y - my), sxx += (e.At - mx) * (e.At - mx);
  return sxx > 0 ? sxy / sxx : NAN;
}

TEST(Sync, BeepsStayOnTheirFlashesFromTheFirstMinuteToTheLast) {
  const char *env = getenv("KESTROVA_SYNC_SECONDS");
  const double seconds = env ? atof(env) : 75;
  const std::string home = MakeTempDir("home"), store = home + "/out";
  mkdir(store.c_str(), 0755);

  TTestWindow flash(0, 0, 320, 240, 0x000000);
  const char *latency = getenv("KESTROVA_SYNC_PLAYER_MS");
  TBurstPlayer player(latency ? atoi(latency) : 20);
  std::this_thread::sleep_for(300ms);
  std::atomic<bool> stop{false};
  TChild child({RecorderPath(), "--mode", "area", "--area", "0,0,320,240", "--rate", "25", "--seconds",
                std::to_string(seconds), "--type", "MP4", "--store", store},
               home);
  // Events every 1.51 s on an absolute schedule, until the recorder ends.
  std::vector<double> heard, shown;
  std::thread events([&] {
    auto next = std::chrono::steady_clock::now() + 1s;
    while (!stop) {
      std::this_thread::sleep_until(next);
      if (stop) break;
      heard.push_back(player.Burst(0.3));
      flash.Colour(0xffffff);
      shown.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count());
      std::this_thread::sleep_for(300ms);
      flash.Colour(0x000000);
      // (1.51 s: 37.75 frame intervals, so the flashes come at every
      // quarter of the frame interval in turn)
      next += 1510ms;
    }
  });
  const TRun r = child.Wait(seconds * 3 + 60);
  stop = true;
  events.join();
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const std::string file = r.LastLine();

  const TEdge e = FindEdges(file);
  ASSERT_GE(e.Picture.size(), size_t(seconds / 1.51) - 3);
  const std::vector<TEvent> ev = Events(e, shown, heard, 1.0 / 25);
  ASSERT_GE(ev.size(), e.Picture.size() * 9 / 10) << "flashes without their beep";
  const double span = std::min(60.0, seconds / 3);
  std::vector<double> first, last, pFirst, pLast, sFirst, sLast;
  for (const TEvent &x : ev) {
    if (x.At < ev.front().At + span) first.push_back(x.Error()), pFirst.push_back(x.PictureLate), sFirst.push_back(x.SoundLate);
    if (x.At > ev.back().At - span) last.push_back(x.Error()), pLast.push_back(x.PictureLate), sLast.push_back(x.SoundLate);
  }
  const double mFirst = MiddleMean(first), mLast = MiddleMean(last);

  const TMediaInfo info = Probe(file);
  const std::vector<int16_t> sound = DecodeSound(file);
  const TStreamInfo *v = info.Find("video");
  ASSERT_NE(v, nullptr);
  const double pictureSeconds = double(v->Frames) / 25.0, soundSeconds = double(sound.size()) / 44100.0;
  printf("%.0f s: %zu events; sound-to-picture mean %+.1f ms in the first %.0f s, %+.1f ms in the last; "
         "picture %.3f s (%ld frames), sound %.3f s\n",
         seconds, ev.size(), mFirst * 1000, span, mLast * 1000, pictureSeconds, v->Frames, soundSeconds);
  // Which side moved, against the test's own clock.
  printf("from the first to the last %.0f s: picture %+.1f ms (%+.0f ppm), sound %+.1f ms (%+.0f ppm)\n", span,
         (Median(pLast) - Median(pFirst)) * 1000, Slope(ev, &TEvent::PictureLate) * 1e6,
         (Median(sLast) - Median(sFirst)) * 1000, Slope(ev, &TEvent::SoundLate) * 1e6);
  EXPECT_LE(std::fabs(mFirst), 0.020);
  EXPECT_LE(std::fabs(mLast), 0.020);
  EXPECT_LE(std::fabs(mLast - mFirst), 0.010) << "the sound drifts";
  EXPECT_NEAR(soundSeconds, pictureSeconds, 0.1);
}

}  // namespace
