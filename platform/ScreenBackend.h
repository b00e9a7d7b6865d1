// Which screen source a recording uses: the X server's screen on an X11
// session, the desktop portal's screen sharing on a Wayland session (where
// an X11 client sees only the other X11 clients). A setting may force one.
#pragma once

#include <string>

enum class TScreenBackend { X11, Portal };

// setting: "x11" or "portal" forces that one; anything else ("auto") decides
// by the session: XDG_SESSION_TYPE when it says x11 or wayland, else the
// portal when there is a Wayland display (WAYLAND_DISPLAY), X11 otherwise.
TScreenBackend ChooseScreenBackend(const std::string &setting, const char *sessionType, const char *waylandDisplay,
                                   const char *display);
// The same, from this process's environment.
TScreenBackend ChooseScreenBackend(const std::string &setting);
