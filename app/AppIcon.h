// The program's icons (window and tray), painted rather than loaded so that no
// image file has to travel with the executable. The installed menu icon
// (data/kestrova.svg) draws the same picture.
#pragma once

#include <QIcon>

// What the tray icon shows: no recording, a recording running, one paused.
enum class TTrayState { Idle, Recording, Paused };

// The program's own icon: a dark screen with a red recording dot.
QIcon AppIcon();
// The tray's icon for a state: the dot grey when idle, red while recording,
// two amber bars while paused, so the three are told apart at 16 pixels.
QIcon TrayIcon(TTrayState state);
