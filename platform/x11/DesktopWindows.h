// Small requests about top-level windows that the toolkit does not offer.
// They work on any display connection (the toolkit's included) from the
// thread that uses that connection.
#pragma once

typedef struct _XDisplay Display;

namespace x11 {

// Whether a compositing manager runs on the display's default screen (only
// then are translucent windows shown translucent).
bool CompositingManagerRunning(Display *display);

// Takes a top-level window off the screen the way a client withdraws it
// (unmapped, and the window manager told), without the toolkit knowing: a
// modal dialog stays in its modal loop while it is away.
void WithdrawWindow(Display *display, unsigned long window);
// Maps a withdrawn window again.
void RemapWindow(Display *display, unsigned long window);

}  // namespace x11
