// The private context of the frameinput format and the format's access to
// its adapter. Internal to capture/FrameInput*.cpp.
//
// FFmpeg allocates Tframe_input zero-filled and writes the string options into
// it by offset, so it stays a plain record: the bitmaps are owned through
// plain pointers and freed by the format's release.
#pragma once

#include <cstdint>

#include "capture/FrameInput.h"
#include "engine/FFLoad.h"

struct Tframe_input {
  const AVClass *class_;  // first, for FFmpeg's private options
  TInputFrameInfo info;   // pts, last_pts, frame_number, Width, Height, bpp, bpl, size, pix_fmt
  TInputType input_type;
  TFFBitmap *hbmp;     // dc: the bitmap behind the drawing handle
  TFrameDC dc;         // dc: the handle given to the callback (hbmp itself)
  uint8_t *pBits;      // bmp/canvas: the lowest address of bmp's pixel memory; dc: hbmp's
  TFFBitmap *bmp;      // bmp/canvas: the bottom-up off-screen bitmap
  TFFBitmap *canvas;   // bmp/canvas: bmp, as handed to the canvas callback
  AVPacket *pkt;       // the packet of the read in progress
  AVRational time_base;  // 1 / frame rate
  int64_t time_frame;    // frame clock: frame index x 1000000
  // options
  char *input_type_str;
  char *pixel_format;
  char *video_size;
  char *framerate;
  // the adapter, and the serial it had when it was found (see TFrameInputAccess)
  TFrameInputAdapter *adapter;
  uint64_t adapter_serial;
};

// The format's side of the adapter: the registry of live adapters and the
// binding of an open input.
struct TFrameInputAccess {
  // Parses an input name: decimal digits (a leading '-' for a negative 64-bit
  // value), nothing else. False when it is not such a number.
  static bool ParseAddress(const char *text, uint64_t &address);
  // The live adapter at that address and its serial, or nullptr. The serial
  // tells a later adapter at a reused address from the one that was found.
  static TFrameInputAdapter *Find(uint64_t address, uint64_t &serial);
  static bool Alive(const TFrameInputAdapter *adapter, uint64_t serial);

  static void Bind(TFrameInputAdapter *adapter, Tframe_input *ctx);
  // Clears FrameInfo when the adapter is still bound to ctx.
  static void Unbind(TFrameInputAdapter *adapter, Tframe_input *ctx);
};

// The format's entry points (FFmpeg calls them from avformat_open_input,
// av_read_frame and avformat_close_input).
int frameinput_read_header(AVFormatContext *s);
int frameinput_read_packet(AVFormatContext *s, AVPacket *pkt);
int frameinput_read_close(AVFormatContext *s);
