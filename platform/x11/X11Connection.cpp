#include "platform/x11/X11Connection.h"

#include <mutex>
#include <set>

namespace x11 {

namespace {

std::mutex Registry;
std::set<Display *> OurDisplays;   // guarded by Registry
std::set<Display *> DeadDisplays;  // guarded by Registry
XErrorHandler PreviousHandler = nullptr;
XIOErrorHandler PreviousIOHandler = nullptr;
bool HandlerInstalled = false;     // guarded by Registry

thread_local X11ErrorTrap *CurrentTrap = nullptr;

bool IsOurs(Display *d) {
    std::lock_guard<std::mutex> lock(Registry);
    return OurDisplays.count(d) != 0;
}

// Xlib calls this when the server connection breaks; returning (instead of
// exiting, Xlib's default) leaves the display unusable but the process alive.
void ConnectionLost(Display *d, void *) {
    std::lock_guard<std::mutex> lock(Registry);
    DeadDisplays.insert(d);
}

// Xlib's default handler for a broken connection ends the process; for our
// displays we only take note (the exit handler above then keeps it alive).
int ConnectionBroken(Display *d) {
    if (IsOurs(d)) {
        std::lock_guard<std::mutex> lock(Registry);
        DeadDisplays.insert(d);
        return 0;
    }
    return PreviousIOHandler ? PreviousIOHandler(d) : 0;
}

}  // namespace

int RecordError(Display *d, XErrorEvent *e) {
    for (X11ErrorTrap *t = CurrentTrap; t; t = t->FOuter) {
        if (t->FDisplay != d)
            continue;
        if (t->FCode == 0) {
            char text[256] = {};
            XGetErrorText(d, e->error_code, text, sizeof text);
            t->FCode = e->error_code;
            t->FText = text;
        }
        return 0;
    }
    if (IsOurs(d))
        return 0;
    return PreviousHandler ? PreviousHandler(d, e) : 0;
}

X11Connection::X11Connection(const std::string &displayName) {
    FDisplay = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!FDisplay) {
        const char *name = displayName.empty() ? XDisplayName(nullptr) : displayName.c_str();
        throw X11Failure(std::string("Cannot open display \"") + (name ? name : "") + "\".");
    }
    XSetIOErrorExitHandler(FDisplay, &ConnectionLost, nullptr);
    std::lock_guard<std::mutex> lock(Registry);
    if (!HandlerInstalled) {
        PreviousHandler = XSetErrorHandler(&RecordError);
        PreviousIOHandler = XSetIOErrorHandler(&ConnectionBroken);
        HandlerInstalled = true;
    }
    OurDisplays.insert(FDisplay);
}

X11Connection::~X11Connection() {
    {
        std::lock_guard<std::mutex> lock(Registry);
        OurDisplays.erase(FDisplay);
        DeadDisplays.erase(FDisplay);
    }
    XCloseDisplay(FDisplay);
}

bool X11Connection::Alive() const {
    std::lock_guard<std::mutex> lock(Registry);
    return DeadDisplays.count(FDisplay) == 0;
}

X11ErrorTrap::X11ErrorTrap(Display *display) : FDisplay(display), FOuter(CurrentTrap) {
    // Errors of earlier requests belong to no one here.
    XSync(FDisplay, False);
    FCode = 0;
    FText.clear();
    CurrentTrap = this;
}

X11ErrorTrap::~X11ErrorTrap() {
    XSync(FDisplay, False);
    CurrentTrap = FOuter;
}

bool X11ErrorTrap::Failed() {
    XSync(FDisplay, False);
    bool dead;
    {
        std::lock_guard<std::mutex> lock(Registry);
        dead = DeadDisplays.count(FDisplay) != 0;
    }
    if (dead && FCode == 0) {
        FCode = -1;
        FText = "Connection to the X server lost";
    }
    return FCode != 0;
}

}  // namespace x11
