// A recording stream from one PulseAudio source that hands over fixed-size
// buffers of PCM, in order, the way a sound card's driver returns filled
// buffers. The stream has its own server connection; its main-loop thread is
// the capture thread: the data and end handlers run there.
//
// Pause: while the host's flag (a 32-bit value the host owns) is non-zero,
// everything the source delivers is dropped, including a partly filled
// buffer, so no sound of a paused stretch reaches a buffer.
//
// End: when the server goes away, the source disappears or the stream fails,
// OnEnd is called once with PulseAudio's error text; no buffer follows.
//
// Threads: construct and destroy on any thread but the capture thread. The
// handlers must not call back into this object or block for long.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/pulse/PulseContext.h"

struct pa_stream;

namespace pulse {

struct PulseCaptureFormat {
    uint32_t SampleRate = 44100;
    uint8_t Channels = 2;
    int BitsPerSample = 16;  // 8 (unsigned) or 16 (signed, little-endian)
    size_t BytesPerFrame() const { return static_cast<size_t>(Channels) * static_cast<size_t>(BitsPerSample / 8); }
};

class PulseCapture {
public:
    // A full buffer. captureTimeUs is the CLOCK_MONOTONIC time (microseconds)
    // at which its first sample was recorded at the latest: the moment its
    // piece of sound was read, less the sound waiting to be read with and
    // after it and the source's own latency from the server's timing. Late
    // reads make it later, by milliseconds or, in a stall, more; it is never
    // early. streamFrame is the index of
    // that sample frame in the stream: every frame the source delivered
    // counts, also those dropped while paused, so that a gap in the index
    // tells how much sound was left out.
    using DataHandler =
        std::function<void(const uint8_t *data, size_t bytes, int64_t captureTimeUs, uint64_t streamFrame)>;
    // The stream has ended by itself; code is PulseAudio's error number.
    using EndHandler = std::function<void(int code, const std::string &message)>;

    // Opens the source (empty name = the server's default source) and starts
    // recording at once. bufferBytes is rounded down to whole sample frames
    // (at least one). Throws PulseError when the server or the source cannot
    // be opened.
    PulseCapture(const std::string &sourceName, const PulseCaptureFormat &format, size_t bufferBytes,
                 DataHandler onData, EndHandler onEnd, const int32_t *pauseFlag = nullptr);
    // Stops recording; no handler runs after the destructor has begun.
    ~PulseCapture();
    PulseCapture(const PulseCapture &) = delete;
    PulseCapture &operator=(const PulseCapture &) = delete;

    size_t BufferBytes() const { return FBuffer.size(); }
    // The name of the source actually recorded.
    const std::string &SourceName() const { return FSourceName; }

private:
    static void ReadCallback(pa_stream *s, size_t nbytes, void *userdata);
    static void StateCallback(pa_stream *s, void *userdata);
    static void ContextStateCallback(struct pa_context *c, void *userdata);
    void Consume(const uint8_t *data, size_t bytes, int64_t captureTimeUs);
    int64_t ReadIndexCaptureTime(pa_stream *s) const;
    void End(int code, const std::string &message);
    bool Paused() const;

    PulseCaptureFormat FFormat;
    DataHandler FOnData;
    EndHandler FOnEnd;
    const int32_t *FPauseFlag;
    std::vector<uint8_t> FBuffer;
    size_t FFill = 0;
    int64_t FBufferStart = 0;  // capture time of the buffer's first sample
    uint64_t FBufferFrame = 0;  // stream index of the buffer's first sample frame
    uint64_t FStreamFrames = 0;  // sample frames the source has delivered
    bool FEnded = true;  // main-loop thread or under its lock; false once recording
    std::string FSourceName;
    std::unique_ptr<PulseContext> FCtx;
    pa_stream *FStream = nullptr;
};

}  // namespace pulse
