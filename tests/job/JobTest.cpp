// The transcoding job: start and termination, progress, stop and pause,
// limits, join mode, hooks and the frame-rate decisions.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/FFmpeg.h"
#include "job/MediaProbe.h"

using namespace std::chrono_literals;

namespace {

// One progress report as the handler received it, without its two float arguments, plus the
// steady-clock time it arrived so the cadence test can measure spacing from the start of the run.
struct TReport {
  int FileIndex, FrameNumber, FPS;
  int64_t Size, Duration, Total;
  std::chrono::steady_clock::time_point At;
};

// Fixture shared by the job tests: MakeJob builds a job, Record hooks its progress and termination
// callbacks into the fields below, and Reports reads them back. Each test gets a fresh instance,
// so counts start at zero.
class JobTest : public ::testing::Test {
 protected:
  // Runs before every test, so each job here is built only after media::LoadLibrariesOrDie has
  // returned.
  void SetUp() override { media::LoadLibrariesOrDie(); }

  // A job with lavfi inputs (each "-f lavfi" plus `extra`) and one output.
  std::unique_ptr<TCustomFFmpeg> MakeJob(const std::vector<std::string> &inputs, const std::string &out,
                                         const std::string &outOptions, const std::string &inOptions = "",
                                         bool join = false) {
    // Order matters: options parsed just before opt_input_file or opt_output_file apply to that
    // file. So "-f lavfi" and inOptions are parsed again for every input, and the output options
    // come before the output is added. EXPECT is used rather than ASSERT because gtest's ASSERT
    // macros need a void function and this one returns the job.
    auto j = std::make_unique<TCustomFFmpeg>();
    for (const std::string &in : inputs) {
      j->ParseOptions("-f lavfi " + inOptions);
      EXPECT_GE(j->opt_input_file(nullptr, in), 0) << j->LastErrMsg();
    }
    j->ParseOptions(outOptions);
    EXPECT_GE(j->opt_output_file(out, join), 0) << j->LastErrMsg();
    // UpdateJoinMode runs only after the output exists, and only when join was asked for.
    if (join) {
      EXPECT_GE(j->UpdateJoinMode(), 0) << j->LastErrMsg();
    }
    return j;
  }

  // Record replaces both callbacks. A test that later assigns FOnProgress, as the raising-handler
  // test does, loses the recording of reports but keeps the termination count. Progress can arrive
  // from the worker thread, hence the lock. Termination can come from another thread too, hence
  // the atomic counter.
  void Record(TCustomFFmpeg *j) {
    j->FOnProgress = [this](TCustomFFmpeg *, int fi, int fn, int fps, float, float, int64_t size, int64_t dur,
                            int64_t total) {
      std::lock_guard<std::mutex> g(lock);
      reports.push_back({fi, fn, fps, size, dur, total, std::chrono::steady_clock::now()});
    };
    j->FOnTerminate = [this](TCustomFFmpeg *) {
      terminations++;
      terminateThread = std::this_thread::get_id();
    };
  }

  // Returns a copy taken under the lock, so a test may read it while a worker is still appending.
  std::vector<TReport> Reports() {
    std::lock_guard<std::mutex> g(lock);
    return reports;
  }

  // Scratch directory whose Path gives the output file names.
  media::TScratch dir;
  std::mutex lock;
  std::vector<TReport> reports;
  // Atomic because FOnTerminate may run on a thread other than the test's.
  std::atomic<int> terminations{0};
  std::thread::id terminateThread;
};

// ---------------------------------------------------------------- frame-rate control

TEST(VideoSync, DecisionsForDeltas) {
  // Rows are method, delta, expected frame count and expected rebase. For method 1, 1.5 and 2.5
  // both give 2 frames and 3.5 gives 4, so ties round to even. Still under method 1, -1.1 and -1.2
  // drop the frame while -1.0 keeps one. Method 2 drops at -0.7 but not at -0.6, and rebases at
  // 0.7 but not at 0.5. Methods 0 and 255 give one frame and a rebase.
  const double nearestMinus06 = -0.6, nearestMinus11 = -1.1;
  struct Case {
    int method;
    double delta;
    int frames;
    bool rebase;
  } cases[] = {
      {1, 1.5, 2, false},  {1, 2.5, 2, false},  {1, 1.4, 1, false},  {1, -1.2, 0, false},
      {1, nearestMinus11, 0, false}, {1, -1.0, 1, false}, {1, 0.0, 1, false}, {1, 3.5, 4, false},
      {2, -0.7, 0, false}, {2, nearestMinus06, 1, false}, {2, 0.7, 1, true}, {2, 0.5, 1, false},
      {0, 5.0, 1, true},   {255, -3.0, 1, true},
  };
  for (const Case &c : cases) {
    const TVideoSyncDecision d = VideoSyncDecision(c.method, c.delta);
    EXPECT_EQ(d.nb_frames, c.frames) << "method " << c.method << " delta " << c.delta;
    EXPECT_EQ(d.rebase, c.rebase) << "method " << c.method << " delta " << c.delta;
  }
  // Method 3 is outside the accepted set and throws instead of returning a decision.
  EXPECT_THROW(VideoSyncDecision(3, 0.0), FFmpegException);
}

// ---------------------------------------------------------------- start and termination

TEST_F(JobTest, StartWithoutOutputTerminatesOnceWithMessage) {
  TCustomFFmpeg j;
  j.ParseOptions("-f lavfi");
  ASSERT_GE(j.opt_input_file(nullptr, media::Video(1)), 0) << j.LastErrMsg();
  Record(&j);
  // The input is set but there is no output, so the start fails at once. No thread is returned,
  // and FOnTerminate has already run once by the time StartConvert returns.
  EXPECT_EQ(j.StartConvert(true, tpNormal), nullptr);
  EXPECT_EQ(terminations, 1);
  EXPECT_TRUE(j.FatalException());
  EXPECT_EQ(j.FatalMessage(), "At least one output file must be specified");
  EXPECT_TRUE(j.Terminated());
  // A terminated job never runs again and reports nothing more.
  EXPECT_EQ(j.StartConvert(false, tpNormal), nullptr);
  EXPECT_EQ(terminations, 1);
}

// StopAndDoTerminate(true) on a job that never ran still reports termination, on a thread other
// than the caller's. A second call adds nothing, and the stopped job counts as neither finished
// nor failed.
TEST_F(JobTest, NeverStartedJobIsTerminatedFromAnotherThreadOnce) {
  auto j = MakeJob({media::Video(1)}, dir.Path("never.mp4"), "-c:v mpeg4");
  Record(j.get());
  j->StopAndDoTerminate(true);
  EXPECT_EQ(terminations, 1);
  EXPECT_NE(terminateThread, std::this_thread::get_id());
  EXPECT_FALSE(j->Finished());
  EXPECT_FALSE(j->FatalException());
  j->StopAndDoTerminate(true);
  EXPECT_EQ(terminations, 1);
}

// ---------------------------------------------------------------- progress

TEST_F(JobTest, ProgressComesEveryIntervalWhileTheLoopTurnsAndEndsWithTheFinalReport) {
  // 2.2 s read in real time.
  auto j = MakeJob({media::Video(2.2)}, dir.Path("cadence.mp4"), "-c:v mpeg4", "-re");
  Record(j.get());
  const auto start = std::chrono::steady_clock::now();
  // The reports and Finished are read right after this call, so with false the run has ended when
  // StartConvert returns.
  j->StartConvert(false, tpNormal);
  const std::vector<TReport> r = Reports();
  // At one report per 0.5 s over 2.2 s of real-time input, reports come near 0.5, 1.0, 1.5 and 2.0
  // s, plus the final one: five in all. The bounds of 4 to 6 allow for scheduling jitter.
  ASSERT_GE(r.size(), 4u);
  ASSERT_LE(r.size(), 6u);
  for (size_t i = 0; i + 1 < r.size(); i++) {
    EXPECT_EQ(r[i].FileIndex, 0);
    const double at = std::chrono::duration<double>(r[i].At - start).count();
    // Report i is expected at (i + 1) × 0.5 s within a quarter second; for example, the third
    // comes at 1.5 s.
    EXPECT_NEAR(at, 0.5 * double(i + 1), 0.25) << "report " << i;
  }
  // The final report carries FileIndex -1. Its 33 frames are 2.2 s at the 15 frames per second
  // that Video(1) yields in the hook tests.
  EXPECT_EQ(r.back().FileIndex, -1);
  EXPECT_EQ(r.back().FrameNumber, 33);
  EXPECT_TRUE(j->Finished());
  EXPECT_FALSE(j->FatalException());
}

TEST_F(JobTest, RunShorterThanASecondReportsNoSpeed) {
  // 0.2 s at 15 fps gives 3 frames. The run ends before the first interval, so only the final
  // report comes, and with under a second of run time its FPS is 0.
  auto j = MakeJob({media::Video(0.2, 15, "64x48")}, dir.Path("short.mkv"), "-c:v mpeg4");
  Record(j.get());
  j->StartConvert(false, tpNormal);
  const std::vector<TReport> r = Reports();
  ASSERT_EQ(r.size(), 1u);  // the final report only
  EXPECT_EQ(r[0].FileIndex, -1);
  EXPECT_EQ(r[0].FrameNumber, 3);
  EXPECT_EQ(r[0].FPS, 0);
  EXPECT_EQ(r[0].Total, -1);  // lavfi sources have no duration
}

TEST_F(JobTest, RecordingTimeLimitsTheOutputAndIsTheTotalDuration) {
  const std::string out = dir.Path("limit.mp4");
  // Five seconds of input are cut to three by -t: 3 s × 15 fps = 45 video frames. Total gives the
  // limit in microseconds (3000000).
  auto j = MakeJob({media::Video(5), media::Sine(5)}, out, "-t 3 -c:v mpeg4 -c:a aac -ac 2");
  Record(j.get());
  j->StartConvert(false, tpNormal);
  ASSERT_TRUE(j->Finished()) << j->FatalMessage();
  const std::vector<TReport> r = Reports();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().Total, 3000000);
  const media::TProbe p = media::Probe(out);
  const int v = p.StreamOf("video"), a = p.StreamOf("audio");
  ASSERT_GE(v, 0);
  ASSERT_GE(a, 0);
  EXPECT_EQ(p.Stream(v, "nb_read_frames"), "45");
  EXPECT_NEAR(p.StreamNum(a, "duration"), 3.0, 0.05);
  // The container duration may overshoot by up to one frame period (1/15 s) plus a little.
  EXPECT_NEAR(p.Num("format.duration"), 3.0, 1.0 / 15 + 0.01);
}

TEST_F(JobTest, FrameAndSizeLimitsEndTheRunNormally) {
  struct Case {
    const char *file;
    const char *options;
    int maxFrames;
    int64_t maxBytes;
  } cases[] = {{"frames.mkv", "-frames:v 10 -c:v mpeg4", 10, 0},
               {"size.flv", "-fs 30000 -c:v flv -q:v 2", 0, 30000}};  // flv writes each packet at once
  for (const Case &c : cases) {
    const std::string out = dir.Path(c.file);
    auto j = MakeJob({media::Video(5)}, out, c.options);
    j->StartConvert(false, tpNormal);
    EXPECT_TRUE(j->Finished()) << c.options << ": " << j->FatalMessage();
    const media::TProbe p = media::Probe(out);
    ASSERT_TRUE(p.Ok()) << c.options;
    const int frames = atoi(p.Stream(0, "nb_read_frames").c_str());
    if (c.maxFrames) {
      EXPECT_EQ(frames, c.maxFrames) << c.options;
    }
    // The size case checks that the file reached 30000 bytes but stayed under 50000. It also
    // checks that fewer than the 75 frames (5 s × 15) were read, so the limit ended the run, not
    // the end of the input.
    if (c.maxBytes) {
      // Stops at the first packet that reaches the limit.
      const auto size = static_cast<int64_t>(std::filesystem::file_size(out));
      EXPECT_GE(size, c.maxBytes) << c.options;
      EXPECT_LT(size, c.maxBytes + 20000) << c.options;
      EXPECT_LT(frames, 75) << c.options;
    }
  }
}

TEST_F(JobTest, ProgressHandlerThatRaisesEndsTheRunWithoutTrailer) {
  const std::string out = dir.Path("raise.mp4");
  auto j = MakeJob({media::Video(3)}, out, "-c:v mpeg4");
  Record(j.get());
  // ReportInterval is set to 0 so that progress reports, and with them the throw, come during the
  // run and not only at its end.
  j->ReportInterval = 0;
  // This replaces the recorder installed by Record, while FOnTerminate keeps counting.
  j->FOnProgress = [](TCustomFFmpeg *, int, int, int, float, float, int64_t, int64_t, int64_t) {
    throw FFmpegException("handler says no");
  };
  j->StartConvert(false, tpNormal);
  // The exception ends the run: one termination, its text as the fatal message, and no trailer
  // written.
  EXPECT_EQ(terminations, 1);
  EXPECT_TRUE(j->FatalException());
  EXPECT_EQ(j->FatalMessage(), "handler says no");
  EXPECT_FALSE(j->Finished());
  // mp4 keeps its index in the trailer: without it the file is not readable.
  EXPECT_FALSE(media::Probe(out).Ok());
}

// ---------------------------------------------------------------- pause and stop

TEST_F(JobTest, PausedRunMakesNoProgressAndStopStillWritesACompleteFile) {
  const std::string out = dir.Path("paused.mkv");
  auto j = MakeJob({media::Video(20)}, out, "-c:v mpeg4", "-re");
  Record(j.get());
  // With this interval, more than three reports are expected in the 800 ms before the pause.
  j->ReportInterval = 100000;
  // With true, StartConvert hands back the worker without running it; Resume lets it start.
  TConvertThread *t = j->StartConvert(true, tpNormal);
  ASSERT_NE(t, nullptr);
  t->Resume();
  std::this_thread::sleep_for(800ms);  // let it run for a while (real-time input)
  // While the job is paused, neither the report count nor the output size may change over 700 ms.
  j->Pause();
  const size_t reportsAtPause = Reports().size();
  const auto sizeAtPause = std::filesystem::file_size(out);
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(Reports().size(), reportsAtPause);
  EXPECT_EQ(std::filesystem::file_size(out), sizeAtPause);
  EXPECT_GT(reportsAtPause, 3u);

  j->Stop(true);  // resumes the parked worker, which drains and writes the trailer
  EXPECT_EQ(terminations, 1);
  // A stopped run counts as neither finished nor failed. Yet the file is readable, with between
  // 0.5 and 3 s of content.
  EXPECT_FALSE(j->Finished());
  EXPECT_FALSE(j->FatalException()) << j->FatalMessage();
  const media::TProbe p = media::Probe(out);
  ASSERT_TRUE(p.Ok());
  EXPECT_GT(p.Num("format.duration"), 0.5);
  EXPECT_LT(p.Num("format.duration"), 3.0);
}

TEST_F(JobTest, RealTimeInputDoesNotMakeUpAPause) {
  // Three seconds of real-time input at 15 fps in a small 64x48 frame.
  auto j = MakeJob({media::Video(3, 15, "64x48")}, dir.Path("re.mkv"), "-c:v mpeg4", "-re");
  Record(j.get());
  const auto start = std::chrono::steady_clock::now();
  TConvertThread *t = j->StartConvert(true, tpNormal);
  ASSERT_NE(t, nullptr);
  t->Resume();
  std::this_thread::sleep_for(500ms);
  j->Pause();
  std::this_thread::sleep_for(1500ms);
  j->Resume();
  // The assertion needs WaitForEnd to report the end within 10 s.
  ASSERT_TRUE(j->WaitForEnd(10s));
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // 3 s of input in about 3 s of wall time: after the pause the input is read
  // without waiting until its stamps have caught up (not 4.5 s).
  EXPECT_LT(elapsed, 3.8);
  // The lower bound shows the input is still read at real-time pace; 2.8 s is just under its 3 s
  // length.
  EXPECT_GT(elapsed, 2.8);
  EXPECT_TRUE(j->Finished());
}

TEST_F(JobTest, EmptyOutputIsRemoved) {
  const std::string out = dir.Path("empty.raw");
  // -frames:v 0 lets no frame through, so the raw output would be empty. The job removes it and
  // still terminates once.
  auto j = MakeJob({media::Video(1)}, out, "-f rawvideo -frames:v 0");
  Record(j.get());
  j->StartConvert(false, tpNormal);
  EXPECT_EQ(terminations, 1);
  EXPECT_FALSE(media::FileExists(out));
}

// ---------------------------------------------------------------- join

TEST_F(JobTest, JoinWritesTheInputsOneAfterAnotherWithIncreasingStamps) {
  const std::string out = dir.Path("join.mp4");
  auto j = std::make_unique<TCustomFFmpeg>();
  // Each input is a lavfi graph with 320x240, 15 fps video on out0 and a sine tone on out1,
  // lasting 3 and 5 s. std::to_string prints these durations with six decimals.
  for (double secs : {3.0, 5.0}) {
    j->ParseOptions("-f lavfi");
    ASSERT_GE(j->opt_input_file(nullptr, "testsrc2=size=320x240:rate=15:duration=" + std::to_string(secs) +
                                             "[out0];sine=duration=" + std::to_string(secs) + "[out1]"),
              0)
        << j->LastErrMsg();
  }
  j->ParseOptions("-c:v mpeg4 -c:a aac -ac 2");
  ASSERT_GE(j->opt_output_file(out, true), 0) << j->LastErrMsg();
  // UpdateJoinMode follows opt_output_file(out, true), the same order MakeJob uses.
  ASSERT_GE(j->UpdateJoinMode(), 0) << j->LastErrMsg();
  Record(j.get());
  j->ReportInterval = 0;
  j->StartConvert(false, tpNormal);
  ASSERT_TRUE(j->Finished()) << j->FatalMessage();

  const media::TProbe p = media::Probe(out);
  // 3 s + 5 s joined gives 8 s, and 8 × 15 = 120 video frames.
  EXPECT_NEAR(p.Num("format.duration"), 8.0, 0.1);
  const int v = p.StreamOf("video");
  EXPECT_EQ(p.Stream(v, "nb_read_frames"), "120");
  // For both streams, the sorted packet times must be strictly increasing, so no stamp repeats
  // across the join. A last stamp past 7.5 s shows that the second input was placed after the
  // first.
  for (int s = 0; s < 2; s++) {
    const std::vector<double> t = media::PacketTimes(out, s);
    ASSERT_GT(t.size(), 10u);
    std::vector<double> sorted = t;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 1; i < sorted.size(); i++) EXPECT_GT(sorted[i], sorted[i - 1]) << "stream " << s;
    EXPECT_GT(sorted.back(), 7.5);
  }
  bool saw0 = false, saw1 = false;
  // Once a report for input 1 appears, no report for input 0 may follow.
  for (const TReport &r : Reports()) {
    if (r.FileIndex == 1) saw1 = true;
    if (r.FileIndex == 0) {
      EXPECT_FALSE(saw1) << "a report of the first input after the second began";
      saw0 = true;
    }
  }
  EXPECT_TRUE(saw0);
  EXPECT_TRUE(saw1);
}

// ---------------------------------------------------------------- hooks

TEST_F(JobTest, InputVideoHookThatDrawsChangesTheEncodedFrames) {
  const std::string out = dir.Path("hook.mp4");
  auto j = MakeJob({media::Video(1)}, out, "-c:v mpeg4 -q:v 2");
  std::vector<std::pair<int, int64_t>> calls;
  // The hook gets frame numbers from 1 and pts in microseconds: frame 4 is at 3/15 s = 200000.
  // update starts true on each call, and setting it false keeps the decoded picture whatever was
  // drawn.
  j->FOnInputVideoHook = [&](TCustomFFmpeg *, TFFBitmap *b, int fn, int64_t pts, bool &update, bool &) {
    calls.emplace_back(fn, pts);
    EXPECT_TRUE(update);
    if (fn % 2 == 0) {
      b->Clear(255);  // even frames white
    } else {
      update = false;  // odd frames left as decoded, whatever was drawn
      b->Clear(0);
    }
  };
  j->StartConvert(false, tpNormal);
  ASSERT_TRUE(j->Finished()) << j->FatalMessage();
  ASSERT_EQ(calls.size(), 15u);
  EXPECT_EQ(calls[0].first, 1);
  EXPECT_EQ(calls[0].second, 0);
  EXPECT_EQ(calls[3].second, 200000);
  const std::vector<double> luma = media::FrameLuma(out);
  ASSERT_EQ(luma.size(), 15u);
  // luma[i] is frame i + 1, so odd indexes hold the even frames, which were cleared to white and
  // must exceed 225.
  for (size_t i = 0; i < luma.size(); i++) {
    if ((i + 1) % 2 == 0)
      EXPECT_GT(luma[i], 225) << "frame " << i;
    else
      EXPECT_LT(luma[i], 200) << "frame " << i;
  }
}

// In the first case, setting stopHook on the first call ends further calls, so only frame 1 is
// white. In the second, a hook that throws on every call is still called for all 15 frames, the
// run finishes, and each frame stays as decoded.
TEST_F(JobTest, VideoHookStopsWhenAskedAndSurvivesItsOwnErrors) {
  struct Case {
    const char *name;
    bool stop;
    bool raise;
    size_t expectedCalls;
  } cases[] = {{"stop", true, false, 1}, {"raise", false, true, 15}};
  for (const Case &c : cases) {
    const std::string out = dir.Path(std::string(c.name) + ".mp4");
    auto j = MakeJob({media::Video(1)}, out, "-c:v mpeg4 -q:v 2");
    size_t calls = 0;
    j->FOnInputVideoHook = [&](TCustomFFmpeg *, TFFBitmap *b, int, int64_t, bool &, bool &stopHook) {
      calls++;
      b->Clear(255);
      stopHook = c.stop;
      if (c.raise) throw FFmpegException("hook failed");
    };
    j->StartConvert(false, tpNormal);
    EXPECT_TRUE(j->Finished()) << c.name << ": " << j->FatalMessage();
    EXPECT_EQ(calls, c.expectedCalls) << c.name;
    const std::vector<double> luma = media::FrameLuma(out);
    ASSERT_EQ(luma.size(), 15u) << c.name;
    // A raising hook leaves its frame as decoded; a stopped one drew the first only.
    EXPECT_EQ(luma[0] > 225, c.stop) << c.name;
    EXPECT_LT(luma[5], 200) << c.name;
  }
}

TEST_F(JobTest, OutputFrameHookChangesThePictureThatIsEncoded) {
  const std::string out = dir.Path("framehook.mp4");
  auto j = MakeJob({media::Video(1)}, out, "-c:v mpeg4 -q:v 2");
  std::vector<int> numbers;
  // Frames come as planar YUV420P. Rows are filled one by one because linesize may exceed the
  // width, and only the luma plane of frames 1 to 5 is set to 235.
  j->FOnOutputFrameHook = [&](TCustomFFmpeg *, TFFPicture *pic, AVPixelFormat fmt, int fn, int w, int h, int64_t) {
    numbers.push_back(fn);
    ASSERT_EQ(fmt, AV_PIX_FMT_YUV420P);
    if (fn <= 5)
      for (int y = 0; y < h; y++) memset(pic->data[0] + y * pic->linesize[0], 235, static_cast<size_t>(w));
  };
  j->StartConvert(false, tpNormal);
  ASSERT_TRUE(j->Finished()) << j->FatalMessage();
  ASSERT_EQ(numbers.size(), 15u);
  EXPECT_EQ(numbers.front(), 1);
  EXPECT_EQ(numbers.back(), 15);
  const std::vector<double> luma = media::FrameLuma(out);
  ASSERT_EQ(luma.size(), 15u);
  // luma[4] is frame 5, the last one filled; luma[5] is frame 6, left alone.
  EXPECT_GT(luma[4], 225);
  EXPECT_LT(luma[5], 200);
}

TEST_F(JobTest, AudioHookSeesPackedSamplesOfTheStatedSize) {
  // aac decodes to planar float: the hook must still get one packed buffer.
  const std::string src = dir.Path("tone.m4a");
  {
    // First encodes a one-second stereo aac tone to use as a real file input, which is why no "-f
    // lavfi" is parsed before opening it below.
    auto j = MakeJob({media::Sine(1)}, src, "-c:a aac -ac 2");
    j->StartConvert(false, tpNormal);
    ASSERT_TRUE(j->Finished()) << j->FatalMessage();
  }
  TCustomFFmpeg j;
  ASSERT_GE(j.opt_input_file(nullptr, src), 0) << j.LastErrMsg();
  j.ParseOptions("-c:a pcm_s16le");
  ASSERT_GE(j.opt_output_file(dir.Path("tone.wav"), false), 0) << j.LastErrMsg();
  int64_t bytes = 0, lastPts = -1;
  float peak = 0;
  j.FOnAudioHook = [&](TCustomFFmpeg *, int64_t pts, void *samples, int size, int rate, int channels,
                       AVSampleFormat fmt) {
    EXPECT_EQ(fmt, AV_SAMPLE_FMT_FLT);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(channels, 2);
    // Packed stereo float takes 2 × 4 = 8 bytes per sample frame, so every buffer size is a
    // multiple of 8.
    EXPECT_EQ(size % 8, 0);
    EXPECT_GT(pts, lastPts);
    lastPts = pts;
    const float *f = static_cast<const float *>(samples);
    for (int i = 0; i < size / 4; i++) peak = std::max(peak, std::fabs(f[i]));
    bytes += size;
  };
  j.StartConvert(false, tpNormal);
  ASSERT_TRUE(j.Finished()) << j.FatalMessage();
  // One second at 48000 Hz, 2 channels and 4 bytes per sample is 384000 bytes, matched within 5 %.
  EXPECT_NEAR(static_cast<double>(bytes) / (48000 * 2 * 4), 1.0, 0.05);
  EXPECT_GT(peak, 0.05f);  // the tone, not silence
}

TEST_F(JobTest, VhookModuleProcessesEveryDecodedPicture) {
  const std::string out = dir.Path("vhook.mp4");
  // The -vhook value names the module, followed by "|230" as its argument. Every output frame's
  // mean luma must come out near 230.
  auto j = MakeJob({media::Video(1)}, out, std::string("-c:v mpeg4 -q:v 2 -vhook ") + TEST_VHOOK_MODULE + "|230");
  j->StartConvert(false, tpNormal);
  ASSERT_TRUE(j->Finished()) << j->FatalMessage();
  const std::vector<double> luma = media::FrameLuma(out);
  ASSERT_EQ(luma.size(), 15u);
  for (double l : luma) EXPECT_NEAR(l, 230, 3);

  TCustomFFmpeg bad;
  // A module path that does not load throws from ParseOptions itself, and LastErrMsg keeps the
  // text.
  EXPECT_THROW(bad.ParseOptions("-vhook /no/such/module.so"), FFmpegException);
  EXPECT_EQ(bad.LastErrMsg(), "Failed to add video hook function: /no/such/module.so");
}

TEST_F(JobTest, StreamCopyKeepsEveryPacketButIsRefusedWithAVideoHook) {
  const std::string src = dir.Path("src.mkv");
  {
    auto j = MakeJob({media::Video(1)}, src, "-c:v mpeg4");
    j->StartConvert(false, tpNormal);
    ASSERT_TRUE(j->Finished()) << j->FatalMessage();
  }
  {
    TCustomFFmpeg j;
    ASSERT_GE(j.opt_input_file(nullptr, src), 0) << j.LastErrMsg();
    // Stream copy through the dump_extra bitstream filter keeps the codec and all 15 packets.
    j.ParseOptions("-vcodec copy -bsf:v dump_extra");
    ASSERT_GE(j.opt_output_file(dir.Path("copied.mp4"), false), 0) << j.LastErrMsg();
    j.StartConvert(false, tpNormal);
    ASSERT_TRUE(j.Finished()) << j.FatalMessage();
    const media::TProbe p = media::Probe(dir.Path("copied.mp4"));
    EXPECT_EQ(p.Stream(0, "codec_name"), "mpeg4");
    EXPECT_EQ(p.Stream(0, "nb_read_frames"), "15");
  }
  TCustomFFmpeg j;
  ASSERT_GE(j.opt_input_file(nullptr, src), 0) << j.LastErrMsg();
  j.ParseOptions("-vcodec copy");
  ASSERT_GE(j.opt_output_file(dir.Path("copy.mkv"), false), 0) << j.LastErrMsg();
  // Even an empty video hook makes stream copy fail at start, and no output file is left behind.
  j.FOnInputVideoHook = [](TCustomFFmpeg *, TFFBitmap *, int, int64_t, bool &, bool &) {};
  j.StartConvert(false, tpNormal);
  EXPECT_TRUE(j.FatalException());
  EXPECT_EQ(j.FatalMessage(), "-vcodec copy and VideoHook are incompatible (frames are not decoded)");
  EXPECT_FALSE(media::FileExists(dir.Path("copy.mkv")));
}

}  // namespace
