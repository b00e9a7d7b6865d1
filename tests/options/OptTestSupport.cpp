/*
 * Gives the option tests a fixture: TTestOpt stores what the two transcoder hooks receive instead
 * of acting on it. OptTest loads the encoder libraries once per suite, sends FFmpeg's log to
 * CaptureLog for each test and puts the default callback back afterwards. Logged and Lines read
 * the captured list under the same mutex CaptureLog writes it with.
 */
#include "tests/options/OptTestSupport.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>

#include "engine/FFLoad.h"

namespace {
std::mutex gLogLock;
std::vector<TLogLine> gLog;

// A message longer than 4095 characters is stored cut short; formatting happens before the lock,
// so the lock covers only the append.
void CaptureLog(void *, int level, const char *fmt, va_list vl) {
  char buf[4096];
  std::vsnprintf(buf, sizeof buf, fmt, vl);
  std::lock_guard<std::mutex> lock(gLogLock);
  gLog.push_back({level, buf});
}
}  // namespace

int TTestOpt::add_frame_hooker(const char *, const char *arg) {
  hooks.emplace_back(arg);
  return 0;
}

int TTestOpt::opt_VideoHookBitsPixel(const char *opt, const char *arg) {
  try {
    bits_pixel = parse_integer_or_die(opt, arg);
  } catch (const FFmpegException &e) {
    GOptionError = e.what();
    return AVERROR(EINVAL);
  }
  return 0;
}

void OptTest::SetUpTestSuite() {
  std::setlocale(LC_ALL, "C");
  ASSERT_TRUE(FFLoader.Load(CEncoderLibraries)) << FFLoader.LastErrMsg();
}

void OptTest::SetUp() {
  ASSERT_TRUE(FFLoader.Loaded(CEncoderLibraries));
  FF::av_log_set_callback(&CaptureLog);
  FF::av_log_set_level(AV_LOG_INFO);
  std::lock_guard<std::mutex> lock(gLogLock);
  gLog.clear();
}

void OptTest::TearDown() { FF::av_log_set_callback(FF::av_log_default_callback); }

bool OptTest::Logged(const std::string &text, int level) {
  std::lock_guard<std::mutex> lock(gLogLock);
  for (const TLogLine &l : gLog)
    if ((level < 0 || l.level == level) && l.text.find(text) != std::string::npos) return true;
  return false;
}

std::vector<TLogLine> OptTest::Lines() {
  std::lock_guard<std::mutex> lock(gLogLock);
  return gLog;
}
