/*
 * Opens a screen source on Wayland and keeps one between uses. TSource asks the screen-cast portal
 * for a monitor or window, opens the PipeWire remote it hands out and copies rectangles of the
 * newest picture into caller memory. It fixes the screen size once, when it is built, and scales
 * any later picture size into it. A single static slot holds one source with its options, so a
 * later open can reuse it instead of asking the user again.
 */
#include "platform/portal/PortalScreenSource.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/pipewire/PipeWireLib.h"
#include "platform/pipewire/PipeWireStream.h"

namespace portal {

namespace {

class TSource : public TPortalScreenSource {
 public:
  // Throws from the PipeWire loader, the portal or the stream; if a later step throws, the members
  // built so far are destroyed, which closes the portal session.
  explicit TSource(const TPortalScreenOptions &o) {
    // Without PipeWire the stream cannot be received: said before the user
    // is asked to choose a screen.
    pipewire::PipeWire();
    TScreenCastRequest request;
    request.Type = o.Window ? stWindow : stMonitor;
    request.Cursor = o.Cursor;
    request.RestoreToken = o.RestoreToken;
    FStreamInfo = FPortal.Start(request);
    FStream = std::make_unique<pipewire::TStream>(FPortal.OpenPipeWireRemote(), FStreamInfo.Node);
    // The picture's size at the start is the screen's size for the whole
    // recording; the portal's own figure when the stream tells none soon.
    if (!FStream->WaitForSize(10000, FWidth, FHeight)) {
      std::string why;
      if (FStream->Ended(why)) throw pipewire::TPipeWireFailure(why);
      FWidth = FStreamInfo.Width;
      FHeight = FStreamInfo.Height;
    }
    if (FWidth <= 0 || FHeight <= 0) throw pipewire::TPipeWireFailure("The screen stream told no picture size");
  }

  int ScreenWidth() const override { return FWidth; }
  int ScreenHeight() const override { return FHeight; }
  int BitsPerPixel() const override { return 32; }
  const std::string &LastError() const override { return FLastError; }
  std::string Method() const override { return "PipeWire"; }
  const std::string &RestoreToken() const override { return FPortal.RestoreToken(); }
  std::string Format() const override { return FStream->Format(); }
  uint64_t PictureSerial() const override {
    uint64_t serial = 0;
    // The serial is copied out while Read keeps the picture unchanged.
    FStream->Read([&](const pipewire::TPicture &p) { serial = p.Serial; });
    return serial;
  }

  bool Grab(const x11::TRect &r, uint8_t *dst, int dstStride) override {
    // Rectangles are in desktop coordinates; the picture starts at the
    // monitor's position.
    const int left = r.Left - FStreamInfo.X, top = r.Top - FStreamInfo.Y;
    FStream->Read([&](const pipewire::TPicture &p) {
      // same is false after the stream changes size; FWidth and FHeight keep the size from the
      // start.
      const bool same = p.Width == FWidth && p.Height == FHeight;
      // Source column of each destination column (scaled when the stream
      // changed size; -1 outside the screen).
      FColumns.resize(size_t(std::max(r.Width, 0)));
      for (int x = 0; x < r.Width; ++x) {
        const int sx = left + x;
        // When scaled, e.g. FWidth 1920 and p.Width 1280, desktop column sx 960 maps to 960 × 1280
        // / 1920 = 640. With no picture yet (Serial 0), every column is -1.
        FColumns[size_t(x)] = sx < 0 || sx >= FWidth || p.Serial == 0 ? -1
                              : same                                  ? sx
                                     : int(int64_t(sx) * p.Width / FWidth);
      }
      for (int y = 0; y < r.Height; ++y) {
        auto *out = reinterpret_cast<uint32_t *>(dst + ptrdiff_t(y) * dstStride);
        const int sy = top + y;
        if (sy < 0 || sy >= FHeight || p.Serial == 0) {
          // Rows outside the screen, or before any picture, are filled black, with the top byte
          // 0xFF.
          std::fill(out, out + r.Width, 0xFF000000u);
          continue;
        }
        const uint32_t *in = p.Pixels.data() + ptrdiff_t(same ? sy : int(int64_t(sy) * p.Height / FHeight)) * p.Width;
        // Fast path: unscaled and the whole row lies inside the picture, so one memcpy per row
        // replaces the per-column lookup.
        if (same && left >= 0 && left + r.Width <= FWidth) {
          std::memcpy(out, in + left, size_t(r.Width) * 4);
          continue;
        }
        for (int x = 0; x < r.Width; ++x) out[x] = FColumns[size_t(x)] < 0 ? 0xFF000000u : in[FColumns[size_t(x)]];
      }
    });
    // Always succeeds; areas that cannot be covered come out black rather than failing.
    return true;
  }

  x11::TRect Changes(const x11::TRect &r) override {
    int x, y, w, h;
    // Taken on every call, even the first, so the next call reports only what changed after this
    // one.
    FStream->TakeChanges(x, y, w, h);
    if (FFirstChanges) {  // the first question: all of it
      FFirstChanges = false;
      return x11::TRect{0, 0, r.Width, r.Height};
    }
    if (w <= 0 || h <= 0) return {};
    bool same = false;
    FStream->Read([&](const pipewire::TPicture &p) { same = p.Width == FWidth && p.Height == FHeight; });
    if (!same) return x11::TRect{0, 0, r.Width, r.Height};  // a scaled picture: all of it
    // Into r's pixels, clipped to r.
    const int left = std::max(x + FStreamInfo.X - r.Left, 0), top = std::max(y + FStreamInfo.Y - r.Top, 0);
    const int right = std::min(x + w + FStreamInfo.X - r.Left, r.Width);
    const int bottom = std::min(y + h + FStreamInfo.Y - r.Top, r.Height);
    if (right <= left || bottom <= top) return {};
    return x11::TRect{left, top, right - left, bottom - top};
  }

  bool WindowRect(unsigned long window, x11::TRect &r) override { return ClientRect(window, r); }
  bool ClientRect(unsigned long window, x11::TRect &r) override {
    // Only handle 0, the shared picture, has a rectangle, and that rectangle is the monitor's
    // place on the desktop.
    if (window != 0) return Fail("Windows are not visible to programs on Wayland");
    r = x11::TRect{FStreamInfo.X, FStreamInfo.Y, FWidth, FHeight};
    return true;
  }
  unsigned long WindowAt(int, int, const std::vector<unsigned long> &) override { return 0; }
  bool WindowGone(unsigned long window) override {
    // Any other handle counts as gone; handle 0 is gone once the stream has ended, and the reason
    // is kept in LastError.
    if (window != 0) return true;
    std::string why;
    if (!FStream->Ended(why)) return false;
    FLastError = why;
    return true;
  }
  bool Cursor(x11::TCursorImage &) override {
    return Fail("The compositor draws the cursor into the picture itself");
  }

 private:
  bool Fail(const std::string &text) {
    FLastError = text;
    return false;
  }

  TScreenCast FPortal;
  TScreenCastStream FStreamInfo;
  std::unique_ptr<pipewire::TStream> FStream;
  int FWidth = 0, FHeight = 0;
  // Kept between Grab calls so the per-column table is not reallocated each time.
  std::vector<int> FColumns;
  bool FFirstChanges = true;
  std::string FLastError;
};

}  // namespace

std::unique_ptr<TPortalScreenSource> OpenPortalScreenSource(const TPortalScreenOptions &options) {
  return std::make_unique<TSource>(options);
}

namespace {
struct TKept {
  std::unique_ptr<TPortalScreenSource> Source;
  TPortalScreenOptions Options;
};
TKept &Kept() {
  static TKept kept;
  return kept;
}
}  // namespace

void KeepPortalScreenSource(std::unique_ptr<TPortalScreenSource> source, const TPortalScreenOptions &options) {
  // The earlier kept source is destroyed before the new pair is assigned.
  Kept().Source.reset();  // one stream at a time
  Kept() = {std::move(source), options};
}

std::unique_ptr<TPortalScreenSource> TakePortalScreenSource(const TPortalScreenOptions &options) {
  // Moving out and clearing first means nothing stays kept on any return; a rejected source is
  // destroyed when kept goes out of scope. The restore token is not compared.
  TKept kept = std::move(Kept());
  Kept() = {};
  if (!kept.Source || kept.Options.Window != options.Window || kept.Options.Cursor != options.Cursor ||
      kept.Source->WindowGone(0))
    return nullptr;
  return std::move(kept.Source);
}

void DropPortalScreenSource() { Kept().Source.reset(); }

uint32_t PortalSourceTypes() {
  try {
    // A temporary portal connection only reads the offered types; its constructor's failure to
    // reach the portal becomes 0.
    return TScreenCast().SourceTypes();
  } catch (const TPortalFailure &) {
    return 0;
  }
}

}  // namespace portal
