/*
 * Builds and drives a hollow coloured rectangle on its own X connection. The constructor checks
 * for SHAPE, creates an override-redirect window the size of the outer rectangle, cuts its drawn
 * shape down to four border strips, empties its input shape, colours it and maps it. SetColor,
 * MoveTo, Raise and the destructor each send their requests inside an X11ErrorTrap, so an X error
 * on this connection stays with that trap instead of reaching the process-wide handler. FOuter and
 * FColor hold the last geometry and colour set.
 */
#include "platform/x11/X11FrameWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace x11 {

X11FrameWindow::X11FrameWindow(const TRect &inner, int border, uint32_t rgb, const std::string &displayName)
    : FConn(displayName) {
    Display *d = FConn.Get();
    int eventBase, errorBase;
    if (!XShapeQueryExtension(d, &eventBase, &errorBase))
        throw X11Failure("The X server has no SHAPE extension.");
    // The border is added on every side: inner {100, 50, 640, 480} with border 2 gives outer {98,
    // 48, 644, 484}.
    FOuter = TRect{inner.Left - border, inner.Top - border, inner.Width + 2 * border, inner.Height + 2 * border};

    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.save_under = True;
    // The trap exists before XCreateWindow so that an error from the create request is recorded
    // here; Failed waits for the server before the check.
    X11ErrorTrap trap(d);
    FWindow = XCreateWindow(d, FConn.Root(), FOuter.Left, FOuter.Top, static_cast<unsigned>(FOuter.Width),
                            static_cast<unsigned>(FOuter.Height), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWSaveUnder, &attrs);
    if (trap.Failed())
        throw X11Failure("Could not create the frame window: " + trap.ErrorText());

    // XRectangle takes short positions and unsigned short sizes, hence the narrowing. With outer
    // 644x484 and border 2: top {0,0,644,2}, bottom {0,482,644,2}, left {0,2,2,480}, right
    // {642,2,2,480}.
    auto w = static_cast<unsigned short>(FOuter.Width), h = static_cast<unsigned short>(FOuter.Height);
    auto b = static_cast<unsigned short>(border);
    XRectangle frame[4] = {
        {0, 0, w, b},                                                             // top
        {0, static_cast<short>(FOuter.Height - border), w, b},                    // bottom
        {0, static_cast<short>(border), b, static_cast<unsigned short>(h - 2 * b)},  // left
        {static_cast<short>(FOuter.Width - border), static_cast<short>(border), b,
         static_cast<unsigned short>(h - 2 * b)},                                 // right
    };
    // Only the four strips are drawn; the hollow middle shows whatever lies below.
    XShapeCombineRectangles(d, FWindow, ShapeBounding, 0, 0, frame, 4, ShapeSet, Unsorted);
    // No input region: clicks reach the windows below.
    XShapeCombineRectangles(d, FWindow, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XStoreName(d, FWindow, "Recording frame");
    // The colour is set before mapping, so the frame appears in its colour at once.
    if (!SetColor(rgb))
        throw X11Failure("Could not set the frame colour.");
    XMapRaised(d, FWindow);
    // Waits until the server has created, shaped and mapped the window before the constructor
    // returns.
    XSync(d, False);
}

X11FrameWindow::~X11FrameWindow() {
    if (FWindow) {
        // The trap takes any error from destroying the window, and its destructor syncs, so the
        // destroy is processed before FConn closes the display.
        X11ErrorTrap trap(FConn.Get());
        XDestroyWindow(FConn.Get(), FWindow);
    }
}

bool X11FrameWindow::SetColor(uint32_t rgb) {
    Display *d = FConn.Get();
    XColor c{};
    // Each 8-bit channel becomes 16 bits by multiplying by 257: 0xFF gives 0xFFFF, 0x80 gives
    // 0x8080.
    c.red = static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 257);
    c.green = static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 257);
    c.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
    c.flags = DoRed | DoGreen | DoBlue;
    X11ErrorTrap trap(d);
    // When the colour cannot be allocated in the default colormap, the window keeps its background
    // and FColor stays as it was.
    if (!XAllocColor(d, DefaultColormap(d, FConn.Screen()), &c))
        return false;
    XSetWindowBackground(d, FWindow, c.pixel);
    // The background is all the window shows, so clearing repaints it in the new colour.
    XClearWindow(d, FWindow);
    if (trap.Failed())
        return false;
    // FColor changes only once the server has accepted both requests.
    FColor = rgb;
    return true;
}

void X11FrameWindow::MoveTo(int left, int top) {
    // Same position: no move request, only the raise.
    if (left == FOuter.Left && top == FOuter.Top) {
        Raise();
        return;
    }
    // FOuter follows the requested position; the trap is never asked, so an error here is recorded
    // and dropped with it.
    FOuter.Left = left;
    FOuter.Top = top;
    X11ErrorTrap trap(FConn.Get());
    XMoveWindow(FConn.Get(), FWindow, left, top);
    XRaiseWindow(FConn.Get(), FWindow);
    XFlush(FConn.Get());
}

// Puts the frame back above windows that were raised over it since; MoveTo also ends here when the
// position is unchanged.
void X11FrameWindow::Raise() {
    X11ErrorTrap trap(FConn.Get());
    XRaiseWindow(FConn.Get(), FWindow);
    XFlush(FConn.Get());
}

}  // namespace x11
