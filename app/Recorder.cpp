#include "app/Recorder.h"

#include <QFileInfo>

#include "app/CaptureGeometry.h"
#include "app/RecordingJob.h"
#include "audio/AudioDevices.h"
#include "capture/FFDXUtils.h"
#include "capture/GDICapture.h"
#include "capture/LiveClock.h"
#include "capture/RecordingNotices.h"
#include "engine/FFLoad.h"
#include "platform/ScreenBackend.h"
#include "platform/pipewire/PipeWireStream.h"
#include "platform/portal/PortalScreenSource.h"
#include "platform/x11/ScreenSource.h"
#include "settings/UnitDef.h"
#include "settings/UnitWaterMark.h"

QString StartErrorText(int code, const std::string &engineText) {
  QString text = ErrorCodeStr + QStringLiteral(":%1.").arg(code);
  // The sound inputs' codes carry no engine text.
  if (code != 1004 && code != 1006 && code != 1007) text += ' ' + QString::fromStdString(engineText);
  return text;
}

TRecorder::TRecorder() : FIA(this) {
  FFEncoder.ThreadPriority = tpHighest;
  FFEncoder.TriggerEventInMainThread = false;
  FFEncoder.OnProgress = [this](TCustomEncoder *, PProgressInfo p) {
    PassNotices();
    if (OnProgress) OnProgress(p->CurrentSize, p->CurrentDuration);
  };
  FFEncoder.OnTerminate = [this](TCustomEncoder *, const TTerminateInfo &i) { Terminated(i); };
  FFEncoder.OnVideoInputHook = [this](TCustomEncoder *, PHookInfo h) { CameraHook(h); };
  FIA.SetTriggerEventInMainThread(false);
  FIA.SetOnReadFrameYUV([this](void *, void *data, PInputFrameInfo info) { return FIAReadFrameYUV(data, info); });
}

TRecorder::~TRecorder() {
  FFEncoder.OnProgress = nullptr;
  FFEncoder.OnTerminate = nullptr;
  FFEncoder.OnVideoInputHook = nullptr;
  if (FFEncoder.Working()) FFEncoder.Stop(true);
}

int TRecorder::Start(const QString &fileName) {
  FErrorText.clear();
  auto fail = [this](int code) {
    FErrorText = StartErrorText(code, FFEncoder.LastErrMsg());
    FScreen.reset();
    return code;
  };

  const bool camera = RecordMode == 3;
  FScreen.reset();
  FScreenGone = false;
  // On Wayland the screen comes through the desktop portal: the user may be
  // asked which monitor or window to share, before anything else starts.
  const bool portal = !camera && ChooseScreenBackend(ScreenBackend.toStdString()) == TScreenBackend::Portal;
  if (portal) {
    if (const int code = OpenPortalScreen(); code != 0) return code;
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
    if (!portal) try {
        FScreen = x11::OpenScreenSource();
      } catch (const std::exception &) {
        // Without a display the frames stay black; the sound is still recorded.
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
  TOutputOptions out;
  InitOutputOptions(out);
  out.Options = plan.OutputOptions;
  out.VideoInputHook = plan.VideoInputHook;
  if (FFEncoder.SetOutput(task, plan.OutputFile, &out) < 0) {
    const int code = fail(1008);
    FFEncoder.RemoveTask(task);
    return code;
  }

  {
    std::lock_guard<std::mutex> lock(FLock);
    FTaskFailure.clear();
  }
  TLiveClock::Release(&FPauseFlag);  // a new origin for this recording
  ReleaseRecordingNotices(&FPauseFlag);
  CameraPreviewPTS = 0;
  FNextFrameDue = -1;
  FLayout = {};
  FCursorDrawn = {};
  FCursorSerial = 0;
  FPaintFailed = false;
  FFEncoder.Start(4);
  return 0;
}

int TRecorder::OpenPortalScreen() {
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
  FFEncoder.Stop(false);  // the file is completed with what was recorded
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

void TRecorder::Stop(bool AWait) { FFEncoder.Stop(AWait); }

bool TRecorder::RecordedTime(int64_t &microseconds) {
  TLiveClock &clock = TLiveClock::Of(&FPauseFlag);
  if (!clock.Started()) return false;
  microseconds = clock.Now();
  return true;
}

void TRecorder::Terminated(const TTerminateInfo &info) {
  if (info.TaskIndex >= 0) {
    // The task's own report: its failure is told at the end of the recording.
    // A sound device that went away is told too: the recording went on
    // without it.
    if (info.Exception || !info.InputError.empty()) {
      std::lock_guard<std::mutex> lock(FLock);
      FTaskFailure = QString::fromStdString(info.Exception ? info.ExceptionMsg : info.InputError);
    }
    return;
  }
  QString failure;
  {
    std::lock_guard<std::mutex> lock(FLock);
    failure = FTaskFailure;
  }
  FScreen.reset();
  PassNotices();
  if (OnEnded) OnEnded(failure);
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
