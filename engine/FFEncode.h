// TFFEncoder: the encoding engine's face towards the application.
//
// The application describes transcoding tasks (each: one or more inputs and
// one output, every file with an FFmpeg-style option text), starts them, may
// pause, resume and stop them, and learns about their progress and end
// through events:
//
//   TFFEncoder enc;
//   enc.LoadAVLib("");                                   // once
//   int t = enc.AddTask("in.mp4", "", "");               // first input
//   enc.AddInput(t, "in.wav", "-f wav", "");             // more inputs
//   enc.SetOutput(t, "out.flv", "-c:v flv -ar 44100", ""); // text form
//   enc.OnTerminate = [](TCustomEncoder *, const TTerminateInfo &i) { ... };
//   enc.Start(4);   // at most 4 tasks at once, returns at once
//   ...             // Pause(), Resume(), Stop(true)
//   enc.ClearTasks();                                    // before new tasks
//
// Threads. Every operation is for the application's thread. With Start(n > 0)
// each task runs on a worker thread of its own; OnProgress and
// OnPreviewBitmap run on the main thread (through MySynchronize) when
// TriggerEventInMainThread is true, else on the worker; OnTerminate is
// delivered by a short-lived notifier thread, through MySynchronize when
// TriggerEventInMainThread is true. The hooks always run on the worker. With
// Start(0) everything runs on the calling thread. Each event family has its
// own lock, held during the handler: two tasks deliver events of one family
// one at a time. The records handed to handlers are the encoder's single
// copies, valid during the call only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/FFmpeg.h"

// ---------------------------------------------------------------- records

struct TInputOptions {
  std::string FileName;  // filled from the call's file name when empty
  std::string Options;   // option text of this input
  std::string Presets;   // "key=value" lines
  int32_t Tag = 0;
  void *Data = nullptr;
};
using PInputOptions = TInputOptions *;
void InitInputOptions(TInputOptions &AOptions);

struct TOutputOptions {
  std::string FileName;
  std::string Options;
  std::string Presets;
  bool AudioHook = false;
  bool VideoInputHook = false;
  bool VideoOutputHook = false;
  int32_t VideoHookBitsPixel = 24;
  bool FrameInputHook = false;
  bool FrameOutputHook = false;
  bool Join = false;
  // The file is written by a thread of its own (engine/WriteBehind.h).
  bool WriteBehind = false;
  int32_t Tag = 0;
  void *Data = nullptr;
};
using POutputOptions = TOutputOptions *;
void InitOutputOptions(TOutputOptions &AOptions);

struct TProgressInfo {
  int32_t TaskIndex = 0;
  int32_t FileIndex = 0;     // input being written in join mode, 0 otherwise, -1 in the final report
  int32_t FrameNumber = 0;
  int32_t FPS = 0;
  float Quality = -1;
  float BitRate = 0;         // kbit/s
  int64_t CurrentSize = 0;   // bytes
  int64_t CurrentDuration = 0;  // µs
  int64_t TotalDuration = -1;   // µs, -1 unknown
};
using PProgressInfo = TProgressInfo *;

struct TTerminateInfo {
  int32_t TaskIndex = 0;  // -1: all tasks have finished
  bool Finished = false;  // the loop ended by itself (not stopped, no error)
  bool Exception = false;
  std::string ExceptionMsg;
  // An input that ended with a read error (a device that went away) while
  // the task went on without it: its message. Only in a task's own report.
  std::string InputError;
};

struct THookInfo {
  int32_t TaskIndex = 0;
  TFFBitmap *Bitmap = nullptr;
  int32_t FrameNumber = 0;
  int64_t PTS = 0;      // µs
  bool Update = true;   // in/out: the frame is replaced by the bitmap
  bool StopHook = false;  // in/out: do not call this hook again in this run
};
using PHookInfo = THookInfo *;

struct TFrameHookInfo {
  int32_t TaskIndex = 0;
  int32_t FrameNumber = 0;
  TFFPicture *Picture = nullptr;
  AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
  int32_t Width = 0, Height = 0;
  int64_t PTS = 0;
};
using PFrameHookInfo = TFrameHookInfo *;

struct TPreviewInfo {
  int32_t TaskIndex = 0;
  TFFBitmap *Bitmap = nullptr;
  int32_t FrameNumber = 0;
  int64_t PTS = 0;
};

class TCustomEncoder;
class TFFmpeg;

using TAudioHookEvent = std::function<void(TCustomEncoder *Sender, int ATaskIndex, int64_t APTS, void *ASample,
                                           int ASize, int ASampleRate, int AChannels, AVSampleFormat ASampleFormat)>;
using TBeforeFindStreamInfoEventE = std::function<void(TFFmpeg *Sender, AVFormatContext *AFormatContext)>;
using TVideoHookEvent = std::function<void(TCustomEncoder *Sender, PHookInfo AHookInfo)>;
using TFrameHookEvent = std::function<void(TCustomEncoder *Sender, PFrameHookInfo AHookInfo)>;
using TPreviewBitmapEvent = std::function<void(TCustomEncoder *Sender, const TPreviewInfo &APreviewInfo)>;
using TProgressEvent = std::function<void(TCustomEncoder *Sender, PProgressInfo AProgressInfo)>;
using TTerminateEvent = std::function<void(TCustomEncoder *Sender, const TTerminateInfo &ATerminateInfo)>;

// ---------------------------------------------------------------- streams

// A stream the application hands to the stream forms of AddTask, AddInput and
// SetOutput: the file name becomes "memory:<the stream's address as a decimal
// number>:<private data>" and the engine reads or writes the stream through
// the "memory" protocol. Only streams handed to those calls are reachable by
// such a name (a made-up number finds nothing); the stream must outlive the
// task.
class TFFStream {
 public:
  virtual ~TFFStream();
  // Bytes read (0 at the end) or a negative error code.
  virtual int Read(uint8_t *buf, int size) = 0;
  virtual int Write(const uint8_t *buf, int size) = 0;
  // New position, or the size for AVSEEK_SIZE; negative when it cannot seek.
  virtual int64_t Seek(int64_t pos, int whence) = 0;
};

// A stream in memory.
class TFFMemoryStream : public TFFStream {
 public:
  int Read(uint8_t *buf, int size) override;
  int Write(const uint8_t *buf, int size) override;
  int64_t Seek(int64_t pos, int whence) override;
  std::vector<uint8_t> Data;
  size_t Position = 0;
};

// The "memory:%d:%s" name of a stream (and makes it reachable by that name).
std::string StreamFileName(TFFStream *AStream, const std::string &APrivateData);

// ---------------------------------------------------------------- decoder component

// Stream information about one opened input (the decoder component's place in
// the interface): bound to an input's format context, owned by the task or
// the encoder.
class TFFDecoder {
 public:
  void Bind(AVFormatContext *ctx) { FFormatContext = ctx; }
  AVFormatContext *FormatContext() const { return FFormatContext; }
  int StreamCount() const { return FFormatContext ? static_cast<int>(FFormatContext->nb_streams) : 0; }
  // µs, -1 when unknown.
  int64_t Duration() const {
    return FFormatContext && FFormatContext->duration != AV_NOPTS_VALUE ? FFormatContext->duration : -1;
  }

 private:
  AVFormatContext *FFormatContext = nullptr;
};

// ---------------------------------------------------------------- tasks

class TFFBaseComponent {
 public:
  virtual ~TFFBaseComponent() = default;
  std::string About = "Kestrova encoding engine";
  const std::string &Version() const { return FVersion; }
  int32_t ReadTimeout = 30000;   // ms, handed to every task
  int32_t WriteTimeout = 30000;  // ms

 private:
  std::string FVersion = "5.0";
};

// One task.
class TFFmpeg : public TCustomFFmpeg {
 public:
  explicit TFFmpeg(TFFBaseComponent *AParent) : FParent(AParent) {}
  ~TFFmpeg() override;

  TFFDecoder *GetDecoder(int FileIndex);
  TInputOptions GetInputOptions(int FileIndex);
  void SetInputOptions(int FileIndex, const TInputOptions &Value);
  TOutputOptions GetOutputOptions(int FileIndex);
  void SetOutputOptions(int FileIndex, const TOutputOptions &Value);
  void ClearInputOptions(int FileIndex);
  void ClearOutputOptions(int FileIndex);
  int InputCount() const { return nb_input_files(); }
  TFFBaseComponent *Parent() const { return FParent; }

 private:
  std::vector<std::unique_ptr<TFFDecoder>> FDecoders;
  std::vector<std::unique_ptr<TInputOptions>> FInputOptions;
  std::vector<std::unique_ptr<TOutputOptions>> FOutputOptions;
  TFFBaseComponent *FParent;
};

// Owns the tasks, in order.
class TFFmpegList {
 public:
  ~TFFmpegList() { Clear(); }
  int Add(TFFmpeg *Item);
  void Clear();
  void Delete(int Index);
  void Exchange(int Index1, int Index2);
  TFFmpeg *Get(int Index) const;  // raises FFmpegException("List index out of bounds (%d)")
  int IndexOf(const TCustomFFmpeg *Item) const;
  int GetCount() const { return static_cast<int>(FList.size()); }
  void Pause();  // RequestPause, then WaitQuiet
  // Ask every running task to pause (true when one was asked), and wait a
  // moment until each has reached its safe point.
  bool RequestPause();
  void WaitQuiet();
  void Resume();
  void Stop(bool AWaitForStop, int64_t AEndAt = TCustomFFmpeg::kNoEnd);
  void SetEnd(int64_t AEndAt);
  void SetPreview(bool Value);
  void SetPreviewBitmap(bool Value);

 private:
  std::vector<TFFmpeg *> FList;
};

// ---------------------------------------------------------------- encoder

class TCustomEncoder : public TFFBaseComponent {
 public:
  TCustomEncoder();
  ~TCustomEncoder() override;
  TCustomEncoder(const TCustomEncoder &) = delete;
  TCustomEncoder &operator=(const TCustomEncoder &) = delete;

  // Libraries (all of CEncoderLibraries).
  bool AVLibLoaded() const;
  bool LoadAVLib(const std::string &APath);
  void UnloadAVLib();

  // Task list. The operations that change it raise FFmpegException("Cannot %s
  // while working.") between Start and ClearTasks; otherwise failures are
  // returned as negative codes with the text in LastErrMsg.
  int AddTask(const std::string &AFileName, PInputOptions AOptions = nullptr);
  int AddTask(const std::string &AFileName, const std::string &AOptions, const std::string &APresets = "");
  int AddInput(int ATaskIndex, const std::string &AFileName, PInputOptions AOptions = nullptr);
  int AddInput(int ATaskIndex, const std::string &AFileName, const std::string &AOptions,
               const std::string &APresets = "");
  int SetOutput(int ATaskIndex, const std::string &AFileName, POutputOptions AOptions = nullptr);
  // Text form: the hook and join words of the option text set the flags.
  int SetOutput(int ATaskIndex, const std::string &AFileName, const std::string &AOptions,
                const std::string &APresets = "");
  // Stream forms: the name is StreamFileName(AStream, APrivateData).
  int AddTask(TFFStream *AStream, const std::string &APrivateData, PInputOptions AOptions);
  int AddTask(TFFStream *AStream, const std::string &APrivateData, const std::string &AOptions,
              const std::string &APresets);
  int AddInput(int ATaskIndex, TFFStream *AStream, const std::string &APrivateData, PInputOptions AOptions);
  int AddInput(int ATaskIndex, TFFStream *AStream, const std::string &APrivateData, const std::string &AOptions,
               const std::string &APresets);
  int SetOutput(int ATaskIndex, TFFStream *AStream, const std::string &APrivateData, POutputOptions AOptions);
  int SetOutput(int ATaskIndex, TFFStream *AStream, const std::string &APrivateData, const std::string &AOptions,
                const std::string &APresets);
  void ClearTasks();
  void RemoveTask(int ATaskIndex);
  void Exchange(int ATaskIndex1, int ATaskIndex2);
  int GetTaskIndex(const TCustomFFmpeg *AFFmpeg) const;
  int TasksCount() const { return FFFmpegList.GetCount(); }
  TFFmpeg *FFmpegs(int Index) const { return FFFmpegList.Get(Index); }
  int InputCount(int TaskIndex) const { return FFFmpegList.Get(TaskIndex)->InputCount(); }
  AVFormatContext *InputFiles(int TaskIndex, int FileIndex) const;
  AVFormatContext *OutputFiles(int TaskIndex, int FileIndex) const;
  TInputOptions InputOptions(int TaskIndex, int FileIndex) const;
  TOutputOptions OutputOptions(int TaskIndex, int FileIndex) const;
  TFFDecoder *Decoders(int TaskIndex, int FileIndex) const;
  TFFDecoder *Decoder() { return &FDecoder; }

  // Control.
  void Start(int AThreadCount);
  void Pause();
  void Resume();
  // AEndAt: where a recording from the program's live inputs ends (see
  // TCustomFFmpeg::Stop).
  void Stop(bool AWaitForStop, int64_t AEndAt = TCustomFFmpeg::kNoEnd);
  // Where a recording from the program's live inputs ends at the latest, told
  // before the stop (see TCustomFFmpeg::SetEnd).
  void SetEnd(int64_t AEndAt);

  // Properties.
  const std::string &LastErrMsg() const { return FLastErrMsg; }
  void *UserData = nullptr;
  bool HaltOnInvalidOption = true;
  bool Preview() const { return FPreview; }
  void SetPreview(bool Value);
  bool PreviewBitmap() const { return FPreviewBitmap; }
  void SetPreviewBitmap(bool Value);
  int32_t ProgressInterval() const { return FProgressInterval; }
  void SetProgressInterval(int32_t Value) { FProgressInterval = Value <= 100 ? 100 : Value; }
  TThreadPriority ThreadPriority = tpNormal;
  bool TriggerEventInMainThread = true;
  bool Terminated() const { return FTerminated; }
  bool Working() const { return FWorking; }
  bool Paused() const { return FPaused; }

  // Events.
  TAudioHookEvent OnAudioHook;
  TBeforeFindStreamInfoEventE OnBeforeFindStreamInfo;
  TVideoHookEvent OnVideoInputHook;
  TVideoHookEvent OnVideoOutputHook;
  TPreviewBitmapEvent OnPreviewBitmap;
  TProgressEvent OnProgress;
  TTerminateEvent OnTerminate;
  TFrameHookEvent OnFrameInputHook;
  TFrameHookEvent OnFrameOutputHook;

 protected:
  // Event dispatch, called by the tasks.
  virtual void DoInputVideoHook(TCustomFFmpeg *Sender, TFFBitmap *ABitmap, int AFrameNumber, int64_t APTS,
                                bool &AUpdate, bool &AStopHook);
  virtual void DoOutputVideoHook(TCustomFFmpeg *Sender, TFFBitmap *ABitmap, int AFrameNumber, int64_t APTS,
                                 bool &AUpdate, bool &AStopHook);
  virtual void DoInputFrameHook(TCustomFFmpeg *Sender, TFFPicture *APicture, AVPixelFormat APixFmt, int AFrameNumber,
                                int AWidth, int AHeight, int64_t APTS);
  virtual void DoOutputFrameHook(TCustomFFmpeg *Sender, TFFPicture *APicture, AVPixelFormat APixFmt,
                                 int AFrameNumber, int AWidth, int AHeight, int64_t APTS);
  virtual void DoPreviewBitmap(TCustomFFmpeg *Sender, TFFBitmap *ABitmap, int AFrameNumber, int64_t APTS);
  virtual void DoProgress(TCustomFFmpeg *Sender, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                          float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration, int64_t ATotalDuration);
  virtual void DoTerminate(TCustomFFmpeg *Sender);
  void DoAudioHook(TCustomFFmpeg *Sender, int64_t APTS, void *ASample, int ASize, int ASampleRate, int AChannels,
                   AVSampleFormat ASampleFormat);
  void DoBeforeFindStreamInfo(TCustomFFmpegOpt *Sender, AVFormatContext *AFormatContext);

 private:
  void CheckWorking(const char *AOperation) const;
  void StartNext();
  void AllFinished();
  void WireTask(TFFmpeg *F);
  void DoVideoHook(const TVideoHookEvent &handler, TCustomFFmpeg *Sender, TFFBitmap *ABitmap, int AFrameNumber,
                   int64_t APTS, bool &AUpdate, bool &AStopHook);
  void DoFrameHook(const TFrameHookEvent &handler, TCustomFFmpeg *Sender, TFFPicture *APicture,
                   AVPixelFormat APixFmt, int AFrameNumber, int AWidth, int AHeight, int64_t APTS);
  // Deliver a termination record on a notifier thread. ACheck: first wait
  // until every task notification under way has been delivered.
  void SpawnNotifier(const TTerminateInfo &AInfo, bool ACheck);
  TPostHooks CurrentPostHooks() const;

  std::string FLastErrMsg;
  bool FPreview = false;
  bool FPreviewBitmap = false;
  int32_t FProgressInterval = 500;
  TFFmpeg *FSender = nullptr;
  AVFormatContext *FAVFormatContext = nullptr;
  TProgressInfo FProgressInfo;
  TTerminateInfo FTerminateInfo;
  TPreviewInfo FPreviewInfo;
  THookInfo FVideoHookInfo;
  TFrameHookInfo FFrameHookInfo;
  std::recursive_mutex FAudioHookLock, FPreviewLock, FProgressLock, FTerminateLock, FVideoHookLock, FFrameHookLock,
      FFindStreamLock;
  TFFDecoder FDecoder;
  TFFmpegList FFFmpegList;
  int32_t FCompleteTasks = 0;
  int32_t FCurrentTask = -1;
  int32_t FPendingTasks = 0;
  std::atomic<bool> FTerminated{false};
  bool FThreadMode = false;
  std::atomic<bool> FWorking{false};
  std::atomic<bool> FPaused{false};

  // Notifier threads: task notifications under way, and all live notifiers
  // (the destructor waits for them).
  std::mutex FNotifyLock;
  std::condition_variable FNotifyChanged;
  int FTaskNotifiers = 0;
  int FLiveNotifiers = 0;
};

class TFFEncoder : public TCustomEncoder {};
