// The picture of every frame of a screen recording: the recorded region of
// the screen, scaled down to the frame rectangle when it does not fit and
// centred on black, with the mouse cursor and the watermarks, handed to the
// engine in the encoder's pixel format (YUV 4:2:0).
//
// The work per frame follows what changed on the screen: nothing changed
// (no damage, the cursor where it was) - the previous picture again, no
// grab and no conversion; a change - one grab (in place in the shared
// memory the server writes) and one conversion of the rows it touched,
// straight from the grabbed pixels. Only a picture that is scaled, or whose
// place in the frame is odd, or watermarked over the bars goes through a
// 32-bit canvas of the frame's size first.
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>
#include <thread>

#include "app/CaptureGeometry.h"
#include "app/Recorder.h"
#include "capture/LiveClock.h"
#include "platform/x11/ScreenSource.h"
#include "settings/UnitDef.h"
#include "settings/UnitWaterMark.h"

namespace {
// Blacks out the 32-bit canvas around the frame rectangle (the letterbox bars).
void FillBars(QImage &canvas, int left, int top, int width, int height) {
  const int w = canvas.width(), h = canvas.height();
  const int l = std::clamp(left, 0, w), r = std::clamp(left + width, 0, w);
  for (int y = 0; y < h; ++y) {
    auto *row = reinterpret_cast<uint32_t *>(canvas.scanLine(y));
    if (y < top || y >= top + height) {
      std::fill(row, row + w, 0xFF000000u);
      continue;
    }
    std::fill(row, row + l, 0xFF000000u);
    std::fill(row + r, row + w, 0xFF000000u);
  }
}

// r grown to hold s (either may be empty).
x11::TRect Union(const x11::TRect &r, const x11::TRect &s) {
  if (r.Width <= 0 || r.Height <= 0) return s;
  if (s.Width <= 0 || s.Height <= 0) return r;
  const int left = std::min(r.Left, s.Left), top = std::min(r.Top, s.Top);
  const int right = std::max(r.Left + r.Width, s.Left + s.Width), bottom = std::max(r.Top + r.Height, s.Top + s.Height);
  return {left, top, right - left, bottom - top};
}

// r clipped to a w x h picture.
x11::TRect Clip(const x11::TRect &r, int w, int h) {
  const int left = std::max(r.Left, 0), top = std::max(r.Top, 0);
  const int right = std::min(r.Left + r.Width, w), bottom = std::min(r.Top + r.Height, h);
  if (right <= left || bottom <= top) return {};
  return {left, top, right - left, bottom - top};
}
}  // namespace

bool TRecorder::TFrameLayout::operator==(const TFrameLayout &o) const {
  return VideoWidth == o.VideoWidth && VideoHeight == o.VideoHeight && Capture == o.Capture && Frame == o.Frame;
}

int TRecorder::FIAReadFrameYUV(void *AData, PInputFrameInfo AFrameInfo) {
  // The frame is stamped with the frame slot it is grabbed in, on the
  // recording clock (paused time left out): when grabbing or encoding falls
  // behind, the video still lasts as long as the recording and stays in step
  // with the sound.
  TLiveClock &clock = TLiveClock::Of(&FPauseFlag);
  const int64_t period = 1000000 / std::max(VideoRate, 1);
  // Frames are grabbed at the start of their slots: the engine asks for the
  // next one as soon as it has taken the last, and stamping with the slot
  // leaves its read pacing nothing to hold back. While paused the recording
  // clock stands still, so the wait lasts until the recording resumes.
  for (int64_t t = clock.Now(); t < FSlots.Due(); t = clock.Now())
    std::this_thread::sleep_for(std::chrono::microseconds(std::min(FSlots.Due() - t, period)));
  const int64_t stamp = FSlots.Take(clock.Now());
  if (AFrameInfo) {
    if (AFrameInfo->LastTimeStamp == AV_NOPTS_VALUE || stamp > AFrameInfo->LastTimeStamp)
      AFrameInfo->TimeStamp = stamp;
    if (AFrameInfo->FrameNumber == 1 && OnFirstFrame) OnFirstFrame();
  }

  // A shared screen (the desktop portal's) that has gone away ends the
  // recording; its last picture fills the frames until then.
  if (FScreen && FScreen->WindowGone(0)) ScreenGone();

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

  PaintFrame();
  if (!AData || (AFrameInfo && size_t(AFrameInfo->BytesPerFrame) != FYuv.Size())) return -1;
  memcpy(AData, FYuv.Data(), FYuv.Size());
  return 0;
}

void TRecorder::PaintFrame() {
  const TFrameLayout layout{VideoWidth, VideoHeight, {CaptureLeft, CaptureTop, CaptureWidth, CaptureHeight},
                            {FrameLeft, FrameTop, FrameWidth, FrameHeight}};
  const bool moved = !(layout == FLayout);
  if (moved) {  // a new geometry starts from black
    FLayout = layout;
    FYuv.Reset(VideoWidth, VideoHeight);
    FCursorDrawn = {};
  }
  if (!FScreen || CaptureWidth <= 0 || CaptureHeight <= 0 || FrameWidth <= 0 || FrameHeight <= 0) return;

  // What has to be painted again, in the region's pixels: where the cursor
  // was and is, and what changed on the screen (asked last, right before the
  // grab: a change after the question is told next time).
  const x11::TRect region{CaptureLeft, CaptureTop, CaptureWidth, CaptureHeight};
  x11::TRect cursorAt;
  const bool cursor = RecordCursor && FScreen->Cursor(FCursor);
  if (cursor)
    cursorAt = Clip({FCursor.X - FCursor.XHot - CaptureLeft, FCursor.Y - FCursor.YHot - CaptureTop, FCursor.Width,
                     FCursor.Height},
                    CaptureWidth, CaptureHeight);
  const unsigned long serial = cursor ? FCursor.Serial : 0;
  x11::TRect dirty = FScreen->Changes(region);
  if (moved || FPaintFailed) dirty = {0, 0, CaptureWidth, CaptureHeight};
  if (!(cursorAt == FCursorDrawn) || serial != FCursorSerial || (cursor && serial == 0))
    dirty = Union(dirty, Union(cursorAt, FCursorDrawn));
  if (dirty.Width <= 0 || dirty.Height <= 0) return;  // the picture stays as it was

  x11::ScreenSource::TView view;
  if (!FScreen->GrabView(region, view)) {
    FPaintFailed = true;  // the picture stays as it was; the next frame paints it all
    return;
  }
  FPaintFailed = false;
  // Drawn into the region first, the cursor scales with the picture.
  if (cursor) x11::BlendCursor(FCursor, CaptureLeft, CaptureTop, view.Bits, view.Width, view.Height, view.Stride);
  FCursorDrawn = cursorAt;
  FCursorSerial = serial;

  const bool marks = (WatermarkImageEnabled && WatermarkBmp) || (WatermarkTextEnabled && WMark_TextFont);
  const bool scaled = FrameWidth != CaptureWidth || FrameHeight != CaptureHeight;
  const bool bars = FrameLeft != 0 || FrameTop != 0 || FrameWidth != VideoWidth || FrameHeight != VideoHeight;
  if (!scaled && !((FrameLeft | FrameTop) & 1) && !(marks && bars)) {
    // Straight from the grabbed pixels, the watermarks drawn into them.
    if (marks) {
      if (FViewImage.constBits() != view.Bits || FViewImage.width() != view.Width ||
          FViewImage.height() != view.Height || FViewImage.bytesPerLine() != view.Stride)
        FViewImage = QImage(view.Bits, view.Width, view.Height, view.Stride, QImage::Format_RGB32);
      DrawWatermarks(FViewImage, -FrameLeft, -FrameTop);
    }
    // Rows from an even one to an even one (or the last), so the frame's
    // chroma rows are whole.
    const int top = dirty.Top & ~1;
    const int bottom = std::min((dirty.Top + dirty.Height + 1) & ~1, CaptureHeight);
    const int rows = bottom - top;
    FYuv.Convert(view.Bits + size_t(top) * size_t(view.Stride), view.Stride, view.Width, rows, FrameLeft,
                 FrameTop + top);
    return;
  }

  // Through the 32-bit canvas of the frame's size.
  if (FCanvas.width() != VideoWidth || FCanvas.height() != VideoHeight)
    FCanvas = QImage(VideoWidth, VideoHeight, QImage::Format_RGB32);
  if (moved || marks) FillBars(FCanvas, FrameLeft, FrameTop, FrameWidth, FrameHeight);
  const int bpl = int(FCanvas.bytesPerLine());
  uint8_t *at = FCanvas.bits() + size_t(FrameTop) * size_t(bpl) + size_t(FrameLeft) * 4;
  if (scaled)  // area-averaged down-scaling
    libyuv::ARGBScale(view.Bits, view.Stride, view.Width, view.Height, at, bpl, FrameWidth, FrameHeight,
                      libyuv::kFilterBox);
  else
    libyuv::ARGBCopy(view.Bits, view.Stride, at, bpl, FrameWidth, FrameHeight);
  if (marks) DrawWatermarks(FCanvas, 0, 0);
  FYuv.Convert(FCanvas.constBits(), bpl, VideoWidth, VideoHeight, 0, 0);
}

// The watermarks, placed relative to the frame rectangle; (dx, dy) is where
// the frame's origin lies in the picture.
void TRecorder::DrawWatermarks(QImage &picture, int dx, int dy) {
  QPainter p(&picture);
  p.translate(dx, dy);
  if (WatermarkImageEnabled && WatermarkBmp)
    DrawWaterMarkImage(p, *WatermarkBmp, WMark_ImageHorAlign, WMark_ImageVerAlign, WMark_ImageHorAlignMargin,
                       WMark_ImageVerAlignMargin, FrameLeft, FrameTop, FrameWidth, FrameHeight);
  if (WatermarkTextEnabled && WMark_TextFont)
    DrawWaterMarkText(p, WMark_TextHorAlign, WMark_TextVerAlign, WMark_TextHorAlignMargin, WMark_TextVerAlignMargin,
                      WMark_TextStr, *WMark_TextFont, FrameLeft, FrameTop, FrameWidth, FrameHeight);
}
