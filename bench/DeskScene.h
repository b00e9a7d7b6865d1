// Content for the recording benchmark, drawn on the test desktop by a thread
// of its own (its own display connection) until the scene is destroyed:
//   Ordinary  a still backdrop, a clock that ticks every second, a small
//             animation, and a window dragged around with the pointer
//   Motion    the whole screen scrolls every 40 ms
//   Still     the backdrop only
#pragma once

#include <atomic>
#include <thread>

enum class TSceneKind { Ordinary, Motion, Still };

class TDeskScene {
 public:
  explicit TDeskScene(TSceneKind kind);
  ~TDeskScene();
  TDeskScene(const TDeskScene &) = delete;
  TDeskScene &operator=(const TDeskScene &) = delete;

 private:
  void Run(TSceneKind kind);
  std::atomic<bool> FStop{false};
  std::atomic<bool> FReady{false};
  std::thread FThread;
};
