// Opening files, folders and addresses with the desktop's own programs. The
// functions go through replaceable hooks so that tests can watch what would
// have been opened without starting a file manager or a browser.
#pragma once

#include <QString>
#include <functional>

struct TShellHooks {
  // Shows the file selected in its folder; false when no file manager took it.
  std::function<bool(const QString &file)> ShowItemInFolder;
  // Opens a folder, a file (with its default program) or an address.
  std::function<bool(const QString &urlOrPath)> Open;
};

// The hooks in effect; the defaults use the FileManager1 D-Bus call and
// QDesktopServices. Tests assign their own.
TShellHooks &ShellHooks();
TShellHooks DefaultShellHooks();

// "View File": the file selected in its folder when it exists (falling back to
// opening its folder), otherwise the store folder.
void ViewVideoFile(const QString &videoFileName, const QString &storeDir);
