#include <QApplication>

#include "app/AppInfo.h"
#include "app/Forms.h"
#include "app/UnitMain.h"
#include "engine/MySynchronize.h"

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(AppInfo::ProductName);
  QApplication::setApplicationVersion(AppInfo::Version);
  // The program lives on in the tray when its main window is hidden; only the
  // exit prompt and the tray menu end it.
  QApplication::setQuitOnLastWindowClosed(false);

  // The engine's "run on the main thread" goes through the event loop.
  SetMainThreadInvoker([](std::function<void()> f) {
    QMetaObject::invokeMethod(qApp, std::move(f), Qt::QueuedConnection);
  });

  CreateForms();
  FmMain->show();
  const int result = app.exec();
  FreeForms();
  return result;
}
