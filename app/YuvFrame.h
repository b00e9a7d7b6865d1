// A frame in the encoder's pixel format, YUV 4:2:0 (BT.601, limited range),
// its three planes one after the other without padding (as a raw-video
// packet of that format lays them out), kept between frames: a frame where
// nothing changed is this picture again, and a change is converted into the
// rows it touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TYuvFrame {
 public:
  // Makes the frame w x h and black (only when the size changes allocates).
  void Reset(int w, int h);
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // Bytes of the whole frame (the packet size).
  size_t Size() const { return FData.size(); }
  const uint8_t *Data() const { return FData.data(); }

  // Converts a 32-bit picture (B, G, R, x in memory; rows of stride bytes),
  // width x height pixels, into the frame with its top-left corner at
  // (left, top). left and top must be even (the chroma planes hold one
  // sample for 2 x 2 pixels); the picture is clipped to the frame.
  void Convert(const uint8_t *bgrx, int stride, int width, int height, int left, int top);

 private:
  int FWidth = 0, FHeight = 0;
  std::vector<uint8_t> FData;
};
