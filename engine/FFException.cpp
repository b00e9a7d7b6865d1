/*
 * Raises assertion failures as EAssertionFailed and formats printf-style text into std::string,
 * trying a 1024-byte stack buffer before a heap one.
 */
#include "engine/FFException.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

void FFAssertFailed(const char *expr, const char *file, int line) {
  throw EAssertionFailed(FFFormat("Assertion failed: %s (%s:%d)", expr, file, line));
}

std::string FFFormat(const char *fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, n);
  // For output of 1024 bytes or more, vsnprintf has already reported the full length n, so a
  // second pass with a fresh va_list fills an n+1 buffer.
  std::vector<char> big(static_cast<size_t>(n) + 1);
  va_start(ap, fmt);
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  return std::string(big.data(), n);
}
