// What a clean stop costs: the copy of a recording written in fragments into
// a regular file (the same call the recorder makes at the end). Run on a
// copy of a long recording: finish_cost FILE.mp4 [runs]
// Prints the file's size and the time of each copy, and their median.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "engine/FFLoad.h"
#include "storage/RegularFile.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: finish_cost FILE.mp4 [runs]\n");
    return 2;
  }
  const std::string source = argv[1];
  const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
  if (!FFLoader.Load(CEncoderLibraries)) {
    fprintf(stderr, "%s\n", FFLoader.LastErrMsg().c_str());
    return 1;
  }
  struct stat st{};
  if (stat(source.c_str(), &st) != 0) return 1;
  const std::string work = source + ".finish-cost." + source.substr(source.rfind('.') + 1);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    if (system(("cp '" + source + "' '" + work + "' && sync").c_str()) != 0) return 1;
    const auto t0 = std::chrono::steady_clock::now();
    const storage::TRewriteResult r = storage::RewriteAsRegularFile(work);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (r.Kind != storage::TRewriteResult::Done) {
      fprintf(stderr, "copy failed: %s\n", r.Reason.c_str());
      return 1;
    }
    printf("run %d: %.2f s (%lld packets)\n", i + 1, s, static_cast<long long>(r.Packets));
    times.push_back(s);
  }
  std::remove(work.c_str());
  std::sort(times.begin(), times.end());
  printf("%s: %.1f MB, median %.2f s per copy (%.0f MB/s)\n", source.c_str(), st.st_size / 1e6,
         times[times.size() / 2], st.st_size / 1e6 / times[times.size() / 2]);
  return 0;
}
