// The job's life: construction, start with or without a thread, the run's
// outline, pause, stop, termination and the final clean-up.
#include <algorithm>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/FFLoad.h"
#include "engine/FFLog.h"
#include "engine/FFRegistry.h"
#include "engine/FFmpeg.h"
#include "engine/FFmpegPrivate.h"
#include "engine/MySynchronize.h"

// ---------------------------------------------------------------- helpers

void SetCurrentThreadPriority(TThreadPriority APriority) {
  static const int nice_of[] = {19, 10, 5, 0, -5, -10, -20};
  const int n = nice_of[static_cast<int>(APriority) < 0 || static_cast<int>(APriority) > 6 ? 3 : APriority];
  if (n == 0) return;
  // Best effort: raising the priority needs privileges; a refusal leaves it normal.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), n);
}

void TFFEvent::SetEvent() {
  FSignaled = true;
  NotifySynchronizeWaiters();
}

void TFFEvent::ResetEvent() { FSignaled = false; }

bool TFFEvent::WaitFor(std::chrono::milliseconds ATimeout) {
  return MainThreadWaitFor([this] { return FSignaled.load(); }, ATimeout);
}

TConvertThread::TConvertThread(TCustomFFmpeg *AOwner, TThreadPriority APriority)
    : FOwner(AOwner), FPriority(APriority) {}

TConvertThread::~TConvertThread() { Join(); }

void TConvertThread::Resume() {
  if (FStarted) return;
  FStarted = true;
  FThread = std::thread([this] {
    SetCurrentThreadPriority(FPriority);
    try {
      FOwner->DoConvert();
    } catch (...) {
    }
    FOwner->FStopEvent.SetEvent();
  });
}

void TConvertThread::Join() {
  if (FThread.joinable()) {
    if (FThread.get_id() == std::this_thread::get_id())
      FThread.detach();
    else
      FThread.join();
  }
}

// Delivers the termination of a job that never ran, on a thread of its own.
class TJobTerminateThread {
 public:
  static void Run(TCustomFFmpeg *AOwner) {
    AOwner->FTermEvent.ResetEvent();
    std::thread([AOwner] {
      try {
        // It will never run: its files go now (an output never written is deleted).
        AOwner->Finalize();
      } catch (const std::exception &e) {
        AOwner->LogQuiet(e.what());
      }
      try {
        AOwner->DoTerminate();
      } catch (...) {
      }
      AOwner->FTermEvent.SetEvent();
    }).detach();
  }
};

// ---------------------------------------------------------------- life

TCustomFFmpeg::TCustomFFmpeg() {
  FF_ASSERT(FFLoader.Loaded(CEncoderLibraries));
  FInputDuration = -1;
  FOutputDuration = -1;
  FLastRead = kNoValue64;
  FLastWrite = kNoValue64;
}

TCustomFFmpeg::~TCustomFFmpeg() {
  Stop(true);
  FTermEvent.WaitFor();
  if (FThread) FThread->Join();
  try {
    Finalize();
  } catch (...) {
  }
  FF::av_frame_free(&FInputPicture);
  FF::av_frame_free(&FOutputPicture);
}

void TCustomFFmpeg::LogQuiet(const std::string &msg) { Log(AV_LOG_QUIET, msg); }

TConvertThread *TCustomFFmpeg::StartConvert(bool AUseThread, TThreadPriority APriority) {
  if (FConverting || FTerminated) return nullptr;
  try {
    if (nb_output_files() <= 0) {
      Finalize();
      throw FFmpegException("At least one output file must be specified");
    }
    if (nb_input_files() == 0) {
      Finalize();
      throw FFmpegException("At least one input file must be specified");
    }
  } catch (const std::exception &e) {
    LogQuiet(e.what());
    FFatalException = true;
    FFatalMessage = e.what();
    DoTerminate();
    return nullptr;
  }
  FConverting = true;
  FBroken = false;
  FFinished = false;
  FTerminated = false;
  if (AUseThread) {
    FStopEvent.ResetEvent();
    FThread = std::make_unique<TConvertThread>(this, APriority);
    return FThread.get();
  }
  DoConvert();
  return nullptr;
}

void TCustomFFmpeg::DoConvert() {
  FFinished = false;
  auto guarded = [this](const std::function<void()> &step) {
    try {
      step();
    } catch (const std::exception &e) {
      LogQuiet(e.what());
      FFatalException = true;
      FFatalMessage = e.what();
    } catch (...) {
      LogQuiet("Unknown error");
      FFatalException = true;
      FFatalMessage = "Unknown error";
    }
  };
  guarded([this] { transcode(); });
  guarded([this] { EnsureCloseCodecs(FEncoderList, true); });
  guarded([this] { EnsureCloseCodecs(FDecoderList, false); });
  guarded([this] { Finalize(); });
  guarded([this] { DoTerminate(); });
}

void TCustomFFmpeg::transcode() {
  FLastErrMsg.clear();
  int ret;
  try {
    ret = transcode_init();
  } catch (...) {
    Cleanup();
    throw;
  }
  if (ret < 0) {
    if (FLastErrMsg.empty()) FLastErrMsg = print_error("transcode_init() error", ret) + ". " + kCheckLogMsg;
    Cleanup();
    RaiseException(FLastErrMsg);
  }
  if (FOutputDuration < 0) FOutputDuration = FInputDuration;

  const int64_t timer_start = NowMicro();
  Fjoin_file_index = 0;
  CalcOstIdx();

  while (!FBroken) {
    if (!CheckPause()) break;
    const int64_t cur_time = NowMicro();
    if (!need_output()) {
      Log(AV_LOG_VERBOSE, "No more output streams to write to, finishing.");
      break;
    }
    ret = transcode_step();
    if (ret >= 0) {
      print_report(Fjoin_file_index, false, cur_time, timer_start);
    } else if (ret != AVERROR_EOF && ret != AVERROR(EAGAIN)) {
      Log(AV_LOG_ERROR, print_error("Error while filtering", ret));
      break;
    }
  }

  // Drain the decoders of inputs that did not reach their end, then the
  // encoders, and finish every file. A stop request must not make the I/O
  // callbacks cut the trailer short: it has been honoured by leaving the loop.
  const bool broken = FBroken.exchange(false);
  if (broken) DrainCapturedInput();
  for (TInputStream *ist : Finput_streams) {
    if (!Finput_files[ist->file_index]->eof_reached && ist->decoding_needed && ist->join_used != 1)
      output_packet(ist, nullptr);
  }
  DrainFilterGraphs();
  flush_encoders();
  for (int i = 0; i < nb_output_files(); i++) {
    if (FJoinMode && i > 0) break;
    AVFormatContext *oc = Foutput_files[i]->ctx;
    StampWrite();
    const int r = FF::av_write_trailer(oc);
    if (r < 0) Log(AV_LOG_ERROR, print_error("av_write_trailer()", r));
  }
  print_report(-1, true, NowMicro(), timer_start);

  CloseCodecsOfRun();
  FFinished = !broken;
  if (broken) FBroken = true;
  Cleanup();
}

void TCustomFFmpeg::DrainCapturedInput() {
  // The program's live sound inputs hold what they captured before the stop
  // in their queues (a sound buffer waits there while the loop waits for the
  // next frame), and the last moments before the stop are still on their way
  // from the sound server: they belong to the recording. The sound is read
  // until it reaches the stop's moment (without one, the end of the
  // picture); bounded, as a source may have stopped delivering. (Pictures are
  // not waited for: the picture ends where the stop came.)
  const int64_t endAt = FEndAt;
  int64_t pictureEnd = AV_NOPTS_VALUE;
  for (TOutputStream *ost : Foutput_streams) {
    if (!ost->st || ost->st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || ost->last_mux_dts == AV_NOPTS_VALUE)
      continue;
    int64_t end = FF::av_rescale_q(ost->last_mux_dts, ost->st->time_base, kTimeBaseQ);
    if (ost->frame_rate.num > 0 && ost->frame_rate.den > 0)
      end += FF::av_rescale_q(1, AVRational{ost->frame_rate.den, ost->frame_rate.num}, kTimeBaseQ);
    if (pictureEnd == AV_NOPTS_VALUE || end > pictureEnd) pictureEnd = end;
  }
  // An encoder that needs whole frames ends with the frame across the stop:
  // the sound is read far enough to fill it.
  int64_t soundBeyondEnd = 0;
  for (TOutputStream *ost : Foutput_streams) {
    const AVCodecContext *enc = ost->enc_ctx;
    if (!ost->encoding_needed || !enc || enc->codec_type != AVMEDIA_TYPE_AUDIO || TakesShortLastFrame(enc) ||
        enc->sample_rate <= 0)
      continue;
    soundBeyondEnd = std::max(soundBeyondEnd, FF::av_rescale_q(enc->frame_size, AVRational{1, enc->sample_rate}, kTimeBaseQ));
  }
  const int64_t deadline = NowMicro() + 300000;
  for (int i = 0; i < nb_input_files(); i++) {
    TInputFile *f = Finput_files[i];
    if (f->eof_reached || !f->ctx || !IsProgramInputFormat(f->ctx->iformat)) continue;
    bool sound = f->ctx->nb_streams > 0;
    for (unsigned k = 0; k < f->ctx->nb_streams; k++)
      sound = sound && f->ctx->streams[k]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    if (!sound) continue;
    const int64_t target = endAt != kNoEnd ? endAt + f->ts_offset + soundBeyondEnd : pictureEnd;
    auto caughtUp = [&] {
      if (target == AV_NOPTS_VALUE) return false;
      for (int k = 0; k < f->nb_streams; k++) {
        const TInputStream *ist = Finput_streams[size_t(f->ist_index + k)];
        if (ist->next_dts == AV_NOPTS_VALUE || ist->next_dts < target) return false;
      }
      return true;
    };
    // Without a moment to reach: what is queued, without waiting.
    const int flags = f->ctx->flags;
    if (target == AV_NOPTS_VALUE) f->ctx->flags |= AVFMT_FLAG_NONBLOCK;
    try {
      while (NowMicro() < deadline && !f->eof_reached && !caughtUp() && process_input(i) >= 0) reap_filters();
    } catch (...) {
      f->ctx->flags = flags;
      throw;
    }
    f->ctx->flags = flags;
    f->eagain = 0;
  }
}

void TCustomFFmpeg::CloseCodecsOfRun() {
  const int n_ost = FJoinMode ? Fnb_output_streams_join : nb_output_streams();
  for (int i = 0; i < n_ost && i < nb_output_streams(); i++) {
    TOutputStream *ost = Foutput_streams[i];
    if (ost->encoding_needed && ost->enc_ctx) {
      FF::av_freep(&ost->enc_ctx->stats_in);
      FF::avcodec_close(ost->enc_ctx);
      RemoveCodecList(FEncoderList, ost->enc_ctx);
    }
  }
  for (TInputStream *ist : Finput_streams) {
    if (ist->decoding_needed && ist->dec_ctx) {
      FF::avcodec_close(ist->dec_ctx);
      RemoveCodecList(FDecoderList, ist->dec_ctx);
    }
  }
}

void TCustomFFmpeg::Cleanup() {
  EnsureCloseCodecs(FDecoderList, false);
  EnsureCloseCodecs(FEncoderList, true);
  const int n_ost = FJoinMode ? Fnb_output_streams_join : nb_output_streams();
  for (int i = 0; i < n_ost && i < nb_output_streams(); i++) {
    // The two-pass log file is closed with the stream record (option layer).
    FF::av_dict_free(&Foutput_streams[i]->opts);
  }
  if (Fvstats_file) {
    fclose(Fvstats_file);
    Fvstats_file = nullptr;
  }
  FF::av_packet_free(&FPacket);
  FF::av_packet_free(&FEncPacket);
}

// ---------------------------------------------------------------- pause and stop

bool TCustomFFmpeg::CheckPause() {
  if (!FPauseRequested) return !FBroken;
  std::unique_lock<std::mutex> lk(FPauseLock);
  FParked = true;
  NotifySynchronizeWaiters();
  FPauseChanged.wait(lk, [this] { return !FPauseRequested || FBroken; });
  FParked = false;
  return !FBroken;
}

void TCustomFFmpeg::InterruptibleSleep(int64_t us) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
  std::unique_lock<std::mutex> lk(FPauseLock);
  while (!FBroken) {
    if (FPauseRequested) {
      lk.unlock();
      CheckPause();
      lk.lock();
      // Paused time is not made up: the caller re-evaluates its wait.
      return;
    }
    if (FPauseChanged.wait_until(lk, until, [this] { return FBroken || FPauseRequested.load(); })) continue;
    return;
  }
}

bool TCustomFFmpeg::RequestPause() {
  if (!FThread || !FConverting) return false;
  {
    std::lock_guard<std::mutex> g(FPauseLock);
    if (FPauseRequested) return false;
    FPauseRequested = true;
  }
  FPauseChanged.notify_all();
  return true;
}

bool TCustomFFmpeg::Quiet() const {
  return !FThread || !FThread->Started() || FParked.load() || FStopEvent.Signaled() || !FPauseRequested;
}

void TCustomFFmpeg::Pause() {
  if (!RequestPause()) return;
  // Give the worker a moment to reach its safe point, so the caller sees a
  // quiet task when Pause returns; a worker blocked in a read parks as soon
  // as the read returns.
  MainThreadWaitFor([this] { return Quiet(); }, std::chrono::milliseconds(500));
}

void TCustomFFmpeg::Resume() {
  {
    std::lock_guard<std::mutex> g(FPauseLock);
    if (!FPauseRequested) return;
    FPauseRequested = false;
  }
  FPauseChanged.notify_all();
  if (FThread && !FThread->Started() && FConverting) FThread->Resume();
}

void TCustomFFmpeg::SetEnd(int64_t AEndAt) {
  std::lock_guard<std::mutex> g(FPauseLock);
  if (AEndAt != kNoEnd && (FEndAt == kNoEnd || AEndAt < FEndAt)) FEndAt = AEndAt;
}

void TCustomFFmpeg::Stop(bool AWaitForStop, int64_t AEndAt) {
  SetEnd(AEndAt);
  {
    std::lock_guard<std::mutex> g(FPauseLock);
    FBroken = true;
    FPauseRequested = false;
  }
  FPauseChanged.notify_all();
  if (!FThread) return;
  if (!FThread->Started() && FConverting) FThread->Resume();
  if (AWaitForStop && FThread->ThreadId() != std::this_thread::get_id()) FStopEvent.WaitFor();
}

void TCustomFFmpeg::StopAndDoTerminate(bool AWaitForStop, int64_t AEndAt) {
  if (FConverting) {
    Stop(AWaitForStop, AEndAt);
  } else if (!FTerminated) {
    if (!FTermEvent.Signaled()) {  // a delivery is already under way
      if (AWaitForStop) FTermEvent.WaitFor();
      return;
    }
    TJobTerminateThread::Run(this);
    if (AWaitForStop) FTermEvent.WaitFor();
  }
}

void TCustomFFmpeg::DoTerminate() {
  FConverting = false;
  FTerminated = true;
  if (FOnTerminate) FOnTerminate(this);
}

// ---------------------------------------------------------------- hooks and options

void TCustomFFmpeg::SetPostHooks(TPostHooks Value) {
  std::lock_guard<std::recursive_mutex> g(GHookLock);
  if (Value != FPostHooks) {
    if ((FPostHooks & phPreview) && !(Value & phPreview)) FOutputVideoHook.Previewer.reset();
    FPostHooks = Value;
  }
  FPostHooksChanged = true;
}

TPostHooks TCustomFFmpeg::PostHooks() const {
  std::lock_guard<std::recursive_mutex> g(GHookLock);
  return FPostHooks;
}

void TCustomFFmpeg::SetVideoHookBitsPixel(int Value) {
  FInputVideoHook.SetBitsPixel(Value);
  FOutputVideoHook.Converter.SetBitsPixel(Value);
}

int TCustomFFmpeg::add_frame_hooker(const char *, const char *arg) {
  const std::string a = arg ? arg : "";
  if (frame_hook_add(FFirstHook, SplitHookArgs(a)) != 0)
    RaiseException("Failed to add video hook function: " + a);
  Fusing_vhook = true;
  return 0;
}

int TCustomFFmpeg::opt_VideoHookBitsPixel(const char *, const char *arg) {
  try {
    const char *s = arg ? arg : "";
    char *end = nullptr;
    const long v = strtol(s, &end, 10);
    if (!*s || *end) throw FFmpegException(FFFormat("'%s' is not a valid integer value", s));
    SetVideoHookBitsPixel(static_cast<int>(v));
    return 0;
  } catch (const std::exception &e) {
    GOptionError = e.what();
    Log(AV_LOG_ERROR, e.what());
    return AVERROR(EINVAL);
  }
}

AVFormatContext *TCustomFFmpeg::Get_output_files(int Index) const {
  return Index >= 0 && Index < nb_output_files() ? Foutput_files[Index]->ctx : nullptr;
}

AVFormatContext *TCustomFFmpeg::Get_input_files(int Index) const {
  return Index >= 0 && Index < nb_input_files() ? Finput_files[Index]->ctx : nullptr;
}

// ---------------------------------------------------------------- Finalize

void TCustomFFmpeg::Finalize() {
  FF_ASSERT(FFLoader.Loaded(CEncoderLibraries));
  FreeFilesAndStreams();
  uninit_options(false);
  frame_hook_release(FFirstHook);
  FF::av_frame_free(&FInputPicture);
  FF::av_frame_free(&FOutputPicture);
  {
    std::lock_guard<std::recursive_mutex> g(GHookLock);
    ResetPostHostContext(FOutputVideoHook);
  }
  FF::av_packet_free(&FPacket);  // still there when the run was broken off by an error
  FF::av_packet_free(&FEncPacket);
  FOstState.clear();
  FIstFlushed.clear();
  FFileFlushed.clear();
}
