// One recording: the settings turned into an encoder task (RecordingJob),
// started, paused, resumed and stopped; the frames of a screen recording
// painted from the screen (FrameGrabber). No widgets: the toolbar and the
// command-line recorder both drive recordings through this class and learn
// about them through its events.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "app/FrameSlots.h"
#include "app/YuvFrame.h"
#include "capture/FrameInput.h"
#include "engine/FFEncode.h"
#include "platform/x11/ScreenSource.h"

namespace portal {
class TPortalScreenSource;
}

namespace storage { class TRecordingMarker; }

class TRecorder {
 public:
  TRecorder();
  // A running recording is stopped; returns once its file is complete.
  ~TRecorder();
  TRecorder(const TRecorder &) = delete;
  TRecorder &operator=(const TRecorder &) = delete;

  // Starts a recording of the settings into the file. 0 on success;
  // otherwise the error code (1002 ... 1008) with its message text in
  // ErrorText, and nothing runs. A recording does not start when the disk
  // of the file's folder has less free space than the reserve
  // (storage::DiskReserveBytes), and stops by itself when the free space
  // falls below it while it runs.
  int Start(const QString &fileName);
  void Pause();
  void Resume();
  // Ends the recording; with AWait, returns once the file is complete (its
  // end report raised). A Start waits for the previous file the same way.
  void Stop(bool AWait);
  // The recording is to end at this recorded time (µs, pauses left out):
  // nothing past it is written, though it still ends only by Stop. For a
  // length known in advance, so that the frame due at that moment, taken
  // before the stop comes, does not run past it.
  void EndAt(int64_t microseconds) { FFEncoder.SetEnd(microseconds); }
  bool Working() const { return FFEncoder.Working(); }
  bool Paused() const { return FPauseFlag.load() != 0; }
  const QString &ErrorText() const { return FErrorText; }
  // What the last Start could not honour and did otherwise (empty: nothing),
  // for the caller to say once, e.g. H.264 asked for without libx264.
  const QString &Notice() const { return FNotice; }
  // The last recording ended because its disk was full (the reserve reached
  // or a write refused); its file was saved. Valid once OnEnded was raised.
  bool EndedOnFullDisk() const { return FEndedOnFullDisk.load(); }
  // µs recorded so far on the recording's clock (shared with the sound
  // input, paused stretches left out); false before the first frame or sound.
  bool RecordedTime(int64_t &microseconds);
  // Whether a progress report (bytes written, µs in the file) reaches the
  // size or time limit. The time is the recording clock's where it runs: the
  // file itself stops short of a time limit, as the engine ends it there.
  bool LimitReached(int64_t size, int64_t duration);

  // Events, raised on the engine's threads (never on the caller's).
  // Progress every 500 ms: bytes written, µs recorded.
  std::function<void(int64_t size, int64_t duration)> OnProgress;
  // The recording has ended and its file is complete (MP4/MOV made regular
  // files of their type); failure is the engine's message when it failed, or
  // DiskFullText() when its disk was full.
  std::function<void(const QString &failure)> OnEnded;
  // Something the user should know while the recording goes on (a sound
  // source went away; the recording carries on without it), each text once.
  std::function<void(const QString &text)> OnNotice;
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

  // Paints one frame of a screen recording into the packet (YUV 4:2:0 of
  // the video size) on the frame-input reading thread.
  int FIAReadFrameYUV(void *AData, PInputFrameInfo AFrameInfo);

 private:
  int64_t EndNow();
  void Terminated(const TTerminateInfo &info);
  void PassNotices();
  // Opens the desktop portal's screen into FScreen (the kept stream when
  // there is one); 0, or the start error code with ErrorText set.
  int OpenPortalScreen(std::unique_ptr<portal::TPortalScreenSource> kept);
  // The shared screen has gone away: the recording ends with that failure.
  void ScreenGone();
  void CheckDiskSpace();
  void WaitUntilFileComplete();
  QString FinishFile(bool taskFailed);
  void CameraHook(PHookInfo AHookInfo);

  QString FErrorText;
  QString FNotice;
  std::unique_ptr<x11::ScreenSource> FScreen;  // used by the reading thread only
  std::unique_ptr<QImage> WatermarkBmp;
  // The frame painting (FrameGrabber.cpp), on the reading thread only. The
  // buffers live as long as the geometry, so a frame allocates nothing.
  struct TFrameLayout {
    int VideoWidth = 0, VideoHeight = 0;
    x11::TRect Capture, Frame;
    bool operator==(const TFrameLayout &o) const;
  };
  void PaintFrame();
  void DrawWatermarks(QImage &picture, int dx, int dy);
  TFrameLayout FLayout;     // the geometry FYuv was painted for
  TYuvFrame FYuv;           // the last frame
  QImage FCanvas;           // 32-bit frame for scaled, odd-placed or watermarked-over-bars pictures
  QImage FViewImage;        // the grabbed pixels, for the watermarks' painter
  x11::TCursorImage FCursor;
  x11::TRect FCursorDrawn;  // where the cursor is in FYuv (region pixels)
  unsigned long FCursorSerial = 0;
  bool FPaintFailed = false;  // the last grab failed: paint everything next time
  int64_t CameraPreviewPTS = 0;
  TFrameSlots FSlots{25};    // reading thread: when the next frame is grabbed, and its stamp
  bool FScreenGone = false;  // reading thread

  std::mutex FLock;  // guards the task's failure
  QString FTaskFailure;
  bool FTaskException = false;  // the task failed (a write, an encoder): no trailer was written
  std::atomic<bool> FRunning{false};  // started, and its file not yet complete

  std::string FFile, FFolder;                          // the recording and its folder
  std::unique_ptr<storage::TRecordingMarker> FMarker;  // while the file is not complete
  std::atomic<bool> FDiskFull{false}, FEndedOnFullDisk{false};
};

// The sentence the user reads when a recording ended on a full disk.
QString DiskFullText();

// Repairs the recordings in the folder that a crash left unfinished (loading
// the FFmpeg libraries when needed); one message for the user per recording.
QStringList RecoverUnfinishedRecordings(const QString &folder);

// The text of a start failure as the user sees it.
QString StartErrorText(int code, const std::string &engineText);
