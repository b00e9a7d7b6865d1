/*
 * Checks the watermark drawing helpers by painting onto a canvas filled with one colour and
 * comparing pixels. The image cases paint a pattern in which every pixel encodes its own
 * coordinates, so each canvas pixel can be matched to the image pixel expected at that spot, or to
 * the background outside the expected box. The text fixture draws with a non-antialiased font and
 * checks where the ink lands against WaterMarkBox. AWMark_TextWidth and AWMark_TextHeight hold a
 * measured size that carries over from one draw to the next, so a test resets them to -1 whenever
 * a text must be measured anew.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <thread>

#include "settings/UnitDef.h"
#include "settings/UnitWaterMark.h"

namespace {

// Its blue byte 0x56 has the top bit clear, while every pattern pixel's blue has 0x80 set, so no
// image pixel can be mistaken for background.
const QRgb Background = qRgb(0x12, 0x34, 0x56);

// Every pixel of the pattern tells where in the image it came from.
QImage Pattern(int w, int h, QImage::Format format = QImage::Format_RGB32) {
  QImage img(w, h, format);
  // Red and green hold the low bytes of x and y, and blue holds 0x80 plus the high bits, so pixel
  // (300, 5) becomes red 44, green 5, blue 0x88. Colours stay distinct for images up to 4096 by
  // 2048, well above the 800 by 600 used here.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.setPixel(x, y, qRgb(x & 0xFF, y & 0xFF, 0x80 | ((x >> 8) << 3) | (y >> 8)));
  return img;
}

QImage Canvas(int w, int h) {
  QImage c(w, h, QImage::Format_RGB32);
  c.fill(Background);
  return c;
}

// Hor and Ver are alignment codes: 0 is left or top, 1 is centre, 2 is right or bottom, and by the
// cases below any other code acts as left or top. The frame is the region of the canvas that
// alignment works against.
struct ImageCase {
  const char *Name;
  int CanvasW, CanvasH, ImageW, ImageH;
  int Hor, Ver, HorMargin, VerMargin;
  int FrameL, FrameT, FrameW, FrameH;
  int L, T, R, B;  // expected box, right and bottom exclusive; R <= L: nothing drawn
};

// Where the image lands for each alignment, margin and frame, and how it is cut.
const ImageCase ImageCases[] = {
    {"left top, margins 8", 640, 480, 100, 50, 0, 0, 8, 8, 0, 0, 640, 480, 8, 8, 108, 58},
    {"right bottom, margins 8", 640, 480, 100, 50, 2, 2, 8, 8, 0, 0, 640, 480, 532, 422, 632, 472},
    {"centre centre ignores margins", 640, 480, 100, 50, 1, 1, 8, 8, 0, 0, 640, 480, 270, 215, 370, 265},
    {"letterbox, top", 640, 480, 100, 50, 0, 0, 0, 0, 0, 60, 640, 360, 0, 60, 100, 110},
    {"letterbox, bottom", 640, 480, 100, 50, 0, 2, 0, 0, 0, 60, 640, 360, 0, 370, 100, 420},
    {"pillarbox, right", 640, 480, 100, 50, 2, 0, 0, 0, 80, 0, 480, 480, 460, 0, 560, 50},
    {"image larger than the frame", 640, 480, 800, 600, 0, 0, 0, 0, 0, 0, 640, 480, 0, 0, 640, 480},
    {"wide image centred shows its left part", 64, 48, 100, 10, 1, 0, 0, 0, 0, 0, 64, 48, 0, 0, 64, 10},
    {"wide image right-aligned", 64, 48, 100, 10, 2, 0, 4, 0, 0, 0, 64, 48, 0, 0, 60, 10},
    {"tall image centred", 64, 48, 10, 100, 0, 1, 0, 0, 0, 0, 64, 48, 0, 0, 10, 48},
    {"unknown codes are left and top", 64, 48, 10, 10, 7, -1, 3, 4, 0, 0, 64, 48, 3, 4, 13, 14},
    {"negative margin reaches past the canvas", 64, 48, 10, 10, 0, 0, -4, 0, 0, 0, 64, 48, -4, 0, 6, 10},
    {"right margin wider than the frame", 64, 48, 10, 10, 2, 0, 70, 0, 0, 0, 64, 48, 0, 0, 0, 0},
    {"left margin past the frame", 64, 48, 10, 10, 0, 0, 64, 0, 0, 0, 64, 48, 0, 0, 0, 0},
    {"bottom margin taller than the frame", 64, 48, 10, 10, 0, 2, 0, 60, 0, 0, 64, 48, 0, 0, 0, 0},
};

// Worked case: right-bottom alignment on a 640 by 480 frame with a 100 by 50 image and margins of
// 8 gives L = 640 - 8 - 100 = 532 and T = 480 - 8 - 50 = 422. A right-aligned image wider than its
// frame is cut to the room the margin leaves, 64 - 4 = 60 columns, and shows its left edge at x 0.
TEST(WaterMarkImage, PlacementAndClipping) {
  for (const ImageCase &c : ImageCases) {
    SCOPED_TRACE(c.Name);
    const QImage bmp = Pattern(c.ImageW, c.ImageH);
    QImage canvas = Canvas(c.CanvasW, c.CanvasH);
    {
      QPainter p(&canvas);
      DrawWaterMarkImage(p, bmp, c.Hor, c.Ver, c.HorMargin, c.VerMargin, c.FrameL, c.FrameT,
                         c.FrameW, c.FrameH);
    }
    int wrong = 0;
    for (int y = 0; y < canvas.height(); ++y)
      for (int x = 0; x < canvas.width(); ++x) {
        // When R <= L or B <= T this is false everywhere, so those cases expect only background. A
        // negative L shifts the image, so in the negative-margin case canvas column 0 shows image
        // column 4.
        const bool inside = x >= c.L && x < c.R && y >= c.T && y < c.B;
        const QRgb want = inside ? bmp.pixel(x - c.L, y - c.T) : Background;
        // wrong grows only on a mismatch, and only the first three mismatches are printed; the
        // total is checked after the loop.
        if (canvas.pixel(x, y) != want && wrong++ < 3)
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << canvas.pixel(x, y)
                        << " not " << want;
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(WaterMarkImage, CopiesColourBitsIgnoringAlpha) {
  QImage bmp(4, 2, QImage::Format_ARGB32);
  bmp.fill(qRgba(200, 100, 50, 0));  // fully transparent, yet its colour is copied
  bmp.setPixel(1, 0, qRgba(10, 20, 30, 128));
  QImage canvas = Canvas(8, 8);
  {
    QPainter p(&canvas);
    // Margins of 1,1 put image pixel (0,0) at canvas (1,1), so the image covers columns 1 to 4 and
    // rows 1 to 2.
    DrawWaterMarkImage(p, bmp, 0, 0, 1, 1, 0, 0, 8, 8);
  }
  EXPECT_EQ(canvas.pixel(1, 1), qRgb(200, 100, 50));
  EXPECT_EQ(canvas.pixel(2, 1), qRgb(10, 20, 30));
  // (0,0) lies in the margin and column 5 is just past the image, so both keep the background.
  EXPECT_EQ(canvas.pixel(0, 0), Background);
  EXPECT_EQ(canvas.pixel(5, 1), Background);
}

// A bitmap is judged by its content: a PNG saved under a .bmp name is refused, and so are a
// missing file, an empty name and a folder. Each refusal must leave the output image null, even
// though the earlier successful load filled it.
TEST(WaterMarkImage, LoadsBitmapsOnly) {
  QTemporaryDir dir;
  const QImage pattern = Pattern(20, 10);
  ASSERT_TRUE(pattern.save(dir.filePath("mark.bmp"), "BMP"));
  ASSERT_TRUE(pattern.save(dir.filePath("png-named.bmp"), "PNG"));

  QImage bmp;
  ASSERT_TRUE(LoadWaterMarkBitmap(dir.filePath("mark.bmp"), bmp));
  EXPECT_EQ(bmp.size(), QSize(20, 10));
  EXPECT_EQ(bmp.pixel(13, 7), pattern.pixel(13, 7));
  for (const char *bad : {"png-named.bmp", "missing.bmp", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(LoadWaterMarkBitmap(bad[0] ? dir.filePath(bad) : QString(), bmp));
    EXPECT_TRUE(bmp.isNull());
  }
  EXPECT_FALSE(LoadWaterMarkBitmap(dir.path(), bmp));  // a folder
}

// ---------------------------------------------------------------- text
class WaterMarkText : public ::testing::Test {
 protected:
  // Setting both cache fields to -1 means the text is not measured yet. The non-antialiased font
  // keeps every ink pixel in the exact font colour, which the colour checks depend on.
  void SetUp() override {
    AWMark_TextWidth = AWMark_TextHeight = -1;
    Font.Font = QFont(QStringLiteral("DejaVu Sans"));
    Font.Font.setPointSize(14);
    // The test expects this value to paint pure red, qRgb(255, 0, 0), so its low byte is the red
    // channel.
    Font.Color = 0x0000FF;  // red
    Font.Quality = fqNonAntialiased;
    Font.SyncFontHints();
  }
  QImage Draw(const QString &text, int hor, int ver, int hm, int vm, QSize size = {200, 80},
              QRect frame = {}) {
    QImage canvas = Canvas(size.width(), size.height());
    if (frame.isNull()) frame = canvas.rect();
    QPainter p(&canvas);
    DrawWaterMarkText(p, hor, ver, hm, vm, text, Font, frame.x(), frame.y(), frame.width(),
                      frame.height());
    return canvas;
  }
  // Bounding rectangle of the pixels that differ from the background.
  static QRect Ink(const QImage &img, int *count = nullptr) {
    // Each differing pixel is joined in as a 1 by 1 rectangle; with no ink the result stays a null
    // QRect, which the no-room test relies on.
    QRect r;
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (img.pixel(x, y) != Background) {
          r |= QRect(x, y, 1, 1);
          ++n;
        }
    if (count) *count = n;
    return r;
  }
  TFont Font;
};

TEST_F(WaterMarkText, DrawsInFontColourInsideItsBoxWithoutBackground) {
  struct Case { int Hor, Ver, HorMargin, VerMargin; };
  for (const Case c : {Case{0, 0, 8, 8}, Case{2, 2, 8, 8}, Case{1, 1, 30, 30}, Case{2, 0, 0, 5}}) {
    SCOPED_TRACE(testing::Message() << c.Hor << "/" << c.Ver);
    // Each case resets the cache, so the text is measured again and the expected box is computed
    // from that fresh size with the same alignment and margins on the 200 by 80 frame.
    AWMark_TextWidth = AWMark_TextHeight = -1;
    const QImage img = Draw(QStringLiteral("Kestrova"), c.Hor, c.Ver, c.HorMargin, c.VerMargin);
    ASSERT_GT(AWMark_TextWidth, 0);
    ASSERT_GT(AWMark_TextHeight, 0);
    const TWaterMarkBox b = WaterMarkBox(img.rect(), AWMark_TextWidth, AWMark_TextHeight, c.Hor, c.Ver,
                                         c.HorMargin, c.VerMargin, 0, 0, 200, 80);
    int count = 0;
    const QRect ink = Ink(img, &count);
    EXPECT_GT(count, 40);
    EXPECT_TRUE(QRect(b.L, b.T, b.R - b.L, b.B - b.T).contains(ink))
        << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height();
    // The letters start at the box's left edge (within a glyph's side bearing).
    EXPECT_LE(ink.left() - b.L, 3);
    // Only letters are painted, and in the font's colour: no background box.
    for (int y = ink.top(); y <= ink.bottom(); ++y)
      for (int x = ink.left(); x <= ink.right(); ++x) {
        if (img.pixel(x, y) != Background) {
          ASSERT_EQ(img.pixel(x, y), qRgb(255, 0, 0));
        }
      }
  }
}

// The first draw caches the size of "Hi". The longer text then keeps that size at the top left, so
// its ink must end by column w - 1 and row h - 1. After a reset the long text is measured itself
// and must be more than three times as wide.
TEST_F(WaterMarkText, SizeIsMeasuredOnceAndTheCachedBoxClips) {
  Draw(QStringLiteral("Hi"), 0, 0, 0, 0);
  const int w = AWMark_TextWidth, h = AWMark_TextHeight;
  ASSERT_GT(w, 0);
  // A later frame with a longer text keeps the measured size and is cut to it.
  const QImage img = Draw(QStringLiteral("Hi there, a much longer text"), 0, 0, 0, 0);
  EXPECT_EQ(AWMark_TextWidth, w);
  EXPECT_EQ(AWMark_TextHeight, h);
  const QRect ink = Ink(img);
  EXPECT_LE(ink.right(), w - 1);
  EXPECT_LE(ink.bottom(), h - 1);
  // Measured anew when the cache is reset.
  AWMark_TextWidth = AWMark_TextHeight = -1;
  Draw(QStringLiteral("Hi there, a much longer text"), 0, 0, 0, 0);
  EXPECT_GT(AWMark_TextWidth, 3 * w);
}

TEST_F(WaterMarkText, AmpersandUnderlinesTheNextCharacter) {
  // Reference renderings: the text drawn as it should look, without any
  // ampersand processing, at the box's corner.
  auto reference = [this](const QString &text, bool underline) {
    // Plain QPainter::drawText without the mnemonic flag shows an ampersand as an ordinary
    // character, so this gives the expected look directly.
    QImage canvas = Canvas(200, 80);
    QPainter p(&canvas);
    QFont f = WaterMarkPaintFont(Font);
    f.setUnderline(underline);
    p.setFont(f);
    p.setPen(QColor(255, 0, 0));
    p.drawText(QRect(0, 0, 200, 80), Qt::AlignLeft | Qt::AlignTop, text);
    return canvas;
  };
  // A doubled ampersand draws as a single one, yet the cached width below is measured on the raw
  // four-character text.
  EXPECT_EQ(Draw(QStringLiteral("A&&B"), 0, 0, 0, 0), reference(QStringLiteral("A&B"), false));
  // The measured width is that of the text as typed, ampersands included.
  const QFontMetrics fm(WaterMarkPaintFont(Font));
  EXPECT_EQ(AWMark_TextWidth, fm.horizontalAdvance(QStringLiteral("A&&B")));

  // The reset makes "&W" get measured on its own; the reference underlines its whole string, which
  // here is only the W.
  AWMark_TextWidth = AWMark_TextHeight = -1;
  EXPECT_EQ(Draw(QStringLiteral("&W"), 0, 0, 0, 0), reference(QStringLiteral("W"), true));
}

TEST_F(WaterMarkText, NothingDrawnWhenMarginsLeaveNoRoom) {
  // Each case leaves no room: a right margin of 250 on a 200-wide frame, a left margin equal to
  // the width, a bottom margin of 90 on 80 rows, and a top margin equal to the height.
  for (auto [hor, ver, hm, vm] : {std::array{2, 0, 250, 0}, std::array{0, 0, 200, 0},
                                  std::array{0, 2, 0, 90}, std::array{0, 0, 0, 80}}) {
    const QImage img = Draw(QStringLiteral("Kestrova"), hor, ver, hm, vm);
    EXPECT_TRUE(Ink(img).isNull()) << hor << " " << ver << " " << hm << " " << vm;
  }
}

TEST_F(WaterMarkText, LetterboxedFrameAndWorkerThread) {
  // Bottom-right of a letterboxed frame: the text stays above the bottom bar.
  QImage onMain, onWorker;
  // The frame spans rows 30 to 209, so bottom-right text must end by row 209 and may start no
  // higher than 210 minus the cached height.
  onMain = Draw(QStringLiteral("Kestrova"), 2, 2, 0, 0, {320, 240}, QRect(0, 30, 320, 180));
  const int w = AWMark_TextWidth, h = AWMark_TextHeight;
  const QRect ink = Ink(onMain);
  EXPECT_LE(ink.bottom(), 240 - 30 - 1);
  EXPECT_GE(ink.top(), 210 - h);
  EXPECT_GE(ink.left(), 320 - w);
  // The frame grabber draws on an engine thread; the result is the same.
  std::thread worker([&] {
    onWorker = Draw(QStringLiteral("Kestrova"), 2, 2, 0, 0, {320, 240}, QRect(0, 30, 320, 180));
  });
  worker.join();
  EXPECT_EQ(onWorker, onMain);
}

}  // namespace
