// Turns the current settings into the one encoder task of a recording: its
// inputs (painted frames or a camera, and at most one sound input) and its
// output, each with its option text. This is the only place where a
// recording's option texts are made; the toolbar and the command-line
// recorder both start recordings through it.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

struct TJobInput {
  std::string Name;     // the input's "file" name
  std::string Options;  // its option text
  int FailCode = 0;     // error code when the engine refuses this input
};

struct TRecordingPlan {
  std::vector<TJobInput> Inputs;  // the first one opens the task
  std::string OutputFile;
  std::string OutputOptions;
  bool VideoInputHook = false;    // camera: decoded frames go to the preview
  bool UsesFrameInput = false;    // painted frames: frameinput must be registered
  bool UsesGdiCapture = false;    // default sound device: gdicapture must be registered
  std::string NamedAudioDevice;   // a named device to bring to full volume, unmuted
  std::string Notice;             // said once to the user: a setting could not be honoured
};

// What the plan needs that is not a setting.
struct TRecordingContext {
  std::uintptr_t FrameInputAdapter = 0;  // identity of the frame-input adapter
  std::uintptr_t PauseFlag = 0;          // address of the toolbar's pause flag
  bool HasLibfaac = false;               // the loaded FFmpeg has that encoder
  bool HasLibx264 = false;               // likewise
  // The sound choice resolved against the present devices: "" for the
  // default device, "-" for none, else the server's source name of the
  // device (with its listed name in NamedAudioDevice).
  std::string AudioSource;
  std::string AudioDeviceName;
  // Sources by the server's names recorded through gdicapture, stamped like
  // the default device: one, or two mixed (computer sound and microphone, or
  // a pair of named sources). When set, AudioSource is not used.
  std::vector<std::string> StampedSources;
  std::string AudioNotice;  // what the sound choice could not have
  // The camera's device path (/dev/videoN).
  std::string CameraPath;
};

// The video options of the H.264 choice: libx264 at constant quality, in 4:2:0
// and the High profile so that browsers and every player open the file.
// Chosen by measuring desktop recordings (bench/h264-vs-mpeg4.sh): at crf 17
// decoded 14-point screen text differs from the screen as little as with the
// MPEG-4 presets at 10 Mb/s (mean absolute difference 0.70 against 0.71; crf 20
// gave 0.99); "veryfast" made files a third of "superfast"'s for 9% more CPU,
// and "faster" doubled the CPU for no smaller file.
inline constexpr const char *H264VideoOptions = "-c:v libx264 -preset veryfast -crf 17 -pix_fmt yuv420p -profile:v high";

// With the H.264 options and no size given: the source's size with odd sides
// rounded down to even (libx264 takes 4:2:0 pictures of even sides only).
inline constexpr const char *H264EvenSizeFilter = "-vf scale=trunc(iw/2)*2:trunc(ih/2)*2";

// The output option text for a video type, a size text (empty: the source's
// size) and a frame-rate text. Types compare without regard to case; an
// unknown type gives an empty text. h264: MP4, MOV and FLV take the H.264
// video options instead of the preset's (WMV keeps its codec), with an odd
// size made even.
std::string GetOutputOptions(const QString &AFileExt, const QString &AFrameSize, const QString &AFrameRate,
                             bool hasLibfaac, bool *videoInputHook = nullptr, bool cameraMode = false,
                             bool h264 = false);

// The options that keep a recording's file playable while it is written,
// up to at most a second before now: the muxer writes every packet through
// at once, holds back no more than half a second to interleave the streams,
// and MP4/MOV are written in fragments of half a second with an index each
// (a regular file is made of them at the end). Empty for an unknown type.
std::string CrashSafeOutputOptions(const QString &AFileExt);

// The recording's task from the settings (RecordMode, VideoType, VideoCodec,
// VideoSize, VideoFrameRateStr, VideoWidth/VideoHeight) and VideoFileName.
// H.264 asked for without libx264 records with MPEG-4 and says so in Notice.
TRecordingPlan BuildRecordingPlan(const TRecordingContext &ctx, const QString &videoFileName);

// The sound choice of the settings resolved against the present devices.
void ResolveAudioChoice(const QString &audioDevices, TRecordingContext &ctx);

// MaxRecordSize (bytes) and MaxRecordTime (microseconds) from the limits in
// megabytes and minutes; 0 (no limit) for zero or negative settings.
std::int64_t SizeLimitBytes(int megabytes);
std::int64_t TimeLimitMicroseconds(int minutes);
