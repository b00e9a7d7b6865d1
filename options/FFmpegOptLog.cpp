// The option layer's log lines go through FFmpeg's log, which the engine's
// logger receives (the loader installs its callback), so they share one order
// and one level filter with the libraries' own messages.
#include "engine/FFLoad.h"
#include "options/FFmpegOpt.h"

void TCustomFFmpegOpt::Log(int level, const std::string &text) const {
  if (!FF::av_log) return;  // nothing can be shown before the libraries are loaded
  if (!text.empty() && text.back() == '\n')
    FF::av_log(nullptr, level, "%s", text.c_str());
  else
    FF::av_log(nullptr, level, "%s\n", text.c_str());
}
