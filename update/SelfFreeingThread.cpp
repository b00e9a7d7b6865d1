#include "update/SelfFreeingThread.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

struct TRunning {
  std::mutex Lock;
  std::condition_variable Ended;
  int Count = 0;
};

// Never destroyed: a detached thread may still count itself out while static
// objects are being torn down at exit.
TRunning &Running() {
  static auto *running = new TRunning;
  return *running;
}

void CountOut() {
  TRunning &r = Running();
  std::lock_guard lock(r.Lock);
  --r.Count;
  r.Ended.notify_all();
}

}  // namespace

bool TSelfFreeingThread::Start(std::unique_ptr<TSelfFreeingThread> thread) {
  {
    std::lock_guard lock(Running().Lock);
    ++Running().Count;
  }
  try {
    std::thread([t = std::move(thread)]() mutable {
      try {
        t->Execute();
      } catch (const std::exception &) {
        // The threads of this kind do background work whose failures are
        // silent by design; an escaped exception must not end the program.
      }
      t.reset();
      CountOut();
    }).detach();
    return true;
  } catch (const std::system_error &) {
    CountOut();
    return false;
  }
}

bool WaitForSelfFreeingThreads(int timeoutMs) {
  TRunning &r = Running();
  std::unique_lock lock(r.Lock);
  return r.Ended.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return r.Count == 0; });
}
