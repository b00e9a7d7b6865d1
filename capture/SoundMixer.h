// Two (or more) sound streams of one recording mixed into one: each lane
// hands over gap-free PCM placed on the recording's sample grid (frame n is
// the sound of recording time n / rate, as TSoundStamper emits it), and the
// mixer adds the lanes sample by sample at the same grid frame, so that what
// each source captured at the same moment lands on the same sample.
//
// The mix of a stretch goes out once every live lane has delivered it. A lane
// that falls behind the furthest one by more than the lag allowed (a source
// that stalls, a monitor that is suspended) is heard as silence there: the
// other lanes go on, and what the late lane delivers for sound already mixed
// is dropped. A lane that has ended (its source went away) no longer holds
// the mix back at all.
//
// Samples: signed 16-bit or unsigned 8-bit, interleaved; sums are clipped.
// Thread-safe (each lane is fed from its own capture thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class TSoundMixer {
 public:
  struct TFormat {
    int SampleRate = 44100;
    int Channels = 2;
    int BitsPerSample = 16;  // 16 (signed) or 8 (unsigned)
  };
  // The mix: PCM and the grid frame of its first sample.
  using TEmit = std::function<void(const uint8_t *data, size_t bytes, int64_t frame)>;

  TSoundMixer(const TFormat &format, int lanes, int64_t maxLagFrames, TEmit emit);

  // Sound of a lane beginning at grid frame `frame` (whole frames).
  void Add(int lane, const uint8_t *data, size_t bytes, int64_t frame);
  // The lane's source is gone: the mix goes on without it. False once no
  // lane is left.
  bool EndLane(int lane);
  int LiveLanes() const;

  // The grid frame of a stamp the stamper gave (it rounds frame * 10^6 /
  // rate down to whole microseconds).
  static int64_t FrameOfStamp(int64_t pts, int sampleRate);
  static int64_t StampOfFrame(int64_t frame, int sampleRate) { return frame * 1000000 / sampleRate; }

 private:
  void MixOut();  // with FLock held

  TFormat F;
  int64_t FMaxLag;
  TEmit FEmit;
  mutable std::mutex FLock;
  struct TLane {
    bool Live = true;
    bool Started = false;
    int64_t End = 0;  // grid frame after its last delivered sample
  };
  std::vector<TLane> FLanes;
  bool FHaveBase = false;
  bool FEmitted = false;
  int64_t FBase = 0;             // grid frame of FSum[0]: the next to go out
  std::vector<int32_t> FSum;     // per sample (frames x channels), silence-centred
  std::vector<uint8_t> FOut;
};
