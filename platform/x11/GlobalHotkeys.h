// System-wide hotkeys on X11: passive grabs of a key (with its modifiers) on
// the root window, so that the key's presses come to us whichever window has
// the focus. A key that another client has grabbed already cannot be had (the
// server answers BadAccess); that is reported as Taken.
//
// The grabs are made by a display connection of this object's own: they last
// as long as the object (or until released) and its presses are read from
// Fd() by the owner.
//
// Threads: one thread at a time.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/x11/X11Connection.h"

namespace x11 {

enum class TGrabResult {
    Granted,
    Taken,   // another client holds the key with these modifiers
    Failed,  // no such key on the keyboard, or another X error
};

// Key and modifier names of the system's hotkey interface, which counts in
// virtual-key codes (0x70 = F1 ... 0x87 = F24, '0'..'9', 'A'..'Z') and
// modifier flags (1 Alt, 2 Ctrl, 4 Shift).
// The keysym of a virtual-key code; 0 for a code without one here.
unsigned long KeysymOfVirtualKey(unsigned vk);
// The X modifier mask of a combination of the modifier flags.
unsigned ModifierMaskOf(unsigned modFlags);

class GlobalHotkeys {
public:
    // Throws X11Failure when there is no display.
    explicit GlobalHotkeys(const std::string &displayName = "");
    ~GlobalHotkeys();
    GlobalHotkeys(const GlobalHotkeys &) = delete;
    GlobalHotkeys &operator=(const GlobalHotkeys &) = delete;

    // Grabs the key with exactly these modifiers (a combination of
    // ShiftMask, ControlMask and Mod1Mask), whatever the state of Caps Lock,
    // Num Lock and Scroll Lock. On failure nothing stays grabbed and error
    // holds the server's reason.
    TGrabResult Grab(unsigned long keysym, unsigned modifiers, std::string *error = nullptr);
    // Releases a grab of ours; releasing one we do not hold is harmless.
    void Ungrab(unsigned long keysym, unsigned modifiers);

    struct TPress {
        unsigned long Keysym;
        unsigned Modifiers;  // as grabbed: the lock modifiers left out
    };
    int Fd() const;
    // The presses of our keys that have arrived, oldest first; never blocks.
    std::vector<TPress> Pending();

private:
    std::vector<unsigned> LockCombinations() const;

    X11Connection FConn;
    unsigned FNumLock = 0, FScrollLock = 0;
    // (keycode, modifiers) -> keysym of every key we hold.
    std::map<std::pair<unsigned, unsigned>, unsigned long> FHeld;
};

}  // namespace x11
