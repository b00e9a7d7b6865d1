/*
 * Keeps one TLiveClock per key in a process-wide map guarded by RegistryLock. Of makes a clock on
 * first use, and Release resets that clock in place rather than erasing it, so references already
 * handed out stay valid. At turns a monotonic moment into recording time, with the first call
 * fixing the origin. SetPaused reads the monotonic clock itself to open or close a paused stretch.
 */
#include "capture/LiveClock.h"

#include <map>
#include <memory>

namespace {
std::mutex RegistryLock;
std::map<const void *, std::unique_ptr<TLiveClock>> &Registry() {
  static std::map<const void *, std::unique_ptr<TLiveClock>> clocks;
  return clocks;
}
}  // namespace

TLiveClock &TLiveClock::Of(const void *key) {
  std::lock_guard<std::mutex> lock(RegistryLock);
  // operator[] inserts an empty pointer for a key not seen before, and the next line fills it.
  auto &slot = Registry()[key];
  if (!slot) slot = std::make_unique<TLiveClock>();
  return *slot;
}

void TLiveClock::Release(const void *key) {
  std::lock_guard<std::mutex> lock(RegistryLock);
  // Kept alive: an input thread may still hold a reference while it ends.
  // The entry is reset instead, so the next recording starts afresh.
  auto it = Registry().find(key);
  if (it == Registry().end()) return;
  TLiveClock &c = *it->second;
  std::lock_guard<std::mutex> clockLock(c.FLock);
  c.FStarted = false;
  c.FOrigin = c.FPausedTotal = c.FPauseStart = 0;
  c.FPaused = false;
}

int64_t TLiveClock::At(int64_t t) {
  std::lock_guard<std::mutex> lock(FLock);
  if (!FStarted) {
    FStarted = true;
    FOrigin = t;
  }
  int64_t paused = FPausedTotal;
  // A pause still open counts up to t: with origin 1000, 200 paused before, and a pause opened at
  // 5000, t 6000 gives 6000 - 1000 - 1200 = 3800.
  if (FPaused && t > FPauseStart) paused += t - FPauseStart;
  return t - FOrigin - paused;
}

bool TLiveClock::Started() {
  std::lock_guard<std::mutex> lock(FLock);
  return FStarted;
}

void TLiveClock::SetPaused(bool paused) {
  std::lock_guard<std::mutex> lock(FLock);
  if (paused == FPaused) return;
  const int64_t now = MonotonicMicroseconds();
  if (paused) {
    FPauseStart = now;
  } else {
    FPausedTotal += now - FPauseStart;
  }
  FPaused = paused;
}
