// A thin coloured frame around a rectangle of the screen, to show what is
// being recorded: an override-redirect window (the window manager leaves it
// alone, it takes no focus and has no taskbar entry) shaped to a hollow
// rectangle, and transparent to the mouse. It has its own display
// connection, so it can be driven from any one thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/x11/ScreenSource.h"
#include "platform/x11/X11Connection.h"

namespace x11 {

class X11FrameWindow {
public:
    // Shows the frame, border pixels thick, just outside the screen
    // rectangle inner, in the colour rgb (0xRRGGBB). Throws X11Failure when
    // the display or its SHAPE extension is missing.
    X11FrameWindow(const TRect &inner, int border = 2, uint32_t rgb = 0xFF0000, const std::string &displayName = "");
    ~X11FrameWindow();
    X11FrameWindow(const X11FrameWindow &) = delete;
    X11FrameWindow &operator=(const X11FrameWindow &) = delete;

    // False (colour unchanged) when the colour cannot be allocated.
    bool SetColor(uint32_t rgb);
    uint32_t Color() const { return FColor; }
    // Moves the frame so that its outer top-left corner is at (left, top).
    void MoveTo(int left, int top);
    // Puts the frame above every other window again.
    void Raise();
    TRect Outer() const { return FOuter; }
    unsigned long Id() const { return FWindow; }

private:
    X11Connection FConn;
    unsigned long FWindow = 0;
    TRect FOuter;
    uint32_t FColor = 0;
};

}  // namespace x11
