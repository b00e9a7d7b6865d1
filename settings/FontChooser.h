// The watermark font chooser: face, size and style from Qt's font dialog and
// the colour from the sixteen standard colours (or the font's own colour).
#pragma once

#include "settings/TFont.h"

class QWidget;

// Runs the chooser modally, starting with font. On OK, font takes the chosen
// face, size, style and colour and keeps its other attributes; choosing what
// the font already resolves to leaves it exactly as it was. False on cancel.
bool ChooseFontWithColor(QWidget *owner, TFont &font);

// The font as chosen in the chooser, applied to font: face, whole point size,
// bold, italic, underline and strike-out; nothing else of the chooser's font
// (weights between, style names) is kept, because the settings cannot hold it.
void TakeChosenFont(TFont &font, const QFont &chosen, quint32 color);
