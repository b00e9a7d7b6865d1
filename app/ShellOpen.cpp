/*
 * Opens files, folders and addresses through the hooks that ShellHooks returns. They start as the
 * D-Bus file-manager call and QDesktopServices, and a test can replace them.
 */
#include "app/ShellOpen.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace {
bool ShowItemByFileManager(const QString &file) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // ShowItems takes a list of file URIs and a startup-id string, left empty here.
  call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
  // A short time-out: with no file manager on the bus the call fails at once,
  // and a hanging one must not freeze the window.
  const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
  // An error reply or a time-out counts as not shown, so ViewVideoFile falls back to opening the
  // folder.
  return reply.type() == QDBusMessage::ReplyMessage;
}

bool OpenWithDesktop(const QString &urlOrPath) {
  // An existing path becomes a file URL; any other text is parsed as a URL.
  const QUrl url = QFileInfo::exists(urlOrPath) ? QUrl::fromLocalFile(urlOrPath) : QUrl(urlOrPath);
  return QDesktopServices::openUrl(url);
}
}  // namespace

TShellHooks DefaultShellHooks() { return {ShowItemByFileManager, OpenWithDesktop}; }

TShellHooks &ShellHooks() {
  static TShellHooks hooks = DefaultShellHooks();
  return hooks;
}

void ViewVideoFile(const QString &videoFileName, const QString &storeDir) {
  TShellHooks &shell = ShellHooks();
  if (!videoFileName.isEmpty() && QFileInfo(videoFileName).isFile()) {
    if (shell.ShowItemInFolder(videoFileName)) return;
    shell.Open(QFileInfo(videoFileName).absolutePath());
    return;
  }
  shell.Open(storeDir);
}
