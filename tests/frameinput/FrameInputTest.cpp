// The frameinput format, opened with FFmpeg's avformat_open_input on the
// registered AVInputFormat and read with av_read_frame.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture/FrameInput.h"
#include "capture/FrameInputContext.h"
#include "engine/FFEncode.h"
#include "engine/FFLoad.h"
#include "engine/FFRegistry.h"
#include "engine/MySynchronize.h"
#include "options/FFmpegOpt.h"

namespace {

// ---------------------------------------------------------------- FFmpeg's log

struct TLine {
  int level;
  std::string text;
};
// Guards GLog, since log lines can come from the reader, worker and encoder threads these tests
// start, as well as from the test's own thread.
std::mutex GLogLock;
std::vector<TLine> GLog;

// Replaces FFmpeg's default log output, so messages are kept for the tests to inspect rather than
// printed. Each call is formatted into a 2048-byte buffer, which vsnprintf truncates to 2047
// characters. Each call is stored as one entry, with its trailing newline, so expected messages
// below end in "\n".
extern "C" void CaptureLog(void *, int level, const char *fmt, va_list vl) {
  char buf[2048];
  vsnprintf(buf, sizeof buf, fmt, vl);
  std::lock_guard<std::mutex> g(GLogLock);
  GLog.push_back({level, buf});
}

// Tests call this before they act, so lines left by earlier tests or cases cannot satisfy a
// LoggedAt check.
void ClearLog() {
  std::lock_guard<std::mutex> g(GLogLock);
  GLog.clear();
}

// The level of the first line that reads exactly `text`, or -1000.
int LoggedAt(const std::string &text) {
  std::lock_guard<std::mutex> g(GLogLock);
  for (const TLine &l : GLog)
    if (l.text == text) return l.level;
  // -1000 is not a level that FFmpeg's log uses, so a test can expect it to mean "never logged".
  return -1000;
}

// Joins every captured line with its level, to show as the failure message when a LoggedAt
// expectation does not hold.
std::string LogText() {
  std::lock_guard<std::mutex> g(GLogLock);
  std::string s;
  for (const TLine &l : GLog) s += std::to_string(l.level) + ": " + l.text;
  return s;
}

// Runs once before any test: it loads the libraries, captures the log and registers the format
// that the tests open by name.
class TFFmpegEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    FFLoader.SetInstallLogger(false);
    // A failed ASSERT in SetUp returns at once, so the log capture and registration below are
    // skipped when loading fails.
    ASSERT_TRUE(FFLoader.Load(CEncoderLibraries)) << FFLoader.LastErrMsg();
    // Set before registration, so anything the format logs from then on lands in GLog.
    FF::av_log_set_callback(CaptureLog);
    register_frameinput();
  }
};
// gtest takes ownership of the environment; creating it during static initialisation registers it
// before the tests run.
[[maybe_unused]] auto *const GEnv = ::testing::AddGlobalTestEnvironment(new TFFmpegEnv);

// ---------------------------------------------------------------- helpers

using TOptions = std::vector<std::pair<const char *, const char *>>;

// Owns one opened frameinput context. Copying is deleted so that the context is closed only once,
// by whichever of Close or the destructor runs first.
struct TInput {
  AVFormatContext *ic = nullptr;
  TInput() = default;
  TInput(const TInput &) = delete;
  ~TInput() { Close(); }
  // avformat_close_input sets ic back to null, so a later Close or the destructor does nothing.
  void Close() {
    if (ic) FF::avformat_close_input(&ic);
  }
  // Opens `name` with the registered frameinput format and returns 0 or a negative AVERROR. On
  // failure FFmpeg frees the context and leaves ic null, which the header test checks.
  int Open(const std::string &name, const TOptions &opts) {
    AVDictionary *d = nullptr;
    // Options are passed in order; if a key is set twice, the later value replaces the earlier one
    // in the dictionary.
    for (const auto &[k, v] : opts) FF::av_dict_set(&d, k, v, 0);
    int r = FF::avformat_open_input(&ic, name.c_str(), FindInputFormat("frameinput"), &d);
    // avformat_open_input leaves unrecognised options in d; freeing it here drops them, whether or
    // not the open succeeded.
    FF::av_dict_free(&d);
    return r;
  }
};

// Lets unique_ptr release packets with av_packet_free, which also unrefs any data still held.
struct TPacketFree {
  void operator()(AVPacket *p) const { FF::av_packet_free(&p); }
};
using TPacket = std::unique_ptr<AVPacket, TPacketFree>;
TPacket NewPacket() { return TPacket(FF::av_packet_alloc()); }

// The packet size of the 641 x 3 frames of the painting test.
int PaintedFrameSize(const char *type) { return strcmp(type, "yuv") == 0 ? 641 * 3 + 2 * 321 * 2 : 1924 * 3; }

// Byte x of row y of frame n: what the tests paint.
uint8_t Paint(int n, int y, int x) { return uint8_t(n * 31 + y * 7 + x); }

// ---------------------------------------------------------------- registration

TEST(FrameInput, RegisteringAgainKeepsOneFormatWhoseOptionsTheLookupFinds) {
  // The environment has already registered the format once, so this second call checks that
  // registering again does not add a duplicate.
  register_frameinput();
  int count = 0;
  for (const AVInputFormat *f : ProgramInputFormats())
    if (strcmp(f->name, "frameinput") == 0) ++count;
  EXPECT_EQ(count, 1);
  const AVInputFormat *f = FindInputFormat("frameinput");
  ASSERT_NE(f, nullptr);
  // AVFMT_NOFILE means FFmpeg opens no I/O context for the input, so the name passed to open
  // reaches the format as text.
  EXPECT_TRUE(f->flags & AVFMT_NOFILE);
  // The private options must be found through the program's own lookup, not only inside the
  // format.
  for (const char *o : {"input_type", "video_size", "framerate", "pixel_format"})
    EXPECT_NE(FindProgramFormatOption(o), nullptr) << o;
}

TEST(FrameInput, TheRecordersOptionTextReachesThePrivateOptions) {
  // The two hook handlers are overridden to return 0 so that parsing the command line does not
  // fail on them.
  struct TOpt : TCustomFFmpegOpt {
   protected:
    int add_frame_hooker(const char *, const char *) override { return 0; }
    int opt_VideoHookBitsPixel(const char *, const char *) override { return 0; }
  };
  TFrameInputAdapter fia;
  // Events are called directly on the calling thread here, with no main-thread queue.
  fia.SetTriggerEventInMainThread(false);
  int frames = 0;
  fia.SetOnReadFrameCanvas([&](void *, TFFBitmap *, PInputFrameInfo) { return ++frames, 0; });
  TOpt t;
  // -s and -r set video_size and framerate; the checks below show that they arrive as the format's
  // private options.
  t.ParseOptions("-f frameinput -re -input_type canvas -pix_fmt bgr24 -r 25 -s 641x3");
  // The adapter's name serves as the input file name, and this call opens it with the options
  // parsed above.
  ASSERT_EQ(t.opt_input_file(nullptr, fia.InputName()), 0) << t.LastErrMsg();
  ASSERT_NE(fia.FrameInfo(), nullptr);
  EXPECT_EQ(fia.FrameInfo()->Width, 641);
  EXPECT_EQ(fia.FrameInfo()->Height, 3);
  EXPECT_EQ(fia.FrameInfo()->PixelFormat, AV_PIX_FMT_BGR24);
  ASSERT_EQ(t.nb_input_streams(), 1);
  EXPECT_EQ(av_cmp_q(t.Finput_streams[0]->st->avg_frame_rate, AVRational{25, 1}), 0);
  EXPECT_EQ(frames, 0);  // opening, stream information included, asks for no frame
}

// ---------------------------------------------------------------- stamps

TEST(FrameInput, StampsCountFramePeriodsInMicrosecondsRoundedHalfToEven) {
  // One case per frame rate. Each stamp is n frame periods in microseconds, rounded to the nearest
  // whole microsecond with ties to the even value.
  struct TCase {
    const char *rate;  // nullptr: the default (ntsc)
    AVRational q;
    std::vector<int64_t> stamps;
  };
  // NTSC: the period is 1001/30000 s, about 33366.67 µs. So frame 1 is 33367, frame 2 (66733.33)
  // is 66733 and frame 3 is exactly 100100. At 400000 fps the period is 2.5 µs, giving 2.5 → 2, 5,
  // and 7.5 → 8.
  const TCase cases[] = {
      {"25/1", {25, 1}, {0, 40000, 80000, 120000}},
      {nullptr, {30000, 1001}, {0, 33367, 66733, 100100}},
      // 2.5 and 7.5 µs: ties go to the even neighbour.
      {"400000", {400000, 1}, {0, 2, 5, 8}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.rate ? c.rate : "default");
    TFrameInputAdapter fia;
    fia.SetTriggerEventInMainThread(false);
    std::vector<TInputFrameInfo> seen;
    fia.SetOnReadFrameCanvas([&](void *sender, TFFBitmap *, PInputFrameInfo fi) {
      EXPECT_EQ(sender, &fia);
      seen.push_back(*fi);
      return 0;
    });
    // framerate is added only when the case gives one, so the nullptr case tests the default rate.
    TOptions opts{{"input_type", "canvas"}, {"pixel_format", "bgr24"}, {"video_size", "8x2"}};
    if (c.rate) opts.push_back({"framerate", c.rate});
    TInput in;
    ASSERT_EQ(in.Open(fia.InputName(), opts), 0);
    AVStream *st = in.ic->streams[0];
    // The stream counts time in microseconds, which is why the expected stamps are microsecond
    // counts.
    EXPECT_EQ(av_cmp_q(st->time_base, AVRational{1, 1000000}), 0);
    EXPECT_EQ(av_cmp_q(st->avg_frame_rate, c.q), 0);
    EXPECT_EQ(av_cmp_q(st->r_frame_rate, c.q), 0);

    TPacket pkt = NewPacket();
    for (size_t i = 0; i < c.stamps.size(); ++i) {
      ASSERT_EQ(FF::av_read_frame(in.ic, pkt.get()), 0);
      EXPECT_EQ(pkt->pts, c.stamps[i]) << "frame " << i;
      EXPECT_EQ(pkt->dts, c.stamps[i]) << "frame " << i;
      FF::av_packet_unref(pkt.get());
    }
    // One callback per packet: the frame is requested only when a packet is read, never ahead.
    ASSERT_EQ(seen.size(), c.stamps.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].TimeStamp, c.stamps[i]);
      // FrameNumber is 1-based, so the i-th packet (counting from 0) comes from frame i + 1.
      EXPECT_EQ(seen[i].FrameNumber, int(i + 1));
      // The first frame has no predecessor, so its LastTimeStamp is AV_NOPTS_VALUE; later frames
      // carry the previous frame's stamp.
      EXPECT_EQ(seen[i].LastTimeStamp, i == 0 ? AV_NOPTS_VALUE : c.stamps[i - 1]);
    }
  }
}

TEST(FrameInput, CallbackStampMovesTheClockOnlyForward) {
  // A callback may write its own TimeStamp. The stamp is taken only if it is later than the
  // previous frame's stamp and the clock can still advance from it. Otherwise the computed stamp
  // stays and a warning names the refused value.
  struct TCase {
    const char *what;
    int frame;        // FrameNumber whose callback writes TimeStamp
    int64_t written;
    int64_t pts;      // that frame's packet stamp
    int64_t next;     // the following frame's stamp
    bool warned;
  };
  // At 25 fps the computed stamp of frame 3 is 80000. Writing 40000 equals frame 2's stamp, so it
  // is refused and frame 3 keeps 80000. The first frame has no predecessor, so -500 is taken and
  // frame 2 follows one period later at 39500. Advancing INT64_MAX by 40000 would overflow, so
  // that stamp is refused.
  const TCase cases[] = {
      {"later stamp in the tenth call", 10, 1000000, 1000000, 1040000, false},
      {"equal to the previous frame", 3, 40000, 80000, 120000, true},
      {"before the previous frame", 3, 10, 80000, 120000, true},
      {"first frame takes any stamp", 1, -500, -500, 39500, false},
      {"stamp whose frame clock does not fit", 3, INT64_MAX, 80000, 120000, true},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.what);
    ClearLog();
    TFrameInputAdapter fia;
    fia.SetTriggerEventInMainThread(false);
    // No input_type is given, so the frames arrive through the YUV event. This is the default type
    // used with the yuv420p default format.
    fia.SetOnReadFrameYUV([&](void *, void *, PInputFrameInfo fi) {
      if (fi->FrameNumber == c.frame) fi->TimeStamp = c.written;
      return 0;
    });
    TInput in;
    ASSERT_EQ(in.Open(fia.InputName(), {{"framerate", "25/1"}, {"video_size", "4x4"}}), 0);
    TPacket pkt = NewPacket();
    std::vector<int64_t> pts;
    // c.frame + 1 packets are read so that the frame after the written one shows where the clock
    // continued.
    for (int i = 0; i < c.frame + 1; ++i) {
      ASSERT_EQ(FF::av_read_frame(in.ic, pkt.get()), 0);
      pts.push_back(pkt->pts);
      EXPECT_EQ(pkt->dts, pkt->pts);
      FF::av_packet_unref(pkt.get());
    }
    EXPECT_EQ(pts[size_t(c.frame - 1)], c.pts);
    EXPECT_EQ(pts[size_t(c.frame)], c.next);
    // The warning text carries the written value, so the check tells which stamp was refused.
    const std::string warning = "invalid pts " + std::to_string(c.written) + "\n";
    if (c.warned)
      EXPECT_EQ(LoggedAt(warning), AV_LOG_WARNING) << LogText();
    else
      EXPECT_EQ(LoggedAt(warning), -1000) << LogText();
  }
}

// ---------------------------------------------------------------- header

TEST(FrameInput, HeaderFailuresGiveTheirMessageAndResult) {
  TFrameInputAdapter fia;
  const std::string self = fia.InputName();
  // The name of a destroyed adapter is kept, to show that a stale address is refused rather than
  // used.
  TFrameInputAdapter *dead = new TFrameInputAdapter;
  const std::string deadName = dead->InputName();
  delete dead;
  struct TCase {
    std::string name;
    TOptions opts;
    std::string message;
    int result;
  };
  // A valid canvas setup, so that the bad-name cases fail only on the name.
  const TOptions canvas{{"input_type", "canvas"}, {"pixel_format", "bgr24"}, {"video_size", "8x8"}};
  // Each case logs its message at AV_LOG_ERROR and fails the open with the given result. Name
  // cases are checked before options. "abc" and self + "x" do not parse as a whole address. "4096"
  // and the dead name parse but match no live adapter.
  const std::vector<TCase> cases = {
      {"0", canvas, "Invalid FrameInputAdapter\n", AVERROR(EINVAL)},
      {"abc", canvas,
       "Could not parse FrameInputAdapter: \"abc\", it should be address of FrameInputAdapter\n", AVERROR(EINVAL)},
      {self + "x", canvas,
       "Could not parse FrameInputAdapter: \"" + self + "x\", it should be address of FrameInputAdapter\n",
       AVERROR(EINVAL)},
      // A number that is no live adapter's address is refused, not followed.
      {"4096", canvas, "Invalid FrameInputAdapter\n", AVERROR(EINVAL)},
      {deadName, canvas, "Invalid FrameInputAdapter\n", AVERROR(EINVAL)},
      {self, {{"input_type", "Canvas"}, {"video_size", "8x8"}},
       "Invalid frame input type: \"Canvas\", it should be one of canvas/bmp/dc/yuv\n", AVERROR(EINVAL)},
      {self, {{"framerate", "fast"}, {"video_size", "8x8"}}, "Could not parse framerate \"fast\".\n",
       AVERROR(EINVAL)},
      {self, {{"framerate", "0/1"}, {"video_size", "8x8"}}, "Could not parse framerate \"0/1\".\n",
       AVERROR(EINVAL)},
      {self, {{"video_size", "big"}}, "Couldn't parse video size.\n", AVERROR(EINVAL)},
      {self, {}, "Invalid frame size\n", AVERROR(EINVAL)},
      {self, {{"video_size", "100000x100000"}}, "Invalid frame size\n", AVERROR(EINVAL)},
      {self, {{"video_size", "8x8"}, {"pixel_format", "bgr25"}}, "Unknown pixel format requested\n",
       AVERROR(EINVAL)},
      // The canvas type without a bitmap format: the yuv420p default is refused.
      {self, {{"input_type", "canvas"}, {"video_size", "8x8"}},
       "Invalid pixel format for canvas/bmp/dc input, should be one of pal8/rgb555le/bgr24/bgra\n",
       AVERROR(EINVAL)},
      {self, {{"input_type", "dc"}, {"video_size", "8x8"}, {"pixel_format", "rgb565le"}},
       "Invalid pixel format for canvas/bmp/dc input, should be one of pal8/rgb555le/bgr24/bgra\n",
       AVERROR(EINVAL)},
      // A hardware format has no picture in memory to count.
      {self, {{"video_size", "8x8"}, {"pixel_format", "vaapi"}}, "avpicture_get_size() failed\n", AVERROR(EIO)},
  };
  int headers = 0;
  // The header event belongs to the live adapter. It must not fire for any failed open, including
  // failures that name this adapter.
  fia.SetOnReadHeader([&](void *) { ++headers; });
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.name + " / " + c.message);
    ClearLog();
    TInput in;
    EXPECT_EQ(in.Open(c.name, c.opts), c.result);
    // FFmpeg frees the context when the open fails, so nothing is left for TInput to close.
    EXPECT_EQ(in.ic, nullptr);
    EXPECT_EQ(LoggedAt(c.message), AV_LOG_ERROR) << LogText();
  }
  EXPECT_EQ(headers, 0);
  // No FrameInfo is created when the header fails.
  EXPECT_EQ(fia.FrameInfo(), nullptr);
}

TEST(FrameInput, RowsAreAlignedToFourBytes) {
  // bpl is the row size rounded up to a multiple of 4. For 641 pixels: bgr24 needs 1923 bytes,
  // stored in 1924; bgra needs 2564, already aligned; rgb555le needs 1282, stored in 1284; pal8
  // needs 641, stored in 644. For the yuv type both bpp and bpl are 0.
  struct TCase {
    const char *type, *pix_fmt;
    AVPixelFormat fmt;
    int bpp, bpl, size;
  };
  // 641 x 3 pixels; yuv420p: 641 x 3 luma + 2 x 321 x 2 chroma.
  const TCase cases[] = {
      {"canvas", "bgr24", AV_PIX_FMT_BGR24, 24, 1924, 1924 * 3},
      {"bmp", "bgra", AV_PIX_FMT_BGRA, 32, 2564, 2564 * 3},
      {"dc", "rgb555le", AV_PIX_FMT_RGB555LE, 16, 1284, 1284 * 3},
      {"canvas", "pal8", AV_PIX_FMT_PAL8, 8, 644, 644 * 3},
      {"yuv", "yuv420p", AV_PIX_FMT_YUV420P, 0, 0, 641 * 3 + 2 * 321 * 2},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.pix_fmt);
    TFrameInputAdapter fia;
    fia.SetTriggerEventInMainThread(false);
    // The frame info is copied inside the header event, so the test sees it as it stands when the
    // header is read, before any frame.
    TInputFrameInfo atHeader{};
    fia.SetOnReadHeader([&](void *) { atHeader = *fia.FrameInfo(); });
    // A generic lambda fits each event's signature, so every type reads its frame successfully.
    auto ok = [](auto...) { return 0; };
    fia.SetOnReadFrameCanvas(ok);
    fia.SetOnReadFrameBMP(ok);
    fia.SetOnReadFrameDC(ok);
    fia.SetOnReadFrameYUV(ok);
    TInput in;
    ASSERT_EQ(in.Open(fia.InputName(), {{"input_type", c.type},
                                        {"pixel_format", c.pix_fmt},
                                        {"video_size", "641x3"},
                                        {"framerate", "25"}}),
              0);
    EXPECT_EQ(atHeader.Width, 641);
    EXPECT_EQ(atHeader.Height, 3);
    EXPECT_EQ(atHeader.BitsPerPixel, c.bpp);
    EXPECT_EQ(atHeader.BytesPerLine, c.bpl);
    EXPECT_EQ(atHeader.BytesPerFrame, c.size);
    EXPECT_EQ(atHeader.PixelFormat, c.fmt);
    const AVCodecParameters *par = in.ic->streams[0]->codecpar;
    EXPECT_EQ(par->codec_id, AV_CODEC_ID_RAWVIDEO);
    EXPECT_EQ(par->format, c.fmt);
    EXPECT_EQ(par->width, 641);
    EXPECT_EQ(par->height, 3);
    // bit_rate is frame bytes × fps × 8. For bgr24 that is 5772 × 25 × 8 = 1154400.
    EXPECT_EQ(par->bit_rate, int64_t(c.size) * 25 * 8);
    TPacket pkt = NewPacket();
    ASSERT_EQ(FF::av_read_frame(in.ic, pkt.get()), 0);
    // The first packet holds exactly one frame of the size computed at the header.
    EXPECT_EQ(pkt->size, c.size);
  }
}

// ---------------------------------------------------------------- packets

TEST(FrameInput, PacketsHoldWhatTheCallbackPaintedTopRowFirst) {
  // Row is the painted width in bytes (1923); Bpl is the aligned stride (1924). The extra byte of
  // each row must come out as 0.
  constexpr int W = 641, H = 3, Row = W * 3, Bpl = 1924;
  struct TCase {
    const char *type;
    bool key;
  };
  // Canvas, bmp and dc packets are marked as key frames by the format itself; yuv packets are not.
  // The check at n == 2 shows this.
  for (const TCase &c : {TCase{"canvas", true}, TCase{"bmp", true}, TCase{"dc", true}, TCase{"yuv", false}}) {
    SCOPED_TRACE(c.type);
    const bool yuv = strcmp(c.type, "yuv") == 0;
    TFrameInputAdapter fia;
    fia.SetTriggerEventInMainThread(false);
    // canvas and dc: draw row y through ScanLine(y), row 0 at the top.
    auto draw = [](TFFBitmap *b, PInputFrameInfo fi) {
      // Painted values depend on the frame number, so a packet that still held frame 1's bytes
      // would fail for frame 2.
      for (int y = 0; y < fi->Height; ++y)
        for (int x = 0; x < Row; ++x) b->ScanLine(y)[x] = Paint(fi->FrameNumber, y, x);
      return 0;
    };
    fia.SetOnReadFrameCanvas([&](void *, TFFBitmap *b, PInputFrameInfo fi) { return draw(b, fi); });
    fia.SetOnReadFrameDC([&](void *, TFrameDC dc, PInputFrameInfo fi) { return draw(dc, fi); });
    // bmp: raw memory, bottom row at the lowest address.
    fia.SetOnReadFrameBMP([](void *, void *data, PInputFrameInfo fi) {
      // BytesPerLine is the aligned stride, so each memory row starts at a multiple of it. Memory
      // row r holds picture row Height - 1 - r, and the packet is expected top row first.
      auto *p = static_cast<uint8_t *>(data);
      for (int r = 0; r < fi->Height; ++r)
        for (int x = 0; x < Row; ++x) p[r * fi->BytesPerLine + x] = Paint(fi->FrameNumber, fi->Height - 1 - r, x);
      return 0;
    });
    // yuv: the packet itself, as the callback likes.
    fia.SetOnReadFrameYUV([](void *, void *data, PInputFrameInfo fi) {
      // Every byte of the yuv packet, the chroma planes included, is painted by its offset i (a
      // uint8_t, so the value wraps every 256 bytes).
      auto *p = static_cast<uint8_t *>(data);
      for (int i = 0; i < fi->BytesPerFrame; ++i) p[i] = Paint(fi->FrameNumber, 0, i);
      return 0;
    });
    TInput in;
    // The yuv type is opened without pixel_format and relies on the yuv420p default. The others
    // use bgr24, so every non-yuv packet is 1924 × 3 bytes.
    const TOptions opts = yuv ? TOptions{{"input_type", "yuv"}, {"video_size", "641x3"}}
                              : TOptions{{"input_type", c.type}, {"pixel_format", "bgr24"}, {"video_size", "641x3"}};
    ASSERT_EQ(in.Open(fia.InputName(), opts), 0);
    TPacket pkt = NewPacket();
    for (int n = 1; n <= 2; ++n) {  // the second frame shows the packet is not stale
      if (n == 1) {
        ASSERT_EQ(FF::av_read_frame(in.ic, pkt.get()), 0);
        // av_read_frame marks every packet of an intra-only codec (raw video) a key frame.
        EXPECT_TRUE(pkt->flags & AV_PKT_FLAG_KEY);
      } else {
        // The format's own packet step shows its own flag.
        ASSERT_EQ(frameinput_read_packet(in.ic, pkt.get()), PaintedFrameSize(c.type));
        EXPECT_EQ(bool(pkt->flags & AV_PKT_FLAG_KEY), c.key);
      }
      int wrong = 0;
      if (yuv) {
        for (int i = 0; i < pkt->size; ++i) wrong += pkt->data[i] != Paint(n, 0, i);
      } else {
        ASSERT_EQ(pkt->size, Bpl * H);
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < Bpl; ++x)
            wrong += pkt->data[y * Bpl + x] != (x < Row ? Paint(n, y, x) : 0);
      }
      EXPECT_EQ(wrong, 0) << "frame " << n;
      FF::av_packet_unref(pkt.get());
    }
  }
}

TEST(FrameInput, RawVideoDecoderReadsThePaddedRowsInPlace) {
  // 641 bgr24 pixels need 1923 bytes, stored in 1924: the decoder must take
  // the packet's row size, or every row after the first would shift.
  TFrameInputAdapter fia;
  fia.SetTriggerEventInMainThread(false);
  // Every frame is painted with frame number 0, so the check below does not depend on which frame
  // the decoder returns.
  fia.SetOnReadFrameCanvas([](void *, TFFBitmap *b, PInputFrameInfo fi) {
    for (int y = 0; y < fi->Height; ++y)
      for (int x = 0; x < 641 * 3; ++x) b->ScanLine(y)[x] = Paint(0, y, x);
    return 0;
  });
  TInput in;
  ASSERT_EQ(in.Open(fia.InputName(), {{"input_type", "canvas"}, {"pixel_format", "bgr24"}, {"video_size", "641x3"}}),
            0);
  const AVCodec *codec = FF::avcodec_find_decoder(AV_CODEC_ID_RAWVIDEO);
  ASSERT_NE(codec, nullptr);
  AVCodecContext *dec = FF::avcodec_alloc_context3(codec);
  // The decoder gets its width, height and format from the stream, with no extra setup.
  ASSERT_GE(FF::avcodec_parameters_to_context(dec, in.ic->streams[0]->codecpar), 0);
  ASSERT_EQ(FF::avcodec_open2(dec, codec, nullptr), 0);
  TPacket pkt = NewPacket();
  ASSERT_EQ(FF::av_read_frame(in.ic, pkt.get()), 0);
  ASSERT_EQ(FF::avcodec_send_packet(dec, pkt.get()), 0);
  AVFrame *frame = FF::av_frame_alloc();
  ASSERT_EQ(FF::avcodec_receive_frame(dec, frame), 0);
  int wrong = 0;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 641 * 3; ++x) wrong += frame->data[0][y * frame->linesize[0] + x] != Paint(0, y, x);
  EXPECT_EQ(wrong, 0);
  FF::av_frame_free(&frame);
  FF::avcodec_free_context(&dec);
}

TEST(FrameInput, Pal8FramesCarryTheBitmapColourTable) {
  TFrameInputAdapter fia;
  fia.SetTriggerEventInMainThread(false);
  fia.SetOnReadFrameCanvas([](void *, TFFBitmap *b, PInputFrameInfo) {
    // Entry 7 gets colour 0x123456, and pixel (0, 0) uses index 7.
    b->Palette[7] = 0x123456;
    b->ScanLine(0)[0] = 7;
    return 0;
  });
  TInput in;
  ASSERT_EQ(in.Open(fia.InputName(), {{"input_type", "canvas"}, {"pixel_format", "pal8"}, {"video_size", "5x2"}}),
            0);
  TPacket pkt = NewPacket();
  ASSERT_EQ(FF::av_read_frame(in.ic, pkt.get()), 0);
  size_t size = 0;
  // The colour table travels as packet side data, so a pal8 packet is both index bytes and
  // palette.
  const uint8_t *pal = FF::av_packet_get_side_data(pkt.get(), AV_PKT_DATA_PALETTE, &size);
  ASSERT_NE(pal, nullptr);
  // AVPALETTE_SIZE is 256 four-byte entries, so the whole table is sent, not only the used entry.
  ASSERT_EQ(size, size_t(AVPALETTE_SIZE));
  uint32_t entry = 0;
  // Copied rather than cast, so the read does not depend on the side data's alignment; entry 7
  // starts at byte 28.
  memcpy(&entry, pal + 4 * 7, 4);
  // The same colour with the alpha byte set to 0xFF.
  EXPECT_EQ(entry, 0xFF123456u);
  EXPECT_EQ(pkt->data[0], 7);
}

// ---------------------------------------------------------------- callbacks

TEST(FrameInput, NegativeCallbackResultEndsTheReadAndTheFrameIsAskedAgain) {
  struct TCase {
    const char *type, *message;
    int level;
  };
  // With no frame event assigned, each type fails the read with -1. The bmp type logs at error
  // level, the others at info; the yuv message carries no number.
  const TCase unassigned[] = {
      {"canvas", "reading frame (Canvas) return -1\n", AV_LOG_INFO},
      {"bmp", "reading frame (BMP) return -1\n", AV_LOG_ERROR},
      {"dc", "reading frame (DC) return -1\n", AV_LOG_INFO},
      {"yuv", "reading frame (YUV) return\n", AV_LOG_INFO},
  };
  for (const TCase &c : unassigned) {
    SCOPED_TRACE(c.type);
    ClearLog();
    // Events stay in their default main-thread mode here, but no frame event is assigned.
    TFrameInputAdapter fia;  // no frame event assigned
    TInput in;
    ASSERT_EQ(in.Open(fia.InputName(), {{"input_type", c.type}, {"pixel_format", "bgra"}, {"video_size", "4x4"}}),
              0);
    TPacket pkt = NewPacket();
    // av_read_frame passes the format's negative result through unchanged.
    EXPECT_EQ(FF::av_read_frame(in.ic, pkt.get()), -1);
    EXPECT_EQ(LoggedAt(c.message), c.level) << LogText();
  }

  // A callback's own negative value comes back as it is; the next read asks
  // for the same frame.
  ClearLog();
  TFrameInputAdapter fia;
  fia.SetTriggerEventInMainThread(false);
  std::vector<int> asked;
  fia.SetOnReadFrameCanvas([&](void *, TFFBitmap *, PInputFrameInfo fi) {
    asked.push_back(fi->FrameNumber);
    // Only the first call fails, with -7; every later call succeeds.
    return asked.size() == 1 ? -7 : 0;
  });
  TInput in;
  ASSERT_EQ(in.Open(fia.InputName(), {{"input_type", "canvas"}, {"pixel_format", "bgr24"}, {"video_size", "4x4"},
                                      {"framerate", "25"}}),
            0);
  TPacket pkt = NewPacket();
  EXPECT_EQ(FF::av_read_frame(in.ic, pkt.get()), -7);
  EXPECT_EQ(LoggedAt("reading frame (Canvas) return -7\n"), AV_LOG_INFO);
  // The refused frame is not counted: the retry is frame 1 again and still gets stamp 0.
  ASSERT_EQ(FF::av_read_frame(in.ic, pkt.get()), 0);
  EXPECT_EQ(pkt->pts, 0);
  FF::av_packet_unref(pkt.get());
  ASSERT_EQ(FF::av_read_frame(in.ic, pkt.get()), 0);
  EXPECT_EQ(pkt->pts, 40000);
  // Frame 1 was asked twice, once refused and once read, and then frame 2.
  EXPECT_EQ(asked, (std::vector<int>{1, 1, 2}));
}

// In main-thread mode the frame event runs on the main thread, and the canvas is not held locked
// against other threads. In direct mode it runs on the reader's thread while the canvas is locked.
TEST(FrameInput, EventsRunOnTheMainThreadOrUnderTheCanvasLockOnTheReader) {
  TFrameInputAdapter fia;
  const std::thread::id mainId = std::this_thread::get_id();
  // Calls from other threads are queued for the main thread, which runs them
  // while it waits below.
  SetMainThreadInvoker([](std::function<void()>) {});
  // Clears the invoker when the test leaves, even when an ASSERT returns early, so later tests do
  // not inherit it.
  struct TRestore {
    ~TRestore() { SetMainThreadInvoker(nullptr); }
  } restore;

  std::thread::id ranOn;
  bool lockedForOthers = false;
  fia.SetOnReadFrameCanvas([&](void *, TFFBitmap *canvas, PInputFrameInfo) {
    ranOn = std::this_thread::get_id();
    bool got = false;
    // The lock is tried from a third thread: a lock held by the event's own thread would not show
    // up as taken if it were tried from that same thread.
    std::thread([&] {
      got = canvas->TryLock();
      if (got) canvas->Unlock();
    }).join();
    lockedForOthers = !got;
    return 0;
  });
  TInput in;
  ASSERT_EQ(in.Open(fia.InputName(), {{"input_type", "canvas"}, {"pixel_format", "bgr24"}, {"video_size", "4x4"}}),
            0);

  // Reads one packet on a new thread while the main thread waits. Queued main-thread calls run
  // during MainThreadWaitFor, so the read can finish even in main-thread mode.
  auto readOnWorker = [&](std::thread::id &worker) {
    std::atomic<bool> done{false};
    int result = 1;
    std::thread t([&] {
      worker = std::this_thread::get_id();
      TPacket pkt = NewPacket();
      result = FF::av_read_frame(in.ic, pkt.get());
      done = true;
      // Wakes the main thread's wait once done is set, so it returns without waiting for its
      // timeout.
      NotifySynchronizeWaiters();
    });
    // The wait gives up after 10 seconds, so a read that never finishes fails the test instead of
    // hanging it.
    EXPECT_TRUE(MainThreadWaitFor([&] { return done.load(); }, std::chrono::seconds(10)));
    t.join();
    return result;
  };

  std::thread::id worker;
  // Adapters start in main-thread mode, before any setter is called.
  ASSERT_TRUE(fia.TriggerEventInMainThread());  // the default
  EXPECT_EQ(readOnWorker(worker), 0);
  EXPECT_EQ(ranOn, mainId);
  EXPECT_FALSE(lockedForOthers);

  // After this the events run directly on the reading thread.
  fia.SetTriggerEventInMainThread(false);
  EXPECT_EQ(readOnWorker(worker), 0);
  EXPECT_EQ(ranOn, worker);
  EXPECT_TRUE(lockedForOthers);
}

// FrameInfo exists from the end of the header until the close event has run, and the close event
// can still read it.
TEST(FrameInput, HeaderAndCloseEventsBracketTheFrameInfo) {
  TFrameInputAdapter fia;
  fia.SetTriggerEventInMainThread(false);
  std::vector<std::string> events;
  int32_t widthAtClose = 0;
  fia.SetOnReadHeader([&](void *) { events.push_back("header"); });
  fia.SetOnReadClose([&](void *) {
    events.push_back("close");
    // Records -1 if the frame info is already gone when the close event runs.
    widthAtClose = fia.FrameInfo() ? fia.FrameInfo()->Width : -1;
  });
  fia.SetOnReadFrameBMP([&](void *, void *, PInputFrameInfo) {
    events.push_back("frame");
    return 0;
  });
  EXPECT_EQ(fia.FrameInfo(), nullptr);
  TInput in;
  ASSERT_EQ(in.Open(fia.InputName(), {{"input_type", "bmp"}, {"pixel_format", "bgr24"}, {"video_size", "6x4"}}), 0);
  ASSERT_NE(fia.FrameInfo(), nullptr);
  // After the header the info already points at the first frame to be read, with no previous
  // stamp.
  EXPECT_EQ(fia.FrameInfo()->FrameNumber, 1);
  EXPECT_EQ(fia.FrameInfo()->LastTimeStamp, AV_NOPTS_VALUE);
  // Stream information is complete without asking for a frame.
  EXPECT_GE(FF::avformat_find_stream_info(in.ic, nullptr), 0);
  TPacket pkt = NewPacket();
  ASSERT_EQ(FF::av_read_frame(in.ic, pkt.get()), 0);
  // Closing the input fires the close event before FrameInfo is cleared.
  in.Close();
  EXPECT_EQ(events, (std::vector<std::string>{"header", "frame", "close"}));
  EXPECT_EQ(widthAtClose, 6);
  EXPECT_EQ(fia.FrameInfo(), nullptr);
}

TEST(FrameInput, MisbehavingHostsEndTheReadInsteadOfCorruptingIt) {
  const TOptions canvas{{"input_type", "canvas"}, {"pixel_format", "bgr24"}, {"video_size", "8x4"}};
  // One packet is shared by all four cases. Only successful reads are unreffed; the failing ones
  // are expected to leave no data in it.
  TPacket pkt = NewPacket();

  // A callback that throws.
  {
    ClearLog();
    TFrameInputAdapter fia;
    fia.SetTriggerEventInMainThread(false);
    // The exception is caught at the format's boundary and turned into AVERROR_EXTERNAL, with its
    // what() text in the log.
    fia.SetOnReadFrameCanvas([](void *, TFFBitmap *, PInputFrameInfo) -> int { throw std::runtime_error("boom"); });
    TInput in;
    ASSERT_EQ(in.Open(fia.InputName(), canvas), 0);
    EXPECT_EQ(FF::av_read_frame(in.ic, pkt.get()), AVERROR_EXTERNAL);
    EXPECT_EQ(LoggedAt("reading frame (Canvas) failed: boom\n"), AV_LOG_ERROR) << LogText();
  }
  // A callback that resizes the canvas: the frame is refused, the bitmap
  // restored, and the next frame is whole again.
  {
    ClearLog();
    TFrameInputAdapter fia;
    fia.SetTriggerEventInMainThread(false);
    int calls = 0;
    fia.SetOnReadFrameCanvas([&](void *, TFFBitmap *b, PInputFrameInfo) {
      // Only the first call resizes. The frame is refused with AVERROR(EINVAL), and the bitmap is
      // back at 8 × 4 for the second call.
      if (++calls == 1) b->SetSize(2000, 2000);
      b->ScanLine(3)[23] = 0xAB;
      return 0;
    });
    TInput in;
    ASSERT_EQ(in.Open(fia.InputName(), canvas), 0);
    EXPECT_EQ(FF::av_read_frame(in.ic, pkt.get()), AVERROR(EINVAL));
    EXPECT_EQ(LoggedAt("reading frame (Canvas): the frame bitmap was resized\n"), AV_LOG_ERROR) << LogText();
    ASSERT_EQ(FF::av_read_frame(in.ic, pkt.get()), 0);
    // 8 bgr24 pixels are 24 bytes per row, already a multiple of 4, so the frame is 24 × 4 = 96
    // bytes.
    ASSERT_EQ(pkt->size, 24 * 4);
    // Row 3, byte 23 is the last byte of the frame, offset 95, written after the bitmap was
    // restored.
    EXPECT_EQ(pkt->data[3 * 24 + 23], 0xAB);
    FF::av_packet_unref(pkt.get());
  }
  // The same through the dc handle.
  {
    ClearLog();
    TFrameInputAdapter fia;
    fia.SetTriggerEventInMainThread(false);
    fia.SetOnReadFrameDC([](void *, TFrameDC dc, PInputFrameInfo) {
      // Changing the pixel format through the dc handle makes the copy out of the bitmap fail. The
      // read ends with -1 and the logged error.
      dc->SetPixelFormat(pf8bit);
      return 0;
    });
    TInput in;
    ASSERT_EQ(in.Open(fia.InputName(), {{"input_type", "dc"}, {"pixel_format", "bgr24"}, {"video_size", "8x4"}}), 0);
    EXPECT_EQ(FF::av_read_frame(in.ic, pkt.get()), -1);
    EXPECT_EQ(LoggedAt("GetBitmapBits failed error #22\n"), AV_LOG_ERROR) << LogText();
  }
  // An adapter destroyed while its input is open: reads end, close is quiet.
  {
    auto *fia = new TFrameInputAdapter;
    fia->SetTriggerEventInMainThread(false);
    fia->SetOnReadFrameCanvas([](void *, TFFBitmap *, PInputFrameInfo) { return 0; });
    TInput in;
    ASSERT_EQ(in.Open(fia->InputName(), canvas), 0);
    ASSERT_EQ(FF::av_read_frame(in.ic, pkt.get()), 0);
    FF::av_packet_unref(pkt.get());
    // The input stays open while its adapter is destroyed. Its later reads end with -1, and
    // TInput's destructor then closes it.
    delete fia;
    EXPECT_EQ(FF::av_read_frame(in.ic, pkt.get()), -1);
  }
}

// ---------------------------------------------------------------- end to end

TEST(FrameInput, TheEncoderRecordsThePaintedFramesRightSideUp) {
  // Frames 1 to 25 are painted red in the top half and blue in the bottom half. The recording is
  // decoded and checked for 25 frames, timing and orientation.
  constexpr int W = 64, H = 48, Frames = 25;
  TFrameInputAdapter fia;
  fia.SetTriggerEventInMainThread(false);
  fia.SetOnReadFrameCanvas([](void *, TFFBitmap *b, PInputFrameInfo fi) {
    // Asking for frame 26 fails the read, which ends the input and so the recording.
    if (fi->FrameNumber > Frames) return -1;  // end of the recording
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        uint8_t *p = b->ScanLine(y) + 3 * x;  // B, G, R: red above, blue below
        p[0] = y < H / 2 ? 0 : 255;
        p[1] = 0;
        p[2] = y < H / 2 ? 255 : 0;
      }
    return 0;
  });
  // mkdtemp replaces the X's with a unique suffix and creates the directory, so parallel runs do
  // not share an output file.
  char tmpl[] = "/tmp/kestrova-frameinput-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = tmpl;
  // Removes the directory and the recording when the test leaves, including after a failed ASSERT.
  struct TRemove {
    std::filesystem::path d;
    ~TRemove() { std::filesystem::remove_all(d); }
  } remove{dir};
  const std::string out = (dir / "out.mp4").string();

  {
    TFFEncoder enc;
    enc.TriggerEventInMainThread = false;
    TTerminateInfo info;
    std::mutex lock;
    std::atomic<int> reports{0};  // the task's, then the one for all tasks
    // OnTerminate fires once for the task and once for all tasks. Only task 0's report is kept,
    // and both are counted.
    enc.OnTerminate = [&](TCustomEncoder *, const TTerminateInfo &i) {
      {
        std::lock_guard<std::mutex> g(lock);
        if (i.TaskIndex == 0) info = i;
      }
      ++reports;
      NotifySynchronizeWaiters();
    };
    const int t = enc.AddTask(fia.InputName(), "-f frameinput -input_type canvas -pix_fmt bgr24 -r 25 -s 64x48");
    ASSERT_GE(t, 0) << enc.LastErrMsg();
    ASSERT_GE(enc.SetOutput(t, out, "-c:v mpeg4 -qscale:v 2"), 0) << enc.LastErrMsg();
    enc.Start(1);
    // Waits up to 30 seconds for both reports, running queued main-thread calls meanwhile.
    ASSERT_TRUE(MainThreadWaitFor([&] { return reports == 2; }, std::chrono::seconds(30)));
    std::lock_guard<std::mutex> g(lock);
    EXPECT_TRUE(info.Finished) << info.ExceptionMsg;
  }

  TInput file;
  // The recording is opened with format detection, since no format is given.
  ASSERT_EQ(FF::avformat_open_input(&file.ic, out.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(FF::avformat_find_stream_info(file.ic, nullptr), 0);
  ASSERT_EQ(file.ic->nb_streams, 1u);
  const AVStream *st = file.ic->streams[0];
  const AVCodec *codec = FF::avcodec_find_decoder(st->codecpar->codec_id);
  ASSERT_NE(codec, nullptr);
  AVCodecContext *dec = FF::avcodec_alloc_context3(codec);
  ASSERT_GE(FF::avcodec_parameters_to_context(dec, st->codecpar), 0);
  ASSERT_EQ(FF::avcodec_open2(dec, codec, nullptr), 0);
  AVFrame *frame = FF::av_frame_alloc();
  TPacket pkt = NewPacket();
  int packets = 0, decoded = 0;
  int64_t lastPts = AV_NOPTS_VALUE;
  bool checked = false;
  auto receive = [&] {
    while (FF::avcodec_receive_frame(dec, frame) == 0) {
      ++decoded;
      // Only the first decoded yuv420p frame is checked for colour; other formats are counted but
      // not sampled.
      if (!checked && frame->format == AV_PIX_FMT_YUV420P) {
        // Red has high V and low U, blue the other way round.
        const int top = H / 8 / 2, bottom = (H - H / 8) / 2;
        EXPECT_GT(frame->data[2][top * frame->linesize[2] + 4], 200);
        EXPECT_LT(frame->data[1][top * frame->linesize[1] + 4], 128);
        EXPECT_GT(frame->data[1][bottom * frame->linesize[1] + 4], 200);
        EXPECT_LT(frame->data[2][bottom * frame->linesize[2] + 4], 128);
        checked = true;
      }
      FF::av_frame_unref(frame);
    }
  };
  while (FF::av_read_frame(file.ic, pkt.get()) == 0) {
    ++packets;
    // Stamps are rescaled from the stream's time base to milliseconds, and the largest is kept,
    // since packets may be stored out of display order.
    lastPts = std::max(lastPts, FF::av_rescale_q(pkt->pts, st->time_base, AVRational{1, 1000}));
    EXPECT_EQ(FF::avcodec_send_packet(dec, pkt.get()), 0);
    receive();
    FF::av_packet_unref(pkt.get());
  }
  // A null packet starts draining, so frames the decoder still holds are returned by the receive
  // below.
  FF::avcodec_send_packet(dec, nullptr);
  receive();
  // One packet and one decoded picture per painted frame: the failed 26th read added none.
  EXPECT_EQ(packets, Frames);
  EXPECT_EQ(decoded, Frames);
  // 25 frames at 25 fps span 24 periods of 40 ms from 0, so the last stamp is 960 ms.
  EXPECT_EQ(lastPts, 960);  // 24 frame periods of 40 ms
  EXPECT_TRUE(checked);
  FF::av_frame_free(&frame);
  FF::avcodec_free_context(&dec);
}

}  // namespace
