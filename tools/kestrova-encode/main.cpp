// kestrova-encode: runs encoder tasks from the command line (see EncodeArgs.h).
// Progress goes to stderr, one line per report; SIGINT and SIGTERM stop the
// tasks and wait for them, so every output is a complete file.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EncodeArgs.h"
#include "capture/GDICapture.h"
#include "engine/FFEncode.h"
#include "engine/FFLog.h"

namespace {

// readlink adds no terminating zero, so the string is built from the n bytes it returned. On
// failure, or with no slash in the path, the result is empty and the library folder becomes
// "/LibAV".
std::string ExeFolder() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string p(buf, static_cast<size_t>(n));
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? "" : p.substr(0, slash);
}

// Formats microseconds as HH:MM:SS.cc without wrapping the hours: 3723450000 gives 01:02:03.45. A
// negative value means unknown.
std::string Clock(int64_t us) {
  if (us < 0) return "N/A";
  const int64_t s = us / 1000000;
  return FFFormat("%02d:%02d:%02d.%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                  static_cast<int>(s % 60), static_cast<int>(us % 1000000 / 10000));
}

// Shared by the terminate callback, the signal thread and main, always under Lock. Results is
// ordered by task index, so failures are printed in that order.
struct TRunState {
  std::mutex Lock;
  std::condition_variable Changed;
  bool AllDone = false;
  bool Signaled = false;
  std::map<int, TTerminateInfo> Results;
};

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  TEncodeArgs opts;
  std::string error;
  if (!ParseEncodeArgs(args, opts, error)) {
    fprintf(stderr, "kestrova-encode: %s\n%s", error.c_str(), kEncodeUsage);
    return 2;
  }

  // SIGINT/SIGTERM are taken by one thread of ours; every other thread
  // (created below, workers included) inherits the blocked mask.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  // The signals are blocked before any thread exists, so every later thread inherits the mask and
  // the sigwait thread is the only taker. A signal after the first stays pending and does not end
  // the process.
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

  TRURudaze *log = RURudaze();
  log->SetTriggerEventInMainThread(false);
  try {
    log->OptLogLevel(opts.LogLevel.c_str());
  } catch (const std::exception &e) {
    fprintf(stderr, "kestrova-encode: %s\n%s", e.what(), kEncodeUsage);
    return 2;
  }
  // The chosen level is kept so it can be set again once the libraries are loaded and the capture
  // input is registered.
  const TLogLevel level = log->LogLevel();
  const TLogLevel wanted = log->LogLevel();
  // Lines above the chosen level are dropped. Trailing line breaks are stripped so that each
  // message prints as exactly one line, and empty messages are skipped.
  log->SetOnLog([wanted](void *, uint32_t, TLogLevel lvl, const std::string &msg) {
    if (lvl > wanted) return;  // FFmpeg's own lines arrive unfiltered
    std::string line = msg;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) fprintf(stderr, "%s\n", line.c_str());
  });

  TFFEncoder enc;
  if (!enc.LoadAVLib(ExeFolder() + "/LibAV")) {
    fprintf(stderr, "kestrova-encode: %s\n", enc.LastErrMsg().c_str());
    return 1;
  }
  enc.TriggerEventInMainThread = false;
  // The program's own capture of the screen and the sound is an input like
  // any other here ("-f gdicapture").
  register_gdicapture();
  log->SetLogLevel(level);  // now FFmpeg's own threshold follows too

  for (size_t t = 0; t < opts.Tasks.size(); t++) {
    const TEncodeTask &task = opts.Tasks[t];
    // The first input creates the task and returns its index; the parser guarantees at least one
    // input. Any failure in this loop exits with 1 before Start, so no task runs.
    const int idx = enc.AddTask(task.Inputs[0].FileName, task.Inputs[0].Options, "");
    if (idx < 0) {
      fprintf(stderr, "kestrova-encode: task %zu: %s\n", t, enc.LastErrMsg().c_str());
      return 1;
    }
    for (size_t i = 1; i < task.Inputs.size(); i++) {
      if (enc.AddInput(idx, task.Inputs[i].FileName, task.Inputs[i].Options, "") < 0) {
        fprintf(stderr, "kestrova-encode: task %zu: %s\n", t, enc.LastErrMsg().c_str());
        return 1;
      }
    }
    if (enc.SetOutput(idx, task.Output.FileName, task.Output.Options, "") < 0) {
      fprintf(stderr, "kestrova-encode: task %zu: %s\n", t, enc.LastErrMsg().c_str());
      return 1;
    }
  }

  TRunState state;
  enc.OnProgress = [](TCustomEncoder *, PProgressInfo p) {
    fprintf(stderr, "task %d: frame=%d fps=%d q=%.1f size=%lldkB time=%s/%s bitrate=%.1fkbits/s\n", p->TaskIndex,
            p->FrameNumber, p->FPS, p->Quality, static_cast<long long>(p->CurrentSize / 1024),
            Clock(p->CurrentDuration).c_str(), Clock(p->TotalDuration).c_str(), p->BitRate);
  };
  // A TaskIndex below zero marks the end of the whole run. Otherwise the task's report is stored,
  // and a later report for the same index replaces it.
  enc.OnTerminate = [&state](TCustomEncoder *, const TTerminateInfo &info) {
    std::lock_guard<std::mutex> g(state.Lock);
    if (info.TaskIndex < 0)
      state.AllDone = true;
    else
      state.Results[info.TaskIndex] = info;
    state.Changed.notify_all();
  };

  // Waits once for SIGINT or SIGTERM and then wakes main. The thread is detached because main may
  // finish without any signal arriving.
  std::thread([&state, sigs] {
    int sig = 0;
    if (sigwait(&sigs, &sig) == 0) {
      std::lock_guard<std::mutex> g(state.Lock);
      state.Signaled = true;
      state.Changed.notify_all();
    }
  }).detach();

  enc.Start(opts.Threads);
  {
    std::unique_lock<std::mutex> lk(state.Lock);
    // The predicate covers a notify that came before the wait, as well as spurious wakeups.
    state.Changed.wait(lk, [&] { return state.AllDone || state.Signaled; });
    if (!state.AllDone) {
      // The lock is released around Stop so that OnTerminate, which takes the same lock, is never
      // held up by main while the tasks stop.
      lk.unlock();
      fprintf(stderr, "kestrova-encode: stopping\n");
      enc.Stop(true);
      lk.lock();
      state.Changed.wait(lk, [&] { return state.AllDone; });
    }
  }

  int status = 0;
  // Only tasks that reported a termination are in Results; any one with an exception sets the
  // status to 1.
  for (const auto &[index, info] : state.Results) {
    if (info.Exception) {
      fprintf(stderr, "kestrova-encode: task %d failed: %s\n", index, info.ExceptionMsg.c_str());
      status = 1;
    }
  }
  return status;
}
