// The screen source on Wayland: the monitor (or window) the user shares
// through the desktop portal, received as a PipeWire stream. The picture is
// the newest one the compositor sent (it sends one only when something
// changes, so a still screen keeps its last picture; black until the first
// one). A stream whose size changes is scaled into the size it had at the
// start. The cursor is drawn by the compositor when asked for, so Cursor()
// has none to add; windows are not visible to the program (window handle 0
// is the shared picture, and WindowGone(0) tells that it has gone).
#pragma once

#include <memory>
#include <string>

#include "platform/portal/ScreenCastPortal.h"
#include "platform/x11/ScreenSource.h"

namespace portal {

struct TPortalScreenOptions {
  bool Window = false;       // a window instead of a monitor
  bool Cursor = false;
  std::string RestoreToken;  // from an earlier recording of the same kind
};

class TPortalScreenSource : public x11::ScreenSource {
 public:
  virtual const std::string &RestoreToken() const = 0;
  // The stream's format, e.g. "BGRx 1920x1080".
  virtual std::string Format() const = 0;
  // Counts the pictures received so far (0: none yet).
  virtual uint64_t PictureSerial() const = 0;
};

// Asks the portal (the user may be shown the desktop's dialog) and opens the
// stream. Throws TPortalCancelled, TPortalFailure or
// pipewire::TPipeWireFailure.
std::unique_ptr<TPortalScreenSource> OpenPortalScreenSource(const TPortalScreenOptions &options);

// A stream kept open from one use to the next, so that the desktop asks the
// user once: the area selection keeps its monitor's stream for the recording
// that follows (a desktop that ignores restore tokens would ask again). Only
// one is kept; keeping another closes the first.
// Threads: the main thread only.
void KeepPortalScreenSource(std::unique_ptr<TPortalScreenSource> source, const TPortalScreenOptions &options);
// The kept stream when it was opened for the same kind of source and cursor
// and still runs; otherwise none. Either way nothing stays kept.
std::unique_ptr<TPortalScreenSource> TakePortalScreenSource(const TPortalScreenOptions &options);
// Closes the kept stream, if any (the desktop's sharing indicator goes).
void DropPortalScreenSource();

// What the desktop's portal offers (TSourceType bits); 0 when there is no
// portal for screen sharing.
uint32_t PortalSourceTypes();

}  // namespace portal
