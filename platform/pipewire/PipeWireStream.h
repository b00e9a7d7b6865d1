// A PipeWire video stream received into memory: connects to a PipeWire
// remote (the file descriptor the desktop portal hands out), asks for raw
// 32-bit RGB pictures in shared memory and keeps the newest one, converted to
// B, G, R, X bytes (FFmpeg's bgr0), with its presentation time.
//
// libpipewire is loaded at run time, so a system without PipeWire still runs
// everything else; opening a stream there fails with a message naming it.
//
// Threads: PipeWire's own loop thread receives the pictures; Read and Ended
// may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace pipewire {

struct TPipeWireFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One picture: Width × Height pixels, rows top first, no padding.
struct TPicture {
  int Width = 0, Height = 0;
  std::vector<uint32_t> Pixels;  // B, G, R, X in memory
  int64_t Time = 0;              // presentation time, CLOCK_MONOTONIC µs
  uint64_t Serial = 0;           // 0: no picture yet
};

class TStream {
 public:
  // Takes over fd and connects to the node. Throws TPipeWireFailure.
  TStream(int fd, uint32_t node);
  ~TStream();
  TStream(const TStream &) = delete;
  TStream &operator=(const TStream &) = delete;

  // Waits until the stream has agreed on a picture size (or ended, or the
  // time is up); false when no size came.
  bool WaitForSize(int timeoutMs, int &width, int &height);
  // Calls f with the newest picture, which stays unchanged while f runs.
  void Read(const std::function<void(const TPicture &)> &f);
  // The bounding box (in the picture's pixels) of what changed since the
  // previous call; all of the picture after a new size; empty (0×0) when
  // nothing changed.
  void TakeChanges(int &x, int &y, int &width, int &height);
  // True once the stream has ended (the shared screen went away, PipeWire
  // stopped, an error); why says what happened.
  bool Ended(std::string &why);
  // The negotiated format, e.g. "BGRx 1920x1080" (empty before it).
  std::string Format();

  struct TState;

 private:
  std::unique_ptr<TState> FState;
};

// Converts rows of a 32-bit RGB format to B, G, R, X with X = 0xFF. format is
// PipeWire's video format id; false when the format is not one of the eight
// 32-bit RGB orders.
bool ConvertRows(uint32_t format, const uint8_t *src, int srcStride, int width, int height, uint32_t *dst);

}  // namespace pipewire
