#include "platform/pulse/PulseCapture.h"

#include <pulse/pulseaudio.h>

#include <cstring>

#include "platform/MonotonicClock.h"

namespace pulse {

namespace {

// The server hands data over in fragments of about this length; the wanted
// buffers are assembled from them. 20 ms keeps the delivery of a buffer
// close to the moment its last sample was recorded.
constexpr uint32_t FragmentMilliseconds = 20;

}  // namespace

PulseCapture::PulseCapture(const std::string &sourceName, const PulseCaptureFormat &format, size_t bufferBytes,
                           DataHandler onData, EndHandler onEnd, const int32_t *pauseFlag)
    : FFormat(format), FOnData(std::move(onData)), FOnEnd(std::move(onEnd)), FPauseFlag(pauseFlag) {
    if (format.BitsPerSample != 8 && format.BitsPerSample != 16)
        throw PulseError(PA_ERR_NOTSUPPORTED, "Only 8 and 16 bits per sample are supported.");
    pa_sample_spec spec{};
    spec.format = format.BitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    spec.rate = format.SampleRate;
    spec.channels = format.Channels;
    if (!pa_sample_spec_valid(&spec))
        throw PulseError(PA_ERR_INVALID, "Invalid sample format: " + std::to_string(format.SampleRate) + " Hz, " +
                                             std::to_string(format.Channels) + " channels.");
    size_t frame = format.BytesPerFrame();
    size_t size = bufferBytes - bufferBytes % frame;
    FBuffer.assign(size < frame ? frame : size, 0);

    FCtx = std::make_unique<PulseContext>("Kestrova recorder");
    PulseContext::Lock lock(*FCtx);
    pa_context_set_state_callback(FCtx->Context(), &PulseCapture::ContextStateCallback, this);
    FStream = pa_stream_new(FCtx->Context(), "Recording", &spec, nullptr);
    if (!FStream)
        throw FCtx->LastError("Could not create the recording stream");
    pa_stream_set_state_callback(FStream, &PulseCapture::StateCallback, this);
    pa_stream_set_read_callback(FStream, &PulseCapture::ReadCallback, this);

    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // (uint32_t)-1: the server's choice
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(FragmentMilliseconds * 1000, &spec));
    // DONT_MOVE: a recording of a device that goes away must end, not carry
    // on silently from another device.
    // Timing updates on their own: the source's latency places the sound.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                PA_STREAM_AUTO_TIMING_UPDATE);
    const char *dev = sourceName.empty() ? nullptr : sourceName.c_str();
    auto cleanup = [this] {
        pa_stream_set_state_callback(FStream, nullptr, nullptr);
        pa_stream_set_read_callback(FStream, nullptr, nullptr);
        pa_stream_disconnect(FStream);
        pa_stream_unref(FStream);
        FStream = nullptr;
    };
    if (pa_stream_connect_record(FStream, dev, &attr, flags) < 0) {
        PulseError err = FCtx->LastError("Could not open the sound source");
        cleanup();
        throw err;
    }
    try {
        FCtx->WaitLocked([this] { return pa_stream_get_state(FStream) == PA_STREAM_READY; },
                         [this] {
                             if (!PA_STREAM_IS_GOOD(pa_stream_get_state(FStream)))
                                 throw FCtx->LastError("Could not open the sound source");
                         });
    } catch (...) {
        cleanup();
        throw;
    }
    const char *actual = pa_stream_get_device_name(FStream);
    FSourceName = actual ? actual : sourceName;
    FEnded = false;
}

PulseCapture::~PulseCapture() {
    if (FStream) {
        PulseContext::Lock lock(*FCtx);
        // With the lock held no callback is running; after this none will.
        FEnded = true;
        pa_context_set_state_callback(FCtx->Context(), nullptr, nullptr);
        pa_stream_set_state_callback(FStream, nullptr, nullptr);
        pa_stream_set_read_callback(FStream, nullptr, nullptr);
        pa_stream_disconnect(FStream);
        pa_stream_unref(FStream);
        FStream = nullptr;
    }
    FCtx.reset();
}

bool PulseCapture::Paused() const {
    return FPauseFlag && __atomic_load_n(FPauseFlag, __ATOMIC_ACQUIRE) != 0;
}

int64_t PulseCapture::ReadIndexCaptureTime(pa_stream *s) const {
    // Everything waiting to be read was recorded by now: the sample at the
    // read index that much sound earlier, and earlier still by what the
    // device itself held (the source's latency in the stream's timing).
    // (The stream's interpolated latency is not used: measured on a monitor
    // it wanders by ±6 ms over seconds and is off by up to 0.6 s for the
    // first half second of a stream.) A late read makes this moment late,
    // never early: the stamper keeps the earliest of them.
    const int64_t now = MonotonicMicroseconds();
    const size_t waiting = pa_stream_readable_size(s);
    const int64_t bytesPerSecond = int64_t(FFormat.SampleRate) * int64_t(FFormat.BytesPerFrame());
    int64_t t = now;
    if (waiting != size_t(-1) && bytesPerSecond > 0)
        t -= int64_t(waiting) * 1000000 / bytesPerSecond;
    const pa_timing_info *timing = pa_stream_get_timing_info(s);
    if (timing && timing->source_usec < 1000000)
        t -= int64_t(timing->source_usec);
    return t;
}

void PulseCapture::ReadCallback(pa_stream *s, size_t, void *userdata) {
    auto *self = static_cast<PulseCapture *>(userdata);
    while (!self->FEnded && pa_stream_readable_size(s) > 0) {
        const int64_t captured = self->ReadIndexCaptureTime(s);
        const void *data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(s, &data, &bytes) < 0) {
            self->End(pa_context_errno(self->FCtx->Context()),
                      pa_strerror(pa_context_errno(self->FCtx->Context())));
            return;
        }
        if (bytes == 0)
            break;
        if (data) {
            self->Consume(static_cast<const uint8_t *>(data), bytes, captured);
        } else {
            // A hole: the server lost data. Fill it with silence so later
            // sound keeps its place in time.
            std::vector<uint8_t> silence(bytes, self->FFormat.BitsPerSample == 8 ? 0x80 : 0);
            self->Consume(silence.data(), bytes, captured);
        }
        pa_stream_drop(s);
    }
}

void PulseCapture::Consume(const uint8_t *data, size_t bytes, int64_t captured) {
    const size_t frame = FFormat.BytesPerFrame();
    const int64_t bytesPerSecond = int64_t(FFormat.SampleRate) * int64_t(frame);
    if (Paused()) {
        FFill = 0;
        FStreamFrames += bytes / frame;
        return;
    }
    size_t done = 0;
    while (done < bytes && !FEnded) {
        if (FFill == 0) {
            FBufferStart = captured + int64_t(done) * 1000000 / bytesPerSecond;
            FBufferFrame = FStreamFrames + done / frame;
        }
        size_t n = std::min(bytes - done, FBuffer.size() - FFill);
        std::memcpy(FBuffer.data() + FFill, data + done, n);
        FFill += n;
        done += n;
        if (FFill == FBuffer.size()) {
            FFill = 0;
            if (FOnData)
                FOnData(FBuffer.data(), FBuffer.size(), FBufferStart, FBufferFrame);
        }
    }
    FStreamFrames += bytes / frame;
}

void PulseCapture::End(int code, const std::string &message) {
    if (FEnded)
        return;
    FEnded = true;
    if (FOnEnd)
        FOnEnd(code, message);
}

void PulseCapture::StateCallback(pa_stream *s, void *userdata) {
    auto *self = static_cast<PulseCapture *>(userdata);
    self->FCtx->Signal();
    pa_stream_state_t st = pa_stream_get_state(s);
    if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) {
        int code = pa_context_errno(self->FCtx->Context());
        self->End(code, pa_strerror(code));
    }
}

void PulseCapture::ContextStateCallback(pa_context *c, void *userdata) {
    auto *self = static_cast<PulseCapture *>(userdata);
    self->FCtx->Signal();
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) {
        int code = pa_context_errno(c);
        self->End(code, pa_strerror(code));
    }
}

}  // namespace pulse
