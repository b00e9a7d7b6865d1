// Test helpers for the transcoding tests: a scratch folder, the lavfi inputs
// made at run time, and ffprobe's view of an output file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/FFLoad.h"
#include "engine/FFLog.h"

namespace media {

inline void LoadLibrariesOrDie() {
  static bool loaded = [] {
    RURudaze()->SetTriggerEventInMainThread(false);
    return FFLoader.Load(CEncoderLibraries);
  }();
  ASSERT_TRUE(loaded) << FFLoader.LastErrMsg();
}

// A fresh folder removed at the end of the test.
class TScratch {
 public:
  TScratch() {
    char tmpl[] = "/tmp/kestrova-job-XXXXXX";
    FDir = mkdtemp(tmpl);
  }
  ~TScratch() {
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  std::string Path(const std::string &name) const { return FDir + "/" + name; }

 private:
  std::string FDir;
};

// lavfi sources (input name; the input's option text is "-f lavfi").
inline std::string Video(double seconds, int rate = 15, const std::string &size = "320x240") {
  return "testsrc2=size=" + size + ":rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds);
}
inline std::string Sine(double seconds, int rate = 48000) {
  return "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds);
}

inline std::string Run(const std::string &cmd) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE *)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p.get())) > 0) out.append(buf.data(), n);
  return out;
}

// ffprobe's description of a file: "streams.stream.0.codec_name" → "mpeg4",
// "format.duration" → "3.000000" (quotes removed). Empty when the file
// cannot be read.
struct TProbe {
  std::map<std::string, std::string> Values;
  bool Ok() const { return Values.count("format.duration") || Values.count("format.nb_streams"); }
  std::string Get(const std::string &key) const {
    auto it = Values.find(key);
    return it == Values.end() ? "" : it->second;
  }
  std::string Stream(int i, const std::string &key) const { return Get("streams.stream." + std::to_string(i) + "." + key); }
  double Num(const std::string &key) const { return atof(Get(key).c_str()); }
  double StreamNum(int i, const std::string &key) const { return atof(Stream(i, key).c_str()); }
  // Index of the first stream of a type ("video", "audio"), -1 if none.
  int StreamOf(const std::string &type) const {
    for (int i = 0; i < 8; i++)
      if (Stream(i, "codec_type") == type) return i;
    return -1;
  }
};

inline TProbe Probe(const std::string &file) {
  TProbe p;
  const std::string out = Run(
      "ffprobe -v error -count_frames -show_entries "
      "stream=codec_type,codec_name,width,height,sample_rate,channels,avg_frame_rate,nb_read_frames,duration:"
      "format=duration,nb_streams -of flat '" +
      file + "' 2>/dev/null");
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string v = line.substr(eq + 1);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    p.Values[line.substr(0, eq)] = v;
  }
  return p;
}

// Presentation stamps (seconds) of one stream's packets, in file order.
inline std::vector<double> PacketTimes(const std::string &file, int stream) {
  std::vector<double> r;
  const std::string out = Run("ffprobe -v error -select_streams " + std::to_string(stream) +
                              " -show_entries packet=pts_time -of csv=p=0 '" + file + "' 2>/dev/null");
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line != "N/A") r.push_back(atof(line.c_str()));
  }
  return r;
}

// Mean luma (0-255) of every video frame of a file, in order.
inline std::vector<double> FrameLuma(const std::string &file) {
  std::vector<double> r;
  const std::string out = Run("ffprobe -v error -f lavfi \"movie='" + file +
                              "',signalstats\" -show_entries frame_tags=lavfi.signalstats.YAVG -of csv=p=0 2>/dev/null");
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty()) r.push_back(atof(line.c_str()));
  }
  return r;
}

inline bool FileExists(const std::string &f) { return std::filesystem::exists(f); }

}  // namespace media
