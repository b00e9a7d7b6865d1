// A throw-away home for one test: HOME, the XDG config folder and the
// documents folder point into a temporary folder for the object's lifetime, so
// that the program's folders and settings file are created there.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

class TempHome {
 public:
  TempHome() : FOldHome(qgetenv("HOME")), FOldConfig(qgetenv("XDG_CONFIG_HOME")) {
    qputenv("HOME", FDir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (FDir.path() + "/config").toUtf8());
    QDir().mkpath(FDir.path() + "/config");
  }
  ~TempHome() {
    qputenv("HOME", FOldHome);
    if (FOldConfig.isEmpty()) qunsetenv("XDG_CONFIG_HOME");
    else qputenv("XDG_CONFIG_HOME", FOldConfig);
  }
  QString Path() const { return FDir.path(); }
  QString Config() const { return FDir.path() + "/config"; }
  QString Documents() const { return FDir.path() + "/Documents"; }

 private:
  QTemporaryDir FDir;
  QByteArray FOldHome, FOldConfig;
};
