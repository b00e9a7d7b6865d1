// A long recording with a flash on screen and a beep in the speakers at the
// same moment every 1.5 s: the beeps stay on their flashes from the first
// minute to the last, and the sound lasts as long as the picture.
//
// KESTROVA_SYNC_SECONDS sets the length (75 s by default; the ten-minute
// run is tests/sound/long-sync.sh).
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

TEST(Sync, BeepsStayOnTheirFlashesFromTheFirstMinuteToTheLast) {
  const char *env = getenv("KESTROVA_SYNC_SECONDS");
  const double seconds = env ? atof(env) : 75;
  const std::string home = MakeTempDir("home"), store = home + "/out";
  mkdir(store.c_str(), 0755);

  TTestWindow flash(0, 0, 320, 240, 0x000000);
  TBurstPlayer player;
  std::this_thread::sleep_for(300ms);
  std::atomic<bool> stop{false};
  TChild child({RecorderPath(), "--mode", "area", "--area", "0,0,320,240", "--rate", "25", "--seconds",
                std::to_string(seconds), "--type", "MP4", "--store", store},
               home);
  // Events every 1.5 s on an absolute schedule, until the recorder ends.
  std::thread events([&] {
    auto next = std::chrono::steady_clock::now() + 1s;
    while (!stop) {
      std::this_thread::sleep_until(next);
      if (stop) break;
      player.Burst(0.3);
      flash.Colour(0xffffff);
      std::this_thread::sleep_for(300ms);
      flash.Colour(0x000000);
      next += 1500ms;
    }
  });
  const TRun r = child.Wait(seconds * 3 + 60);
  stop = true;
  events.join();
  ASSERT_EQ(r.ExitCode, 0) << r.Err;
  const std::string file = r.LastLine();

  const TEdge e = FindEdges(file);
  ASSERT_GE(e.Picture.size(), size_t(seconds / 1.5) - 3);
  // Each flash with the burst nearest to it. A flash shows in the first
  // frame grabbed after it: on average half a frame interval after it came.
  std::vector<double> at, offset;
  for (double frame : e.Picture) {
    const double p = frame - 0.5 / 25;
    double best = 1e9;
    for (double s : e.Sound)
      if (std::fabs(s - p) < std::fabs(best)) best = s - p;
    if (std::fabs(best) < 0.5) {
      at.push_back(p);
      offset.push_back(best);
    }
  }
  ASSERT_GE(offset.size(), e.Picture.size() * 9 / 10) << "flashes without their beep";
  const double span = std::min(60.0, seconds / 3);
  std::vector<double> first, last;
  for (size_t i = 0; i < at.size(); ++i) {
    if (at[i] < span) first.push_back(offset[i]);
    if (at[i] > at.back() - span) last.push_back(offset[i]);
  }
  const double mFirst = Median(first), mLast = Median(last);

  const TMediaInfo info = Probe(file);
  const std::vector<int16_t> sound = DecodeSound(file);
  const TStreamInfo *v = info.Find("video");
  ASSERT_NE(v, nullptr);
  const double pictureSeconds = double(v->Frames) / 25.0, soundSeconds = double(sound.size()) / 44100.0;
  printf("%.0f s: %zu events; sound-to-picture median %+.1f ms in the first %.0f s, %+.1f ms in the last; "
         "picture %.3f s (%ld frames), sound %.3f s\n",
         seconds, offset.size(), mFirst * 1000, span, mLast * 1000, pictureSeconds, v->Frames, soundSeconds);
  EXPECT_LE(std::fabs(mFirst), 0.020);
  EXPECT_LE(std::fabs(mLast), 0.020);
  EXPECT_LE(std::fabs(mLast - mFirst), 0.010) << "the sound drifts";
  EXPECT_NEAR(soundSeconds, pictureSeconds, 0.1);
}

}  // namespace
