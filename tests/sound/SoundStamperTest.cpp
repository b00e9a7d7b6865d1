// The stamps of a captured sound stream: gap-free output on the recording's
// sample grid that follows the capture moments through late reports, device
// clock drift, lost sound, pauses and big first blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "capture/SoundStamper.h"

namespace {

constexpr int Rate = 44100;
constexpr int Frame = 4;  // stereo 16-bit

// A source whose sample clock runs `ppm` fast against the monotonic clock,
// delivering `bufferFrames` per buffer, reports late by up to `jitterUs`
// (now and then by a stall). Every sample carries its own frame number, so
// the output tells which input sample landed where.
struct TSource {
  double Ppm = 0;
  int BufferFrames = 2205;
  int64_t JitterUs = 8000;
  int64_t StartUs = 1000000;  // monotonic capture moment of frame 0
  int64_t LateUs = 0;         // every report this much later (the server delivers later)
  uint64_t Next = 0;          // stream index of the next frame
  std::mt19937 Rng{7};

  double TrueTime(uint64_t frame) const { return double(StartUs) + double(frame) * 1e6 / Rate / (1 + Ppm * 1e-6); }
  std::vector<uint8_t> Data(uint64_t first, int frames) const {
    std::vector<uint8_t> d(size_t(frames) * Frame);
    for (int i = 0; i < frames; ++i) {
      const uint32_t v = uint32_t(first + uint64_t(i));
      std::memcpy(&d[size_t(i) * Frame], &v, 4);
    }
    return d;
  }
  int64_t Report(uint64_t frame) {
    std::uniform_int_distribution<int64_t> late(0, JitterUs);
    return int64_t(TrueTime(frame)) + LateUs + late(Rng);
  }
};

struct TOutput {
  std::vector<uint32_t> Frames;  // input frame numbers (0xffffffff: silence... see Silence)
  std::vector<int64_t> Pts;      // per packet
  std::vector<size_t> Sizes;
  bool Contiguous = true;
  int64_t NextFrame = -1;
  void Add(const uint8_t *d, size_t n, int64_t pts) {
    const int64_t first = (pts * Rate + 999999) / 1000000;  // frame index from the µs stamp
    if (NextFrame >= 0 && first != NextFrame) Contiguous = false;
    NextFrame = first + int64_t(n / Frame);
    Pts.push_back(pts);
    Sizes.push_back(n);
    for (size_t i = 0; i + Frame <= n; i += Frame) {
      uint32_t v;
      std::memcpy(&v, d + i, 4);
      Frames.push_back(v);
    }
  }
};

// The recording clock: monotonic time from an origin, paused stretches out.
struct TClockModel {
  int64_t Origin = -1;  // < 0: not started
  int64_t PausedTotal = 0;
  TSoundStamper::TClock Fn() {
    return [this](int64_t mono, int64_t &rec) {
      if (Origin < 0) return false;
      rec = mono - Origin - PausedTotal;
      return true;
    };
  }
};

TSoundStamper::TFormat Stereo16() { return {Rate, Frame, 0}; }

// Feeds `seconds` of the source.
void Feed(TSoundStamper &st, TSource &src, TClockModel &clock, TOutput &out, double seconds) {
  const uint64_t end = src.Next + uint64_t(seconds * Rate);
  while (src.Next < end) {
    const std::vector<uint8_t> d = src.Data(src.Next, src.BufferFrames);
    st.Push(d.data(), d.size(), src.Next, src.Report(src.Next), clock.Fn(),
            [&](const uint8_t *p, size_t n, int64_t pts) { out.Add(p, n, pts); });
    src.Next += uint64_t(src.BufferFrames);
  }
}

// Where input frame `frame` landed, as the recording time of its output
// position, against where it belongs.
double ErrorUs(const TOutput &out, const TSource &src, const TClockModel &clock, uint32_t frame) {
  const int64_t first = (out.Pts.front() * Rate + 999999) / 1000000;
  for (size_t i = 0; i < out.Frames.size(); ++i)
    if (out.Frames[i] == frame)
      return (double(first) + double(i)) * 1e6 / Rate - (src.TrueTime(frame) - double(clock.Origin + clock.PausedTotal));
  ADD_FAILURE() << "frame " << frame << " not in the output";
  return 1e9;
}

TEST(SoundStamper, SteadyAndDriftingSourcesStayGapFreeAndOnTheirCaptureMoments) {
  struct Case {
    double Ppm;
    int64_t JitterUs;
    double Seconds;
    double MaxErrorUs;
  };
  const Case cases[] = {
      {0, 8000, 30, 2500},      // late reports only: no correction at all
      {150, 8000, 600, 9500},   // a fast device clock over ten minutes
      {-150, 20000, 600, 9500}, // a slow one, read late by up to 20 ms
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Ppm);
    TSoundStamper st(Stereo16());
    TSource src;
    src.Ppm = c.Ppm;
    src.JitterUs = c.JitterUs;
    TClockModel clock;
    TOutput out;
    Feed(st, src, clock, out, 0.5);  // before the recording: nothing comes out
    EXPECT_TRUE(out.Frames.empty());
    clock.Origin = int64_t(src.TrueTime(src.Next)) + 12345;  // the first frame, mid-buffer
    Feed(st, src, clock, out, c.Seconds);
    ASSERT_FALSE(out.Frames.empty());
    EXPECT_TRUE(out.Contiguous);
    EXPECT_EQ(out.Pts.front(), 0);  // cut at the origin
    const uint64_t last = src.Next - 1;
    for (uint64_t f : {uint64_t(out.Frames.front()) + 1, uint64_t(out.Frames.front()) + Rate, last - Rate, last - 100})
      EXPECT_LE(std::fabs(ErrorUs(out, src, clock, uint32_t(f))), c.MaxErrorUs) << "frame " << f;
    // Drift is taken up by single frames: about ppm × length of them.
    const double expected = c.Ppm * 1e-6 * c.Seconds * Rate;
    EXPECT_NEAR(double(-st.Corrections()), expected, 600) << "corrections";
  }
}

TEST(SoundStamper, LostSoundIsReplacedBySilenceAndTheRestKeepsItsPlace) {
  TSoundStamper st(Stereo16());
  TSource src;
  TClockModel clock;
  TOutput out;
  Feed(st, src, clock, out, 0.2);
  clock.Origin = int64_t(src.TrueTime(src.Next));
  Feed(st, src, clock, out, 3);
  // 300 ms of sound the server never delivered: the index goes on, the
  // moments jump.
  src.StartUs += 300000;
  Feed(st, src, clock, out, 4);
  EXPECT_TRUE(out.Contiguous);
  size_t silence = 0;
  for (uint32_t v : out.Frames) silence += v == 0;
  EXPECT_NEAR(double(silence) / Rate, 0.3, 0.02);
  // Shortly after the break the sound is back in its place.
  EXPECT_LE(std::fabs(ErrorUs(out, src, clock, uint32_t(src.Next - Rate))), 3000);
}

TEST(SoundStamper, AServerThatLosesSoundQuietlyIsFollowedWithinAQuarterSecond) {
  // 30 ms lost every 100 ms for 0.6 s, said by nothing but the moments.
  TSoundStamper::TFormat format = Stereo16();
  format.QuietLosses = true;
  TSoundStamper st(format);
  TSource src;
  src.BufferFrames = 882;
  TClockModel clock;
  TOutput out;
  Feed(st, src, clock, out, 0.2);
  clock.Origin = int64_t(src.TrueTime(src.Next));
  Feed(st, src, clock, out, 2);
  double worst = 0;
  for (int i = 0; i < 6; ++i) {
    src.StartUs += 30000;
    Feed(st, src, clock, out, 0.1);
  }
  Feed(st, src, clock, out, 2);
  EXPECT_TRUE(out.Contiguous);
  for (double t : {0.9, 1.5, 2.5}) {
    const uint32_t f = uint32_t(src.Next - uint64_t((2.6 - t) * Rate));
    worst = std::max(worst, std::fabs(ErrorUs(out, src, clock, f)));
  }
  EXPECT_LE(worst, 50000);  // (the full 180 ms without following)
  EXPECT_LE(std::fabs(ErrorUs(out, src, clock, uint32_t(src.Next - 100))), 10000);
}

TEST(SoundStamper, AServerThatDeliversLaterByWholeCyclesKeepsTheRunWithoutSilence) {
  // Measured on PipeWire's Pulse server under load: the reports of a stream
  // become later by one graph cycle (21.3 ms), later by two more, and stay
  // so; no sound is lost (the tone in the stream keeps its phase).
  TSoundStamper::TFormat format = Stereo16();
  format.QuietLosses = true;
  TSoundStamper st(format);
  TSource src;
  src.BufferFrames = 882;
  TClockModel clock;
  TOutput out;
  Feed(st, src, clock, out, 0.2);
  clock.Origin = int64_t(src.TrueTime(src.Next));
  Feed(st, src, clock, out, 1.5);
  src.LateUs += 21333;
  Feed(st, src, clock, out, 5);
  src.LateUs += 42667;
  Feed(st, src, clock, out, 3);
  EXPECT_TRUE(out.Contiguous);
  size_t silence = 0;
  for (uint32_t v : out.Frames) silence += v == 0;
  EXPECT_EQ(silence, 0u);
  EXPECT_LE(std::fabs(ErrorUs(out, src, clock, uint32_t(src.Next - 100))), 5000);
}

TEST(SoundStamper, SoundLostBeforeAPauseIsFilledNotLeftAsAGap) {
  TSoundStamper st(Stereo16());
  TSource src;
  TClockModel clock;
  TOutput out;
  Feed(st, src, clock, out, 0.2);
  clock.Origin = int64_t(src.TrueTime(src.Next));
  Feed(st, src, clock, out, 2);
  // 200 ms lost shortly before a pause of 2 s that the clock leaves out.
  src.StartUs += 200000;
  Feed(st, src, clock, out, 0.3);
  src.Next += uint64_t(2 * Rate);
  clock.PausedTotal += 2000000;
  Feed(st, src, clock, out, 2);
  EXPECT_TRUE(out.Contiguous);
  EXPECT_LE(std::fabs(ErrorUs(out, src, clock, uint32_t(src.Next - 100))), 3000);
}

TEST(SoundStamper, APauseLeavesNoGapAndAGlitchIsIgnored) {
  TSoundStamper st(Stereo16());
  TSource src;
  TClockModel clock;
  TOutput out;
  Feed(st, src, clock, out, 0.2);
  clock.Origin = int64_t(src.TrueTime(src.Next));
  Feed(st, src, clock, out, 2);
  // One report 150 ms too early.
  {
    const std::vector<uint8_t> d = src.Data(src.Next, src.BufferFrames);
    st.Push(d.data(), d.size(), src.Next, int64_t(src.TrueTime(src.Next)) - 150000, clock.Fn(),
            [&](const uint8_t *p, size_t n, int64_t pts) { out.Add(p, n, pts); });
    src.Next += uint64_t(src.BufferFrames);
  }
  Feed(st, src, clock, out, 1);
  // Paused for 2 s: the source's frames of that time are dropped, the clock
  // leaves the time out.
  src.Next += uint64_t(2 * Rate);
  clock.PausedTotal += 2000000;
  Feed(st, src, clock, out, 2);
  EXPECT_TRUE(out.Contiguous);
  EXPECT_EQ(st.Corrections(), 0);
  EXPECT_LE(std::fabs(ErrorUs(out, src, clock, uint32_t(src.Next - 100))), 1500);
  EXPECT_NEAR(double(out.Frames.size()) / Rate, 5.05, 0.06);  // the 50 ms glitch buffer is kept in place
}

TEST(SoundStamper, AFirstBigBlockIsPlacedByItsLengthAndCutAtTheOrigin) {
  // A source that held back its first 1.8 s hands it over in one block,
  // reported (correctly) as captured 1.8 s before it arrived.
  TSoundStamper st(Stereo16());
  TSource src;
  src.BufferFrames = int(1.8 * Rate);
  src.JitterUs = 0;
  TClockModel clock;
  clock.Origin = src.StartUs + 500000;  // the recording began 0.5 s into the block
  TOutput out;
  Feed(st, src, clock, out, 1.8);
  src.BufferFrames = 2205;
  Feed(st, src, clock, out, 1);
  ASSERT_FALSE(out.Frames.empty());
  EXPECT_EQ(out.Pts.front(), 0);
  EXPECT_NEAR(double(out.Frames.front()), 0.5 * Rate, 1);
  EXPECT_TRUE(out.Contiguous);
  EXPECT_NEAR(double(out.Frames.size()) / Rate, 2.3, 0.01);
}

}  // namespace
