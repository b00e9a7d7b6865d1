// kestrova-record: records the screen, a window, an area or a camera with
// the recorder's own settings and job assembly, without any window.
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "RecordArgs.h"
#include "app/CaptureGeometry.h"
#include "app/Recorder.h"
#include "engine/MySynchronize.h"
#include "platform/ScreenBackend.h"
#include "settings/UnitDef.h"
#include "settings/UnitLanguages.h"

namespace {
QString VideoFileName;  // the recording of this run
// Read end [0] is watched by the QSocketNotifier and write end [1] is written by OnSignal; both
// stay -1 until pipe() runs, which happens before any handler is installed.
int SignalPipe[2] = {-1, -1};

// The handler only writes one byte, 'p' for SIGUSR1 (toggle pause) or 's' for SIGINT and SIGTERM
// (stop), so the recorder itself is driven from the event loop and not from signal context.
void OnSignal(int sig) {
  const char c = sig == SIGUSR1 ? 'p' : 's';
  [[maybe_unused]] const ssize_t n = write(SignalPipe[1], &c, 1);
}

}  // namespace

int main(int argc, char **argv) {
  // Without a display there is no screen to record, but a camera still works.
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // The platform plugin is chosen when QGuiApplication is built, so QT_QPA_PLATFORM has to be set
  // before this line.
  QGuiApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Kestrova"));

  TRecordArgs args;
  QStringList list = QCoreApplication::arguments();
  list.removeFirst();
  // Help is checked before parsing, so --help prints the usage and exits 0 even when other
  // arguments are invalid.
  if (list.contains("--help") || list.contains("-h")) {
    fputs(RecordUsage, stdout);
    return 0;
  }
  if (const QString err = ParseRecordArgs(list, args); !err.isEmpty()) {
    fprintf(stderr, "%s\n%s", qPrintable(err), RecordUsage);
    // Exit code 2 marks a bad command line, 1 a failure while preparing or recording.
    return 2;
  }

  SetMainThreadInvoker([](std::function<void()> f) {
    QMetaObject::invokeMethod(qApp, std::move(f), Qt::QueuedConnection);
  });
  InitFolders(QCoreApplication::applicationDirPath());
  InitWatermarkFont(DefaultWindowFont());
  ReadVideoCapture();
  LoadLanguage();  // the message texts
  // This runs after ReadVideoCapture, so a command-line value replaces the value read from the
  // settings file.
  if (const QString err = ApplyRecordArgs(args); !err.isEmpty()) {
    fprintf(stderr, "%s\n", qPrintable(err));
    return 2;
  }
  // The store folder is made as the default one is, with its parents.
  if (std::error_code ec; !std::filesystem::is_directory(VideoStoreDir.toStdString(), ec)) {
    std::filesystem::create_directories(VideoStoreDir.toStdString(), ec);
    if (ec) {
      fprintf(stderr, "%s\n", qPrintable(ErrorCodeStr + QStringLiteral(":1008. Cannot create the store folder %1: %2.")
                                                       .arg(QDir::toNativeSeparators(VideoStoreDir),
                                                            QString::fromStdString(ec.message()))));
      return 1;
    }
  }
  // The window handle is checked only for window mode on the X11 backend.
  if (RecordMode == 1 && ChooseScreenBackend(ScreenBackend.toStdString()) == TScreenBackend::X11 &&
      !IsWindow(RecordWindowHandle)) {
    fprintf(stderr, "The window dose not exists. Please select a window again.\n");
    return 1;
  }
  // Recordings a crash left unfinished in the store folder (the libraries
  // it loads serve the recording too).
  for (const QString &line : RecoverUnfinishedRecordings(VideoStoreDir)) fprintf(stderr, "%s\n", qPrintable(line));
  VideoFileName = GetVideoFileName(VideoStoreDir, '.' + VideoType.toLower());

  TRecorder recorder;
  QString failure;
  bool stopping = false;
  // A limit, a signal and the --seconds timer can each ask to stop, and the recorder may end on
  // its own; the flag makes only the first request call Stop(true).
  auto stop = [&] {
    if (stopping) return;
    stopping = true;
    recorder.Stop(true);
  };
  // Written by the progress callback and read by the --seconds timer when RecordedTime gives no
  // time; it is atomic because the two need not run on the same thread.
  std::atomic<int64_t> reported{0};  // µs of the last progress report
  recorder.OnProgress = [&](int64_t size, int64_t duration) {
    reported = duration;
    if (recorder.LimitReached(size, duration))
      QMetaObject::invokeMethod(qApp, stop, Qt::QueuedConnection);
  };
  // The failure text is stored and the loop is quit on the main thread; an empty text counts as
  // success in the exit code.
  recorder.OnEnded = [&](const QString &f) {
    QMetaObject::invokeMethod(qApp, [&, f] {
      failure = f;
      QCoreApplication::quit();
    }, Qt::QueuedConnection);
  };

  recorder.OnNotice = [](const QString &text) { fprintf(stderr, "%s\n", qPrintable(text)); };

  if (pipe(SignalPipe) != 0) return 1;
  QSocketNotifier signalNotifier(SignalPipe[0], QSocketNotifier::Read);
  QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
    char c = 0;
    if (read(SignalPipe[0], &c, 1) != 1) return;
    if (c == 'p') {
      if (recorder.Paused()) recorder.Resume();
      else recorder.Pause();
    } else {
      stop();
    }
  });
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART makes system calls interrupted by these signals resume instead of failing.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGUSR1, &sa, nullptr);

  if (recorder.Start(VideoFileName) != 0) {
    fprintf(stderr, "%s\n", qPrintable(recorder.ErrorText()));
    return 1;
  }
  if (!recorder.Notice().isEmpty()) fprintf(stderr, "%s\n", qPrintable(recorder.Notice()));

  // --seconds: recorded time, pauses left out.
  QTimer clock;
  if (args.Seconds > 0) {
    // Seconds become microseconds, the unit of RecordedTime and the progress reports: 2.5 gives
    // 2500000.
    const int64_t target = static_cast<int64_t>(args.Seconds * 1e6);
    recorder.EndAt(target);
    QObject::connect(&clock, &QTimer::timeout, [&] {
      int64_t t = 0;
      if (!recorder.RecordedTime(t)) t = reported;  // a camera paints no frames of ours
      if (t >= target) stop();
    });
    // A 5 ms poll stops the recording within a few milliseconds of the target.
    clock.start(5);
  }

  app.exec();
  clock.stop();
  // A full-disk ending prints the failure text as it is; any other failure gets the error code
  // prefix.
  if (recorder.EndedOnFullDisk())
    fprintf(stderr, "%s\n", qPrintable(failure));
  else if (!failure.isEmpty())
    fprintf(stderr, "%s\n", qPrintable(ErrorCodeStr + QStringLiteral(":1001. ") + failure));
  // The file path goes to stdout even after a failure, and the exit code tells whether the
  // recording succeeded.
  printf("%s\n", qPrintable(QDir::toNativeSeparators(VideoFileName)));
  fflush(stdout);
  return failure.isEmpty() ? 0 : 1;
}
