// Drawing of the image and text watermarks into a video frame (or into the
// settings dialog's preview picture).
//
// Both routines place the item inside the frame rectangle (the part of the
// canvas that holds the picture, inside any letterbox bars) by an alignment
// code and a margin, keep its own pixel size and cut it at its right and
// bottom where the box is smaller than the item. Alignment codes: horizontal
// 1 centre, 2 right, anything else left; vertical 1 centre, 2 bottom, anything
// else top. Margins are not used for centring.
//
// Threads: the frame grabber calls them per frame on an engine worker thread.
// They touch no widget, only the painter's device (a QImage there), and the
// text-size cache AWMark_TextWidth / AWMark_TextHeight of UnitDef, which
// nothing else writes while a recording runs.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include "settings/TFont.h"

class QPainter;

// The box an item of w x h pixels goes into, in canvas pixels, as
// (left, top, right, bottom) with right and bottom exclusive. canvas is the
// canvas's clipping rectangle. The box may be empty or inverted when the
// margins leave no room; then nothing is drawn.
struct TWaterMarkBox {
  int L = 0, T = 0, R = 0, B = 0;
  bool IsEmpty() const { return R <= L || B <= T; }
};
TWaterMarkBox WaterMarkBox(const QRect &canvas, int w, int h, int AHorAlign, int AVerAlign,
                           int AHorMargin, int AVerMargin, int AFrameLeft, int AFrameTop,
                           int AFrameWidth, int AFrameHeight);

// Copies ABmp's top-left part into its box, pixel for pixel: no scaling, no
// transparency, no blending (an alpha channel is ignored, its colour bits are
// copied as they are).
void DrawWaterMarkImage(QPainter &ACanvas, const QImage &ABmp, int AWMark_ImageHorAlign,
                        int AWMark_ImageVerAlign, int AWMark_ImageHorAlignMargin,
                        int AWMark_ImageVerAlignMargin, int AFrameLeft, int AFrameTop,
                        int AFrameWidth, int AFrameHeight);

// Draws the text in the font's face, size, style and colour, left-aligned in
// its box and clipped to it, with a transparent background. The box's size is
// the text size cached in AWMark_TextWidth / AWMark_TextHeight; a value of -1
// there is measured anew on this canvas (the whole text as it stands,
// ampersands included). An "&" underlines the character after it and is not
// drawn; "&&" draws one "&".
void DrawWaterMarkText(QPainter &ACanvas, int AWMark_TextHorAlign, int AWMark_TextVerAlign,
                       int AWMark_TextHorAlignMargin, int AWMark_TextVerAlignMargin,
                       const QString &AWMark_TextStr, const TFont &AWMark_TextFont, int AFrameLeft,
                       int AFrameTop, int AFrameWidth, int AFrameHeight);

// Loads the image watermark file as a bitmap (Windows BMP), converted once to
// a 32-bit frame format with its colour bits kept. False when the file is
// missing or is not a readable bitmap; the image is then left null.
bool LoadWaterMarkBitmap(const QString &AFileName, QImage &ABmp);

// The Qt font a watermark font draws with: its character height in pixels
// (as the settings store it), so the text has the same size on any device.
QFont WaterMarkPaintFont(const TFont &AFont);
