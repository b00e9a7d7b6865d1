// The choice between the X server and the desktop portal, the conversion of
// the stream's pixel formats, and which kept stream a recording takes over.
#include <gtest/gtest.h>
#include <spa/param/video/raw.h>

#include "platform/ScreenBackend.h"
#include "platform/pipewire/PipeWireStream.h"
#include "platform/portal/PortalScreenSource.h"

namespace {

TEST(ScreenBackend, SettingThenSessionTypeThenDisplays) {
  using B = TScreenBackend;
  struct Case {
    const char *Setting, *Session, *Wayland, *X;
    B Want;
  };
  const Case cases[] = {
      {"x11", "wayland", "wayland-0", nullptr, B::X11},      // forced
      {"portal", "x11", nullptr, ":0", B::Portal},           // forced
      {"auto", "wayland", "wayland-0", ":0", B::Portal},     // Wayland with X11 clients
      {"auto", "x11", "wayland-0", ":0", B::X11},            // the session type decides
      {"auto", "tty", "wayland-0", ":0", B::Portal},         // unknown type: a Wayland display
      {"auto", nullptr, nullptr, ":0", B::X11},
      {"", "", "", ":0", B::X11},                            // empty counts as unset
      {"auto", nullptr, nullptr, nullptr, B::X11},           // nothing: as before
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.Setting) + " " + (c.Session ? c.Session : "-") + " " + (c.Wayland ? c.Wayland : "-"));
    EXPECT_EQ(ChooseScreenBackend(c.Setting, c.Session, c.Wayland, c.X), c.Want);
  }
}

TEST(PipeWireStream, EveryRgbOrderBecomesBgrWithOpaqueX) {
  // One pixel R=0x11 G=0x22 B=0x33 with a fourth byte 0x44, in each order,
  // in rows with padding.
  struct Case {
    uint32_t Format;
    uint8_t Bytes[4];
  };
  const Case cases[] = {
      {SPA_VIDEO_FORMAT_BGRx, {0x33, 0x22, 0x11, 0x44}}, {SPA_VIDEO_FORMAT_BGRA, {0x33, 0x22, 0x11, 0x44}},
      {SPA_VIDEO_FORMAT_RGBx, {0x11, 0x22, 0x33, 0x44}}, {SPA_VIDEO_FORMAT_RGBA, {0x11, 0x22, 0x33, 0x44}},
      {SPA_VIDEO_FORMAT_xRGB, {0x44, 0x11, 0x22, 0x33}}, {SPA_VIDEO_FORMAT_ARGB, {0x44, 0x11, 0x22, 0x33}},
      {SPA_VIDEO_FORMAT_xBGR, {0x44, 0x33, 0x22, 0x11}}, {SPA_VIDEO_FORMAT_ABGR, {0x44, 0x33, 0x22, 0x11}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Format);
    constexpr int w = 3, h = 2, stride = 16;
    std::vector<uint8_t> src(stride * h, 0xEE);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) std::copy(c.Bytes, c.Bytes + 4, src.begin() + y * stride + x * 4);
    std::vector<uint32_t> dst(w * h, 0);
    ASSERT_TRUE(pipewire::ConvertRows(c.Format, src.data(), stride, w, h, dst.data()));
    for (uint32_t p : dst) EXPECT_EQ(p, 0xFF112233u);
  }
  uint32_t out = 0;
  const uint8_t in[4] = {};
  EXPECT_FALSE(pipewire::ConvertRows(SPA_VIDEO_FORMAT_I420, in, 4, 1, 1, &out));
}

// A stream that tells whether it has ended and when it is closed.
class TFakeStream : public portal::TPortalScreenSource {
 public:
  TFakeStream(bool ended, bool *closed) : FEnded(ended), FClosed(closed) {}
  ~TFakeStream() override { *FClosed = true; }
  const std::string &RestoreToken() const override { return FText; }
  std::string Format() const override { return FText; }
  uint64_t PictureSerial() const override { return 0; }
  int ScreenWidth() const override { return 1; }
  int ScreenHeight() const override { return 1; }
  int BitsPerPixel() const override { return 32; }
  bool Grab(const x11::TRect &, uint8_t *, int) override { return false; }
  bool WindowRect(unsigned long, x11::TRect &) override { return false; }
  bool ClientRect(unsigned long, x11::TRect &) override { return false; }
  unsigned long WindowAt(int, int, const std::vector<unsigned long> &) override { return 0; }
  bool WindowGone(unsigned long) override { return FEnded; }
  bool Cursor(x11::TCursorImage &) override { return false; }
  const std::string &LastError() const override { return FText; }
  std::string Method() const override { return FText; }

 private:
  bool FEnded;
  bool *FClosed;
  std::string FText;
};

TEST(KeptPortalStream, TakenOnlyForTheSameKindAndCursorWhileItRuns) {
  struct Case {
    const char *Name;
    portal::TPortalScreenOptions Kept, Wanted;
    bool Ended, Taken;
  };
  const Case cases[] = {
      {"same", {false, true, "a"}, {false, true, "b"}, false, true},
      {"other cursor", {false, false, ""}, {false, true, ""}, false, false},
      {"a window wanted", {false, false, ""}, {true, false, ""}, false, false},
      {"stream ended", {false, false, ""}, {false, false, ""}, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    bool closed = false;
    auto stream = std::make_unique<TFakeStream>(c.Ended, &closed);
    const portal::TPortalScreenSource *kept = stream.get();
    portal::KeepPortalScreenSource(std::move(stream), c.Kept);
    std::unique_ptr<portal::TPortalScreenSource> taken = portal::TakePortalScreenSource(c.Wanted);
    EXPECT_EQ(taken.get(), c.Taken ? kept : nullptr);
    // One that is not taken is closed, and nothing stays kept.
    EXPECT_EQ(closed, !c.Taken);
    EXPECT_FALSE(portal::TakePortalScreenSource(c.Kept));
  }
  // Keeping a second closes the first; dropping closes what is kept.
  bool first = false, second = false;
  portal::KeepPortalScreenSource(std::make_unique<TFakeStream>(false, &first), {});
  portal::KeepPortalScreenSource(std::make_unique<TFakeStream>(false, &second), {});
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  portal::DropPortalScreenSource();
  EXPECT_TRUE(second);
}

}  // namespace
