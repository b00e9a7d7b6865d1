// The program's icon (window and tray), painted rather than loaded so that no
// image file has to travel with the executable.
#pragma once

#include <QIcon>

QIcon AppIcon();
