// An X display connection of our own, and the error handling that keeps an X
// error from ending the process.
//
// Xlib reports protocol errors (a window that no longer exists, a failed
// shared-memory attach, ...) through one process-wide handler. Ours records
// the error for the call that caused it: wrap the calls in an X11ErrorTrap
// and ask it afterwards. Errors on our connections outside any trap are
// ignored (the next trapped call sees its own result); errors on connections
// that are not ours (the GUI's) go to the handler that was there before.
// When the server goes away, our connections are marked dead instead of the
// process being ended.
//
// Threads: a connection is used by one thread at a time. A trap belongs to
// the thread that created it.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace x11 {

// Frees what Xlib allocated for us (window lists, properties, cursor
// images): std::unique_ptr<T, XFreeDeleter>.
struct XFreeDeleter {
    void operator()(void *p) const {
        if (p)
            XFree(p);
    }
};

class X11Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class X11Connection {
public:
    // Opens the named display (empty: $DISPLAY). Throws X11Failure when there
    // is no X server to talk to.
    explicit X11Connection(const std::string &displayName = "");
    ~X11Connection();
    X11Connection(const X11Connection &) = delete;
    X11Connection &operator=(const X11Connection &) = delete;

    Display *Get() const { return FDisplay; }
    int Screen() const { return DefaultScreen(FDisplay); }
    Window Root() const { return RootWindow(FDisplay, Screen()); }
    int ScreenWidth() const { return DisplayWidth(FDisplay, Screen()); }
    int ScreenHeight() const { return DisplayHeight(FDisplay, Screen()); }
    // False once the connection to the server was lost.
    bool Alive() const;

private:
    Display *FDisplay = nullptr;
};

// Records the first X error of the calls made on one display by this thread
// while the trap exists. Traps nest; the innermost one records.
class X11ErrorTrap {
public:
    explicit X11ErrorTrap(Display *display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap &) = delete;
    X11ErrorTrap &operator=(const X11ErrorTrap &) = delete;

    // Waits for the server to have processed every request so far, then
    // tells whether one of them failed (or the connection is lost).
    bool Failed();
    // "BadWindow (invalid Window parameter)" and the like; empty when none.
    const std::string &ErrorText() const { return FText; }
    int ErrorCode() const { return FCode; }

private:
    friend int RecordError(Display *, XErrorEvent *);
    Display *FDisplay;
    X11ErrorTrap *FOuter;
    int FCode = 0;
    std::string FText;
};

}  // namespace x11
