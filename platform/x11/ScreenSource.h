// What a screen capture needs of the desktop: the screen's pixels, the
// geometry of windows, the window under a point and the mouse cursor. The
// X11 implementation is the only one so far; a desktop-portal one for
// Wayland can come in behind the same interface.
//
// Pixels are 32 bits, B, G, R, X in memory (FFmpeg's bgra/bgr0), rows top
// first. Window handles are X11 window ids; 0 means the whole screen.
//
// Threads: one thread at a time per object (each object has its own
// connection to the display server).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace x11 {

struct TRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool operator==(const TRect &) const = default;
};

struct TCursorImage {
    int X = 0, Y = 0;          // pointer position on the screen
    int XHot = 0, YHot = 0;    // hot spot inside the image
    int Width = 0, Height = 0;
    std::vector<uint32_t> Pixels;  // ARGB, premultiplied alpha, Width × Height
    unsigned long Serial = 0;      // changes whenever the image does; 0: unknown
};

class ScreenSource {
public:
    virtual ~ScreenSource() = default;

    virtual int ScreenWidth() const = 0;
    virtual int ScreenHeight() const = 0;
    virtual int BitsPerPixel() const = 0;

    // Copies the screen rectangle r into dst (rows of dstStride bytes). Parts
    // of r outside the screen come out black. False with LastError set when
    // the copy fails.
    virtual bool Grab(const TRect &r, uint8_t *dst, int dstStride) = 0;

    // Grabs the screen rectangle r into memory of the source's own and shows
    // it in view (Width x Height pixels, rows of Stride bytes; the fourth
    // byte of a pixel is undefined). The caller may draw into the pixels;
    // they stay valid until the next grab. Where the system hands the
    // pixels over in place, nothing is copied. False with LastError set when
    // the grab fails.
    struct TView {
        uint8_t *Bits = nullptr;
        int Stride = 0, Width = 0, Height = 0;
    };
    virtual bool GrabView(const TRect &r, TView &view);

    // Where the screen changed since the previous call: the bounding box of
    // the changes inside r, relative to r's top-left corner (empty: nothing
    // changed). Sources that cannot tell report all of r every time; so do
    // the first call and a call after the screen's size changed.
    virtual TRect Changes(const TRect &r);

    // The window's rectangle on the screen with the window manager's frame.
    virtual bool WindowRect(unsigned long window, TRect &r) = 0;
    // The window's client area on the screen.
    virtual bool ClientRect(unsigned long window, TRect &r) = 0;
    // The innermost visible window at a screen point, passing over the
    // windows in exclude (and everything inside them); 0 when none.
    virtual unsigned long WindowAt(int x, int y, const std::vector<unsigned long> &exclude = {}) = 0;
    // False while the window exists; true once it is gone.
    virtual bool WindowGone(unsigned long window) = 0;

    virtual bool Cursor(TCursorImage &c) = 0;

    virtual const std::string &LastError() const = 0;
    // How pixels are copied: "MIT-SHM" or "XGetImage" (after the first grab).
    virtual std::string Method() const = 0;

private:
    std::vector<uint8_t> FViewBuffer;  // GrabView's pixels where Grab has to copy
};

// Opens the screen of the named display (empty: $DISPLAY). Throws
// X11Failure when there is no display. useSharedMemory false forces the
// plain copy path (the shared-memory one is also left when the server
// refuses it).
std::unique_ptr<ScreenSource> OpenScreenSource(const std::string &displayName = "", bool useSharedMemory = true);

// Draws a cursor image into a 32-bit picture whose top-left corner lies at
// (originX, originY) on the screen, clipped to the picture.
void BlendCursor(const TCursorImage &c, int originX, int originY, uint8_t *dst, int width, int height, int dstStride);

}  // namespace x11
