// The clock of one recording, shared by all its live inputs (the painted
// frames, the sound capture): one time origin, and the paused stretches left
// out, so that what happened on screen and at the microphone at the same
// moment gets the same time stamp, before and after any pause.
//
// A recording's inputs find its clock by a key they all know: the address of
// the recording's pause flag (the sound input gets it as "-pause_pointer").
//
// Times are microseconds of CLOCK_MONOTONIC. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/MonotonicClock.h"

class TLiveClock {
 public:
  // The clock of the recording with this key, made on first use.
  static TLiveClock &Of(const void *key);
  // Forgets the clock (the recording has ended); the next Of starts afresh.
  static void Release(const void *key);

  // The recording time of a monotonic moment: its distance from the origin
  // minus the time paused before it. The first call fixes the origin at that
  // moment (or at an earlier one given).
  int64_t At(int64_t monotonicMicroseconds);
  int64_t Now() { return At(MonotonicMicroseconds()); }
  bool Started();

  // Called by the owner of the pause flag when it changes.
  void SetPaused(bool paused);

 private:
  std::mutex FLock;
  bool FStarted = false;
  int64_t FOrigin = 0;
  int64_t FPausedTotal = 0;
  bool FPaused = false;
  int64_t FPauseStart = 0;
};
