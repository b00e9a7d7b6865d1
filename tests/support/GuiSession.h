// The program's windows as its start leaves them, in a throw-away home, for
// tests that drive them as a user does: the engine's calls reach the main
// thread through the event loop, Play and View File open nothing, the
// settings start from their initial values and the main window is shown
// with the settings file read and the language applied.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "app/Forms.h"
#include "app/ShellOpen.h"
#include "app/UnitMain.h"
#include "engine/MySynchronize.h"
#include "settings/UnitDef.h"
#include "support/ModalDriver.h"
#include "support/TempHome.h"

// Waits, serving the event loop, until pred holds or the time is up.
inline bool WaitFor(const std::function<bool()> &pred, int ms, int pollMs = 20) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms) return false;
    QTest::qWait(pollMs);
  }
  return true;
}

class TGuiSession {
 public:
  // beforeStart runs in the new home before the windows exist: the place for
  // a settings file or for what the store folder holds at the start.
  explicit TGuiSession(const std::function<void(const TempHome &)> &beforeStart = {}) {
    SetMainThreadInvoker([](std::function<void()> f) {
      QMetaObject::invokeMethod(qApp, std::move(f), Qt::QueuedConnection);
    });
    ShellHooks() = {[](const QString &) { return true; }, [](const QString &) { return true; }};
    ResetSettingsToInitial();
    if (beforeStart) beforeStart(FHome);
    CreateForms();
    FmMain->show();
    QCoreApplication::processEvents();  // settings read, language applied
  }
  ~TGuiSession() {
    FreeForms();
    ShellHooks() = DefaultShellHooks();
    SetMainThreadInvoker(nullptr);
  }
  TGuiSession(const TGuiSession &) = delete;
  TGuiSession &operator=(const TGuiSession &) = delete;

  // Exit Program, through the exit prompt.
  void Exit() {
    ModalDriver exitTip([](QWidget *w) { w->findChild<QPushButton *>("BtnExit")->click(); });
    EXPECT_TRUE(FmMain->close());
  }
  const TempHome &Home() const { return FHome; }

 private:
  TempHome FHome;  // before the windows: they take their folders from it
};
