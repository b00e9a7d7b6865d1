// The encoder component: the recorder's presets end to end, task scheduling,
// stop, the "working" checks, the event threads and bad input.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "engine/FFEncode.h"
#include "engine/MySynchronize.h"
#include "job/MediaProbe.h"

using namespace std::chrono_literals;

namespace {

// Collects terminations and waits for the all-finished notification.
struct TTerminations {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<TTerminateInfo> Items;
  // Runs in parallel with Items: the thread each termination was delivered on, checked by
  // EventsArriveOnTheChosenThread.
  std::vector<std::thread::id> Threads;

  // Replaces any OnTerminate handler already set. Each call records the item under Lock, wakes
  // condition-variable waiters, and calls NotifySynchronizeWaiters so a MainThreadWaitFor in
  // progress checks its predicate again.
  void Attach(TFFEncoder &enc) {
    enc.OnTerminate = [this](TCustomEncoder *, const TTerminateInfo &info) {
      std::lock_guard<std::mutex> g(Lock);
      Items.push_back(info);
      Threads.push_back(std::this_thread::get_id());
      Changed.notify_all();
      NotifySynchronizeWaiters();
    };
  }
  // A TaskIndex of -1 marks the all-finished notification, which the tests expect after every
  // per-task item, so only the last item is checked.
  bool AllFinished() {
    std::lock_guard<std::mutex> g(Lock);
    return !Items.empty() && Items.back().TaskIndex == -1;
  }
  // Waits on the main thread (running synchronized calls) for the end.
  bool WaitAllFinished(std::chrono::milliseconds timeout = 60s) {
    // Returns false on timeout, which callers turn into a failed assertion rather than a hang.
    return MainThreadWaitFor([this] { return AllFinished(); }, timeout);
  }
};

// TearDown clears any main-thread invoker a test installed, so later tests do not queue calls to
// it.
class EncoderTest : public ::testing::Test {
 protected:
  void SetUp() override { media::LoadLibrariesOrDie(); }
  void TearDown() override { SetMainThreadInvoker(nullptr); }

  // A task with lavfi inputs; returns its index.
  int AddLavfiTask(TFFEncoder &enc, const std::vector<std::string> &inputs, const std::string &out,
                   const std::string &outOptions, const std::string &inOptions = "") {
    // The first input creates the task, and any further inputs join it through AddInput with the
    // same "-f lavfi" options. For example {Video(3), Sine(3)} gives one task with a video input
    // and an audio input. The checks are EXPECTs, so the index is returned even when it is
    // negative.
    const int t = enc.AddTask(inputs[0], "-f lavfi " + inOptions);
    EXPECT_GE(t, 0) << enc.LastErrMsg();
    for (size_t i = 1; i < inputs.size(); i++) EXPECT_GE(enc.AddInput(t, inputs[i], "-f lavfi " + inOptions), 0);
    EXPECT_GE(enc.SetOutput(t, out, outOptions), 0) << enc.LastErrMsg();
    return t;
  }

  media::TScratch dir;
};

// ---------------------------------------------------------------- presets

TEST_F(EncoderTest, RecorderPresetsMakeTheFilesTheirOptionsDescribe) {
  struct Preset {
    const char *ext;
    const char *options;
    const char *vcodec;
    const char *acodec;
    const char *sampleRate;
  } presets[] = {
      {"wmv", "-c:a wmav2 -ac 2 -ar 44100 -b:a 128k -c:v msmpeg4 -s 640x480 -b:v 10000k -r 15/1", "msmpeg4v3",
       "wmav2", "44100"},
      {"mp4", "-c:a aac -strict experimental -ac 2 -ar 44100 -b:a 128k -c:v mpeg4 -s 640x480 -b:v 10000k -r 15/1",
       "mpeg4", "aac", "44100"},
      {"mov", "-c:a aac -strict experimental -ac 2 -ar 44100 -b:a 128k -c:v mpeg4 -s 640x480 -b:v 10000k -r 15/1",
       "mpeg4", "aac", "44100"},
      {"flv", "-f flv -ac 2 -ar 22050 -b:a 128k -s 640x480 -b:v 10000k -r 15/1", "flv1", "mp3", "22050"},
  };
  for (const Preset &p : presets) {
    SCOPED_TRACE(p.ext);
    TFFEncoder enc;
    // With this false, events run on the encoder's own threads, so nothing has to pump main-thread
    // calls.
    enc.TriggerEventInMainThread = false;
    TTerminations term;
    term.Attach(enc);
    const std::string out = dir.Path(std::string("rec.") + p.ext);
    AddLavfiTask(enc, {media::Video(3), media::Sine(3)}, out, p.options);
    // The next line checks AllFinished without any wait, so this test relies on Start(0) finishing
    // every task before it returns.
    enc.Start(0);
    ASSERT_TRUE(term.AllFinished());
    // One item for the task plus the closing -1 item.
    ASSERT_EQ(term.Items.size(), 2u);
    EXPECT_TRUE(term.Items[0].Finished) << term.Items[0].ExceptionMsg;

    const media::TProbe probe = media::Probe(out);
    const int v = probe.StreamOf("video"), a = probe.StreamOf("audio");
    ASSERT_GE(v, 0);
    ASSERT_GE(a, 0);
    EXPECT_EQ(probe.Stream(v, "codec_name"), p.vcodec);
    EXPECT_EQ(probe.Stream(v, "width"), "640");
    EXPECT_EQ(probe.Stream(v, "height"), "480");
    EXPECT_EQ(probe.Stream(v, "avg_frame_rate"), "15/1");
    // 3 s at 15/1 gives 3 × 15 = 45 frames.
    EXPECT_EQ(probe.Stream(v, "nb_read_frames"), "45");
    EXPECT_EQ(probe.Stream(a, "codec_name"), p.acodec);
    EXPECT_EQ(probe.Stream(a, "sample_rate"), p.sampleRate);
    EXPECT_EQ(probe.Stream(a, "channels"), "2");
    const std::string sd = probe.Stream(v, "duration");
    // Falls back to the container duration when the stream reports none or "N/A".
    const double duration = sd.empty() || sd == "N/A" ? probe.Num("format.duration") : atof(sd.c_str());
    // The tolerance is one frame period, 1/15 s.
    EXPECT_NEAR(duration, 3.0, 1.0 / 15);
  }
}

// ---------------------------------------------------------------- scheduling

TEST_F(EncoderTest, StartRunsAtMostTheGivenNumberOfTasksAtOnce) {
  TFFEncoder enc;
  enc.TriggerEventInMainThread = false;
  enc.SetProgressInterval(100);
  std::mutex lock;
  std::set<int> running;
  size_t maxRunning = 0;
  // A task counts as running from its first progress report with FileIndex >= 0 until its
  // termination. maxRunning keeps the largest number of tasks seen running at once.
  enc.OnProgress = [&](TCustomEncoder *, PProgressInfo p) {
    std::lock_guard<std::mutex> g(lock);
    if (p->FileIndex >= 0) running.insert(p->TaskIndex);
    maxRunning = std::max(maxRunning, running.size());
  };
  TTerminations term;
  // Replaces the handler Attach would install: it also removes the task from running, but records
  // no thread.
  enc.OnTerminate = [&](TCustomEncoder *e, const TTerminateInfo &info) {
    {
      std::lock_guard<std::mutex> g(lock);
      running.erase(info.TaskIndex);
    }
    std::lock_guard<std::mutex> g(term.Lock);
    term.Items.push_back(info);
    (void)e;
    NotifySynchronizeWaiters();
  };
  // Six 1 s inputs read at real time, so each task lasts about a second and the tasks overlap.
  for (int i = 0; i < 6; i++)
    AddLavfiTask(enc, {media::Video(1.0, 15, "160x120")}, dir.Path("t" + std::to_string(i) + ".mkv"), "-c:v mpeg4",
                 "-re");
  // A limit of 4 with 6 tasks leaves two waiting until slots free up.
  enc.Start(4);
  EXPECT_TRUE(enc.Working());
  ASSERT_TRUE(term.WaitAllFinished());
  // Exactly 4: the limit is never passed, and the pool does fill.
  EXPECT_EQ(maxRunning, 4u);
  // Six task items plus the closing -1 item.
  ASSERT_EQ(term.Items.size(), 7u);
  std::set<int> indices;
  for (size_t i = 0; i < 6; i++) {
    indices.insert(term.Items[i].TaskIndex);
    EXPECT_TRUE(term.Items[i].Finished);
    EXPECT_FALSE(term.Items[i].Exception) << term.Items[i].ExceptionMsg;
  }
  // Each task index appears once, so no task was run twice or skipped.
  EXPECT_EQ(indices, (std::set<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(term.Items[6].TaskIndex, -1);
  EXPECT_TRUE(term.Items[6].Finished);
  EXPECT_TRUE(enc.Terminated());
}

TEST_F(EncoderTest, StopEndsRunningTasksWithCompleteFilesAndReportsThoseNeverStarted) {
  TFFEncoder enc;
  enc.TriggerEventInMainThread = false;
  enc.SetProgressInterval(100);
  std::mutex lock;
  std::set<int> reported;
  enc.OnProgress = [&](TCustomEncoder *, PProgressInfo p) {
    std::lock_guard<std::mutex> g(lock);
    reported.insert(p->TaskIndex);
    NotifySynchronizeWaiters();
  };
  TTerminations term;
  term.Attach(enc);
  for (int i = 0; i < 6; i++)
    AddLavfiTask(enc, {media::Video(20, 15, "160x120")}, dir.Path("s" + std::to_string(i) + ".mkv"), "-c:v mpeg4",
                 "-re");
  enc.Start(4);
  // Waits until four distinct tasks have reported. The 20 s real-time inputs ensure they are all
  // still running when Stop comes.
  ASSERT_TRUE(MainThreadWaitFor(
      [&] {
        std::lock_guard<std::mutex> g(lock);
        return reported.size() == 4;
      },
      10s));
  enc.Stop(true);
  ASSERT_TRUE(term.WaitAllFinished(10s));
  ASSERT_EQ(term.Items.size(), 7u);
  std::map<int, TTerminateInfo> byTask;
  // Six distinct keys prove each task, started or not, was reported exactly once.
  for (size_t i = 0; i < 6; i++) byTask[term.Items[i].TaskIndex] = term.Items[i];
  ASSERT_EQ(byTask.size(), 6u);
  for (auto &[index, info] : byTask) {
    // Stopped tasks and tasks that never ran both report Finished false with no exception.
    EXPECT_FALSE(info.Finished) << index;
    EXPECT_FALSE(info.Exception) << index << ": " << info.ExceptionMsg;
  }
  EXPECT_EQ(term.Items[6].TaskIndex, -1);
  // The test relies on tasks 0 to 3 being the ones that started.
  for (int i = 0; i < 4; i++) {
    const media::TProbe p = media::Probe(dir.Path("s" + std::to_string(i) + ".mkv"));
    EXPECT_TRUE(p.Ok()) << i;
    EXPECT_GT(p.Num("format.duration"), 0.0) << i;
    // Under 10 s of a 20 s input shows each file was closed early but is still readable.
    EXPECT_LT(p.Num("format.duration"), 10.0) << i;
  }
  // The two that never ran leave no output behind.
  EXPECT_FALSE(media::FileExists(dir.Path("s4.mkv")));
  EXPECT_FALSE(media::FileExists(dir.Path("s5.mkv")));
}

TEST_F(EncoderTest, PausedTasksRaiseNothingUntilResumed) {
  TFFEncoder enc;
  enc.TriggerEventInMainThread = false;
  enc.SetProgressInterval(100);
  std::atomic<int> progress{0};
  enc.OnProgress = [&](TCustomEncoder *, PProgressInfo) { progress++; };
  TTerminations term;
  term.Attach(enc);
  for (int i = 0; i < 2; i++)
    AddLavfiTask(enc, {media::Video(1.5, 15, "160x120")}, dir.Path("p" + std::to_string(i) + ".mkv"), "-c:v mpeg4",
                 "-re");
  enc.Start(2);
  // Gives both 1.5 s real-time tasks time to report progress before the pause.
  std::this_thread::sleep_for(500ms);
  enc.Pause();
  EXPECT_TRUE(enc.Paused());
  const int atPause = progress;
  EXPECT_GT(atPause, 0);
  std::this_thread::sleep_for(800ms);
  // No progress events during an 800 ms pause. Without the pause, this long would bring the tasks
  // close to their end.
  EXPECT_EQ(progress, atPause);
  EXPECT_FALSE(term.AllFinished());
  enc.Resume();
  ASSERT_TRUE(term.WaitAllFinished(10s));
  EXPECT_GT(progress, atPause);
  // After Resume both tasks run to the end.
  for (size_t i = 0; i < 2; i++) EXPECT_TRUE(term.Items[i].Finished) << term.Items[i].ExceptionMsg;
}

TEST_F(EncoderTest, WorkingComponentRefusesListChangesUntilCleared) {
  TFFEncoder enc;
  enc.TriggerEventInMainThread = false;
  TTerminations term;
  term.Attach(enc);

  // No tasks: working, no event, and cleared like any finished run.
  enc.Start(2);
  // Start with no tasks still marks the component as working.
  EXPECT_TRUE(enc.Working());
  // Catching and rethrowing checks the exact message while EXPECT_THROW checks the type.
  EXPECT_THROW(
      try { enc.AddTask(media::Video(1), "-f lavfi"); } catch (const FFmpegException &e) {
        EXPECT_STREQ(e.what(), "Cannot AddTask while working.");
        throw;
      },
      FFmpegException);
  // An empty run raises no termination events, not even the -1 item.
  EXPECT_TRUE(term.Items.empty());
  enc.ClearTasks();
  EXPECT_FALSE(enc.Working());

  // A 20 s real-time task keeps the component working through every case below.
  AddLavfiTask(enc, {media::Video(20, 15, "160x120")}, dir.Path("w.mkv"), "-c:v mpeg4", "-re");
  enc.Start(1);
  struct Case {
    const char *expected;
    std::function<void()> call;
  } cases[] = {
      {"Cannot ClearTasks while working.", [&] { enc.ClearTasks(); }},
      {"Cannot SetOutput while working.", [&] { enc.SetOutput(0, dir.Path("x.mkv"), "", ""); }},
      {"Cannot AddInput while working.", [&] { enc.AddInput(0, media::Video(1), "-f lavfi"); }},
      {"Cannot RemoveTask while working.", [&] { enc.RemoveTask(0); }},
      {"Cannot Exchange while working.", [&] { enc.Exchange(0, 0); }},
      {"Cannot StartTask while working.", [&] { enc.Start(1); }},
  };
  // Each call must throw FFmpegException with exactly the expected text. A call that returns
  // normally is a failure.
  for (const Case &c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no error for " << c.expected;
    } catch (const FFmpegException &e) {
      EXPECT_STREQ(e.what(), c.expected);
    }
  }
  enc.Stop(true);
  ASSERT_TRUE(term.WaitAllFinished(10s));
  // After the run has ended the list stays locked until ClearTasks.
  EXPECT_THROW(enc.AddTask(media::Video(1), "-f lavfi"), FFmpegException);
  enc.ClearTasks();
  EXPECT_EQ(enc.TasksCount(), 0);
  // After clearing, tasks can be added again.
  EXPECT_GE(enc.AddTask(media::Video(1), "-f lavfi"), 0) << enc.LastErrMsg();
}

TEST_F(EncoderTest, TaskWithoutOutputIsReportedAsFailed) {
  TFFEncoder enc;
  enc.TriggerEventInMainThread = false;
  TTerminations term;
  term.Attach(enc);
  ASSERT_GE(enc.AddTask(media::Video(1), "-f lavfi"), 0);
  enc.Start(1);
  ASSERT_TRUE(term.WaitAllFinished(10s));
  ASSERT_EQ(term.Items.size(), 2u);
  EXPECT_TRUE(term.Items[0].Exception);
  EXPECT_FALSE(term.Items[0].Finished);
  // A task with no output fails only once started, with this message, and never counts as
  // finished.
  EXPECT_EQ(term.Items[0].ExceptionMsg, "At least one output file must be specified");
  EXPECT_EQ(term.Items[1].TaskIndex, -1);
}

// ---------------------------------------------------------------- properties and options

TEST_F(EncoderTest, ProgressIntervalHasAFloorAndReachesTheTaskAtStart) {
  TFFEncoder enc;
  enc.SetProgressInterval(50);
  // Values below 100 are raised to 100, so 50 reads back as 100.
  EXPECT_EQ(enc.ProgressInterval(), 100);
  enc.SetProgressInterval(101);
  EXPECT_EQ(enc.ProgressInterval(), 101);
  enc.TriggerEventInMainThread = false;
  AddLavfiTask(enc, {media::Video(0.2)}, dir.Path("pi.mkv"), "-c:v mpeg4");
  // ReportInterval is in microseconds. Before Start it holds 500000, and Start copies the
  // component's 101 ms into it as 101000.
  EXPECT_EQ(enc.FFmpegs(0)->ReportInterval, 500000);
  enc.Start(0);
  EXPECT_EQ(enc.FFmpegs(0)->ReportInterval, 101000);
}

TEST_F(EncoderTest, OutputTextHookWordsSetTheFlags) {
  struct Case {
    const char *options;
    bool videoInputHook;
    bool audioHook;
  } cases[] = {
      {"-VideoInputHook -c:v mpeg4", true, false},
      {"-c:v mpeg4 -vIdEoInPuThOoK -AudioHook", true, true},
      {"-c:v mpeg4 -videoinputhooks", false, false},
  };
  for (const Case &c : cases) {
    TFFEncoder enc;
    // Hook words match without regard to case. The plural "-videoinputhooks" matches nothing and,
    // with this false, is skipped instead of failing SetOutput.
    enc.HaltOnInvalidOption = false;  // a word not spelled as in the table is skipped
    const int t = enc.AddTask(media::Video(1), "-f lavfi");
    ASSERT_GE(t, 0);
    ASSERT_GE(enc.SetOutput(t, dir.Path("flags.mkv"), c.options, ""), 0) << enc.LastErrMsg();
    EXPECT_EQ(enc.OutputOptions(t, 0).VideoInputHook, c.videoInputHook) << c.options;
    EXPECT_EQ(enc.OutputOptions(t, 0).AudioHook, c.audioHook) << c.options;
    // No case sets Join.
    EXPECT_FALSE(enc.OutputOptions(t, 0).Join) << c.options;
  }
  TFFEncoder enc;
  TInputOptions in;
  in.Options = "-f lavfi";
  ASSERT_GE(enc.AddTask(media::Video(1), &in), 0) << enc.LastErrMsg();
  // The pointer form of AddTask writes the file name into the caller's TInputOptions.
  EXPECT_EQ(in.FileName, media::Video(1));  // the caller's record gets the name
}

TEST_F(EncoderTest, StreamFormsWriteToAndReadFromTheApplicationsStreams) {
  TFFMemoryStream stream;
  {
    // The encoder's scope ends before the stream is read, so the first encode is fully finished by
    // then.
    TFFEncoder enc;
    enc.TriggerEventInMainThread = false;
    const int t = enc.AddTask(media::Video(1), "-f lavfi");
    ASSERT_GE(t, 0);
    ASSERT_GE(enc.SetOutput(t, &stream, "clip.mkv", "-c:v mpeg4", ""), 0) << enc.LastErrMsg();
    enc.Start(0);
  }
  ASSERT_GT(stream.Data.size(), 1000u);
  // Rewinds the stream so the second task reads it from the start.
  stream.Position = 0;
  const std::string out = dir.Path("from-stream.mkv");
  TFFEncoder enc;
  enc.TriggerEventInMainThread = false;
  // The stream form takes a name with the stream; here it is the same name the output was written
  // under.
  const int t = enc.AddTask(&stream, "clip.mkv", "", "");
  ASSERT_GE(t, 0) << enc.LastErrMsg();
  ASSERT_GE(enc.SetOutput(t, out, "-c:v mpeg4"), 0) << enc.LastErrMsg();
  enc.Start(0);
  // One second of the default lavfi video comes back as 15 frames.
  EXPECT_EQ(media::Probe(out).Stream(0, "nb_read_frames"), "15");

  // A number that is no stream handed to the engine reaches nothing.
  TFFEncoder other;
  EXPECT_LT(other.AddTask("memory:4096:clip.mkv", ""), 0);
}

// ---------------------------------------------------------------- hooks and preview

TEST_F(EncoderTest, OutputVideoHookAndPreviewBitmapReachTheApplication) {
  TFFEncoder enc;
  enc.TriggerEventInMainThread = false;
  enc.SetPreviewBitmap(true);
  int hookCalls = 0;
  // Called once per output frame, with FrameNumber counting from 1. Clearing the bitmap to 255
  // makes every encoded frame white, which the luma check below confirms.
  enc.OnVideoOutputHook = [&](TCustomEncoder *, PHookInfo info) {
    hookCalls++;
    EXPECT_EQ(info->TaskIndex, 0);
    EXPECT_EQ(info->FrameNumber, hookCalls);
    EXPECT_TRUE(info->Update);
    EXPECT_FALSE(info->StopHook);
    ASSERT_EQ(info->Bitmap->BitsPerPixel(), 32);  // as the option text asks
    info->Bitmap->Clear(255);
  };
  std::vector<std::pair<int, std::chrono::steady_clock::time_point>> previews;
  enc.OnPreviewBitmap = [&](TCustomEncoder *, const TPreviewInfo &p) {
    EXPECT_EQ(p.Bitmap->Width(), 160);
    // Each preview is stored with its arrival time so the spacing can be checked.
    previews.emplace_back(p.FrameNumber, std::chrono::steady_clock::now());
  };
  TTerminations term;
  term.Attach(enc);
  const std::string out = dir.Path("hooked.mp4");
  AddLavfiTask(enc, {media::Video(1.0, 15, "160x120")}, out, "-VideoOutputHook -VideoHookBitsPixel 32 -c:v mpeg4 -q:v 2",
               "-re");
  enc.Start(1);
  ASSERT_TRUE(term.WaitAllFinished(20s));
  EXPECT_TRUE(term.Items[0].Finished) << term.Items[0].ExceptionMsg;
  // One second at 15 fps gives 15 hook calls.
  EXPECT_EQ(hookCalls, 15);
  const std::vector<double> luma = media::FrameLuma(out);
  ASSERT_EQ(luma.size(), 15u);
  // 225 leaves room for mpeg4 loss at -q:v 2 on an all-white frame.
  for (double l : luma) EXPECT_GT(l, 225);
  // The first frame, then at most one every 100 ms (frames come every 67 ms).
  ASSERT_GE(previews.size(), 5u);
  // About 1 s of frames gives at most 10 previews at 100 ms spacing, and at least 5.
  ASSERT_LE(previews.size(), 10u);
  EXPECT_EQ(previews[0].first, 1);
  for (size_t i = 1; i < previews.size(); i++)
    EXPECT_GT(previews[i].second - previews[i - 1].second, 100ms);
}

TEST_F(EncoderTest, ClosingThePreviewWindowEndsThePreview) {
  struct TFakeWindow : TPreviewWindow {
    int *shown;
    explicit TFakeWindow(int *s) : shown(s) {}
    void ShowFrame(const TFFBitmap &b, const std::string &caption) override {
      EXPECT_EQ(b.Width(), 160);
      EXPECT_EQ(caption.size(), 12u);  // "00:00:00.000"
      ++*shown;
    }
    // Shared with the test through the pointer, so the count survives the window's destruction.
    bool Closed() const override { return *shown >= 3; }  // the user closes it after three frames
  };
  int shown = 0, windows = 0;
  SetPreviewWindowFactory([&]() -> std::unique_ptr<TPreviewWindow> {
    windows++;
    return std::make_unique<TFakeWindow>(&shown);
  });
  TFFEncoder enc;
  enc.TriggerEventInMainThread = false;
  enc.SetPreview(true);
  TTerminations term;
  term.Attach(enc);
  AddLavfiTask(enc, {media::Video(1.5, 15, "160x120")}, dir.Path("preview.mkv"), "-c:v mpeg4", "-re");
  // SetPreview adds only the phPreview post-hook to the task.
  EXPECT_EQ(enc.FFmpegs(0)->PostHooks(), static_cast<TPostHooks>(phPreview));
  enc.Start(1);
  ASSERT_TRUE(term.WaitAllFinished(20s));
  SetPreviewWindowFactory(nullptr);
  EXPECT_TRUE(term.Items[0].Finished) << term.Items[0].ExceptionMsg;
  EXPECT_EQ(windows, 1);
  // Exactly 3 frames: once the window reports closed, no more are shown and no new window is made.
  EXPECT_EQ(shown, 3);
}

// ---------------------------------------------------------------- threads of the events

TEST_F(EncoderTest, EventsArriveOnTheChosenThread) {
  // The same run is checked with events on the main thread and with events on the encoder's
  // threads.
  for (const bool mainThread : {true, false}) {
    SCOPED_TRACE(mainThread ? "main thread" : "own threads");
    SetMainThreadInvoker([](std::function<void()>) {});  // the test's waits run the queued calls
    const std::thread::id main = std::this_thread::get_id();
    TFFEncoder enc;
    enc.TriggerEventInMainThread = mainThread;
    enc.SetProgressInterval(100);
    std::mutex lock;
    std::vector<std::thread::id> progressThreads;
    enc.OnProgress = [&](TCustomEncoder *, PProgressInfo) {
      std::lock_guard<std::mutex> g(lock);
      progressThreads.push_back(std::this_thread::get_id());
    };
    TTerminations term;
    term.Attach(enc);
    AddLavfiTask(enc, {media::Video(0.6, 15, "160x120")}, dir.Path("ev.mkv"), "-c:v mpeg4", "-re");
    enc.Start(1);
    ASSERT_TRUE(term.WaitAllFinished(10s));
    std::lock_guard<std::mutex> g(lock);
    ASSERT_FALSE(progressThreads.empty());
    // Every progress event must come on the main thread exactly when mainThread is set.
    for (std::thread::id id : progressThreads) EXPECT_EQ(id == main, mainThread);
    // One termination for the task plus the closing -1 item, both on the chosen thread.
    ASSERT_EQ(term.Threads.size(), 2u);
    for (std::thread::id id : term.Threads) EXPECT_EQ(id == main, mainThread);
  }
}

// ---------------------------------------------------------------- bad input

TEST_F(EncoderTest, BadInputsAndOutputsFailWithTheirMessagesAndLeaveNoFiles) {
  // A truncated file: the first half of a valid mp4 (its index is at the end).
  const std::string whole = dir.Path("whole.mp4"), half = dir.Path("half.mp4");
  {
    TFFEncoder enc;
    enc.TriggerEventInMainThread = false;
    AddLavfiTask(enc, {media::Video(1)}, whole, "-c:v mpeg4");
    enc.Start(0);
    std::ifstream f(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Keeps only the first half of the bytes, leaving an mp4 whose index is missing.
    std::ofstream(half, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  std::ofstream(dir.Path("garbage.mp4")) << "this is not a video file at all";

  struct InputCase {
    std::string name, options, expected;
  } inputs[] = {
      {dir.Path("missing.mp4"), "", "No such file or directory"},
      {half, "", "Invalid data found when processing input"},
      {dir.Path("garbage.mp4"), "", "Invalid data found when processing input"},
  };
  for (const InputCase &c : inputs) {
    TFFEncoder enc;
    // A failed AddTask returns a negative value, adds no task, and leaves the reason in
    // LastErrMsg.
    EXPECT_LT(enc.AddTask(c.name, c.options), 0) << c.name;
    EXPECT_EQ(enc.TasksCount(), 0);
    EXPECT_NE(enc.LastErrMsg().find(c.expected), std::string::npos) << enc.LastErrMsg();
  }

  struct OutputCase {
    std::string file, options, expected;
  } outputs[] = {
      {dir.Path("codec.mkv"), "-c:v nosuchcodec", "Unknown encoder \"nosuchcodec\""},
      {dir.Path("size.mkv"), "-s 0x0", "Invalid frame size: 0x0."},
      {dir.Path("rate.mkv"), "-r 0", "Invalid framerate value: 0"},
      {dir.Path("no/such/folder/out.mkv"), "", "No such file or directory"},
  };
  for (const OutputCase &c : outputs) {
    TFFEncoder enc;
    const int t = enc.AddTask(media::Video(1), "-f lavfi");
    ASSERT_GE(t, 0);
    // These are refused at SetOutput, before any file is opened.
    EXPECT_LT(enc.SetOutput(t, c.file, c.options, ""), 0) << c.options;
    EXPECT_NE(enc.LastErrMsg().find(c.expected), std::string::npos) << enc.LastErrMsg();
    // A refused output creates no file.
    EXPECT_FALSE(media::FileExists(c.file)) << c.file;
  }

  // Parameters that only the encoder refuses: the task fails when it starts.
  TFFEncoder enc;
  enc.TriggerEventInMainThread = false;
  TTerminations term;
  term.Attach(enc);
  const std::string huge = dir.Path("huge.mkv");
  // SetOutput accepts this size, so the failure appears only when the task starts.
  AddLavfiTask(enc, {media::Video(1)}, huge, "-c:v mpeg4 -s 70000x70000");
  enc.Start(1);
  ASSERT_TRUE(term.WaitAllFinished(20s));
  ASSERT_EQ(term.Items.size(), 2u);
  EXPECT_TRUE(term.Items[0].Exception);
  EXPECT_FALSE(term.Items[0].ExceptionMsg.empty());
  // The failed task leaves no output file.
  EXPECT_FALSE(media::FileExists(huge));
}

}  // namespace
