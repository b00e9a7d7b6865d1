/*
 * Turns the settings' font attributes into what Qt and painting use: the stored negative pixel
 * height, the colour to paint with, and the pitch and quality codes as QFont hints.
 */
#include "settings/TFont.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <cmath>

int TFont::PixelsPerInch() {
  if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
    if (QScreen *s = app->primaryScreen()) return qRound(s->logicalDotsPerInchY());
  return 96;
}

int TFont::Height() const {
  const int size = Font.pointSize() > 0 ? Font.pointSize() : qRound(Font.pointSizeF());
  // Converts points to pixels at PixelsPerInch: 8 points at 96 gives 8*96/72 = 10.67, which rounds
  // to 11 and is stored as -11.
  return -static_cast<int>(std::lround(static_cast<double>(size) * PixelsPerInch() / 72.0));
}

QColor TFont::PaintColor() const {
  if ((Color & 0xFF000000u) == 0xFF000000u) {
    // System colours: only the ones a font is ever given are worth mapping.
    switch (Color & 0xFFu) {
      case 5: return QGuiApplication::palette().color(QPalette::Base);
      case 8: return QGuiApplication::palette().color(QPalette::WindowText);
      case 9: return QGuiApplication::palette().color(QPalette::HighlightedText);
      case 13: return QGuiApplication::palette().color(QPalette::Highlight);
      case 18: return QGuiApplication::palette().color(QPalette::ButtonText);
      default: return QGuiApplication::palette().color(QPalette::WindowText);
    }
  }
  // The low byte is red: 0x0000FF gives QColor(255, 0, 0) and 0xFF0000 gives blue.
  return QColor(Color & 0xFF, (Color >> 8) & 0xFF, (Color >> 16) & 0xFF);
}

void TFont::SyncFontHints() {
  Font.setFixedPitch(Pitch == fpFixed);
  switch (Quality) {
    case fqNonAntialiased: Font.setStyleStrategy(QFont::NoAntialias); break;
    case fqAntialiased:
    case fqClearType:
    case fqClearTypeNatural: Font.setStyleStrategy(QFont::PreferAntialias); break;
    default: Font.setStyleStrategy(QFont::PreferDefault); break;
  }
}

bool operator==(const TFont &a, const TFont &b) {
  return a.Font == b.Font && a.Color == b.Color && a.Charset == b.Charset &&
         a.Orientation == b.Orientation && a.Pitch == b.Pitch && a.Quality == b.Quality;
}
