// Frames keep to the slots of the constant frame rate, however late they come.
#include <gtest/gtest.h>

#include "app/FrameSlots.h"

namespace {

TEST(FrameSlots, ALateFrameKeepsItsSlotAndTheNextIsDueAtTheFollowingOne) {
  struct Case {
    int Rate;
    double LateBy;        // of a slot, for the frame of slot 3
    int64_t Stamp3;       // its stamp
    int64_t NextSlotAt;   // when the frame after it is due, and its stamp
  };
  const Case cases[] = {
      {25, 0.0, 120000, 160000},
      {25, 0.3, 120000, 160000},
      {25, 0.6, 120000, 160000},   // counted to the slot it was due in, not the nearest one
      {25, 0.99, 120000, 160000},
      {25, 1.4, 160000, 200000},   // a slot missed: the next slot after it, no burst
      {15, 0.0, 200000, 266666},   // slot starts rounded down to whole µs
      {15, 0.6, 200000, 266666},
      {30, 2.5, 166666, 200000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.Rate << " fps, late by " << c.LateBy);
    TFrameSlots slots(c.Rate);
    int64_t last = -1;
    for (int k = 0; k < 3; ++k) {
      // on time, at the start of the slot or a little after it
      const int64_t stamp = slots.Take(slots.Due() + (k == 1 ? 900 : 0));
      EXPECT_EQ(stamp, int64_t(k) * 1000000 / c.Rate);
      EXPECT_GT(stamp, last);
      last = stamp;
    }
    const int64_t due = slots.Due();
    EXPECT_EQ(due, 3 * 1000000 / c.Rate);
    EXPECT_EQ(slots.Take(due + int64_t(c.LateBy * 1e6 / c.Rate)), c.Stamp3);
    EXPECT_EQ(slots.Due(), c.NextSlotAt);
    // The frame after it, on time, has the slot it was due in: no later
    // frame is shifted by the late one.
    EXPECT_EQ(slots.Take(slots.Due()), c.NextSlotAt);
  }
}

}  // namespace
