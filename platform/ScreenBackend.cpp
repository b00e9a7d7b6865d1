/*
 * Picks X11 capture or the desktop portal. A forced setting wins, then XDG_SESSION_TYPE when it
 * names wayland or x11, and then a non-empty WAYLAND_DISPLAY. The second overload reads these from
 * the environment.
 */
#include "platform/ScreenBackend.h"

#include <cstdlib>
#include <cstring>

namespace {
// An unset or empty variable counts as absent.
bool Set(const char *v) { return v && *v; }
}  // namespace

TScreenBackend ChooseScreenBackend(const std::string &setting, const char *sessionType, const char *waylandDisplay,
                                   const char *display) {
  if (setting == "x11") return TScreenBackend::X11;
  if (setting == "portal") return TScreenBackend::Portal;
  if (Set(sessionType) && std::strcmp(sessionType, "wayland") == 0) return TScreenBackend::Portal;
  if (Set(sessionType) && std::strcmp(sessionType, "x11") == 0) return TScreenBackend::X11;
  // A Wayland session with X11 clients has both displays.
  (void)display;
  return Set(waylandDisplay) ? TScreenBackend::Portal : TScreenBackend::X11;
}

TScreenBackend ChooseScreenBackend(const std::string &setting) {
  return ChooseScreenBackend(setting, std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"),
                             std::getenv("DISPLAY"));
}
