// What the window picker needs of X11 beyond the screen source: which
// window the user points at and the rectangle to frame around it.
//
// The window under a point is the innermost one (a sub-window inside an
// application window is picked on its own). The window manager's frame and
// its decorations (title bar, borders) stand for the application window they
// hold, as pointing at a title bar means that window.
//
// Threads: one thread at a time; the object has its own display connections.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/x11/ScreenSource.h"
#include "platform/x11/X11Connection.h"

namespace x11 {

class WindowPicker {
public:
    // Throws X11Failure when there is no display.
    explicit WindowPicker(const std::string &displayName = "");
    ~WindowPicker();

    // The window at the screen point, passing over the windows in exclude
    // (and the window-manager frames around them); the root window when no
    // other window is there.
    unsigned long PickAt(int x, int y, const std::vector<unsigned long> &exclude);
    // The picked window's outer rectangle: an application's top-level window
    // with the window manager's frame, any other window with its own border.
    bool OuterRect(unsigned long window, TRect &r);
    // The child of the root that holds the window (its window-manager frame,
    // or itself when it is not reparented); 0 when the window is gone.
    unsigned long TopLevelOf(unsigned long window);
    const std::string &LastError() const { return FLastError; }

private:
    bool HasWmState(unsigned long window);
    // The application window inside a top-level (the first one with
    // WM_STATE, breadth first); 0 when there is none.
    unsigned long ClientOf(unsigned long top);
    bool IsAncestorOrSelf(unsigned long ancestor, unsigned long window);

    std::unique_ptr<ScreenSource> FSource;
    X11Connection FConn;
    unsigned long FWmState = 0;
    std::string FLastError;
};

}  // namespace x11
