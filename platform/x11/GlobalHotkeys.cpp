/*
 * Turns passive key grabs on the root window of its own connection into hotkey presses. Each grab
 * is repeated for every mix of Caps Lock, Num Lock and Scroll Lock, whose modifier bits the
 * constructor looks up once, so a hotkey fires whatever locks are on. FHeld, keyed by keycode and
 * lock-free modifiers, is the duplicate check in Grab and the lookup in Pending.
 */
#include "platform/x11/GlobalHotkeys.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <memory>

namespace x11 {

namespace {

// The modifier bit (Mod1Mask ... Mod5Mask) to which a lock key is mapped; 0
// when the key is on no modifier.
unsigned ModifierOf(Display *d, KeySym lockKey) {
    // A keysym without a keycode, or a key on no modifier, gives 0, which LockCombinations skips.
    KeyCode code = XKeysymToKeycode(d, lockKey);
    if (!code)
        return 0;
    XModifierKeymap *map = XGetModifierMapping(d);
    if (!map)
        return 0;
    std::unique_ptr<XModifierKeymap, int (*)(XModifierKeymap *)> hold(map, XFreeModifiermap);
    // Row mod lists the keycodes of modifier bit 1 << mod; Num Lock found in row 4 gives 0x10,
    // Mod2Mask.
    for (int mod = 0; mod < 8; ++mod)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[mod * map->max_keypermod + k] == code)
                return 1u << mod;
    return 0;
}

}  // namespace

unsigned long KeysymOfVirtualKey(unsigned vk) {
    // F1 to F24 are consecutive: 0x75 gives XK_F1 + 5, F6; letters map to lowercase keysyms.
    if (vk >= 0x70 && vk <= 0x87)
        return XK_F1 + (vk - 0x70);
    if (vk >= '0' && vk <= '9')
        return XK_0 + (vk - '0');
    if (vk >= 'A' && vk <= 'Z')
        return XK_a + (vk - 'A');
    return 0;
}

unsigned ModifierMaskOf(unsigned modFlags) {
    unsigned mask = 0;
    if (modFlags & 1)
        mask |= Mod1Mask;
    if (modFlags & 2)
        mask |= ControlMask;
    if (modFlags & 4)
        mask |= ShiftMask;
    return mask;
}

GlobalHotkeys::GlobalHotkeys(const std::string &displayName) : FConn(displayName) {
    FNumLock = ModifierOf(FConn.Get(), XK_Num_Lock);
    FScrollLock = ModifierOf(FConn.Get(), XK_Scroll_Lock);
}

GlobalHotkeys::~GlobalHotkeys() {
    X11ErrorTrap trap(FConn.Get());
    for (const auto &[key, sym] : FHeld)
        XUngrabKey(FConn.Get(), static_cast<int>(key.first), key.second, FConn.Root());
}

std::vector<unsigned> GlobalHotkeys::LockCombinations() const {
    std::vector<unsigned> locks{0u};
    // Each mapped lock bit doubles the list, so with all three mapped it holds 8 masks, every
    // subset of the locks.
    for (unsigned bit : {static_cast<unsigned>(LockMask), FNumLock, FScrollLock}) {
        if (!bit)
            continue;
        size_t n = locks.size();
        for (size_t i = 0; i < n; ++i)
            locks.push_back(locks[i] | bit);
    }
    return locks;
}

TGrabResult GlobalHotkeys::Grab(unsigned long keysym, unsigned modifiers, std::string *error) {
    Display *d = FConn.Get();
    KeyCode code = XKeysymToKeycode(d, keysym);
    if (!code) {
        if (error)
            *error = "No key on the keyboard produces this keysym";
        return TGrabResult::Failed;
    }
    if (FHeld.count({code, modifiers})) {
        // The server would let us grab our own key again; a second claim of
        // a key we hold is refused like anyone else's.
        if (error)
            *error = "The key is held already";
        return TGrabResult::Taken;
    }
    // A refused grab shows only as an X error, so the trap gathers the errors of all the grabs
    // below.
    X11ErrorTrap trap(d);
    for (unsigned locks : LockCombinations())
        XGrabKey(d, code, modifiers | locks, FConn.Root(), False, GrabModeAsync, GrabModeAsync);
    if (!trap.Failed()) {
        // Only a key granted in every combination is recorded.
        FHeld[{code, modifiers}] = keysym;
        return TGrabResult::Granted;
    }
    // Some of the combinations may have been granted: give them back.
    int failure = trap.ErrorCode();
    if (error)
        *error = trap.ErrorText();
    {
        X11ErrorTrap release(d);
        for (unsigned locks : LockCombinations())
            XUngrabKey(d, code, modifiers | locks, FConn.Root());
    }
    // BadAccess means another client holds some combination; any other error is a plain failure.
    return failure == BadAccess ? TGrabResult::Taken : TGrabResult::Failed;
}

void GlobalHotkeys::Ungrab(unsigned long keysym, unsigned modifiers) {
    Display *d = FConn.Get();
    KeyCode code = XKeysymToKeycode(d, keysym);
    auto it = FHeld.find({code, modifiers});
    if (!code || it == FHeld.end())
        return;
    FHeld.erase(it);
    X11ErrorTrap trap(d);
    for (unsigned locks : LockCombinations())
        XUngrabKey(d, code, modifiers | locks, FConn.Root());
}

int GlobalHotkeys::Fd() const { return ConnectionNumber(FConn.Get()); }

std::vector<GlobalHotkeys::TPress> GlobalHotkeys::Pending() {
    std::vector<TPress> out;
    Display *d = FConn.Get();
    if (!FConn.Alive())
        return out;
    const unsigned lockBits = LockMask | FNumLock | FScrollLock;
    while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != KeyPress)
            continue;
        // Locks are dropped and only Shift, Control, Mod1 and Mod4 kept, so Ctrl pressed with Num
        // Lock on Mod2 gives ControlMask, the value grabbed.
        unsigned mods = e.xkey.state & ~lockBits & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
        auto it = FHeld.find({e.xkey.keycode, mods});
        if (it != FHeld.end())
            out.push_back({it->second, mods});
    }
    return out;
}

}  // namespace x11
