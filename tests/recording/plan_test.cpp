/*
 * Checks the inputs and output options built for a recording from the shared settings and a
 * TRecordingContext, the output options for each file type and H.264 choice, one real encode of an
 * odd-sized source, and the size and time limits. The settings are globals, so the fixture resets
 * them before each test, and a test that changes the codec sets it back.
 */
#include <gtest/gtest.h>

#include <climits>

#include "app/CaptureGeometry.h"
#include "app/RecordingJob.h"
#include "engine/FFmpeg.h"
#include "job/MediaProbe.h"
#include "settings/UnitDef.h"

namespace {

class RecordingPlan : public ::testing::Test {
 protected:
  // The adapter and pause numbers are distinctive so that the plan's texts can be checked for
  // them: the first becomes the frame input's name and the second the sound input's pause pointer.
  void SetUp() override {
    RecordMode = 0;
    VideoType = "MP4";
    VideoSize = "Auto";
    VideoFrameRateStr = "15/1";
    VideoWidth = 640;
    VideoHeight = 480;
    ctx.FrameInputAdapter = 123456789;
    ctx.PauseFlag = 987654321;
    ctx.HasLibfaac = true;
    VideoCodec = "mpeg4";
  }
  TRecordingContext ctx;
};

TEST_F(RecordingPlan, AreaWithDefaultSoundMatchesTheDocumentedTexts) {
  const TRecordingPlan plan = BuildRecordingPlan(ctx, "/v/a.mp4");
  // With the default sound source, the plan has the frame input and a gdicapture sound input, each
  // with its own fail code.
  ASSERT_EQ(plan.Inputs.size(), 2u);
  EXPECT_EQ(plan.Inputs[0].Name, "123456789");
  EXPECT_EQ(plan.Inputs[0].Options, "-f frameinput -re -input_type yuv -pix_fmt yuv420p -framerate 15/1 -s 640x480");
  EXPECT_EQ(plan.Inputs[0].FailCode, 1005);
  EXPECT_EQ(plan.Inputs[1].Name, "audio=-1");
  EXPECT_EQ(plan.Inputs[1].Options, "-f gdicapture -pause_pointer 987654321 -ar 44100 -ac 2 -sample_fmt s16 -wavebufsize 3528");
  EXPECT_EQ(plan.Inputs[1].FailCode, 1006);
  EXPECT_EQ(plan.OutputFile, "/v/a.mp4");
  EXPECT_EQ(plan.OutputOptions,
            "-c:a libfaac -ac 2 -ar 44100 -b:a 128k -c:v mpeg4 -s 640x480 -b:v 10000k -r 15/1 -movflags "
            "empty_moov+default_base_moof -frag_duration 500000 -flush_packets 1 -max_interleave_delta 500000");
  EXPECT_TRUE(plan.UsesFrameInput);
  EXPECT_TRUE(plan.UsesGdiCapture);
  EXPECT_FALSE(plan.VideoInputHook);
}

TEST_F(RecordingPlan, OutputOptionsPerType) {
  struct Case {
    const char *type, *size;
    bool libfaac;
    const char *expected;
  } cases[] = {
      {"WMV", "320x240", false, "-c:a wmav2 -ac 2 -ar 44100 -b:a 128k -c:v msmpeg4 -s 320x240 -b:v 10000k -r 25/1"},
      {"mp4", "320x240", false,
       "-c:a aac -strict experimental -ac 2 -ar 44100 -b:a 128k -c:v mpeg4 -s 320x240 -b:v 10000k -r 25/1"},
      {"MOV", "320x240", false,
       "-c:a aac -strict experimental -ac 2 -ar 44100 -b:a 128k -c:v mpeg4 -s 320x240 -b:v 10000k -r 25/1"},
      {"FLV", "", false, "-f flv -ac 2 -ar 22050 -b:a 128k -b:v 10000k -r 25/1"},
      {"AVI", "320x240", false, ""},
  };
  // AVI yields an empty string, and FLV with no size given has neither a video codec nor -s.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(GetOutputOptions(c.type, c.size, "25/1", c.libfaac), c.expected);
  }
}

TEST_F(RecordingPlan, H264ForMp4MovAndFlvWhenTheLibrariesHaveIt) {
  const std::string h264 = "-c:v libx264 -preset veryfast -crf 17 -pix_fmt yuv420p -profile:v high -s 640x480 -r 15/1";
  struct Case {
    const char *type, *codec;
    bool libx264;
    std::string video;  // the options after the sound's
    bool notice;
  } cases[] = {
      {"MP4", "h264", true, h264, false},
      {"MOV", "h264", true, h264, false},
      {"FLV", "h264", true, h264, false},
      {"WMV", "h264", true, "-c:v msmpeg4 -s 640x480 -b:v 10000k -r 15/1", false},  // WMV keeps its codec
      {"MP4", "mpeg4", true, "-c:v mpeg4 -s 640x480 -b:v 10000k -r 15/1", false},
      {"MP4", "h264", false, "-c:v mpeg4 -s 640x480 -b:v 10000k -r 15/1", true},  // no libx264: MPEG-4, said once
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.codec + (c.libx264 ? "" : " without libx264"));
    VideoType = c.type;
    VideoCodec = c.codec;
    ctx.HasLibx264 = c.libx264;
    const TRecordingPlan plan = BuildRecordingPlan(ctx, "/v/a");
    const std::string &o = plan.OutputOptions;
    // Only the end of the options is compared, since the sound options before it vary by type;
    // std::min keeps substr in range when the output is shorter than expected.
    const std::string tail = c.video + " " + CrashSafeOutputOptions(c.type);  // the file's own options come last
    EXPECT_EQ(o.substr(o.size() - std::min(o.size(), tail.size())), tail) << o;
    // A notice is expected only when H.264 was asked for but libx264 is missing.
    EXPECT_EQ(plan.Notice.empty(), !c.notice) << plan.Notice;
  }
  // Sets the shared codec back to its SetUp value, because the settings outlive the test.
  VideoCodec = "mpeg4";
}

TEST_F(RecordingPlan, H264RoundsOddSidesToEvenAndTheEncoderTakesThem) {
  struct Case {
    const char *size, *expected;
  } cases[] = {
      {"641x479", "-s 640x478"}, {"640x480", "-s 640x480"}, {"1x1", "-s 2x2"}, {"", H264EvenSizeFilter},
  };
  // Each odd side is rounded down to even, but a side of 1 goes up to 2; an empty size gives the
  // even-size filter in place of -s.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    const std::string o = GetOutputOptions("MP4", c.size, "10/1", false, nullptr, false, true);
    EXPECT_NE(o.find(c.expected), std::string::npos) << o;
  }
  // A camera of odd size with the size left to the source: the file is made,
  // its sides rounded down.
  media::LoadLibrariesOrDie();
  media::TScratch dir;
  const std::string out = dir.Path("odd.mp4");
  TCustomFFmpeg job;
  job.ParseOptions("-f lavfi");
  // A lavfi source of 321x239, whose sides are both odd.
  ASSERT_GE(job.opt_input_file(nullptr, media::Video(1, 10, "321x239")), 0) << job.LastErrMsg();
  job.ParseOptions(GetOutputOptions("MP4", "", "10/1", false, nullptr, true, true));
  ASSERT_GE(job.opt_output_file(out, false), 0) << job.LastErrMsg();
  job.StartConvert(false, tpNormal);
  EXPECT_FALSE(job.FatalException()) << job.FatalMessage();
  const media::TProbe p = media::Probe(out);
  EXPECT_EQ(p.Stream(0, "codec_name"), "h264");
  // 321x239 comes out as 320x238, with each side rounded down to even.
  EXPECT_EQ(p.Stream(0, "width"), "320");
  EXPECT_EQ(p.Stream(0, "height"), "238");
  EXPECT_EQ(p.Stream(0, "nb_read_frames"), "10");
}

TEST_F(RecordingPlan, SoundChoicesAndCamera) {
  // The source name - drops the sound input.
  ctx.AudioSource = "-";  // no sound: one input only
  EXPECT_EQ(BuildRecordingPlan(ctx, "/v/a.mp4").Inputs.size(), 1u);

  ctx.AudioSource = "alsa_input.usb-mic";
  ctx.AudioDeviceName = "USB Mic";
  TRecordingPlan named = BuildRecordingPlan(ctx, "/v/a.mp4");
  ASSERT_EQ(named.Inputs.size(), 2u);
  EXPECT_EQ(named.Inputs[1].Name, "audio=-1");
  EXPECT_EQ(named.Inputs[1].Options, "-f gdicapture -pause_pointer 987654321 -ar 44100 -ac 2 -sample_fmt s16 "
                                     "-wavebufsize 3528 -wave_source alsa_input.usb-mic");
  // A named sound source adds -wave_source and its own fail code, 1007 in place of 1006, and the
  // plan keeps the device name.
  EXPECT_EQ(named.Inputs[1].FailCode, 1007);
  EXPECT_EQ(named.NamedAudioDevice, "USB Mic");
  EXPECT_TRUE(named.UsesGdiCapture);

  // Camera, size "Auto": the output keeps the camera's size, frames go to the preview.
  RecordMode = 3;
  ctx.CameraPath = "/dev/video0";
  ctx.AudioSource.clear();
  TRecordingPlan camera = BuildRecordingPlan(ctx, "/v/c.mp4");
  ASSERT_EQ(camera.Inputs.size(), 2u);
  EXPECT_EQ(camera.Inputs[0].Name, "/dev/video0");
  EXPECT_EQ(camera.Inputs[0].FailCode, 1003);
  EXPECT_EQ(camera.Inputs[1].FailCode, 1004);
  EXPECT_FALSE(camera.UsesFrameInput);
  EXPECT_TRUE(camera.VideoInputHook);
  // With the size set to Auto no -s is given, so the file keeps the camera's size; a fixed size
  // brings -s back.
  EXPECT_EQ(camera.OutputOptions.find("-s "), std::string::npos);
  VideoSize = "640*480 (VGA)";
  EXPECT_NE(BuildRecordingPlan(ctx, "/v/c.mp4").OutputOptions.find("-s 640x480"), std::string::npos);
}

TEST(RecordingLimits, NoOverflowAndNegativeMeansNone) {
  // Sizes are in MB and are converted to bytes in 64 bits, so INT_MAX does not overflow; zero or a
  // negative value means no limit, and minutes become µs, so 2 gives 120000000.
  EXPECT_EQ(SizeLimitBytes(0), 0);
  EXPECT_EQ(SizeLimitBytes(-5), 0);
  EXPECT_EQ(SizeLimitBytes(10), 10 * 1024 * 1024);
  EXPECT_EQ(SizeLimitBytes(INT_MAX), std::int64_t(INT_MAX) * 1024 * 1024);
  EXPECT_EQ(TimeLimitMicroseconds(INT_MAX), std::int64_t(INT_MAX) * 60 * 1000000);
  EXPECT_EQ(TimeLimitMicroseconds(2), 120000000);
  EXPECT_EQ(TimeLimitMicroseconds(INT_MIN), 0);
}

}  // namespace
