// The engine's logger: line assembly of FFmpeg's output, the repeat detector,
// the log file and the level settings.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "engine/FFException.h"
#include "engine/FFLoad.h"
#include "engine/FFLog.h"
#include "engine/MySynchronize.h"

namespace fs = std::filesystem;

namespace {

struct TLine {
  uint32_t tid;
  TLogLevel level;
  std::string msg;
};

class LogTest : public ::testing::Test {
 protected:
  // FF::av_log is called through the loader's bindings, so the encoder set must be loaded once
  // before any test of the suite runs.
  static void SetUpTestSuite() { ASSERT_TRUE(FFLoader.Load(CEncoderLibraries)) << FFLoader.LastErrMsg(); }

  void SetUp() override {
    logger = RURudaze();
    logger->SetTriggerEventInMainThread(false);
    logger->SetLogLevel(llDebug);
    // The sink can be called from worker threads (see TwoThreadsAssembleTheirOwnLines), so every
    // access to lines goes through the mutex.
    logger->SetOnLog([this](void *, uint32_t tid, TLogLevel level, const std::string &msg) {
      std::lock_guard<std::mutex> g(lock);
      lines.push_back({tid, level, msg});
    });
    // Reset the repeat detector and any partial line of this thread.
    FF::av_log(nullptr, AV_LOG_QUIET, "%s", "\n");
    // A null string is the final empty message, which flushes a pending repeat count, and the
    // newline before it ends any partial line; Take then discards whatever these produced so each
    // test starts with no captured lines.
    FF::av_log(nullptr, AV_LOG_QUIET, "%s", static_cast<const char *>(nullptr));
    Take();
  }
  // The log file settings are static on TRURudaze, so they are reset here or they would carry over
  // into the next test.
  void TearDown() override {
    logger->SetOnLog(nullptr);
    TRURudaze::SetLogToFile(false);
    TRURudaze::SetLogFile("");
  }
  // Copies and clears under the lock, so lines delivered later wait for the next call; order is
  // delivery order.
  std::vector<TLine> Take() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<TLine> r = lines;
    lines.clear();
    return r;
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> r;
    for (const TLine &l : Take()) r.push_back(l.msg);
    return r;
  }

  // The logger is not owned; RURudaze() hands out the current instance.
  TRURudaze *logger = nullptr;
  std::mutex lock;
  std::vector<TLine> lines;
};

// A logging context with a class, as FFmpeg's own objects have.
const char *TestItemName(void *) { return "TestCtx"; }
// item_name returns the text that appears in the line prefix, as Prefix below expects.
AVClass MakeClass() {
  AVClass c{};
  c.class_name = "TestCtx";
  c.item_name = TestItemName;
  c.version = LIBAVUTIL_VERSION_INT;
  return c;
}
const AVClass CTestClass = MakeClass();
// The AVClass pointer must be the first member, because av_log reads the context's class through
// it.
struct TCtx {
  const AVClass *cls = &CTestClass;
};

// The expected prefix for a context: its class name and its address formatted with %p.
std::string Prefix(const void *ctx) {
  char buf[64];
  snprintf(buf, sizeof buf, "[TestCtx @ %p]", ctx);
  return buf;
}

}  // namespace

// A piece without a newline is held until the line ends, so nothing is delivered after the first
// call; the line keeps the prefix of its first piece.
TEST_F(LogTest, PiecesMakeOneLineWithTheFirstPiecesPrefix) {
  TCtx ctx;
  FF::av_log(&ctx, AV_LOG_INFO, "first piece, ");
  EXPECT_TRUE(Take().empty());
  FF::av_log(&ctx, AV_LOG_INFO, "second %d\n", 2);
  std::vector<TLine> got = Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].msg, Prefix(&ctx) + "first piece, second 2");
  EXPECT_EQ(got[0].level, llInfo);
  EXPECT_EQ(got[0].tid, CurrentThreadID());
  // No context: no prefix; two lines in one piece are two deliveries.
  FF::av_log(nullptr, AV_LOG_WARNING, "a\nb\n");
  // Each newline inside a piece ends one delivery.
  EXPECT_EQ(Messages(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(LogTest, TwoThreadsAssembleTheirOwnLines) {
  // The two threads print alternately, half a line each time.
  std::mutex m;
  std::condition_variable cv;
  int turn = 0;
  auto worker = [&](int me, const char *name) {
    for (int step = 0; step < 4; ++step) {
      std::unique_lock<std::mutex> lk(m);
      // av_log runs while m is held, so the two threads' pieces strictly alternate.
      cv.wait(lk, [&] { return turn % 2 == me; });
      if (step % 2 == 0)
        FF::av_log(nullptr, AV_LOG_INFO, "%s begins line %d, ", name, step / 2);
      else
        FF::av_log(nullptr, AV_LOG_INFO, "%s ends line %d\n", name, step / 2);
      ++turn;
      cv.notify_all();
    }
  };
  std::thread a(worker, 0, "A"), b(worker, 1, "B");
  a.join();
  b.join();
  std::vector<std::string> got = Messages();
  EXPECT_EQ(got, (std::vector<std::string>{"A begins line 0, A ends line 0", "B begins line 0, B ends line 0",
                                            "A begins line 1, A ends line 1", "B begins line 1, B ends line 1"}));
}

TEST_F(LogTest, RepeatedLinesAreCounted) {
  // The first of four identical lines is delivered and the other three are counted; the notice
  // with count 3 comes out only when a different line arrives, ahead of that line.
  for (int i = 0; i < 4; ++i) FF::av_log(nullptr, AV_LOG_INFO, "same line\n");
  EXPECT_EQ(Messages(), (std::vector<std::string>{"same line"}));
  FF::av_log(nullptr, AV_LOG_INFO, "other line\n");
  EXPECT_EQ(Messages(), (std::vector<std::string>{"    Last message repeated 3 times", "other line"}));

  // Twice: delivered once, and no notice.
  FF::av_log(nullptr, AV_LOG_INFO, "twice\n");
  FF::av_log(nullptr, AV_LOG_INFO, "twice\n");
  FF::av_log(nullptr, AV_LOG_INFO, "next\n");
  EXPECT_EQ(Messages(), (std::vector<std::string>{"twice", "next"}));

  // The final empty message reports a pending count.
  for (int i = 0; i < 3; ++i) FF::av_log(nullptr, AV_LOG_INFO, "tail\n");
  // With no further different line, the null message flushes the count of 2 for the last two
  // "tail" lines.
  FF::av_log(nullptr, AV_LOG_QUIET, "%s", static_cast<const char *>(nullptr));
  EXPECT_EQ(Messages(), (std::vector<std::string>{"tail", "    Last message repeated 2 times"}));
}

TEST_F(LogTest, LevelsFilterMessages) {
  // llInfo corresponds to FFmpeg's level 32.
  logger->SetLogLevel(llInfo);
  EXPECT_EQ(AVLogLevel(), 32);
  logger->Log(nullptr, llVerbose, "dropped");
  // A message passes when its level is at or below the set level; llQuiet is the lowest, so it
  // passes while llVerbose is dropped.
  logger->Log(nullptr, llQuiet, "quiet passes");
  logger->LogFmt(nullptr, llError, "error %d", 5);
  // FFmpeg's own lines are filtered by the same level and are delivered without their trailing
  // newline.
  FF::av_log(nullptr, AV_LOG_VERBOSE, "ffmpeg verbose dropped\n");
  FF::av_log(nullptr, AV_LOG_ERROR, "ffmpeg error\n");
  std::vector<TLine> got = Take();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].msg, "quiet passes");
  EXPECT_EQ(got[0].level, llQuiet);
  EXPECT_EQ(got[1].msg, "error 5");
  EXPECT_EQ(got[2].msg, "ffmpeg error");
  EXPECT_EQ(got[2].level, llError);

  // Without a sink nothing is delivered.
  logger->SetOnLog(nullptr);
  logger->Log(nullptr, llError, "nobody listens");
  EXPECT_TRUE(Take().empty());
}

TEST(LogLevels, MappingAndOptLogLevel) {
  struct {
    int n;
    TLogLevel l;
  } table[] = {{-100, llQuiet}, {-8, llQuiet}, {0, llPanic}, {8, llFatal}, {16, llError}, {31, llWarning},
               {32, llInfo},    {47, llVerbose}, {48, llDebug}, {1000, llDebug}};
  // Values between entries fall to the level below: 31 gives Warning and 47 Verbose. Anything from
  // 48 up is Debug and anything negative is Quiet.
  for (auto &t : table) EXPECT_EQ(IntToLogLevel(t.n), t.l) << t.n;
  // The round trip through the integer form returns every level unchanged.
  for (int l = llQuiet; l <= llDebug; ++l) EXPECT_EQ(IntToLogLevel(LogLevelToInt(TLogLevel(l))), TLogLevel(l));

  ASSERT_TRUE(FFLoader.Load(CEncoderLibraries));
  TRURudaze *r = RURudaze();
  // Names are matched regardless of case, and integers are accepted as well; the setting also goes
  // to FFmpeg, so Verbose shows as 40 there.
  r->OptLogLevel("quiet");
  EXPECT_EQ(r->LogLevel(), llQuiet);
  r->OptLogLevel("VERBOSE");
  EXPECT_EQ(r->LogLevel(), llVerbose);
  EXPECT_EQ(AVLogLevel(), 40);
  EXPECT_EQ(FF::av_log_get_level(), 40);
  r->OptLogLevel("16");
  EXPECT_EQ(r->LogLevel(), llError);
  r->OptLogLevel("40");
  EXPECT_EQ(r->LogLevel(), llVerbose);
  EXPECT_EQ(FF::av_log_get_level(), 40);
  // Each rejected value throws with the same message form and leaves the level as it was.
  for (const char *bad : {"loud", "", "12abc", " 8", "99999999999999"}) {
    try {
      r->OptLogLevel(bad);
      ADD_FAILURE() << bad;
    } catch (const FFmpegException &e) {
      EXPECT_EQ(std::string(e.what()), "'" + std::string(bad) + "' is not a valid integer value");
    }
  }
  EXPECT_EQ(r->LogLevel(), llVerbose);
}

TEST_F(LogTest, LogFileLinesAndClearing) {
  // The process id keeps the file name apart from other test processes.
  fs::path file = fs::temp_directory_path() / ("kestrova-log-" + std::to_string(getpid()) + ".txt");
  fs::remove(file);
  TRURudaze::SetLogFile(file.string());
  TRURudaze::SetLogToFile(true);
  logger->SetOnLog(nullptr);
  // AVLog takes the thread id explicitly: 6699 is written as eight uppercase hex digits, 00001A2B,
  // and each line ends in CR LF.
  logger->AVLog(6699, AV_LOG_WARNING, "first");
  logger->Log(nullptr, llInfo, "second");
  auto read = [&] {
    std::ifstream f(file, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  };
  char tid[16];
  snprintf(tid, sizeof tid, "%.8X", CurrentThreadID());
  EXPECT_EQ(read(), "[00001A2B] Warning: first\r\n[" + std::string(tid) + "] Info: second\r\n");

  // Cleared while open: the next lines start the file again.
  TRURudaze::ClearLogFile();
  // Clearing an open file truncates it rather than deleting it.
  EXPECT_EQ(read(), "");
  logger->AVLog(1, AV_LOG_ERROR, "after clear");
  EXPECT_EQ(read(), "[00000001] Error: after clear\r\n");

  // Closed (setting changed), then cleared: the file is deleted.
  TRURudaze::SetLogToFile(false);
  // Once the file is closed, clearing removes it entirely.
  TRURudaze::ClearLogFile();
  EXPECT_FALSE(fs::exists(file));

  // A log file that cannot be made: the logging call gets the error; FFmpeg's
  // lines are dropped without one.
  TRURudaze::SetLogFile("/nonexistent-folder/log.txt");
  TRURudaze::SetLogToFile(true);
  // Only the direct logging call sees the failure to create the file; the av_log line after it
  // must not throw.
  EXPECT_THROW(logger->Log(nullptr, llError, "x"), FFmpegException);
  FF::av_log(nullptr, AV_LOG_ERROR, "ffmpeg line\n");
}

TEST(LogInstance, OneApplicationLoggerReplacesTheAutomaticOne) {
  TRURudaze *autoLogger = RURudaze();
  EXPECT_TRUE(autoLogger->AutoCreated());
  {
    // While an application logger exists, RURudaze() returns it, and constructing a second one
    // throws.
    TRURudaze app;
    EXPECT_FALSE(app.AutoCreated());
    EXPECT_EQ(RURudaze(), &app);
    try {
      TRURudaze second;
      ADD_FAILURE();
    } catch (const EAssertionFailed &e) {
      EXPECT_STREQ(e.what(), "Allow creating only one instance of TRURudaze.");
    }
    EXPECT_EQ(RURudaze(), &app);
  }
  // After the application logger is destroyed, RURudaze() again returns an automatically created
  // instance.
  EXPECT_TRUE(RURudaze()->AutoCreated());
}

TEST(LogSynchronized, HandlerRunsOnTheMainThreadWhileTheMainThreadLogs) {
  ASSERT_TRUE(FFLoader.Load(CEncoderLibraries));
  // An event loop of our own: the invoker queues, the main thread runs.
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  // Handlers sent to the main thread are only queued here; they run when the loop below drains the
  // queue.
  SetMainThreadInvoker([&](std::function<void()> f) {
    std::lock_guard<std::mutex> g(m);
    queue.push_back(std::move(f));
    cv.notify_all();
  });
  TRURudaze *r = RURudaze();
  r->SetTriggerEventInMainThread(true);
  r->SetLogLevel(llDebug);
  std::vector<std::pair<std::thread::id, std::string>> got;
  r->SetOnLog([&](void *, uint32_t, TLogLevel, const std::string &msg) {
    got.emplace_back(std::this_thread::get_id(), msg);
  });
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 20; ++i) FF::av_log(nullptr, AV_LOG_INFO, "worker %d\n", i);
    done = true;
    // Wakes MainThreadWaitFor so that it checks done again.
    NotifySynchronizeWaiters();
  });
  // The main thread logs too while the worker waits for it.
  for (int i = 0; i < 20; ++i) r->LogFmt(nullptr, llInfo, "main %d", i);
  // Waits until done is true or 20 seconds pass, and returns whether the condition held.
  EXPECT_TRUE(MainThreadWaitFor([&] { return done.load(); }, std::chrono::seconds(20)));
  worker.join();
  // Drain the invoker's queue as the event loop would.
  for (;;) {
    std::function<void()> f;
    {
      std::lock_guard<std::mutex> g(m);
      if (queue.empty()) break;
      f = std::move(queue.front());
      queue.pop_front();
    }
    f();
  }
  int workerLines = 0, mainLines = 0;
  for (auto &[id, msg] : got) {
    // Every handler, for worker lines and main lines alike, ran on the main thread.
    EXPECT_EQ(id, std::this_thread::get_id()) << msg;
    (msg.rfind("worker", 0) == 0 ? workerLines : mainLines)++;
  }
  EXPECT_EQ(workerLines, 20);
  EXPECT_EQ(mainLines, 20);
  r->SetOnLog(nullptr);
  // The invoker and the sink are process-wide and capture locals of this test, so both are cleared
  // before the test returns.
  SetMainThreadInvoker(nullptr);
}
