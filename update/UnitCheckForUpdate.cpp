#include "update/UnitCheckForUpdate.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QSettings>

#include <mutex>

namespace {

// Posting to the main thread. A request thread may end after the application
// object is gone; posting is allowed only between the first start of a check
// and the moment the application quits or is destroyed.
struct TMainThreadPost {
  std::mutex Lock;
  bool Open = false;
};

TMainThreadPost &MainPost() {
  static auto *post = new TMainThreadPost;  // never destroyed, see above
  return *post;
}

void CloseMainThreadPosting() {
  std::lock_guard lock(MainPost().Lock);
  MainPost().Open = false;
}

// Main thread only.
void OpenMainThreadPosting() {
  QCoreApplication *app = QCoreApplication::instance();
  std::lock_guard lock(MainPost().Lock);
  if (MainPost().Open || !app) return;
  MainPost().Open = true;
  QObject::connect(app, &QCoreApplication::aboutToQuit, &CloseMainThreadPosting);
  QObject::connect(app, &QObject::destroyed, &CloseMainThreadPosting);
}

void PostToMainThread(std::function<void()> call) {
  std::lock_guard lock(MainPost().Lock);
  QCoreApplication *app = QCoreApplication::instance();
  if (!MainPost().Open || !app) return;
  QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}

// Main thread only.
TUrlOpener &UrlOpener() {
  static TUrlOpener opener;
  return opener;
}

void OpenDownloadPage(const QUrl &url) {
  if (UrlOpener())
    UrlOpener()(url);
  else
    QDesktopServices::openUrl(url);  // a failure to open is as silent as the rest
}

// Main thread: the question, modal to the active window without blocking the
// event loop.
void AskForUpdate(const TUpdateContext &context) {
  auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("Kestrova"), UpdateQuestionStr,
                              QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
  box->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(box, &QDialog::finished, box, [box, context] {
    if (box->clickedButton() == box->button(QMessageBox::Yes)) DownloadSoftware(context);
  });
  box->open();
}

}  // namespace

void SetUrlOpener(TUrlOpener opener) {
  UrlOpener() = std::move(opener);
}

bool TCheckForUpdate::MarkInstalled() {
  if (FContext.MarkerFile.isEmpty()) return false;
  QSettings marker(FContext.MarkerFile, QSettings::IniFormat);
  // A marker that cannot be read says nothing reliable; the report is then
  // skipped rather than risked at every start.
  if (marker.status() != QSettings::NoError || marker.contains(QStringLiteral("kestrova")))
    return false;
  marker.setValue(QStringLiteral("kestrova"), true);
  marker.sync();
  return marker.status() == QSettings::NoError;
}

void TCheckForUpdate::Execute() {
  THttpClient http(FContext.Limits);
  const THttpReply version = http.Get(RequestURL(FContext, VersionPath + FContext.ComputerId));
  if (!version.Ok) return;
  const QString tag = CheckVersionReply(QByteArray::fromStdString(version.Body));
  if (tag.isEmpty()) return;

  // The marker is written before the report is sent, so a report that fails
  // is not tried again at later starts.
  if (MarkInstalled() && !http.Get(RequestURL(FContext, InstallPath + FContext.ComputerId)).Ok)
    return;

  if (IsNewerVersion(tag)) PostToMainThread([context = FContext] { AskForUpdate(context); });
}

void TDownloadURL::Execute() {
  THttpClient http(FContext.Limits);
  const THttpReply reply = http.Get(RequestURL(FContext, DownloadURLPath));
  if (!reply.Ok) return;
  // The address comes over the network unauthenticated: only a web page is
  // handed to the browser, never a local file or a script.
  const QUrl url = AcceptDownloadURL(QByteArray::fromStdString(reply.Body));
  if (url.isEmpty()) return;
  PostToMainThread([url] { OpenDownloadPage(url); });
}

void StartCheckForUpdate() {
  StartCheckForUpdate(CurrentUpdateContext());
}

void StartCheckForUpdate(TUpdateContext context) {
  InitHttpGlobal();
  OpenMainThreadPosting();
  TSelfFreeingThread::Start(std::make_unique<TCheckForUpdate>(std::move(context)));
}

void DownloadSoftware() {
  DownloadSoftware(CurrentUpdateContext());
}

void DownloadSoftware(TUpdateContext context) {
  InitHttpGlobal();
  OpenMainThreadPosting();
  TSelfFreeingThread::Start(std::make_unique<TDownloadURL>(std::move(context)));
}

bool WaitForUpdateThreads(int timeoutMs) {
  return WaitForSelfFreeingThreads(timeoutMs);
}
