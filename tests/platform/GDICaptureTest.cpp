// The gdicapture input on the test desktop, opened the way the engine opens
// it: avformat_open_input with the registered format and its options.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "capture/GDICapture.h"
#include "engine/FFLoad.h"
#include "engine/FFRegistry.h"
#include "platform/MonotonicClock.h"
#include "platform/pulse/PulseContext.h"
#include "platform/x11/ScreenSource.h"
#include "platform/x11/X11Connection.h"
#include "tests/platform/ChildProcess.h"

using namespace std::chrono_literals;
using Options = std::vector<std::pair<std::string, std::string>>;

namespace {

// Shared by the log callback, which may run on capture threads, and by TakeLog on the test thread.
std::mutex LogMutex;
std::string LogText;

void LogCallback(void *, int level, const char *fmt, va_list vl) {
    // FFmpeg levels grow with verbosity, so this keeps errors, warnings and info and skips verbose
    // and debug lines.
    if (level > AV_LOG_INFO)
        return;
    char line[1024];
    int n = vsnprintf(line, sizeof line, fmt, vl);
    if (n < 0)
        return;
    // vsnprintf returns the full length it wanted, so a message over 1023 characters is clamped to
    // what the buffer holds.
    std::string text(line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
    std::lock_guard<std::mutex> l(LogMutex);
    LogText += text;
}

std::string TakeLog() {
    std::lock_guard<std::mutex> l(LogMutex);
    std::string t;
    // Swapping returns the text and empties the store in one locked step, so each check sees only
    // messages since the previous TakeLog.
    t.swap(LogText);
    return t;
}

class GDICaptureEnv : public ::testing::Environment {
public:
    // Runs once before any test: libraries, log callback, and the registration that lets
    // FindInputFormat find gdicapture.
    void SetUp() override {
        ASSERT_TRUE(FFLoader.Load(CEncoderLibraries)) << FFLoader.LastErrMsg();
        FF::av_log_set_callback(LogCallback);
        register_gdicapture();
    }
};
// gtest takes ownership of the environment; initialising a namespace-scope variable makes the
// registration happen before main runs the tests.
const auto *Env = ::testing::AddGlobalTestEnvironment(new GDICaptureEnv);

// Opens the device the way the engine does and keeps the result in Ret; on failure
// avformat_open_input leaves Ic null, which the destructor checks.
struct Input {
    Input(const std::string &name, const Options &opts = {}) {
        AVDictionary *d = nullptr;
        for (const auto &[k, v] : opts)
            FF::av_dict_set(&d, k.c_str(), v.c_str(), 0);
        Ret = FF::avformat_open_input(&Ic, name.c_str(), FindInputFormat("gdicapture"), &d);
        // Options the format did not consume stay in d and are discarded here unchecked.
        FF::av_dict_free(&d);
        Pkt = FF::av_packet_alloc();
    }
    ~Input() {
        FF::av_packet_free(&Pkt);
        if (Ic)
            FF::avformat_close_input(&Ic);
    }
    // The next packet's size, retrying while the input says "try again",
    // until the deadline; else the read's error.
    int Next(std::chrono::milliseconds within = 3000ms) {
        auto end = std::chrono::steady_clock::now() + within;
        for (;;) {
            // Releasing the previous packet before each read means Pkt holds only the latest
            // packet, and is empty after a failed read.
            FF::av_packet_unref(Pkt);
            int r = FF::av_read_frame(Ic, Pkt);
            if (r == 0)
                return Pkt->size;
            // With a zero deadline a single try is made, so Next(0ms) returns EAGAIN at once when
            // nothing is queued; the polling loops below rely on that.
            if (r != AVERROR(EAGAIN) || std::chrono::steady_clock::now() >= end)
                return r;
        }
    }
    AVFormatContext *Ic = nullptr;
    AVPacket *Pkt = nullptr;
    int Ret = 0;
};

// The pause_pointer option takes the flag's address as a decimal integer, so the flag must outlive
// the Input; tests change it with atomic stores because it is read while capture runs.
std::string PauseAddress(const int32_t *flag) { return std::to_string(reinterpret_cast<intptr_t>(flag)); }

// A window of one colour on a connection of the test's own.
class TestWindow {
public:
    // Channels are scaled from 8 to 16 bits by 257, so 0xFF becomes 0xFFFF; override_redirect
    // keeps the window manager from moving or decorating the window, so it keeps the given place
    // and size.
    TestWindow(x11::X11Connection &conn, int x, int y, int w, int h, uint32_t rgb) : FConn(conn) {
        Display *d = conn.Get();
        XColor c{};
        c.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
        c.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
        c.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
        XAllocColor(d, DefaultColormap(d, conn.Screen()), &c);
        XSetWindowAttributes a{};
        a.background_pixel = c.pixel;
        a.override_redirect = True;
        a.event_mask = ExposureMask;
        Id = XCreateWindow(d, conn.Root(), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                           CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect | CWEventMask,
                           &a);
        XMapRaised(d, Id);
        XSync(d, False);
        // Waits up to 5 s for the first Expose, polling the connection every 50 ms, so the window
        // is drawn before anything is captured; without one the constructor still returns.
        auto end = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < end) {
            XEvent e;
            if (XCheckWindowEvent(d, Id, ExposureMask, &e))
                break;
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, 50);
        }
    }
    ~TestWindow() { Destroy(); }
    // Can be called more than once, as Id is zeroed; XSync makes the server destroy the window
    // before the test goes on.
    void Destroy() {
        if (Id) {
            XDestroyWindow(FConn.Get(), Id);
            XSync(FConn.Get(), False);
            Id = 0;
        }
    }
    Window Id = 0;

private:
    // A reference: the connection must outlive the window, which the tests ensure by declaring it
    // first.
    x11::X11Connection &FConn;
};

// Assumes rows of exactly width pixels with no padding, as the asserted packet sizes w*h*4 show;
// on a little-endian machine a BGRA pixel reads as 0xAARRGGBB, so colour 0x2080C0 appears as
// 0xFF2080C0.
uint32_t PixelAt(const AVPacket *p, int width, int x, int y) {
    return reinterpret_cast<const uint32_t *>(p->data)[static_cast<size_t>(y) * width + x];
}

uint32_t ScreenPixel(x11::ScreenSource &src, int x, int y) {
    uint32_t v = 0;
    // A one-pixel grab straight into v, compared below against the same constants as PixelAt.
    src.Grab({x, y, 1, 1}, reinterpret_cast<uint8_t *>(&v), 4);
    return v;
}

// Left channel of stereo s16 packets.
void AppendLeft(const AVPacket *p, std::vector<int16_t> &left) {
    // Each 4-byte frame holds left then right as little-endian s16; the i + 3 < size test skips a
    // trailing partial frame.
    for (int i = 0; i + 3 < p->size; i += 4)
        left.push_back(static_cast<int16_t>(p->data[i] | (p->data[i + 1] << 8)));
}

// Counts upward zero crossings and divides the cycles between the first and last by the samples
// between them: for 1000 Hz at 44100 Hz, 11 crossings 441 samples apart give 10 × 44100 / 441 =
// 1000. Fewer than two crossings give 0.
double FrequencyByCrossings(const std::vector<int16_t> &s, double rate) {
    size_t first = 0, last = 0, count = 0;
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (count++ == 0)
                first = i;
            last = i;
        }
    return count < 2 ? 0 : (count - 1) * rate / static_cast<double>(last - first);
}

// Plays a 1000 Hz sine at amplitude 0.25 on both channels in real time to the default Pulse sink
// until the returned object is destroyed; the ChildProcess, neither copyable nor movable, is
// returned through guaranteed copy elision.
testutil::ChildProcess PlayTone() {
    return testutil::ChildProcess({"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                   "aevalsrc=0.25*sin(2*PI*1000*t)|0.25*sin(2*PI*1000*t):s=44100", "-f", "pulse",
                                   "default"});
}

}  // namespace

TEST(GDICaptureAudioTest, FiveSecondsOfAToneInBufferSizedPacketsFromStampZero) {
    auto tone = PlayTone();
    std::this_thread::sleep_for(300ms);  // let the player reach the sink
    Input in("audio=-1", {{"sample_rate", "44100"}, {"channels", "2"}});
    ASSERT_EQ(in.Ret, 0) << TakeLog();
    ASSERT_EQ(in.Ic->nb_streams, 1u);
    const AVCodecParameters *par = in.Ic->streams[0]->codecpar;
    EXPECT_EQ(par->codec_id, AV_CODEC_ID_PCM_S16LE);
    EXPECT_EQ(par->sample_rate, 44100);
    EXPECT_EQ(par->ch_layout.nb_channels, 2);
    EXPECT_EQ(par->block_align, 4);
    // A time base of 1/1000000 makes every pts below a count of microseconds.
    EXPECT_EQ(in.Ic->streams[0]->time_base.den, 1000000);

    // 65536 bytes of 44.1 kHz stereo s16: 371.5 ms per packet; 14 make 5.2 s.
    const double bufferUs = 65536.0 / 4 / 44100 * 1e6;
    // A packet per buffer, but for the frames by which the stamps keep to
    // the capture moments (single frames repeated or dropped; at the start,
    // while the first moments are few, a little silence added or sound cut):
    // the packets are one gap-free run, each stamped by its first frame's
    // place in it.
    std::vector<int64_t> pts;
    std::vector<int16_t> left;
    std::vector<int> sizes;
    int64_t frames = 0;
    for (int i = 0; i < 14; ++i) {
        const int size = in.Next();
        ASSERT_GT(size, 0) << i << TakeLog();
        EXPECT_EQ(size % 4, 0) << i;
        sizes.push_back(size);
        EXPECT_EQ(in.Pkt->stream_index, 0);
        // The expected pts is the count of frames already delivered turned into microseconds with
        // truncation: after one buffer of 16384 frames, 16384 × 1000000 / 44100 = 371519.
        EXPECT_EQ(in.Pkt->pts, frames * 1000000 / 44100) << i;
        frames += size / 4;
        pts.push_back(in.Pkt->pts);
        AppendLeft(in.Pkt, left);
    }
    EXPECT_EQ(pts[0], 0);
    // nth_element puts the median of the 14 sizes at index 7; 17 frames × 4 bytes is about one
    // frame in 1000 of a buffer's 16384.
    std::nth_element(sizes.begin(), sizes.begin() + 7, sizes.end());
    EXPECT_NEAR(sizes[7], 65536, 17 * 4) << "most packets are a buffer, but for at most one frame in 1000";
    for (size_t i = 1; i < pts.size(); ++i)
        EXPECT_NEAR(static_cast<double>(pts[i] - pts[i - 1]), bufferUs, 40000) << i;
    // The 14th packet starts 13 buffers into the run.
    EXPECT_NEAR(static_cast<double>(pts.back()), 13 * bufferUs, 60000);
    EXPECT_NEAR(FrequencyByCrossings(left, 44100), 1000.0, 5.0);
    int peak = 0;
    for (int16_t v : left)
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    // 0.25 × 32768 = 8192 is the peak of the played tone.
    EXPECT_NEAR(peak, 8192, 300);
}

TEST(GDICaptureAudioTest, NothingArrivesWhilePausedAndTheStampsShowTheGap) {
    auto tone = PlayTone();
    int32_t paused = 0;
    // 8821 is one byte past a multiple of the frame size, so packets are 8820 bytes.
    Input in("audio=", {{"wavebufsize", "8821"}, {"pause_pointer", PauseAddress(&paused)}});
    ASSERT_EQ(in.Ret, 0) << TakeLog();
    ASSERT_EQ(in.Next(), 8820);  // rounded down to whole sample frames
    EXPECT_EQ(in.Pkt->pts, 0);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(in.Next(), 8820);
    __atomic_store_n(&paused, 1, __ATOMIC_RELEASE);
    // What was queued before the pause still comes out.
    int64_t last = in.Pkt->pts;
    auto pausedAt = std::chrono::steady_clock::now();
    int r;
    // Next(0ms) drains what was queued before the pause; the loop stops at the first result that
    // is not a full buffer.
    while ((r = in.Next(0ms)) == 8820)
        last = in.Pkt->pts;
    EXPECT_EQ(r, AVERROR(EAGAIN));
    // For two seconds every poll must find nothing.
    while (std::chrono::steady_clock::now() - pausedAt < 2s)
        ASSERT_EQ(in.Next(0ms), AVERROR(EAGAIN));
    __atomic_store_n(&paused, 0, __ATOMIC_RELEASE);
    ASSERT_EQ(in.Next(), 8820);
    // The pause is not cut from the timeline: the first packet after it is stamped more than 2 s
    // after the last one before it, and less than 300 ms beyond that.
    int64_t gap = in.Pkt->pts - last;
    EXPECT_GT(gap, 2000000);
    EXPECT_LT(gap, 2300000);
}

TEST(GDICaptureAudioTest, SoundBeforeTheFirstReadIsDropped) {
    // 4410 / 4 = 1102.5 frames, so a packet holds 1102 frames = 4408 bytes.
    Input in("audio=-1", {{"wavebufsize", "4410"}});
    ASSERT_EQ(in.Ret, 0);
    std::this_thread::sleep_for(500ms);  // ten buffers' worth recorded before any read
    ASSERT_EQ(in.Next(), 4408);
    EXPECT_EQ(in.Pkt->pts, 0);
    // The next one follows one buffer (25 ms) later, not from a backlog.
    ASSERT_EQ(in.Next(), 4408);
    // More than 10 ms after the first stamp, so this packet is new sound rather than the next
    // slice of what was recorded during the sleep.
    EXPECT_GT(in.Pkt->pts, 10000);
}

TEST(GDICaptureOpenTest, BadNamesAndOptionsGiveTheirMessages) {
    struct Case {
        std::string Name;
        Options Opts;
        int Ret;
        std::string Message;
    } cases[] = {
        {"0", {}, AVERROR(EINVAL), "Invalid parameters, it should be \"video=hwnd:audio=device_id\""},
        {"abc", {}, AVERROR(EINVAL), "Invalid parameters"},
        {"Audio=-1", {}, AVERROR(EINVAL), "Invalid parameters"},
        {"video=abc", {}, AVERROR(EINVAL), "Failed to parse \"video=abc\""},
        {"audio=-1", {{"sample_fmt", "flt"}}, AVERROR(EINVAL), "Invalid sample format: \"flt\", it should be u8 or s16"},
        {"audio=-1", {{"sample_rate", "0"}}, AVERROR(EINVAL), "Invalid sample rate 0"},
        {"audio=-1", {{"channels", "0"}}, AVERROR(EINVAL), "Invalid channels 0"},
        {"audio=99", {}, AVERROR(EIO), "Audio device 99 does not exist"},
        {"video=", {{"framerate", "fast"}}, AVERROR(EINVAL), "Could not parse framerate \"fast\"."},
        {"video=", {{"video_size", "big"}}, AVERROR(EINVAL), "Could not parse video size \"big\"."},
        {"video=", {{"capture_offset", "10;20"}}, AVERROR(EINVAL), "Could not parse capture-offset \"10;20\"."},
        {"video=", {{"capture_offset", "1920,0"}}, AVERROR(EIO), "Invalid properties, aborting."},
        {"video=12345", {}, AVERROR(EIO), "Could not get window DC"},
    };
    for (const Case &c : cases) {
        // Clearing the log first ties each message to its own case; the expected text need only
        // appear somewhere in it.
        TakeLog();
        Input in(c.Name, c.Opts);
        // Malformed text gives EINVAL; well-formed requests for a missing device, an area off the
        // screen or an unknown window give EIO.
        EXPECT_EQ(in.Ret, c.Ret) << c.Name;
        EXPECT_NE(TakeLog().find(c.Message), std::string::npos) << c.Name << ": " << c.Message;
    }
}

TEST(GDICaptureOpenTest, NoSoundServerAndNoDisplayAreErrors) {
    const char *pulse = getenv("PULSE_SERVER");
    std::string savedPulse = pulse ? pulse : "";
    // A socket path that does not exist makes the sound connection fail, so the open returns EIO.
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse.sock", 1);
    {
        Input in("audio=-1");
        EXPECT_EQ(in.Ret, AVERROR(EIO));
    }
    setenv("PULSE_SERVER", savedPulse.c_str(), 1);

    const char *display = getenv("DISPLAY");
    std::string savedDisplay = display ? display : "";
    setenv("DISPLAY", ":97", 1);
    // Cleared so the search below sees only messages from the video open.
    TakeLog();
    {
        Input in("video=");
        EXPECT_EQ(in.Ret, AVERROR(EIO));
    }
    EXPECT_NE(TakeLog().find("Cannot open display"), std::string::npos);
    setenv("DISPLAY", savedDisplay.c_str(), 1);
}

TEST(GDICaptureAudioTest, ASourceThatGoesAwayEndsTheInputWithAnError) {
    // The null sink's monitor source, leaving.monitor, is what gets captured.
    testutil::PulseModule module("module-null-sink sink_name=leaving sink_properties=device.description=Leaving");
    ASSERT_TRUE(module.Loaded());
    int index = -1;
    {
        pulse::PulseContext ctx;
        auto sources = ctx.ListSources();
        // The device number is the source's position in ListSources; the context is closed again
        // before the input opens its own.
        for (size_t i = 0; i < sources.size(); ++i)
            if (sources[i].Name == "leaving.monitor")
                index = static_cast<int>(i);
    }
    ASSERT_GE(index, 0);
    Input in("audio=" + std::to_string(index), {{"wavebufsize", "4410"}});
    ASSERT_EQ(in.Ret, 0) << TakeLog();
    ASSERT_GT(in.Next(), 0);
    // Removing the module takes the source away while capture runs.
    module.Unload();
    auto end = std::chrono::steady_clock::now() + 5s;
    int r = 0;
    // Reads without waiting until the first negative result, which must be EIO, within 5 s.
    while (std::chrono::steady_clock::now() < end && (r = in.Next(0ms)) >= 0) {
    }
    EXPECT_EQ(r, AVERROR(EIO));
}

TEST(GDICaptureScreenTest, WholeScreenAndWindowFramesShowTheRightPixels) {
    x11::X11Connection conn;
    // The window covers x 200–359 and y 240–359 in screen coordinates.
    TestWindow win(conn, 200, 240, 160, 120, 0x2080C0);
    {
        const int64_t opened = MonotonicMicroseconds();
        Input in("video=", {{"framerate", "10"}, {"capture_flags", "0"}});
        ASSERT_EQ(in.Ret, 0) << TakeLog();
        const AVCodecParameters *par = in.Ic->streams[0]->codecpar;
        EXPECT_EQ(par->codec_id, AV_CODEC_ID_RAWVIDEO);
        EXPECT_EQ(par->format, AV_PIX_FMT_BGRA);
        // The whole-screen capture takes the test desktop's 1920x1080 size.
        ASSERT_EQ(par->width, 1920);
        ASSERT_EQ(par->height, 1080);
        ASSERT_EQ(in.Next(), 1920 * 1080 * 4);
        EXPECT_EQ(in.Pkt->pts, 0);
        EXPECT_EQ(PixelAt(in.Pkt, 1920, 200, 240), 0xFF2080C0u);
        EXPECT_EQ(PixelAt(in.Pkt, 1920, 359, 359), 0xFF2080C0u);
        // (360, 359) is one column right of the window's last column.
        EXPECT_NE(PixelAt(in.Pkt, 1920, 360, 359), 0xFF2080C0u);
        // 10 frames per second: the third frame is due 100 ms after the
        // first, and is stamped when it was grabbed, which on a loaded
        // machine may be later, but not later than it reached us.
        ASSERT_GT(in.Next(), 0);
        ASSERT_GT(in.Next(), 0);
        const int64_t elapsed = MonotonicMicroseconds() - opened;
        EXPECT_GE(in.Pkt->pts, 70000);
        EXPECT_LE(in.Pkt->pts, elapsed);
    }
    {
        // Capturing a window by id with client takes its 160x120 client area as the frame size.
        Input in("video=" + std::to_string(win.Id), {{"capture_flags", "client"}});
        ASSERT_EQ(in.Ret, 0) << TakeLog();
        ASSERT_EQ(in.Ic->streams[0]->codecpar->width, 160);
        ASSERT_EQ(in.Ic->streams[0]->codecpar->height, 120);
        ASSERT_EQ(in.Next(), 160 * 120 * 4);
        for (int y : {0, 119})
            for (int x : {0, 159})
                EXPECT_EQ(PixelAt(in.Pkt, 160, x, y), 0xFF2080C0u);
    }
    {
        // An offset inside the window; the rest of the frame comes from the screen.
        Input in("video=" + std::to_string(win.Id),
                 {{"capture_flags", "client"}, {"capture_offset", "150,100"}, {"video_size", "20x30"}});
        ASSERT_EQ(in.Ret, 0) << TakeLog();
        ASSERT_EQ(in.Next(), 20 * 30 * 4);
        // The offset 150,100 leaves 10 columns (150–159) and 20 rows (100–119) of the 160x120
        // window, so (9,19) is its last pixel and (10,20) comes from the screen.
        EXPECT_EQ(PixelAt(in.Pkt, 20, 9, 19), 0xFF2080C0u);
        EXPECT_NE(PixelAt(in.Pkt, 20, 10, 20), 0xFF2080C0u);
    }
}

TEST(GDICaptureScreenTest, OffsetsClipToTheScreen) {
    x11::X11Connection conn;
    TestWindow win(conn, 0, 500, 300, 100, 0x808000);
    Input in("video=" + std::to_string(win.Id), {{"capture_flags", "client"}, {"capture_offset", "1700,0"}});
    ASSERT_EQ(in.Ret, 0) << TakeLog();
    // 1920 − 1700 = 220 columns remain on screen right of the offset; the height is the window's
    // 100.
    EXPECT_EQ(in.Ic->streams[0]->codecpar->width, 220);
    EXPECT_EQ(in.Ic->streams[0]->codecpar->height, 100);
}

TEST(GDICaptureScreenTest, CursorIsDrawnAtItsPosition) {
    x11::X11Connection conn;
    TestWindow win(conn, 900, 300, 100, 100, 0xFFFFFF);
    // The pointer goes to (950,350), which is (50,50) inside the window at (900,300).
    XWarpPointer(conn.Get(), None, conn.Root(), 0, 0, 0, 0, 950, 350);
    XSync(conn.Get(), False);
    auto countNonWhite = [&](const char *flags) {
        Input in("video=" + std::to_string(win.Id), {{"capture_flags", flags}});
        EXPECT_EQ(in.Ret, 0);
        EXPECT_EQ(in.Next(), 100 * 100 * 4);
        // minX and minY start at 100, beyond any column or row, and stay there if every pixel is
        // white.
        int n = 0, minX = 100, minY = 100;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                if (PixelAt(in.Pkt, 100, x, y) != 0xFFFFFFFFu) {
                    ++n;
                    minX = std::min(minX, x);
                    minY = std::min(minY, y);
                }
        return std::tuple{n, minX, minY};
    };
    auto [without, a, b] = countNonWhite("client");
    EXPECT_EQ(without, 0);
    auto [with, minX, minY] = countNonWhite("client+cursor");
    EXPECT_GT(with, 10);
    // The cursor image lies around the pointer (hot spot at 50,50).
    EXPECT_GE(minX, 50 - 32);
    EXPECT_GE(minY, 50 - 32);
    EXPECT_LE(minX, 52);
    EXPECT_LE(minY, 52);
}

TEST(GDICaptureScreenTest, FrameIsRedBeforeTheFirstReadThenAlternates) {
    x11::X11Connection conn;
    TestWindow win(conn, 1200, 600, 200, 150, 0x404040);
    auto src = x11::OpenScreenSource();
    Input in("video=" + std::to_string(win.Id), {{"capture_flags", "showframe+client"}, {"framerate", "5"}});
    ASSERT_EQ(in.Ret, 0) << TakeLog();
    const uint32_t red = 0xFFFF0000u, blue = 0xFF0000FFu;
    // The frame lies 2 pixels outside the captured area.
    EXPECT_EQ(ScreenPixel(*src, 1198, 598), red);
    EXPECT_EQ(ScreenPixel(*src, 1401, 751), red);
    // Inside the area the window shows its own colour, not the frame's.
    EXPECT_EQ(ScreenPixel(*src, 1200, 600), 0xFF404040u);
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(ScreenPixel(*src, 1198, 598), red);  // no read yet: still red

    // Reading: the colour changes about every half second.
    std::vector<uint32_t> seen;
    auto end = std::chrono::steady_clock::now() + 1600ms;
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_GT(in.Next(), 0);
        uint32_t c = ScreenPixel(*src, 1198, 598);
        // Only changes of colour are recorded, so seen lists the runs in order.
        if (seen.empty() || seen.back() != c)
            seen.push_back(c);
    }
    // At about half a second per colour, 1.6 s gives at least three runs, all red or blue, with
    // blue among them.
    ASSERT_GE(seen.size(), 3u);
    for (uint32_t c : seen)
        EXPECT_TRUE(c == red || c == blue) << std::hex << c;
    EXPECT_NE(std::find(seen.begin(), seen.end(), blue), seen.end());

    // The frame follows the window.
    XMoveWindow(conn.Get(), win.Id, 1100, 500);
    XSync(conn.Get(), False);
    end = std::chrono::steady_clock::now() + 1s;
    uint32_t moved = 0;
    while (std::chrono::steady_clock::now() < end) {
        moved = ScreenPixel(*src, 1098, 498);
        if (moved == red || moved == blue)
            break;
        in.Next();
    }
    EXPECT_TRUE(moved == red || moved == blue) << std::hex << moved;
}

TEST(GDICaptureScreenTest, AWindowThatClosesEndsTheInputWithAnError) {
    x11::X11Connection conn;
    TestWindow win(conn, 100, 800, 80, 60, 0x00FF00);
    Input in("video=" + std::to_string(win.Id), {{"capture_flags", "client"}, {"framerate", "20"}});
    ASSERT_EQ(in.Ret, 0) << TakeLog();
    ASSERT_GT(in.Next(), 0);
    // Destroying the window under a running capture must end reading with EIO and the "Failed to
    // capture image" message.
    win.Destroy();
    auto end = std::chrono::steady_clock::now() + 3s;
    int r = 0;
    while (std::chrono::steady_clock::now() < end && (r = in.Next(0ms)) >= 0) {
    }
    EXPECT_EQ(r, AVERROR(EIO));
    EXPECT_NE(TakeLog().find("Failed to capture image"), std::string::npos);
}

TEST(GDICaptureScreenTest, BothHalvesShareTheVideoFramesTimeOrigin) {
    auto tone = PlayTone();
    Input in("audio=-1:video=", {{"wavebufsize", "8820"}, {"capture_flags", "0"}, {"framerate", "10"},
                                {"video_size", "64x64"}});
    ASSERT_EQ(in.Ret, 0) << TakeLog();
    // The engine asks for stream information first: everything is known
    // from the header, so nothing is read (or lost) for it.
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_GE(FF::avformat_find_stream_info(in.Ic, nullptr), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
    // Video is stream 0 although the name lists audio first.
    ASSERT_EQ(in.Ic->nb_streams, 2u);
    EXPECT_EQ(in.Ic->streams[0]->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(in.Ic->streams[1]->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
    bool sawAudio = false, sawVideo = false;
    int64_t firstVideo = -1;
    // Up to 30 packets until both kinds have been seen; the first video packet must carry stamp 0,
    // the origin the audio shares.
    for (int i = 0; i < 30 && !(sawAudio && sawVideo); ++i) {
        ASSERT_GT(in.Next(), 0);
        if (in.Pkt->stream_index == 0) {
            if (!sawVideo)
                firstVideo = in.Pkt->pts;
            sawVideo = true;
        } else {
            // Sound is kept only once the first frame has set the origin;
            // sound recorded before it is cut, so a buffer may begin at it.
            EXPECT_GE(in.Pkt->pts, 0);
            sawAudio = true;
        }
    }
    EXPECT_EQ(firstVideo, 0);
    EXPECT_TRUE(sawAudio);
}

TEST(GDICaptureScreenTest, PausedCapturesNothingThenCountsTheLostFrames) {
    int32_t paused = 0;
    Input in("video=", {{"capture_flags", "0"}, {"framerate", "10"}, {"video_size", "32x32"},
                        {"pause_pointer", PauseAddress(&paused)}});
    ASSERT_EQ(in.Ret, 0) << TakeLog();
    ASSERT_GT(in.Next(), 0);
    ASSERT_GT(in.Next(), 0);
    __atomic_store_n(&paused, 1, __ATOMIC_RELEASE);
    int64_t last = in.Pkt->pts;
    // A frame being taken as the flag is set may still come; then nothing.
    while (in.Next(150ms) > 0)
        last = in.Pkt->pts;
    auto pausedAt = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - pausedAt < 1s)
        ASSERT_EQ(in.Next(0ms), AVERROR(EAGAIN));
    TakeLog();
    __atomic_store_n(&paused, 0, __ATOMIC_RELEASE);
    ASSERT_GT(in.Next(), 0);
    // More than a second passes between the last stamp before the pause and the first after it,
    // and the capture reports the skipped frames as lost.
    EXPECT_GT(in.Pkt->pts - last, 1000000);
    EXPECT_NE(TakeLog().find("We lost"), std::string::npos);
}

TEST(GDICaptureScreenTest, AFullRealTimeBufferDropsFrames) {
    // 32x32 frames of 4 KiB against a buffer of 10 × 1000 bytes: the second
    // queued frame already fills it beyond every threshold.
    Input in("video=", {{"capture_flags", "0"}, {"framerate", "50"}, {"video_size", "32x32"}, {"rtbufsize", "1000"}});
    ASSERT_EQ(in.Ret, 0) << TakeLog();
    ASSERT_EQ(in.Ic->max_picture_buffer, 10000u);
    ASSERT_GT(in.Next(), 0);
    TakeLog();
    std::this_thread::sleep_for(500ms);  // 25 frames' time without reading
    int queued = 0;
    // Counts packets stamped under 400 ms; at 50 frames per second that time would hold 20 frames,
    // but drops leave at most 4.
    while (in.Next(0ms) > 0 && in.Pkt->pts < 400000)
        ++queued;
    EXPECT_LE(queued, 4);
    EXPECT_NE(TakeLog().find("% full! frame dropped!"), std::string::npos);
}
