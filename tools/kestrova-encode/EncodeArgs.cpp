/*
 * Turns the command-line words into tasks. Each task gathers one or more -i FILE OPTIONS inputs
 * and exactly one -o FILE OPTIONS output; --task closes the current task and starts the next, and
 * the end of the words closes the last one. For example "-i a x -o b y --task -i c z -o d w" gives
 * two tasks. Any error stops the parse and leaves a message in error.
 */
#include "EncodeArgs.h"

#include <cstdlib>

const char *const kEncodeUsage =
    "usage: kestrova-encode [--threads N] [--loglevel LEVEL] -i FILE OPTIONS [-i FILE OPTIONS ...]\n"
    "                       -o FILE OPTIONS [--task -i FILE OPTIONS ... -o FILE OPTIONS]...\n"
    "  OPTIONS is one argument with the file's option text (\"\" for none).\n"
    "  --threads N   run at most N tasks at once (default 1)\n"
    "  --loglevel L  quiet, panic, fatal, error, warning, info, verbose or debug (default info)\n"
    "Exit status: 0 every task ended without an error, 1 a task failed, 2 usage error.\n";

bool ParseEncodeArgs(const std::vector<std::string> &args, TEncodeArgs &out, std::string &error) {
  // Resetting first makes the defaults apply even when out was filled by an earlier call.
  out = TEncodeArgs();
  TEncodeTask cur;
  bool any = false;
  auto finish_task = [&]() -> bool {
    if (cur.Inputs.empty()) {
      error = "a task needs at least one input (-i FILE OPTIONS)";
      return false;
    }
    if (!cur.HasOutput) {
      error = "a task needs an output (-o FILE OPTIONS)";
      return false;
    }
    out.Tasks.push_back(cur);
    cur = TEncodeTask();
    return true;
  };
  for (size_t i = 0; i < args.size(); i++) {
    const std::string &a = args[i];
    // need(n) checks that n words follow a; for example, -i as the second-to-last word fails
    // because i + 2 reaches the size.
    auto need = [&](size_t n) -> bool {
      if (i + n >= args.size()) {
        error = "missing argument after " + a;
        return false;
      }
      return true;
    };
    if (a == "--threads") {
      if (!need(1)) return false;
      char *end = nullptr;
      const long v = strtol(args[i + 1].c_str(), &end, 10);
      // strtol skips leading spaces, so " 8" passes, but "8x" leaves end on the x. An overflowed
      // value lands above 1000 and is refused, while 0 is accepted.
      if (args[i + 1].empty() || *end || v < 0 || v > 1000) {
        error = "invalid thread count: " + args[i + 1];
        return false;
      }
      out.Threads = static_cast<int>(v);
      i++;
    } else if (a == "--loglevel") {
      if (!need(1)) return false;
      out.LogLevel = args[++i];
    } else if (a == "-i") {
      if (!need(2)) return false;
      if (cur.HasOutput) {
        error = "an input after the output of a task: start a new task with --task";
        return false;
      }
      cur.Inputs.push_back({args[i + 1], args[i + 2]});
      any = true;
      i += 2;
    } else if (a == "-o") {
      if (!need(2)) return false;
      if (cur.HasOutput) {
        error = "a task has one output";
        return false;
      }
      cur.Output = {args[i + 1], args[i + 2]};
      cur.HasOutput = true;
      any = true;
      i += 2;
    } else if (a == "--task") {
      if (!finish_task()) return false;
    } else {
      error = "unknown argument: " + a;
      return false;
    }
  }
  // This is checked before closing the last task, so an empty command line reports "no task given"
  // rather than a missing input; a lone "--task" still fails inside finish_task.
  if (!any) {
    error = "no task given";
    return false;
  }
  return finish_task();
}
