// The one clock of every live time stamp: CLOCK_MONOTONIC in microseconds
// (the clock av_gettime_relative reads too), never the wall-clock date.
#pragma once

#include <cstdint>
#include <ctime>

inline int64_t MonotonicMicroseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
