/*
 * Keeps one process-wide state: the request queue, the installed invoker and the main thread's id.
 * A worker's MySynchronize queues a request, asks the invoker to run CheckSynchronize on the main
 * thread, then sleeps on the shared condition variable until its request is marked done.
 * CheckSynchronize pops the requests one at a time, runs each outside the lock and keeps any
 * exception for its waiter. MainThreadWaitFor lets the main thread block while it still drains the
 * queue, waking on a new request or when NotifySynchronizeWaiters bumps the generation counter.
 */
#include "engine/MySynchronize.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

std::atomic<bool> GEnabledSynchronize{true};

namespace {

struct TSyncRequest {
  const TSyncMethod *Method = nullptr;
  bool Done = false;
  std::exception_ptr Error;
};

struct TSyncState {
  std::mutex Lock;
  std::condition_variable Changed;  // a request queued or done, or a waiter notified
  std::deque<std::shared_ptr<TSyncRequest>> Queue;
  TMainThreadInvoker Invoker;
  std::thread::id MainThread = std::this_thread::get_id();
  unsigned long Generation = 0;  // bumped by NotifySynchronizeWaiters
};

TSyncState &State() {
  static TSyncState *s = new TSyncState;  // never destroyed: used by late threads
  return *s;
}

// Created during static initialisation, on the thread that initialises the
// engine (the main thread).
[[maybe_unused]] const bool GInit = (State(), true);

}  // namespace

void SetMainThreadInvoker(TMainThreadInvoker invoker) {
  TSyncState &s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  s.Invoker = std::move(invoker);
  s.MainThread = std::this_thread::get_id();
}

std::thread::id MainThreadId() {
  TSyncState &s = State();
  std::lock_guard<std::mutex> g(s.Lock);
  return s.MainThread;
}

bool IsMainThread() { return std::this_thread::get_id() == MainThreadId(); }

void MySynchronize(const TSyncMethod &method) {
  TSyncState &s = State();
  TMainThreadInvoker invoker;
  {
    std::lock_guard<std::mutex> g(s.Lock);
    // The invoker is copied under the lock and called outside it, so a concurrent
    // SetMainThreadInvoker cannot swap it during the call; an empty copy means the method runs in
    // place.
    if (GEnabledSynchronize && std::this_thread::get_id() != s.MainThread) invoker = s.Invoker;
  }
  if (!invoker) {
    method();
    return;
  }
  // The request is shared between this waiter and the queue, so it outlives whichever side
  // finishes first; Method may point at the caller's object because the caller does not return
  // until Done.
  auto req = std::make_shared<TSyncRequest>();
  req->Method = &method;
  {
    std::lock_guard<std::mutex> g(s.Lock);
    s.Queue.push_back(req);
  }
  s.Changed.notify_all();
  // Each call posts one CheckSynchronize; when an earlier post has already drained the queue, this
  // one finds it empty and returns false.
  invoker([] { CheckSynchronize(); });
  std::unique_lock<std::mutex> lk(s.Lock);
  // Done is set and notified under s.Lock, so setting it cannot slip between this check and the
  // sleep.
  s.Changed.wait(lk, [&] { return req->Done; });
  if (req->Error) std::rethrow_exception(req->Error);
}

bool CheckSynchronize(std::chrono::milliseconds timeout) {
  TSyncState &s = State();
  std::unique_lock<std::mutex> lk(s.Lock);
  // Any other thread returns false at once and runs nothing.
  if (std::this_thread::get_id() != s.MainThread) return false;
  if (s.Queue.empty() && timeout.count() > 0)
    s.Changed.wait_for(lk, timeout, [&] { return !s.Queue.empty(); });
  bool ran = false;
  while (!s.Queue.empty()) {
    std::shared_ptr<TSyncRequest> req = s.Queue.front();
    s.Queue.pop_front();
    // Unlocked while the method runs, so workers can keep queuing, and a method that itself calls
    // MySynchronize runs it in place because it is on the main thread.
    lk.unlock();
    try {
      (*req->Method)();
    } catch (...) {
      req->Error = std::current_exception();
    }
    lk.lock();
    req->Done = true;
    ran = true;
    s.Changed.notify_all();
  }
  return ran;
}

void NotifySynchronizeWaiters() {
  TSyncState &s = State();
  {
    std::lock_guard<std::mutex> g(s.Lock);
    ++s.Generation;
  }
  s.Changed.notify_all();
}

bool MainThreadWaitFor(const std::function<bool()> &pred, std::chrono::milliseconds timeout) {
  TSyncState &s = State();
  using clock = std::chrono::steady_clock;
  // milliseconds::max() means no deadline; adding it to now() would overflow, so time_point::max()
  // is used instead.
  const bool forever = timeout == std::chrono::milliseconds::max();
  const clock::time_point deadline = forever ? clock::time_point::max() : clock::now() + timeout;
  const bool onMain = IsMainThread();
  for (;;) {
    if (onMain) CheckSynchronize();
    if (pred()) return true;
    std::unique_lock<std::mutex> lk(s.Lock);
    // The generation is read after pred(); a change made between the two is caught at the latest
    // by the 100 ms cap on each wait.
    unsigned long gen = s.Generation;
    auto wake = [&] { return s.Generation != gen || (onMain && !s.Queue.empty()); };
    if (forever) {
      // Re-check pred now and then in case its owner forgot to notify.
      s.Changed.wait_for(lk, std::chrono::milliseconds(100), wake);
    } else {
      if (clock::now() >= deadline) {
        lk.unlock();
        // One last check of pred() once the deadline has passed, so a late change is still
        // reported as success.
        return pred();
      }
      auto until = std::min(deadline, clock::now() + std::chrono::milliseconds(100));
      s.Changed.wait_until(lk, until, wake);
    }
  }
}
