// MySynchronize: run a method on the main thread and wait for it. The engine never includes Qt: the
// application installs an invoker at start.
//
// How it works. Called on the main thread (or with no invoker installed, or
// with GEnabledSynchronize false) the method runs at once, in place. Called on
// another thread, the method is queued, the invoker is asked to run
// CheckSynchronize() on the main thread, and the caller waits until the method
// has run there. An exception thrown by the method is re-thrown in the caller.
//
// The invoker: a function that makes its argument run on the main thread
// later and returns at once (a queued call). The caller does not rely on the
// invoker to wait: it waits for its own call. A blocking invoker (one that
// waits for the event loop) also works unless the main thread is itself
// waiting for the caller, which the engine does when it stops a task: use a
// queued one. The Qt application installs for instance
//     SetMainThreadInvoker([](std::function<void()> f) {
//       QMetaObject::invokeMethod(qApp, std::move(f), Qt::QueuedConnection); });
// on its main thread; a program without an event loop installs nothing (calls
// then run in place on the calling thread).
//
// Waits on the main thread. Code of the engine that blocks the main thread
// while workers may synchronize (waiting for a task to end) must
// keep executing their calls: wait with MainThreadWaitFor(pred, …) or call
// CheckSynchronize(timeout) in its wait loop, and NotifySynchronizeWaiters()
// after changing what pred reads.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using TSyncMethod = std::function<void()>;
using TMainThreadInvoker = std::function<void(std::function<void()>)>;

// Set True at start; nothing in the program changes it.
extern std::atomic<bool> GEnabledSynchronize;

// Installs (or, with an empty function, removes) the invoker and makes the
// calling thread the main thread.
void SetMainThreadInvoker(TMainThreadInvoker invoker);
// The main thread is the thread that initialised the engine until
// SetMainThreadInvoker is called.
std::thread::id MainThreadId();
bool IsMainThread();

void MySynchronize(const TSyncMethod &method);

// Main thread only: run the queued calls; when none is queued, wait up to
// `timeout` for one. True when at least one call ran.
bool CheckSynchronize(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
// Main thread: wait until pred() is true or the timeout passes, running the
// queued synchronized calls meanwhile. Other threads: a plain wait with the
// same wake-ups. Returns pred(). pred is evaluated under no lock; whoever
// changes its state calls NotifySynchronizeWaiters().
bool MainThreadWaitFor(const std::function<bool()> &pred,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds::max());
void NotifySynchronizeWaiters();
