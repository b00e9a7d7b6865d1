// Option lookup and storage: ParseOptions, parse_option, ParsePresets, and the
// option context's life.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "engine/FFLoad.h"
#include "options/FFUtils.h"
#include "options/FFmpegOpt.h"

namespace {

std::string Trim(const std::string &s) {
  // Every byte at or below a space, control characters included, counts as blank; an all-blank
  // string becomes empty.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

void ReplaceAll(std::string &s, const std::string &from, const std::string &to) {
  // pos moves past the inserted text, so replacing "\r" with "\n" cannot loop and replacements are
  // not rescanned.
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
    s.replace(pos, from.size(), to);
}

// Index of the first argument that is "-name" (or "-noname" for a Boolean row),
// -1 when absent.
int locate_option(const std::vector<std::string> &argv, const char *name) {
  // The row is looked up only to know whether the "no" prefix applies; "-nofoo" matches name "foo"
  // only when foo is Boolean.
  const TOptionDef *po = TCustomFFmpegOpt::find_option(name);
  for (size_t i = 0; i < argv.size(); i++) {
    const std::string &a = argv[i];
    if (a.size() < 2 || a[0] != '-') continue;
    const char *cur = a.c_str() + 1;
    if (std::strcmp(cur, name) == 0 ||
        (po && (po->flags & OPT_BOOL) && std::strncmp(cur, "no", 2) == 0 && std::strcmp(cur + 2, name) == 0))
      return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

TCustomFFmpegOpt::TCustomFFmpegOpt() {
  // Both interrupt callbacks carry this object as their opaque pointer.
  FReadCallback = AVIOInterruptCB{&TCustomFFmpegOpt::read_interrupt_callback, this};
  FWriteCallback = AVIOInterruptCB{&TCustomFFmpegOpt::write_interrupt_callback, this};
  uninit_options(false);
}

TCustomFFmpegOpt::~TCustomFFmpegOpt() {
  // An object that outlives the libraries can only drop its pointers.
  if (!FFLoader.Loaded(CDecoderLibraries)) return;
  FreeFilesAndStreams();
  FreeOptions(FOptions);
  if (Fprogress_avio) FF::avio_closep(&Fprogress_avio);
}

void TCustomFFmpegOpt::RaiseException(const std::string &Msg) {
  FLastErrMsg = Msg;
  Log(AV_LOG_FATAL, Msg);
  throw FFmpegException(Msg);
}

void TCustomFFmpegOpt::RaiseExceptionFmt(const char *fmt, ...) {
  // Formatted text beyond 2047 characters is cut off by vsnprintf.
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  RaiseException(buf);
}

void TCustomFFmpegOpt::LogFmt(int level, const char *fmt, ...) const {
  char buf[2048];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  Log(level, buf);
}

const TOptionDef *TCustomFFmpegOpt::find_option(const char *name) {
  // Only the part before the first ':' is compared, so "c:v" finds row "c"; the table ends at a
  // row with a null name.
  const char *colon = std::strchr(name, ':');
  size_t len = colon ? static_cast<size_t>(colon - name) : std::strlen(name);
  for (const TOptionDef *po = options(); po->name; po++)
    if (std::strlen(po->name) == len && std::strncmp(po->name, name, len) == 0) return po;
  return nullptr;
}

void TCustomFFmpegOpt::uninit_options(bool AIsInput) {
  // An unset sws_getContext is taken as the sign that the libraries are not loaded yet.
  if (!FF::sws_getContext) {  // libraries not loaded: there are no stores yet
    Foptctx = TOptionsContext{};
    return;
  }
  // A -t given before an input is kept for the next output with a warning; every other field is
  // reset.
  const int64_t recording_time = Foptctx.recording_time;
  Foptctx = TOptionsContext{};
  if (AIsInput) {
    Foptctx.recording_time = recording_time;
    if (recording_time != kNoValue64)
      Log(AV_LOG_WARNING,
          "-t is not an input option, keeping it for the next output; consider fixing your command line.");
  }
  // Stores given for one file never reach the next.
  FreeOptions(FOptions);
  InitOptions(FOptions, SWS_BICUBIC);
}

void TCustomFFmpegOpt::WriteValue(const TOptionDef &po, void *dst, const char *opt, const char *arg,
                                  bool bool_value) {
  // The first value flag in this order picks the stored type.
  if (po.flags & OPT_STRING)
    *static_cast<std::string *>(dst) = arg;
  else if (po.flags & OPT_BOOL)
    *static_cast<int32_t *>(dst) = bool_value ? 1 : 0;
  else if (po.flags & OPT_INT)
    *static_cast<int32_t *>(dst) = parse_integer_or_die(opt, arg);
  else if (po.flags & OPT_INT64)
    *static_cast<int64_t *>(dst) = parse_int64_or_die(opt, arg);
  else if (po.flags & OPT_TIME)
    *static_cast<int64_t *>(dst) = parse_time_or_die(opt, arg, true);
  else if (po.flags & OPT_FLOAT)
    *static_cast<float *>(dst) = parse_float_or_die(opt, arg);
  else if (po.flags & OPT_DOUBLE)
    *static_cast<double *>(dst) = parse_double_or_die(opt, arg);
}

const TOptionDef *TCustomFFmpegOpt::lookup_option(const char *opt, bool *bool_value) {
  const TOptionDef *po = find_option(opt);
  bool value = true;
  // "-nofoo" resolves to row foo with value false when foo is Boolean; for a non-Boolean foo the
  // row is still returned with value true.
  if (!po && std::strncmp(opt, "no", 2) == 0) {
    po = find_option(opt + 2);
    if (po && (po->flags & OPT_BOOL)) value = false;
  }
  // Unknown names fall back to the "default" row.
  if (!po) po = find_option("default");
  if (bool_value) *bool_value = value;
  return po;
}

int TCustomFFmpegOpt::parse_option(TOptionsContext *o, const char *opt, const char *arg) {
  if (!o) o = &Foptctx;
  bool bool_value = true;
  const TOptionDef *po = lookup_option(opt, &bool_value);

  if ((po->flags & HAS_ARG) && !arg) {
    GOptionError = FFFormat("Missing argument for option \"%s\"", opt);
    Log(AV_LOG_ERROR, GOptionError + "\n");
    return AVERROR(EINVAL);
  }

  const uint32_t value_bits = OPT_STRING | OPT_BOOL | OPT_INT | OPT_INT64 | OPT_TIME | OPT_FLOAT | OPT_DOUBLE;
  if (po->flags & value_bits) {
    // OPT_OFFSET and OPT_SPEC rows store into the per-file context o; other value rows store into
    // a field of this object.
    void *dst = (po->flags & (OPT_OFFSET | OPT_SPEC)) ? po->ctx_field(*o) : po->obj_field(*this);
    if (po->flags & OPT_SPEC) {
      auto &arr = *static_cast<TSpecifierOpts *>(dst);
      const char *colon = std::strchr(opt, ':');
      arr.emplace_back();
      // The specifier is the text after the first ':' in the option name: "c:v" gives "v", plain
      // "c" gives "".
      arr.back().specifier = colon ? colon + 1 : "";
      TSpecifierOpt &e = arr.back();
      // The value goes into the member of the row's type.
      void *val = (po->flags & OPT_STRING) ? static_cast<void *>(&e.str)
                  : (po->flags & (OPT_INT | OPT_BOOL)) ? static_cast<void *>(&e.i)
                  : (po->flags & (OPT_INT64 | OPT_TIME)) ? static_cast<void *>(&e.i64)
                  : (po->flags & OPT_FLOAT) ? static_cast<void *>(&e.f)
                                            : static_cast<void *>(&e.dbl);
      try {
        WriteValue(*po, val, opt, arg, bool_value);
      } catch (...) {
        arr.pop_back();  // no half-made entry
        throw;
      }
    } else {
      WriteValue(*po, dst, opt, arg, bool_value);
    }
  } else if (po->handler) {
    // Handler rows get o, the full option name including any specifier, and the argument.
    int ret = (this->*(po->handler))(o, opt, arg);
    if (ret < 0) {
      std::string msg = FFFormat("Failed to set value \"%s\" for option \"%s\"", arg ? arg : "", opt);
      // Messages a handler already put in GOptionError come first, then this summary.
      GOptionError = GOptionError.empty() ? msg : GOptionError + "\n" + msg;
      Log(AV_LOG_ERROR, msg + "\n");
      return ret;
    }
  }
  // Returns how many following arguments were consumed, so ParseOptions can step over the value.
  return (po->flags & HAS_ARG) ? 1 : 0;
}

void TCustomFFmpegOpt::ParseOptions(const std::string &AOptions) {
  if (AOptions.empty()) return;
  Log(AV_LOG_INFO, "ParseOptions: " + AOptions);
  options();
  // An object made before the libraries were loaded gets its stores now.
  if (!FOptions.sws_opts && FF::sws_getContext) InitOptions(FOptions, SWS_BICUBIC);

  const std::vector<std::string> argv = parse_cmdline(AOptions);

  // Log level and CPU flags apply before everything else.
  int idx = locate_option(argv, "loglevel");
  if (idx < 0) idx = locate_option(argv, "v");
  if (idx >= 0 && idx + 1 < static_cast<int>(argv.size()))
    ff_opt_loglevel(nullptr, argv[idx].c_str() + 1, argv[idx + 1].c_str());
  idx = locate_option(argv, "cpuflags");
  if (idx >= 0 && idx + 1 < static_cast<int>(argv.size()))
    ::opt_cpuflags(nullptr, argv[idx].c_str() + 1, argv[idx + 1].c_str());

  bool failed = false;
  std::string fail_text;
  // With halting on, the loop stops after the first failure; otherwise errors are logged and
  // parsing continues.
  for (size_t i = 0; i < argv.size() && !failed; i++) {
    const std::string &a = argv[i];
    GOptionError.clear();
    if (a.size() < 2 || a[0] != '-') {
      if (HaltOnInvalidOption) {
        GOptionError = a.empty() ? "Failed to parse options" : "Failed to parse options on " + a;
        Log(AV_LOG_ERROR, GOptionError);
        failed = true;
      } else {
        Log(AV_LOG_WARNING, "Invalid option found while parsing options, ignore\n");
      }
      continue;
    }
    const char *next = i + 1 < argv.size() ? argv[i + 1].c_str() : nullptr;
    int ret;
    try {
      ret = parse_option(&Foptctx, a.c_str() + 1, next);
    } catch (const FFmpegException &e) {
      // A raised parse error becomes EINVAL so it takes the same path as a returned error.
      ret = AVERROR(EINVAL);
      fail_text = e.what();
      if (GOptionError.empty()) GOptionError = e.what();
    }
    if (ret < 0) {
      if (fail_text.empty()) fail_text = print_error("", ret);
      if (HaltOnInvalidOption) {
        if (GOptionError.empty()) GOptionError = "Failed to parse options: " + fail_text;
        failed = true;
      }
      fail_text.clear();
      // Without halting, a failed option still owns its argument.
      if (next && (lookup_option(a.c_str() + 1, nullptr)->flags & HAS_ARG)) ++i;
      continue;
    }
    i += static_cast<size_t>(ret);
  }
  if (failed) RaiseException(GOptionError.empty() ? "Failed to parse options" : GOptionError);
}

void TCustomFFmpegOpt::ParsePresets(const std::string &APresets) {
  Log(AV_LOG_INFO, "ParsePresets: " + APresets);
  std::string text = Trim(APresets);
  // "\r\n" is replaced before a lone "\r", so Windows line ends become one newline, not two; the
  // literal <CRLF> token also separates lines.
  ReplaceAll(text, "\r\n", "\n");
  ReplaceAll(text, "\r", "\n");
  ReplaceAll(text, "<CRLF>", "\n");

  size_t start = 0;
  // The <= bound lets the text after the last newline be read as the final line.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;

    GOptionError.clear();
    const size_t eq = line.find('=');
    // Each line is key=value; a line without '=' gets an empty value and is rejected as invalid
    // syntax.
    const std::string key = eq == std::string::npos ? line : Trim(line.substr(0, eq));
    const std::string value = eq == std::string::npos ? std::string() : Trim(line.substr(eq + 1));
    if (key.empty() || value.empty()) {
      GOptionError = FFFormat("Invalid syntax: \"%s\"", line.c_str());
      if (HaltOnInvalidOption) RaiseException(GOptionError);
      Log(AV_LOG_ERROR, GOptionError);
      continue;
    }

    int ret;
    try {
      // The four codec keys go through parse_option as command-line options; every other key is
      // handed to opt_default.
      if (key == "acodec" || key == "vcodec" || key == "scodec" || key == "dcodec")
        ret = parse_option(&Foptctx, key.c_str(), value.c_str());
      else
        ret = opt_default(&Foptctx, key.c_str(), value.c_str());
    } catch (const FFmpegException &e) {
      ret = AVERROR(EINVAL);
      if (GOptionError.empty()) GOptionError = e.what();
    }
    // Without halting, a bad line is logged and added to GOptionError, and the remaining lines are
    // still applied.
    if (ret < 0) {
      const std::string msg = FFFormat("Invalid option or argument: \"%s\", parsed as \"%s\" = \"%s\"",
                                       line.c_str(), key.c_str(), value.c_str());
      Log(AV_LOG_ERROR, msg);
      GOptionError = GOptionError.empty() ? msg : GOptionError + "\n" + msg;
      if (HaltOnInvalidOption) RaiseException(GOptionError);
    }
  }
}
