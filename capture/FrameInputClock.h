// Exact frame-clock arithmetic of the frameinput format.
#pragma once

#include <cstdint>

// Round(a x b / c) to the nearest integer, ties to even, computed exactly
// (c > 0). False when the result does not fit in 64 bits.
inline bool FrameInputMulDiv(int64_t a, int64_t b, int64_t c, int64_t &out) {
  __int128 n = static_cast<__int128>(a) * b;
  const bool neg = n < 0;
  if (neg) n = -n;
  __int128 q = n / c;
  const __int128 r = n % c;
  if (2 * r > c || (2 * r == c && (q & 1))) ++q;
  if (neg) q = -q;
  if (q > INT64_MAX || q < INT64_MIN) return false;
  out = static_cast<int64_t>(q);
  return true;
}
