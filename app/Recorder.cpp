#include "app/Recorder.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "app/CaptureGeometry.h"
#include "app/RecordingJob.h"
#include "audio/AudioDevices.h"
#include "capture/FFDXUtils.h"
#include "capture/GDICapture.h"
#include "capture/LiveClock.h"
#include "capture/RecordingNotices.h"
#include "engine/FFLoad.h"
#include "engine/MySynchronize.h"
#include "platform/ScreenBackend.h"
#include "platform/pipewire/PipeWireStream.h"
#include "platform/portal/PortalScreenSource.h"
#include "platform/x11/ScreenSource.h"
#include "settings/UnitDef.h"
#include "settings/UnitWaterMark.h"
#include "storage/DiskSpace.h"
#include "storage/RecordingMarker.h"
#include "storage/Recovery.h"
#include "storage/RegularFile.h"

QString StartErrorText(int code, const std::string &engineText) {
  QString text = ErrorCodeStr + QStringLiteral(":%1.").arg(code);
  // The sound inputs' codes carry no engine text.
  if (code != 1004 && code != 1006 && code != 1007) text += ' ' + QString::fromStdString(engineText);
  return text;
}

QString DiskFullText() {
  return QStringLiteral("The disk that holds the store folder is full: the recording was stopped and saved.");
}

namespace {
QString DiskReserveText(const QString &folder, int64_t free) {
  return QStringLiteral("There is not enough free space on the disk that holds the store folder %1: %2 MB free, "
                        "at least %3 MB are needed to record.")
      .arg(QDir::toNativeSeparators(folder))
      .arg(free / (1024 * 1024))
      .arg((storage::DiskReserveBytes() + 1024 * 1024 - 1) / (1024 * 1024));
}

bool LoadLibraries() {
  if (FFLoader.Loaded(CEncoderLibraries)) return true;
  FFLoader.SetLibraryPath(CLibAVPath.toStdString());
  return FFLoader.Load(CEncoderLibraries);
}
}  // namespace

QStringList RecoverUnfinishedRecordings(const QString &folder) {
  QStringList messages;
  if (!QFileInfo(folder).isDir() || !LoadLibraries()) return messages;  // the marks wait for a later start
  for (const storage::TRecoveryNote &n : storage::RecoverUnfinished(QDir(folder).absolutePath().toStdString()))
    messages << QString::fromStdString(storage::RecoveryMessage(n));
  return messages;
}

TRecorder::TRecorder() : FIA(this) {
  FFEncoder.ThreadPriority = tpHighest;
  FFEncoder.TriggerEventInMainThread = false;
  FFEncoder.OnProgress = [this](TCustomEncoder *, PProgressInfo p) {
    PassNotices();
    CheckDiskSpace();
    if (OnProgress) OnProgress(p->CurrentSize, p->CurrentDuration);
  };
  FFEncoder.OnTerminate = [this](TCustomEncoder *, const TTerminateInfo &i) { Terminated(i); };
  FFEncoder.OnVideoInputHook = [this](TCustomEncoder *, PHookInfo h) { CameraHook(h); };
  FIA.SetTriggerEventInMainThread(false);
  FIA.SetOnReadFrameYUV([this](void *, void *data, PInputFrameInfo info) { return FIAReadFrameYUV(data, info); });
}

TRecorder::~TRecorder() {
  FFEncoder.OnProgress = nullptr;
  FFEncoder.OnVideoInputHook = nullptr;
  // The end report still runs: it completes the file (members live until
  // this body returns).
  if (FFEncoder.Working()) FFEncoder.Stop(true);
  WaitUntilFileComplete();
}

void TRecorder::WaitUntilFileComplete() {
  // The end report completes the file on its own thread; the main thread
  // keeps serving the engine's calls meanwhile.
  MainThreadWaitFor([this] { return !FRunning.load(); });
}

int TRecorder::Start(const QString &fileName) {
  WaitUntilFileComplete();  // the previous recording's end report is done with its file
  FErrorText.clear();
  auto fail = [this](int code) {
    FErrorText = StartErrorText(code, FFEncoder.LastErrMsg());
    FScreen.reset();
    return code;
  };

  // A stream the area selection kept open for this recording: taken now, so
  // that a start that fails early closes it too.
  std::unique_ptr<portal::TPortalScreenSource> kept =
      portal::TakePortalScreenSource({RecordMode == 1, RecordCursor, std::string()});

  FFile = QFileInfo(fileName).absoluteFilePath().toStdString();
  FFolder = QFileInfo(fileName).absolutePath().toStdString();
  FDiskFull = false;
  FEndedOnFullDisk = false;
  if (storage::BelowReserve(FFolder)) {
    FErrorText = DiskReserveText(QString::fromStdString(FFolder), storage::FreeBytes(FFolder));
    return 1008;
  }

  const bool camera = RecordMode == 3;
  FScreen.reset();
  FScreenGone = false;
  // On Wayland the screen comes through the desktop portal: the user may be
  // asked which monitor or window to share, before anything else starts.
  const bool portal = !camera && ChooseScreenBackend(ScreenBackend.toStdString()) == TScreenBackend::Portal;
  if (portal) {
    if (const int code = OpenPortalScreen(std::move(kept)); code != 0) return code;
  }
  SetCaptureRectAndVideoSize(portal ? FScreen.get() : nullptr);
  VideoFrameRateStr = QString::number(VideoRate) + QStringLiteral("/1");

  WatermarkImageEnabled = QFileInfo(WMark_ImageFileName).isFile();
  WatermarkBmp.reset();
  if (WatermarkImageEnabled) {
    WatermarkBmp = std::make_unique<QImage>();
    if (!LoadWaterMarkBitmap(WMark_ImageFileName, *WatermarkBmp)) {  // no picture: nothing drawn
      WatermarkBmp.reset();
      WatermarkImageEnabled = false;
    }
  }
  WatermarkTextEnabled = !WMark_TextStr.isEmpty();
  AWMark_TextWidth = AWMark_TextHeight = -1;

  MaxRecordSize = SizeLimitBytes(LimitVideoSize);
  MaxRecordTime = TimeLimitMicroseconds(LimitVideoTime);

  if (!FFEncoder.AVLibLoaded() && !FFEncoder.LoadAVLib(CLibAVPath.toStdString())) return fail(1002);
  if (!camera) {
    register_frameinput();
    if (!portal) {
      try {
        FScreen = x11::OpenScreenSource();
      } catch (const std::exception &) {
        FErrorText = StartErrorText(1005, "Cannot open the X display \"" +
                                              qEnvironmentVariable("DISPLAY").toStdString() + "\".");
        return 1005;
      }
    }
  }
  FFEncoder.ClearTasks();

  TRecordingContext ctx;
  ctx.FrameInputAdapter = reinterpret_cast<std::uintptr_t>(&FIA);
  ctx.PauseFlag = reinterpret_cast<std::uintptr_t>(&FPauseFlag);
  ctx.HasLibfaac = FF::avcodec_find_encoder_by_name("libfaac") != nullptr;
  ctx.HasLibx264 = FF::avcodec_find_encoder_by_name("libx264") != nullptr;
  ctx.CameraPath = VideoDevicePathFromName(VideoDevices.toStdString());
  ResolveAudioChoice(AudioDevices, ctx);
  const TRecordingPlan plan = BuildRecordingPlan(ctx, fileName);
  // A new origin for this recording, before its inputs open: a sound input
  // runs from its opening on and must not meet the last recording's clock.
  TLiveClock::Release(&FPauseFlag);
  FNotice = QString::fromStdString(plan.Notice);
  if (plan.UsesGdiCapture) register_gdicapture();
  FPauseFlag = 0;
  if (!plan.NamedAudioDevice.empty()) SetVistaMixerValue(plan.NamedAudioDevice);

  int task = -1;
  for (size_t i = 0; i < plan.Inputs.size(); ++i) {
    const TJobInput &in = plan.Inputs[i];
    const int r =
        i == 0 ? (task = FFEncoder.AddTask(in.Name, in.Options)) : FFEncoder.AddInput(task, in.Name, in.Options);
    if (r < 0) return fail(in.FailCode);
  }
  // The mark claims the file's name before the file is made: another
  // recording that picked the same name fails here instead of overwriting.
  std::string markError;
  FMarker = storage::TRecordingMarker::Create(FFile, markError);
  if (!FMarker) {
    FErrorText = StartErrorText(1008, "Cannot create a file in the store folder " + FFolder + ": " + markError + ".");
    FFEncoder.RemoveTask(task);
    return 1008;
  }
  TOutputOptions out;
  InitOutputOptions(out);
  out.Options = plan.OutputOptions;
  out.VideoInputHook = plan.VideoInputHook;
  // A disk that holds a write up must not stop the grabbing (the engine's
  // thread takes the pictures).
  out.WriteBehind = true;
  if (FFEncoder.SetOutput(task, plan.OutputFile, &out) < 0) {
    const int code = fail(1008);
    FFEncoder.RemoveTask(task);
    FMarker->Remove();
    FMarker.reset();
    return code;
  }

  {
    std::lock_guard<std::mutex> lock(FLock);
    FTaskFailure.clear();
    FTaskException = false;
  }
  FRunning = true;
  ReleaseRecordingNotices(&FPauseFlag);
  CameraPreviewPTS = 0;
  FSlots = TFrameSlots(VideoRate);
  FLayout = {};
  FCursorDrawn = {};
  FCursorSerial = 0;
  FPaintFailed = false;
  FFEncoder.Start(4);
  // A time limit is known from the start: the engine ends the file at it,
  // however late the stop that follows the progress report comes.
  if (MaxRecordTime > 0) EndAt(MaxRecordTime);
  return 0;
}

int TRecorder::OpenPortalScreen(std::unique_ptr<portal::TPortalScreenSource> kept) {
  if (kept) {  // the user chose already
    FScreen = std::move(kept);
    return 0;
  }
  const bool window = RecordMode == 1;
  QString &token = window ? PortalWindowToken : PortalMonitorToken;
  try {
    auto source = portal::OpenPortalScreenSource({window, RecordCursor, token.toStdString()});
    // The next recording of the same kind restores this choice without asking.
    if (const QString kept = QString::fromStdString(source->RestoreToken()); kept != token) {
      token = kept;
      SavePortalTokens();
    }
    FScreen = std::move(source);
    return 0;
  } catch (const portal::TPortalCancelled &) {
    FErrorText = StartErrorText(1005, "Screen sharing was cancelled in the desktop's dialog: nothing was recorded.");
  } catch (const std::exception &e) {
    // The portal, the session bus or PipeWire is missing, or refused.
    FErrorText = StartErrorText(1005, std::string("Cannot record the screen on Wayland. ") + e.what() + '.');
  }
  return 1005;
}

void TRecorder::ScreenGone() {
  if (FScreenGone) return;
  FScreenGone = true;
  {
    std::lock_guard<std::mutex> lock(FLock);
    FTaskFailure = QString::fromStdString(FScreen->LastError());
  }
  FFEncoder.Stop(false, EndNow());  // the file is completed with what was recorded
}

void TRecorder::Pause() {
  FFEncoder.Pause();
  FPauseFlag = 1;
  TLiveClock::Of(&FPauseFlag).SetPaused(true);
}

void TRecorder::Resume() {
  TLiveClock::Of(&FPauseFlag).SetPaused(false);
  FPauseFlag = 0;
  FFEncoder.Resume();
}

int64_t TRecorder::EndNow() {
  // The recording ends now on its own clock: the engine writes no picture
  // past this moment and the sound up to it.
  TLiveClock &clock = TLiveClock::Of(&FPauseFlag);
  return clock.Started() ? clock.Now() : TCustomFFmpeg::kNoEnd;
}

void TRecorder::Stop(bool AWait) {
  FFEncoder.Stop(AWait, EndNow());
  if (AWait) WaitUntilFileComplete();
}

bool TRecorder::RecordedTime(int64_t &microseconds) {
  TLiveClock &clock = TLiveClock::Of(&FPauseFlag);
  if (!clock.Started()) return false;
  microseconds = clock.Now();
  return true;
}

bool TRecorder::LimitReached(int64_t size, int64_t duration) {
  if (MaxRecordSize > 0 && size >= MaxRecordSize) return true;
  if (MaxRecordTime <= 0) return false;
  int64_t recorded = 0;
  if (!RecordedTime(recorded)) recorded = duration;  // a camera paints no frames of ours
  return std::max(recorded, duration) >= MaxRecordTime;
}

void TRecorder::Terminated(const TTerminateInfo &info) {
  if (info.TaskIndex >= 0) {
    // The task's own report: its failure is told at the end of the recording.
    // A sound device that went away is told too: the recording went on
    // without it.
    if (info.Exception || !info.InputError.empty()) {
      std::lock_guard<std::mutex> lock(FLock);
      FTaskFailure = QString::fromStdString(info.Exception ? info.ExceptionMsg : info.InputError);
      FTaskException = FTaskException || info.Exception;
    }
    return;
  }
  QString failure;
  bool taskFailed;
  {
    std::lock_guard<std::mutex> lock(FLock);
    failure = FTaskFailure;
    taskFailed = FTaskException;
  }
  FScreen.reset();
  PassNotices();
  // A write refused for want of space is the full disk too, whatever the
  // reserve said a moment before.
  if (FDiskFull || (taskFailed && (failure.contains(QString::fromLocal8Bit(std::strerror(ENOSPC))) ||
                                   failure.contains(QString::fromLocal8Bit(std::strerror(EDQUOT))) ||
                                   storage::BelowReserve(FFolder)))) {
    FEndedOnFullDisk = true;
    failure = DiskFullText();
  }
  const QString unfinished = FinishFile(taskFailed);
  if (failure.isEmpty()) failure = unfinished;
  if (OnEnded) OnEnded(failure);
  FRunning = false;
  NotifySynchronizeWaiters();
}

void TRecorder::CheckDiskSpace() {
  if (FDiskFull || !storage::BelowReserve(FFolder)) return;
  FDiskFull = true;
  FFEncoder.Stop(false, EndNow());  // the loop ends at its next step and completes the file
}

QString TRecorder::FinishFile(bool taskFailed) {
  if (!FMarker) return {};
  if (!QFileInfo::exists(QString::fromStdString(FFile))) {
    FMarker->Remove();
    FMarker.reset();
    return QString::fromStdString("The recording's file was removed while it was being written: " + FFile);
  }
  // A file written in fragments becomes a regular one; so does any file whose
  // task failed before it could write its index.
  if (storage::WrittenInFragments(FFile) || taskFailed) {
    const storage::TRewriteResult r = storage::RewriteAsRegularFile(FFile);
    if (r.Kind == storage::TRewriteResult::Failed) {
      // The file plays as it is; its mark stays for the repair at a later start.
      FMarker.reset();
      return QString::fromStdString("The recording was saved but could not be completed (" + r.Reason +
                                    "); it will be repaired at the next start: " + FFile);
    }
  }
  FMarker->Remove();
  FMarker.reset();
  return {};
}

void TRecorder::PassNotices() {
  for (const std::string &text : TakeRecordingNotices(&FPauseFlag))
    if (OnNotice) OnNotice(QString::fromStdString(text));
}

void TRecorder::CameraHook(PHookInfo AHookInfo) {
  AHookInfo->Update = false;  // the picture is shown, not changed
  TFFBitmap *bmp = AHookInfo->Bitmap;
  if (RecordMode != 3 || !bmp || !OnCameraPicture) return;
  const bool first = AHookInfo->FrameNumber == 1;
  if (!first && AHookInfo->PTS <= CameraPreviewPTS) return;
  CameraPreviewPTS = AHookInfo->PTS + 125000;  // at most eight pictures a second
  if (bmp->PixelFormat() != pf24bit && bmp->PixelFormat() != pf32bit) return;
  const QImage view(bmp->ScanLine(0), bmp->Width(), bmp->Height(), int(bmp->Stride()),
                    bmp->PixelFormat() == pf24bit ? QImage::Format_BGR888 : QImage::Format_RGB32);
  OnCameraPicture(view.copy(), first);
}
