// The X11 screen source: MIT-SHM copies of the root window (plain XGetImage
// when shared memory is not available), changes through DAMAGE, window
// geometry through the window tree, the cursor through XFixes.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

#include "platform/x11/ScreenSource.h"
#include "platform/x11/X11Connection.h"

namespace x11 {

namespace {

// Used through XImagePtr for the XGetImage fallback in Grab.
struct XImageDeleter {
    void operator()(XImage *img) const {
        if (img)
            XDestroyImage(img);
    }
};
using XImagePtr = std::unique_ptr<XImage, XImageDeleter>;

// One shared-memory image attached to the server.
class ShmImage {
public:
    // Steps in order: an image header with no pixel memory, a private System V segment, the
    // segment attached to this process, then to the server under a trap. Each failure writes error
    // and returns with FAttached false, so Ready() is false and the destructor undoes only what
    // was done.
    ShmImage(Display *d, int width, int height, std::string &error) : FDisplay(d) {
        int screen = DefaultScreen(d);
        FImage = XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)),
                                 ZPixmap, nullptr, &FInfo, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height));
        if (!FImage) {
            error = "XShmCreateImage failed";
            return;
        }
        // The size comes from bytes_per_line, which includes row padding: a 32-bit image 1000 wide
        // with no padding and 600 high needs 4000 * 600 = 2,400,000 bytes.
        FInfo.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(FImage->bytes_per_line) * static_cast<size_t>(height),
                             IPC_CREAT | 0600);
        if (FInfo.shmid < 0) {
            error = std::string("shmget failed: ") + std::strerror(errno);
            return;
        }
        void *addr = shmat(FInfo.shmid, nullptr, 0);
        if (addr == reinterpret_cast<void *>(-1)) {
            error = std::string("shmat failed: ") + std::strerror(errno);
            // The segment was never mapped here, so marking it for removal is all that is left.
            shmctl(FInfo.shmid, IPC_RMID, nullptr);
            FInfo.shmid = -1;
            return;
        }
        FInfo.shmaddr = FImage->data = static_cast<char *>(addr);
        FInfo.readOnly = False;
        X11ErrorTrap trap(d);
        XShmAttach(d, &FInfo);
        // Failed syncs, so the server has tried the attach before the answer is taken.
        bool failed = trap.Failed();
        // Marked for removal now: it goes away once both sides detach, even
        // if we never get to do it ourselves.
        shmctl(FInfo.shmid, IPC_RMID, nullptr);
        if (failed) {
            error = "XShmAttach failed: " + trap.ErrorText();
            return;
        }
        FAttached = true;
    }
    // Undoes the constructor in reverse: server detach (under a trap, so a lost or refused segment
    // does not reach the process-wide handler), local detach, then the image header.
    ~ShmImage() {
        if (FAttached) {
            X11ErrorTrap trap(FDisplay);
            XShmDetach(FDisplay, &FInfo);
        }
        if (FInfo.shmaddr)
            shmdt(FInfo.shmaddr);
        if (FImage) {
            // data points into the segment detached above; nulling it keeps XDestroyImage from
            // freeing that memory.
            FImage->data = nullptr;  // not ours to free: the segment
            XDestroyImage(FImage);
        }
    }
    ShmImage(const ShmImage &) = delete;
    ShmImage &operator=(const ShmImage &) = delete;

    bool Ready() const { return FAttached; }
    XImage *Image() const { return FImage; }

private:
    Display *FDisplay;
    XImage *FImage = nullptr;
    XShmSegmentInfo FInfo{};
    bool FAttached = false;
};

// Position of the lowest set bit and the width of a colour mask.
void MaskShift(unsigned long mask, int &shift, int &bits) {
    // Example: the 16-bit red mask 0xF800 gives shift 11, bits 5. An empty mask gives 0 and 0.
    shift = 0;
    bits = 0;
    if (!mask)
        return;
    // Terminates because mask is non-zero here.
    while (!(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    while (mask & 1) {
        mask >>= 1;
        ++bits;
    }
}

uint8_t Channel(unsigned long pixel, unsigned long mask) {
    // Scales an n-bit field to 0..255: a 5-bit value of 31 gives 31 * 255 / 31 = 255, and 16 gives
    // 4080 / 31 = 131.
    int shift, bits;
    MaskShift(mask, shift, bits);
    if (bits == 0)
        return 0;
    unsigned long v = (pixel & mask) >> shift;
    return static_cast<uint8_t>(v * 255 / ((1ul << bits) - 1));
}

// True when the image's pixels are already B, G, R, x in memory.
bool Bgrx(const XImage *img) {
    // 32 bits per pixel, least significant byte first, red in bits 16-23: each pixel's bytes are
    // blue, green, red, unused, the same layout as the output.
    return img->bits_per_pixel == 32 && img->byte_order == LSBFirst && img->red_mask == 0xFF0000 &&
           img->green_mask == 0xFF00 && img->blue_mask == 0xFF;
}

// Copies an image of the clipped rectangle into the caller's picture.
void CopyImage(XImage *img, int width, int height, uint8_t *dst, int dstStride) {
    // Every output pixel is a uint32 with 0xFF in the top byte and red, green, blue below. The
    // direct path copies whole words and only sets the top byte; any other layout goes pixel by
    // pixel through XGetPixel and Channel, which is slower.
    bool direct = Bgrx(img);
    for (int y = 0; y < height; ++y) {
        auto *out = reinterpret_cast<uint32_t *>(dst + static_cast<ptrdiff_t>(y) * dstStride);
        if (direct) {
            const auto *in = reinterpret_cast<const uint32_t *>(img->data + static_cast<ptrdiff_t>(y) * img->bytes_per_line);
            for (int x = 0; x < width; ++x)
                out[x] = in[x] | 0xFF000000u;
        } else {
            for (int x = 0; x < width; ++x) {
                unsigned long p = XGetPixel(img, x, y);
                out[x] = 0xFF000000u | static_cast<uint32_t>(Channel(p, img->red_mask)) << 16 |
                         static_cast<uint32_t>(Channel(p, img->green_mask)) << 8 | Channel(p, img->blue_mask);
            }
        }
    }
}

// Owns one display connection; the constructor probes MIT-SHM, XFixes, DAMAGE and RandR, while
// damage tracking, cursor watching and the shared image are created on first use. Grab, GrabView,
// Changes and Cursor first drain pending events through Pump, which is what sets FScreenChanged
// and FCursorChanged.
class X11ScreenSource : public ScreenSource {
public:
    X11ScreenSource(const std::string &displayName, bool useShm) : FConn(displayName) {
        Display *d = FConn.Get();
        int major, minor;
        Bool pixmaps;
        // Shared memory needs both the caller's wish and the server's support; ShmGrab can still
        // turn it off later.
        FUseShm = useShm && XShmQueryVersion(d, &major, &minor, &pixmaps);
        int errorBase;
        FHasXFixes = XFixesQueryExtension(d, &FXFixesEvent, &errorBase);
        // DAMAGE is only probed with XFixes present, because Changes reads the damage through an
        // XFixes region.
        FHasDamage = FHasXFixes && XDamageQueryExtension(d, &FDamageEvent, &errorBase);
        int randrEvent;
        // RandR serves only to update Xlib's idea of the screen size in Pump.
        FHasRandr = XRRQueryExtension(d, &randrEvent, &errorBase);
    }

    ~X11ScreenSource() override {
        // FDamage is non-zero only once Changes has set damage tracking up; on a lost connection
        // no requests are sent.
        if (FDamage && FConn.Alive()) {
            X11ErrorTrap trap(FConn.Get());
            XDamageDestroy(FConn.Get(), FDamage);
            XFixesDestroyRegion(FConn.Get(), FRegion);
        }
    }

    int ScreenWidth() const override { return FConn.ScreenWidth(); }
    int ScreenHeight() const override { return FConn.ScreenHeight(); }
    int BitsPerPixel() const override { return 32; }
    const std::string &LastError() const override { return FLastError; }
    std::string Method() const override { return FUseShm ? "MIT-SHM" : "XGetImage"; }

    // Clips r to the screen. Example: r {-10, 0, 100, 50} on 1920x1080 gives left 0, right 90,
    // width 90; since that differs from r, the whole picture is first filled black and the copy
    // starts 10 pixels (40 bytes) into each row.
    bool Grab(const TRect &r, uint8_t *dst, int dstStride) override {
        if (!FConn.Alive())
            return Fail("Connection to the X server lost");
        Pump();
        int left = std::max(r.Left, 0), top = std::max(r.Top, 0);
        int right = std::min(r.Left + r.Width, ScreenWidth()), bottom = std::min(r.Top + r.Height, ScreenHeight());
        if (right <= left || bottom <= top || left != r.Left || top != r.Top || right != r.Left + r.Width ||
            bottom != r.Top + r.Height) {
            // Opaque black where the rectangle leaves the screen.
            for (int y = 0; y < r.Height; ++y) {
                auto *row = reinterpret_cast<uint32_t *>(dst + static_cast<ptrdiff_t>(y) * dstStride);
                std::fill(row, row + r.Width, 0xFF000000u);
            }
        }
        // Entirely off the screen: all black, which counts as success.
        if (right <= left || bottom <= top)
            return true;
        int w = right - left, h = bottom - top;
        uint8_t *out = dst + static_cast<ptrdiff_t>(top - r.Top) * dstStride + static_cast<ptrdiff_t>(left - r.Left) * 4;
        Display *d = FConn.Get();
        if (FUseShm) {
            XImage *img = nullptr;
            // False is a real failure; true with a null image means shared memory was given up,
            // and the copy falls through to XGetImage.
            if (!ShmGrab(left, top, w, h, img))
                return false;
            if (img) {
                CopyImage(img, w, h, out, dstStride);
                return true;
            }
        }
        // XGetImage only returns null on an error, so the trap is what supplies the error text.
        X11ErrorTrap trap(d);
        XImagePtr img(XGetImage(d, FConn.Root(), left, top, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                AllPlanes, ZPixmap));
        if (!img || trap.Failed())
            return Fail("XGetImage failed: " + trap.ErrorText());
        CopyImage(img.get(), w, h, out, dstStride);
        return true;
    }

    // Gives a view straight into the shared segment when the rectangle lies wholly on the screen
    // and the pixels already have the output layout. The view lives in FShm: the next grab of the
    // same size overwrites it and a grab of another size frees it.
    bool GrabView(const TRect &r, TView &view) override {
        if (!FConn.Alive())
            return Fail("Connection to the X server lost");
        Pump();
        const bool onScreen = r.Left >= 0 && r.Top >= 0 && r.Width > 0 && r.Height > 0 &&
                              r.Left + r.Width <= ScreenWidth() && r.Top + r.Height <= ScreenHeight();
        if (FUseShm && onScreen) {
            XImage *img = nullptr;
            if (!ShmGrab(r.Left, r.Top, r.Width, r.Height, img))
                return false;
            if (img && Bgrx(img)) {  // the server's pixels, in place
                view = TView{reinterpret_cast<uint8_t *>(img->data), img->bytes_per_line, r.Width, r.Height};
                return true;
            }
        }
        return ScreenSource::GrabView(r, view);
    }

    // Returns what changed since the previous call, in r's own coordinates: all of r without
    // DAMAGE, on the first call and after a screen change, an empty rectangle when nothing in r
    // changed. Example: damage bounds {500, 300, 100, 50} with r {400, 200, 800, 600} gives {100,
    // 100, 100, 50}.
    TRect Changes(const TRect &r) override {
        const TRect all{0, 0, r.Width, r.Height};
        if (!FHasDamage || !FConn.Alive())
            return all;
        Display *d = FConn.Get();
        // Damage tracking starts on the first call; Pump reads and discards the damage events,
        // only the region counts.
        if (!FDamage) {
            X11ErrorTrap trap(d);
            FDamage = XDamageCreate(d, FConn.Root(), XDamageReportNonEmpty);
            FRegion = XFixesCreateRegion(d, nullptr, 0);
            // The screen's size follows RandR changes (ConfigureNotify on the root).
            XSelectInput(d, FConn.Root(), StructureNotifyMask);
            // On failure DAMAGE is off for good and every later call returns all of r.
            if (trap.Failed()) {
                FHasDamage = false;
                FDamage = 0;
                return all;
            }
            // Damage gathered from now on says nothing about the time before, so the first answer
            // is the whole rectangle.
            FScreenChanged = true;
        }
        Pump();
        // Moves the damage gathered so far into FRegion and empties it, so each call covers the
        // time since the last. This happens before the screen-change check so that old damage does
        // not show up in the next answer.
        XDamageSubtract(d, FDamage, None, FRegion);
        int n = 0;
        XRectangle bounds{};
        // Only the bounding box is used; the rectangle list is held just to be freed.
        std::unique_ptr<XRectangle, XFreeDeleter> rects(XFixesFetchRegionAndBounds(d, FRegion, &n, &bounds));
        if (FScreenChanged) {
            FScreenChanged = false;
            return all;
        }
        if (n == 0)
            return TRect{};
        const int left = std::max(int(bounds.x), r.Left), top = std::max(int(bounds.y), r.Top);
        const int right = std::min(bounds.x + int(bounds.width), r.Left + r.Width);
        const int bottom = std::min(bounds.y + int(bounds.height), r.Top + r.Height);
        if (right <= left || bottom <= top)
            return TRect{};
        return TRect{left - r.Left, top - r.Top, right - left, bottom - top};
    }

    // Window 0 means the whole screen. Otherwise climbs from the window to the root's child and
    // takes that window's geometry; its x and y are relative to the root, so they are screen
    // positions, and the size includes the border on both sides: 800x600 with border 1 gives
    // 802x602.
    bool WindowRect(unsigned long window, TRect &r) override {
        if (window == 0)
            return Screen(r);
        Window top = window;
        Window root = FConn.Root();
        X11ErrorTrap trap(FConn.Get());
        // Climb to the child of the root: the window manager's frame, or the
        // window itself when it has none.
        for (;;) {
            Window rootRet = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            // Failed syncs after each request, so a window that does not exist shows up here;
            // ErrorOf supplies text when the call failed without an X error.
            if (!XQueryTree(FConn.Get(), top, &rootRet, &parent, &children, &n) || trap.Failed())
                return Fail("Window " + std::to_string(window) + ": " + ErrorOf(trap));
            std::unique_ptr<Window, XFreeDeleter> hold(children);
            if (parent == root || parent == 0)
                break;
            top = parent;
        }
        XWindowAttributes a{};
        if (!XGetWindowAttributes(FConn.Get(), top, &a) || trap.Failed())
            return Fail("Window " + std::to_string(window) + ": " + ErrorOf(trap));
        r = TRect{a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
        return true;
    }

    // The client area: its origin is where the window's (0, 0), inside its border, lands on the
    // root, and the size leaves the border out.
    bool ClientRect(unsigned long window, TRect &r) override {
        if (window == 0)
            return Screen(r);
        X11ErrorTrap trap(FConn.Get());
        XWindowAttributes a{};
        int x = 0, y = 0;
        Window child = 0;
        if (!XGetWindowAttributes(FConn.Get(), window, &a) || trap.Failed() ||
            !XTranslateCoordinates(FConn.Get(), window, FConn.Root(), 0, 0, &x, &y, &child) || trap.Failed())
            return Fail("Window " + std::to_string(window) + ": " + ErrorOf(trap));
        r = TRect{x, y, a.width, a.height};
        return true;
    }

    unsigned long WindowAt(int x, int y, const std::vector<unsigned long> &exclude) override {
        // Windows destroyed during the walk raise errors that this trap takes. A point over no
        // child of the root gives 0.
        X11ErrorTrap trap(FConn.Get());
        Window w = Descend(FConn.Root(), 0, 0, x, y, exclude);
        return w == FConn.Root() ? 0 : w;
    }

    bool WindowGone(unsigned long window) override {
        // 0 stands for the screen, which is never gone.
        if (window == 0)
            return false;
        X11ErrorTrap trap(FConn.Get());
        XWindowAttributes a{};
        return !XGetWindowAttributes(FConn.Get(), window, &a) || trap.Failed();
    }

    // Sends only a pointer query when the image has not changed since the one whose serial the
    // caller holds; otherwise fetches the whole image. FCursorChanged starts true so the first
    // call always fetches.
    bool Cursor(TCursorImage &c) override {
        if (!FHasXFixes)
            return Fail("The X server has no XFixes extension");
        Display *d = FConn.Get();
        if (!FCursorWatched) {
            // Told when the image changes; otherwise only the position is asked for.
            XFixesSelectCursorInput(d, FConn.Root(), XFixesDisplayCursorNotifyMask);
            FCursorWatched = true;
            FCursorChanged = true;
        }
        Pump();
        if (!FCursorChanged && c.Serial != 0 && c.Serial == FCursorSerial) {
            Window root = 0, child = 0;
            int x = 0, y = 0, wx = 0, wy = 0;
            unsigned mask = 0;
            // If the query fails, falls through to a full fetch.
            if (XQueryPointer(d, FConn.Root(), &root, &child, &x, &y, &wx, &wy, &mask)) {
                c.X = x;
                c.Y = y;
                return true;
            }
        }
        X11ErrorTrap trap(d);
        std::unique_ptr<XFixesCursorImage, XFreeDeleter> img(XFixesGetCursorImage(d));
        if (!img || trap.Failed())
            return Fail("Could not get the cursor image: " + ErrorOf(trap));
        c.X = img->x;
        c.Y = img->y;
        c.XHot = img->xhot;
        c.YHot = img->yhot;
        c.Width = img->width;
        c.Height = img->height;
        // Width times height in size_t, as many ARGB pixels as the image holds.
        size_t n = static_cast<size_t>(img->width) * img->height;
        c.Pixels.resize(n);
        // XFixes hands the pixels over as longs, one ARGB value in each.
        for (size_t i = 0; i < n; ++i)
            c.Pixels[i] = static_cast<uint32_t>(img->pixels[i]);
        // Serials start at 1 in the server; 0 stays "unknown".
        FCursorSerial = c.Serial = img->cursor_serial ? img->cursor_serial : 0;
        FCursorChanged = false;
        return true;
    }

private:
    // Lets the callers write return Fail(...) to record the text and report failure in one step.
    bool Fail(const std::string &text) {
        FLastError = text;
        return false;
    }

    std::string ErrorOf(X11ErrorTrap &trap) const {
        return trap.ErrorText().empty() ? "request failed" : trap.ErrorText();
    }

    // Window 0 stands for the whole screen.
    bool Screen(TRect &r) {
        r = TRect{0, 0, ScreenWidth(), ScreenHeight()};
        return true;
    }

    // The innermost viewable window under (x, y) inside w, whose origin on
    // the screen is (ox, oy). Children are stacked bottom first.
    Window Descend(Window w, int ox, int oy, int x, int y, const std::vector<unsigned long> &exclude) {
        Window rootRet = 0, parent = 0, *children = nullptr;
        unsigned n = 0;
        // A window whose children cannot be listed is taken as the answer itself.
        if (!XQueryTree(FConn.Get(), w, &rootRet, &parent, &children, &n))
            return w;
        std::unique_ptr<Window, XFreeDeleter> hold(children);
        // Walks from the end, the topmost child, so the first hit is the window seen at the point.
        for (unsigned i = n; i-- > 0;) {
            Window c = children[i];
            if (std::find(exclude.begin(), exclude.end(), c) != exclude.end())
                continue;
            XWindowAttributes a{};
            // A window destroyed meanwhile fails here and is passed over.
            if (!XGetWindowAttributes(FConn.Get(), c, &a) || a.map_state != IsViewable || a.c_class == InputOnly)
                continue;
            // a.x and a.y are relative to the parent's inside origin; the child's own inside
            // origin is past its border. Example: ox 0 and a.x 100 with border 2 give cx 100 and a
            // recursion origin of 102.
            int cx = ox + a.x, cy = oy + a.y;
            int cw = a.width + 2 * a.border_width, ch = a.height + 2 * a.border_width;
            if (x >= cx && x < cx + cw && y >= cy && y < cy + ch)
                return Descend(c, cx + a.border_width, cy + a.border_width, x, y, exclude);
        }
        return w;
    }

    // Takes the events waiting on our connection: a new screen size, a new
    // cursor image, and the damage reports (read, not counted: the region
    // says what changed). Keeps the queue from growing.
    void Pump() {
        Display *d = FConn.Get();
        // Reads every event queued on the connection; anything not handled below is dropped.
        while (XPending(d)) {
            XEvent ev;
            XNextEvent(d, &ev);
            if (ev.type == ConfigureNotify && ev.xconfigure.window == FConn.Root()) {
                if (FHasRandr)
                    XRRUpdateConfiguration(&ev);
                // Makes the next Changes return the whole rectangle.
                FScreenChanged = true;
            } else if (FHasXFixes && ev.type == FXFixesEvent + XFixesCursorNotify) {
                FCursorChanged = true;
            }
        }
    }

    // XShmGetImage of the rectangle (on the screen) into the shared image,
    // made anew when the size changes. img is null when the server refuses
    // shared memory (then FUseShm is off and the caller copies instead).
    bool ShmGrab(int left, int top, int w, int h, XImage *&img) {
        Display *d = FConn.Get();
        img = nullptr;
        // A new size replaces the segment; the old one is released first, before the new one is
        // allocated.
        if (!FShm || FShmWidth != w || FShmHeight != h) {
            FShm.reset();
            std::string error;
            auto shm = std::make_unique<ShmImage>(d, w, h, error);
            if (!shm->Ready()) {
                // True with a null image tells the caller to copy with XGetImage; the error text
                // is not kept.
                FUseShm = false;  // the server will not share memory with us: copy instead
                return true;
            }
            FShm = std::move(shm);
            FShmWidth = w;
            FShmHeight = h;
        }
        // No error trap here: a trap costs two round trips to the server, and
        // the request's own reply tells failure (an error on our connection
        // outside a trap is dropped, see X11Connection.h).
        if (!XShmGetImage(d, FConn.Root(), FShm->Image(), left, top, AllPlanes))
            return Fail(FConn.Alive() ? "XShmGetImage failed" : "Connection to the X server lost");
        img = FShm->Image();
        return true;
    }

    X11Connection FConn;
    bool FUseShm = false;
    bool FHasXFixes = false, FHasDamage = false, FHasRandr = false;
    int FXFixesEvent = 0, FDamageEvent = 0;
    // 0 until Changes creates it; FRegion is created with it.
    Damage FDamage = 0;
    XserverRegion FRegion = 0;
    // Set by Pump on a root ConfigureNotify and when damage tracking starts; cleared by Changes.
    bool FScreenChanged = false;
    bool FCursorWatched = false, FCursorChanged = true;
    // Serial of the last cursor image fetched in full, compared with the caller's in Cursor.
    unsigned long FCursorSerial = 0;
    std::unique_ptr<ShmImage> FShm;
    // Size of FShm's image, to know when a grab needs a new one.
    int FShmWidth = 0, FShmHeight = 0;
    std::string FLastError;
};

}  // namespace

// Throws X11Failure when the display cannot be opened; missing extensions only limit what the
// source does.
std::unique_ptr<ScreenSource> OpenScreenSource(const std::string &displayName, bool useSharedMemory) {
    return std::make_unique<X11ScreenSource>(displayName, useSharedMemory);
}

}  // namespace x11
