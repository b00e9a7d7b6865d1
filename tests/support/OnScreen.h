// Where the X server has a window's own area on the screen. (QWidget::pos()
// is the frame's corner, which the toolkit knows only once the window
// manager has said how large the frame is: the same place reads differently
// before and after.)
#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

#include "platform/x11/X11Connection.h"

inline x11::X11Connection &OnScreenDisplay() {
  static x11::X11Connection x;
  return x;
}

inline QPoint OnScreen(QWidget &w) {
  x11::X11Connection &x = OnScreenDisplay();
  int rx = 0, ry = 0;
  Window child = 0;
  if (!XTranslateCoordinates(x.Get(), Window(w.winId()), x.Root(), 0, 0, &rx, &ry, &child)) return {-100000, -100000};
  return {rx, ry};
}

// True while the window manager lists the window as one it manages.
inline bool ManagerLists(QWidget &w) {
  x11::X11Connection &x = OnScreenDisplay();
  Display *d = x.Get();
  const Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char *data = nullptr;
  bool listed = false;
  if (XGetWindowProperty(d, x.Root(), list, 0, 4096, False, XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
      data) {
    const auto *ids = reinterpret_cast<const unsigned long *>(data);
    listed = std::find(ids, ids + n, static_cast<unsigned long>(w.winId())) != ids + n;
  }
  if (data) XFree(data);
  return listed;
}

// Where the window's own area is on the screen, as the X server has it.
inline QRect OnScreenRect(QWidget &w) {
  x11::X11Connection &x = OnScreenDisplay();
  XWindowAttributes a{};
  if (!XGetWindowAttributes(x.Get(), Window(w.winId()), &a)) return {};
  return {OnScreen(w), QSize(a.width, a.height)};
}

// The window manager's hold on a window as the X server shows it: Managed
// once the manager has framed the window, set its state to normal and listed
// it; Withdrawn once it has given the window back (unlisted, its WM_STATE
// removed or withdrawn, the window a child of the root again). A client that
// maps a window again before the withdrawal is complete can find it never
// mapped; one that hides a window the manager has not taken yet can find it
// mapped after all.
enum class ManagerHold { Managed, Withdrawn, Between };

inline ManagerHold HoldOf(QWidget &w) {
  x11::X11Connection &x = OnScreenDisplay();
  Display *d = x.Get();
  const Window id = Window(w.winId());
  const Atom stateAtom = XInternAtom(d, "WM_STATE", False);
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char *data = nullptr;
  long state = 0;  // absent counts as withdrawn
  if (XGetWindowProperty(d, id, stateAtom, 0, 2, False, stateAtom, &type, &format, &n, &after, &data) == Success &&
      data && n > 0)
    state = reinterpret_cast<const long *>(data)[0];
  if (data) XFree(data);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, id, &root, &parent, &children, &count)) return ManagerHold::Between;
  if (children) XFree(children);
  const bool listed = ManagerLists(w);
  if (listed && state == NormalState && parent != root) return ManagerHold::Managed;
  if (!listed && state == WithdrawnState && parent == root) return ManagerHold::Withdrawn;
  return ManagerHold::Between;
}
