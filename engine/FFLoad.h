// Library loader: TFFLoader / FFLoader and the FFmpeg stubs.
//
// The engine does not link FFmpeg. The seven FFmpeg libraries are opened at run
// time with dlopen and every function the engine calls is a pointer in
// namespace FF, bound with dlsym. The list of those pointers is
// engine/FFSymbols.h: read its header for how to call a stub and how to add one.
//
// File names: "lib" + base name + ".so." + the major version of the FFmpeg
// headers this program is built with (libavcodec.so.59, …). Search rule: a name
// with a folder part is taken as it is; otherwise the file in LibraryPath when
// it exists there (the library's own dependencies found in the same folder are
// loaded from there first, so they come from the same build), else the
// system's search path (dlopen's rules).
//
// After a successful load: avdevice registers FFmpeg's input devices (lavfi,
// pulse, v4l2, x11grab), avutil installs the engine's log callback (when
// InstallLogger), avformat registers the "unicode" protocol in the engine's
// registry. There is no lock manager and no filter registration.
//
// Threads: Load, Unload, SetLibraryName and LibraryPath are for the
// application's thread while no task runs (not locked). Loaded/Handle may be
// read from any thread.
#pragma once

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavcodec/version.h>
#include <libavdevice/avdevice.h>
#include <libavdevice/version.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavfilter/version.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavformat/version.h>
#include <libavutil/avstring.h>
#include <libavutil/avutil.h>
#include <libavutil/bprint.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/eval.h>
#include <libavutil/fifo.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
#include <libavutil/timestamp.h>
#include <libavutil/version.h>
#include <libswresample/swresample.h>
#include <libswresample/version.h>
#include <libswscale/swscale.h>
#include <libswscale/version.h>
}

// C-only macros of the headers that would shadow the binding-layer functions
// below (they use compound literals or call library functions directly).
#undef av_err2str
#undef av_ts2str
#undef av_ts2timestr
#undef av_opt_set_int_list

// ---------------------------------------------------------------- libraries

// The libraries, in the order of loading and unloading. (The C run-time is
// not loaded as a library on this platform.)
enum TLibrary : int { avCodec, avDevice, avFilter, avFormat, avUtil, swResample, swScale };
constexpr int CLibraryCount = 7;

// A set of libraries.
class TLibraries {
 public:
  constexpr TLibraries() = default;
  constexpr TLibraries(std::initializer_list<TLibrary> libs) {
    for (TLibrary l : libs) bits_ |= 1u << l;
  }
  constexpr bool Contains(TLibrary l) const { return bits_ & (1u << l); }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr TLibraries operator+(TLibrary l) const { TLibraries r = *this; r.bits_ |= 1u << l; return r; }
  constexpr TLibraries operator-(TLibrary l) const { TLibraries r = *this; r.bits_ &= ~(1u << l); return r; }
  constexpr bool operator==(const TLibraries &o) const { return bits_ == o.bits_; }

 private:
  uint32_t bits_ = 0;
};

inline constexpr TLibraries CAllLibraries{avCodec, avDevice, avFilter, avFormat, avUtil, swResample, swScale};
inline constexpr TLibraries CEncoderLibraries = CAllLibraries;
inline constexpr TLibraries CDecoderLibraries{avCodec, avFormat, avUtil, swResample, swScale};

// One row of the library table (CLibraries).
struct TLibraryItem {
  TLibrary Lib;
  const char *Name;  // base name, "avcodec"
  bool SysLib;       // looked up by the system only, never in the library folder
  int Version;       // major version for the file name; -1 = none
};
extern const TLibraryItem CLibraries[CLibraryCount];

// ---------------------------------------------------------------- loader

class TFFLoader {
 public:
  TFFLoader();
  TFFLoader(const TFFLoader &) = delete;
  TFFLoader &operator=(const TFFLoader &) = delete;

  // Load one library (open the file, bind its stubs, make its registrations).
  // False with LastErrMsg set on failure; a library whose file opened but whose
  // binding failed is closed again.
  bool Load(TLibrary lib);
  // Load every member in TLibrary order; on the first failure unload the whole
  // set (also the members loaded before) and return False. Empty set: assertion.
  bool Load(TLibraries libs);
  bool Loaded(TLibrary lib) const;    // file open and stubs bound
  bool Loaded(TLibraries libs) const;  // every member; empty set: assertion
  void Unload(TLibrary lib);
  void Unload(TLibraries libs);
  // Raise FFmpegException("Library %s not loaded.") for the first member that is
  // not loaded (base name, e.g. "avcodec").
  void CheckLibAV(TLibraries libs) const;

  // The name set by SetLibraryName, else "lib<name>.so.<major>".
  std::string GetLibraryName(TLibrary lib) const;
  // Unload the library, then remember the file name (with or without a folder
  // part) to use for it; empty = the table's name.
  void SetLibraryName(TLibrary lib, const std::string &name);

  const std::string &LibraryPath() const { return FLibraryPath; }
  void SetLibraryPath(const std::string &path) { FLibraryPath = path; }
  const std::string &LastErrMsg() const { return FLastErrMsg; }
  bool InstallLogger() const { return FInstallLogger; }
  void SetInstallLogger(bool v) { FInstallLogger = v; }

  // The dlopen handle (nullptr when not loaded) and the path the dynamic
  // loader actually mapped for it (for diagnostics and tests).
  void *Handle(TLibrary lib) const;
  std::string LoadedFileName(TLibrary lib) const;

  // dlopen with the search rule of the file comment: the file APath/AFile when
  // APath is not empty and the file exists there (its dependencies in APath
  // first), else AFile by the system's rules. nullptr and AError = dlerror()'s
  // text on failure.
  static void *MyLoadLibrary(const std::string &APath, const std::string &AFile, std::string &AError);
  // Bind one function / variable; nullptr result and, unless ASilence, raise
  // FFmpegException("Load function %s@%s error: %s") /
  // ("Load variable %s@%s error: %s") when the symbol is missing.
  static void *FixupStub(const std::string &ALibFile, void *AHandle, const char *AName, bool ASilence);
  static void *LoadVariable(const std::string &ALibFile, void *AHandle, const char *AName, bool ASilence);

  // The names bound for one library, in list order (FFSymbols.h).
  static std::vector<std::string> StubNames(TLibrary lib);
  // The names of that library whose stub holds no address.
  static std::vector<std::string> UnboundStubs(TLibrary lib);

 private:
  struct TLibraryStatus {
    std::string Name;  // set through SetLibraryName; empty = the table's
    void *Handle = nullptr;
    bool Fixuped = false;
  };
  TLibraryStatus FLibraries[CLibraryCount];
  std::string FLibraryPath;
  std::string FLastErrMsg;
  bool FInstallLogger = true;
};

// The one loader. It is never destroyed: at program end nothing is unloaded,
// so late calls from other static destructors still find their functions.
extern TFFLoader &FFLoader;

// ---------------------------------------------------------------- stubs

namespace FF {
#define FF_FUNC(lib, name) extern decltype(&::name) name;
#define FF_VAR(lib, name) extern decltype(&::name) name;
#include "engine/FFSymbols.h"
#undef FF_FUNC
#undef FF_VAR

// Binding-layer versions of header inlines and macros that would call a
// library function directly (or are C-only).
inline int64_t avio_tell(AVIOContext *s) { return FF::avio_seek(s, 0, SEEK_CUR); }

inline std::string av_err2str(int errnum) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  FF::av_strerror(errnum, buf, sizeof buf);
  return buf;
}

inline std::string av_ts2str(int64_t ts) {
  char buf[AV_TS_MAX_STRING_SIZE] = {0};
  return av_ts_make_string(buf, ts);
}

inline std::string av_ts2timestr(int64_t ts, AVRational tb) {
  char buf[AV_TS_MAX_STRING_SIZE] = {0};
  return av_ts_make_time_string(buf, ts, &tb);
}

template <typename T>
int av_opt_set_int_list(void *obj, const char *name, const T *val, T term, int flags) {
  unsigned n = FF::av_int_list_length_for_size(sizeof(T), val, static_cast<uint64_t>(term));
  if (n > INT_MAX / sizeof(T)) return AVERROR(EINVAL);
  return FF::av_opt_set_bin(obj, name, reinterpret_cast<const uint8_t *>(val), static_cast<int>(n * sizeof(T)), flags);
}
}  // namespace FF
