// Option and conversion helpers: error texts, value parsers, the generic
// option lookup, the picture/bitmap converter and the text helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/FFLoad.h"
#include "engine/FFRegistry.h"
#include "options/FFUtils.h"

namespace fs = std::filesystem;

namespace {
// Every test of this fixture can rely on the encoder libraries being loaded once for the suite.
class UtilsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(FFLoader.Load(CEncoderLibraries)) << FFLoader.LastErrMsg(); }
};

// Returns the message of an FFmpegException thrown by f, or "(nothing raised)" when f returns
// normally; other exception types pass through.
std::string Thrown(const std::function<void()> &f) {
  try {
    f();
  } catch (const FFmpegException &e) {
    return e.what();
  }
  return "(nothing raised)";
}
}  // namespace

TEST(PrintError, Texts) {
  // The expected texts show the pattern: "name: " appears only when a name is given, some codes
  // have two texts joined by " / ", and unknown codes, even positive ones, become "Error number N
  // occurred".
  EXPECT_EQ(print_error("in.mp4", -22), "in.mp4: Invalid argument / Invalid data found when processing input");
  EXPECT_EQ(print_error("", -11), "Resource temporarily unavailable / Try again");
  EXPECT_EQ(print_error("x", -2), "x: No such file or directory");
  EXPECT_EQ(print_error("", -12), "Not enough space / Out of memory");
  EXPECT_EQ(print_error("", AVERROR_EOF), "End of file");
  EXPECT_EQ(print_error("", AVERROR_OPTION_NOT_FOUND), "Option not found");
  EXPECT_EQ(print_error("", AVERROR_BUG2), "Internal bug, should not have happened");
  EXPECT_EQ(print_error("p", -131), "p: State not recoverable");
  EXPECT_EQ(print_error("p", -424242), "p: Error number -424242 occurred");
  EXPECT_EQ(print_error("", 5), "Error number 5 occurred");
}

TEST_F(UtilsTest, ParsersAndTheirMessages) {
  // Besides decimal, the integer parser accepts a "0x" prefix with a sign ("-0x1F" is -31) and a
  // "$" hex prefix ("$10" is 16).
  EXPECT_EQ(parse_integer_or_die("threads", "12"), 12);
  EXPECT_EQ(parse_integer_or_die("x", "-0x1F"), -31);
  EXPECT_EQ(parse_integer_or_die("x", "$10"), 16);
  EXPECT_EQ(parse_int64_or_die("fs", "9000000000"), 9000000000LL);
  EXPECT_FLOAT_EQ(parse_float_or_die("q", "2.5"), 2.5f);
  EXPECT_DOUBLE_EQ(parse_double_or_die("t", "-1e3"), -1000.0);
  // Durations come back in microseconds: 1 h 2 min 3.5 s is 3723.5 s, or 3,723,500,000; a bare
  // "90" counts as seconds.
  EXPECT_EQ(parse_time_or_die("t", "1:02:03.5", true), 3723500000LL);
  EXPECT_EQ(parse_time_or_die("t", "90", true), 90000000LL);

  struct {
    std::function<void()> f;
    const char *msg;
  } bad[] = {
      {[] { parse_integer_or_die("threads", "abc"); }, "Expected integer for threads but found abc"},
      {[] { parse_integer_or_die("threads", ""); }, "Expected integer for threads but found "},
      {[] { parse_integer_or_die("threads", "3000000000"); }, "Expected integer for threads but found 3000000000"},
      {[] { parse_integer_or_die("threads", "12 "); }, "Expected integer for threads but found 12 "},
      {[] { parse_int64_or_die("fs", "1e5"); }, "Expected int64 for fs but found 1e5"},
      {[] { parse_int64_or_die("fs", nullptr); }, "Expected int64 for fs but found "},
      {[] { parse_float_or_die("q", "fast"); }, "Expected float for q but found fast"},
      {[] { parse_float_or_die("q", "1e300"); }, "Expected float for q but found 1e300"},
      {[] { parse_double_or_die("t", "1.5.5"); }, "Expected double for t but found 1.5.5"},
      {[] { parse_time_or_die("t", "soon", true); }, "Invalid duration specification for t: soon"},
      {[] { parse_time_or_die("timestamp", "yesterday", false); }, "Invalid date specification for timestamp: yesterday"},
  };
  // Every entry must throw with exactly its message, which shows the rules: trailing spaces, empty
  // text, values outside int range and out-of-range floats are all rejected, and null is reported
  // as empty text.
  for (auto &b : bad) EXPECT_EQ(Thrown(b.f), b.msg);
}

TEST_F(UtilsTest, LogLevelOption) {
  // Names and numbers both set the level: "debug" gives 48, and "24" sets 24 directly.
  EXPECT_EQ(ff_opt_loglevel(nullptr, "loglevel", "debug"), 0);
  EXPECT_EQ(FF::av_log_get_level(), 48);
  EXPECT_EQ(ff_opt_loglevel(nullptr, "loglevel", "24"), 0);
  EXPECT_EQ(FF::av_log_get_level(), 24);
  EXPECT_EQ(ff_opt_loglevel(nullptr, "loglevel", "48"), 0);
  EXPECT_EQ(FF::av_log_get_level(), 48);
  // An unknown level returns EINVAL and leaves in GOptionError a message that lists the valid
  // names separated by CRLF.
  EXPECT_EQ(ff_opt_loglevel(nullptr, "loglevel", "loud"), AVERROR(EINVAL));
  EXPECT_EQ(GOptionError,
            "Invalid loglevel \"loud\". Possible levels are numbers or:\r\n\"quiet\"\r\n\"panic\"\r\n\"fatal\"\r\n"
            "\"error\"\r\n\"warning\"\r\n\"info\"\r\n\"verbose\"\r\n\"debug\"");
  // "32x" is neither a name nor a clean number, so it is rejected and the level stays at 48.
  EXPECT_EQ(ff_opt_loglevel(nullptr, "v", "32x"), AVERROR(EINVAL));
  EXPECT_EQ(FF::av_log_get_level(), 48);
  // Puts the level back to info so later tests do not log at debug.
  FF::av_log_set_level(AV_LOG_INFO);
  EXPECT_LT(opt_cpuflags(nullptr, "cpuflags", "+nonsense"), 0);
}

namespace {
// The AVOption machinery needs the AVClass pointer as the first field; the offsetof entry in the
// table below locates input_type.
struct TPrivCtx {
  const AVClass *cls;
  char *input_type;
};
// The table ends with an all-null entry, which is how AVOption lists mark their end.
const AVOption CPrivOptions[] = {
    {"input_type", "one of {canvas, bmp, dc, yuv}", offsetof(TPrivCtx, input_type), AV_OPT_TYPE_STRING,
     {.str = "yuv"}, 0, 0, AV_OPT_FLAG_DECODING_PARAM, nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 0, 0, nullptr}};
const char *PrivItemName(void *) { return "OptionTestFormat"; }
AVClass MakePrivClass() {
  AVClass c{};
  c.class_name = "OptionTestFormat";
  c.item_name = PrivItemName;
  c.option = CPrivOptions;
  c.version = LIBAVUTIL_VERSION_INT;
  return c;
}
const AVClass CPrivClass = MakePrivClass();
}  // namespace

TEST_F(UtilsTest, DefaultOptionRoutesNames) {
  TInputFormatDef def;
  def.name = "optiontestformat";
  def.flags = AVFMT_NOFILE;
  def.priv_class = &CPrivClass;
  def.priv_data_size = sizeof(TPrivCtx);
  // Registering this format makes its private option input_type known to DefaultOption below.
  RegisterInputFormat(def);

  TFFOptions o;
  InitOptions(o, 4);
  ASSERT_NE(o.sws_opts, nullptr);
  ASSERT_NE(o.swr_opts, nullptr);
  // A codec option with its stream specifier, stored under the full name.
  EXPECT_EQ(DefaultOption(o, "b:v", "500k"), 0);
  EXPECT_EQ(GetMetaValue(o.codec_opts, "b:v", "-"), "500k");
  // "v" + a codec option, and a flags option appended.
  EXPECT_EQ(DefaultOption(o, "vb", "800k"), 0);
  EXPECT_EQ(GetMetaValue(o.codec_opts, "vb", "-"), "800k");
  EXPECT_EQ(DefaultOption(o, "flags", "+global_header"), 0);
  EXPECT_EQ(DefaultOption(o, "flags", "+bitexact"), 0);
  // A repeated flags option is appended to the earlier value, giving "+global_header+bitexact",
  // instead of replacing it.
  EXPECT_EQ(GetMetaValue(o.codec_opts, "flags", "-"), "+global_header+bitexact");
  // A format option, and a private option of the program's own format.
  EXPECT_EQ(DefaultOption(o, "probesize", "5000000"), 0);
  EXPECT_EQ(GetMetaValue(o.format_opts, "probesize", "-"), "5000000");
  // A format option is stored only in format_opts, never in codec_opts.
  EXPECT_EQ(GetMetaValue(o.codec_opts, "probesize", "-"), "-");
  EXPECT_EQ(DefaultOption(o, "input_type", "canvas"), 0);
  // A private option of a format registered by the program is routed to format_opts like a generic
  // format option.
  EXPECT_EQ(GetMetaValue(o.format_opts, "input_type", "-"), "canvas");
  // A scaler option is set at once.
  EXPECT_EQ(DefaultOption(o, "sws_flags", "bilinear"), 0);
  int64_t flags = 0;
  EXPECT_GE(FF::av_opt_get_int(o.sws_opts, "sws_flags", 0, &flags), 0);
  EXPECT_EQ(flags, SWS_BILINEAR);
  // Scaler options are applied to sws_opts at once and not kept in any dictionary; a bad value
  // returns EINVAL with a message.
  EXPECT_EQ(GetMetaValue(o.format_opts, "sws_flags", "-"), "-");
  EXPECT_EQ(DefaultOption(o, "sws_flags", "nonsense"), AVERROR(EINVAL));
  EXPECT_EQ(GOptionError, "Error setting option \"sws_flags\"");
  // A resampler option.
  EXPECT_EQ(DefaultOption(o, "filter_size", "48"), 0);
  int64_t filterSize = 0;
  EXPECT_GE(FF::av_opt_get_int(o.swr_opts, "filter_size", 0, &filterSize), 0);
  EXPECT_EQ(filterSize, 48);
  // Unknown.
  EXPECT_EQ(DefaultOption(o, "no_such_option", "1"), AVERROR_OPTION_NOT_FOUND);
  EXPECT_EQ(GOptionError, "Unrecognized option \"no_such_option\"");
  std::string longName(300, 'x');
  // A 300-character name still gets the plain not-found result.
  EXPECT_EQ(DefaultOption(o, longName.c_str(), "1"), AVERROR_OPTION_NOT_FOUND);
  FreeOptions(o);
  EXPECT_EQ(o.sws_opts, nullptr);
  EXPECT_EQ(o.codec_opts, nullptr);
  // FreeOptions nulls the pointers it frees, so a second call finds nothing to free.
  FreeOptions(o);  // twice is harmless
}

TEST_F(UtilsTest, GrowArray) {
  int size = 0;
  // From a null array of size 0, growing to 3 allocates and updates size through the pointer.
  int *a = grow_array<int>(nullptr, &size, 3);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(size, 3);
  a[2] = 7;
  // A request not larger than the current size returns the same pointer and leaves size alone.
  int *b = grow_array(a, &size, 2);
  EXPECT_EQ(b, a);  // already large enough: unchanged
  EXPECT_EQ(size, 3);
  // Growing keeps the old elements and zero-fills the new ones, so b[3] and b[4] read 0.
  b = grow_array(b, &size, 5);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(b[2], 7);
  EXPECT_EQ(b[3], 0);
  EXPECT_EQ(b[4], 0);
  // The untyped overload takes the element size: 1<<20 bytes times 1<<12 elements is 2^32 bytes,
  // which is refused with "Array too big."
  EXPECT_EQ(Thrown([&] { grow_array(static_cast<void *>(b), 1 << 20, &size, 1 << 12); }), "Array too big.");
  FF::av_free(b);
}

TEST_F(UtilsTest, TextHelpers) {
  // Input is microseconds: 3,723,004,000 is 1 h 2 min 3.004 s; hours do not wrap at 24, as the
  // 100-hour case shows.
  EXPECT_EQ(DurationToStr(3723004000LL), "01:02:03.004");
  EXPECT_EQ(DurationToStr(AV_NOPTS_VALUE), "N/A");
  EXPECT_EQ(DurationToStr(int64_t(100) * 3600000000LL), "100:00:00.000");
  // At a 1/90000 time base, 90*90000+45 ticks are 90.0005 s; the half millisecond is dropped.
  EXPECT_EQ(DurationToStr(90 * 90000 + 45, AVRational{1, 90000}), "00:01:30.000");
  EXPECT_EQ(DurationToStr(AV_NOPTS_VALUE, AVRational{1, 90000}), "N/A");
  // The frame interval is in microseconds: 1001/30000 s is 33,366.67, truncated to 33366; a zero
  // numerator or denominator falls back to 40000 (25 fps).
  EXPECT_EQ(GetFrameInterval(AVRational{30000, 1001}), 33366);
  EXPECT_EQ(GetFrameInterval(AVRational{25, 1}), 40000);
  EXPECT_EQ(GetFrameInterval(AVRational{0, 1}), 40000);
  EXPECT_EQ(GetFrameInterval(AVRational{25, 0}), 40000);
  EXPECT_STREQ(AVMediaTypeCaption(AVMEDIA_TYPE_AUDIO), "Audio");
  EXPECT_STREQ(AVMediaTypeCaption(9), "Unknown");
  EXPECT_STREQ(AVPictureTypeCaption(AV_PICTURE_TYPE_B), "Bi-dir predicted");
  EXPECT_STREQ(AVPictureTypeCaption(0), "Unknown");
  EXPECT_EQ(MKTAG('X', 'V', 'I', 'D'), 0x44495658u);

  // With the third argument true the long name follows in parentheses; with no codec id the tag is
  // shown as text plus hex when its bytes are printable, and as hex only otherwise.
  EXPECT_EQ(GetCodecName(AV_CODEC_ID_MPEG4, 0, true), "mpeg4(MPEG-4 part 2)");
  EXPECT_EQ(GetCodecName(AV_CODEC_ID_NONE, MKTAG('X', 'V', 'I', 'D'), false), "XVID / 0x44495658");
  EXPECT_EQ(GetCodecName(AV_CODEC_ID_NONE, 0x0102, false), "0x0102");
  EXPECT_EQ(GetCodecName(AVCodecID(0x20000), 0, false), "mpeg2ts");

  AVDictionary *d = nullptr;
  FF::av_dict_set(&d, "title", "Kestrova", 0);
  EXPECT_EQ(GetMetaValue(d, "title", "none"), "Kestrova");
  EXPECT_EQ(GetMetaValue(d, "artist", "none"), "none");
  FF::av_dict_free(&d);
}

TEST(TimeZone, Abbreviation) {
  const char *old = getenv("TZ");
  std::string saved = old ? old : "";
  struct {
    const char *tz;
    const char *abbr;
    double offset;
  } table[] = {{"UTC0", "UTC", 0}, {"XXX-1", "UTC+01:00", 1.0 / 24}, {"XXX5", "UTC-05:00", -5.0 / 24},
               {"XXX-5:30", "UTC+05:30", 5.5 / 24}};
  for (auto &t : table) {
    // tzset makes the C library re-read TZ after it has been changed.
    setenv("TZ", t.tz, 1);
    tzset();
    EXPECT_EQ(GetTimeZoneAbbreviation(), t.abbr) << t.tz;
    EXPECT_NEAR(DateTimeOffset(), t.offset, 1e-9) << t.tz;
  }
  setenv("TZ", "UTC0", 1);
  tzset();
  // Unix time 0 maps to 25569.0 and half a day (43200 s) adds 0.5, so the result counts days with
  // the time as a fraction.
  EXPECT_DOUBLE_EQ(UnixToDateTimeEx(0), 25569.0);
  EXPECT_DOUBLE_EQ(UnixToDateTimeEx(86400 / 2), 25569.5);
  // Restores TZ, or removes it if it was not set, so later tests see the original zone.
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST_F(UtilsTest, ReadFile) {
  // The process id in the name keeps parallel runs from sharing the file.
  fs::path p = fs::temp_directory_path() / ("kestrova-read-" + std::to_string(getpid()));
  std::ofstream(p, std::ios::binary) << "preset=1\nx=22";
  char *buf = nullptr;
  size_t size = 0;
  ASSERT_EQ(ffutils_read_file(p.c_str(), &buf, &size), 0);
  // "preset=1\nx=22" is 8 + 1 + 4 = 13 bytes; the buffer also ends with a zero, as the string
  // comparison needs.
  EXPECT_EQ(size, 13u);
  EXPECT_STREQ(buf, "preset=1\nx=22");
  FF::av_free(buf);
  fs::remove(p);
  // A missing file gives ENOENT and leaves buf null.
  EXPECT_EQ(ffutils_read_file(p.c_str(), &buf, &size), AVERROR(ENOENT));
  EXPECT_EQ(buf, nullptr);
  EXPECT_LT(ffutils_read_file("/", &buf, &size), 0);  // a folder
}

TEST_F(UtilsTest, ConverterRoundTripsYuv420pThroughA24BitBitmap) {
  const int w = 64, h = 48;
  AVFrame *src = FF::av_frame_alloc();
  src->format = AV_PIX_FMT_YUV420P;
  src->width = w;
  src->height = h;
  ASSERT_GE(FF::av_frame_get_buffer(src, 0), 0);
  // A smooth picture: gradients in luma and chroma.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) src->data[0][y * src->linesize[0] + x] = uint8_t(40 + x * 2 + y);
  // YUV 4:2:0 chroma planes are half the size in each dimension, so only w/2 by h/2 samples are
  // filled.
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x) {
      src->data[1][y * src->linesize[1] + x] = uint8_t(110 + x);
      src->data[2][y * src->linesize[2] + x] = uint8_t(150 - y);
    }

  TFormatConverter c;
  c.SetBitsPixel(24);
  ASSERT_TRUE(c.PictureToRGB(TFFPicture::FromFrame(src), AV_PIX_FMT_YUV420P, true, h, w)) << c.LastErrMsg();
  EXPECT_EQ(c.Bitmap().Width(), w);
  EXPECT_EQ(c.Bitmap().Height(), h);
  EXPECT_EQ(c.Bitmap().BitsPerPixel(), 24);
  EXPECT_EQ(c.DIB().bmWidth, w);
  EXPECT_EQ(c.DIB().bmBitsPixel, 24);
  // After a real conversion RGBPictureRef points at the converter's own RGB picture; compare the
  // direct case further down.
  EXPECT_EQ(c.RGBPictureRef(), &c.RGBPicture());
  // Top row of the bitmap is the picture's top row: darker than the bottom.
  EXPECT_LT(c.Bitmap().ScanLine(0)[1], c.Bitmap().ScanLine(h - 1)[1]);

  // A hook that draws nothing: back through the bitmap into a new picture.
  c.BitmapToRGB();
  AVFrame *dst = FF::av_frame_alloc();
  dst->format = AV_PIX_FMT_YUV420P;
  dst->width = w;
  dst->height = h;
  ASSERT_GE(FF::av_frame_get_buffer(dst, 0), 0);
  TFFPicture out = TFFPicture::FromFrame(dst);
  ASSERT_TRUE(c.RGBToPicture(out, AV_PIX_FMT_YUV420P, h, w)) << c.LastErrMsg();
  int maxDiff = 0;
  for (int p = 0; p < 3; ++p) {
    int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x)
        maxDiff = std::max(maxDiff, std::abs(int(src->data[p][y * src->linesize[p] + x]) -
                                             int(dst->data[p][y * dst->linesize[p] + x])));
  }
  // YUV to RGB to YUV loses a little precision on a smooth picture, allowed up to 4 per sample.
  EXPECT_LE(maxDiff, 4);

  // A drawing hook changes the picture.
  memset(c.Bitmap().ScanLine(0), 255, size_t(c.Bitmap().BytesPerLine()));
  // Bytes written into the bitmap reach the output only after BitmapToRGB and RGBToPicture, where
  // the white top row shows up as bright luma.
  c.BitmapToRGB();
  ASSERT_TRUE(c.RGBToPicture(out, AV_PIX_FMT_YUV420P, h, w));
  EXPECT_GT(dst->data[0][0], 230);

  // A picture already in the bitmap's format is used directly.
  AVFrame *bgr = FF::av_frame_alloc();
  bgr->format = AV_PIX_FMT_BGR24;
  bgr->width = w;
  bgr->height = h;
  // An alignment of 4 gives a linesize of exactly w*3 = 192 with no padding, which the next line
  // checks before the frame is used without a copy.
  ASSERT_GE(FF::av_frame_get_buffer(bgr, 4), 0);
  ASSERT_EQ(bgr->linesize[0], w * 3);
  bgr->data[0][0] = 77;
  ASSERT_TRUE(c.PictureToRGB(TFFPicture::FromFrame(bgr), AV_PIX_FMT_BGR24, true, h, w));
  // Same format as the bitmap: no conversion, and the DIB points straight into the frame's own
  // buffer.
  EXPECT_NE(c.RGBPictureRef(), &c.RGBPicture());
  EXPECT_EQ(c.DIB().bmBits, bgr->data[0]);
  EXPECT_EQ(c.Bitmap().ScanLine(0)[0], 77);

  // Errors give messages, not crashes.
  EXPECT_FALSE(c.RGBToPicture(out, AV_PIX_FMT_NONE, h, w));
  EXPECT_EQ(c.LastErrMsg(), "Cannot initialize the fromRGB conversion context");
  EXPECT_FALSE(c.RGBToPicture(out, AV_PIX_FMT_YUV420P, h * 2, w));
  EXPECT_FALSE(c.PictureToRGB(TFFPicture::FromFrame(src), AV_PIX_FMT_YUV420P, true, 0, w));
  EXPECT_FALSE(c.PictureToRGB(TFFPicture::FromFrame(src), AV_PIX_FMT_NONE, true, h, w));
  EXPECT_EQ(c.LastErrMsg(), "Cannot initialize the toRGB conversion context");
  // After the failed PictureToRGB calls just above, RGBToPicture has nothing to convert and raises
  // EAssertionFailed.
  EXPECT_THROW(c.RGBToPicture(out, AV_PIX_FMT_YUV420P, h, w), EAssertionFailed);  // nothing converted
  EXPECT_EQ(Thrown([&] { c.SetBitsPixel(12); }), "Invalid BitsPixel 12");
  EXPECT_EQ(Thrown([&] { c.SetBMPPixFmt(TPixelFormat(9)); }), "Invalid PixelFormat 9");
  // At odd sizes (63 by 47) each depth still pads rows to a multiple of 4 bytes: 63 bytes become
  // 64 at 8 bits, and 126 become 128 at 15 or 16 bits.
  for (int bits : {8, 15, 16, 32}) {
    c.SetBitsPixel(bits);
    EXPECT_TRUE(c.PictureToRGB(TFFPicture::FromFrame(src), AV_PIX_FMT_YUV420P, true, h - 1, w - 1)) << bits;
    EXPECT_EQ(c.Bitmap().BytesPerLine() % 4, 0);
  }
  FF::av_frame_free(&src);
  FF::av_frame_free(&dst);
  FF::av_frame_free(&bgr);
}
