/*
 * Turns the settings and the screen into the capture rectangle, the output video size and the
 * frame rectangle inside it, kept in the globals below. SetCaptureRectAndVideoSize picks the
 * capture by RecordMode, ComputeVideoSize sizes the output, and FitFrame places the capture in it.
 */
#include "app/CaptureGeometry.h"

#include <cmath>

#include "platform/x11/ScreenSource.h"
#include "settings/UnitDef.h"

int CaptureLeft = 0, CaptureTop = 0, CaptureWidth = 0, CaptureHeight = 0;
int VideoWidth = 0, VideoHeight = 0;
int FrameLeft = 0, FrameTop = 0, FrameWidth = 0, FrameHeight = 0;
long long CantureWndHandle = -1;

// std::nearbyint follows the current rounding mode, so halves go to even only under FE_TONEAREST:
// 2.5 gives 2, 3.5 gives 4.
int RoundHalfEven(double x) { return static_cast<int>(std::nearbyint(x)); }  // FE_TONEAREST

namespace {
// For v >= 0, rounds up to a multiple of unit: 1000 with unit 18 gives 990 + 18 = 1008.
int RoundUpTo(int v, int unit) { return (v / unit) * unit + (v % unit > 0 ? unit : 0); }
}  // namespace

void ComputeVideoSize(int captureWidth, int captureHeight, int screenWidth, int screenHeight,
                      const QString &videoSize, int &videoWidth, int &videoHeight) {
  if (videoSize != QLatin1String("Auto")) {
    const QString dims = videoSize.section(' ', 0, 0);
    videoWidth = dims.section('*', 0, 0).toInt();
    videoHeight = dims.section('*', 1).toInt();
    return;
  }
  if (captureWidth == screenWidth && captureHeight == screenHeight) {
    videoWidth = screenWidth;
    videoHeight = screenHeight;
    return;
  }
  // Zero height falls back to 4:3. Example 1000x700: r is about 1.43, nearer 4:3, so units are
  // 8x6; 8/6 is below r, so width rounds up to 1000 and height becomes 750.
  const double r = captureHeight > 0 ? double(captureWidth) / captureHeight : 4.0 / 3.0;
  const bool fourThree = std::fabs(r - 4.0 / 3.0) <= std::fabs(r - 16.0 / 9.0);
  const int uw = fourThree ? 8 : 32, uh = fourThree ? 6 : 18;
  if (double(uw) / uh >= r) {
    videoHeight = RoundUpTo(captureHeight, uh);
    videoWidth = RoundHalfEven(double(uw) / uh * videoHeight);
  } else {
    videoWidth = RoundUpTo(captureWidth, uw);
    videoHeight = RoundHalfEven(double(uh) / uw * videoWidth);
  }
  // A result below 160 wide or below 120 (4:3) or 90 (16:9) high becomes that minimum.
  const int minHeight = fourThree ? 120 : 90;
  if (videoWidth < 160 || videoHeight < minHeight) {
    videoWidth = 160;
    videoHeight = minHeight;
  }
}

TIntRect FitFrame(int captureWidth, int captureHeight, int videoWidth, int videoHeight) {
  TIntRect f{0, 0, captureWidth, captureHeight};
  // Only a capture larger than the output is scaled, keeping its ratio; the zero checks avoid
  // dividing by zero. Example: 1920x1200 into 1280x720 gives 720 high and 1152 wide, left offset
  // 64.
  if ((f.Width > videoWidth || f.Height > videoHeight) && captureWidth > 0 && captureHeight > 0 &&
      videoHeight > 0) {
    if (double(videoWidth) / videoHeight >= double(captureWidth) / captureHeight) {
      f.Height = videoHeight;
      f.Width = RoundHalfEven(double(captureWidth) / captureHeight * f.Height);
    } else {
      f.Width = videoWidth;
      f.Height = RoundHalfEven(double(captureHeight) / captureWidth * f.Width);
    }
  }
  f.Left = (videoWidth - f.Width) / 2;
  f.Top = (videoHeight - f.Height) / 2;
  return f;
}

bool WindowRectOf(long long handle, x11::TRect &r) {
  // Handles of 0 and below, including -1 for none, are refused without opening a display.
  if (handle <= 0) return false;
  try {
    auto screen = x11::OpenScreenSource();
    const auto w = static_cast<unsigned long>(handle);
    return !screen->WindowGone(w) && screen->WindowRect(w, r);
  } catch (const std::exception &) {
    return false;  // no display
  }
}

bool IsWindow(long long handle) {
  x11::TRect r;
  return WindowRectOf(handle, r);
}

void SetCaptureRectAndVideoSize(x11::ScreenSource *source) {
  int screenWidth = 0, screenHeight = 0;
  std::unique_ptr<x11::ScreenSource> screen;
  if (source) {
    screenWidth = source->ScreenWidth();
    screenHeight = source->ScreenHeight();
  } else {
    try {
      screen = x11::OpenScreenSource();
      screenWidth = screen->ScreenWidth();
      screenHeight = screen->ScreenHeight();
    } catch (const std::exception &) {
      // No display: the screen modes cannot record; the sizes below stay usable.
    }
  }

  // Cleared first so only a window found in mode 1 sets it; when that window is not found, the
  // capture rectangle keeps its earlier values.
  CantureWndHandle = -1;
  switch (RecordMode) {
    case 0:
      CaptureLeft = ScrLeft;
      CaptureTop = ScrTop;
      CaptureWidth = RcdWidth;
      CaptureHeight = RcdHeight;
      break;
    case 1: {
      if (source) {  // the shared window is the whole picture; the compositor follows it
        CaptureLeft = CaptureTop = 0;
        CaptureWidth = screenWidth;
        CaptureHeight = screenHeight;
        break;
      }
      x11::TRect r;
      const auto w = static_cast<unsigned long>(RecordWindowHandle);
      if (screen && RecordWindowHandle > 0 && !screen->WindowGone(w) && screen->WindowRect(w, r)) {
        CaptureLeft = r.Left;
        CaptureTop = r.Top;
        CaptureWidth = r.Width;
        CaptureHeight = r.Height;
        CantureWndHandle = RecordWindowHandle;
      }
      break;
    }
    case 2:
      CaptureLeft = CaptureTop = 0;
      CaptureWidth = screenWidth;
      CaptureHeight = screenHeight;
      break;
    // Any other mode, such as the camera's 3, uses a fixed 640x480.
    default:
      CaptureLeft = CaptureTop = 0;
      CaptureWidth = 640;
      CaptureHeight = 480;
      break;
  }
  ComputeVideoSize(CaptureWidth, CaptureHeight, screenWidth, screenHeight, VideoSize, VideoWidth, VideoHeight);
  const TIntRect f = FitFrame(CaptureWidth, CaptureHeight, VideoWidth, VideoHeight);
  FrameLeft = f.Left;
  FrameTop = f.Top;
  FrameWidth = f.Width;
  FrameHeight = f.Height;
}
