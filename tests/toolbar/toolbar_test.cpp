// The toolbar on its own: the time/size text and dragging it with the real
// pointer.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "app/Forms.h"
#include "app/UnitMain.h"
#include "app/UnitToolBar.h"
#include "selection/DeskDriver.h"
#include "settings/UnitDef.h"
#include "settings/UnitLanguages.h"
#include "support/OnScreen.h"
#include "support/TempHome.h"

namespace {

TEST(ToolBarText, TimeAndSize) {
  struct Case {
    const char *locale;
    int64_t seconds;
    double megabytes;
    const char *text;
  } cases[] = {
      {"en", 0, 0, "00:00:00   0.0MB"},
      {"en", 65, 12.3, "00:01:05   12.3MB"},
      {"en", 3599, 0.04, "00:59:59   0.0MB"},
      {"en", 3600, 1234.5, "01:00:00   1,234.5MB"},
      {"en", 100 * 3600 + 61, 1048576, "100:01:01   1,048,576.0MB"},  // hours keep all their digits
      {"de", 3600, 1234.5, "01:00:00   1.234,5MB"},                    // the user's separators
  };
  const QLocale before;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
    const auto bytes = static_cast<int64_t>(c.megabytes * 1048576.0 + 0.5);
    EXPECT_EQ(ProgressText(c.seconds * 1000000 + 999999, bytes), c.text);  // whole seconds, cut down
    EXPECT_EQ(TimeIntToTimeStr(c.seconds), QString::fromLatin1(c.text).section(' ', 0, 0));
  }
  QLocale::setDefault(before);
}

// Drags with the real pointer: xdotool presses, moves and releases while the
// event loop runs, so the toolbar sees each step as a user's hand makes it.
class ToolBarWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettingsToInitial();
    CurrentLanguage = "Default(English)";
    CreateForms();
    QCoreApplication::processEvents();
    FmToolBar->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(FmToolBar));
  }
  void TearDown() override { FreeForms(); }

  struct ReleaseSeen : QObject {
    bool Released = false;
    bool eventFilter(QObject *, QEvent *e) override {
      if (e->type() == QEvent::MouseButtonRelease) Released = true;
      return false;
    }
  };
  // True once the toolbar is at r for the toolkit and on the X server: a move
  // of a managed window takes effect when the window manager has granted it,
  // while the toolkit takes the new place at once.
  static bool PlacedAt(const QRect &r) {
    return QTest::qWaitFor([&] { return FmToolBar->geometry() == r && OnScreen(*FmToolBar) == r.topLeft(); }, 10000);
  }
  // Presses at `grab` inside the toolbar, moves the pointer by `by` and releases.
  static bool Drag(QPoint grab, QPoint by) {
    const QPoint from = FmToolBar->pos() + grab, to = from + by;
    QProcess xdo;
    xdo.start(QStringLiteral("xdotool"),
              {"mousemove", QString::number(from.x()), QString::number(from.y()), "sleep", "0.1", "mousedown", "1",
               "sleep", "0.1", "mousemove", QString::number(to.x()), QString::number(to.y()), "sleep", "0.1",
               "mouseup", "1"});
    // The release reaches the toolbar once the window manager has let the
    // press through (it may hold the whole drag and pass it on at once).
    ReleaseSeen seen;
    FmToolBar->installEventFilter(&seen);
    const bool finished = QTest::qWaitFor([&] { return xdo.state() == QProcess::NotRunning; }, 10000);
    const bool released = QTest::qWaitFor([&] { return seen.Released; }, 10000);
    FmToolBar->removeEventFilter(&seen);
    return finished && released && xdo.exitStatus() == QProcess::NormalExit && xdo.exitCode() == 0;
  }
  TempHome home;
};

TEST_F(ToolBarWindow, LongTimeTextFitsTheLabel) {
  QLocale::setDefault(QLocale(QLocale::English));
  const qreal normal = FmToolBar->font().pointSizeF();
  for (const QString &text : {ProgressText(0, 0), ProgressText(3600000000, 1294467072), ProgressText(0, 0)}) {
    SCOPED_TRACE(text.toStdString());
    FmToolBar->SetTimeText(text);
    const QLabel *l = FmToolBar->LabelTime;
    EXPECT_EQ(l->text(), text);
    EXPECT_LE(l->fontMetrics().horizontalAdvance(text), l->contentsRect().width());
    if (text.size() < 17) {
      EXPECT_EQ(l->font().pointSizeF(), normal) << "a short text keeps the toolbar's font";
    } else {
      EXPECT_GT(QFontMetrics(FmToolBar->font()).horizontalAdvance(text), l->contentsRect().width())
          << "in the toolbar's own font it would be cut off";
    }
  }
  QLocale::setDefault(QLocale::system());
}

TEST_F(ToolBarWindow, NoticeShowsUnderTheButtonsAndGoesAgain) {
  const QRect stop = FmToolBar->SBtnStop->geometry(), time = FmToolBar->LabelTime->geometry();
  const QSize bar = FmToolBar->size();
  const QString text = QStringLiteral("No microphone: recording the computer's sound only.");
  FmToolBar->ShowNotice(text);
  QCoreApplication::processEvents();
  const QLabel *n = FmToolBar->LabelNotice;
  EXPECT_TRUE(n->isVisible());
  EXPECT_EQ(n->text(), text);
  EXPECT_GE(n->y(), stop.bottom()) << "below the buttons";
  EXPECT_LE(n->geometry().bottom(), FmToolBar->height()) << "inside the toolbar";
  EXPECT_GT(FmToolBar->height(), bar.height());
  EXPECT_EQ(FmToolBar->SBtnStop->geometry(), stop) << "the buttons keep their row";
  EXPECT_EQ(FmToolBar->LabelTime->geometry(), time);
  EXPECT_EQ(FmToolBar->toolTip(), text);
  FmToolBar->HideNotice();
  QCoreApplication::processEvents();
  EXPECT_FALSE(n->isVisible());
  EXPECT_EQ(FmToolBar->size(), bar);
  EXPECT_EQ(FmToolBar->SBtnStop->geometry(), stop);
  EXPECT_TRUE(FmToolBar->UnseenNotices().isEmpty());

  // Below the screen (a full-screen recording): kept for the end instead.
  FmToolBar->move(0, QGuiApplication::primaryScreen()->geometry().height() + 100);
  FmToolBar->ShowNotice(text);
  QCoreApplication::processEvents();
  EXPECT_FALSE(n->isVisible());
  EXPECT_EQ(FmToolBar->size(), bar);
  EXPECT_EQ(FmToolBar->UnseenNotices(), QStringList{text});
}

TEST_F(ToolBarWindow, MovesPastFivePixelsAndIsPulledBackOnScreen) {
  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  struct Case {
    const char *why;
    QPoint start, grab, by, end;
  } cases[] = {
      {"partly off the right edge", {1500, 500}, {200, 15}, {300, 0}, {screen.width() - 280, 500}},
      {"off the left and top edges", {100, 100}, {200, 15}, {-250, -105}, {0, 0}},
      {"off the bottom edge", {800, screen.height() - 80}, {200, 5}, {0, 70}, {800, screen.height() - 30}},
      {"grabbed on the panel's border", {800, 500}, {278, 28}, {-40, 30}, {760, 530}},
      {"5 pixels both ways stays", {800, 500}, {200, 15}, {5, 5}, {800, 500}},
      {"6 pixels down moves", {800, 500}, {200, 15}, {0, 6}, {800, 506}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.why);
    FmToolBar->move(c.start);
    ASSERT_TRUE(PlacedAt(QRect(c.start, QSize(280, 30)))) << FmToolBar->geometry() << " " << OnScreen(*FmToolBar);
    ASSERT_TRUE(Drag(c.grab, c.by));
    EXPECT_TRUE(PlacedAt(QRect(c.end, QSize(280, 30)))) << FmToolBar->geometry() << " " << OnScreen(*FmToolBar);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the move cursor is given back";
  }
}

}  // namespace
