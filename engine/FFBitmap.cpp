/*
 * Keeps a bitmap's size, depth and row order together with one zero-filled pixel buffer sized from
 * them; every real change of size or depth rebuilds that buffer through Realloc.
 */
#include "engine/FFBitmap.h"

#include <cstring>

TFFBitmap::TFFBitmap() : TFFBitmap(0, 0) {}

TFFBitmap::TFFBitmap(int width, int height, TPixelFormat pf, bool bottomUp) : FBottomUp(bottomUp) {
  // A value that is not one of the five formats falls back to pf24bit, so BitsPerPixel is never 0.
  FPixelFormat = BitsOf(pf) ? pf : pf24bit;
  FWidth = width > 0 ? width : 0;
  FHeight = height > 0 ? height : 0;
  for (int i = 0; i < 256; ++i) Palette[i] = uint32_t(i) * 0x010101u;  // grey ramp
  Realloc();
}

int TFFBitmap::BitsOf(TPixelFormat pf) {
  switch (pf) {
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pf32bit: return 32;
  }
  return 0;
}

int TFFBitmap::BytesPerLineOf(int width, int bitsPerPixel) {
  if (width <= 0 || bitsPerPixel <= 0) return 0;
  // Rows round up to whole 32-bit words: width 3 at 24 bits gives (72 + 31) / 32 = 3 words, so 12
  // bytes hold 9 bytes of pixels.
  return int(((int64_t(width) * bitsPerPixel + 31) / 32) * 4);
}

void TFFBitmap::Realloc() {
  size_t n = size_t(BytesPerLine()) * size_t(FHeight);
  FPixels.assign(n, 0);
}

void TFFBitmap::SetSize(int width, int height) {
  width = width > 0 ? width : 0;
  height = height > 0 ? height : 0;
  if (width == FWidth && height == FHeight) return;
  FWidth = width;
  FHeight = height;
  Realloc();
}

void TFFBitmap::SetPixelFormat(TPixelFormat pf) {
  if (!BitsOf(pf) || pf == FPixelFormat) return;
  FPixelFormat = pf;
  Realloc();
}

uint8_t *TFFBitmap::ScanLine(int y) {
  if (y < 0 || y >= FHeight || FPixels.empty()) return nullptr;
  int row = FBottomUp ? FHeight - 1 - y : y;
  return FPixels.data() + size_t(row) * size_t(BytesPerLine());
}

const uint8_t *TFFBitmap::ScanLine(int y) const { return const_cast<TFFBitmap *>(this)->ScanLine(y); }

void TFFBitmap::Clear(uint8_t value) {
  if (!FPixels.empty()) memset(FPixels.data(), value, FPixels.size());
}
