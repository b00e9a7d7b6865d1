#include "capture/SoundStamper.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The capture moments reported for a buffer are late by however long the
// reading was delayed, seldom early: the earliest of them over this much
// sound (their 10th percentile) is where the run belongs. Long enough to contain reads that were on
// time even on a loaded machine, short enough to follow a drifting device
// clock within a few milliseconds.
constexpr double WindowSeconds = 30.0;
// A new run starts when every report for this long lies more than
// TSoundStamper::BreakMicroseconds after the run (sound was lost), or at
// once when three in a row lie that much before it.
constexpr double BreakSeconds = 1.0;
// Corrections start when the run is this far off its capture moments and go
// on until it is within the second figure (µs). The sample count is the
// steadier clock: the reported moments wander by some milliseconds with the
// machine's load (measured: ±10–20 ms over minutes on a busy two-core
// machine), and following that would make the sound wander too.
constexpr double StartCorrectingUs = 8000, StopCorrectingUs = 2000;
// At most one frame repeated or dropped per this many: 0.1 %, far more than
// a sound card's clock is off (a start a few ms off is made up within
// seconds), and inaudible.
constexpr double FramesPerCorrection = 1000;
// Reports that far before the run start a new one only when this many come
// in a row (one alone is a glitch of the timing).
constexpr int EarlyConfirmations = 3;
// A young run may still be moved in small steps: its first reports are few.
constexpr int YoungRun = 5;
// Gaps between runs up to this long are filled with silence; a longer one is
// left as a gap in the stamps.
constexpr int64_t MaxFillSeconds = 10;
// Output within this much of where the previous output ended joins it.
constexpr double JoinToleranceUs = 1000;

}  // namespace

TSoundStamper::TSoundStamper(const TFormat &format) : F(format) {
  if (F.SampleRate <= 0) F.SampleRate = 44100;
  if (F.BytesPerFrame <= 0) F.BytesPerFrame = 1;
}

void TSoundStamper::StartRun(uint64_t streamFrame, int64_t captureUs) {
  FInRun = true;
  FRunFrame = streamFrame;
  FRunBase = captureUs;
  FCorr = 0;
  FRunLength = 0;
  FOffsets.clear();
  FEarly = 0;
  FPending = 0;
  FCorrecting = false;
}

double TSoundStamper::Envelope() const {
  // A low percentile rather than the very earliest: the first moments of a
  // stream (a monitor still running ahead of what it plays) and single
  // glitches lie early, and must not hold the run there for a whole window.
  std::vector<double> v;
  v.reserve(FOffsets.size());
  for (const auto &o : FOffsets) v.push_back(o.second);
  if (v.empty()) return 0;
  const size_t k = v.size() / 10;
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
  return v[k];
}

void TSoundStamper::Push(const uint8_t *data, size_t bytes, uint64_t streamFrame, int64_t captureUs,
                         const TClock &clock, const TEmit &emit) {
  const size_t bpf = size_t(F.BytesPerFrame);
  const int64_t frames = int64_t(bytes / bpf);
  if (frames == 0) return;
  const double usPerFrame = 1e6 / F.SampleRate;
  const int64_t rate = F.SampleRate;

  // Frames the caller left out on purpose (a pause) leave a gap in the
  // stamps when the recording clock has not left that time out too.
  const bool leftOut = FInRun && streamFrame != FInputEnd;
  FInputEnd = streamFrame + uint64_t(frames);

  // ---- the run in monotonic time
  if (!FInRun || streamFrame < FRunFrame) StartRun(streamFrame, captureUs);
  int64_t m = int64_t(streamFrame - FRunFrame);
  double offset = double(captureUs - FRunBase) - double(m) * usPerFrame;
  bool keep = true;
  if (!FOffsets.empty()) {
    const double envelope = Envelope();
    bool lost = false;
    if (offset < envelope - BreakMicroseconds) {
      // Before the run: a report that cannot be (ignored) or the sign of
      // a new one, when it repeats.
      lost = ++FEarly >= EarlyConfirmations;
      keep = false;
    } else {
      FEarly = 0;
      const int64_t span = int64_t((F.QuietLosses ? TSoundStamper::QuietLossSeconds : BreakSeconds) * rate);
      const double late = double(!F.QuietLosses ? BreakMicroseconds
                                 : FLosing     ? QuietLossMicroseconds
                                               : LateDeliveryMicroseconds);
      if (m - FOffsets.front().first >= span) {
        // every report of the last second (or quarter) far after the run?
        double recent = offset;
        for (auto it = FOffsets.rbegin(); it != FOffsets.rend() && m - it->first < span; ++it)
          recent = std::min(recent, it->second);
        lost = recent > envelope + late;
        FLosing = FLosing || (lost && F.QuietLosses);
      }
    }
    if (lost) {
      StartRun(streamFrame, captureUs);
      m = 0;
      offset = 0;
      keep = true;
    }
  }
  if (keep || FOffsets.empty()) FOffsets.emplace_back(m, offset);
  while (m - FOffsets.front().first > int64_t(WindowSeconds * rate)) FOffsets.pop_front();
  ++FRunLength;
  if (!FEmitted || FRunLength <= YoungRun) {
    // Nothing of this run has been heard yet (or it has only begun): it is
    // moved onto its capture moments at once.
    const int64_t shift = int64_t(std::llround(Envelope() - double(FCorr) * usPerFrame));
    FRunBase += shift;
    for (auto &o : FOffsets) o.second -= double(shift);
  }

  // ---- onto the recording clock
  const int64_t monotonic = FRunBase + int64_t(std::llround(double(m + FCorr) * usPerFrame));
  int64_t recording = 0;
  if (!clock(monotonic, recording)) return;

  // Corrections: repeat frames when the run is early, drop when it is late.
  int64_t dups = 0, drops = 0;
  if (FEmitted) {
    const double off = Envelope() - double(FCorr) * usPerFrame;  // > 0: the run is early
    if (std::fabs(off) > StartCorrectingUs) FCorrecting = true;
    if (FCorrecting && std::fabs(off) <= StopCorrectingUs) {
      FCorrecting = false;
      FPending = 0;
    }
    if (FCorrecting) {
      FPending += double(frames) / FramesPerCorrection;
      const int64_t n = std::min<int64_t>({int64_t(FPending), int64_t(std::fabs(off) / usPerFrame), frames / 2});
      FPending -= double(n);
      (off > 0 ? dups : drops) = n;
    }
  }
  FCorr += dups - drops;
  FCorrTotal += dups - drops;

  // The buffer with the corrections spread evenly over it.
  FOut.clear();
  const int64_t n = dups + drops;
  if (n == 0) {
    FOut.assign(data, data + size_t(frames) * bpf);
  } else {
    FOut.reserve(size_t(frames + dups) * bpf);
    int64_t done = 0;
    for (int64_t i = 0; i < frames; ++i) {
      const bool here = done < n && i == (done + 1) * frames / (n + 1);
      const uint8_t *frame = data + size_t(i) * bpf;
      if (here && drops) {
        ++done;
        continue;
      }
      FOut.insert(FOut.end(), frame, frame + bpf);
      if (here && dups) {
        FOut.insert(FOut.end(), frame, frame + bpf);
        ++done;
      }
    }
  }

  // ---- gap-free output on the recording's frame grid
  const int64_t target = int64_t(std::floor(double(recording) * double(rate) / 1e6 + 0.5));
  int64_t start = target;
  if (FEmitted) {
    const int64_t tolerance = int64_t(JoinToleranceUs / usPerFrame);
    const int64_t gap = target - FNextFrame;
    if (gap >= -tolerance && gap <= tolerance) {
      start = FNextFrame;
    } else if (gap > 0 && leftOut && double(gap) * usPerFrame > double(BreakMicroseconds) &&
               double(recording - FLastRecording) > double(monotonic - FLastMonotonic) - double(BreakMicroseconds)) {
      start = target;
    } else if (gap > 0 && gap <= MaxFillSeconds * rate) {
      FOut.insert(FOut.begin(), size_t(gap) * bpf, F.SilenceByte);
      start = FNextFrame;
    } else if (gap < 0) {
      const int64_t cut = std::min<int64_t>(-gap, int64_t(FOut.size() / bpf));
      FOut.erase(FOut.begin(), FOut.begin() + std::ptrdiff_t(size_t(cut) * bpf));
      start = FNextFrame;
    }
  }
  if (start < 0) {
    const int64_t cut = std::min<int64_t>(-start, int64_t(FOut.size() / bpf));
    FOut.erase(FOut.begin(), FOut.begin() + std::ptrdiff_t(size_t(cut) * bpf));
    start = 0;
  }
  if (FOut.empty()) return;
  const int64_t outFrames = int64_t(FOut.size() / bpf);
  FEmitted = true;
  FNextFrame = start + outFrames;
  FLastMonotonic = monotonic;
  FLastRecording = recording;
  // (whole microseconds, rounded down: read back at the sample rate they
  // give the frame index again)
  emit(FOut.data(), FOut.size(), start * 1000000 / rate);
}
