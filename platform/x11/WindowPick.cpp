/*
 * Resolves the window under a screen point to the one the user means and frames it. PickAt takes
 * the innermost window from the screen source, skipping our windows and their frames, climbs to
 * the root's child (TopLevelOf) and searches it breadth first for the window with WM_STATE
 * (ClientOf); a frame or decoration resolves to that client, a window inside the client stays
 * itself. OuterRect takes top-levels and clients from the source and other windows from their own
 * geometry.
 */
#include "platform/x11/WindowPick.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <deque>

namespace x11 {

namespace {

// Parent and children of a window; false when the window is gone.
bool Tree(Display *d, Window w, Window &parent, std::vector<Window> &children) {
    Window root = 0, *list = nullptr;
    unsigned n = 0;
    parent = 0;
    children.clear();
    if (!XQueryTree(d, w, &root, &parent, &list, &n))
        return false;
    // hold owns the list Xlib returned.
    std::unique_ptr<Window, XFreeDeleter> hold(list);
    children.assign(list, list + n);
    return true;
}

}  // namespace

WindowPicker::WindowPicker(const std::string &displayName)
    : FSource(OpenScreenSource(displayName, false)), FConn(displayName) {
    FWmState = XInternAtom(FConn.Get(), "WM_STATE", False);
}

WindowPicker::~WindowPicker() = default;

unsigned long WindowPicker::TopLevelOf(unsigned long window) {
    Display *d = FConn.Get();
    X11ErrorTrap trap(d);
    Window w = window, parent = 0;
    std::vector<Window> children;
    while (w) {
        if (!Tree(d, w, parent, children) || trap.Failed())
            return 0;
        // The last window below the root is returned: for a reparented client, its frame.
        if (parent == FConn.Root() || parent == 0)
            return w;
        w = parent;
    }
    return 0;
}

bool WindowPicker::HasWmState(unsigned long window) {
    Display *d = FConn.Get();
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    // Zero length is asked for: only the type matters, None when the property is missing.
    int status = XGetWindowProperty(d, window, FWmState, 0, 0, False, AnyPropertyType, &type, &format, &items,
                                    &after, &data);
    std::unique_ptr<unsigned char, XFreeDeleter> hold(data);
    return status == Success && type != None;
}

unsigned long WindowPicker::ClientOf(unsigned long top) {
    Display *d = FConn.Get();
    std::deque<Window> queue{top};
    Window parent = 0;
    std::vector<Window> children;
    while (!queue.empty()) {
        Window w = queue.front();
        queue.pop_front();
        // Breadth first, so the shallowest window with WM_STATE wins over deeper ones.
        if (HasWmState(w))
            return w;
        if (Tree(d, w, parent, children))
            queue.insert(queue.end(), children.begin(), children.end());
    }
    return 0;
}

bool WindowPicker::IsAncestorOrSelf(unsigned long ancestor, unsigned long window) {
    Display *d = FConn.Get();
    Window w = window, parent = 0;
    std::vector<Window> children;
    // The walk stops at the root, so the root never counts as an ancestor.
    while (w && w != FConn.Root()) {
        if (w == ancestor)
            return true;
        if (!Tree(d, w, parent, children))
            return false;
        w = parent;
    }
    return false;
}

unsigned long WindowPicker::PickAt(int x, int y, const std::vector<unsigned long> &exclude) {
    // Our own windows may sit inside frames of the window manager: leave
    // the frames out as well.
    std::vector<unsigned long> skip = exclude;
    for (unsigned long w : exclude)
        if (unsigned long top = TopLevelOf(w); top && top != w)
            skip.push_back(top);
    unsigned long w = FSource->WindowAt(x, y, skip);
    if (!w)
        return FConn.Root();
    X11ErrorTrap trap(FConn.Get());
    unsigned long top = TopLevelOf(w);
    if (!top)
        return w;
    unsigned long client = ClientOf(top);
    // Inside the application window: the window itself. The frame or a
    // decoration of the window manager: the application window.
    if (!client || (IsAncestorOrSelf(client, w) && w != client))
        return w;
    // An X error during the climb or search falls back to the window under the point.
    return trap.Failed() ? w : client;
}

bool WindowPicker::OuterRect(unsigned long window, TRect &r) {
    if (!window) {
        FLastError = "No window";
        return false;
    }
    Display *d = FConn.Get();
    X11ErrorTrap trap(d);
    unsigned long top = TopLevelOf(window);
    if (!top) {
        FLastError = "Window " + std::to_string(window) + " does not exist";
        return false;
    }
    if (top == window || HasWmState(window)) {
        if (FSource->WindowRect(window, r))
            return true;
        FLastError = FSource->LastError();
        return false;
    }
    XWindowAttributes a{};
    int x = 0, y = 0;
    Window child = 0;
    if (!XGetWindowAttributes(d, window, &a) || trap.Failed() ||
        !XTranslateCoordinates(d, window, FConn.Root(), 0, 0, &x, &y, &child) || trap.Failed()) {
        FLastError = "Window " + std::to_string(window) + ": " + trap.ErrorText();
        return false;
    }
    // (x, y) is the origin inside the border.
    r = TRect{x - a.border_width, y - a.border_width, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
    return true;
}

}  // namespace x11
