/*
 * Keeps one packed I420 picture between frames: Reset sizes it and paints it black, and Convert
 * writes a BGRX rectangle into it through libyuv, leaving every pixel outside the rectangle as it
 * was.
 */
#include "app/YuvFrame.h"

#include <libyuv/convert.h>

#include <algorithm>
#include <cstring>

namespace {
// Rounds up, so an odd side still gets a chroma sample for its last pixel: 5 pixels give 3
// samples.
int Half(int n) { return (n + 1) / 2; }
}  // namespace

void TYuvFrame::Reset(int w, int h) {
  const size_t luma = size_t(w) * size_t(h), chroma = size_t(Half(w)) * size_t(Half(h));
  FWidth = w;
  FHeight = h;
  FData.resize(luma + 2 * chroma);
  // 16 is black luma and 128 is neutral chroma in limited range.
  memset(FData.data(), 16, luma);
  memset(FData.data() + luma, 128, 2 * chroma);
}

void TYuvFrame::Convert(const uint8_t *bgrx, int stride, int width, int height, int left, int top) {
  width = std::min(width, FWidth - left);
  height = std::min(height, FHeight - top);
  // Odd offsets are refused because they would split a 2 x 2 chroma block.
  if (width <= 0 || height <= 0 || left < 0 || top < 0 || (left | top) & 1) return;
  const int cw = Half(FWidth);
  uint8_t *y = FData.data();
  uint8_t *u = y + size_t(FWidth) * size_t(FHeight);
  uint8_t *v = u + size_t(cw) * size_t(Half(FHeight));
  const size_t cOffset = size_t(top / 2) * size_t(cw) + size_t(left / 2);
  // libyuv's "ARGB" is B, G, R, A in memory; the fourth byte is not read.
  libyuv::ARGBToI420(bgrx, stride, y + size_t(top) * size_t(FWidth) + size_t(left), FWidth, u + cOffset, cw,
                     v + cOffset, cw, width, height);
}
