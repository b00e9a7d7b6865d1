// The engine's raised errors.
//
// FFmpegException is the one error type the engine raises for a fatal condition
// (an English message), caught by the transcoding job
// at its boundary or by the option parser's handler.
// EAssertionFailed stands for an assertion failure: a programming error of the
// caller (an empty library set, FFmpeg used before it is loaded, …). It is raised
// in every build type, so tests can check it.
#pragma once

#include <stdexcept>
#include <string>

class FFmpegException : public std::runtime_error {
 public:
  explicit FFmpegException(const std::string &msg) : std::runtime_error(msg) {}
};

class EAssertionFailed : public std::logic_error {
 public:
  explicit EAssertionFailed(const std::string &msg) : std::logic_error(msg) {}
};

[[noreturn]] void FFAssertFailed(const char *expr, const char *file, int line);

// FF_ASSERT(cond): raises EAssertionFailed("Assertion failed: cond (file:line)").
#define FF_ASSERT(cond) \
  do { \
    if (!(cond)) FFAssertFailed(#cond, __FILE__, __LINE__); \
  } while (0)

// printf-style formatting into a std::string (the engine's Format()).
std::string FFFormat(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
