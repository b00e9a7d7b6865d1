/*
 * Writes and reads a window's WM_CLASS hint through Xlib, refusing a null display or window 0.
 */
#include "platform/x11/WindowClass.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace x11 {

bool SetWindowClass(Display *display, unsigned long window, const std::string &instanceName,
                    const std::string &className) {
  if (!display || !window) return false;
  // XClassHint takes non-const strings but does not modify them.
  std::string instance = instanceName, cls = className;
  XClassHint hint;
  hint.res_name = instance.data();
  hint.res_class = cls.data();
  XSetClassHint(display, window, &hint);
  // Flushed so the property reaches the server without waiting for a later request.
  XFlush(display);
  return true;
}

bool GetWindowClass(Display *display, unsigned long window, std::string &instanceName,
                    std::string &className) {
  // Cleared first, so every false return leaves both names empty.
  instanceName.clear();
  className.clear();
  if (!display || !window) return false;
  XClassHint hint{nullptr, nullptr};
  if (!XGetClassHint(display, window, &hint)) return false;
  if (hint.res_name) instanceName = hint.res_name;
  if (hint.res_class) className = hint.res_class;
  // Xlib allocated both strings; they are released once copied.
  XFree(hint.res_name);
  XFree(hint.res_class);
  return true;
}

}  // namespace x11
