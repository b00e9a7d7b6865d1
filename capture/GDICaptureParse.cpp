/*
 * Turns the input name and the capture-offset text into values, schedules the screen frames and
 * decides which frames to drop when the queue fills. The two parsers only read text and report
 * failure by returning false. TFrameClock keeps one running count: Begin sets it, DueTime reads it
 * and Advance moves it on, so Begin must come first. ShallWeDrop keeps no state, since the caller
 * supplies the queue size, the limit and a frame count of its own.
 */
#include "capture/GDICaptureParse.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace gdicapture {

namespace {

// The whole text as a decimal integer (strtoll's rules: leading blanks and a
// sign allowed). An empty text is not a number.
bool ToInteger(const std::string &text, int64_t &value, std::string &error) {
    if (text.empty()) {
        error = "empty number";
        return false;
    }
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0') {
        error = "'" + text + "' is not a valid integer value";
        return false;
    }
    if (errno == ERANGE) {
        error = "'" + text + "' is out of range";
        return false;
    }
    value = v;
    return true;
}

}  // namespace

bool ParseInputName(const std::string &name, TInputName &out, std::string &ConversionError) {
    out = TInputName{};
    ConversionError.clear();
    std::string videoText, audioText;
    bool video = false, audio = false;
    // This half's text runs from after the first prefix to the first occurrence of the other
    // half's separator, and the rest is the other half's: 'video=5:audio=2' gives '5' and '2',
    // while 'video=:audio=' gives two empty texts, so handle 0 and device -1.
    auto split = [&](const char *first, const char *second, std::string &firstText, std::string &secondText,
                     bool &secondFound) {
        std::string rest = name.substr(std::strlen(first));
        size_t at = rest.find(second);
        if (at == std::string::npos) {
            firstText = rest;
        } else {
            firstText = rest.substr(0, at);
            secondText = rest.substr(at + std::strlen(second));
            secondFound = true;
        }
    };
    if (name.rfind("video=", 0) == 0) {
        video = true;
        split("video=", ":audio=", videoText, audioText, audio);
    } else if (name.rfind("audio=", 0) == 0) {
        audio = true;
        split("audio=", ":video=", audioText, videoText, video);
    } else {
        return false;
    }
    if (video) {
        int64_t h = 0;
        if (!videoText.empty() && !ToInteger(videoText, h, ConversionError))
            return false;
        out.Screen = true;
        out.WindowHandle = static_cast<uint64_t>(h);
    }
    if (audio) {
        int64_t d = -1;
        if (!audioText.empty() && !ToInteger(audioText, d, ConversionError))
            return false;
        out.Wave = true;
        out.Device = d;
    }
    return true;
}

bool ParseCaptureOffset(const std::string &text, int &x, int &y) {
    const char *p = text.c_str();
    char *end = nullptr;
    errno = 0;
    long vx = std::strtol(p, &end, 10);
    // errno is cleared once before both conversions, so a range error in X is still caught by the
    // test after Y; strtol skips leading blanks, so '10, -5' is accepted.
    if (end == p || *end != ',')
        return false;
    p = end + 1;
    long vy = std::strtol(p, &end, 10);
    if (end == p || *end != '\0' || errno == ERANGE)
        return false;
    x = static_cast<int>(vx);
    y = static_cast<int>(vy);
    return true;
}

TFrameClock::TFrameClock(int rateNum, int rateDen)
    : FInterval(static_cast<double>(rateDen) / rateNum),
      FIntervalUs(std::llround(FInterval * 1000000.0)),
      FRate(static_cast<double>(rateNum) / rateDen) {}

// Stores the origin times the rate, so DueTime gives timeStart back; each Advance adds 1000000,
// one interval in these units, and due times are recomputed from this product instead of summing
// rounded intervals.
void TFrameClock::Begin(int64_t timeStart) { FTimeFrame = std::llround(static_cast<double>(timeStart) * FRate); }

int64_t TFrameClock::DueTime() const { return std::llround(static_cast<double>(FTimeFrame) * FInterval); }

int TFrameClock::Advance(int64_t now) {
    int64_t delay = DueTime() - now;
    // At 30000/1001 fps the interval is 33367 µs, so a frame 100000 µs late loses 2 and the due
    // time moves 3 intervals on.
    int64_t lost = delay < 0 && FIntervalUs > 0 ? (-delay) / FIntervalUs : 0;
    FTimeFrame += lost * 1000000;
    FTimeFrame += 1000000;
    return static_cast<int>(lost);
}

bool ShallWeDrop(int64_t queued, int64_t limit, uint32_t frameNum, int &fullness) {
    static const uint8_t dropscore[4] = {62, 75, 87, 100};
    // Thresholds by frameNum % 4 are 1 → 75, 2 → 87, 3 → 100 and 0 → 62; at 80 of 100 bytes frame
    // 5 is dropped and frame 6 kept.
    fullness = limit > 0 ? static_cast<int>(queued * 100 / limit) : 0;
    if (limit <= 0)
        return false;
    return dropscore[frameNum % 4] <= fullness;
}

}  // namespace gdicapture
