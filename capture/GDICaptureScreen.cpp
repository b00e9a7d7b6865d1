// The screen half of gdicapture: a thread that copies the screen, a window or
// its client area at the frame rate, draws the cursor in, and queues each
// frame as one raw-video packet; and the flashing frame around the captured
// area.
#include <cmath>
#include <vector>

#include "capture/GDICaptureContext.h"
#include "capture/GDICaptureParse.h"
#include "platform/MonotonicClock.h"
#include "platform/x11/ScreenSource.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11FrameWindow.h"

namespace {

// Frame colours (0xRRGGBB): red, blue. The frame is red until capturing
// starts, then each flash takes the colour at ColorIdx and flips it; one
// index shared by every frame window.
const uint32_t CFrameColors[2] = {0xFF0000, 0x0000FF};
// fetch_xor hands out the old value, so the first flash gets 1 (blue) and leaves 0, the next gets
// red, and so on.
std::atomic<uint8_t> ColorIdx{1};
// Pixels of frame border; the frame window's rectangle is the captured area and its border lies
// outside it.
constexpr int FrameBorder = 2;
// The flash thread moves the frame every 10 ms and flashes every 50th time.
constexpr std::chrono::milliseconds FlashTick{10};
// 50 × 10 ms, so the colour changes every half second.
constexpr int FlashEvery = 50;

// Waits on the thread event up to `d`; true when told to end meanwhile.
template <class Duration>
bool WaitTerminated(TGDICaptureState *st, Duration d) {
    std::unique_lock<std::mutex> l(st->threadMutex);
    // With the predicate, the wait ends early only once Terminated is set, and it returns the
    // predicate's value even when the time runs out.
    return st->threadEvent.wait_for(l, d, [st] { return st->Terminated.load(); });
}

// Where the captured rectangle starts on the screen.
bool CaptureOrigin(x11::ScreenSource &src, const TGDICaptureState *st, int &x, int &y) {
    // The origin is read again for every frame, so a captured window is followed as it moves; the
    // offset counts from its rectangle, e.g. a window at (100,50) with offset 10,0 is grabbed from
    // (110,50).
    if (st->window_handle == 0) {
        x = st->x_off;
        y = st->y_off;
        return true;
    }
    x11::TRect r;
    bool ok = st->client ? src.ClientRect(st->window_handle, r) : src.WindowRect(st->window_handle, r);
    if (!ok)
        return false;
    x = r.Left + st->x_off;
    y = r.Top + st->y_off;
    return true;
}

void ScreenThreadExecute(TGDICaptureState *st) {
    AVFormatContext *s = st->s;
    x11::ScreenSource &src = *st->Source;
    gdicapture::TFrameClock clock(st->requested_framerate.num, st->requested_framerate.den);
    std::vector<uint8_t> bmp(static_cast<size_t>(st->bmp_size));
    // Only 32-bit pixels get past gdi_open_screen, so a row is 4 bytes per pixel and bmp_size is
    // stride × height.
    const int stride = st->width * 4;
    {
        std::unique_lock<std::mutex> l(st->threadMutex);
        // Nothing is grabbed before Started is set; a stop that comes first ends the thread
        // without a frame.
        st->threadEvent.wait(l, [st] { return st->Started.load() || st->Terminated.load(); });
    }
    while (!st->Terminated && !st->Stoped) {
        if (st->IsPaused()) {
            // The host's flag has no notification: look again shortly.
            if (WaitTerminated(st, std::chrono::milliseconds(10)))
                return;
            continue;
        }
        // Until the first frame is kept there is no origin, so that grab happens at once without
        // waiting.
        if (st->time_start != 0) {
            for (;;) {
                // The delay is recomputed after every wake-up, so an early or spurious one only
                // waits again for the rest.
                int64_t delay = clock.DueTime() - MonotonicMicroseconds();
                if (delay <= 0)
                    break;
                if (WaitTerminated(st, std::chrono::microseconds(delay)))
                    return;
            }
            int lost = clock.Advance(MonotonicMicroseconds());
            if (lost > 0)
                FF::av_log(s, AV_LOG_INFO,
                           "We lost %d frames. It might be caused by paused or bad performance or frame rate is "
                           "too high.\n",
                           lost);
        }
        int x = 0, y = 0;
        if (!CaptureOrigin(src, st, x, y) || !src.Grab({x, y, st->width, st->height}, bmp.data(), stride)) {
            // A grab that fails after Stoped is set is not reported and the thread just ends;
            // otherwise the failure ends the whole capture with EIO.
            if (!st->Stoped) {
                FF::av_log(s, AV_LOG_ERROR, "Failed to capture image (%s)\n", src.LastError().c_str());
                st->Fail(AVERROR(EIO));
            }
            return;
        }
        int64_t now = MonotonicMicroseconds();
        int64_t pts;
        int64_t expected = 0;
        // Only the thread whose exchange finds 0 sets the origin; that frame is stamped 0 and the
        // clock starts at the same moment, so the next frame is due one interval later. Stamps are
        // taken after the grab.
        if (st->time_start.compare_exchange_strong(expected, now)) {
            clock.Begin(now);
            pts = 0;
        } else {
            pts = now - st->time_start;
        }
        if (st->cursor) {
            x11::TCursorImage c;
            if (src.Cursor(c)) {
                x11::BlendCursor(c, x, y, bmp.data(), st->width, st->height, stride);
            } else {
                FF::av_log(s, AV_LOG_ERROR, "Could not get cursor info: %s\n", src.LastError().c_str());
                // One failed cursor query turns cursor drawing off for the rest of the capture, so
                // the error is logged once.
                st->cursor = 0;
            }
        }
        bool drop;
        int fullness = 0;
        {
            std::lock_guard<std::mutex> l(st->mutex);
            // The count includes dropped frames, so the four thresholds cycle over every grabbed
            // frame; it is raised under the same lock that guards the queue size it is read with.
            ++st->video_frame_num;
            drop = gdicapture::ShallWeDrop(st->curbufsize, s->max_picture_buffer, st->video_frame_num, fullness);
        }
        if (drop) {
            FF::av_log(s, AV_LOG_ERROR, "real-time buffer %d%% full! frame dropped!\n", fullness);
            // The clock has already moved on, so a dropped frame leaves a gap of one interval in
            // the stamps.
            continue;
        }
        // Enqueue has then already stopped capturing with ENOMEM.
        if (!st->Enqueue(st->screen_st_idx, bmp.data(), st->bmp_size, pts))
            return;
    }
}

// Top-left corner of the frame window (border B outside the captured area).
bool FrameTopLeft(x11::ScreenSource &src, const TGDICaptureState *st, int &x, int &y) {
    if (!CaptureOrigin(src, st, x, y))
        return false;
    x -= FrameBorder;
    y -= FrameBorder;
    return true;
}

void FlashThreadExecute(TGDICaptureState *st) {
    // This thread opens a connection of its own and never touches Source, which the screen thread
    // grabs with.
    std::unique_ptr<x11::ScreenSource> src;
    try {
        src = x11::OpenScreenSource();
    } catch (const x11::X11Failure &) {
        // Without a connection of its own the frame just stays where it is.
    }
    x11::X11FrameWindow &frame = *st->FrameForm;
    for (int tick = 1; !WaitTerminated(st, FlashTick); ++tick) {
        // Until capturing has started, the frame keeps its first colour, red.
        if (tick % FlashEvery == 0 && st->Started) {
            uint8_t idx = ColorIdx.fetch_xor(1);
            frame.SetColor(CFrameColors[idx & 1]);
        }
        int x, y;
        // Without a connection, or when the window's rectangle cannot be read, the frame is only
        // raised where it is.
        if (src && FrameTopLeft(*src, st, x, y))
            frame.MoveTo(x, y);  // raises it again when it has not moved
        else
            frame.Raise();
    }
}

}  // namespace

int gdi_parse_screen(Tgdi_capture *ctx) {
    TGDICaptureState *st = ctx->state;
    AVFormatContext *s = st->s;
    const char *rate = ctx->framerate_str ? ctx->framerate_str : "ntsc";
    if (FF::av_parse_video_rate(&st->requested_framerate, rate) < 0) {
        FF::av_log(s, AV_LOG_ERROR, "Could not parse framerate \"%s\".\n", rate);
        return AVERROR(EINVAL);
    }
    // Both parts of the rate must be positive, as TFrameClock divides by each.
    if (st->requested_framerate.num <= 0 || st->requested_framerate.den <= 0) {
        FF::av_log(s, AV_LOG_ERROR, "Invalid frame rate \"%s\".\n", rate);
        return AVERROR(EINVAL);
    }
    // Without video_size the requested size stays 0, and gdi_open_screen takes the window's or the
    // screen's size.
    if (ctx->video_size && *ctx->video_size) {
        if (FF::av_parse_video_size(&st->requested_width, &st->requested_height, ctx->video_size) < 0) {
            FF::av_log(s, AV_LOG_ERROR, "Could not parse video size \"%s\".\n", ctx->video_size);
            return AVERROR(EINVAL);
        }
        if (st->requested_width <= 0 || st->requested_height <= 0) {
            FF::av_log(s, AV_LOG_ERROR, "Invalid frame size \"%s\".\n", ctx->video_size);
            return AVERROR(EINVAL);
        }
    }
    if (ctx->capture_offset && *ctx->capture_offset &&
        !gdicapture::ParseCaptureOffset(ctx->capture_offset, st->x_off, st->y_off)) {
        FF::av_log(s, AV_LOG_ERROR, "Could not parse capture-offset \"%s\".\n", ctx->capture_offset);
        return AVERROR(EINVAL);
    }
    // capture_flags bits: 1 shows the frame, 2 takes the client area instead of the whole window,
    // and 4 draws the cursor.
    st->show_frame = (ctx->capture_flags & 1) ? 1 : 0;
    st->client = (ctx->capture_flags & 2) ? 1 : 0;
    st->cursor = (ctx->capture_flags & 4) ? 1 : 0;
    return 0;
}

int gdi_open_screen(Tgdi_capture *ctx) {
    TGDICaptureState *st = ctx->state;
    AVFormatContext *s = st->s;
    try {
        st->Source = x11::OpenScreenSource();
    } catch (const x11::X11Failure &e) {
        FF::av_log(s, AV_LOG_ERROR, "Could not get window DC (%s).\n", e.what());
        return AVERROR(EIO);
    }
    x11::ScreenSource &src = *st->Source;
    int screenWidth = src.ScreenWidth(), screenHeight = src.ScreenHeight();
    if (st->window_handle != 0) {
        x11::TRect r;
        bool ok = st->client ? src.ClientRect(st->window_handle, r) : src.WindowRect(st->window_handle, r);
        if (!ok) {
            FF::av_log(s, AV_LOG_ERROR, "Could not get window DC (%s).\n", src.LastError().c_str());
            return AVERROR(EIO);
        }
        st->width = r.Width;
        st->height = r.Height;
    } else {
        st->width = screenWidth;
        st->height = screenHeight;
    }
    // A requested size overrides the window's or screen's size, and then the area is cut to fit
    // the screen from the offset: with a 1920-pixel screen, x offset 100 and width 1920, the width
    // becomes 1820.
    if (st->requested_width > 0)
        st->width = st->requested_width;
    if (st->requested_height > 0)
        st->height = st->requested_height;
    if (st->x_off + st->width > screenWidth)
        st->width = screenWidth - st->x_off;
    if (st->y_off + st->height > screenHeight)
        st->height = screenHeight - st->y_off;
    st->bpp = src.BitsPerPixel();
    // A frame of no pixels is as useless as a negative one.
    if (st->width <= 0 || st->height <= 0 || st->bpp % 8 != 0) {
        FF::av_log(s, AV_LOG_ERROR, "Invalid properties, aborting.\n");
        return AVERROR(EIO);
    }
    if (st->bpp != 32) {
        FF::av_log(s, AV_LOG_ERROR, "image depth %i not supported ... aborting\n", st->bpp);
        return AVERROR(EIO);
    }
    st->pix_fmt = AV_PIX_FMT_BGRA;
    // 1820 × 1080 pixels take 1820 × 4 × 1080 = 7862400 bytes per frame, which is also the size of
    // every video packet.
    st->bmp_size = st->width * 4 * st->height;
    FF::av_log(s, AV_LOG_DEBUG, "Using Bitmap type %li, size %lix%lix%i, %i planes of width %li bytes\n", 0L,
               static_cast<long>(st->width), static_cast<long>(st->height), st->bpp, 1,
               static_cast<long>(st->width) * 4);
    // The thread waits for the first read before it touches Source, so the
    // opening thread may still use Source until read_header returns.
    st->ScreenThread = std::thread(ScreenThreadExecute, st);
    return 0;
}

int gdi_add_screen(Tgdi_capture *ctx) {
    TGDICaptureState *st = ctx->state;
    AVFormatContext *s = st->s;
    AVStream *stream = FF::avformat_new_stream(s, nullptr);
    if (!stream)
        return AVERROR(ENOMEM);
    st->screen_st_idx = stream->index;
    stream->id = 0;
    AVCodecParameters *par = stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_RAWVIDEO;
    par->width = st->width;
    par->height = st->height;
    par->format = st->pix_fmt;
    double fps = av_q2d(st->requested_framerate);
    // The raw rate: at 1920 × 1080 and 30000/1001 fps, 8294400 bytes × 29.97 × 8 is about 1.99
    // Gbit/s.
    par->bit_rate = std::llrint(st->bmp_size * fps * 8.0);
    par->bits_per_coded_sample = st->bpp;
    stream->r_frame_rate = st->requested_framerate;
    stream->avg_frame_rate = st->requested_framerate;
    stream->time_base = AVRational{1, 1000000};
    stream->pts_wrap_bits = 64;
    // Packets are passed on as queued, and the engine neither parses them nor probes the stream.
    s->flags |= AVFMT_FLAG_NOPARSE;
    s->probesize = 0;

    // The frame is optional: when its window cannot be made, or the origin cannot be read,
    // capturing goes on without it.
    if (st->show_frame) {
        int x = 0, y = 0;
        if (FrameTopLeft(*st->Source, st, x, y)) {
            try {
                st->FrameForm = std::make_unique<x11::X11FrameWindow>(
                    x11::TRect{x + FrameBorder, y + FrameBorder, st->width, st->height}, FrameBorder, CFrameColors[0]);
                // The flash thread starts only after FrameForm exists, since it dereferences it at
                // once.
                st->FlashThread = std::thread(FlashThreadExecute, st);
            } catch (const x11::X11Failure &e) {
                FF::av_log(s, AV_LOG_WARNING, "Could not show the capture frame: %s\n", e.what());
            }
        }
    }
    FF::av_log(s, AV_LOG_INFO, "ready for screen capturing %ix%ix%i at (%i,%i)\n", st->width, st->height, st->bpp,
               st->x_off, st->y_off);
    return 0;
}

void gdi_stop_screen(TGDICaptureState *st) {
    {
        // Setting Terminated under threadMutex means no thread can check the predicate, miss the
        // change and then sleep through the notification.
        std::lock_guard<std::mutex> l(st->threadMutex);
        st->Terminated = true;
    }
    st->threadEvent.notify_all();
    // Each thread is joined before what it uses is freed: the flash thread before FrameForm, and
    // the screen thread before Source.
    if (st->FlashThread.joinable())
        st->FlashThread.join();
    st->FrameForm.reset();
    if (st->ScreenThread.joinable())
        st->ScreenThread.join();
    st->Source.reset();
}
