// The screen and the default sound source recorded through the engine's
// command-line front end, as a script would: both streams, the right lengths.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Runs the command through the shell and returns all it wrote to standard output, or an empty
// string if popen fails; standard error is captured only when the command redirects it, as the
// encode command does with 2>&1.
std::string Shell(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(CaptureEncode, ScreenAndSoundFiveSeconds) {
  char dir[] = "/tmp/kestrova-capture-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/rec.mp4";
  // A tone into the null sink whose monitor is the default source.
  Shell("(timeout 15 ffmpeg -v quiet -re -f lavfi -i sine=f=1000:sample_rate=44100 -f pulse default &)");
  // Half a second lets the background tone start playing before the capture begins, so the audio
  // stream has sound from its start.
  usleep(500000);
  // The trailing "echo exit=$?" adds the encoder's exit status to the captured text, so the
  // assertion below can check it and print the encoder's log when it fails.
  const std::string cmd = std::string(KESTROVA_ENCODE) +
                          " --loglevel error -i 'video=:audio=-1' '-f gdicapture -r 15 -t 5' -o " + out +
                          " '-c:v mpeg4 -c:a aac' 2>&1; echo exit=$?";
  const std::string log = Shell(cmd);
  ASSERT_NE(log.find("exit=0"), std::string::npos) << log;
  const std::string probe = Shell("ffprobe -v error -show_entries stream=codec_type,duration,nb_frames -of compact " + out);
  double vdur = 0, adur = 0;
  int frames = 0;
  // Each "stream|" line of ffprobe's compact output is one stream; a field is read by finding its
  // "key=" and converting the digits after it, and atof and atoi stop at the next '|'.
  for (size_t pos = 0; (pos = probe.find("stream|", pos)) != std::string::npos; ++pos) {
    const std::string line = probe.substr(pos, probe.find('\n', pos) - pos);
    // 9 is the length of "duration=".
    const double d = std::atof(line.substr(line.find("duration=") + 9).c_str());
    if (line.find("codec_type=video") != std::string::npos) {
      vdur = d;
      // 10 is the length of "nb_frames=".
      frames = std::atoi(line.substr(line.find("nb_frames=") + 10).c_str());
    } else if (line.find("codec_type=audio") != std::string::npos) {
      adur = d;
    }
  }
  EXPECT_NEAR(vdur, 5.0, 0.2) << probe;
  EXPECT_NEAR(adur, 5.0, 0.2) << probe;
  // Five seconds at 15 frames per second gives 75 frames, with a margin of 2.
  EXPECT_NEAR(frames, 75, 2) << probe;
  Shell(std::string("rm -rf ") + dir);
}

}  // namespace
