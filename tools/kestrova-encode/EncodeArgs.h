// Command line of kestrova-encode:
//   kestrova-encode [--threads N] [--loglevel LEVEL] -i FILE OPTIONS [-i FILE OPTIONS ...]
//                   -o FILE OPTIONS [--task -i ... -o ...]...
// Each OPTIONS is one argument holding that file's engine option text (may be empty).
#pragma once

#include <string>
#include <vector>

struct TEncodeFile {
  std::string FileName;
  std::string Options;
};

struct TEncodeTask {
  std::vector<TEncodeFile> Inputs;
  TEncodeFile Output;
  bool HasOutput = false;
};

struct TEncodeArgs {
  int Threads = 1;
  std::string LogLevel = "info";
  std::vector<TEncodeTask> Tasks;
};

// Parses argv[1..argc-1]; false with `error` set on a usage error.
bool ParseEncodeArgs(const std::vector<std::string> &args, TEncodeArgs &out, std::string &error);
extern const char *const kEncodeUsage;
