// The engine's bitmap: the picture that the video hooks, the format converter
// (TFormatConverter, options/FFUtils) and the capture formats hand to the
// application (Delphi's TBitmap with its canvas, Qt-free).
//
// Pixels: Width × Height, 8, 16 (pf15bit: rgb555, pf16bit: rgb565), 24 (B, G, R)
// or 32 (B, G, R, A) bits per pixel, each row BytesPerLine() bytes, rounded up to
// 4 bytes. Memory is top-down by default (row 0 at the lowest address: a QImage
// can be laid straight over it, e.g. Format_BGR888 for pf24bit, Format_RGB32 for
// pf32bit, Format_RGB555/RGB16 for pf15bit/pf16bit); a bottom-up bitmap (row 0
// at the highest address, like a Windows DIB) can be asked for at
// construction. ScanLine(y) is row y counted from the top in both cases.
//
// Lock()/Unlock() stand for the canvas lock (TCanvas.Lock): recursive, held
// around any drawing that may race with another user of the same bitmap (the
// encoder holds it while a video hook draws, frameinput while its canvas
// callback draws). The bitmap meets BasicLockable: std::lock_guard works.
// The pixel memory is reallocated only by SetSize/SetPixelFormat.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

enum TPixelFormat : int { pf8bit = 3, pf15bit = 4, pf16bit = 5, pf24bit = 6, pf32bit = 7 };

class TFFBitmap {
 public:
  TFFBitmap();
  TFFBitmap(int width, int height, TPixelFormat pf = pf24bit, bool bottomUp = false);
  TFFBitmap(const TFFBitmap &) = delete;
  TFFBitmap &operator=(const TFFBitmap &) = delete;

  // Bits per pixel of a pixel format (8, 16, 16, 24, 32); 0 for other values.
  static int BitsOf(TPixelFormat pf);
  // Bytes per row for a width and bit depth: ((w × bpp + 31) div 32) × 4.
  static int BytesPerLineOf(int width, int bitsPerPixel);

  // Resize (contents cleared to 0 when the size changes). Negative sizes count as 0.
  void SetSize(int width, int height);
  // Change the depth (contents cleared when it changes).
  void SetPixelFormat(TPixelFormat pf);

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  TPixelFormat PixelFormat() const { return FPixelFormat; }
  int BitsPerPixel() const { return BitsOf(FPixelFormat); }
  int BytesPerLine() const { return BytesPerLineOf(FWidth, BitsPerPixel()); }
  bool BottomUp() const { return FBottomUp; }
  bool Empty() const { return FWidth == 0 || FHeight == 0; }

  // Row y from the top (0 ≤ y < Height); nullptr when out of range.
  uint8_t *ScanLine(int y);
  const uint8_t *ScanLine(int y) const;
  // Signed distance in bytes from ScanLine(y) to ScanLine(y + 1)
  // (BytesPerLine, negative for a bottom-up bitmap).
  ptrdiff_t Stride() const { return FBottomUp ? -ptrdiff_t(BytesPerLine()) : ptrdiff_t(BytesPerLine()); }
  // The lowest address of the pixel memory (the top row, or the bottom row of
  // a bottom-up bitmap) and its size, Height × BytesPerLine.
  uint8_t *Bits() { return FPixels.empty() ? nullptr : FPixels.data(); }
  const uint8_t *Bits() const { return FPixels.empty() ? nullptr : FPixels.data(); }
  size_t Size() const { return FPixels.size(); }
  void Clear(uint8_t value = 0);

  // Colour table of a pf8bit bitmap: 0x00RRGGBB per index (grey ramp at start).
  std::array<uint32_t, 256> Palette{};

  // The canvas lock.
  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }
  bool TryLock() { return FLock.try_lock(); }
  void lock() { Lock(); }
  void unlock() { Unlock(); }
  bool try_lock() { return TryLock(); }

 private:
  void Realloc();
  int FWidth = 0;
  int FHeight = 0;
  TPixelFormat FPixelFormat = pf24bit;
  bool FBottomUp = false;
  std::vector<uint8_t> FPixels;
  std::recursive_mutex FLock;
};
