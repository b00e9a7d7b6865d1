// Helpers shared by the files of the transcoding job (not for other units).
#pragma once

#include <cstdint>

#include "engine/FFLoad.h"

inline constexpr const char *kCheckLogMsg =
    "Please check error log message(reported by RURudaze) to find out more detail information.";
inline constexpr AVRational kTimeBaseQ{1, AV_TIME_BASE};

// The job's one clock (monotonic, microseconds).
inline int64_t NowMicro() { return FF::av_gettime_relative(); }

// Round to the nearest integer, ties to even.
int64_t RoundEven(double v);

// Whether an audio encoder takes a last frame shorter than its frame size
// as it is (without it, libavcodec pads that frame with silence).
bool TakesShortLastFrame(const AVCodecContext *enc);
