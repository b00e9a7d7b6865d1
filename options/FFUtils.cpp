// Option and conversion helpers. See FFUtils.h.
#include "options/FFUtils.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <locale.h>

#include "engine/FFRegistry.h"

// The text of the last option error from ff_opt_loglevel or DefaultOption; a later failure
// overwrites it and success leaves it as it was.
std::string GOptionError;

// Ordered from quietest to most verbose; ff_opt_loglevel matches these names exactly and lists
// them in this order when a level is refused.
const TLogLevelName log_levels[8] = {
    {"quiet", AV_LOG_QUIET},   {"panic", AV_LOG_PANIC}, {"fatal", AV_LOG_FATAL},     {"error", AV_LOG_ERROR},
    {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},   {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG},
};

namespace {

// Logs one line through FFmpeg's log (and so into the engine's logger) when
// libavutil is loaded.
void LogError(const std::string &msg) {
  if (FF::av_log) FF::av_log(nullptr, AV_LOG_ERROR, "%s\n", msg.c_str());
}

// Turns a null text into an empty one for formatting and lookups.
const char *Safe(const char *s) { return s ? s : ""; }

// Parses a whole text as a number in the "C" locale, then in the user's
// locale (whose decimal separator may be a comma). False unless every
// character is used.
bool ParseDouble(const char *arg, double &v) {
  if (!arg || !*arg) return false;
  // Made once on first use; when newlocale fails it is null and plain strtod is used for both
  // tries.
  static locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  char *end = nullptr;
  errno = 0;
  v = c_locale ? strtod_l(arg, &end, c_locale) : strtod(arg, &end);
  // "1.5" is accepted here whatever the user's locale; "1,5" stops at the comma and goes on to the
  // second try.
  if (end && *end == '\0' && end != arg && errno != ERANGE) return true;
  errno = 0;
  v = strtod(arg, &end);
  return end && *end == '\0' && end != arg && errno != ERANGE;
}

// Decimal, or hexadecimal after "0x", "0X" or "$", with an optional sign.
bool ParseInt64(const char *arg, int64_t &v) {
  if (!arg || !*arg) return false;
  const char *p = arg;
  bool neg = false;
  // The sign comes before the prefix, so "-0x10" and "-$10" both give -16.
  if (*p == '+' || *p == '-') neg = *p++ == '-';
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (p[0] == '$') {
    base = 16;
    p += 1;
  }
  // strtoull itself skips blanks and takes a sign, so "0x-1" or "$ 5" would otherwise parse; they
  // are refused here, as is a bare prefix such as "0x".
  if (!*p || *p == '+' || *p == '-' || *p == ' ') return false;
  char *end = nullptr;
  errno = 0;
  unsigned long long u = strtoull(p, &end, base);
  if (errno == ERANGE || !end || *end != '\0') return false;
  if (neg) {
    // A negative magnitude may reach 2^63, which only INT64_MIN can hold: "-9223372036854775808"
    // gives INT64_MIN while the same digits unsigned are refused below.
    if (u > 9223372036854775808ULL) return false;
    // Negating 2^63 as int64_t would overflow, hence the separate case.
    v = u == 9223372036854775808ULL ? INT64_MIN : -static_cast<int64_t>(u);
  } else {
    if (u > 9223372036854775807ULL) return false;
    v = static_cast<int64_t>(u);
  }
  return true;
}

struct TErrorItem {
  int code;
  const char *text;
};

// Searched front to back by ErrorText, so the first equal code wins; FFmpeg's own error tags come
// before the negated errno values.
const TErrorItem CErrorList[] = {
    {AVERROR_BSF_NOT_FOUND, "Bitstream filter not found"},
    {AVERROR_BUG, "Internal bug, should not have happened"},
    {AVERROR_BUG2, "Internal bug, should not have happened"},
    {AVERROR_BUFFER_TOO_SMALL, "Buffer too small"},
    {AVERROR_DECODER_NOT_FOUND, "Decoder not found"},
    {AVERROR_DEMUXER_NOT_FOUND, "Demuxer not found"},
    {AVERROR_ENCODER_NOT_FOUND, "Encoder not found"},
    {AVERROR_EOF, "End of file"},
    {AVERROR_EXIT, "Immediate exit requested"},
    {AVERROR_EXTERNAL, "Generic error in an external library"},
    {AVERROR_FILTER_NOT_FOUND, "Filter not found"},
    {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
    {AVERROR_MUXER_NOT_FOUND, "Muxer not found"},
    {AVERROR_OPTION_NOT_FOUND, "Option not found"},
    {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg, patches welcome"},
    {AVERROR_PROTOCOL_NOT_FOUND, "Protocol not found"},
    {AVERROR_STREAM_NOT_FOUND, "Stream not found"},
    {AVERROR_UNKNOWN, "Unknown error occurred"},
    // The C library's texts for errno 2 to 131 (some merged with FFmpeg's).
    {-2, "No such file or directory"},
    {-3, "No such process"},
    {-4, "Interrupted system call"},
    {-5, "Input/output error"},
    {-6, "No such device or address"},
    {-7, "Argument list too long"},
    {-8, "Exec format error"},
    {-9, "Bad file descriptor"},
    {-10, "No child processes"},
    {-11, "Resource temporarily unavailable / Try again"},
    {-12, "Not enough space / Out of memory"},
    {-13, "Permission denied"},
    {-14, "Bad address"},
    {-15, "Block device required"},
    {-16, "Device or resource busy"},
    {-17, "File exists"},
    {-18, "Invalid cross-device link"},
    {-19, "No such device"},
    {-20, "Not a directory"},
    {-21, "Is a directory"},
    {-22, "Invalid argument / Invalid data found when processing input"},
    {-23, "Too many open files in system / File table overflow"},
    {-24, "Too many open files"},
    {-25, "Inappropriate I/O control operation / Not a typewriter"},
    {-26, "Text file busy"},
    {-27, "File too large"},
    {-28, "No space left on device"},
    {-29, "Illegal seek"},
    {-30, "Read-only file system"},
    {-31, "Too many links"},
    {-32, "Broken pipe"},
    {-33, "Numerical argument out of domain"},
    {-34, "Numerical result out of range"},
    {-35, "Resource deadlock avoided"},
    {-36, "File name too long"},
    {-37, "No locks available"},
    {-38, "Function not implemented"},
    {-39, "Directory not empty"},
    {-40, "Too many levels of symbolic links"},
    {-42, "No message of desired type"},
    {-43, "Identifier removed"},
    {-44, "Channel number out of range"},
    {-45, "Level 2 not synchronized"},
    {-46, "Level 3 halted"},
    {-47, "Level 3 reset"},
    {-48, "Link number out of range"},
    {-49, "Protocol driver not attached"},
    {-50, "No CSI structure available"},
    {-51, "Level 2 halted"},
    {-52, "Invalid exchange"},
    {-53, "Invalid request descriptor"},
    {-54, "Exchange full"},
    {-55, "No anode"},
    {-56, "Invalid request code"},
    {-57, "Invalid slot"},
    {-59, "Bad font file format"},
    {-60, "Device not a stream"},
    {-61, "No data available"},
    {-62, "Timer expired"},
    {-63, "Out of streams resources"},
    {-64, "Machine is not on the network"},
    {-65, "Package not installed"},
    {-66, "Object is remote"},
    {-67, "Link has been severed"},
    {-68, "Advertise error"},
    {-69, "Srmount error"},
    {-70, "Communication error on send"},
    {-71, "Protocol error"},
    {-72, "Multihop attempted"},
    {-73, "RFS specific error"},
    {-74, "Bad message"},
    {-75, "Value too large for defined data type"},
    {-76, "Name not unique on network"},
    {-77, "File descriptor in bad state"},
    {-78, "Remote address changed"},
    {-79, "Can not access a needed shared library"},
    {-80, "Accessing a corrupted shared library"},
    {-81, ".lib section in a.out corrupted"},
    {-82, "Attempting to link in too many shared libraries"},
    {-83, "Cannot exec a shared library directly"},
    {-84, "Invalid or incomplete multibyte or wide character"},
    {-85, "Interrupted system call should be restarted"},
    {-86, "Streams pipe error"},
    {-87, "Too many users"},
    {-88, "Socket operation on non-socket"},
    {-89, "Destination address required"},
    {-90, "Message too long"},
    {-91, "Protocol wrong type for socket"},
    {-92, "Protocol not available"},
    {-93, "Protocol not supported"},
    {-94, "Socket type not supported"},
    {-95, "Operation not supported"},
    {-96, "Protocol family not supported"},
    {-97, "Address family not supported by protocol"},
    {-98, "Address already in use"},
    {-99, "Cannot assign requested address"},
    {-100, "Network is down"},
    {-101, "Network is unreachable"},
    {-102, "Network dropped connection on reset"},
    {-103, "Software caused connection abort"},
    {-104, "Connection reset by peer"},
    {-105, "No buffer space available"},
    {-106, "Transport endpoint is already connected"},
    {-107, "Transport endpoint is not connected"},
    {-108, "Cannot send after transport endpoint shutdown"},
    {-109, "Too many references: cannot splice"},
    {-110, "Connection timed out"},
    {-111, "Connection refused"},
    {-112, "Host is down"},
    {-113, "No route to host"},
    {-114, "Operation already in progress"},
    {-115, "Operation now in progress"},
    {-116, "Stale file handle"},
    {-117, "Structure needs cleaning"},
    {-118, "Not a XENIX named type file"},
    {-119, "No XENIX semaphores available"},
    {-120, "Is a named type file"},
    {-121, "Remote I/O error"},
    {-122, "Disk quota exceeded"},
    {-123, "No medium found"},
    {-124, "Wrong medium type"},
    {-125, "Operation canceled"},
    {-126, "Required key not available"},
    {-127, "Key has expired"},
    {-128, "Key has been revoked"},
    {-129, "Key was rejected by service"},
    {-130, "Owner died"},
    {-131, "State not recoverable"},
};

}  // namespace

// ---------------------------------------------------------------- parsers

int parse_integer_or_die(const char *opt, const char *arg) {
  int64_t v;
  // "3000000000" parses as int64 but lies outside int32, so it throws like text that is not a
  // number.
  if (!ParseInt64(arg, v) || v < INT32_MIN || v > INT32_MAX)
    throw FFmpegException(FFFormat("Expected integer for %s but found %s", Safe(opt), Safe(arg)));
  return static_cast<int>(v);
}

int64_t parse_int64_or_die(const char *opt, const char *arg) {
  int64_t v;
  if (!ParseInt64(arg, v))
    throw FFmpegException(FFFormat("Expected int64 for %s but found %s", Safe(opt), Safe(arg)));
  return v;
}

float parse_float_or_die(const char *opt, const char *arg) {
  double v;
  // Non-finite results such as "inf" skip the range test; a finite value above the largest float,
  // for instance "1e39", throws.
  if (!ParseDouble(arg, v) || (std::isfinite(v) && std::fabs(v) > 3.4028234663852886e38))
    throw FFmpegException(FFFormat("Expected float for %s but found %s", Safe(opt), Safe(arg)));
  return static_cast<float>(v);
}

double parse_double_or_die(const char *opt, const char *arg) {
  double v;
  if (!ParseDouble(arg, v))
    throw FFmpegException(FFFormat("Expected double for %s but found %s", Safe(opt), Safe(arg)));
  return v;
}

int64_t parse_time_or_die(const char *opt, const char *arg, bool is_duration) {
  int64_t us = 0;
  FF_ASSERT(FF::av_parse_time != nullptr);
  // The result is in microseconds; is_duration chooses duration syntax over date syntax, and a
  // null arg throws without calling the parser.
  if (!arg || FF::av_parse_time(&us, arg, is_duration ? 1 : 0) < 0)
    throw FFmpegException(FFFormat("Invalid %s specification for %s: %s", is_duration ? "duration" : "date",
                                   Safe(opt), Safe(arg)));
  return us;
}

// ---------------------------------------------------------------- option plumbing

int ff_opt_loglevel(void *, const char *, const char *arg) {
  arg = Safe(arg);
  for (const TLogLevelName &l : log_levels)
    if (strcmp(l.name, arg) == 0) {
      if (FF::av_log_set_level) FF::av_log_set_level(l.level);
      return 0;
    }
  int64_t level;
  char *end = nullptr;
  errno = 0;
  // Any other text is tried as a decimal number in int range, for instance "-8" or "48".
  long v = strtol(arg, &end, 10);
  if (*arg && end && *end == '\0' && errno != ERANGE && v >= INT32_MIN && v <= INT32_MAX) {
    level = v;
    if (FF::av_log_set_level) FF::av_log_set_level(static_cast<int>(level));
    return 0;
  }
  // Each accepted name follows on its own CRLF-separated line, both in GOptionError and in the
  // log.
  std::string msg = FFFormat("Invalid loglevel \"%s\". Possible levels are numbers or:", arg);
  for (const TLogLevelName &l : log_levels) msg += FFFormat("\r\n\"%s\"", l.name);
  GOptionError = msg;
  LogError(msg);
  return AVERROR(EINVAL);
}

int opt_cpuflags(void *, const char *, const char *arg) {
  FF_ASSERT(FF::av_parse_cpu_caps && FF::av_force_cpu_flags);
  // The string parsed next modifies the current flags rather than starting from zero, and the
  // result is then forced.
  unsigned flags = FF::av_get_cpu_flags();
  int ret = FF::av_parse_cpu_caps(&flags, Safe(arg));
  if (ret < 0) return ret;
  FF::av_force_cpu_flags(static_cast<int>(flags));
  return 0;
}

// A flags-type option is appended to an earlier value under the same key rather than replacing it;
// any other type, or no option, replaces.
int FLAGS(const AVOption *o) { return o && o->type == AV_OPT_TYPE_FLAGS ? AV_DICT_APPEND : 0; }

int DefaultOption(TFFOptions &PO, const char *opt, const char *arg) {
  FF_ASSERT(FF::avcodec_get_class && FF::avformat_get_class && FF::sws_get_class && FF::swr_get_class);
  opt = Safe(opt);
  // The name without its stream specifier, at most 127 characters.
  std::string stripped(opt, strcspn(opt, ":"));
  if (stripped.size() > 127) stripped.resize(127);
  const AVClass *cc = FF::avcodec_get_class();
  const AVClass *fc = FF::avformat_get_class();
  const AVClass *sc = FF::sws_get_class();
  const AVClass *swr_class = FF::swr_get_class();
  const int fake = AV_OPT_SEARCH_FAKE_OBJ;
  bool found = false;

  // Lookup order is codec, then format, then scaler, then resampler; the first class that knows
  // the name takes the option. Only this codec lookup uses the name stripped of its specifier, so
  // "b:v" is found as "b".
  const AVOption *o = FF::av_opt_find(&cc, stripped.c_str(), nullptr, 0, AV_OPT_SEARCH_CHILDREN | fake);
  // When the codec class has no such name, a leading v, a or s of the full name is dropped and the
  // rest tried once more, without searching children.
  if (!o && (opt[0] == 'v' || opt[0] == 'a' || opt[0] == 's'))
    o = FF::av_opt_find(&cc, opt + 1, nullptr, 0, fake);
  if (o) {
    // Stored under the full name with its specifier, so filter_codec_opts can later decide per
    // stream whether it applies.
    FF::av_dict_set(&PO.codec_opts, opt, arg, FLAGS(o));
    found = true;
  }
  if (!found) {
    o = FF::av_opt_find(&fc, opt, nullptr, 0, AV_OPT_SEARCH_CHILDREN | fake);
    // Options the program registers for its own formats are searched when libavformat's class has
    // none.
    if (!o) o = FindProgramFormatOption(opt, 0, AV_OPT_SEARCH_CHILDREN);
    if (o) {
      FF::av_dict_set(&PO.format_opts, opt, arg, FLAGS(o));
      found = true;
    }
  }
  if (!found && FF::av_opt_find(&sc, opt, nullptr, 0, AV_OPT_SEARCH_CHILDREN | fake)) {
    // Scaler and resampler options are set on the contexts at once; with no context made by
    // InitOptions the option fails with EINVAL.
    int ret = PO.sws_opts ? FF::av_opt_set(PO.sws_opts, opt, arg, 0) : AVERROR(EINVAL);
    if (ret < 0) {
      GOptionError = FFFormat("Error setting option \"%s\"", opt);
      LogError(GOptionError);
      return ret;
    }
    found = true;
  }
  if (!found && FF::av_opt_find(&swr_class, opt, nullptr, 0, AV_OPT_SEARCH_CHILDREN | fake)) {
    int ret = PO.swr_opts ? FF::av_opt_set(PO.swr_opts, opt, arg, 0) : AVERROR(EINVAL);
    if (ret < 0) {
      GOptionError = FFFormat("Error setting option \"%s\"", opt);
      LogError(GOptionError);
      return ret;
    }
    found = true;
  }
  if (found) return 0;
  // Reached only when no class knows the name; the message goes to GOptionError and to the log.
  GOptionError = FFFormat("Unrecognized option \"%s\"", opt);
  LogError(GOptionError);
  return AVERROR_OPTION_NOT_FOUND;
}

void FreeOptions(TFFOptions &options) {
  // Each pointer is nulled after freeing, so a second call does nothing and InitOptions can call
  // this first.
  if (options.sws_opts) {
    FF::sws_freeContext(options.sws_opts);
    options.sws_opts = nullptr;
  }
  if (options.swr_opts) FF::swr_free(&options.swr_opts);
  if (options.format_opts) FF::av_dict_free(&options.format_opts);
  if (options.codec_opts) FF::av_dict_free(&options.codec_opts);
}

void InitOptions(TFFOptions &options, int sws_flags) {
  FreeOptions(options);
  // A 16x16 scaler context only serves to hold scaler options for DefaultOption; sws_flags becomes
  // its default flags.
  options.sws_opts = FF::sws_getContext(16, 16, AVPixelFormat(0), 16, 16, AVPixelFormat(0), sws_flags, nullptr,
                                        nullptr, nullptr);
  options.swr_opts = FF::swr_alloc();
}

void *grow_array(void *arr, int elem_size, int *size, int new_size) {
  FF_ASSERT(size && elem_size > 0);
  // Refuses byte counts that would not fit an int: with 8-byte elements any new_size of 268435455
  // or more throws.
  if (new_size >= INT_MAX / elem_size) throw FFmpegException("Array too big.");
  // The array never shrinks: a smaller or equal new_size returns it unchanged.
  if (*size >= new_size) return arr;
  auto *tmp = static_cast<uint8_t *>(FF::av_realloc(arr, size_t(new_size) * size_t(elem_size)));
  if (!tmp) throw FFmpegException("Could not alloc buffer.");
  // Only the added tail is zeroed: growing 8-byte elements from 2 to 5 reallocates 40 bytes and
  // clears bytes 16 to 39.
  memset(tmp + size_t(*size) * size_t(elem_size), 0, size_t(new_size - *size) * size_t(elem_size));
  *size = new_size;
  return tmp;
}

const char *ErrorText(int err) {
  // Linear search; nullptr for a code not in the table.
  for (const TErrorItem &e : CErrorList)
    if (e.code == err) return e.text;
  return nullptr;
}

std::string print_error(const std::string &prefix, int err) {
  const char *t = ErrorText(err);
  // print_error("open", -2) gives "open: No such file or directory"; an unlisted -9999 gives
  // "open: Error number -9999 occurred".
  std::string text = t ? std::string(t) : FFFormat("Error number %d occurred", err);
  return prefix.empty() ? text : prefix + ": " + text;
}

int check_stream_specifier(AVFormatContext *s, AVStream *st, const char *spec) {
  int ret = FF::avformat_match_stream_specifier(s, st, Safe(spec));
  // Logged with the format context as the log context; the negative result is passed on unchanged.
  if (ret < 0) FF::av_log(s, AV_LOG_ERROR, "Invalid stream specifier: %s.\n", Safe(spec));
  return ret;
}

AVDictionary *filter_codec_opts(AVDictionary *opts, AVCodecID codec_id, AVFormatContext *s, AVStream *st,
                                const AVCodec *codec) {
  AVDictionary *ret = nullptr;
  // A context with an output format means the options are for an encoder, so only encoding
  // parameters are kept; otherwise decoding ones.
  const bool encoding = s && s->oformat;
  const int flags = encoding ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
  char prefix = 0;
  switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO: prefix = 'v'; break;
    case AVMEDIA_TYPE_AUDIO: prefix = 'a'; break;
    case AVMEDIA_TYPE_SUBTITLE: prefix = 's'; break;
    default: break;
  }
  // When not given, the codec is looked up by id; if none is found only the generic codec options
  // can match.
  if (!codec) codec = encoding ? FF::avcodec_find_encoder(codec_id) : FF::avcodec_find_decoder(codec_id);
  const AVClass *cc = FF::avcodec_get_class();
  const AVDictionaryEntry *t = nullptr;
  while ((t = FF::av_dict_get(opts, "", t, AV_DICT_IGNORE_SUFFIX))) {
    std::string key = t->key;
    size_t colon = key.find(':');
    if (colon != std::string::npos) {
      int m = check_stream_specifier(s, st, key.c_str() + colon + 1);
      // One invalid specifier discards everything gathered so far and returns nullptr.
      if (m < 0) {
        FF::av_dict_free(&ret);
        return nullptr;
      }
      // A key whose specifier does not select this stream is skipped; one that matches is kept
      // under its bare name, so "b:v" on a video stream is kept as "b".
      if (m == 0) continue;
      key.resize(colon);
    }
    const AVClass *pc = codec ? codec->priv_class : nullptr;
    // Kept under its own name when the generic codec class or the codec's private class has it
    // with the right encode/decode flag.
    if (FF::av_opt_find(&cc, key.c_str(), nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ) ||
        (pc && FF::av_opt_find(&pc, key.c_str(), nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ)))
      FF::av_dict_set(&ret, key.c_str(), t->value, 0);
    else if (prefix && key[0] == prefix &&
             FF::av_opt_find(&cc, key.c_str() + 1, nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ))
      FF::av_dict_set(&ret, key.c_str() + 1, t->value, 0);
  }
  return ret;
}

AVDictionary **setup_find_stream_info_opts(AVFormatContext *s, AVDictionary *codec_opts) {
  // No context or no streams gives nullptr; otherwise the caller frees each dictionary and then
  // the array.
  if (!s || s->nb_streams == 0) return nullptr;
  auto **opts = static_cast<AVDictionary **>(FF::av_mallocz(sizeof(AVDictionary *) * s->nb_streams));
  if (!opts) {
    FF::av_log(nullptr, AV_LOG_ERROR, "Could not alloc memory for stream options.\n");
    return nullptr;
  }
  for (unsigned i = 0; i < s->nb_streams; ++i)
    opts[i] = filter_codec_opts(codec_opts, s->streams[i]->codecpar->codec_id, s, s->streams[i], nullptr);
  return opts;
}

// ---------------------------------------------------------------- converter

TFFPicture TFFPicture::FromFrame(const AVFrame *f) {
  TFFPicture p;
  // Only the plane pointers and strides are copied, not the pixels; a null frame gives an all-null
  // picture.
  if (!f) return p;
  for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
    p.data[i] = f->data[i];
    p.linesize[i] = f->linesize[i];
  }
  return p;
}

namespace {

struct TBitmapFormat {
  TPixelFormat pf;
  int bits;
  AVPixelFormat av;
};

// The 16-bit depths hold their pixels as little-endian words with blue in the
// lowest bits (x1r5g5b5 / r5g6b5), which FFmpeg calls rgb555le / rgb565le.
const TBitmapFormat CBitmapFormats[] = {
    {pf8bit, 8, AV_PIX_FMT_BGR8},       {pf15bit, 16, AV_PIX_FMT_RGB555LE}, {pf16bit, 16, AV_PIX_FMT_RGB565LE},
    {pf24bit, 24, AV_PIX_FMT_BGR24},    {pf32bit, 32, AV_PIX_FMT_BGRA},
};

}  // namespace

// Starts in 24-bit mode, so FAVPixFmt is BGR24 until SetBitsPixel or SetBMPPixFmt changes it.
TFormatConverter::TFormatConverter() { SetBMPPixFmt(pf24bit); }

TFormatConverter::~TFormatConverter() { ResetFormat(); }

void TFormatConverter::ResetFormat() {
  // Also clears FRGBPictureRef, so RGBToBitmap, BitmapToRGB and RGBToPicture need a new
  // PictureToRGB after this.
  if (FRGBBuffer) FF::av_freep(&FRGBBuffer);
  FRGBBufSize = 0;
  FRGBPicture = TFFPicture();
  FRGBPictureRef = nullptr;
  if (FtoRGB_convert_ctx) {
    FF::sws_freeContext(FtoRGB_convert_ctx);
    FtoRGB_convert_ctx = nullptr;
  }
  if (FfromRGB_convert_ctx) {
    FF::sws_freeContext(FfromRGB_convert_ctx);
    FfromRGB_convert_ctx = nullptr;
  }
}

void TFormatConverter::SetBitsPixel(int value) {
  // 15 and 16 both give 16 bits per pixel but different layouts; any other depth throws.
  switch (value) {
    case 8: SetBMPPixFmt(pf8bit); break;
    case 15: SetBMPPixFmt(pf15bit); break;
    case 16: SetBMPPixFmt(pf16bit); break;
    case 24: SetBMPPixFmt(pf24bit); break;
    case 32: SetBMPPixFmt(pf32bit); break;
    default: throw FFmpegException(FFFormat("Invalid BitsPixel %d", value));
  }
}

void TFormatConverter::SetBMPPixFmt(TPixelFormat value) {
  const TBitmapFormat *f = nullptr;
  for (const TBitmapFormat &b : CBitmapFormats)
    if (b.pf == value) f = &b;
  if (!f) throw FFmpegException(FFFormat("Invalid PixelFormat %d", int(value)));
  // A held RGB picture in another layout no longer describes the bitmap's format, so the reference
  // is dropped.
  if (FRGBPictureRef && f->av != FAVPixFmt) FRGBPictureRef = nullptr;
  FBMPPixFmt = value;
  FBitsPixel = f->bits;
  FAVPixFmt = f->av;
  FBitmap.SetPixelFormat(value);
  if (value == pf8bit)  // bgr8: (msb) 2 bits blue, 3 green, 3 red (lsb)
    for (int i = 0; i < 256; ++i) {
      // Each index is split into its fields and scaled to 0..255: index 5 gives red 182 with green
      // and blue 0, index 255 gives white; entries are stored as 0x00RRGGBB.
      uint32_t r = (i & 7) * 255 / 7, g = ((i >> 3) & 7) * 255 / 7, b = ((i >> 6) & 3) * 255 / 3;
      FBitmap.Palette[i] = (r << 16) | (g << 8) | b;
    }
}

bool TFormatConverter::PictureToRGB(const TFFPicture &picture, AVPixelFormat pix_fmt, bool ARGBToBitmap, int height,
                                    int width) {
  // Zero, negative or too-large sizes (av_image_check_size) and a picture without a first plane
  // are refused before the bitmap is resized. Note the parameter order: height comes before width.
  if (width <= 0 || height <= 0 || FF::av_image_check_size(unsigned(width), unsigned(height), 0, nullptr) < 0 ||
      !picture.data[0]) {
    FLastErrMsg = FFFormat("Invalid picture size %dx%d", width, height);
    return false;
  }
  FBitmap.SetSize(width, height);
  // No conversion when the input already has the bitmap's format, even sizes and rows exactly as
  // long as the bitmap's; the picture is then used in place.
  if (pix_fmt == FAVPixFmt && width % 2 == 0 && height % 2 == 0 && picture.linesize[0] == FBitmap.BytesPerLine()) {
    // Only pointers are kept: the caller's frame must stay valid while the converter uses it, and
    // BitmapToRGB writes into that frame.
    FInputPicture = picture;
    FRGBPictureRef = &FInputPicture;
  } else {
    // Rows of the conversion buffer are aligned like the bitmap's (4 bytes).
    int size = FF::av_image_get_buffer_size(FAVPixFmt, width, height, 4);
    // For 1920x1080 in 24-bit mode, with 4-byte aligned rows of 5760 bytes, the buffer needs
    // 6220800 bytes.
    if (size < 0) {
      FLastErrMsg = print_error("Cannot allocate the RGB picture", size);
      return false;
    }
    // The buffer is reused while it is big enough and replaced only when a larger picture needs
    // more room.
    if (!FRGBBuffer || FRGBBufSize < size) {
      if (FRGBBuffer) FF::av_freep(&FRGBBuffer);
      FRGBBufSize = 0;
      FRGBBuffer = static_cast<uint8_t *>(FF::av_malloc(size_t(size)));
      if (!FRGBBuffer) {
        FLastErrMsg = "Could not alloc buffer.";
        FRGBPictureRef = nullptr;
        return false;
      }
      FRGBBufSize = size;
    }
    FRGBPicture = TFFPicture();
    FF::av_image_fill_arrays(FRGBPicture.data, FRGBPicture.linesize, FRGBBuffer, FAVPixFmt, width, height, 4);
    // libswscale aborts on formats it cannot read: refuse them first.
    if (pix_fmt < 0 || pix_fmt >= AV_PIX_FMT_NB || FF::sws_isSupportedInput(pix_fmt) <= 0) {
      FLastErrMsg = "Cannot initialize the toRGB conversion context";
      FRGBPictureRef = nullptr;
      return false;
    }
    // The cached context is reused while sizes, formats and flags stay the same, and recreated
    // when they change.
    FtoRGB_convert_ctx = FF::sws_getCachedContext(FtoRGB_convert_ctx, width, height, pix_fmt, width, height,
                                                  FAVPixFmt, Fsws_flags, nullptr, nullptr, nullptr);
    if (!FtoRGB_convert_ctx) {
      FLastErrMsg = "Cannot initialize the toRGB conversion context";
      FRGBPictureRef = nullptr;
      return false;
    }
    FF::sws_scale(FtoRGB_convert_ctx, picture.data, picture.linesize, 0, height, FRGBPicture.data,
                  FRGBPicture.linesize);
    FRGBPictureRef = &FRGBPicture;
  }
  FRGBWidth = width;
  FRGBHeight = height;
  // Describes the RGB picture's first plane with its stride and the bitmap's bit depth, whichever
  // path produced it.
  FDIB = TDIB{0, width, height, FRGBPictureRef->linesize[0], 1, FBitsPixel, FRGBPictureRef->data[0]};
  if (ARGBToBitmap) RGBToBitmap();
  return true;
}

void TFormatConverter::RGBToBitmap() {
  FF_ASSERT(FRGBPictureRef != nullptr);
  const int ls = FRGBPictureRef->linesize[0];
  // Each row copies the shorter of the two row lengths, so neither side is overrun; abs allows a
  // picture stored bottom-up with a negative stride.
  const size_t n = size_t(std::min(std::abs(ls), FBitmap.BytesPerLine()));
  const int rows = std::min(FRGBHeight, FBitmap.Height());
  for (int y = 0; y < rows; ++y) memcpy(FBitmap.ScanLine(y), FRGBPictureRef->data[0] + ptrdiff_t(y) * ls, n);
}

void TFormatConverter::BitmapToRGB() {
  FF_ASSERT(FRGBPictureRef != nullptr);
  const int ls = FRGBPictureRef->linesize[0];
  const size_t n = size_t(std::min(std::abs(ls), FBitmap.BytesPerLine()));
  const int rows = std::min(FRGBHeight, FBitmap.Height());
  // The reverse copy, for instance after drawing on the bitmap; in the in-place case it writes
  // into the caller's input frame.
  for (int y = 0; y < rows; ++y) memcpy(FRGBPictureRef->data[0] + ptrdiff_t(y) * ls, FBitmap.ScanLine(y), n);
}

bool TFormatConverter::RGBToPicture(TFFPicture &picture, AVPixelFormat pix_fmt, int height, int width) {
  FF_ASSERT(FRGBPictureRef != nullptr);
  // The output may not be larger than the last PictureToRGB result, since the scaler reads a width
  // x height region of it and does not scale.
  if (width <= 0 || height <= 0 || width > FRGBWidth || height > FRGBHeight || !picture.data[0]) {
    FLastErrMsg = FFFormat("Invalid picture size %dx%d", width, height);
    return false;
  }
  // Formats libswscale cannot write are refused here, like unreadable ones in PictureToRGB.
  if (pix_fmt < 0 || pix_fmt >= AV_PIX_FMT_NB || FF::sws_isSupportedOutput(pix_fmt) <= 0) {
    FLastErrMsg = "Cannot initialize the fromRGB conversion context";
    return false;
  }
  FfromRGB_convert_ctx = FF::sws_getCachedContext(FfromRGB_convert_ctx, width, height, FAVPixFmt, width, height,
                                                  pix_fmt, Fsws_flags, nullptr, nullptr, nullptr);
  if (!FfromRGB_convert_ctx) {
    FLastErrMsg = "Cannot initialize the fromRGB conversion context";
    return false;
  }
  FF::sws_scale(FfromRGB_convert_ctx, FRGBPictureRef->data, FRGBPictureRef->linesize, 0, height, picture.data,
                picture.linesize);
  return true;
}

// ---------------------------------------------------------------- text helpers

std::string DurationToStr(int64_t us) {
  if (us == AV_NOPTS_VALUE) return "N/A";
  // 3723456000 us gives "01:02:03.456"; hours are not wrapped at 24.
  return FFFormat("%.2d:%.2d:%.2d.%.3d", int(us / 3600000000LL), int(us / 60000000LL % 60),
                  int(us / 1000000LL % 60), int(us / 1000LL % 1000));
}

std::string DurationToStr(int64_t ts, AVRational tb) {
  if (ts == AV_NOPTS_VALUE) return "N/A";
  // Timestamps in any other time base are first rescaled to microseconds.
  if (!(tb.num == 1 && tb.den == AV_TIME_BASE)) ts = FF::av_rescale_q(ts, tb, AVRational{1, AV_TIME_BASE});
  return DurationToStr(ts);
}

int64_t GetFrameInterval(AVRational rate) {
  // 30000/1001 gives 1000000*1001/30000 = 33366 us after integer division; a zero numerator or
  // denominator falls back to 40000 us.
  if (rate.num == 0 || rate.den == 0) return 1000000 / 25;
  return int64_t(1000000) * rate.den / rate.num;
}

namespace {
long LocalOffsetSeconds(time_t at) {
  struct tm lt;
  // tm_gmtoff is the local offset east of UTC at that moment; 0 when conversion fails.
  if (!localtime_r(&at, &lt)) return 0;
  return lt.tm_gmtoff;
}
}  // namespace

std::string GetTimeZoneAbbreviation() {
  long off = LocalOffsetSeconds(time(nullptr));
  if (off == 0) return "UTC";
  long a = off < 0 ? -off : off;
  // An offset of 19800 s gives "UTC+05:30" and -18000 s gives "UTC-05:00".
  return FFFormat("UTC%s%.2d:%.2d", off > 0 ? "+" : "-", int(a / 3600), int(a / 60 % 60));
}

// The current offset as a fraction of a day: 3600 s gives 1/24, about 0.0417.
double DateTimeOffset() { return double(LocalOffsetSeconds(time(nullptr))) / 86400.0; }

double UnixToDateTimeEx(int64_t seconds) {
  // The offset applied is the one in force at that moment, not now, so daylight saving follows the
  // date; 0 with zero offset gives 25569.0.
  return 25569.0 + double(seconds + LocalOffsetSeconds(time_t(seconds))) / 86400.0;
}

std::string GetCodecName(AVCodecID codec_id, uint32_t codec_tag, bool AEncode) {
  const AVCodec *c = nullptr;
  if (codec_id != AV_CODEC_ID_NONE)
    c = AEncode ? FF::avcodec_find_encoder(codec_id) : FF::avcodec_find_decoder(codec_id);
  if (c) {
    std::string lname = c->long_name ? c->long_name : "";
    // Blanks around the long name are trimmed; a name that is blank or missing gives just the
    // short name.
    size_t b = lname.find_first_not_of(" \t\r\n"), e = lname.find_last_not_of(" \t\r\n");
    lname = b == std::string::npos ? std::string() : lname.substr(b, e - b + 1);
    if (lname.empty()) return c->name;
    return FFFormat("%s(%s)", c->name, lname.c_str());
  }
  if (codec_id == 0x20000) return "mpeg2ts";
  // The tag is read low byte first, so its characters appear in storage order.
  unsigned char t[4] = {uint8_t(codec_tag), uint8_t(codec_tag >> 8), uint8_t(codec_tag >> 16),
                        uint8_t(codec_tag >> 24)};
  bool printable = true;
  for (unsigned char ch : t) printable = printable && ch >= 32 && ch <= 126;
  // Tag 0x31637661 gives "avc1 / 0x31637661"; a tag with any unprintable byte, such as 1, gives
  // "0x0001".
  if (printable) return FFFormat("%c%c%c%c / 0x%04X", t[0], t[1], t[2], t[3], codec_tag);
  return FFFormat("0x%04x", codec_tag);
}

std::string GetCodecName(const AVCodecContext *ctx, bool AEncode) {
  if (!ctx) return std::string();
  if (ctx->codec_id != AV_CODEC_ID_NONE) {
    const AVCodec *c = AEncode ? FF::avcodec_find_encoder(ctx->codec_id) : FF::avcodec_find_decoder(ctx->codec_id);
    // The id lookup is preferred when it finds a codec; otherwise the opened codec's own name,
    // then the tag, is used.
    if (c || ctx->codec_id == 0x20000) return GetCodecName(ctx->codec_id, ctx->codec_tag, AEncode);
  }
  if (ctx->codec && ctx->codec->name) return ctx->codec->name;
  return GetCodecName(AV_CODEC_ID_NONE, ctx->codec_tag, AEncode);
}

const char *AVMediaTypeCaption(int type) {
  switch (type) {
    case 0: return "Video";
    case 1: return "Audio";
    case 2: return "Data";
    case 3: return "Subtitle";
    case 4: return "Attachment";
    default: return "Unknown";
  }
}

const char *AVPictureTypeCaption(int type) {
  switch (type) {
    case 1: return "Intra";
    case 2: return "Predicted";
    case 3: return "Bi-dir predicted";
    case 4: return "S(GMC)-VOP MPEG4";
    case 5: return "Switching Intra";
    case 6: return "Switching Predicted";
    case 7: return "BI type";
    default: return "Unknown";
  }
}

std::string GetMetaValue(AVDictionary *dict, const char *key, const std::string &def) {
  // Exact-key lookup; a missing dictionary, key or value gives def.
  const AVDictionaryEntry *t = dict && key ? FF::av_dict_get(dict, key, nullptr, 0) : nullptr;
  return t && t->value ? std::string(t->value) : def;
}

int ffutils_read_file(const char *filename, char **bufptr, size_t *size) {
  FF_ASSERT(bufptr && size);
  *bufptr = nullptr;
  *size = 0;
  FILE *f = filename ? fopen(filename, "rb") : nullptr;
  if (!f) {
    // errno can be 0, for instance when no filename was given, so ENOENT stands in.
    int err = errno ? errno : ENOENT;
    LogError(FFFormat("Cannot read file \"%s\"", Safe(filename)));
    return AVERROR(err);
  }
  long len = -1;
  if (fseek(f, 0, SEEK_END) == 0) len = ftell(f);
  // Lengths that cannot be measured, or that leave no room for the terminating NUL in an int, are
  // refused.
  if (len < 0 || fseek(f, 0, SEEK_SET) != 0 || len > INT_MAX - 1) {
    fclose(f);
    LogError(FFFormat("Error while reading file \"%s\"", Safe(filename)));
    return AVERROR(EIO);
  }
  char *buf = static_cast<char *>(FF::av_malloc(size_t(len) + 1));
  if (!buf) {
    fclose(f);
    LogError("Could not allocate file buffer");
    return AVERROR(ENOMEM);
  }
  size_t got = fread(buf, 1, size_t(len), f);
  int ret = 0;
  if (got < size_t(len)) {
    if (ferror(f)) {
      LogError(FFFormat("Error while reading file \"%s\"", Safe(filename)));
      ret = AVERROR(EIO);
    } else {
      // A short read without a stream error (the file shrank meanwhile) is reported as end of
      // file, and the buffer is freed.
      ret = AVERROR_EOF;
    }
  }
  fclose(f);
  if (ret < 0) {
    FF::av_free(buf);
    return ret;
  }
  // The buffer ends with a NUL not counted in size; the caller frees it with av_free.
  buf[len] = '\0';
  *bufptr = buf;
  *size = size_t(len);
  return 0;
}
