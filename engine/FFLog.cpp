#include "engine/FFLog.h"

#include "engine/FFException.h"
#include "engine/FFLoad.h"

void InstallAVLogCallback() {
  FF_ASSERT(FF::av_log_set_callback && FF::av_log_set_level);
}
