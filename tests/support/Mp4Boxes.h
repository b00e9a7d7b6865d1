// The layout of an MP4/MOV file as its top-level boxes, and the check that
// a recording was left as a regular file: not fragmented, its index in
// front of the data (so that it also streams).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The top-level boxes of an MP4/MOV file in order.
inline std::vector<std::string> Mp4Boxes(const std::string &file) {
  std::ifstream in(file, std::ios::binary);
  const std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> boxes;
  size_t at = 0;
  while (at + 8 <= d.size()) {
    uint64_t size = (uint32_t(uint8_t(d[at])) << 24) | (uint32_t(uint8_t(d[at + 1])) << 16) |
                    (uint32_t(uint8_t(d[at + 2])) << 8) | uint8_t(d[at + 3]);
    boxes.push_back(d.substr(at + 4, 4));
    if (size == 1 && at + 16 <= d.size()) {
      size = 0;
      for (int i = 0; i < 8; ++i) size = size << 8 | uint8_t(d[at + 8 + i]);
    }
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

// MP4/MOV: not fragmented, the index before the data.
inline void ExpectRegularMp4(const std::string &file) {
  const std::vector<std::string> b = Mp4Boxes(file);
  auto at = [&](const char *name) { return std::find(b.begin(), b.end(), name) - b.begin(); };
  EXPECT_EQ(at("moof"), long(b.size())) << file << " is still fragmented";
  EXPECT_LT(at("moov"), at("mdat")) << file << ": no index in front of the data";
  EXPECT_LT(at("mdat"), long(b.size())) << file << ": no data";
}
