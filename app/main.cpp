#include <QApplication>

#include "app/AppInfo.h"
#include "app/Forms.h"
#include "app/UnitMain.h"

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(AppInfo::ProductName);
  QApplication::setApplicationVersion(AppInfo::Version);
  // The program lives on in the tray when its main window is hidden; only the
  // exit prompt and the tray menu end it.
  QApplication::setQuitOnLastWindowClosed(false);

  CreateForms();
  FmMain->show();
  const int result = app.exec();
  FreeForms();
  return result;
}
