// TCustomFFmpeg: one transcoding job.
//
// A job holds everything one task needs (inputs, output, streams, filter
// graphs, counters), built by the option layer it derives from
// (options/FFmpegOpt.h), and runs the transcoding once: in a worker thread of
// its own (StartConvert(true, …) returns it, created suspended) or on the
// caller's thread. It reports progress and its end through callbacks.
//
// Files of the job: FFmpegJob.cpp (life: start, stop, pause, terminate,
// Finalize), FFmpegInit.cpp (transcode_init and the stream-mapping dump),
// FFmpegLoop.cpp (transcode_step, reading and decoding), FFmpegFilters.cpp
// (pulling filtered frames, flushing encoders), FFmpegVideoOut.cpp (frame-rate
// control and video encoding), FFmpegAudioOut.cpp (audio encoding and
// writing packets), FFmpegJoin.cpp (join mode), FFmpegReport.cpp (progress
// report), FFmpegHooks.cpp (video, frame and preview hooks).
//
// Threads: StartConvert, Pause, Resume, Stop, StopAndDoTerminate and
// SetPostHooks are for the application's thread. Everything of the run, and
// every callback it makes, happens on the worker (or on the caller of
// StartConvert(false, …)). Pausing is cooperative: the worker parks at the top
// of its loop (and in rate emulation waits) until Resume or Stop; a parked
// worker reads nothing, writes nothing and raises no callback.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/FFBitmap.h"
#include "engine/FrameHook.h"
#include "options/FFUtils.h"
#include "options/FFmpegOpt.h"

// Thread priorities, lowest to highest (best effort on this platform: mapped to
// nice values; raising above normal needs privileges and is skipped silently).
enum TThreadPriority : int { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// Apply a priority to the calling thread (best effort).
void SetCurrentThreadPriority(TThreadPriority APriority);

// A manual-reset event. Waits on the main thread keep running synchronized
// calls (MainThreadWaitFor) so a worker blocked in one can go on.
class TFFEvent {
 public:
  explicit TFFEvent(bool ASignaled) : FSignaled(ASignaled) {}
  void SetEvent();
  void ResetEvent();
  bool Signaled() const { return FSignaled.load(); }
  // Wait until signalled (or the timeout passes); true when signalled.
  bool WaitFor(std::chrono::milliseconds ATimeout = std::chrono::milliseconds::max());

 private:
  std::atomic<bool> FSignaled;
};

class TCustomFFmpeg;

// The worker thread of a job: created suspended, runs DoConvert once Resume is
// called. The job owns it and joins it when it is destroyed.
class TConvertThread {
 public:
  TConvertThread(TCustomFFmpeg *AOwner, TThreadPriority APriority);
  ~TConvertThread();
  TConvertThread(const TConvertThread &) = delete;
  TConvertThread &operator=(const TConvertThread &) = delete;
  // Start the suspended thread (later calls do nothing).
  void Resume();
  bool Started() const { return FStarted; }
  std::thread::id ThreadId() const { return FThread.get_id(); }
  // Join the thread when it was started and this is not the thread itself.
  void Join();

 private:
  TCustomFFmpeg *FOwner;
  TThreadPriority FPriority;
  std::thread FThread;
  bool FStarted = false;
};

// Callbacks of a job; every one receives the job as Sender.
using TFFProgressEvent = std::function<void(TCustomFFmpeg *Sender, int AFileIndex, int AFrameNumber, int AFPS,
                                            float AQuality, float ABitRate, int64_t ACurrentSize,
                                            int64_t ACurrentDuration, int64_t ATotalDuration)>;
using TFFTerminateEvent = std::function<void(TCustomFFmpeg *Sender)>;
using TFFAudioHookEvent = std::function<void(TCustomFFmpeg *Sender, int64_t APTS, void *ASample, int ASize,
                                             int ASampleRate, int AChannels, AVSampleFormat ASampleFormat)>;
using TFFVideoHookEvent = std::function<void(TCustomFFmpeg *Sender, TFFBitmap *ABitmap, int AFrameNumber,
                                             int64_t APTS, bool &AUpdate, bool &AStopHook)>;
using TFFFrameHookEvent = std::function<void(TCustomFFmpeg *Sender, TFFPicture *APicture, AVPixelFormat APixFmt,
                                             int AFrameNumber, int AWidth, int AHeight, int64_t APTS)>;
using TFFPreviewBitmapEvent =
    std::function<void(TCustomFFmpeg *Sender, TFFBitmap *ABitmap, int AFrameNumber, int64_t APTS)>;

// Decision of the video frame-rate control for one frame.
struct TVideoSyncDecision {
  int nb_frames = 1;        // how often the frame is written (0 = dropped)
  bool rebase = false;      // sync_opts := Round(frame time stamp)
};
// Constant frame rate whose first frame sets the output's start (a lone,
// unshifted input stream); otherwise as constant frame rate.
constexpr int kVideoSyncVSCFR = 0xfe;
// The frame-rate control's decision for a frame whose delta (frame time stamp
// − next output stamp + duration, in encoder time base units) is `delta`.
// method: 0 pass-through, 1 constant, 2 variable, 255 drop. Raises
// FFmpegException("Never occur") for other methods.
TVideoSyncDecision VideoSyncDecision(int method, double delta);

// Loop-private state of one output stream (keyed by its index).
struct TOstRunState {
  float quality = -1.0f;       // quantizer of the last coded frame (lambda units ÷ FF_QP2LAMBDA)
  bool got_quality = false;
  int64_t frames_encoded = 0;  // packets written by the encoder
  bool encoder_open = false;   // the encoder of this stream (or its segment) is open
  int64_t end_us = AV_NOPTS_VALUE;  // end of the last packet written, µs
  int last_packet_size = 0;    // bytes of the last coded frame
  int last_pict_type = 0;      // its picture type (AV_PICTURE_TYPE_*), 0 when unknown
  int64_t coded_bytes = 0;     // every coded frame so far
};

class TCustomFFmpeg : public TCustomFFmpegOpt {
 public:
  TCustomFFmpeg();
  ~TCustomFFmpeg() override;

  // Start the run once. With AUseThread the worker thread is returned,
  // suspended: the caller resumes it. Without, the run happens here and
  // nothing is returned. Refused (nothing returned, nothing done) when the job
  // runs or has terminated. A job without output or input terminates at once
  // with FatalException set.
  TConvertThread *StartConvert(bool AUseThread, TThreadPriority APriority);
  void Pause();
  void Resume();
  // Pause without waiting for the worker to reach its safe point (true when
  // the request was new), and whether it has reached it (or does not run).
  bool RequestPause();
  bool Quiet() const;
  bool Paused() const { return FPauseRequested.load(); }
  // Ask the run to break off (it still drains and writes every trailer);
  // AWaitForStop: wait until the worker has ended. AEndAt: as for SetEnd.
  static constexpr int64_t kNoEnd = INT64_MIN;
  void Stop(bool AWaitForStop, int64_t AEndAt = kNoEnd);
  // Where a recording ends (µs on the time stamps of the program's own live
  // inputs), known before or at its stop: no picture of theirs past it (a
  // picture counts when most of it lies before), their sound up to it. The
  // earliest end given holds. The run still ends only by Stop.
  void SetEnd(int64_t AEndAt);
  // Wait until the worker thread has ended (true) or the timeout passed.
  bool WaitForEnd(std::chrono::milliseconds ATimeout = std::chrono::milliseconds::max()) {
    return FStopEvent.WaitFor(ATimeout);
  }
  // Stop a running job; terminate (through a thread of its own) one that never ran.
  void StopAndDoTerminate(bool AWaitForStop, int64_t AEndAt = kNoEnd);
  void SetPostHooks(TPostHooks Value);
  TPostHooks PostHooks() const;
  // Raises FFmpegException("Invalid BitsPixel %d").
  void SetVideoHookBitsPixel(int Value);
  AVFormatContext *Get_output_files(int Index) const;
  AVFormatContext *Get_input_files(int Index) const;
  // Release everything the run and the option layer allocated (a second call
  // finds nothing). An output file of 0 bytes is deleted.
  void Finalize();

  bool Converting() const { return FConverting; }
  bool Finished() const { return FFinished; }
  bool FatalException() const { return FFatalException; }
  const std::string &FatalMessage() const { return FFatalMessage; }
  // The first input that ended with a read error rather than at its end
  // (its message); the run went on with the other inputs. Empty otherwise.
  const std::string &InputReadError() const { return FInputReadError; }
  bool Terminated() const { return FTerminated; }

  // The run (on the worker or the caller).
  void DoConvert();

  int64_t ReportInterval = 500000;   // µs between two progress reports
  int64_t PreviewInterval = 100000;  // µs between two preview frames

  // Callbacks (wired before the run).
  TFFAudioHookEvent FOnAudioHook;
  TFFVideoHookEvent FOnInputVideoHook;
  TFFVideoHookEvent FOnOutputVideoHook;
  TFFFrameHookEvent FOnInputFrameHook;
  TFFFrameHookEvent FOnOutputFrameHook;
  TFFPreviewBitmapEvent FOnPreviewBitmap;
  TFFProgressEvent FOnProgress;
  TFFTerminateEvent FOnTerminate;

  // Counters of the last run (read after it ended).
  int nb_frames_dup() const { return Fnb_frames_dup; }
  int nb_frames_drop() const { return Fnb_frames_drop; }

 protected:
  int add_frame_hooker(const char *opt, const char *arg) override;
  int opt_VideoHookBitsPixel(const char *opt, const char *arg) override;
  void DoTerminate();

 private:
  friend class TConvertThread;
  friend class TJobTerminateThread;

  // ---- run (FFmpegJob.cpp)
  void transcode();
  void Cleanup();
  void CloseCodecsOfRun();
  void LogQuiet(const std::string &msg);
  // The cooperative safe point: park while paused (true = go on, false = stopped).
  bool CheckPause();
  // Sleep up to `us` microseconds, waking early on stop; parks while paused.
  void InterruptibleSleep(int64_t us);

  // ---- transcode_init (FFmpegInit.cpp)
  int transcode_init();
  void init_input_stream(TInputStream *ist);
  void init_output_stream(TOutputStream *ost);
  void CheckCopyCompatibility(TOutputStream *ost);
  void SetupEncoderFromFilter(TOutputStream *ost);
  void DumpInformation();
  void init_bitstream_filters(TOutputStream *ost);

  // ---- loop (FFmpegLoop.cpp)
  int transcode_step();
  TOutputStream *choose_output();
  bool got_eagain();
  void reset_eagain();
  bool need_output();
  static bool AtSizeLimit(TOutputFile *of);
  int transcode_from_filter(TFilterGraph *graph, TInputStream **best_ist);
  int process_input(int file_index);
  void DrainCapturedInput();
  int output_packet(TInputStream *ist, const AVPacket *pkt);
  int decode_audio(TInputStream *ist, AVFrame *frame);
  int decode_video(TInputStream *ist, AVFrame *frame);
  int transcode_subtitles(TInputStream *ist, const AVPacket *pkt);
  void do_streamcopy(TInputStream *ist, TOutputStream *ost, const AVPacket *pkt);
  void rate_emu_sleep(TInputStream *ist);
  void report_new_stream(int input_index, const AVPacket *pkt);
  void SendFrameToFilters(TInputStream *ist, AVFrame *frame);
  void CloseInputFile(int file_index);

  // ---- filters and encoders (FFmpegFilters.cpp)
  int reap_filters();
  void DrainFilterGraphs();
  // The end a stop set for what this stream writes (µs on the output's time
  // line), or AV_NOPTS_VALUE.
  int64_t EndFor(const TOutputStream *ost);
  void flush_encoders();
  void close_output_stream(TOutputStream *ost);
  bool check_recording_time(TOutputStream *ost);
  TInputStream *get_input_stream(TOutputStream *ost);

  // ---- output (FFmpegVideoOut.cpp, FFmpegAudioOut.cpp)
  // next_picture: the filtered frame, its pts in the encoder's time base and
  // float_pts the same without rounding.
  void do_video_out(TOutputFile *of, TOutputStream *ost, AVFrame *next_picture, double float_pts);
  bool HasComplexGraphs() const;
  void do_audio_out(TOutputFile *of, TOutputStream *ost, AVFrame *frame);
  void do_subtitle_out(TOutputFile *of, TOutputStream *ost, TInputStream *ist, AVSubtitle *sub);
  void do_video_stats(TOutputStream *ost);
  // Send one frame (nullptr = drain) and write every packet the encoder returns.
  // Returns the number of packets written; raises `failmsg` on failure.
  int EncodeAndWrite(TOutputStream *ost, AVFrame *frame, const char *failmsg);
  void write_frame(AVFormatContext *s, AVPacket *pkt, TOutputStream *ost);
  // Pass a packet through the stream's bitstream filters from `first` on, then mux it.
  void FilterAndMux(AVFormatContext *s, AVPacket *pkt, TOutputStream *ost, size_t first);
  void Mux(AVFormatContext *s, AVPacket *pkt, TOutputStream *ost);
  int VideoSyncMethodFor(TOutputFile *of, TInputStream *ist) const;

  // ---- join (FFmpegJoin.cpp)
  void CalcOstIdx();
  int SwitchJoinInput(int file_index);
  void ReopenEncoders();

  // ---- hooks (FFmpegHooks.cpp)
  AVFrame *pre_process_video_frame(TInputStream *ist, AVFrame *frame);
  bool DoVideoHook(TFFVideoHookEvent &hook, TFormatConverter &converter, bool &converted, int64_t pts,
                   int frame_number, AVPixelFormat pix_fmt, int width, int height, TFFPicture &picture);
  AVFrame *_DoVideoHook(TOutputStream *ost, AVFrame *frame, int frame_number, int64_t pts, bool &converted);
  void DoPostHooks(AVFrame *frame, bool converted, int64_t pts, int frame_number);
  static bool EnsureWritableCopy(AVFrame *&dst, const AVFrame *src);

  // ---- report (FFmpegReport.cpp)
  void print_report(int cur_file_index, bool is_last_report, int64_t cur_time, int64_t timer_start);

  // Fields (the job's own).
  FILE *Fvstats_file = nullptr;
  int64_t Fvideo_size = 0, Faudio_size = 0, Fsubtitle_size = 0, Fextra_size = 0;
  int Fnb_frames_dup = 0, Fnb_frames_drop = 0;
  int64_t Flast_time = -1;
  int Fqp_histogram[52] = {};
  bool FShowDupOrDrop = false;
  bool Fusing_vhook = false;
  TFrameHookList FFirstHook;
  TCodecList FEncoderList, FDecoderList;
  std::unique_ptr<TConvertThread> FThread;
  TFFEvent FStopEvent{true};
  TFFEvent FTermEvent{true};
  AVFrame *FInputPicture = nullptr;   // private copy of the decoded picture for the input hooks
  TFormatConverter FInputVideoHook;
  AVFrame *FOutputPicture = nullptr;  // private copy of the picture for the output hooks
  TPostHookContext FOutputVideoHook;
  TPostHooks FPostHooks = 0;
  std::atomic<bool> FPostHooksChanged{false};
  std::atomic<bool> FConverting{false};
  std::atomic<bool> FFinished{false};
  std::atomic<int64_t> FEndAt{kNoEnd};
  std::atomic<bool> FTerminated{false};
  int Fjoin_file_index = 0;
  int Fost_from_idx = 0, Fost_to_idx = -1;
  std::atomic<bool> FFatalException{false};
  std::string FFatalMessage;
  std::string FInputReadError;

  // Cooperative pause.
  std::mutex FPauseLock;
  std::condition_variable FPauseChanged;
  std::atomic<bool> FPauseRequested{false};
  std::atomic<bool> FParked{false};

  // Loop-private state.
  std::vector<TOstRunState> FOstState;
  std::vector<char> FIstFlushed;      // decoder drained at end of input
  std::vector<char> FFileFlushed;     // input file's end handled
  AVPacket *FPacket = nullptr;        // read buffer of the loop
  AVPacket *FEncPacket = nullptr;     // packet buffer of the encoders
  bool FHeadersWritten = false;
};
