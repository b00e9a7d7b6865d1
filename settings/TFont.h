// A font as the settings keep it: a Qt font plus the attributes our text form
// carries that QFont has no field for (colour, character set, orientation,
// pitch and quality codes), so that a font text read from the settings writes
// back exactly as it came.
#pragma once

#include <QColor>
#include <QFont>
#include <QtGlobal>

// Colour values are 0x00BBGGRR; a value with the top byte 0xFF names a system
// colour by its index (0xFF000008 is the window-text colour).
constexpr quint32 clWindowText = 0xFF000008u;

enum TFontPitch { fpDefault = 0, fpVariable = 1, fpFixed = 2 };
enum TFontQuality {
  fqDefault = 0, fqDraft, fqProof, fqNonAntialiased, fqAntialiased, fqClearType, fqClearTypeNatural
};
constexpr int DEFAULT_CHARSET = 1;

struct TFont {
  QFont Font;                  // family, point size, bold/italic/underline/strike-out
  quint32 Color = clWindowText;
  int Charset = DEFAULT_CHARSET;
  int Orientation = 0;         // tenths of a degree
  int Pitch = fpDefault;
  int Quality = fqDefault;

  // Pixels per inch used to turn the point size into the stored character height.
  static int PixelsPerInch();
  // Character height in pixels, negative as the text form stores it.
  int Height() const;
  // The colour to paint with: system colours resolve through the palette.
  QColor PaintColor() const;
  // Applies the pitch and quality codes to the Qt font.
  void SyncFontHints();
};

bool operator==(const TFont &a, const TFont &b);
