/*
 * Draws benchmark content from a worker thread with its own X connection. The constructor starts
 * Run and waits until the windows exist. Run builds override-redirect windows for the chosen kind,
 * then redraws every 40 ms until the destructor sets FStop and joins. Ordinary moves a window and
 * the pointer, ticks a clock and spins a ball; Motion scrolls a double-width pixmap.
 */
#include "DeskScene.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

namespace {

// A pixmap with a busy but still picture: colour gradients under a grid of
// "text lines" (short dark bars), as a desktop with documents looks to an encoder.
Pixmap PatternPixmap(Display *d, int w, int h, unsigned seed) {
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Red follows x, green y and blue the diagonal, each shifted by the seed; seed 1 at 0, 0
      // gives 0x284614.
      uint32_t c = uint32_t((x * 255 / w + seed * 40) & 255) << 16 | uint32_t((y * 255 / h + seed * 70) & 255) << 8 |
                   uint32_t(((x + y) / 4 + seed * 20) & 255);
      // Bars fill rows 8 to 17 of each 24-row band and 17 of every 23 six-pixel columns, the phase
      // shifting by 7 per band.
      const bool line = (y % 24) >= 8 && (y % 24) < 18 && ((x / 6 + y / 24 * 7 + seed) % 23) < 17;
      if (line) c = 0x202020 + ((x * 7) & 0x1f);
      px[size_t(y) * size_t(w) + size_t(x)] = c;
    }
  const int screen = DefaultScreen(d);
  XImage *img = XCreateImage(d, DefaultVisual(d, screen), unsigned(DefaultDepth(d, screen)), ZPixmap, 0,
                             reinterpret_cast<char *>(px.data()), unsigned(w), unsigned(h), 32, w * 4);
  if (!img) throw std::runtime_error("XCreateImage failed");
  const Pixmap pm = XCreatePixmap(d, DefaultRootWindow(d), unsigned(w), unsigned(h), unsigned(DefaultDepth(d, screen)));
  const GC gc = XCreateGC(d, pm, 0, nullptr);
  XPutImage(d, pm, gc, img, 0, 0, 0, 0, unsigned(w), unsigned(h));
  XFreeGC(d, gc);
  // Detached first so XDestroyImage leaves the vector's memory alone.
  img->data = nullptr;  // ours (the vector)
  XDestroyImage(img);
  XSync(d, False);
  return pm;
}

Window TopWindow(Display *d, int x, int y, int w, int h, Pixmap background) {
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixmap = background;
  a.background_pixel = 0xffffff;
  // A zero pixmap gives a plain white background; Run paints those windows itself.
  const unsigned long mask = CWOverrideRedirect | (background ? CWBackPixmap : CWBackPixel);
  const Window win = XCreateWindow(d, DefaultRootWindow(d), x, y, unsigned(w), unsigned(h), 0, CopyFromParent,
                                   InputOutput, CopyFromParent, mask, &a);
  XMapRaised(d, win);
  return win;
}

}  // namespace

// Polls every 10 ms until Run sets FReady after syncing its windows, or at once when no display
// opens.
TDeskScene::TDeskScene(TSceneKind kind) {
  FThread = std::thread([this, kind] { Run(kind); });
  while (!FReady) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Run checks FStop once per 40 ms frame, so the join waits about one frame.
TDeskScene::~TDeskScene() {
  FStop = true;
  FThread.join();
}

void TDeskScene::Run(TSceneKind kind) {
  Display *d = XOpenDisplay(nullptr);
  if (!d) {
    fprintf(stderr, "scene: no display\n");
    FReady = true;
    return;
  }
  const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  std::vector<Pixmap> pixmaps;
  std::vector<Window> windows;
  const GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);

  Window clock = 0, ball = 0, dragged = 0, scroller = 0;
  Pixmap wide = 0;
  if (kind == TSceneKind::Motion) {
    wide = PatternPixmap(d, sw * 2, sh, 1);
    pixmaps.push_back(wide);
    scroller = TopWindow(d, 0, 0, sw, sh, 0);
    windows.push_back(scroller);
  } else {
    pixmaps.push_back(PatternPixmap(d, sw, sh, 0));
    windows.push_back(TopWindow(d, 0, 0, sw, sh, pixmaps.back()));
  }
  if (kind == TSceneKind::Ordinary) {
    pixmaps.push_back(PatternPixmap(d, 480, 320, 3));
    dragged = TopWindow(d, 200, 200, 480, 320, pixmaps.back());
    clock = TopWindow(d, sw - 300, 40, 240, 60, 0);
    ball = TopWindow(d, 100, sh - 300, 160, 160, 0);
    windows.insert(windows.end(), {dragged, clock, ball});
  }
  XSync(d, False);
  FReady = true;

  using namespace std::chrono;
  auto next = steady_clock::now();
  time_t shown = 0;
  for (unsigned n = 0; !FStop; ++n) {
    if (kind == TSceneKind::Motion) {
      // The slice start steps 16 pixels per frame and wraps at the screen width; with sw 1920 and
      // n 130 it is 2080 % 1920 = 160, inside the double-width pixmap.
      XCopyArea(d, wide, scroller, gc, int(n * 16 % unsigned(sw)), 0, unsigned(sw), unsigned(sh), 0, 0);
    } else if (kind == TSceneKind::Ordinary) {
      const time_t now = time(nullptr);
      if (now != shown) {  // the clock
        shown = now;
        char text[32];
        strftime(text, sizeof text, "%H:%M:%S", localtime(&now));
        XClearWindow(d, clock);
        XSetForeground(d, gc, 0x000000);
        XDrawString(d, clock, gc, 80, 35, text, int(strlen(text)));
      }
      // The animation: a ball going round.
      XSetForeground(d, gc, 0xf0f0f0);
      XFillRectangle(d, ball, gc, 0, 0, 160, 160);
      XSetForeground(d, gc, 0xd03020);
      const double a = n * 0.25;
      // The 40-pixel disc's corner circles 60, 60 at radius 50, so it stays within 10 to 150.
      XFillArc(d, ball, gc, int(60 + 50 * std::cos(a)), int(60 + 50 * std::sin(a)), 40, 40, 0, 360 * 64);
      // The dragged window and the pointer on its title, along a slow loop.
      const double t = n * 0.02;
      // Both coordinates sweep 10 % to 90 % of the free room at different speeds, keeping the
      // window on screen.
      const int x = int((sw - 480) * (0.5 + 0.4 * std::sin(t))), y = int((sh - 320) * (0.5 + 0.4 * std::sin(1.7 * t)));
      XMoveWindow(d, dragged, x, y);
      XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x + 100, y + 10);
    }
    XFlush(d);
    // A fixed deadline keeps 25 frames a second; a late frame makes sleep_until return at once.
    next += milliseconds(40);
    std::this_thread::sleep_until(next);
  }
  for (Window w : windows) XDestroyWindow(d, w);
  for (Pixmap p : pixmaps) XFreePixmap(d, p);
  XFreeGC(d, gc);
  XCloseDisplay(d);
}
