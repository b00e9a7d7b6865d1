// libFuzzer target: option text and preset text through a fresh option object.
// Input layout: first byte selects halting and which parser, the rest is text.
// Built only with -DKESTROVA_FUZZ=ON and clang (see tests/options/CMakeLists.txt).
#include <cstdint>
#include <string>

#include "engine/FFLoad.h"
#include "options/FFUtils.h"
#include "options/FFmpegOpt.h"

namespace {

class TFuzzOpt : public TCustomFFmpegOpt {
 protected:
  int add_frame_hooker(const char *, const char *) override { return 0; }
  int opt_VideoHookBitsPixel(const char *opt, const char *arg) override {
    try {
      return parse_integer_or_die(opt, arg) > 0 ? 0 : AVERROR(EINVAL);
    } catch (const FFmpegException &e) {
      GOptionError = e.what();
      return AVERROR(EINVAL);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!FFLoader.Load(CEncoderLibraries)) __builtin_trap();
  FF::av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  {
    TFuzzOpt t;
    t.HaltOnInvalidOption = mode & 1;
    t.FReadTimeout = t.FWriteTimeout = 100;  // a URL in the text must not stall a run
    try {
      if (mode & 2)
        t.ParsePresets(text);
      else
        t.ParseOptions(text);
    } catch (const FFmpegException &) {
    }
  }
  // Options with process-wide effects are undone for the next input.
  FF::av_log_set_level(AV_LOG_QUIET);
  FF::av_force_cpu_flags(-1);
  FF::av_max_alloc(INT32_MAX);
  return 0;
}
