// The time stamps of one captured sound stream on a recording's clock.
//
// A sound source hands over buffers of PCM, each with its place in the
// source's stream (the index of its first sample frame, counting every frame
// the source produced, also those the caller dropped, e.g. while paused) and
// the moment that first frame was captured, as the sound server reports it.
// Those moments jitter by some milliseconds from buffer to buffer, and the
// device's sample clock runs a little faster or slower than the monotonic
// clock.
//
// The stamper makes of them one gap-free run of samples whose stamps follow
// the sample count: frame n of the output has the stamp n / rate on the
// recording clock. It keeps that run on the capture moments (the earliest
// over the last 30 s, as their 10th percentile: a moment is reported late
// when the reading was late) by dropping or repeating single sample frames,
// at most one in 1000, so that the device's clock drift is taken up smoothly and
// never as a step. What the capture moments say only while the
// recording has not started yet is taken at once: the run is moved there.
//
// A disagreement of more than BreakMicroseconds (sound the server lost, for a
// whole second; or moments before the run, three in a row) starts a new run at the
// new capture moments; on the output the gap it leaves is
// filled with silence and an overlap is cut, so the sound stays gap-free and
// in its place. Only where the caller left frames out on purpose (their
// stream index jumps: a pause) and the recording clock did not leave that
// time out too, a gap of more than BreakMicroseconds stays in the stamps
// (a gap the recording clock left out is sound lost, filled).
// Sound from before the recording's origin is cut.
//
// One object per stream; not thread-safe (the stream's capture thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

class TSoundStamper {
 public:
  struct TFormat {
    int SampleRate = 44100;
    int BytesPerFrame = 4;
    uint8_t SilenceByte = 0;  // 0x80 for unsigned 8-bit samples
    // The server may lose sound without saying so: its sample count then
    // falls behind the capture moments for good (a PipeWire server skips the
    // cycles its graph could not run in time). Such a lag is taken up after
    // QuietLossSeconds rather than a whole second, from QuietLossMicroseconds.
    // The same server first delivers a stream later by whole graph cycles
    // (21.3 ms each at 1024 frames and 48 kHz) and stays so, with no sound
    // lost (measured: steps of one and two cycles, three in all); only what
    // it cannot hold back any longer is lost. So until a lag beyond
    // LateDeliveryMicroseconds has shown a loss, a smaller one is kept: else
    // each such step would become a gap of silence and put the rest late.
    // Once sound has been lost, every further lag of a cycle is a loss.
    bool QuietLosses = false;
  };
  // The recording time (µs) of a monotonic moment; false while the recording
  // has not started (nothing is emitted then).
  using TClock = std::function<bool(int64_t monotonicUs, int64_t &recordingUs)>;
  // Sound for the recording: PCM and the recording time of its first frame.
  using TEmit = std::function<void(const uint8_t *data, size_t bytes, int64_t pts)>;

  static constexpr int64_t BreakMicroseconds = 100000;
  static constexpr int64_t QuietLossMicroseconds = 20000;
  static constexpr int64_t LateDeliveryMicroseconds = 80000;
  static constexpr double QuietLossSeconds = 0.25;

  explicit TSoundStamper(const TFormat &format);

  // A captured buffer (whole frames; a partial frame at the end is ignored).
  void Push(const uint8_t *data, size_t bytes, uint64_t streamFrame, int64_t captureUs, const TClock &clock,
            const TEmit &emit);

  // Buffers seen in the current run (a run is trusted after a few).
  int RunLength() const { return FRunLength; }
  // Frames repeated (+) or dropped (-) so far to follow the capture moments.
  int64_t Corrections() const { return FCorrTotal; }

 private:
  void StartRun(uint64_t streamFrame, int64_t captureUs);
  double Envelope() const;

  TFormat F;
  // The run in monotonic time: input frame m (counted from FRunFrame) is
  // stamped FRunBase + (m + FCorr) / rate.
  bool FInRun = false;
  uint64_t FInputEnd = 0;           // stream index after the last buffer
  uint64_t FRunFrame = 0;
  int64_t FRunBase = 0;
  int64_t FCorr = 0;
  int FRunLength = 0;
  // Capture moment minus the run's time, µs, by input frame; latest last.
  std::deque<std::pair<int64_t, double>> FOffsets;
  int FEarly = 0;                   // reports in a row far before the run
  bool FLosing = false;             // a quiet lag has shown sound lost (QuietLosses)
  bool FCorrecting = false;
  double FPending = 0;              // corrections earned but not yet made, frames
  int64_t FCorrTotal = 0;
  // The output on the recording clock.
  bool FEmitted = false;
  int64_t FNextFrame = 0;           // recording-clock frame index of the next output frame
  std::vector<uint8_t> FOut;
  // Where the last output was placed: monotonic and recording time.
  int64_t FLastMonotonic = 0, FLastRecording = 0;
};
