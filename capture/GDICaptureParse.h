// The pure rules of the gdicapture input: its input-name grammar, the
// capture-offset text, the frame schedule and the drop rule.
#pragma once

#include <cstdint>
#include <string>

namespace gdicapture {

// "video=H", "video=H:audio=D", "audio=D", "audio=D:video=H" (prefixes at the
// very start, letter case counts). Empty H = 0 (the whole screen), empty D =
// -1 (the default device).
struct TInputName {
    bool Screen = false;
    uint64_t WindowHandle = 0;
    bool Wave = false;
    int64_t Device = -1;
};
// False when the name does not follow the grammar; ConversionError is set
// (non-empty) when a handle or device text is not an integer.
bool ParseInputName(const std::string &name, TInputName &out, std::string &ConversionError);

// "X,Y": two decimal integers separated by a comma, nothing else.
bool ParseCaptureOffset(const std::string &text, int &x, int &y);

// The frame clock of the screen thread. Times are microseconds of the
// monotonic clock. The first frame is taken at once and sets the origin;
// after that each frame is due one interval after the previous due time,
// and a frame late by whole intervals skips them instead of catching up.
class TFrameClock {
public:
    TFrameClock(int rateNum, int rateDen);
    // First frame: the origin.
    void Begin(int64_t timeStart);
    // When the next frame is due.
    int64_t DueTime() const;
    // Called once the due time has been waited for (at now): returns the
    // frames lost by lateness and moves on to the following frame.
    int Advance(int64_t now);
    int64_t IntervalMicroseconds() const { return FIntervalUs; }

private:
    double FInterval;     // seconds per frame
    int64_t FIntervalUs;
    double FRate;         // frames per second
    int64_t FTimeFrame = 0;  // due time × frame rate
};

// The real-time buffer rule: with the queue at `queued` bytes of `limit`,
// frame number `frameNum` (counted from 1) is dropped when the fill
// percentage reaches that frame's threshold (75, 87, 100, 62, … %).
// fullness receives the percentage. A limit of 0 drops nothing.
bool ShallWeDrop(int64_t queued, int64_t limit, uint32_t frameNum, int &fullness);

}  // namespace gdicapture
