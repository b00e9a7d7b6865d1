// kestrova-encode: exit codes and a signal that stops with complete files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "job/MediaProbe.h"

using namespace std::chrono_literals;

namespace {

// Forks and execs the tool with KESTROVA_ENCODE as argv[0] and each argument as its own argv
// entry, ending in the null terminator execv needs. If execv returns, the child leaves through
// _exit(127), so it never goes back into the test runner's code.
pid_t Spawn(const std::vector<std::string> &args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(KESTROVA_ENCODE));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(KESTROVA_ENCODE, argv.data());
    _exit(127);
  }
  return pid;
}

// Turns the wait status into one number, as a shell does: the exit code for a normal exit, or 128
// plus the signal number, so a child killed by SIGINT (2) gives 130. A failing waitpid is not
// checked.
int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The table shows 0 for a finished encode and 1 when the run fails (missing input, a frame size
// the encoder refuses). It shows 2 for argument errors: input without output, output without
// input, or a non-numeric --threads.
TEST(EncodeTool, ExitCodes) {
  media::TScratch dir;
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"--loglevel", "error", "-i", media::Video(1), "-f lavfi", "-o", dir.Path("ok.mkv"), "-c:v mpeg4"}, 0},
      {{"--loglevel", "error", "-i", media::Video(1), "-f lavfi", "-o", dir.Path("bad.mkv"), "-s 70000x70000"}, 1},
      {{"--loglevel", "error", "-i", dir.Path("missing.mkv"), "", "-o", dir.Path("x.mkv"), ""}, 1},
      {{"-i", media::Video(1)}, 2},
      {{"-o", dir.Path("y.mkv"), ""}, 2},
      {{"--threads", "many", "-i", media::Video(1), "-f lavfi", "-o", dir.Path("z.mkv"), ""}, 2},
  };
  // The last argument is printed so a failing case can be told apart from the others.
  for (const Case &c : cases) EXPECT_EQ(Wait(Spawn(c.args)), c.code) << c.args.back();
  EXPECT_TRUE(media::Probe(dir.Path("ok.mkv")).Ok());
  // The refused encode must leave no partial output behind.
  EXPECT_FALSE(media::FileExists(dir.Path("bad.mkv")));
}

TEST(EncodeTool, TwoTasksSideBySide) {
  media::TScratch dir;
  // "--task" starts a second task after the first task's output options. With "--threads 2" both
  // tasks can run at once, and the second one mixes a video input with a sine input.
  const pid_t pid = Spawn({"--threads", "2", "--loglevel", "error", "-i", media::Video(1), "-f lavfi", "-o",
                           dir.Path("a.mkv"), "-c:v mpeg4", "--task", "-i", media::Video(2), "-f lavfi", "-i",
                           media::Sine(2), "-f lavfi", "-o", dir.Path("b.mp4"), "-c:v mpeg4 -c:a aac"});
  EXPECT_EQ(Wait(pid), 0);
  EXPECT_NEAR(media::Probe(dir.Path("a.mkv")).Num("format.duration"), 1.0, 0.1);
  const media::TProbe b = media::Probe(dir.Path("b.mp4"));
  EXPECT_NEAR(b.Num("format.duration"), 2.0, 0.1);
  // StreamOf gives a negative index when no stream of that kind exists.
  EXPECT_GE(b.StreamOf("audio"), 0);
}

TEST(EncodeTool, InterruptStopsWithACompleteFile) {
  media::TScratch dir;
  const std::string out = dir.Path("int.mp4");
  // "-re" reads the 30 s input at real time, so the encode is still running when the signal comes
  // 1.5 s later.
  const pid_t pid = Spawn({"--loglevel", "error", "-i", media::Video(30), "-f lavfi -re", "-o", out, "-c:v mpeg4"});
  std::this_thread::sleep_for(1500ms);  // a real-time input runs for a while
  kill(pid, SIGINT);
  // An interrupt still counts as a clean exit, code 0.
  EXPECT_EQ(Wait(pid), 0);
  const media::TProbe p = media::Probe(out);
  ASSERT_TRUE(p.Ok());  // mp4 is only readable with its trailer
  EXPECT_GT(p.Num("format.duration"), 0.5);
  // The bounds only check that the file holds the part encoded before the signal, well short of
  // the 30 s input.
  EXPECT_LT(p.Num("format.duration"), 5.0);
}

}  // namespace
