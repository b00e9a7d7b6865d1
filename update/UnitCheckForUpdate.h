// The update check. At every start the main window calls StartCheckForUpdate();
// a background thread asks the update server for the newest version tag, and
// when a newer version exists the user is asked whether to update. On Yes the
// address of the download page is fetched and opened in the web browser. The
// installation is reported to the server once per user account. Every failure
// is silent.
//
// Threads: StartCheckForUpdate, DownloadSoftware and SetUrlOpener are called on
// the main thread, after the QApplication exists. The request threads touch no
// window: the question box and the opening of the page are posted to the main
// thread.
#pragma once

#include <QUrl>
#include <functional>

#include "update/SelfFreeingThread.h"
#include "update/UpdateProtocol.h"

// The question asked when a newer version exists (caption "Kestrova").
inline const QString UpdateQuestionStr =
    QStringLiteral("A new version of Kestrova is available now. Update now?");

// How a download page is opened (on the main thread). The default is
// QDesktopServices::openUrl; an empty function restores it.
using TUrlOpener = std::function<void(const QUrl &)>;
void SetUrlOpener(TUrlOpener opener);

class TCheckForUpdate : public TSelfFreeingThread {
public:
  explicit TCheckForUpdate(TUpdateContext context) : FContext(std::move(context)) {}

protected:
  void Execute() override;

private:
  // Writes the marker when it is missing. True when the installation report
  // is due now (the marker was missing and could be written).
  bool MarkInstalled();

  TUpdateContext FContext;
};

class TDownloadURL : public TSelfFreeingThread {
public:
  explicit TDownloadURL(TUpdateContext context) : FContext(std::move(context)) {}

protected:
  void Execute() override;

private:
  TUpdateContext FContext;
};

// Starts the version check in the background and returns at once.
void StartCheckForUpdate();
void StartCheckForUpdate(TUpdateContext context);

// Fetches the download address in the background and opens it.
void DownloadSoftware();
void DownloadSoftware(TUpdateContext context);

// Waits up to timeoutMs for the update threads to end; true when none is left.
bool WaitForUpdateThreads(int timeoutMs);
