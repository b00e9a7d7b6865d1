// The capture rectangle and the record border on the test desktop: the
// window shape leaves only the 2-pixel frame, the colours blink at their
// intervals, and the capture rectangle is dragged with the real pointer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTimer>

#include "selection/DeskDriver.h"
#include "selection/UnitRecordBorder.h"
#include "selection/UnitRect.h"

namespace {

const QColor Teal(10, 120, 130);

QRegion FrameRegion(int w, int h) {
  return QRegion(0, 0, w, h).subtracted(QRegion(2, 2, w - 4, h - 4));
}

// Counts the mouse-button releases a widget receives.
class ReleaseCounter : public QObject {
 public:
  explicit ReleaseCounter(QWidget *w) { w->installEventFilter(this); }
  int Count = 0;

 protected:
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() == QEvent::MouseButtonRelease) ++Count;
    return false;
  }
};

// Waits until the colour of (x, y) changes from `from`; the time it took, or
// -1 after limitMs.
qint64 TimeToChange(int x, int y, const QColor &from, int limitMs) {
  QElapsedTimer t;
  t.start();
  if (!QTest::qWaitFor([&] { return ScreenPixel(x, y).rgb() != from.rgb(); }, limitMs)) return -1;
  return t.elapsed();
}

TEST(FrameWindows, OnlyTheFrameIsOnScreen) {
  TBackdrop below(QRect(300, 200, 400, 300), Teal);
  TFmRect rect;
  TFmRecordBorder border;
  struct Case {
    const char *name;
    TFrameWindow *window;
    QColor color;
  } cases[] = {{"capture rectangle", &rect, TFmRect::Magenta}, {"record border", &border, TFmRecordBorder::Blue}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.window->PlaceAround(QRect(350, 250, 200, 100));
    c.window->show();
    EXPECT_EQ(c.window->geometry(), QRect(348, 248, 204, 104));
    EXPECT_EQ(c.window->Region(), QRect(350, 250, 200, 100));
    EXPECT_EQ(c.window->mask(), FrameRegion(204, 104));
    ASSERT_TRUE(ShowsColor(348, 248, c.color));
    KeepScreenshot(QStringLiteral("frame-") + QString(c.name).replace(' ', '-'));
    // Both pixels of every side are the frame; the region and the outside
    // show what lies below.
    for (QPoint p : {QPoint(349, 300), QPoint(551, 300), QPoint(450, 249), QPoint(450, 351), QPoint(551, 351)})
      EXPECT_EQ(ScreenPixel(p.x(), p.y()), c.color) << p.x() << "," << p.y();
    for (QPoint p : {QPoint(350, 250), QPoint(450, 300), QPoint(549, 349), QPoint(347, 300), QPoint(552, 300)})
      EXPECT_EQ(ScreenPixel(p.x(), p.y()), Teal) << p.x() << "," << p.y();
    c.window->hide();
  }

  // The dialog's fields size and move the capture rectangle.
  rect.show();
  rect.FieldsResized(300, 40);
  rect.FieldsMoved(320, 220);
  EXPECT_TRUE(GeometryBecomes(&rect, QRect(318, 218, 304, 44))) << rect.geometry();
  EXPECT_EQ(rect.mask(), FrameRegion(304, 44));
  EXPECT_TRUE(ShowsColor(621, 261, rect.Color()));
  EXPECT_TRUE(ShowsColor(450, 240, Teal));
}

TEST(FrameWindows, Blinking) {
  TBackdrop below(QRect(0, 0, 300, 300), Teal);
  TFmRecordBorder border;
  border.PlaceAround(QRect(50, 50, 100, 100));
  border.SetColor(TFmRecordBorder::Red);
  border.show();
  // Showing starts with blue and the timer; hiding stops the timer.
  ASSERT_TRUE(ShowsColor(48, 48, TFmRecordBorder::Blue));
  EXPECT_TRUE(border.TimerBorderColor->isActive());
  const qint64 toRed = TimeToChange(48, 48, TFmRecordBorder::Blue, 1500);
  EXPECT_GE(toRed, 300);
  EXPECT_LE(toRed, 800);
  EXPECT_EQ(ScreenPixel(48, 48), TFmRecordBorder::Red);
  // Paused: every two seconds.
  border.TimerBorderColor->setInterval(TFmRecordBorder::PausedInterval);
  border.TimerBorderColor->start();
  const qint64 paused = TimeToChange(48, 48, TFmRecordBorder::Red, 3000);
  EXPECT_GE(paused, 1800);
  EXPECT_EQ(ScreenPixel(48, 48), TFmRecordBorder::Blue);
  border.hide();
  EXPECT_FALSE(border.TimerBorderColor->isActive());

  TFmRect rect;
  rect.PlaceAround(QRect(50, 50, 100, 100));
  rect.show();
  ASSERT_TRUE(ShowsColor(48, 48, TFmRect::Magenta));
  const qint64 toGreen = TimeToChange(48, 48, TFmRect::Magenta, 2000);
  EXPECT_GE(toGreen, 800);
  EXPECT_EQ(ScreenPixel(48, 48), TFmRect::Green);
  EXPECT_GE(TimeToChange(48, 48, TFmRect::Green, 2000), 800);
  EXPECT_EQ(ScreenPixel(48, 48), TFmRect::Magenta);
  rect.hide();
  EXPECT_FALSE(rect.TimerBorderColor->isActive());
}

// A mouse event at a screen point, delivered straight to the window.
void SendMouse(QWidget *w, QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QMouseEvent e(type, QPointF(w->mapFromGlobal(global)), QPointF(global), button, buttons, modifiers);
  QApplication::sendEvent(w, &e);
}

TEST(FrameWindows, DraggingTheCaptureRectangle) {
  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  TFmRect rect;
  QSignalSpy dragged(&rect, &TFmRect::Dragged);
  // The dialog's fields answer the drag; a field written at its end must not
  // move the frame again (here it would move it 50 pixels).
  QObject::connect(&rect, &TFmRect::Dragged, &rect, [&](int l, int t) { rect.FieldsMoved(l + 50, t); });

  struct Case {
    const char *name;
    QRect region;        // where the frame starts
    bool pressAtBottom;  // press on the bottom-right pixel of the frame, else on the top-left one
    std::vector<QPoint> moves;  // pointer moves after the press, relative to it
    QPoint expected;     // window position after the release
    bool signalled;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
  } cases[] = {
      {"click without moving", {400, 300, 200, 100}, false, {}, {398, 298}, false},
      {"five pixels are not a drag", {400, 300, 200, 100}, false, {{5, -5}, {-5, 5}}, {398, 298}, false},
      {"six pixels are", {400, 300, 200, 100}, false, {{0, 6}}, {398, 304}, true},
      {"a drag moves the frame", {400, 300, 200, 100}, false, {{3, 3}, {40, 30}}, {438, 328}, true},
      {"back within five pixels still follows", {400, 300, 200, 100}, false, {{20, 0}, {2, 0}}, {400, 298}, true},
      {"pulled back at the left edge", {100, 300, 200, 100}, true, {{-300, 0}}, {-2, 298}, true},
      {"pulled back at the top edge", {100, 100, 200, 100}, true, {{0, -200}}, {98, -2}, true},
      {"pulled back at the right and bottom", {1500, 800, 200, 100}, false, {{900, 900}},
       {screen.width() - 204 + 2, screen.height() - 104 + 2}, true},
      {"a modifier key held is no drag", {400, 300, 200, 100}, false, {{40, 30}}, {398, 298}, false,
       Qt::ControlModifier},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    rect.PlaceAround(c.region);
    rect.show();
    dragged.clear();
    const QPoint start = c.pressAtBottom ? rect.geometry().bottomRight() - QPoint(1, 1) : rect.pos() + QPoint(1, 1);
    SendMouse(&rect, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton, c.modifiers);
    QPoint at = start;
    for (QPoint m : c.moves) {
      at = start + m;
      SendMouse(&rect, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton, c.modifiers);
    }
    SendMouse(&rect, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, c.modifiers);
    EXPECT_EQ(rect.pos(), c.expected);
    EXPECT_FALSE(rect.WndIsDrag);
    ASSERT_EQ(dragged.count(), c.signalled ? 1 : 0);
    if (c.signalled) {
      EXPECT_EQ(dragged[0], (QList<QVariant>{c.expected.x() + 2, c.expected.y() + 2}));
    }
    rect.hide();
  }

  // With the real pointer: the frame follows and lands where it was dropped.
  rect.PlaceAround(QRect(400, 300, 200, 100));
  rect.show();
  ASSERT_TRUE(ShowsColor(399, 299, rect.Color()));
  ReleaseCounter releases(&rect);
  dragged.clear();
  ASSERT_TRUE(XDo({"mousemove", "399", "299", "mousedown", "1", "mousemove", "420", "310", "sleep", "0.05",
                   "mousemove", "500", "400", "sleep", "0.05", "mousemove", "601", "451", "sleep", "0.05", "mouseup",
                   "1"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return releases.Count == 1; }, 3000));
  EXPECT_TRUE(GeometryBecomes(&rect, QRect(600, 450, 204, 104))) << rect.geometry();
  EXPECT_EQ(dragged.count(), 1);
  EXPECT_TRUE(ShowsColor(601, 451, rect.Color()));
}

TEST(FrameWindows, ClicksInsideGoToTheWindowBelow) {
  TBackdrop below(QRect(300, 200, 400, 300), Teal);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&below));
  TFmRect rect;
  ReleaseCounter onFrame(&rect);
  rect.PlaceAround(QRect(350, 250, 200, 100));
  rect.show();
  ASSERT_TRUE(ShowsColor(348, 248, rect.Color()));
  ASSERT_TRUE(XDo({"mousemove", "450", "300", "click", "1"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return below.Clicks == 1; }, 3000));
  ASSERT_TRUE(XDo({"mousemove", "349", "300", "click", "1"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return onFrame.Count == 1; }, 3000));
  EXPECT_EQ(below.Clicks, 1);
}

}  // namespace
