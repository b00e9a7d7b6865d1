// The video codec choice of MP4, MOV and FLV recordings (the VideoCodec
// setting) and whether the loaded FFmpeg libraries can encode H.264.
//
// Threads: the GUI thread.
#pragma once

#include <QString>
#include <functional>

// True when the FFmpeg libraries (loaded from CLibAVPath or the system here if
// they are not yet) have the libx264 encoder; otherwise false with the reason
// in AWhy. Tests may replace the probe.
bool H264EncoderAvailable(QString &AWhy);
std::function<bool(QString &)> &H264EncoderProbe();
