// Option and conversion helpers of the engine: option value parsers, the
// generic option lookup, the error-text list, array growth, the picture <->
// bitmap converter and small text formatters.
//
// Every FFmpeg call goes through the loader's stubs (engine/FFLoad.h): the
// helpers that need FFmpeg expect the libraries to be loaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/FFBitmap.h"
#include "engine/FFException.h"
#include "engine/FFLoad.h"

// ---------------------------------------------------------------- option stores

// The option stores of one task: scaler and resampler contexts that receive
// -sws_*/-swr_* style options at once, and the format and codec dictionaries
// handed to the libraries when files and codecs are opened.
struct TFFOptions {
  SwsContext *sws_opts = nullptr;
  SwrContext *swr_opts = nullptr;
  AVDictionary *format_opts = nullptr;
  AVDictionary *codec_opts = nullptr;
};

// Text of the last option error (defined in options/FFUtils.cpp). One
// process-wide text.
extern std::string GOptionError;

// The log level names and their FFmpeg levels.
struct TLogLevelName {
  const char *name;
  int level;
};
extern const TLogLevelName log_levels[8];

// Number and time parsers: raise FFmpegException with
//   "Expected integer for %s but found %s" (32-bit; decimal or 0x/0 prefixed),
//   "Expected int64 for %s but found %s", "Expected float for %s but found %s",
//   "Expected double for %s but found %s",
//   "Invalid %s specification for %s: %s" ("duration" or "date", option, text).
// No range checks beyond the type's own.
int parse_integer_or_die(const char *opt, const char *arg);
int64_t parse_int64_or_die(const char *opt, const char *arg);
float parse_float_or_die(const char *opt, const char *arg);
double parse_double_or_die(const char *opt, const char *arg);
int64_t parse_time_or_die(const char *opt, const char *arg, bool is_duration);  // microseconds

// "-loglevel": a name of log_levels (exact) or a decimal number; sets FFmpeg's
// level. Otherwise GOptionError := "Invalid loglevel \"%s\". Possible levels are
// numbers or:" + one quoted name per line (CR LF), logged, result -22.
int ff_opt_loglevel(void *optctx, const char *opt, const char *arg);
// "-cpuflags": av_parse_cpu_caps + av_force_cpu_flags; the parser's error result.
int opt_cpuflags(void *optctx, const char *opt, const char *arg);

// The generic option lookup (the table's "default" row): codec options (name
// before ':'; "v"/"a"/"s" + codec option), then format options (FFmpeg's and
// the private options of the program's own formats), into codec_opts /
// format_opts under the full name; then scaler and resampler options, set at
// once on sws_opts / swr_opts ("Error setting option \"%s\"" and the setter's
// result on failure). 0 when found; otherwise GOptionError :=
// "Unrecognized option \"%s\"", logged, result AVERROR_OPTION_NOT_FOUND.
int DefaultOption(TFFOptions &PO, const char *opt, const char *arg);
// AV_DICT_APPEND for an option of the flags type, else 0.
int FLAGS(const AVOption *o);
// Free what the stores hold, then sws_opts := a 16x16 scaler context with
// `sws_flags`, swr_opts := a new resampler context.
void InitOptions(TFFOptions &options, int sws_flags);
void FreeOptions(TFFOptions &options);

// Grow `arr` (elements of elem_size bytes, *size of them) to new_size
// elements, zeroing the new ones; nothing when *size >= new_size. Raises
// FFmpegException "Array too big." / "Could not alloc buffer.". The array is
// av_malloc memory (free with FF::av_free).
void *grow_array(void *arr, int elem_size, int *size, int new_size);
template <typename T>
T *grow_array(T *arr, int *size, int new_size) {
  return static_cast<T *>(grow_array(static_cast<void *>(arr), int(sizeof(T)), size, new_size));
}

// The text of an FFmpeg error code from the engine's list (FFmpeg's own codes,
// then the C library's errno texts), or "Error number %d occurred"; returned
// as prefix + ": " + text, or the text alone when the prefix is empty.
std::string print_error(const std::string &prefix, int err);
// The text alone (nullptr when the code is not in the list).
const char *ErrorText(int err);

// Stream specifiers: 1 match, 0 no match, negative invalid (logged).
int check_stream_specifier(AVFormatContext *s, AVStream *st, const char *spec);
// From `opts`, the entries for one stream (specifier after ':' matching `st`)
// whose name is an option of its codec class or the codec's private class; a
// "v"/"a"/"s" prefix of the stream's media type is dropped. The result is a
// new dictionary (free with av_dict_free), or nullptr.
AVDictionary *filter_codec_opts(AVDictionary *opts, AVCodecID codec_id, AVFormatContext *s, AVStream *st,
                                const AVCodec *codec);
// One filtered dictionary per stream of `s` (array of s->nb_streams, from
// av_mallocz; free each entry with av_dict_free and the array with av_freep),
// or nullptr when there are no streams.
AVDictionary **setup_find_stream_info_opts(AVFormatContext *s, AVDictionary *codec_opts);

// ---------------------------------------------------------------- converter

// A picture as FFmpeg lays it out (AVFrame's data/linesize, AVPicture of old).
struct TFFPicture {
  uint8_t *data[AV_NUM_DATA_POINTERS] = {};
  int linesize[AV_NUM_DATA_POINTERS] = {};
  static TFFPicture FromFrame(const AVFrame *f);
};

// Description of the last converted picture (Windows' BITMAP record).
struct TDIB {
  int bmType = 0;
  int bmWidth = 0;
  int bmHeight = 0;
  int bmWidthBytes = 0;
  int bmPlanes = 1;
  int bmBitsPixel = 0;
  uint8_t *bmBits = nullptr;
};

// Picture <-> bitmap conversion for the video hooks. Bitmap depths and their
// FFmpeg pixel formats: pf8bit bgr8, pf15bit rgb555le, pf16bit rgb565le,
// pf24bit bgr24, pf32bit bgra. Used by one thread at a time.
class TFormatConverter {
 public:
  TFormatConverter();  // pf24bit, scaler flags 4 (bicubic)
  ~TFormatConverter();
  TFormatConverter(const TFormatConverter &) = delete;
  TFormatConverter &operator=(const TFormatConverter &) = delete;

  // Free the conversion buffer and scaler contexts (formats stay).
  void ResetFormat();
  // 8, 15, 16, 24 or 32; other values raise FFmpegException("Invalid BitsPixel %d").
  void SetBitsPixel(int value);
  // pf8bit … pf32bit; others raise FFmpegException("Invalid PixelFormat %d").
  void SetBMPPixFmt(TPixelFormat value);

  // Size the bitmap to width x height, convert the picture to the bitmap's
  // pixel format (or use it directly when it already is that format with even
  // sizes and the bitmap's row size) and, with ARGBToBitmap, copy it into the
  // bitmap. False with LastErrMsg "Cannot initialize the toRGB conversion
  // context" (or a size/allocation message) on failure.
  bool PictureToRGB(const TFFPicture &picture, AVPixelFormat pix_fmt, bool ARGBToBitmap, int height, int width);
  // Copy the referenced picture into the bitmap (row 0 = top) and back.
  void RGBToBitmap();
  void BitmapToRGB();
  // Convert the referenced picture into `picture` of pix_fmt. False with
  // "Cannot initialize the fromRGB conversion context" on failure.
  bool RGBToPicture(TFFPicture &picture, AVPixelFormat pix_fmt, int height, int width);

  TFFBitmap &Bitmap() { return FBitmap; }
  int BitsPixel() const { return FBitsPixel; }
  TPixelFormat BMPPixFmt() const { return FBMPPixFmt; }
  AVPixelFormat AVPixFmt() const { return FAVPixFmt; }
  const TDIB &DIB() const { return FDIB; }
  const TFFPicture &RGBPicture() const { return FRGBPicture; }
  const TFFPicture *RGBPictureRef() const { return FRGBPictureRef; }
  const std::string &LastErrMsg() const { return FLastErrMsg; }
  int sws_flags() const { return Fsws_flags; }
  void set_sws_flags(int v) { Fsws_flags = v; }

 private:
  AVPixelFormat FAVPixFmt = AV_PIX_FMT_BGR24;
  int FBitsPixel = 24;
  TFFBitmap FBitmap;
  TPixelFormat FBMPPixFmt = pf24bit;
  TDIB FDIB;
  uint8_t *FRGBBuffer = nullptr;
  int FRGBBufSize = 0;
  TFFPicture FRGBPicture;
  TFFPicture FInputPicture;  // copy of the pointers of a picture used directly
  const TFFPicture *FRGBPictureRef = nullptr;
  int FRGBWidth = 0, FRGBHeight = 0;
  int Fsws_flags = 4;
  SwsContext *FtoRGB_convert_ctx = nullptr;
  SwsContext *FfromRGB_convert_ctx = nullptr;
  std::string FLastErrMsg;
};

// ---------------------------------------------------------------- text helpers

// "N/A" for AV_NOPTS_VALUE, else "%.2d:%.2d:%.2d.%.3d" (hours unbounded,
// truncated toward zero).
std::string DurationToStr(int64_t us);
std::string DurationToStr(int64_t ts, AVRational tb);
// 1000000 * den / num microseconds; 40000 when a term is 0.
int64_t GetFrameInterval(AVRational rate);
// "UTC", or "UTC+hh:mm" / "UTC-hh:mm" for the local zone's current offset.
std::string GetTimeZoneAbbreviation();
// The local offset from UTC in days.
double DateTimeOffset();
// Seconds since 1970-01-01 UTC as a local date-time value (days since 1899-12-30).
double UnixToDateTimeEx(int64_t seconds);
// Name of the encoder/decoder for the id, "name(long name)" when it has a long
// name; else "mpeg2ts" for id 0x20000, else the tag as text or hex.
std::string GetCodecName(AVCodecID codec_id, uint32_t codec_tag, bool AEncode);
std::string GetCodecName(const AVCodecContext *ctx, bool AEncode);
const char *AVMediaTypeCaption(int type);
const char *AVPictureTypeCaption(int type);
std::string GetMetaValue(AVDictionary *dict, const char *key, const std::string &def);
// MKTAG(a, b, c, d) is libavutil's macro: a | b<<8 | c<<16 | d<<24.
// Read a whole file into a new av_malloc buffer with a terminating zero
// (*size excludes it). 0, or a negative error code with the message logged.
int ffutils_read_file(const char *filename, char **bufptr, size_t *size);
