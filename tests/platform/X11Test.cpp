// X11 screen source and frame window on the test desktop (1920x1080).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/x11/ScreenSource.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11FrameWindow.h"
#include "tests/platform/ChildProcess.h"

using namespace x11;

namespace {

// A plain window of one colour, made by a connection of the test's own.
class TestWindow {
public:
    // Each 8-bit component is scaled to 16 bits by × 257 (0xFF gives 0xFFFF, 0x33 gives 0x3333),
    // and XAllocColor's pixel becomes the background. Unmanaged windows are override-redirect, so
    // the window manager neither frames nor moves them and they sit exactly at r; managed ones ask
    // for r's position through USPosition hints. The final XSync makes the window exist on the
    // server before the constructor returns.
    TestWindow(X11Connection &conn, const TRect &r, uint32_t rgb, bool managed = false, Window parent = 0)
        : FConn(conn), FManaged(managed) {
        Display *d = conn.Get();
        XColor c{};
        c.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
        c.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
        c.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
        XAllocColor(d, DefaultColormap(d, conn.Screen()), &c);
        XSetWindowAttributes a{};
        a.background_pixel = c.pixel;
        a.override_redirect = managed ? False : True;
        // StructureNotifyMask delivers ReparentNotify to WaitEvent, ExposureMask the Expose that
        // WaitExposed looks for.
        a.event_mask = StructureNotifyMask | ExposureMask;
        Id = XCreateWindow(d, parent ? parent : conn.Root(), r.Left, r.Top, static_cast<unsigned>(r.Width),
                           static_cast<unsigned>(r.Height), 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWBackPixel | CWOverrideRedirect | CWEventMask, &a);
        if (managed) {
            XSizeHints hints{};
            hints.flags = PPosition | USPosition;
            hints.x = r.Left;
            hints.y = r.Top;
            XSetWMNormalHints(d, Id, &hints);
        }
        XMapRaised(d, Id);
        XSync(d, False);
    }
    ~TestWindow() { Destroy(); }
    void Destroy() {
        if (Id) {
            XDestroyWindow(FConn.Get(), Id);
            XSync(FConn.Get(), False);
            // The window manager lets go of a window it managed in its own
            // time, and what it does then (unmap, move back) goes to that
            // window's id, which the next window of a new connection may
            // already carry: wait until it no longer lists the window.
            if (FManaged)
                WaitUnlisted(Id);
            Id = 0;
        }
    }
    // Waits for an event of the window that satisfies pred, up to 5 s.
    bool WaitEvent(const std::function<bool(const XEvent &)> &pred) {
        Display *d = FConn.Get();
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            // Queued events for other windows, or that fail pred, are consumed and dropped;
            // between drains, poll sleeps up to 100 ms on the connection's socket instead of
            // spinning.
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.xany.window == Id && pred(e))
                    return true;
            }
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, 100);
        }
        return false;
    }
    bool WaitExposed() {
        return WaitEvent([](const XEvent &e) { return e.type == Expose; });
    }
    Window Id = 0;

private:
    // Reads the root's _NET_CLIENT_LIST, up to 4096 ids, every 10 ms for up to 10 s, and returns
    // once w is absent or the property cannot be read; a timeout also just returns. Xlib hands
    // 32-bit property items back as longs, hence the unsigned long array.
    void WaitUnlisted(Window w) {
        Display *d = FConn.Get();
        const Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            Atom type = None;
            int format = 0;
            unsigned long n = 0, after = 0;
            unsigned char *data = nullptr;
            bool listed = false;
            if (XGetWindowProperty(d, FConn.Root(), list, 0, 4096, False, XA_WINDOW, &type, &format, &n, &after,
                                   &data) == Success &&
                data) {
                const auto *ids = reinterpret_cast<const unsigned long *>(data);
                listed = std::find(ids, ids + n, w) != ids + n;
            }
            if (data)
                XFree(data);
            if (!listed)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // A reference: the connection must outlive the window.
    X11Connection &FConn;
    bool FManaged;
};

struct Picture {
    // Four bytes per pixel, pre-filled with 0x55 so pixels a grab never wrote read as 0x55555555
    // rather than a plausible colour. At reads a native-order 32-bit pixel, which the tests
    // compare as 0xAARRGGBB.
    Picture(int w, int h) : Width(w), Height(h), Data(static_cast<size_t>(w) * h * 4, 0x55) {}
    uint32_t At(int x, int y) const {
        return reinterpret_cast<const uint32_t *>(Data.data())[static_cast<size_t>(y) * Width + x];
    }
    int Width, Height;
    std::vector<uint8_t> Data;
};

}  // namespace

// The parameter is passed to OpenScreenSource; true must grab through MIT-SHM, false through
// XGetImage.
class X11ScreenTest : public ::testing::TestWithParam<bool> {};

TEST_P(X11ScreenTest, GrabsAWindowOfKnownColourAndBlackOffScreen) {
    X11Connection conn;
    TestWindow win(conn, {100, 150, 200, 120}, 0x3366CC);
    ASSERT_TRUE(win.WaitExposed());
    auto src = OpenScreenSource("", GetParam());
    EXPECT_EQ(src->ScreenWidth(), 1920);
    EXPECT_EQ(src->ScreenHeight(), 1080);

    Picture p(200, 120);
    // The row stride is the width in bytes, 200 × 4.
    ASSERT_TRUE(src->Grab({100, 150, 200, 120}, p.Data.data(), 200 * 4)) << src->LastError();
    EXPECT_EQ(src->Method(), GetParam() ? "MIT-SHM" : "XGetImage");
    // Corners and centre of the window must all be its colour with opaque alpha.
    for (int y : {0, 60, 119})
        for (int x : {0, 100, 199})
            EXPECT_EQ(p.At(x, y), 0xFF3366CCu) << x << "," << y;

    // A rectangle that starts one pixel before the window: the first column
    // is what lies beside it, the second the window.
    Picture q(4, 2);
    ASSERT_TRUE(src->Grab({99, 150, 4, 2}, q.Data.data(), 4 * 4));
    EXPECT_NE(q.At(0, 0), 0xFF3366CCu);
    EXPECT_EQ(q.At(1, 0), 0xFF3366CCu);

    // Past the right and bottom edges: opaque black there.
    TestWindow corner(conn, {1910, 1070, 10, 10}, 0x00FF00);
    ASSERT_TRUE(corner.WaitExposed());
    // From 1910,1070 a 20×20 grab runs 10 pixels past the 1920×1080 screen on both axes: the 10×10
    // corner window fills the on-screen part, the rest must be opaque black rather than the 0x55
    // fill.
    Picture e(20, 20);
    ASSERT_TRUE(src->Grab({1910, 1070, 20, 20}, e.Data.data(), 20 * 4));
    EXPECT_EQ(e.At(0, 0), 0xFF00FF00u);
    EXPECT_EQ(e.At(9, 9), 0xFF00FF00u);
    EXPECT_EQ(e.At(10, 0), 0xFF000000u);
    EXPECT_EQ(e.At(0, 10), 0xFF000000u);
    EXPECT_EQ(e.At(19, 19), 0xFF000000u);
}

INSTANTIATE_TEST_SUITE_P(SharedMemoryAndPlain, X11ScreenTest, ::testing::Values(true, false));

// What a recorder asks each frame: where the screen changed inside its
// region since the last time, and the region's pixels without a copy.
TEST(X11ChangesTest, ReportsTheChangedPartOfTheRegionOnlyAndGrabsInPlace) {
    X11Connection conn;
    const TRect region{200, 200, 400, 300};
    TestWindow inside(conn, {300, 260, 50, 40}, 0x102030);
    TestWindow outside(conn, {900, 700, 50, 40}, 0x102030);
    ASSERT_TRUE(inside.WaitExposed());
    ASSERT_TRUE(outside.WaitExposed());
    auto src = OpenScreenSource();
    // Changes reports rectangles relative to the region.
    EXPECT_EQ(src->Changes(region), (TRect{0, 0, 400, 300}));  // the first time: everything
    EXPECT_EQ(src->Changes(region), TRect{});

    // Changing the background and clearing repaints the whole window; XSync puts the damage on the
    // server before Changes is asked.
    auto repaint = [&](TestWindow &w, uint32_t pixel) {
        XSetWindowBackground(conn.Get(), w.Id, pixel);
        XClearWindow(conn.Get(), w.Id);
        XSync(conn.Get(), False);
    };
    repaint(outside, 0x00FF00);
    // A repaint outside the region reports nothing.
    EXPECT_EQ(src->Changes(region), TRect{});
    repaint(inside, 0x00FF00);
    // The window at 300,260 sits at 100,60 inside a region starting at 200,200.
    EXPECT_EQ(src->Changes(region), (TRect{100, 60, 50, 40}));
    EXPECT_EQ(src->Changes(region), TRect{});

    // A window across the region's edge: the part inside.
    TestWindow edge(conn, {560, 180, 100, 50}, 0xFF0000);
    ASSERT_TRUE(edge.WaitExposed());
    // The window spans x 560–660, y 180–230; clipped to the region's x 200–600, y 200–500 that is
    // x 560–600, y 200–230, i.e. 360,0 with size 40×30.
    EXPECT_EQ(src->Changes(region), (TRect{360, 0, 40, 30}));

    ScreenSource::TView view;
    ASSERT_TRUE(src->GrabView(region, view)) << src->LastError();
    ASSERT_EQ(view.Width, 400);
    ASSERT_EQ(view.Height, 300);
    // Reads the current view by reference and masks off the top byte to compare RGB only.
    auto at = [&](int x, int y) {
        return reinterpret_cast<const uint32_t *>(view.Bits + static_cast<ptrdiff_t>(y) * view.Stride)[x] & 0xFFFFFF;
    };
    // Region-relative 110,70 is screen 310,270, inside the repainted window; 399,0 is 599,200,
    // inside the red edge window.
    EXPECT_EQ(at(110, 70), 0x00FF00u);
    EXPECT_EQ(at(399, 0), 0xFF0000u);
    // Off the screen's edge the view is black there and the screen elsewhere.
    ASSERT_TRUE(src->GrabView({1900, 1060, 40, 40}, view)) << src->LastError();
    EXPECT_EQ(at(39, 39), 0u);
}

TEST(X11ChangesTest, TheCursorImageIsFetchedOnlyWhenItChanges) {
    X11Connection conn;
    XWarpPointer(conn.Get(), None, conn.Root(), 0, 0, 0, 0, 300, 300);
    XSync(conn.Get(), False);
    auto src = OpenScreenSource();
    TCursorImage c;
    ASSERT_TRUE(src->Cursor(c)) << src->LastError();
    // Serial identifies the cursor image: moving the pointer changes X and Y but must keep it.
    const unsigned long serial = c.Serial;
    XWarpPointer(conn.Get(), None, conn.Root(), 0, 0, 0, 0, 340, 310);
    XSync(conn.Get(), False);
    ASSERT_TRUE(src->Cursor(c)) << src->LastError();
    EXPECT_EQ(c.X, 340);
    EXPECT_EQ(c.Y, 310);
    EXPECT_EQ(c.Serial, serial);

    // A window with a cursor of its own under the pointer: a new image.
    TestWindow win(conn, {320, 290, 60, 60}, 0xFFFFFF);
    ASSERT_TRUE(win.WaitExposed());
    const Cursor cross = XCreateFontCursor(conn.Get(), 34);  // XC_crosshair
    XDefineCursor(conn.Get(), win.Id, cross);
    XSync(conn.Get(), False);
    bool changed = false;
    for (int i = 0; i < 50 && !changed; ++i) {  // the notification comes from the server
        ASSERT_TRUE(src->Cursor(c)) << src->LastError();
        changed = c.Serial != serial;
        if (!changed)
            usleep(20000);
    }
    EXPECT_TRUE(changed);
    // One 32-bit value per pixel of the image.
    EXPECT_EQ(c.Pixels.size(), static_cast<size_t>(c.Width * c.Height));
    XFreeCursor(conn.Get(), cross);
}

TEST(X11WindowTest, OuterRectangleIncludesTheFrameAndClientAreaIsTheWindow) {
    X11Connection conn;
    TestWindow win(conn, {400, 300, 320, 200}, 0xAA0000, /*managed=*/true);
    // ReparentNotify shows the window manager has put the window into its frame.
    ASSERT_TRUE(win.WaitEvent([](const XEvent &e) { return e.type == ReparentNotify; }));
    ASSERT_TRUE(win.WaitExposed());
    auto src = OpenScreenSource();
    TRect client, outer;
    ASSERT_TRUE(src->ClientRect(win.Id, client)) << src->LastError();
    ASSERT_TRUE(src->WindowRect(win.Id, outer)) << src->LastError();
    EXPECT_EQ(client.Width, 320);
    EXPECT_EQ(client.Height, 200);
    // The window manager's frame surrounds the client area (a title bar at least).
    EXPECT_LE(outer.Left, client.Left);
    EXPECT_LT(outer.Top, client.Top);
    EXPECT_GE(outer.Left + outer.Width, client.Left + client.Width);
    EXPECT_GE(outer.Top + outer.Height, client.Top + client.Height);
    EXPECT_GT(outer.Width * outer.Height, client.Width * client.Height);

    // The client area's pixels are the window's colour.
    Picture p(client.Width, client.Height);
    ASSERT_TRUE(src->Grab(client, p.Data.data(), client.Width * 4));
    EXPECT_EQ(p.At(0, 0), 0xFFAA0000u);
    EXPECT_EQ(p.At(319, 199), 0xFFAA0000u);

    TRect screen;
    // Window id 0 gives the whole screen.
    ASSERT_TRUE(src->WindowRect(0, screen));
    EXPECT_EQ(screen, (TRect{0, 0, 1920, 1080}));
}

TEST(X11WindowTest, WindowUnderPointIsTheInnermostNotExcludedOne) {
    X11Connection conn;
    TestWindow outer(conn, {600, 600, 200, 200}, 0x0000AA);
    // A child of outer, so it lies at 650,650 to 690,690 on the screen.
    TestWindow inner(conn, {50, 50, 40, 40}, 0x00AA00, false, outer.Id);
    ASSERT_TRUE(inner.WaitExposed());
    auto src = OpenScreenSource();
    EXPECT_EQ(src->WindowAt(660, 660), inner.Id);
    EXPECT_EQ(src->WindowAt(610, 610), outer.Id);
    // Excluding inner gives the window beneath it, outer.
    EXPECT_EQ(src->WindowAt(660, 660, {inner.Id}), outer.Id);
    // Excluding outer must yield neither it nor its child inner.
    EXPECT_NE(src->WindowAt(660, 660, {outer.Id}), outer.Id);
    EXPECT_NE(src->WindowAt(660, 660, {outer.Id}), inner.Id);
}

TEST(X11WindowTest, AClosedWindowIsAnErrorNotACrash) {
    X11Connection conn;
    TestWindow win(conn, {100, 100, 50, 50}, 0x123456);
    auto src = OpenScreenSource();
    TRect r;
    ASSERT_TRUE(src->ClientRect(win.Id, r));
    EXPECT_FALSE(src->WindowGone(win.Id));
    // Kept because Destroy sets win.Id to 0.
    unsigned long id = win.Id;
    win.Destroy();
    EXPECT_TRUE(src->WindowGone(id));
    EXPECT_FALSE(src->ClientRect(id, r));
    EXPECT_NE(src->LastError().find("BadWindow"), std::string::npos) << src->LastError();
    EXPECT_FALSE(src->WindowRect(id, r));
    // The connection is still good.
    Picture p(10, 10);
    // The failed window calls leave the source able to grab.
    EXPECT_TRUE(src->Grab({0, 0, 10, 10}, p.Data.data(), 40));
}

TEST(X11WindowTest, MissingDisplayThrows) {
    // Both the screen source and the frame window throw X11Failure for a display that cannot be
    // opened.
    EXPECT_THROW(OpenScreenSource(":97"), X11Failure);
    EXPECT_THROW(X11FrameWindow({0, 0, 10, 10}, 2, 0xFF0000, ":97"), X11Failure);
}

TEST(X11CursorTest, CursorImageIsAtThePointerAndIsDrawnIntoTheGrab) {
    X11Connection conn;
    TestWindow win(conn, {800, 500, 100, 100}, 0xFFFFFF);
    ASSERT_TRUE(win.WaitExposed());
    XWarpPointer(conn.Get(), None, conn.Root(), 0, 0, 0, 0, 850, 550);
    XSync(conn.Get(), False);
    auto src = OpenScreenSource();
    TCursorImage c;
    ASSERT_TRUE(src->Cursor(c)) << src->LastError();
    EXPECT_EQ(c.X, 850);
    EXPECT_EQ(c.Y, 550);
    ASSERT_GT(c.Width, 0);
    ASSERT_EQ(c.Pixels.size(), static_cast<size_t>(c.Width * c.Height));

    Picture p(100, 100);
    ASSERT_TRUE(src->Grab({800, 500, 100, 100}, p.Data.data(), 400));
    Picture before = p;
    // The grab's origin is 800,500, so the pointer at 850,550 lies at 50,50 in p and the image's
    // top-left at 50 − XHot, 50 − YHot; changed pixels must fall in that rectangle.
    BlendCursor(c, 800, 500, p.Data.data(), 100, 100, 400);
    int changed = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            if (p.At(x, y) != before.At(x, y)) {
                ++changed;
                // Only where the cursor image lies.
                EXPECT_GE(x, 50 - c.XHot);
                EXPECT_LT(x, 50 - c.XHot + c.Width);
                EXPECT_GE(y, 50 - c.YHot);
                EXPECT_LT(y, 50 - c.YHot + c.Height);
            }
    EXPECT_GT(changed, 0);
}

TEST(CursorBlendTest, BlendsPremultipliedAndClipsAtTheEdges) {
    TCursorImage c;
    c.X = 1;
    c.Y = 1;
    c.XHot = 1;
    c.YHot = 1;
    // The hot spot 1,1 at 1,1 puts the image's top-left at 0,0. Each channel becomes cursor +
    // destination × (255 − cursor alpha) / 255.
    c.Width = 2;
    c.Height = 2;
    // opaque red, transparent, half-transparent white (premultiplied), opaque black
    c.Pixels = {0xFFFF0000u, 0x00000000u, 0x80808080u, 0xFF000000u};
    Picture p(3, 3);
    std::fill(reinterpret_cast<uint32_t *>(p.Data.data()), reinterpret_cast<uint32_t *>(p.Data.data()) + 9,
              0xFF0000FFu);  // blue
    BlendCursor(c, 0, 0, p.Data.data(), 3, 3, 12);
    EXPECT_EQ(p.At(0, 0), 0xFFFF0000u);
    // Fully transparent leaves the blue; 2,2 lies outside the image.
    EXPECT_EQ(p.At(1, 0), 0xFF0000FFu);
    EXPECT_EQ(p.At(0, 1), 0xFF8080FFu);  // 0x80 + 0xFF × 127/255 = 0xFF for blue
    EXPECT_EQ(p.At(1, 1), 0xFF000000u);
    EXPECT_EQ(p.At(2, 2), 0xFF0000FFu);

    // Hanging off the top-left corner: only the visible part is drawn.
    Picture q(3, 3);
    std::fill(reinterpret_cast<uint32_t *>(q.Data.data()), reinterpret_cast<uint32_t *>(q.Data.data()) + 9,
              0xFF0000FFu);
    // With origin 1,1 the image's top-left falls at -1,-1 in q, so only its bottom-right pixel,
    // opaque black, lands at 0,0.
    BlendCursor(c, 1, 1, q.Data.data(), 3, 3, 12);
    EXPECT_EQ(q.At(0, 0), 0xFF000000u);
    EXPECT_EQ(q.At(1, 1), 0xFF0000FFu);
}

TEST(X11FrameWindowTest, HollowFrameInItsColourAroundTheRectangle) {
    auto src = OpenScreenSource();
    X11Connection conn;
    TestWindow below(conn, {1000, 200, 300, 200}, 0x808080);
    ASSERT_TRUE(below.WaitExposed());
    X11FrameWindow frame({1050, 250, 100, 80}, 2, 0xFF0000);
    // A 2-pixel border widens 100×80 at 1050,250 by 2 on each side.
    EXPECT_EQ(frame.Outer(), (TRect{1048, 248, 104, 84}));

    Picture p(104, 84);
    ASSERT_TRUE(src->Grab(frame.Outer(), p.Data.data(), 104 * 4));
    // Points on the 2-pixel border: corners, and the middle of each side.
    for (auto [x, y] : {std::pair{0, 0}, {1, 1}, {103, 83}, {52, 0}, {0, 40}, {102, 40}, {52, 82}})
        EXPECT_EQ(p.At(x, y), 0xFFFF0000u) << x << "," << y;
    // Inside the frame the window below shows through.
    for (auto [x, y] : {std::pair{2, 2}, {52, 40}, {101, 81}})
        EXPECT_EQ(p.At(x, y), 0xFF808080u) << x << "," << y;
    // Left out of a window search, the frame hides nothing.
    EXPECT_EQ(src->WindowAt(1048, 248, {frame.Id()}), below.Id);

    ASSERT_TRUE(frame.SetColor(0x0000FF));
    ASSERT_TRUE(src->Grab(frame.Outer(), p.Data.data(), 104 * 4));
    EXPECT_EQ(p.At(0, 0), 0xFF0000FFu);

    // MoveTo places the outer rectangle's top-left, as the check below shows.
    frame.MoveTo(1100, 260);
    XSync(conn.Get(), False);
    TRect moved;
    ASSERT_TRUE(src->WindowRect(frame.Id(), moved));
    EXPECT_EQ(moved, (TRect{1100, 260, 104, 84}));
}

TEST(X11ConnectionTest, ALostServerIsAnErrorNotAnExit) {
    // A private X server that goes away while we are connected.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // -displayfd makes Xvfb write its display number and a newline to fds[1]; closing the test's
    // copy leaves Xvfb the only writer, so read returns 0 if it exits early.
    testutil::ChildProcess xvfb({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "320x240x24",
                                 "-nolisten", "tcp", "-noreset"});
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char buf[32];
    // Reads until a newline arrives, a read fails or ends, or 10 s pass with nothing to read.
    while (number.find('\n') == std::string::npos && poll(&p, 1, 10000) > 0) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    ASSERT_FALSE(number.empty());
    std::string display = ":" + number.substr(0, number.find('\n'));

    auto src = OpenScreenSource(display);
    std::vector<uint8_t> px(16 * 16 * 4);
    ASSERT_TRUE(src->Grab({0, 0, 16, 16}, px.data(), 64)) << src->LastError();
    xvfb.Stop();
    TRect r;
    // Whatever call first notices, every call now fails and the process lives on.
    src->WindowRect(123, r);
    EXPECT_FALSE(src->Grab({0, 0, 16, 16}, px.data(), 64));
    EXPECT_NE(src->LastError().find("lost"), std::string::npos) << src->LastError();
    EXPECT_FALSE(src->ClientRect(123, r));
}
