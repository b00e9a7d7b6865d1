// The update check from start to end against a server on 127.0.0.1: which
// replies ask the question, what Yes opens, the installation report and its
// marker, and replies that must neither block nor be trusted.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "TestHttpServer.h"
#include "settings/UnitDef.h"
#include "update/UnitCheckForUpdate.h"

namespace {

using Clock = std::chrono::steady_clock;

// Targets of the three requests a check can make; the program appends the computer identifier to
// the first two.
const std::string VersionTarget = "/update/kestrova10-uses.php?id=";
const std::string InstallTarget = "/update/kestrova10-install.php?id=";
const std::string DownloadTarget = "/update/doownload-url.php";

// A valid version reply is the tag followed by GetStringMD5 of the tag; for example,
// Signed("[1001]") is "[1001]" with the digest of "[1001]" after it.
std::string Signed(const char *tag) {
  return tag + GetStringMD5(QString::fromLatin1(tag)).toStdString();
}

long MsSince(Clock::time_point start) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

QList<QMessageBox *> VisibleQuestions() {
  QList<QMessageBox *> boxes;
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) boxes << box;
  return boxes;
}

class UpdateCheck : public ::testing::Test {
protected:
  // Each test gets its own config directory, so the marker file lands in a temporary folder. The
  // update URL points at the local server and ends in "/". Opened URLs are recorded instead of
  // being launched.
  void SetUp() override {
    ASSERT_TRUE(ConfigDir.isValid());
    qputenv("XDG_CONFIG_HOME", ConfigDir.path().toLocal8Bit());
    qputenv("KESTROVA_UPDATE_URL", QByteArray::fromStdString(Server.BaseURL()) + "/");
    // Built only after both variables are set, because CurrentUpdateContext reads them.
    Context = MakeContext();
    SetUrlOpener([this](const QUrl &url) { Opened << url; });
  }

  // Open questions are answered No so the update threads can finish. Deferred deletes then run, so
  // no dialog outlives the test, before the opener and the environment are restored.
  void TearDown() override {
    for (QMessageBox *box : VisibleQuestions()) box->button(QMessageBox::No)->click();
    EXPECT_TRUE(WaitForUpdateThreads(5000));
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetUrlOpener({});
    qunsetenv("KESTROVA_UPDATE_URL");
    qunsetenv("XDG_CONFIG_HOME");
  }

  static TUpdateContext MakeContext() {
    TUpdateContext context = CurrentUpdateContext();
    context.Limits.ConnectTimeoutMs = 1000;
    // The 1500 ms total bounds the stall and flood cases, which must finish within it plus one
    // second.
    context.Limits.TotalTimeoutMs = 1500;
    return context;
  }

  // Waits for every update thread to end, then delivers what they posted to
  // the main thread.
  static void Settle() {
    // A fatal assertion here only returns from Settle; the calling test goes on with a failure
    // already recorded.
    ASSERT_TRUE(WaitForUpdateThreads(5000));
    QCoreApplication::processEvents();
  }

  void RunCheck() {
    StartCheckForUpdate(Context);
    Settle();
  }

  // The one question on screen, if any.
  static QMessageBox *Question() {
    const QList<QMessageBox *> boxes = VisibleQuestions();
    // More than one visible box is a failure, but the first is still returned.
    EXPECT_LE(boxes.size(), 1);
    return boxes.isEmpty() ? nullptr : boxes.first();
  }

  static void AnswerQuestion(QMessageBox::StandardButton button) {
    QMessageBox *box = Question();
    ASSERT_NE(box, nullptr);
    box->button(button)->click();
    Settle();
  }

  // nullopt means no installation is recorded, because the file lacks the "kestrova" key;
  // otherwise the key's value is returned as a bool.
  std::optional<bool> Marker() const {
    QSettings marker(Context.MarkerFile, QSettings::IniFormat);
    if (!marker.contains("kestrova")) return std::nullopt;
    return marker.value("kestrova").toBool();
  }

  // Removing the marker makes the next check behave as a first start.
  void ForgetInstallation() {
    QFile::remove(Context.MarkerFile);
    ASSERT_FALSE(Marker().has_value());
  }

  QTemporaryDir ConfigDir;
  TTestHttpServer Server;
  TUpdateContext Context;
  QList<QUrl> Opened;
};

TEST_F(UpdateCheck, ContextComesFromTheEnvironment) {
  // The trailing "/" set in SetUp is dropped.
  EXPECT_EQ(Context.ServerURL, QString::fromStdString(Server.BaseURL()));  // trailing "/" dropped
  EXPECT_EQ(Context.MarkerFile, ConfigDir.path() + "/Kestrova/1.0.conf");
  qunsetenv("KESTROVA_UPDATE_URL");
  // With the variable unset, the default address is used, and it must be https.
  EXPECT_EQ(CurrentUpdateContext().ServerURL, DefaultUpdateServerURL);
  EXPECT_TRUE(DefaultUpdateServerURL.startsWith("https://"));
}

TEST_F(UpdateCheck, NewerVersionAnsweredYesOpensTheDownloadPage) {
  Server.Answer(VersionTarget, {200, Signed("[1001]")});
  Server.Answer(InstallTarget, {200, "ok"});
  Server.Answer(DownloadTarget, {200, "https://example.org/kestrova/download\r\n"});

  RunCheck();
  QMessageBox *box = Question();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), "Kestrova");
  EXPECT_EQ(box->text(), "A new version of Kestrova is available now. Update now?");
  EXPECT_EQ(box->icon(), QMessageBox::Question);
  EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
  EXPECT_TRUE(Opened.isEmpty());
  // The download address is fetched only after Yes, never before.
  EXPECT_EQ(Server.CountRequests(DownloadTarget), 0);

  AnswerQuestion(QMessageBox::Yes);
  EXPECT_EQ(Opened, QList<QUrl>{QUrl("https://example.org/kestrova/download")});
  const std::string id = ComputerIdentifier().toStdString();
  // Order matters: version, then the installation report with the same identifier, then download.
  EXPECT_EQ(Server.Requests(),
            (std::vector<std::string>{VersionTarget + id, InstallTarget + id, DownloadTarget}));
  EXPECT_EQ(Marker(), true);
}

// Each reply to the version request, with a fresh installation each time: a
// valid reply is followed by the installation report, and only a newer tag
// asks. An asked question is answered No, which fetches nothing.
TEST_F(UpdateCheck, VersionRepliesDecideTheQuestion) {
  Server.Answer(InstallTarget, {200, ""});
  Server.Answer(DownloadTarget, {200, "https://example.org/"});
  // substr(6) drops the six-character tag "[1001]", leaving the digest in lower case.
  std::string lower = Signed("[1001]");
  for (char &c : lower) c = char(tolower(c));
  // Correct shape, but the digest belongs to a different tag.
  std::string notTheTagsDigest = "[1001]" + GetStringMD5("[1002]").toStdString();

  struct TCase {
    const char *Name;
    TTestReply Reply;
    bool Valid, Asks;
  } cases[] = {
      {"newer [1001]", {200, Signed("[1001]")}, true, true},
      {"newer [1100]", {200, Signed("[1100]")}, true, true},
      {"this version", {200, Signed("[1000]")}, true, false},
      {"older", {200, Signed("[0999]")}, true, false},
      {"tag only", {200, "[1001]"}, false, false},
      {"lower-case digest", {200, "[1001]" + lower.substr(6)}, false, false},
      {"digest of another tag", {200, notTheTagsDigest}, false, false},
      {"trailing line break", {200, Signed("[1001]") + "\n"}, false, false},
      {"empty", {200, ""}, false, false},
      {"binary", {200, std::string("\0\xff\x80[1001]\n\x01", 10)}, false, false},
      {"server error", {500, Signed("[1001]")}, false, false},
  };
  // Each case starts fresh, with no marker and an empty request log. A valid reply must lead to
  // exactly one report and a marker, whether or not it asks.
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    ForgetInstallation();
    Server.ClearRequests();
    Server.Answer(VersionTarget, c.Reply);
    RunCheck();
    EXPECT_EQ(Server.CountRequests(InstallTarget), c.Valid ? 1 : 0);
    EXPECT_EQ(Marker().has_value(), c.Valid);
    EXPECT_EQ(Question() != nullptr, c.Asks);
    // Answering No closes the box; the next line checks that No fetches no download address.
    if (Question()) AnswerQuestion(QMessageBox::No);
    EXPECT_EQ(Server.CountRequests(DownloadTarget), 0);
  }
  EXPECT_TRUE(Opened.isEmpty());
}

TEST_F(UpdateCheck, InstallationIsReportedOnceAcrossStarts) {
  Server.Answer(VersionTarget, {200, Signed("[1000]")});
  Server.Answer(InstallTarget, {200, "thanks"});
  RunCheck();
  // The second start finds the marker and skips the report, but asks for the version again.
  RunCheck();
  EXPECT_EQ(Server.CountRequests(VersionTarget), 2);
  EXPECT_EQ(Server.CountRequests(InstallTarget), 1);
  EXPECT_EQ(Marker(), true);
  EXPECT_EQ(Question(), nullptr);
}

// A failed report ends that start's check (no question), and is not tried
// again: the next start asks.
TEST_F(UpdateCheck, FailedInstallationReportIsNotRepeated) {
  Server.Answer(VersionTarget, {200, Signed("[1001]")});
  Server.Answer(InstallTarget, {500, ""});
  RunCheck();
  EXPECT_EQ(Server.CountRequests(InstallTarget), 1);
  // A report answered with 500 still sets the marker to true, so it is not repeated; that start
  // shows no question.
  EXPECT_EQ(Marker(), true);
  EXPECT_EQ(Question(), nullptr);

  RunCheck();
  EXPECT_EQ(Server.CountRequests(VersionTarget), 2);
  EXPECT_EQ(Server.CountRequests(InstallTarget), 1);
  EXPECT_NE(Question(), nullptr);
}

// Without a marker that can be written the report would go out at every
// start; it is skipped, and the check goes on.
TEST_F(UpdateCheck, UnwritableMarkerSkipsTheReport) {
  // A plain file where a folder is expected: no config directory can be made below it, so the
  // marker cannot be written.
  QFile blocker(ConfigDir.filePath("not-a-folder"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  qputenv("XDG_CONFIG_HOME", blocker.fileName().toLocal8Bit() + "/config");
  Context = MakeContext();
  // Confirms the marker path really lies below the blocking file.
  ASSERT_TRUE(Context.MarkerFile.startsWith(blocker.fileName() + "/"));

  Server.Answer(VersionTarget, {200, Signed("[1001]")});
  RunCheck();
  EXPECT_EQ(Server.CountRequests(InstallTarget), 0);
  EXPECT_NE(Question(), nullptr);
}

// The download address arrives unauthenticated: only web pages are opened.
TEST_F(UpdateCheck, OnlyWebAddressesAreOpened) {
  // Surrounding spaces and the line break are trimmed, and QUrl lower-cases the scheme and host.
  // Other schemes, relative paths, an address with no host, two lines, an empty body and a 404 all
  // open nothing.
  struct TCase {
    TTestReply Reply;
    const char *Opens;  // nullptr: nothing is opened
  } cases[] = {
      {{200, "https://example.org/get?v=1001"}, "https://example.org/get?v=1001"},
      {{200, "  http://example.org/kestrova\n"}, "http://example.org/kestrova"},
      {{200, "HTTPS://EXAMPLE.ORG/"}, "https://example.org/"},
      {{200, "file:///etc/passwd"}, nullptr},
      {{200, "javascript:alert(1)"}, nullptr},
      {{200, "mailto:someone@example.org"}, nullptr},
      {{200, "/update/kestrova.tar.gz"}, nullptr},
      {{200, "https://"}, nullptr},
      {{200, "https://example.org/a\nfile:///etc/passwd"}, nullptr},
      {{200, ""}, nullptr},
      {{404, "https://example.org/"}, nullptr},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Reply.Body);
    Opened.clear();
    Server.ClearRequests();
    Server.Answer(DownloadTarget, c.Reply);
    // DownloadSoftware fetches the address directly, without the version request or a question.
    DownloadSoftware(Context);
    Settle();
    // Exactly one request per case, even when nothing is opened.
    EXPECT_EQ(Server.Requests(), std::vector<std::string>{DownloadTarget});
    if (c.Opens)
      EXPECT_EQ(Opened, QList<QUrl>{QUrl(c.Opens)});
    else
      EXPECT_TRUE(Opened.isEmpty()) << Opened.value(0).toString().toStdString();
  }
}

// Starting never waits for the network, and the check ends within its
// time-out whatever the server does.
TEST_F(UpdateCheck, BadServersEndTheCheckWithinItsTimeOut) {
  TTestReply stall;
  stall.Stall = true;
  TTestReply flood;
  flood.Flood = true;
  int closedPort;
  {
    TTestHttpServer gone;
    closedPort = gone.Port();
  }

  struct TCase {
    const char *Name;
    QString ServerURL;
    TTestReply Reply;
  } cases[] = {
      {"nothing listening", QString("http://127.0.0.1:%1").arg(closedPort), {}},
      {"no reply", Context.ServerURL, stall},
      {"endless reply", Context.ServerURL, flood},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    ForgetInstallation();
    Server.ClearRequests();
    Server.Answer(VersionTarget, c.Reply);
    TUpdateContext context = Context;
    context.ServerURL = c.ServerURL;

    const auto start = Clock::now();
    StartCheckForUpdate(context);
    // Under 200 ms: StartCheckForUpdate returns before any network reply.
    EXPECT_LT(MsSince(start), 200);
    // The threads are allowed the total time-out plus one second before the wait fails.
    ASSERT_TRUE(WaitForUpdateThreads(int(context.Limits.TotalTimeoutMs) + 1000));
    EXPECT_LT(MsSince(start), context.Limits.TotalTimeoutMs + 1000);
    QCoreApplication::processEvents();
    EXPECT_EQ(Question(), nullptr);
    // A version request that fails sends no report and leaves no marker.
    EXPECT_EQ(Server.CountRequests(InstallTarget), 0);
    EXPECT_FALSE(Marker().has_value());
  }
}

TEST_F(UpdateCheck, ComputerIdentifierHidesTheMachineId) {
  Server.Answer(VersionTarget, {200, Signed("[1000]")});
  // Version [1000] asks nothing. The first start sends the version request and the report, the
  // second only the version request, so three requests in all, with the second check at index 2.
  RunCheck();
  RunCheck();
  const std::vector<std::string> requests = Server.Requests();
  ASSERT_EQ(requests.size(), 3u);  // two version checks and one report
  const QString id = QString::fromStdString(requests[0].substr(VersionTarget.size()));
  EXPECT_EQ(id.size(), 32);
  // The identifier is 32 lower-case hex characters.
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(id).hasMatch()) << id.toStdString();
  EXPECT_EQ(requests[2], VersionTarget + id.toStdString());  // the same at every start
  const QByteArray machine = QSysInfo::machineUniqueId();
  // machineUniqueId may be empty; otherwise the identifier must neither contain it nor be
  // contained in it, ignoring case.
  if (!machine.isEmpty()) {
    EXPECT_FALSE(id.contains(QString::fromLatin1(machine), Qt::CaseInsensitive));
    EXPECT_FALSE(QString::fromLatin1(machine).contains(id, Qt::CaseInsensitive));
  }
}

// Without an opener of its own the program hands the page to the desktop's
// browser; BROWSER names a script that passes the address back through a FIFO.
TEST_F(UpdateCheck, DefaultOpenerStartsTheBrowser) {
  // The test relies on BROWSER being used, so it is skipped where xdg-open exists.
  if (!QStandardPaths::findExecutable("xdg-open").isEmpty())
    GTEST_SKIP() << "xdg-open chooses the browser on this system";
  const QString fifo = ConfigDir.filePath("opened");
  // The FIFO is opened non-blocking for reading before the script runs, so the open does not wait
  // for a writer and the script's write finds a reader.
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString script = ConfigDir.filePath("browser.sh");
  {
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The script writes its first argument and a line break into the FIFO.
    f.write("#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + QFile::encodeName(fifo) + "'\n");
    ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }
  const int fd = open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  qputenv("BROWSER", QFile::encodeName(script));
  // An empty opener restores the program's own way of opening pages.
  SetUrlOpener({});

  Server.Answer(DownloadTarget, {200, "https://example.org/kestrova/download"});
  DownloadSoftware(Context);
  Settle();

  pollfd p{fd, POLLIN, 0};
  // Waits up to five seconds for the script to write to the FIFO.
  ASSERT_EQ(poll(&p, 1, 5000), 1) << "the browser was not started";
  char buffer[256] = {};
  const ssize_t n = read(fd, buffer, sizeof buffer - 1);
  close(fd);
  qunsetenv("BROWSER");
  // A failed read counts as zero bytes, so the comparison then fails.
  EXPECT_EQ(std::string(buffer, n > 0 ? size_t(n) : 0), "https://example.org/kestrova/download\n");
}

}  // namespace
