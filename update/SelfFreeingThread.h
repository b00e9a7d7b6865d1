// A thread object that frees itself when its work ends: Start() hands the
// object to a detached thread that runs Execute() and then deletes it. Nobody
// joins it, so a thread still waiting on the network never holds up the
// program's exit.
//
// WaitForSelfFreeingThreads() lets a caller (a test, the program at exit) wait
// until every such thread has ended.
#pragma once

#include <memory>

class TSelfFreeingThread {
public:
  virtual ~TSelfFreeingThread() = default;

  // Runs Execute() on a new thread and frees the object afterwards. Returns
  // false (the object is freed at once) when no thread could be created.
  static bool Start(std::unique_ptr<TSelfFreeingThread> thread);

protected:
  virtual void Execute() = 0;
};

// Waits up to timeoutMs for all self-freeing threads to end; true when none is
// left running.
bool WaitForSelfFreeingThreads(int timeoutMs);
