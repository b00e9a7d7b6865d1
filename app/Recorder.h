// One recording: the settings turned into an encoder task (RecordingJob),
// started, paused, resumed and stopped; the frames of a screen recording
// painted from the screen (FrameGrabber). No widgets: the toolbar and the
// command-line recorder both drive recordings through this class and learn
// about them through its events.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "capture/FrameInput.h"
#include "engine/FFEncode.h"

namespace x11 { class ScreenSource; }

class TRecorder {
 public:
  TRecorder();
  ~TRecorder();  // a running recording is stopped with a complete file
  TRecorder(const TRecorder &) = delete;
  TRecorder &operator=(const TRecorder &) = delete;

  // Starts a recording of the settings into the file. 0 on success;
  // otherwise the error code (1002 ... 1008) with its message text in
  // ErrorText, and nothing runs.
  int Start(const QString &fileName);
  void Pause();
  void Resume();
  // Ends the recording; with AWait, returns once the file is complete.
  void Stop(bool AWait);
  bool Working() const { return FFEncoder.Working(); }
  bool Paused() const { return FPauseFlag.load() != 0; }
  const QString &ErrorText() const { return FErrorText; }
  // µs recorded so far on the recording's clock (shared with the sound
  // input, paused stretches left out); false before the first frame or sound.
  bool RecordedTime(int64_t &microseconds);

  // Events, raised on the engine's threads (never on the caller's).
  // Progress every 500 ms: bytes written, µs recorded.
  std::function<void(int64_t size, int64_t duration)> OnProgress;
  // The recording has ended; failure is the engine's message when it failed.
  std::function<void(const QString &failure)> OnEnded;
  // The first frame of a screen recording is being painted.
  std::function<void()> OnFirstFrame;
  // Window mode: the recorded window moved or changed size (its rectangle).
  std::function<void(const QRect &region)> OnRegionChanged;
  // Camera mode: a decoded camera picture (a copy), at most 8 per second; the
  // first one tells the camera's size.
  std::function<void(const QImage &picture, bool first)> OnCameraPicture;

  int64_t MaxRecordSize = 0;  // bytes, 0 = no limit
  int64_t MaxRecordTime = 0;  // µs, 0 = no limit

  TFFEncoder FFEncoder;
  TFrameInputAdapter FIA;
  std::atomic<int32_t> FPauseFlag{0};  // read by the sound capture thread

  // Paints one frame of a screen recording (frame-input reading thread).
  int FIAReadFrameCanvas(TFFBitmap *ACanvas, PInputFrameInfo AFrameInfo);

 private:
  void Terminated(const TTerminateInfo &info);
  void CameraHook(PHookInfo AHookInfo);

  QString FErrorText;
  std::unique_ptr<x11::ScreenSource> FScreen;  // used by the reading thread only
  std::unique_ptr<QImage> WatermarkBmp;
  QImage FShot, FFrame;  // the grabbed region and the frame picture, kept between frames
  int64_t CameraPreviewPTS = 0;
  int64_t FNextFrameDue = -1;  // recording time the next frame is grabbed at; -1 before the first

  std::mutex FLock;  // guards the task's failure
  QString FTaskFailure;
};

// The text of a start failure as the user sees it.
QString StartErrorText(int code, const std::string &engineText);
