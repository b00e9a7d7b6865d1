/*
 * Thin Xlib wrappers: one checks whether the compositing-manager selection of the default screen
 * has an owner, the others withdraw or map and raise a window, flushing so the request leaves at
 * once.
 */
#include "platform/x11/DesktopWindows.h"

#include <X11/Xlib.h>

#include <string>

namespace x11 {

bool CompositingManagerRunning(Display *display) {
    if (!display)
        return false;
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    Atom selection = XInternAtom(display, name.c_str(), False);
    return XGetSelectionOwner(display, selection) != None;
}

void WithdrawWindow(Display *display, unsigned long window) {
    if (!display || !window)
        return;
    XWithdrawWindow(display, window, DefaultScreen(display));
    XFlush(display);
}

void RemapWindow(Display *display, unsigned long window) {
    if (!display || !window)
        return;
    XMapRaised(display, window);
    XFlush(display);
}

}  // namespace x11
