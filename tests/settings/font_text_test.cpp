/*
 * Tests the text form of a font: StrToFont parses a string into a TFont, FontToStr writes one
 * back, and a round trip must give the same string. Fields are hexadecimal with eight-digit length
 * prefixes for the name and the style list. Any malformed text replaces the whole font with
 * MenuFont(), while an empty text leaves the font unchanged.
 */
#include <gtest/gtest.h>

#include "settings/UnitDef.h"

namespace {

const QString ArialBoldRed =
    "00000001000000FFFFFFFFF00000000000000000000000000000000C00000005Arial00000008[fsBold]";

TEST(FontText, ExampleReadsAndWritesBackIdentically) {
  // Height() depends on the screen resolution, so this assert stops the test early on a desktop at
  // another dpi.
  ASSERT_EQ(TFont::PixelsPerInch(), 96) << "the test desktop runs at 96 dpi";
  TFont f = DefaultWindowFont();
  StrToFont(f, ArialBoldRed);
  EXPECT_EQ(f.Font.family(), "Arial");
  EXPECT_EQ(f.Font.pointSize(), 12);
  EXPECT_TRUE(f.Font.bold());
  EXPECT_FALSE(f.Font.italic());
  // The low byte of Color is red: 0x000000FF paints as QColor(255, 0, 0).
  EXPECT_EQ(f.Color, 0x000000FFu);
  EXPECT_EQ(f.PaintColor(), QColor(255, 0, 0));
  // 12 pt at 96 dpi is 12 × 96 / 72 = 16 pixels, and the height is given as a negative number.
  EXPECT_EQ(f.Height(), -16);
  EXPECT_EQ(FontToStr(f), ArialBoldRed);
}

TEST(FontText, AllFieldsRoundTrip) {
  TFont f;
  f.Font = QFont("DejaVu Sans");
  f.Font.setPointSize(20);
  f.Font.setItalic(true);
  f.Font.setUnderline(true);
  f.Font.setStrikeOut(true);
  f.Color = 0x00123456;
  // 0x1CC written through the 8-bit field comes out as CC, which the next check reads from the
  // first eight hex digits.
  f.Charset = 0x1CC;  // only the low 8 bits are kept
  f.Orientation = 900;
  f.Pitch = fpFixed;
  f.Quality = fqClearType;
  const QString s = FontToStr(f);
  EXPECT_EQ(s.mid(0, 8), "000000CC");
  // The style list carries its length as eight hex digits: "[fsItalic,fsUnderline,fsStrikeOut]" is
  // 34 characters, hence 00000022. "[]" gets 00000002.
  EXPECT_TRUE(s.endsWith("00000022[fsItalic,fsUnderline,fsStrikeOut]")) << s.toStdString();
  TFont back = DefaultWindowFont();
  StrToFont(back, s);
  EXPECT_EQ(FontToStr(back), s);
  EXPECT_EQ(back.Orientation, 900);
  EXPECT_EQ(back.Pitch, fpFixed);
  EXPECT_EQ(back.Quality, fqClearType);
  // Plain style is "[]".
  TFont plain = DefaultWindowFont();
  EXPECT_TRUE(FontToStr(plain).endsWith("00000002[]"));
}

TEST(FontText, BadTextFallsBackToMenuFontAndEmptyKeepsFont) {
  const TFont menu = MenuFont();
  struct Case {
    const char *why;
    QString text;
  } cases[] = {
      {"not hexadecimal", "XYZ"},
      {"too short", ArialBoldRed.left(60)},
      {"name longer than the text", ArialBoldRed.left(56) + "000000FFArial"},
      {"unknown style", ArialBoldRed.left(69) + "00000009[fsBlink]"},
      {"style without brackets", ArialBoldRed.left(69) + "00000006fsBold"},
      {"hex field with a sign", "+0000001" + ArialBoldRed.mid(8)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    TFont f = DefaultWindowFont();
    StrToFont(f, c.text);
    // Each failure resets every field to the menu font, not just the field that failed to parse.
    EXPECT_TRUE(f == menu);
  }
  TFont keep = DefaultWindowFont();
  StrToFont(keep, ArialBoldRed);
  // An empty text is no failure: the previous parse (Arial) stays in place.
  StrToFont(keep, QString());
  EXPECT_EQ(FontToStr(keep), ArialBoldRed);
}

}  // namespace
