// The picture of every frame of a screen recording: the recorded region of
// the screen, scaled down to the frame rectangle when it does not fit and
// centred on black, with the mouse cursor and the watermarks.
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "app/CaptureGeometry.h"
#include "app/Recorder.h"
#include "capture/LiveClock.h"
#include "platform/x11/ScreenSource.h"
#include "settings/UnitDef.h"
#include "settings/UnitWaterMark.h"

namespace {
// Blacks out the canvas around the frame rectangle (the letterbox bars).
void FillBars(QImage &canvas, int left, int top, int width, int height) {
  const int bpp = 3, w = canvas.width(), h = canvas.height();
  for (int y = 0; y < h; ++y) {
    uchar *row = canvas.scanLine(y);
    if (y < top || y >= top + height) {
      memset(row, 0, size_t(w) * bpp);
      continue;
    }
    if (left > 0) memset(row, 0, size_t(std::min(left, w)) * bpp);
    if (left + width < w) memset(row + size_t(std::max(left + width, 0)) * bpp, 0, size_t(w - std::max(left + width, 0)) * bpp);
  }
}

// Copies a 32-bit picture (B, G, R, x in memory) into the 24-bit canvas at
// (left, top), clipped to the canvas.
void CopyPicture(const QImage &src, QImage &canvas, int left, int top) {
  const int x0 = std::max(0, -left), y0 = std::max(0, -top);
  const int x1 = std::min(src.width(), canvas.width() - left), y1 = std::min(src.height(), canvas.height() - top);
  for (int y = y0; y < y1; ++y) {
    const uchar *s = src.constScanLine(y) + size_t(x0) * 4;
    uchar *d = canvas.scanLine(y + top) + size_t(x0 + left) * 3;
    for (int x = x0; x < x1; ++x, s += 4, d += 3) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  }
}
}  // namespace

int TRecorder::FIAReadFrameCanvas(TFFBitmap *ACanvas, PInputFrameInfo AFrameInfo) {
  // The frame is stamped with the moment it is grabbed, paused time left
  // out: when grabbing or encoding falls behind, the video still lasts as
  // long as the recording and stays in step with the sound.
  TLiveClock &clock = TLiveClock::Of(&FPauseFlag);
  const int64_t period = 1000000 / std::max(VideoRate, 1);
  // Frames are grabbed at the frame rate: the engine asks for the next one
  // as soon as it has taken the last, and stamping with the grab time leaves
  // its read pacing nothing to hold back. While paused the recording clock
  // stands still, so the wait lasts until the recording resumes.
  if (FNextFrameDue >= 0)
    for (int64_t t = clock.Now(); t < FNextFrameDue; t = clock.Now())
      std::this_thread::sleep_for(std::chrono::microseconds(std::min(FNextFrameDue - t, period)));
  const int64_t now = clock.Now();
  // A frame that comes late moves the schedule on: no burst to catch up.
  FNextFrameDue = FNextFrameDue >= 0 && now - FNextFrameDue < period ? FNextFrameDue + period : now + period;
  if (AFrameInfo) {
    if (AFrameInfo->LastTimeStamp == AV_NOPTS_VALUE || now > AFrameInfo->LastTimeStamp)
      AFrameInfo->TimeStamp = now;
    if (AFrameInfo->FrameNumber == 1 && OnFirstFrame) OnFirstFrame();
  }

  // Window mode: the region follows the window while it exists; once it has
  // gone, its last place is kept.
  if (RecordMode == 1 && CantureWndHandle > 0 && FScreen) {
    const auto w = static_cast<unsigned long>(CantureWndHandle);
    x11::TRect r;
    if (!FScreen->WindowGone(w) && FScreen->WindowRect(w, r) && r.Width > 0 && r.Height > 0 &&
        (r.Left != CaptureLeft || r.Top != CaptureTop || r.Width != CaptureWidth || r.Height != CaptureHeight)) {
      CaptureLeft = r.Left;
      CaptureTop = r.Top;
      CaptureWidth = r.Width;
      CaptureHeight = r.Height;
      const TIntRect f = FitFrame(CaptureWidth, CaptureHeight, VideoWidth, VideoHeight);
      FrameLeft = f.Left;
      FrameTop = f.Top;
      FrameWidth = f.Width;
      FrameHeight = f.Height;
      if (OnRegionChanged) OnRegionChanged(QRect(r.Left, r.Top, r.Width, r.Height));
    }
  }

  // The picture is built straight in the canvas when its rows run top-down
  // in the layout a BGR888 image has; otherwise in a picture of our own that
  // is copied over at the end. The buffers live as long as the recording, so
  // a frame allocates nothing.
  const bool direct = ACanvas->PixelFormat() == pf24bit && !ACanvas->BottomUp() &&
                      ACanvas->Width() == VideoWidth && ACanvas->Height() == VideoHeight && ACanvas->Bits();
  QImage frame;
  if (direct) {
    frame = QImage(ACanvas->Bits(), VideoWidth, VideoHeight, ACanvas->BytesPerLine(), QImage::Format_BGR888);
  } else {
    if (FFrame.width() != VideoWidth || FFrame.height() != VideoHeight)
      FFrame = QImage(VideoWidth, VideoHeight, QImage::Format_BGR888);
    frame = QImage(FFrame.bits(), VideoWidth, VideoHeight, FFrame.bytesPerLine(), QImage::Format_BGR888);
  }
  FillBars(frame, FrameLeft, FrameTop, FrameWidth, FrameHeight);

  if (FScreen && CaptureWidth > 0 && CaptureHeight > 0) {
    if (FShot.width() != CaptureWidth || FShot.height() != CaptureHeight)
      FShot = QImage(CaptureWidth, CaptureHeight, QImage::Format_RGB32);
    if (FScreen->Grab({CaptureLeft, CaptureTop, CaptureWidth, CaptureHeight}, FShot.bits(),
                      int(FShot.bytesPerLine()))) {
      x11::TCursorImage cursor;
      // Drawn into the region first, the cursor scales with the picture.
      if (RecordCursor && FScreen->Cursor(cursor))
        x11::BlendCursor(cursor, CaptureLeft, CaptureTop, FShot.bits(), FShot.width(), FShot.height(),
                         int(FShot.bytesPerLine()));
      if (FrameWidth != CaptureWidth || FrameHeight != CaptureHeight)  // area-averaged down-scaling
        CopyPicture(FShot.scaled(FrameWidth, FrameHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), frame,
                    FrameLeft, FrameTop);
      else
        CopyPicture(FShot, frame, FrameLeft, FrameTop);
    }
  }

  // The watermarks, placed relative to the frame rectangle.
  if ((WatermarkImageEnabled && WatermarkBmp) || (WatermarkTextEnabled && WMark_TextFont)) {
    QPainter p(&frame);
    if (WatermarkImageEnabled && WatermarkBmp)
      DrawWaterMarkImage(p, *WatermarkBmp, WMark_ImageHorAlign, WMark_ImageVerAlign, WMark_ImageHorAlignMargin,
                         WMark_ImageVerAlignMargin, FrameLeft, FrameTop, FrameWidth, FrameHeight);
    if (WatermarkTextEnabled && WMark_TextFont)
      DrawWaterMarkText(p, WMark_TextHorAlign, WMark_TextVerAlign, WMark_TextHorAlignMargin, WMark_TextVerAlignMargin,
                        WMark_TextStr, *WMark_TextFont, FrameLeft, FrameTop, FrameWidth, FrameHeight);
  }

  if (direct) return 0;
  // Into the adapter's bitmap, row by row (its memory may run bottom-up).
  const int rows = std::min(ACanvas->Height(), frame.height());
  const int bytes = std::min(ACanvas->BytesPerLine(), int(frame.bytesPerLine()));
  for (int y = 0; y < rows; ++y) memcpy(ACanvas->ScanLine(y), frame.constScanLine(y), size_t(bytes));
  return 0;
}
