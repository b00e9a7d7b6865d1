// The "frameinput" input format and its program-side half, TFrameInputAdapter.
//
// The host paints the frames itself: every av_read_frame on a frameinput
// input asks the adapter's frame event for one picture and returns it as one
// raw-video packet. The input name is the adapter's address as decimal text
// (TFrameInputAdapter::InputName()); the format reads it back as a 64-bit
// integer and accepts only the address of a live adapter.
//
//   register_frameinput();                         // libavformat loaded
//   FIA.SetOnReadFrameCanvas(handler);
//   AVDictionary *o = nullptr;                     // or "-f frameinput -input_type canvas
//   av_dict_set(&o, "input_type", "canvas", 0);    //     -pix_fmt bgr24 -r 25 -s 640x480"
//   av_dict_set(&o, "pixel_format", "bgr24", 0);   //     through the option parser
//   av_dict_set(&o, "framerate", "25", 0);
//   av_dict_set(&o, "video_size", "640x480", 0);
//   avformat_open_input(&ic, FIA.InputName().c_str(), FindInputFormat("frameinput"), &o);
//
// Private options: input_type ("canvas", "bmp", "dc" or "yuv"; default yuv),
// video_size (required), framerate (default "ntsc"), pixel_format (default
// yuv420p; canvas/bmp/dc need pal8, rgb555le, bgr24 or bgra).
//
// What each input type hands its callback:
//   canvas  the format's bitmap (TFFBitmap: draw with ScanLine(y), row 0 at
//           the top; bottom-up memory);
//   bmp     the lowest address of that bitmap's pixel memory: Height rows of
//           BytesPerLine bytes, bottom row first;
//   dc      the drawing handle of a second bitmap (TFrameDC). There is no
//           device context on this platform: the handle is the engine bitmap
//           itself (top-down memory, row 0 at the lowest address, rows of
//           BytesPerLine bytes), and its pixels are copied into the packet
//           as they lie in memory, top row first;
//   yuv     the packet's data, BytesPerFrame bytes, to be filled with one
//           picture in PixelFormat laid out as av_image_get_buffer_size(..., 1)
//           counts it.
// Packets of canvas, bmp and dc are BytesPerLine x Height bytes, top row
// first, each row including its alignment bytes, and carry the key flag; yuv
// packets carry none (av_read_frame still marks every raw-video packet a key
// frame, the codec being intra-only). A pal8 packet carries the bitmap's
// colour table as palette side data. A callback that resizes or re-formats
// the bitmap it was handed gets that frame refused (an error result) and the
// bitmap put back to the input's geometry.
//
// Time stamps are microseconds: frame n (from 0) gets Round(n x 1000000 /
// rate), ties to even. A frame callback may write a later TimeStamp into the
// frame information; the frame then gets that stamp and the following frames
// go on one frame period at a time from it. A stamp that is not later than
// the previous frame's is logged ("invalid pts") and ignored.
//
// Threads: the header event runs where the input is opened, the frame events
// where it is read, the close event where it is closed - unless
// TriggerEventInMainThread (the default) is True: then every event runs on
// the main thread through MySynchronize and the reading thread waits for it.
// Run directly on the reading thread, the canvas event holds the bitmap's
// canvas lock. Events and properties are set on the host's thread while no
// input of the adapter is being read. An exception raised by an event ends
// the read (or the opening) with AVERROR_EXTERNAL and its message logged.
//
// Life: one adapter serves one open input at a time (a second open rebinds
// FrameInfo to it). FrameInfo is valid from the header event until the close
// event has returned, nullptr otherwise. Destroy the adapter only when no read
// of its input is in progress; an input left open afterwards ends its reads
// with -1.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "engine/FFBitmap.h"
#include "engine/FFEncode.h"  // TFFBaseComponent

enum TInputType : int { itYUV = 0, itBMP = 1, itCanvas = 2, itHDC = 3 };

// What a frame callback is told about the frame it is asked for.
struct TInputFrameInfo {
  int64_t TimeStamp;      // µs from the start; the callback may write a later value
  int64_t LastTimeStamp;  // the previous frame's stamp; AV_NOPTS_VALUE before the first
  int32_t FrameNumber;    // 1 for the first frame
  int32_t Width;
  int32_t Height;
  int32_t BitsPerPixel;   // 8, 16, 24 or 32; 0 for yuv
  int32_t BytesPerLine;   // ((Width x BitsPerPixel + 31) div 32) x 4; 0 for yuv
  int32_t BytesPerFrame;  // the packet size
  AVPixelFormat PixelFormat;
};
using PInputFrameInfo = TInputFrameInfo *;

// The drawing handle given to the dc callback (see the file comment).
using TFrameDC = TFFBitmap *;

// Frame callbacks return 0 or more when the frame is ready; a negative value
// means there is no frame, and the read returns that value (the input ends).
using TFrameInputNotifyEvent = std::function<void(void *Sender)>;
using TReadFrameCanvasEvent = std::function<int(void *Sender, TFFBitmap *ACanvas, PInputFrameInfo AFrameInfo)>;
using TReadFrameDataEvent = std::function<int(void *Sender, void *AData, PInputFrameInfo AFrameInfo)>;
using TReadFrameDCEvent = std::function<int(void *Sender, TFrameDC ADC, PInputFrameInfo AFrameInfo)>;

struct Tframe_input;

class TFrameInputAdapter : public TFFBaseComponent {
 public:
  explicit TFrameInputAdapter(void *AOwner = nullptr);
  // Clears the events and detaches the adapter from its open input.
  ~TFrameInputAdapter() override;
  TFrameInputAdapter(const TFrameInputAdapter &) = delete;
  TFrameInputAdapter &operator=(const TFrameInputAdapter &) = delete;

  // The input name that selects this adapter: its address as decimal text.
  std::string InputName() const;

  void *Owner() const { return FOwner; }

  void *UserData() const { return FData; }
  void SetUserData(void *v) { FData = v; }
  bool TriggerEventInMainThread() const { return FTriggerEventInMainThread; }
  void SetTriggerEventInMainThread(bool v) { FTriggerEventInMainThread = v; }
  // The open input's frame information (see Life above).
  PInputFrameInfo FrameInfo() const { return FFrameInfo; }
  // The result of the last event that returned one.
  int32_t Result() const { return FResult; }

  void SetOnReadHeader(TFrameInputNotifyEvent e) { FOnReadHeader = std::move(e); }
  void SetOnReadClose(TFrameInputNotifyEvent e) { FOnReadClose = std::move(e); }
  void SetOnReadFrameCanvas(TReadFrameCanvasEvent e) { FOnReadFrameCanvas = std::move(e); }
  void SetOnReadFrameBMP(TReadFrameDataEvent e) { FOnReadFrameBMP = std::move(e); }
  void SetOnReadFrameDC(TReadFrameDCEvent e) { FOnReadFrameDC = std::move(e); }
  void SetOnReadFrameYUV(TReadFrameDataEvent e) { FOnReadFrameYUV = std::move(e); }
  const TFrameInputNotifyEvent &OnReadHeader() const { return FOnReadHeader; }
  const TFrameInputNotifyEvent &OnReadClose() const { return FOnReadClose; }
  const TReadFrameCanvasEvent &OnReadFrameCanvas() const { return FOnReadFrameCanvas; }
  const TReadFrameDataEvent &OnReadFrameBMP() const { return FOnReadFrameBMP; }
  const TReadFrameDCEvent &OnReadFrameDC() const { return FOnReadFrameDC; }
  const TReadFrameDataEvent &OnReadFrameYUV() const { return FOnReadFrameYUV; }

  // Called by the format on the opening / reading / closing thread. The frame
  // methods return -1 when their event is not assigned, else the event's result.
  void ReadHeader();
  void ReadClose();
  int ReadFrameCanvas(TFFBitmap *ACanvas);
  int ReadFrameBMP(void *AData);
  int ReadFrameDC(TFrameDC ADC);
  int ReadFrameYUV(void *AData);


 private:
  friend struct TFrameInputAccess;  // the format binds and unbinds its input
  void CallReadHeader();
  void CallReadClose();
  void CallReadFrameCanvas(TFFBitmap *ACanvas);
  void CallReadFrameBMP(void *AData);
  void CallReadFrameDC(TFrameDC ADC);
  void CallReadFrameYUV(void *AData);
  // Runs `call` on the main thread (MySynchronize) or in place.
  void Dispatch(const std::function<void()> &call);

  void *FOwner = nullptr;

  void *FData = nullptr;
  int32_t FResult = 0;
  bool FTriggerEventInMainThread = true;
  PInputFrameInfo FFrameInfo = nullptr;
  Tframe_input *Fframe_input = nullptr;
  TFrameInputNotifyEvent FOnReadHeader, FOnReadClose;
  TReadFrameCanvasEvent FOnReadFrameCanvas;
  TReadFrameDataEvent FOnReadFrameBMP;
  TReadFrameDCEvent FOnReadFrameDC;
  TReadFrameDataEvent FOnReadFrameYUV;
};

// Registers "frameinput" with the engine's format registry; a second call is
// harmless. libavformat must be loaded.
void register_frameinput();
