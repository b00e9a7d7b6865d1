// Global hotkeys on the test desktop: claims against another X client, the
// hotkey lists of the full-screen dialog, and presses of the real keyboard
// reaching the main window's handler on the main thread.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include "app/Forms.h"
#include "app/UnitMain.h"
#include "app/UnitToolBar.h"
#include "selection/DeskDriver.h"
#include "settings/UnitDef.h"
#include "settings/UnitHotkey.h"
#include "support/ModalDriver.h"
#include "support/TempHome.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/x11/X11Connection.h"

namespace {

// Another program on the display, holding keys of its own.
class OtherClient {
 public:
  // Grabs the function key (with the modifier mask); false when refused.
  bool Grab(int f, unsigned mods = 0) {
    x11::X11ErrorTrap trap(Conn.Get());
    XGrabKey(Conn.Get(), XKeysymToKeycode(Conn.Get(), XK_F1 + f - 1), mods, Conn.Root(), False, GrabModeAsync,
             GrabModeAsync);
    return !trap.Failed();
  }
  void Ungrab(int f, unsigned mods = 0) {
    x11::X11ErrorTrap trap(Conn.Get());
    XUngrabKey(Conn.Get(), XKeysymToKeycode(Conn.Get(), XK_F1 + f - 1), mods, Conn.Root());
  }
  // Whether the key is free for anyone: grabbed and let go again.
  bool Free(int f, unsigned mods = 0) {
    if (!Grab(f, mods)) return false;
    Ungrab(f, mods);
    return true;
  }
  x11::X11Connection Conn;
};

QStringList Items(const QComboBox &c) {
  QStringList items;
  for (int i = 0; i < c.count(); ++i) items << c.itemText(i);
  return items;
}

QStringList FunctionKeys(std::initializer_list<int> except = {}) {
  QStringList keys;
  for (int i = 1; i <= 12; ++i)
    if (std::find(except.begin(), except.end(), i) == except.end()) keys << QString("F%1").arg(i);
  return keys;
}

TEST(Hotkeys, NamesAndModifiers) {
  const std::pair<const char *, int> names[] = {
      {"F1", 0x70},       {"F12", 0x7B},     {"f5", 0x74},   {"Ctrl+F5", 0x4074}, {"Alt+F2", 0x8071},
      {"Shift+F3", 0x2072}, {"Ctrl+Alt+F4", 0xC073}, {"", 0}, {"F0", 0},          {"F25", 0},
      {"F05", 0},         {"Ctrl+", 0},      {"Pause", 0},
  };
  for (const auto &[name, code] : names) EXPECT_EQ(TextToShortCut(name), code) << name;
  EXPECT_EQ(GetModifiersKey(Qt::NoModifier), 0u);
  EXPECT_EQ(GetModifiersKey(Qt::ShiftModifier), MOD_SHIFT);
  EXPECT_EQ(GetModifiersKey(Qt::ControlModifier), MOD_CONTROL);
  EXPECT_EQ(GetModifiersKey(Qt::AltModifier), MOD_ALT);
  EXPECT_EQ(GetModifiersKey(Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier), MOD_SHIFT | MOD_ALT);
}

TEST(Hotkeys, ClaimsAgainstOtherPrograms) {
  QWidget a, b;
  const THotkeyHandle A = a.winId(), B = b.winId();
  OtherClient other;

  // A claim holds the key system-wide until it is released.
  ASSERT_TRUE(MyRegiserHotkey(A, "F3"));
  EXPECT_FALSE(other.Free(3));
  EXPECT_FALSE(MyRegiserHotkey(B, "F3"));
  EXPECT_FALSE(MyRegiserHotkey(A, "F3"));
  // A refused test does not take the key away from its holder.
  EXPECT_FALSE(CheckHotkeyEnabled(A, "F3"));
  EXPECT_FALSE(other.Free(3));
  MyUnregisterHotkey(B, "F3");  // not B's: harmless
  EXPECT_FALSE(other.Free(3));
  MyUnregisterHotkey(A, "F3");
  EXPECT_TRUE(other.Free(3));

  // A key another program holds cannot be claimed.
  ASSERT_TRUE(other.Grab(5));
  EXPECT_FALSE(MyRegiserHotkey(A, "F5"));
  EXPECT_FALSE(CheckHotkeyEnabled(A, "F5"));
  other.Ungrab(5);
  EXPECT_TRUE(CheckHotkeyEnabled(A, "F5"));
  EXPECT_TRUE(other.Free(5));  // the test kept nothing

  // Modifiers make a different hotkey.
  ASSERT_TRUE(MyRegiserHotkey(A, "Ctrl+F7"));
  EXPECT_FALSE(other.Free(7, ControlMask));
  EXPECT_TRUE(other.Free(7));
  MyUnregisterHotkey(A, "Ctrl+F7");
  EXPECT_TRUE(other.Free(7, ControlMask));

  // Nothing to claim.
  EXPECT_FALSE(MyRegiserHotkey(A, ""));
  EXPECT_FALSE(MyRegiserHotkey(A, "F25"));
  MyUnregisterHotkey(A, "");
}

TEST(Hotkeys, ListsOfFreeKeys) {
  QWidget dialog;
  const THotkeyHandle h = dialog.winId();
  QComboBox pause, stop;
  OtherClient other;

  AddHotkeyToList(h, &pause, &stop);
  EXPECT_EQ(Items(pause), FunctionKeys());
  EXPECT_EQ(Items(stop), FunctionKeys());
  EXPECT_EQ(pause.currentText(), "F1");
  EXPECT_EQ(stop.currentText(), "F2");

  ASSERT_TRUE(other.Grab(5));
  AddHotkeyToList(h, &pause, &stop);
  EXPECT_EQ(Items(pause), FunctionKeys({5}));
  EXPECT_EQ(Items(stop), FunctionKeys({5}));
  EXPECT_EQ(pause.currentText(), "F1");
  EXPECT_EQ(stop.currentText(), "F2");

  // One key left: the Stop list has no choice, and its empty name cannot be
  // claimed, so the dialog cannot start.
  for (int f = 1; f <= 11; ++f)
    if (f != 5) {
      ASSERT_TRUE(other.Grab(f));
    }
  AddHotkeyToList(h, &pause, &stop);
  EXPECT_EQ(Items(pause), QStringList{"F12"});
  EXPECT_EQ(pause.currentText(), "F12");
  EXPECT_EQ(stop.currentIndex(), -1);
  EXPECT_FALSE(MyRegiserHotkey(h, stop.currentText()));
  for (int f = 1; f <= 11; ++f) other.Ungrab(f);
}

TEST(Hotkeys, TheTwoChoicesStayDifferent) {
  QComboBox pause, stop;
  pause.addItems(FunctionKeys());
  stop.addItems(FunctionKeys());
  struct Case {
    const char *name;
    bool pauseChanged;
    QString pauseBefore, stopBefore;  // the other list's entry before, the changed list's new entry
    QString pauseAfter, stopAfter;
  } cases[] = {
      {"Pause takes Stop's F1: Stop moves on", true, "F1", "F1", "F1", "F2"},
      {"Pause takes Stop's F12: Stop wraps", true, "F12", "F12", "F12", "F1"},
      {"Stop takes Pause's F5: Pause moves back", false, "F5", "F5", "F4", "F5"},
      {"Stop takes Pause's F1: Pause wraps", false, "F1", "F1", "F12", "F1"},
      {"different choices stay", true, "F3", "F7", "F3", "F7"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    pause.setCurrentText(c.pauseBefore);
    stop.setCurrentText(c.stopBefore);
    if (c.pauseChanged)
      HotkeyPauseChanged(&pause, &stop);
    else
      HotkeyStopSelected(&pause, &stop);
    EXPECT_EQ(pause.currentText(), c.pauseAfter);
    EXPECT_EQ(stop.currentText(), c.stopAfter);
  }
}

TEST(Hotkeys, ConfirmingTheFullScreenChoice) {
  TempHome home;
  ResetSettingsToInitial();
  CreateForms();
  QWidget dialog;
  QComboBox pause(&dialog), stop(&dialog);
  OtherClient other;
  const QString msg = "Registered hotkey failed, please re-select the hotkey.";

  // A key taken by another program after the lists were filled: the claim
  // fails, the message shows, the lists are refilled without it and nothing
  // stays held.
  struct Case {
    const char *name;
    int taken;
    QStringList lists;
    QString stopAfter;
  } cases[] = {
      {"the Pause key", 1, FunctionKeys({1}), "F3"},
      {"the Stop key", 2, FunctionKeys({2}), "F3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AddHotkeyToList(dialog.winId(), &pause, &stop);
    ASSERT_TRUE(other.Grab(c.taken));
    QString text, caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    ModalDriver answer([&](QWidget *w) {
      auto *box = static_cast<QMessageBox *>(w);
      text = box->text();
      caption = box->windowTitle();
      icon = box->icon();
      box->button(QMessageBox::Ok)->click();
    });
    EXPECT_FALSE(ClaimFullScreenHotkeys(dialog.winId(), &pause, &stop, msg, &dialog));
    EXPECT_EQ(text, msg);
    EXPECT_EQ(caption, "Kestrova");
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(Items(pause), c.lists);
    EXPECT_EQ(Items(stop), c.lists);
    EXPECT_EQ(stop.currentText(), c.stopAfter);
    other.Ungrab(c.taken);
    for (int f : {1, 2}) EXPECT_TRUE(other.Free(f)) << "F" << f;
  }

  // Both free: the main window holds them until they are released.
  ASSERT_TRUE(ClaimFullScreenHotkeys(dialog.winId(), &pause, &stop, msg, &dialog));
  EXPECT_EQ(FmMain->PauseHotkeyStr, "F1");
  EXPECT_EQ(FmMain->StopHotkeyStr, "F3");
  EXPECT_FALSE(other.Free(1));
  EXPECT_FALSE(other.Free(3));
  ReleaseMainHotkeys();
  EXPECT_TRUE(other.Free(1));
  EXPECT_TRUE(other.Free(3));
  FreeForms();
}

// Receives the hotkey messages posted to it.
class Probe : public QWidget {
 public:
  QList<std::pair<quint32, quint32>> Messages;

 protected:
  bool event(QEvent *e) override {
    if (e->type() == TWMHotKey::EventType()) {
      auto *m = static_cast<TWMHotKey *>(e);
      Messages.append({m->WParam, m->LParam});
      return true;
    }
    return QWidget::event(e);
  }
};

TEST(Hotkeys, PressesReachTheMainWindowOnTheMainThread) {
  TempHome home;
  ResetSettingsToInitial();
  CreateForms();
  QCoreApplication::processEvents();
  // The toolbar as a running recording has it: Pause enabled; its buttons
  // toggle as the real toolbar's do.
  int pauses = 0, resumes = 0, stops = 0;
  bool allOnMainThread = true;
  auto onMain = [&] { allOnMainThread &= QThread::currentThread() == qApp->thread(); };
  FmToolBar->SBtnPause->setEnabled(true);
  QObject::connect(FmToolBar->SBtnPause, &QPushButton::clicked, [&] {
    onMain();
    ++pauses;
    FmToolBar->SBtnPause->setEnabled(false);
    FmToolBar->SBtnResume->setEnabled(true);
  });
  QObject::connect(FmToolBar->SBtnResume, &QPushButton::clicked, [&] {
    onMain();
    ++resumes;
    FmToolBar->SBtnResume->setEnabled(false);
    FmToolBar->SBtnPause->setEnabled(true);
  });
  QObject::connect(FmToolBar->SBtnStop, &QPushButton::clicked, [&] {
    onMain();
    ++stops;
  });

  FmMain->PauseHotkeyStr = "F9";
  FmMain->StopHotkeyStr = "f10";  // names compare without regard to case
  ASSERT_TRUE(MyRegiserHotkey(FmMain->winId(), FmMain->PauseHotkeyStr));
  ASSERT_TRUE(MyRegiserHotkey(FmMain->winId(), FmMain->StopHotkeyStr));

  ASSERT_TRUE(XDo({"key", "F9"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return pauses == 1; }, 3000));
  ASSERT_TRUE(XDo({"key", "F9"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return resumes == 1; }, 3000));
  // Caps Lock on makes no difference.
  ASSERT_TRUE(XDo({"key", "Caps_Lock", "key", "F9", "key", "Caps_Lock"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return pauses == 2; }, 3000));
  // Stop acts whatever the state of its button.
  ASSERT_TRUE(XDo({"key", "F10"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return stops == 1; }, 3000));
  EXPECT_TRUE(allOnMainThread);

  // Released at the end of the recording: the keys do nothing any more. A
  // probe's key pressed last shows that the earlier ones were handled.
  ReleaseMainHotkeys();
  Probe probe;
  ASSERT_TRUE(MyRegiserHotkey(probe.winId(), "Shift+F11"));
  ASSERT_TRUE(XDo({"key", "F9", "key", "F10", "key", "shift+F11"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.Messages.isEmpty(); }, 3000));
  QCoreApplication::processEvents();
  EXPECT_EQ(probe.Messages.size(), 1);
  EXPECT_EQ(probe.Messages[0], (std::pair<quint32, quint32>{0x207A, MOD_SHIFT | 0x7Au << 16}));
  EXPECT_EQ(pauses, 2);
  EXPECT_EQ(resumes, 1);
  EXPECT_EQ(stops, 1);
  MyUnregisterHotkey(probe.winId(), "Shift+F11");
  FreeForms();
}

}  // namespace
