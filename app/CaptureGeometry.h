// The geometry of a screen recording: the recorded screen rectangle, the
// output frame size and where the picture goes inside the frame (scaled down
// to fit, centred with black bars, never enlarged).
#pragma once

#include <QString>

namespace x11 {
struct TRect;
class ScreenSource;
}

struct TIntRect {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool operator==(const TIntRect &) const = default;
};

// The recording's geometry (written when a recording starts; in window mode
// the capture and frame rectangles follow the window frame by frame).
extern int CaptureLeft, CaptureTop, CaptureWidth, CaptureHeight;
extern int VideoWidth, VideoHeight;
extern int FrameLeft, FrameTop, FrameWidth, FrameHeight;
extern long long CantureWndHandle;  // the window followed in window mode; -1 none

// Nearest integer, halves to the even neighbour.
int RoundHalfEven(double x);

// The output size for a capture of this size: "Auto" picks 4:3 or 16:9 units
// around the capture (the screen size itself for a full-screen capture);
// otherwise the "W*H (label)" entry is parsed.
void ComputeVideoSize(int captureWidth, int captureHeight, int screenWidth, int screenHeight,
                      const QString &videoSize, int &videoWidth, int &videoHeight);

// Where a capture of this size goes inside the output frame.
TIntRect FitFrame(int captureWidth, int captureHeight, int videoWidth, int videoHeight);

// The X11 window's rectangle with the window manager's frame; false when the
// window is gone (or there is no display).
bool WindowRectOf(long long handle, x11::TRect &r);
// True when the X11 window still exists.
bool IsWindow(long long handle);

// Reads the settings (mode, area, picked window, size) and the screen, and
// sets every global above. source: the picture recorded when it is not the
// X server's screen (the desktop portal's); in window mode that picture is
// the window itself.
void SetCaptureRectAndVideoSize(x11::ScreenSource *source = nullptr);
