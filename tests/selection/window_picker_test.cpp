// Picking a window with the real pointer on the test desktop: the innermost
// window under the cursor, the window manager's frame standing for the
// application window, the capture rectangle around the pick.
#include <gtest/gtest.h>

#include <QDialog>
#include <QFile>
#include <QTimer>
#include <QWindow>
#include <sstream>

#include "app/Forms.h"
#include "app/UnitMain.h"
#include "selection/DeskDriver.h"
#include "selection/UnitRect.h"
#include "selection/UnitSetWindow.h"
#include "settings/UnitDef.h"
#include "support/TempHome.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/x11/X11Connection.h"

namespace {

// The test's own X client with one application window (managed by the
// window manager, so it gets a frame with a title bar) holding a sub-window,
// and one window the manager leaves alone.
class TestClient {
 public:
  // Creates App at (300, 200), 400×300, on the root window, and Child at (50, 60), 100×80, inside
  // it. The size hints ask the window manager to keep App's position. Child is mapped before App
  // so both appear together. Loose is override-redirect at (1200, 300), so no frame is put around
  // it. XSync makes sure all of this has reached the server before any test looks.
  TestClient() {
    Display *d = Conn.Get();
    App = Make(Conn.Root(), 300, 200, 400, 300, false);
    Child = Make(App, 50, 60, 100, 80, false);
    XSizeHints hints{};
    hints.flags = PPosition | USPosition;
    hints.x = 300;
    hints.y = 200;
    XSetWMNormalHints(d, App, &hints);
    XStoreName(d, App, "picker test");
    XMapWindow(d, Child);
    XMapWindow(d, App);
    Loose = Make(Conn.Root(), 1200, 300, 200, 150, true);
    XMapRaised(d, Loose);
    XSync(d, False);
  }
  // Destroying App takes Child with it. Loose is skipped when a test has already destroyed it and
  // set it to 0.
  ~TestClient() {
    XDestroyWindow(Conn.Get(), App);
    if (Loose) XDestroyWindow(Conn.Get(), Loose);
    XSync(Conn.Get(), False);
  }
  // The application window's frame, once the window manager has put one
  // around it; empty until then.
  QRect Frame() {
    // Climbs from App's parent until a window whose parent is the root: that is the outermost
    // frame. If App's own parent is the root, no frame exists yet.
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(Conn.Get(), App, &root, &parent, &children, &n)) return {};
    if (children) XFree(children);
    if (parent == Conn.Root()) return {};
    Window top = parent;
    for (;;) {
      if (!XQueryTree(Conn.Get(), top, &root, &parent, &children, &n)) return {};
      if (children) XFree(children);
      if (parent == Conn.Root()) break;
      top = parent;
    }
    XWindowAttributes a{};
    XGetWindowAttributes(Conn.Get(), top, &a);
    // A frame that is not yet viewable also counts as none, so the waits keep polling until it
    // shows.
    if (a.map_state != IsViewable) return {};
    // A child of the root has its x and y in screen coordinates. The border is added on both
    // sides, so a frame of 400 wide with border 1 gives 402.
    return QRect(a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width);
  }
  // Screen position of App's client area. Under a frame with a title bar it lies below the frame's
  // top, which the first test checks.
  QPoint AppOrigin() {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(Conn.Get(), App, Conn.Root(), 0, 0, &x, &y, &child);
    return {x, y};
  }

  x11::X11Connection Conn;
  Window App = 0, Child = 0, Loose = 0;

 private:
  // Override-redirect is set only for unmanaged windows, and the window manager does not frame
  // those.
  Window Make(Window parent, int x, int y, int w, int h, bool unmanaged) {
    XSetWindowAttributes a{};
    a.background_pixel = BlackPixel(Conn.Get(), Conn.Screen());
    a.override_redirect = unmanaged ? True : False;
    return XCreateWindow(Conn.Get(), parent, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                         CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &a);
  }
};

class WindowPicker : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettingsToInitial();
    InitFolders(home.Path() + "/app");
    CreateForms();
    FmMain->show();
    QCoreApplication::processEvents();
    Dialog.setObjectName("FmRecordWindowTip");
    Dialog.resize(338, 228);
  }
  void TearDown() override { FreeForms(); }

  // Runs the picker from inside the dialog's modal loop with a gesture of
  // the real pointer.
  bool Pick(const QStringList &gesture) {
    // Field is reset to -1 so that a callback which never runs shows up as -1. drive receives both
    // the gesture and the condition FmSetWindow->Selecting(), and Done() is checked after the
    // dialog closes.
    bool picked = false;
    Field = -1;
    TXDoWhen drive([] { return FmSetWindow->Selecting(); }, gesture);
    // The zero timer fires only once Dialog.exec() below has started its modal loop, so PickWindow
    // runs inside it. The lambda then checks that the dialog came back at its old position, keeps
    // a description for failure messages, and accepts so that exec() returns.
    QTimer::singleShot(0, &Dialog, [&] {
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&Dialog, 3000));
      DialogPos = Dialog.pos();
      picked = FmSetWindow->PickWindow(&Dialog, [&](int handle) { Field = handle; });
      // Back on the screen where it was, its modal loop still running.
      DialogWasVisible = Dialog.isVisible() && QTest::qWaitForWindowExposed(&Dialog, 3000) &&
                         QTest::qWaitFor([&] { return Dialog.pos() == DialogPos; }, 3000);
      std::ostringstream state;
      state << "dialog visible " << Dialog.isVisible() << ", exposed " << Dialog.windowHandle()->isExposed()
            << ", at " << Dialog.pos() << " (was " << DialogPos << ")";
      DialogState = state.str();

      Dialog.accept();
    });
    EXPECT_EQ(Dialog.exec(), QDialog::Accepted);
    EXPECT_TRUE(drive.Done());
    return picked;
  }

  TempHome home;
  QDialog Dialog;
  int Field = -1;
  bool DialogWasVisible = false;
  QPoint DialogPos;
  std::string DialogState;
};

// Moves the pointer to p, waits 0.1 s, and clicks button 1.
QStringList PointAndClick(QPoint p) {
  return {"mousemove", QString::number(p.x()), QString::number(p.y()), "sleep", "0.1", "click", "1"};
}

TEST_F(WindowPicker, PicksTheWindowUnderTheCursor) {
  TestClient client;
  QRect frame;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !(frame = client.Frame()).isEmpty(); }, 5000));
  const QPoint app = client.AppOrigin();
  // The client area must start below the frame's top, or the title-bar case would land on the
  // window itself.
  ASSERT_GT(app.y(), frame.top()) << "the window manager gave the window no title bar";

  struct Case {
    const char *name;
    QPoint at;
    unsigned long expected;
    QRect framed;  // the region the capture rectangle surrounds
  } cases[] = {
      {"the application window, with its frame", app + QPoint(300, 200), client.App, frame},
      {"a sub-window on its own", app + QPoint(60, 70), client.Child, QRect(app + QPoint(50, 60), QSize(100, 80))},
      {"the title bar stands for the application window", QPoint(frame.center().x(), frame.top() + 3), client.App,
       frame},
      {"a window the window manager leaves alone", {1300, 350}, client.Loose, {1200, 300, 200, 150}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Pick(PointAndClick(c.at)));
    // The picked handle lands in RecordWindowHandle, and the callback gets the same value in
    // Field.
    EXPECT_EQ(static_cast<unsigned long>(RecordWindowHandle), c.expected);
    EXPECT_EQ(Field, RecordWindowHandle);
    EXPECT_TRUE(FmRect->isVisible());
    // The capture rectangle sits 2 px outside the pick on each side: for Loose, (1200, 300, 200,
    // 150) becomes (1198, 298, 204, 154).
    EXPECT_TRUE(GeometryBecomes(FmRect, c.framed.adjusted(-2, -2, 2, 2))) << FmRect->geometry();
    EXPECT_TRUE(DialogWasVisible) << DialogState;
    EXPECT_TRUE(FmMain->isVisible());
  }
  KeepScreenshot("window-picker-loose-window");

  // The pick is saved at once.
  QFile settings(SettingsFileName);
  // The file already holds the last pick with no explicit save in this test.
  ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
  EXPECT_TRUE(settings.readAll().contains("RecordWindowHandle=" + QByteArray::number(RecordWindowHandle)));
}

TEST_F(WindowPicker, AWindowThatClosesWhilePointedAt) {
  TestClient client;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !client.Frame().isEmpty(); }, 5000));
  // The window goes away under the cursor; the next pass finds the desktop
  // below it.
  QTimer closer;
  // Every 5 ms the timer checks whether hovering at (1300, 350) has already made Loose the current
  // pick during selection. It then destroys Loose once and clears client.Loose so the destructor
  // skips it.
  closer.setInterval(5);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (FmSetWindow->Selecting() && static_cast<unsigned long>(RecordWindowHandle) == client.Loose) {
      closer.stop();
      XDestroyWindow(client.Conn.Get(), client.Loose);
      XSync(client.Conn.Get(), False);
      client.Loose = 0;
    }
  });
  closer.start();
  // The second move to (1301, 351) makes the picker look again after Loose is gone, and only the
  // root window remains there.
  EXPECT_TRUE(Pick({"mousemove", "1300", "350", "sleep", "0.3", "mousemove", "1301", "351", "sleep", "0.1", "click",
                    "1"}));
  EXPECT_EQ(client.Loose, 0u);
  EXPECT_EQ(static_cast<unsigned long>(RecordWindowHandle), client.Conn.Root());
  // The root is framed by the primary screen's geometry, again 2 px larger on each side.
  EXPECT_TRUE(GeometryBecomes(FmRect, QGuiApplication::primaryScreen()->geometry().adjusted(-2, -2, 2, 2)));
  EXPECT_TRUE(DialogWasVisible) << DialogState;
}

TEST_F(WindowPicker, EscapeKeepsThePreviousPick) {
  TestClient client;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !client.Frame().isEmpty(); }, 5000));
  // An earlier pick of Loose, with its rectangle already shown, is the state that Escape must
  // restore.
  RecordWindowHandle = static_cast<int>(client.Loose);
  FmRect->PlaceAround(QRect(1200, 300, 200, 150));
  FmRect->show();
  const QPoint over = client.AppOrigin() + QPoint(300, 200);
  EXPECT_FALSE(Pick({"mousemove", QString::number(over.x()), QString::number(over.y()), "sleep", "0.1", "key",
                     "Escape"}));
  EXPECT_EQ(static_cast<unsigned long>(RecordWindowHandle), client.Loose);
  EXPECT_EQ(Field, -1);
  EXPECT_TRUE(FmRect->isVisible());
  EXPECT_TRUE(GeometryBecomes(FmRect, QRect(1198, 298, 204, 154))) << FmRect->geometry();
  EXPECT_TRUE(DialogWasVisible) << DialogState;
  EXPECT_TRUE(FmMain->isVisible());
}

}  // namespace
