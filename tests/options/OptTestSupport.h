// Shared pieces of the option-layer tests: a concrete option object, FFmpeg
// loaded once, and a capture of the log lines.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "options/FFUtils.h"
#include "options/FFmpegOpt.h"

// The option layer with the two transcoder hooks recorded.
class TTestOpt : public TCustomFFmpegOpt {
 public:
  std::vector<std::string> hooks;
  int bits_pixel = 0;

 protected:
  int add_frame_hooker(const char *, const char *arg) override;
  int opt_VideoHookBitsPixel(const char *, const char *arg) override;
};

struct TLogLine {
  int level;
  std::string text;
};

// Loads the FFmpeg libraries once for the test program and routes FFmpeg's log
// into a list the tests read.
class OptTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;
  // True when a captured line contains `text` (at `level`, unless -1).
  static bool Logged(const std::string &text, int level = -1);
  static std::vector<TLogLine> Lines();
};
