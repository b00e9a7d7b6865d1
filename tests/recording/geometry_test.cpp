/*
 * Checks how a capture area is fitted into the output video: the video size chosen for a 1920x1080
 * screen under each size setting, the centred rectangle the capture is scaled into, and rounding
 * of halves to even.
 */
#include <gtest/gtest.h>

#include "app/CaptureGeometry.h"

namespace {

struct GeometryCase {
  const char *why;
  int captureWidth, captureHeight;
  const char *videoSize;
  int videoWidth, videoHeight;
  TIntRect frame;
};

TEST(CaptureGeometry, OutputSizeAndFrameRectangle) {
  const int screenWidth = 1920, screenHeight = 1080;
  // In the wide case, 1920x1080 scaled by 640/1920 becomes 640x360, which is centred in 480 rows
  // at (480-360)/2 = 60.
  const GeometryCase cases[] = {
      {"4:3 area kept", 800, 600, "Auto", 800, 600, {0, 0, 800, 600}},
      {"16:9 shape, black bars", 1000, 500, "Auto", 1024, 576, {12, 38, 1000, 500}},
      {"below the 16:9 minimum", 100, 50, "Auto", 160, 90, {30, 20, 100, 50}},
      {"below the 4:3 minimum", 100, 80, "Auto", 160, 120, {30, 20, 100, 80}},
      {"fixed size scales down", 1280, 960, "640*480 (VGA)", 640, 480, {0, 0, 640, 480}},
      {"wide capture in 4:3 frame", 1920, 1080, "640*480 (VGA)", 640, 480, {0, 60, 640, 360}},
      {"full screen keeps the screen size", 1920, 1080, "Auto", 1920, 1080, {0, 0, 1920, 1080}},
      {"never enlarged", 300, 200, "1280*720 (720P)", 1280, 720, {490, 260, 300, 200}},
      {"tall capture", 300, 900, "640*480 (VGA)", 640, 480, {240, 0, 160, 480}},
      {"4:3 rounding up to the unit", 801, 601, "Auto", 808, 606, {3, 2, 801, 601}},
      {"empty capture does not divide by zero", 0, 0, "Auto", 160, 120, {80, 60, 0, 0}},
  };
  for (const GeometryCase &c : cases) {
    SCOPED_TRACE(c.why);
    int w = 0, h = 0;
    ComputeVideoSize(c.captureWidth, c.captureHeight, screenWidth, screenHeight, c.videoSize, w, h);
    EXPECT_EQ(w, c.videoWidth);
    EXPECT_EQ(h, c.videoHeight);
    // The frame rectangle is computed from the size just chosen, so a wrong video size also shows
    // up here.
    EXPECT_EQ(FitFrame(c.captureWidth, c.captureHeight, w, h), c.frame);
  }
}

TEST(CaptureGeometry, RoundsHalvesToEven) {
  EXPECT_EQ(RoundHalfEven(2.5), 2);
  EXPECT_EQ(RoundHalfEven(3.5), 4);
  // Ties go to the even neighbour on both sides of zero, so -2.5 gives -2.
  EXPECT_EQ(RoundHalfEven(-2.5), -2);
  EXPECT_EQ(RoundHalfEven(2.4999), 2);
}

}  // namespace
