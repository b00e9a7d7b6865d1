// The pure rules of the gdicapture input: names, offsets, frame clock, drops.
#include <gtest/gtest.h>

#include "capture/GDICaptureParse.h"

using namespace gdicapture;

// Only names that fit the grammar but hold an unconvertible number fill err; a wrong key, a bare
// number, an empty string or a leading space fail with err left empty.
TEST(GDICaptureNameTest, Grammar) {
    struct Case {
        const char *Name;
        bool Ok;
        bool Screen;
        uint64_t Handle;
        bool Wave;
        int64_t Device;
        bool ConversionError;
    } cases[] = {
        {"video=", true, true, 0, false, -1, false},
        {"video=123", true, true, 123, false, -1, false},
        {"audio=", true, false, 0, true, -1, false},
        {"audio=2", true, false, 0, true, 2, false},
        {"video=77:audio=-1", true, true, 77, true, -1, false},
        {"audio=-1:video=", true, true, 0, true, -1, false},
        {"audio=3:video=4194305", true, true, 4194305, true, 3, false},
        {"video=abc", false, false, 0, false, -1, true},
        {"audio=1x", false, false, 0, false, -1, true},
        {"video=1:audio=z", false, false, 0, false, -1, true},
        {"Audio=-1", false, false, 0, false, -1, false},
        {"0", false, false, 0, false, -1, false},
        {"abc", false, false, 0, false, -1, false},
        {"", false, false, 0, false, -1, false},
        {" video=1", false, false, 0, false, -1, false},
    };
    for (const Case &c : cases) {
        TInputName n;
        std::string err;
        ASSERT_EQ(ParseInputName(c.Name, n, err), c.Ok) << c.Name;
        EXPECT_EQ(!err.empty(), c.ConversionError) << c.Name;
        // The fields of a failed parse are left unchecked.
        if (!c.Ok)
            continue;
        EXPECT_EQ(n.Screen, c.Screen) << c.Name;
        EXPECT_EQ(n.WindowHandle, c.Handle) << c.Name;
        EXPECT_EQ(n.Wave, c.Wave) << c.Name;
        EXPECT_EQ(n.Device, c.Device) << c.Name;
    }
}

TEST(GDICaptureNameTest, CaptureOffset) {
    struct Case {
        const char *Text;
        bool Ok;
        int X, Y;
    } cases[] = {
        {"10,20", true, 10, 20}, {"-5,7", true, -5, 7}, {"1700,0", true, 1700, 0},
        {"10", false, 0, 0},     {"10;20", false, 0, 0}, {"10,20x", false, 0, 0},
        {"10,", false, 0, 0},    {",20", false, 0, 0},   {"10,20,30", false, 0, 0},
    };
    for (const Case &c : cases) {
        // Starting from -99, a parse that reports success without writing the values would fail
        // the checks, since no expected value is -99.
        int x = -99, y = -99;
        ASSERT_EQ(ParseCaptureOffset(c.Text, x, y), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_EQ(x, c.X) << c.Text;
            EXPECT_EQ(y, c.Y) << c.Text;
        }
    }
}

TEST(GDICaptureClockTest, LateFramesSkipWholeIntervals) {
    // Times are in microseconds: at 10 frames per second the interval is 100,000.
    TFrameClock clock(10, 1);  // 10 frames per second
    const int64_t t0 = 5'000'000'000;
    clock.Begin(t0);
    // The second frame comes at once after the first.
    EXPECT_EQ(clock.DueTime(), t0);
    // Advance returns how many frames were lost; the next due time is laid on the grid from t0,
    // not from the arrival 3000 µs late.
    EXPECT_EQ(clock.Advance(t0 + 3000), 0);
    EXPECT_EQ(clock.DueTime(), t0 + 100'000);
    // On time.
    EXPECT_EQ(clock.Advance(t0 + 100'000), 0);
    EXPECT_EQ(clock.DueTime(), t0 + 200'000);
    // 250 ms late: two frames lost, the next one 300 ms after the missed due time.
    EXPECT_EQ(clock.Advance(t0 + 450'000), 2);
    EXPECT_EQ(clock.DueTime(), t0 + 500'000);
    // Less than one interval late loses nothing.
    EXPECT_EQ(clock.Advance(t0 + 599'000), 0);
    EXPECT_EQ(clock.DueTime(), t0 + 600'000);
}

TEST(GDICaptureClockTest, NtscDueTimesStayOnTheGrid) {
    // The interval, 1001e6 / 30000 ≈ 33,366.67 µs, is not whole, so due times have to come from
    // the frame count: a rounded step would be off by up to 2000 µs after 3000 frames, far outside
    // the 1 µs allowed.
    TFrameClock clock(30000, 1001);
    const int64_t t0 = 123'456'789'000;
    clock.Begin(t0);
    // Advancing at t0 takes the first frame, so DueTime then gives frame k = 1.
    clock.Advance(t0);
    for (int k = 1; k <= 3000; ++k) {
        int64_t due = clock.DueTime();
        EXPECT_NEAR(static_cast<double>(due - t0), k * 1001e6 / 30000, 1.0) << k;
        clock.Advance(due);
    }
}

TEST(GDICaptureDropTest, ThresholdsCycle) {
    const int64_t limit = 1000;
    int fullness = 0;
    // Frame numbers 1, 2, 3, 4 use 75, 87, 100, 62 %.
    struct Case {
        int64_t Queued;
        uint32_t Frame;
        bool Drop;
    } cases[] = {
        {740, 1, false}, {750, 1, true}, {869, 2, false}, {870, 2, true},
        {999, 3, false}, {1000, 3, true}, {619, 4, false}, {620, 4, true},
        {620, 5, false},
    };
    // A queue equal to the threshold drops: 750 of 1000 is exactly 75 %; frame 5 keeps 620, as the
    // 75 % threshold applies again after the cycle of four.
    for (const Case &c : cases)
        EXPECT_EQ(ShallWeDrop(c.Queued, limit, c.Frame, fullness), c.Drop) << c.Queued << " #" << c.Frame;
    // With a limit of 0 nothing is dropped, whatever is queued.
    EXPECT_FALSE(ShallWeDrop(5000, 0, 1, fullness));
}
