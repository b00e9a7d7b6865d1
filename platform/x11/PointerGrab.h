// An active grab of the pointer and the keyboard for a selection made with
// the mouse anywhere on the screen: while it lasts every button, motion and
// key event of the display comes to us, wherever the pointer is, and the
// other applications stay visible and untouched. The grab is made by a
// display connection of its own, so it never mixes with the toolkit's; the
// owner reads the events when Fd() becomes readable.
//
// Threads: one thread at a time (the one that made the grab).
#pragma once

#include <string>
#include <vector>

#include "platform/x11/X11Connection.h"

namespace x11 {

struct TPointerEvent {
    enum TKind {
        Motion,   // the pointer moved to (X, Y)
        Press,    // Button went down at (X, Y)
        Release,  // Button went up at (X, Y)
        Escape,   // the Escape key was pressed
        Lost,     // the grab ended without us (or the connection broke)
    };
    TKind Kind = Motion;
    int X = 0, Y = 0;  // screen coordinates
    int Button = 0;    // 1 left, 2 middle, 3 right (wheel steps are not reported)
};

class PointerGrab {
public:
    // Grabs the pointer (showing the cursor of the X cursor font's shape, e.g.
    // XC_crosshair) and the keyboard on the root window. Throws X11Failure
    // with the reason when the display cannot be opened or another client
    // holds a grab (after retrying for up to retryMs milliseconds, which
    // covers a grab the window manager holds for an instant).
    explicit PointerGrab(unsigned cursorShape, const std::string &displayName = "", int retryMs = 500);
    ~PointerGrab();
    PointerGrab(const PointerGrab &) = delete;
    PointerGrab &operator=(const PointerGrab &) = delete;

    // The connection's socket: readable when events may be waiting.
    int Fd() const;
    // Every event that has arrived so far, oldest first; never blocks.
    std::vector<TPointerEvent> Pending();
    // The pointer's current position on the screen.
    bool Position(int &x, int &y);

private:
    X11Connection FConn;
    unsigned long FCursor = 0;
    bool FPointer = false, FKeyboard = false;
    unsigned FEscape = 0;  // keycode of Escape
};

}  // namespace x11
