// The frame slots of a recording at a constant frame rate, on the recording
// clock (µs): slot k begins k / rate seconds into the recording. A frame is
// grabbed at the start of its slot and stamped with that slot, also when it
// comes late; the next is due at the start of the following slot.
//
// Stamped with its grab moment instead, a frame late by half a slot would be
// counted to the next slot, and the engine's constant frame rate would then
// show every later picture one slot after it was grabbed (40 ms at 25 fps,
// for the rest of the recording).
#pragma once

#include <algorithm>
#include <cstdint>

class TFrameSlots {
 public:
  explicit TFrameSlots(int rate) : FRate(std::max(rate, 1)) {}

  // When the next frame is due (the first at once).
  int64_t Due() const { return FDue; }

  // A frame grabbed at `now` (not before Due()): the stamp of its slot, the
  // last one begun by then. The next is due at the start of the following
  // slot: the slots missed by a late frame are not caught up in a burst.
  int64_t Take(int64_t now) {
    int64_t slot = std::max<int64_t>(now, 0) * FRate / 1000000;
    while (Start(slot + 1) <= now) ++slot;
    FDue = Start(slot + 1);
    return Start(slot);
  }

  void Reset() { FDue = 0; }

 private:
  int64_t Start(int64_t k) const { return k * 1000000 / FRate; }
  int64_t FRate;
  int64_t FDue = 0;
};
