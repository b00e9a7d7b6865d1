// The gdicapture format as a whole: options, input name, packet queue,
// reading and release. The two producers are in GDICaptureScreen.cpp and
// GDICaptureWave.cpp.
#include "capture/GDICapture.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <ctime>

#include "capture/GDICaptureContext.h"
#include "capture/GDICaptureParse.h"
#include "engine/FFRegistry.h"

namespace {

// The option table uses these offsets to write each parsed option into the Tgdi_capture that
// FFmpeg allocates as priv_data.
#define OFFSET(x) offsetof(Tgdi_capture, x)
#define DEC AV_OPT_FLAG_DECODING_PARAM

// Entries with the unit "capture_flags" are named bits of capture_flags: showframe 1, client 2,
// cursor 4. The default 7 sets all three. The table ends at the entry with a null name.
const AVOption options[] = {
    {"video_size", "A string describing frame size, such as 640x480 or hd720.", OFFSET(video_size),
     AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0, DEC, nullptr},
    {"framerate", "", OFFSET(framerate_str), AV_OPT_TYPE_STRING, {.str = "ntsc"}, 0, 0, DEC, nullptr},
    {"capture_offset", "%d,%d: offset on x and y against the final source window", OFFSET(capture_offset),
     AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0, DEC, nullptr},
    {"capture_flags", "", OFFSET(capture_flags), AV_OPT_TYPE_FLAGS, {.i64 = 7}, INT_MIN, INT_MAX, DEC,
     "capture_flags"},
    {"showframe", "show frame", 0, AV_OPT_TYPE_CONST, {.i64 = 1}, INT_MIN, INT_MAX, DEC, "capture_flags"},
    {"client", "capture client dc instead of window dc", 0, AV_OPT_TYPE_CONST, {.i64 = 2}, INT_MIN, INT_MAX, DEC,
     "capture_flags"},
    {"cursor", "capture cursor", 0, AV_OPT_TYPE_CONST, {.i64 = 4}, INT_MIN, INT_MAX, DEC, "capture_flags"},
    {"sample_rate", "set audio sampling rate (in Hz)", OFFSET(sample_rate), AV_OPT_TYPE_INT, {.i64 = 44100}, 0,
     INT_MAX, DEC, nullptr},
    {"channels", "set number of audio channels", OFFSET(channels), AV_OPT_TYPE_INT, {.i64 = 2}, 0, INT_MAX, DEC,
     nullptr},
    {"sample_fmt", "set sample format", OFFSET(sample_fmt_str), AV_OPT_TYPE_STRING, {.str = "s16"}, 0, 0, DEC,
     nullptr},
    {"wavebufsize", "waveIn buffer size", OFFSET(wave_bufsize), AV_OPT_TYPE_INT, {.i64 = 65536}, 0, INT_MAX, DEC,
     nullptr},
    // An address: 64 bits wide on this platform.
    {"pause_pointer", "integer value of pause flag pointer", OFFSET(Paused), AV_OPT_TYPE_INT64, {.i64 = 0},
     static_cast<double>(INT64_MIN), static_cast<double>(INT64_MAX), DEC, nullptr},
    {"wave_source", "record this sound source (by the server's name) instead of the device number",
     OFFSET(wave_source), AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0, DEC, nullptr},
    {"mix_source", "a second sound source (by the server's name) mixed into the sound", OFFSET(mix_source),
     AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0, DEC, nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_FLAGS, {.i64 = 0}, 0, 0, 0, nullptr},
};

// Used for log prefixes: FFmpeg requires the AVClass pointer to be the first field of the context,
// so the context can be read as that pointer.
const char *ItemName(void *ctx) { return (*static_cast<const AVClass **>(ctx))->class_name; }

// Built by a function so every AVClass field not set here is zero.
AVClass MakeClass() {
    AVClass c{};
    c.class_name = "ScreenCaptureFormat";
    c.item_name = ItemName;
    c.option = options;
    c.version = LIBAVUTIL_VERSION_INT;
    return c;
}

const AVClass gdi_capture_class = MakeClass();

void ReleaseResource(Tgdi_capture *ctx) {
    TGDICaptureState *st = ctx->state;
    // read_close after a failed read_header finds state already null and returns here.
    if (!st)
        return;
    // Raised before the producers are stopped, so readers and producer threads see the stop while
    // the threads are being joined.
    st->Stoped = 1;
    // Producers first (each waits for its thread), then the queue.
    gdi_stop_screen(st);
    gdi_stop_wave(st);
    delete st;
    ctx->state = nullptr;
}

int gdi_capture_read_header(AVFormatContext *s) {
    auto *ctx = static_cast<Tgdi_capture *>(s->priv_data);
    // Frames are big; let the real-time buffer hold several of them.
    s->max_picture_buffer *= 10;

    gdicapture::TInputName name;
    std::string conversionError;
    // The parser's own message is logged only when it wrote one. The usage line always follows,
    // and the open fails with EINVAL.
    if (!gdicapture::ParseInputName(s->url ? s->url : "", name, conversionError)) {
        if (!conversionError.empty())
            FF::av_log(s, AV_LOG_ERROR, "Failed to parse \"%s\": %s\n", s->url, conversionError.c_str());
        FF::av_log(s, AV_LOG_ERROR, "Invalid parameters, it should be \"video=hwnd:audio=device_id\"\n");
        return AVERROR(EINVAL);
    }

    auto *st = new TGDICaptureState;
    // Stored in ctx at once so that ReleaseResource can find and free it on any later failure.
    ctx->state = st;
    st->s = s;
    // The pause_pointer option holds an address as an integer. Its default of 0 gives a null
    // PauseFlag.
    st->PauseFlag = reinterpret_cast<const int32_t *>(static_cast<intptr_t>(ctx->Paused));
    st->screen = name.Screen;
    st->window_handle = name.WindowHandle;
    st->wave = name.Wave;
    st->device = name.Device;

    int ret = 0;
    // Each producer runs parse, open and add, stopping at the first negative result. On failure
    // everything is released, including a screen producer already opened, and that error is
    // returned.
    if (st->screen) {
        if ((ret = gdi_parse_screen(ctx)) < 0 || (ret = gdi_open_screen(ctx)) < 0 || (ret = gdi_add_screen(ctx)) < 0) {
            ReleaseResource(ctx);
            return ret;
        }
    }
    if (st->wave) {
        if ((ret = gdi_parse_wave(ctx)) < 0 || (ret = gdi_open_wave(ctx)) < 0 || (ret = gdi_add_wave(ctx)) < 0) {
            ReleaseResource(ctx);
            return ret;
        }
    }
    return 0;
}

int gdi_capture_read_packet(AVFormatContext *s, AVPacket *pkt) {
    auto *ctx = static_cast<Tgdi_capture *>(s->priv_data);
    TGDICaptureState *st = ctx->state;
    if (!st)
        return AVERROR_EOF;
    // Only the first read sees 0. Taking and dropping threadMutex before notify_all orders the
    // notification after any waiter that holds that mutex.
    if (st->Started.exchange(1) == 0) {
        // The screen thread waits for the first read.
        { std::lock_guard<std::mutex> l(st->threadMutex); }
        st->threadEvent.notify_all();
    }

    // A producer's recorded negative error is reported if there is one. Otherwise the read ends
    // with AVERROR_EOF.
    auto stopped = [st] {
        int e = st->error.load();
        return e < 0 ? e : AVERROR_EOF;
    };
    if (st->Stoped)
        return stopped();
    std::unique_lock<std::mutex> lock(st->mutex);
    for (;;) {
        // Packets leave in the order the producers queued them. The node's data moves into pkt,
        // the empty node is freed, and curbufsize shrinks by the same size.
        if (!st->queue.empty()) {
            AVPacket *node = st->queue.front();
            st->queue.pop_front();
            FF::av_packet_move_ref(pkt, node);
            FF::av_packet_free(&node);
            st->curbufsize -= pkt->size;
            return pkt->size;
        }
        if (s->flags & AVFMT_FLAG_NONBLOCK) {
            FF::av_log(s, AV_LOG_DEBUG, "non-block, need read again\n");
            return AVERROR(EAGAIN);
        }
        // Waits at most one second, and the predicate absorbs spurious wake-ups. A timeout returns
        // EAGAIN rather than looping, so the caller polls again.
        bool woken = st->event.wait_for(lock, std::chrono::milliseconds(1000),
                                        [st] { return !st->queue.empty() || st->Stoped.load(); });
        if (!woken) {
            FF::av_log(s, AV_LOG_DEBUG, "wait timeout, need read again\n");
            return AVERROR(EAGAIN);
        }
        // Checked after waking, so a stop ends the read even when packets arrived together with
        // it.
        if (st->Stoped)
            return stopped();
    }
}

int gdi_capture_read_close(AVFormatContext *s) {
    ReleaseResource(static_cast<Tgdi_capture *>(s->priv_data));
    return 0;
}

}  // namespace

TGDICaptureState::~TGDICaptureState() {
    // Frees packets that were never read, once the producers have stopped.
    for (AVPacket *p : queue)
        FF::av_packet_free(&p);
    queue.clear();
}

void TGDICaptureState::Fail(int code) {
    int expected = 0;
    // Only the first error is kept: once error is nonzero, the exchange fails and later codes are
    // dropped.
    error.compare_exchange_strong(expected, code);
    Stoped = 1;
    {
        // A reader inside wait_for holds mutex between its predicate check and its wait. Locking
        // it here means the notify cannot fall into that gap.
        std::lock_guard<std::mutex> l(mutex);
    }
    event.notify_all();
}

// Copies size bytes into a new packet. An allocation failure stops the whole capture with ENOMEM
// and returns false to the producer.
bool TGDICaptureState::Enqueue(int streamIndex, const uint8_t *data, int size, int64_t pts) {
    AVPacket *node = FF::av_packet_alloc();
    if (!node) {
        FF::av_log(s, AV_LOG_ERROR, "av_mallocz() error\n");
        Fail(AVERROR(ENOMEM));
        return false;
    }
    if (FF::av_new_packet(node, size) < 0) {
        FF::av_packet_free(&node);
        FF::av_log(s, AV_LOG_ERROR, "av_new_packet() error\n");
        Fail(AVERROR(ENOMEM));
        return false;
    }
    node->stream_index = streamIndex;
    node->pts = pts;
    std::memcpy(node->data, data, static_cast<size_t>(size));
    {
        // curbufsize changes under the same lock as the queue, matching the decrement done when a
        // packet is read.
        std::lock_guard<std::mutex> l(mutex);
        queue.push_back(node);
        curbufsize += size;
    }
    event.notify_all();
    return true;
}

void register_gdicapture() {
    TInputFormatDef def;
    def.name = "gdicapture";
    def.long_name = "GDI(Screen/Wave) capture";
    // With AVFMT_NOFILE, libavformat opens no I/O for the url, and read_header parses the url
    // itself.
    def.flags = AVFMT_NOFILE;
    def.priv_class = &gdi_capture_class;
    // FFmpeg allocates priv_data of this size zero-filled and then applies the option defaults
    // through the class.
    def.priv_data_size = sizeof(Tgdi_capture);
    def.read_header = gdi_capture_read_header;
    def.read_packet = gdi_capture_read_packet;
    def.read_close = gdi_capture_read_close;
    RegisterInputFormat(def);
}
