/*
 * Turns the settings and a context into one recording plan. BuildRecordingPlan picks the video
 * input (a camera device or the painted frames) and at most one sound input, chosen from what
 * ResolveAudioChoice put into the context. It then adds GetOutputOptions' encoder and format
 * options and appends CrashSafeOutputOptions. Each option text is built by joining pieces with
 * single spaces through Append, so the order of the calls is the order of the options.
 */
#include "app/RecordingJob.h"

#include <cstdlib>

#include "app/CaptureGeometry.h"
#include "audio/AudioDevices.h"
#include "settings/UnitDef.h"

namespace {
void Append(std::string &options, const std::string &piece) {
  if (!options.empty()) options += ' ';
  options += piece;
}

// A "WxH" size with each side made even (rounded down, at least 2): 4:2:0
// pictures have one colour sample per 2x2 pixels and libx264 refuses odd
// sides. Any other text is returned as it is.
std::string EvenSize(const std::string &size) {
  const size_t x = size.find('x');
  if (x == std::string::npos) return size;
  char *end = nullptr;
  const long w = std::strtol(size.c_str(), &end, 10);
  // The width must run right up to the 'x', so text such as "12ax34" is returned unchanged.
  if (end != size.c_str() + x) return size;
  const long h = std::strtol(size.c_str() + x + 1, &end, 10);
  // The height must run to the end of the text and both sides must be positive, so "640x" gives a
  // height of 0 and is returned as it is.
  if (*end != '\0' || w <= 0 || h <= 0) return size;
  // Clearing the low bit rounds down to even: "1281x721" becomes "1280x720", and "1x5" becomes
  // "2x4".
  auto even = [](long v) { return v < 2 ? 2 : v & ~1L; };
  return std::to_string(even(w)) + "x" + std::to_string(even(h));
}
}  // namespace

std::string GetOutputOptions(const QString &AFileExt, const QString &AFrameSize, const QString &AFrameRate,
                             bool hasLibfaac, bool *videoInputHook, bool cameraMode, bool h264) {
  const std::string size = AFrameSize.toStdString(), rate = AFrameRate.toStdString();
  const QString type = AFileExt.toUpper();
  std::string o;
  // The MPEG-4 and WMV video tail is a fixed 10000k bit rate and the frame rate, with -s only when
  // a size was given.
  auto tail = [&] {
    if (!size.empty()) Append(o, "-s " + size);
    Append(o, "-b:v 10000k");
    Append(o, "-r " + rate);
  };
  // With no size given, the scale filter takes the place of -s, so odd camera sides are still made
  // even.
  auto h264Tail = [&] {
    Append(o, H264VideoOptions);
    // The source's own size (a camera's) may be odd: the scaler rounds it.
    if (!size.empty())
      Append(o, "-s " + EvenSize(size));
    else
      Append(o, H264EvenSizeFilter);
    Append(o, "-r " + rate);
  };
  // Within each type the audio options come before the video ones; an unknown type matches no
  // branch and gives an empty text.
  if (type == QLatin1String("WMV")) {
    for (const char *p : {"-c:a wmav2", "-ac 2", "-ar 44100", "-b:a 128k", "-c:v msmpeg4"}) Append(o, p);
    tail();
  } else if (type == QLatin1String("MP4") || type == QLatin1String("MOV")) {
    Append(o, hasLibfaac ? "-c:a libfaac" : "-c:a aac -strict experimental");
    for (const char *p : {"-ac 2", "-ar 44100", "-b:a 128k"}) Append(o, p);
    if (h264) {
      h264Tail();
    } else {
      Append(o, "-c:v mpeg4");
      tail();
    }
  } else if (type == QLatin1String("FLV")) {
    for (const char *p : {"-f flv", "-ac 2", "-ar 22050", "-b:a 128k"}) Append(o, p);
    if (h264)
      h264Tail();
    else
      tail();
  }
  if (videoInputHook) *videoInputHook = cameraMode;
  return o;
}

std::string CrashSafeOutputOptions(const QString &AFileExt) {
  const QString type = AFileExt.toUpper();
  std::string o;
  // MP4 and MOV get fragments of 500000 µs behind an empty moov; WMV and FLV get only the flushing
  // options; any other type gets nothing.
  if (type == QLatin1String("MP4") || type == QLatin1String("MOV"))
    o = "-movflags empty_moov+default_base_moof -frag_duration 500000 ";
  else if (type != QLatin1String("WMV") && type != QLatin1String("FLV"))
    return {};
  return o + "-flush_packets 1 -max_interleave_delta 500000";
}

void ResolveAudioChoice(const QString &audioDevices, TRecordingContext &ctx) {
  const TRecordingAudio audio = ResolveRecordingAudio(audioDevices.toStdString());
  ctx.StampedSources.clear();
  ctx.AudioNotice = audio.Notice;
  // Mixed stamps one or two sources and leaves AudioSource empty; None marks it "-"; Named keeps
  // the source and its device name; any other kind leaves both empty.
  switch (audio.Kind) {
    case TRecordingAudio::Mixed:
      ctx.AudioSource.clear();
      ctx.AudioDeviceName.clear();
      ctx.StampedSources.push_back(audio.SourceName);
      if (!audio.MixSourceName.empty()) ctx.StampedSources.push_back(audio.MixSourceName);
      break;
    case TRecordingAudio::None:
      ctx.AudioSource = "-";
      ctx.AudioDeviceName.clear();
      break;
    case TRecordingAudio::Named:
      ctx.AudioSource = audio.SourceName;
      ctx.AudioDeviceName = audio.DeviceName;
      break;
    default:
      ctx.AudioSource.clear();
      ctx.AudioDeviceName.clear();
      break;
  }
}

TRecordingPlan BuildRecordingPlan(const TRecordingContext &ctx, const QString &videoFileName) {
  TRecordingPlan plan;
  const bool camera = RecordMode == 3;
  const bool noSound = ctx.AudioSource == "-";
  const bool defaultSound = ctx.AudioSource.empty();
  const std::string rate = VideoFrameRateStr.toStdString();
  // The pause flag's address goes in as a decimal number, so the sound input can read the flag
  // where it lives.
  const std::string gdiSound = "-f gdicapture -pause_pointer " + std::to_string(ctx.PauseFlag) +
                               " -ar 44100 -ac 2 -sample_fmt s16 -wavebufsize 3528";
  // A named device: the same input with the source's name, so that its
  // sound is stamped, paused and started like the default device's.
  const std::string namedSound = gdiSound + " -wave_source " + ctx.AudioSource;

  // A camera is read through v4l2 from its device path. Otherwise the painted frames come through
  // the frame-input adapter, named by its number, at the video size.
  if (camera) {
    plan.Inputs.push_back({ctx.CameraPath, "-f v4l2", 1003});
  } else {
    plan.UsesFrameInput = true;
    // The rate goes to the format itself ("-framerate"), not through "-r":
    // "-r" on an input would restamp the frames by their count, and the
    // frames carry the moment they were grabbed.
    plan.Inputs.push_back({std::to_string(ctx.FrameInputAdapter),
                           "-f frameinput -re -input_type yuv -pix_fmt yuv420p -framerate " + rate + " -s " +
                               std::to_string(VideoWidth) + "x" + std::to_string(VideoHeight),
                           1005});
  }
  // The sound choices are tried in order: stamped sources, then the default device (empty
  // AudioSource), then a named device; "-" adds no sound input.
  if (!ctx.StampedSources.empty()) {
    // By the sources' names; a second one is mixed in on the sound's grid.
    plan.UsesGdiCapture = true;
    std::string o = gdiSound + " -wave_source " + ctx.StampedSources[0];
    if (ctx.StampedSources.size() > 1) o += " -mix_source " + ctx.StampedSources[1];
    plan.Inputs.push_back({"audio=-1", o, camera ? 1004 : 1006});
  } else if (defaultSound) {
    plan.UsesGdiCapture = true;
    plan.Inputs.push_back({"audio=-1", gdiSound, camera ? 1004 : 1006});
  } else if (!noSound) {
    plan.UsesGdiCapture = true;
    plan.NamedAudioDevice = ctx.AudioDeviceName;
    plan.Inputs.push_back({"audio=-1", namedSound, camera ? 1003 : 1007});
  }

  QString size = QStringLiteral("%1x%2").arg(VideoWidth).arg(VideoHeight);
  // With a camera and the Auto size the size text is cleared, so the output keeps the camera's
  // size (made even under H.264).
  if (camera && VideoSize == QLatin1String("Auto")) size.clear();
  plan.OutputFile = videoFileName.toStdString();
  bool h264 = false;
  // WMV keeps its codec, so H.264 is weighed only for the other types, and taken only when libx264
  // is present.
  if (VideoCodec == QLatin1String("h264") && VideoType.toUpper() != QLatin1String("WMV")) {
    h264 = ctx.HasLibx264;
    if (!h264)
      plan.Notice = "H.264 is not available: the FFmpeg libraries have no libx264 encoder. Recording with MPEG-4.";
  }
  // The sound notice follows the codec notice on a new line, or stands alone.
  if (!ctx.AudioNotice.empty()) plan.Notice += (plan.Notice.empty() ? "" : "\n") + ctx.AudioNotice;
  plan.OutputOptions =
      GetOutputOptions(VideoType, size, VideoFrameRateStr, ctx.HasLibfaac, &plan.VideoInputHook, camera, h264);
  Append(plan.OutputOptions, CrashSafeOutputOptions(VideoType));
  return plan;
}

// Computed in 64 bits, so 2048 MB gives 2147483648 bytes without overflow; negative settings give
// 0.
std::int64_t SizeLimitBytes(int megabytes) {
  const std::int64_t v = std::int64_t(megabytes) * 1024 * 1024;
  return v < 0 ? 0 : v;
}

// 90 minutes gives 5400000000 µs; negative settings give 0.
std::int64_t TimeLimitMicroseconds(int minutes) {
  const std::int64_t v = std::int64_t(minutes) * 60 * 1000000;
  return v < 0 ? 0 : v;
}
