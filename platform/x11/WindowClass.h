// Window-manager identity of a top-level X11 window.
#pragma once

#include <string>

typedef struct _XDisplay Display;

namespace x11 {
// Sets the window's WM_CLASS property (instance and class name). Returns false
// when the display or window is not usable.
bool SetWindowClass(Display *display, unsigned long window, const std::string &instanceName,
                    const std::string &className);
// Reads WM_CLASS back; empty strings when the window has none.
bool GetWindowClass(Display *display, unsigned long window, std::string &instanceName,
                    std::string &className);
}  // namespace x11
