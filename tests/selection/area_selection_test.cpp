// Dragging out an area with the real pointer on the test desktop, from a
// modal dialog as the Record Area dialog does.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QTimer>
#include <QWindow>
#include <sstream>

#include "app/Forms.h"
#include "app/UnitMain.h"
#include "selection/DeskDriver.h"
#include "selection/UnitRect.h"
#include "selection/UnitSelectArea.h"
#include "selection/UnitSetRect.h"
#include "settings/UnitDef.h"
#include "support/TempHome.h"

#include "support/OnScreen.h"

namespace {

const QColor Teal(10, 120, 130);

class AreaSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettingsToInitial();
    CreateForms();
    FmMain->show();
    QCoreApplication::processEvents();
    FmRect->PlaceAround(QRect(100, 100, 300, 200));
    Dialog.setObjectName("FmRecordAreaTip");
    Dialog.resize(338, 228);
  }
  void TearDown() override { FreeForms(); }

  // Runs the selection from inside the dialog's modal loop, with a gesture
  // of the real pointer once the selection waits for it (none when the
  // gesture is empty). Returns what the
  // selection returned; the dialog's modal loop must still run afterwards.
  bool Select(const QStringList &gesture) {
    bool chosen = false;
    Fields = QRect();
    FieldsSet = 0;
    DialogWasVisible = false;
    std::unique_ptr<TXDoWhen> drive;
    if (!gesture.isEmpty()) drive = std::make_unique<TXDoWhen>([] { return FmSetRect->Selecting(); }, gesture);
    QTimer::singleShot(0, &Dialog, [&] {
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&Dialog, 3000));
      // (Once the toolkit has heard where the window manager put it.)
      (void)QTest::qWaitFor([&] { return OnScreen(Dialog) == Dialog.geometry().topLeft(); }, 3000);
      DialogPos = OnScreen(Dialog);
      FmRect->show();
      chosen = FmSetRect->SelectArea(&Dialog, [&](const QRect &r) {
        Fields = r;
        ++FieldsSet;
        FmRect->FieldsResized(r.width(), r.height());
        FmRect->FieldsMoved(r.left(), r.top());
      });
      // Back on the screen where it was, its modal loop still running.
      DialogWasVisible = Dialog.isVisible() && QTest::qWaitForWindowExposed(&Dialog, 3000) &&
                         QTest::qWaitFor(
                             [&] { return OnScreen(Dialog) == DialogPos && Dialog.geometry().topLeft() == DialogPos; },
                             3000);
      std::ostringstream state;
      state << "dialog visible " << Dialog.isVisible() << ", exposed " << Dialog.windowHandle()->isExposed()
            << ", at " << OnScreen(Dialog) << ", to the toolkit " << Dialog.geometry().topLeft() << " (was "
            << DialogPos << ")";
      DialogState = state.str();
      if (!ScreenshotAfter.isEmpty()) KeepScreenshot(ScreenshotAfter);
      Dialog.accept();
    });
    EXPECT_EQ(Dialog.exec(), QDialog::Accepted);  // hidden meanwhile, but the modal loop ran on
    if (drive) {
      EXPECT_TRUE(drive->Done());
    }
    return chosen;
  }

  TempHome home;
  QDialog Dialog;
  QRect Fields;
  int FieldsSet = 0;
  bool DialogWasVisible = false;
  QPoint DialogPos;
  std::string DialogState;
  QString ScreenshotAfter;  // kept once the windows are back
};

QStringList Move(int x, int y) { return {"mousemove", QString::number(x), QString::number(y)}; }

TEST_F(AreaSelection, DragsInEveryDirectionGiveTheSameArea) {
  const QStringList down{"mousedown", "1"}, up{"mouseup", "1"};
  struct Case {
    const char *name;
    QStringList gesture;
    QRect fields;
  } cases[] = {
      {"left to right", Move(500, 300) + down + Move(600, 380) + Move(700, 450) + up, {498, 298, 204, 154}},
      {"right to left", Move(700, 450) + down + Move(600, 380) + Move(500, 300) + up, {498, 298, 204, 154}},
      {"bottom to top", Move(500, 450) + down + Move(700, 300) + up, {498, 298, 204, 154}},
      {"a release on the start row goes on",
       Move(500, 300) + down + Move(700, 300) + up + down + Move(700, 450) + up, {498, 298, 204, 154}},
      {"a release on the start column goes on",
       Move(500, 300) + down + Move(500, 450) + up + down + Move(700, 450) + up, {498, 298, 204, 154}},
      {"from the left edge", Move(0, 300) + down + Move(200, 400) + up, {-2, 298, 204, 104}},
      {"a tiny drag", Move(500, 300) + down + Move(503, 302) + up, {498, 298, 7, 6}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Select(c.gesture));
    EXPECT_EQ(FieldsSet, 1);
    EXPECT_EQ(Fields, c.fields);
    EXPECT_EQ(FmSelectArea->LabelSize->text(),
              QString("%1 * %2").arg(c.fields.width()).arg(c.fields.height()));
    // Everything is back: the dialog, the main window, the capture rectangle
    // around the new area; the selection's own windows are gone.
    EXPECT_TRUE(DialogWasVisible) << DialogState;
    EXPECT_TRUE(FmMain->isVisible());
    EXPECT_TRUE(FmRect->isVisible());
    EXPECT_TRUE(GeometryBecomes(FmRect, c.fields.adjusted(-2, -2, 2, 2))) << FmRect->geometry();
    EXPECT_FALSE(FmSetRect->isVisible());
    EXPECT_FALSE(FmSelectArea->isVisible());
    EXPECT_GE(VideoLeft, 0);
  }
}

TEST_F(AreaSelection, OverlayShowsTheAreaTranslucentlyWhileDragging) {
  TBackdrop below(QRect(400, 200, 500, 400), Teal);
  ASSERT_TRUE(ShowsColor(450, 250, Teal));
  QRect seenGeometry;
  QString seenLabel;
  QColor seenInside, seenOutside;
  bool mainHidden = false, rectHidden = false;
  QTimer look;
  look.setInterval(10);
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (!FmSelectArea->isVisible() || FmSelectArea->geometry() != QRect(498, 298, 204, 154)) return;
    look.stop();
    QTest::qWait(100);  // let the display catch up
    seenGeometry = FmSelectArea->geometry();
    seenLabel = FmSelectArea->LabelSize->text();
    seenInside = ScreenPixel(505, 305);
    seenOutside = ScreenPixel(450, 250);
    mainHidden = !FmMain->isVisible();
    rectHidden = !FmRect->isVisible();
    KeepScreenshot("area-selection-dragging");
  });
  look.start();
  EXPECT_TRUE(Select(Move(500, 300) + QStringList{"mousedown", "1"} + Move(700, 450) +
                     QStringList{"sleep", "1", "mouseup", "1"}));
  EXPECT_EQ(seenGeometry, QRect(498, 298, 204, 154));
  EXPECT_EQ(seenLabel, "204 * 154");
  // Half grey over what lies below.
  EXPECT_NEAR(seenInside.red(), (Teal.red() + 128) / 2, 2);
  EXPECT_NEAR(seenInside.green(), (Teal.green() + 128) / 2, 2);
  EXPECT_NEAR(seenInside.blue(), (Teal.blue() + 128) / 2, 2);
  EXPECT_EQ(seenOutside, Teal);
  EXPECT_TRUE(mainHidden);
  EXPECT_TRUE(rectHidden);
}

TEST_F(AreaSelection, EscapeAndARefusedGrabLeaveEverythingAsItWas) {
  // Escape in the middle of a drag.
  ScreenshotAfter = "area-selection-escaped";
  EXPECT_FALSE(Select(Move(500, 300) + QStringList{"mousedown", "1"} + Move(600, 400) +
                      QStringList{"key", "Escape", "mouseup", "1"}));
  EXPECT_EQ(FieldsSet, 0);
  EXPECT_TRUE(DialogWasVisible) << DialogState;
  EXPECT_TRUE(FmMain->isVisible());
  EXPECT_TRUE(FmRect->isVisible());
  EXPECT_TRUE(GeometryBecomes(FmRect, QRect(98, 98, 304, 204))) << FmRect->geometry();
  EXPECT_FALSE(FmSetRect->isVisible());
  EXPECT_FALSE(FmSelectArea->isVisible());

  // Another client holds the pointer: the selection cannot start.
  x11::X11Connection other;
  ASSERT_EQ(XGrabPointer(other.Get(), other.Root(), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, None,
                         None, CurrentTime),
            GrabSuccess);
  XSync(other.Get(), False);
  EXPECT_FALSE(Select({}));
  XUngrabPointer(other.Get(), CurrentTime);
  XSync(other.Get(), False);
  EXPECT_EQ(FieldsSet, 0);
  EXPECT_TRUE(DialogWasVisible) << DialogState;
  EXPECT_TRUE(FmMain->isVisible());
  EXPECT_TRUE(FmRect->isVisible());
  EXPECT_FALSE(FmSetRect->isVisible());

  // And the next selection works.
  EXPECT_TRUE(Select(Move(500, 300) + QStringList{"mousedown", "1"} + Move(540, 340) + QStringList{"mouseup", "1"}));
  EXPECT_EQ(Fields, QRect(498, 298, 44, 44));
}

}  // namespace
