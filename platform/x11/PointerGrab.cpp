/*
 * Takes an active grab of pointer and keyboard on the root window over a connection of its own,
 * retrying while another client holds one, and turns the events into TPointerEvent values. The
 * pointer is grabbed before the keyboard, and a failing keyboard grab undoes the pointer grab;
 * FPointer, FKeyboard and FCursor tell the destructor what to release. Pending drains the queue
 * without blocking and adds Lost once the connection is no longer alive.
 */
#include "platform/x11/PointerGrab.h"

#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

namespace x11 {

namespace {

// Maps an XGrabPointer or XGrabKeyboard status to the reason put into the exception.
const char *GrabStatusText(int status) {
    switch (status) {
    case AlreadyGrabbed: return "another application holds a grab";
    case GrabFrozen: return "the device is frozen by another grab";
    case GrabInvalidTime: return "invalid grab time";
    case GrabNotViewable: return "the grab window is not viewable";
    default: return "grab refused";
    }
}

// Tries grab() until it succeeds or retryMs have passed. Another client's
// grab (a menu, the window manager moving a window) gives no event we could
// wait for, so we ask again every 20 ms.
template <typename F>
int Retry(F grab, int retryMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(retryMs);
    for (;;) {
        int status = grab();
        // The clock is checked after each attempt, so even retryMs 0 makes one try.
        if (status == GrabSuccess || std::chrono::steady_clock::now() >= end)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

PointerGrab::PointerGrab(unsigned cursorShape, const std::string &displayName, int retryMs) : FConn(displayName) {
    Display *d = FConn.Get();
    // Freed again on each failing path below, because the destructor does not run when the
    // constructor throws.
    FCursor = XCreateFontCursor(d, cursorShape);
    FEscape = XKeysymToKeycode(d, XK_Escape);
    const unsigned mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    int status = Retry(
        [&] { return XGrabPointer(d, FConn.Root(), False, mask, GrabModeAsync, GrabModeAsync, None, FCursor, CurrentTime); },
        retryMs);
    if (status != GrabSuccess) {
        XFreeCursor(d, FCursor);
        throw X11Failure(std::string("Cannot grab the pointer: ") + GrabStatusText(status));
    }
    FPointer = true;
    status = Retry([&] { return XGrabKeyboard(d, FConn.Root(), False, GrabModeAsync, GrabModeAsync, CurrentTime); },
                   retryMs);
    if (status != GrabSuccess) {
        XUngrabPointer(d, CurrentTime);
        XFreeCursor(d, FCursor);
        // Makes the server handle the release before the exception unwinds the connection.
        XSync(d, False);
        throw X11Failure(std::string("Cannot grab the keyboard: ") + GrabStatusText(status));
    }
    FKeyboard = true;
    XSync(d, False);
}

PointerGrab::~PointerGrab() {
    Display *d = FConn.Get();
    if (FKeyboard)
        XUngrabKeyboard(d, CurrentTime);
    if (FPointer)
        XUngrabPointer(d, CurrentTime);
    if (FCursor)
        XFreeCursor(d, FCursor);
    // The connection closes next; make sure the server has the release first.
    XSync(d, False);
}

int PointerGrab::Fd() const { return ConnectionNumber(FConn.Get()); }

std::vector<TPointerEvent> PointerGrab::Pending() {
    std::vector<TPointerEvent> out;
    Display *d = FConn.Get();
    if (!FConn.Alive()) {
        // A dead connection gives Lost alone, without reading from it.
        out.push_back({TPointerEvent::Lost});
        return out;
    }
    while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        switch (e.type) {
        case MotionNotify:
            out.push_back({TPointerEvent::Motion, e.xmotion.x_root, e.xmotion.y_root, 0});
            break;
        case ButtonPress:
        case ButtonRelease:
            // Buttons 4 to 7 are the wheel's steps, not presses of a button.
            if (e.xbutton.button >= 1 && e.xbutton.button <= 3)
                out.push_back({e.type == ButtonPress ? TPointerEvent::Press : TPointerEvent::Release,
                               e.xbutton.x_root, e.xbutton.y_root, static_cast<int>(e.xbutton.button)});
            break;
        case KeyPress:
            // Only Escape is reported; other keys pressed during the grab are dropped.
            if (e.xkey.keycode == FEscape)
                out.push_back({TPointerEvent::Escape});
            break;
        default:
            break;
        }
    }
    // The reads above may have found the connection broken; Lost then comes after the events
    // already read.
    if (!FConn.Alive())
        out.push_back({TPointerEvent::Lost});
    return out;
}

bool PointerGrab::Position(int &x, int &y) {
    Display *d = FConn.Get();
    Window root = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned mask = 0;
    // Asked relative to the root, so x and y are screen coordinates; false when the pointer is on
    // another screen.
    return XQueryPointer(d, FConn.Root(), &root, &child, &x, &y, &wx, &wy, &mask);
}

}  // namespace x11
