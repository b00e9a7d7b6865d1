/*
 * Mixes lanes of PCM into one int32 sum buffer that starts at grid frame FBase. Add decodes each
 * buffer and adds it at its grid frames; MixOut then emits the stretch every live lane has
 * reached, within the lag, clips it to the sample format and removes it from the front of the sum.
 * EndLane marks a lane dead and mixes again, so a stretch held back only by that lane goes out.
 * FLock guards all this state.
 */
#include "capture/SoundMixer.h"

#include <algorithm>

TSoundMixer::TSoundMixer(const TFormat &format, int lanes, int64_t maxLagFrames, TEmit emit)
    : F(format), FMaxLag(std::max<int64_t>(0, maxLagFrames)), FEmit(std::move(emit)), FLanes(size_t(std::max(1, lanes))) {
  // Formats out of range become 1 channel and 44100 Hz, and any sample size other than 8 bits
  // becomes 16.
  if (F.Channels <= 0) F.Channels = 1;
  if (F.SampleRate <= 0) F.SampleRate = 44100;
  if (F.BitsPerSample != 8) F.BitsPerSample = 16;
}

int64_t TSoundMixer::FrameOfStamp(int64_t pts, int sampleRate) {
  // pts = floor(n * 10^6 / rate) lies less than one microsecond under
  // n * 10^6 / rate, which is less than one frame: rounding up gives n.
  const int64_t num = pts * sampleRate;
  // This rounds up on both signs of zero: at 44100 Hz, frame 1 has pts 22, and 22 * 44100 = 970200
  // rounds up to frame 1.
  return num >= 0 ? (num + 999999) / 1000000 : -((-num) / 1000000);
}

int TSoundMixer::LiveLanes() const {
  std::lock_guard<std::mutex> l(FLock);
  return int(std::count_if(FLanes.begin(), FLanes.end(), [](const TLane &x) { return x.Live; }));
}

void TSoundMixer::Add(int lane, const uint8_t *data, size_t bytes, int64_t frame) {
  if (lane < 0 || size_t(lane) >= FLanes.size()) return;
  const int bytesPerSample = F.BitsPerSample / 8, ch = F.Channels;
  const int64_t frames = int64_t(bytes / size_t(bytesPerSample * ch));
  if (frames <= 0) return;
  std::lock_guard<std::mutex> l(FLock);
  TLane &me = FLanes[size_t(lane)];
  if (!me.Live) return;
  if (!FHaveBase) {
    FHaveBase = true;
    FBase = frame;
  }
  int64_t skip = 0;  // frames of this buffer already mixed and gone
  if (frame < FBase) {
    if (!FEmitted) {
      // Nothing has gone out yet: the mix begins earlier.
      FSum.insert(FSum.begin(), size_t((FBase - frame) * ch), 0);
      FBase = frame;
    } else {
      // Once output has begun, the part before FBase is already gone: with FBase 1000 and a
      // 20-frame buffer at 990, frames 990 to 999 are skipped.
      skip = std::min(frames, FBase - frame);
    }
  }
  const int64_t end = frame + frames;
  if (end > FBase + int64_t(FSum.size()) / ch) FSum.resize(size_t((end - FBase) * ch), 0);
  for (int64_t i = skip; i < frames; ++i) {
    int32_t *out = FSum.data() + (frame + i - FBase) * ch;
    for (int c = 0; c < ch; ++c) {
      const size_t at = size_t(i * ch + c);
      const int32_t v = bytesPerSample == 2 ? int32_t(int16_t(uint16_t(data[2 * at]) | uint16_t(data[2 * at + 1]) << 8))
                                            : int32_t(data[at]) - 128;
      out[c] += v;
    }
  }
  me.Started = true;
  me.End = std::max(me.End, end);
  MixOut();
}

bool TSoundMixer::EndLane(int lane) {
  std::lock_guard<std::mutex> l(FLock);
  if (lane >= 0 && size_t(lane) < FLanes.size()) FLanes[size_t(lane)].Live = false;
  MixOut();
  return std::any_of(FLanes.begin(), FLanes.end(), [](const TLane &x) { return x.Live; });
}

void TSoundMixer::MixOut() {
  if (!FHaveBase) return;
  // Up to where every live lane has delivered, but never further behind
  // the furthest lane than the lag allowed.
  int64_t furthest = INT64_MIN, ready = INT64_MAX;
  for (const TLane &x : FLanes) {
    if (!x.Started) continue;
    furthest = std::max(furthest, x.End);
  }
  if (furthest == INT64_MIN) return;
  for (const TLane &x : FLanes)
    if (x.Live) ready = std::min(ready, x.Started ? x.End : INT64_MIN);
  if (ready == INT64_MAX) ready = furthest;  // no live lane: what there is goes out
  // Lanes ending at 5000 and 3000 with a lag of 1024 give max(3000, 3976) = 3976.
  ready = std::max(ready, furthest - FMaxLag);
  ready = std::min(ready, FBase + int64_t(FSum.size()) / F.Channels);
  if (ready <= FBase) return;
  const size_t samples = size_t((ready - FBase) * F.Channels);
  const int bytesPerSample = F.BitsPerSample / 8;
  FOut.resize(samples * size_t(bytesPerSample));
  for (size_t i = 0; i < samples; ++i) {
    if (bytesPerSample == 2) {
      const int16_t v = int16_t(std::clamp<int32_t>(FSum[i], -32768, 32767));
      FOut[2 * i] = uint8_t(uint16_t(v) & 0xff);
      FOut[2 * i + 1] = uint8_t(uint16_t(v) >> 8);
    } else {
      FOut[i] = uint8_t(std::clamp<int32_t>(FSum[i], -128, 127) + 128);
    }
  }
  const int64_t start = FBase;
  FSum.erase(FSum.begin(), FSum.begin() + std::ptrdiff_t(samples));
  FBase = ready;
  FEmitted = true;
  // The callback runs with FLock held, so it must not call back into this mixer.
  FEmit(FOut.data(), FOut.size(), start);
}
