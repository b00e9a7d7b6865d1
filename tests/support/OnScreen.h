// Where the X server has a window's own area on the screen. (QWidget::pos()
// is the frame's corner, which the toolkit knows only once the window
// manager has said how large the frame is: the same place reads differently
// before and after.)
#pragma once

#include <QPoint>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>

#include "platform/x11/X11Connection.h"

inline QPoint OnScreen(QWidget &w) {
  static x11::X11Connection x;
  int rx = 0, ry = 0;
  Window child = 0;
  if (!XTranslateCoordinates(x.Get(), Window(w.winId()), x.Root(), 0, 0, &rx, &ry, &child)) return {-100000, -100000};
  return {rx, ry};
}

// True once the toolkit's idea of the window's place agrees with the X
// server's, that is once the window manager's last move has been heard.
inline bool PlaceSettled(QWidget &w) { return w.isVisible() && OnScreen(w) == w.geometry().topLeft(); }

// True while the window manager lists the window as one it manages. A window
// hidden and shown again at once can race the manager's handling of the hide:
// wait until it has let go first.
inline bool ManagerLists(QWidget &w) {
  static x11::X11Connection x;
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
