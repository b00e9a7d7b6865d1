// Marks of recordings in progress and the repair of unfinished files, on
// small files the installed ffmpeg makes for each test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/FFLoad.h"
#include "storage/DiskSpace.h"
#include "storage/RecordingMarker.h"
#include "storage/Recovery.h"
#include "storage/RegularFile.h"
#include "support/Mp4Boxes.h"

using namespace storage;

namespace {

std::string MakeFolder() {
  char tmpl[] = "/tmp/kestrova-storage-XXXXXX";
  const char *d = mkdtemp(tmpl);
  return d ? d : "";
}

std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool Exists(const std::string &path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

std::string Shell(const std::string &command) {
  std::string out;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Decodable frames of one kind ("v" or "a") in a file.
long Frames(const std::string &file, const char *kind) {
  const std::string out = Shell(std::string("ffprobe -v error -select_streams ") + kind +
                              " -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" + file + "'");
  return out.empty() ? -1 : std::atol(out.c_str());
}

class Storage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(FFLoader.Load(CEncoderLibraries)) << FFLoader.LastErrMsg(); }
  void SetUp() override {
    Folder = MakeFolder();
    ASSERT_FALSE(Folder.empty());
  }
  void TearDown() override { Shell("rm -rf '" + Folder + "'"); }

  // Four seconds of a moving picture and a tone, written as a recording is:
  // in fragments for MP4/MOV; optionally cut short as by a crash.
  std::string MakeRecording(const std::string &name, long cutAt = 0) {
    const std::string file = Folder + "/" + name;
    const std::string ext = name.substr(name.rfind('.') + 1);
    std::string codecs = ext == "wmv"   ? "-c:v msmpeg4 -c:a wmav2"
                         : ext == "flv" ? "-c:v flv1 -c:a libmp3lame -ar 22050"
                                        : "-c:v mpeg4 -c:a aac";
    if (ext == "mp4" || ext == "mov") codecs += " -movflags empty_moov+default_base_moof -frag_duration 500000";
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=s=320x240:r=15 -f lavfi -i sine=f=1000:r=44100 -t 4 " +
                            codecs + " '" + file + "'";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    if (cutAt > 0) {
      EXPECT_GT(static_cast<long>(ReadFile(file).size()), cutAt);
      EXPECT_EQ(truncate(file.c_str(), cutAt), 0);
    }
    return file;
  }

  std::string Folder;
};

// ---------------------------------------------------------------- marks

TEST_F(Storage, MarkClaimsTheNameAndOnlyAnUnheldMarkIsFound) {
  const std::string video = Folder + "/a.mp4";
  std::string error;
  auto mark = TRecordingMarker::Create(video, error);
  ASSERT_TRUE(mark) << error;
  EXPECT_NE(ReadFile(MarkerPathFor(video)).find("pid " + std::to_string(getpid())), std::string::npos);

  // A second recording under the same name is refused, with a reason.
  EXPECT_FALSE(TRecordingMarker::Create(video, error));
  EXPECT_NE(error.find("a.mp4"), std::string::npos) << error;

  // Held: a live recording, not found.
  EXPECT_TRUE(TUnfinishedRecording::Find(Folder).empty());
  mark.reset();  // given up without finishing: a crash leaves the same
  auto found = TUnfinishedRecording::Find(Folder);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].VideoFile(), video);
  // While one start-up deals with it, another does not see it.
  EXPECT_TRUE(TUnfinishedRecording::Find(Folder).empty());
  found[0].Remove();
  EXPECT_FALSE(Exists(MarkerPathFor(video)));

  // Files that only look like marks are left alone.
  std::ofstream(Folder + "/.b.mp4.recording") << "something else\nfile b.mp4\n";
  std::ofstream(Folder + "/.c.mp4.recording") << "";
  EXPECT_TRUE(TUnfinishedRecording::Find(Folder).empty());
  EXPECT_TRUE(Exists(Folder + "/.b.mp4.recording"));
}

TEST_F(Storage, MarkOfAnotherLiveProcessIsUntouchedUntilItDies) {
  const std::string video = Folder + "/live.flv";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string error;
    auto mark = TRecordingMarker::Create(video, error);
    const char c = mark ? 'y' : 'n';
    [[maybe_unused]] ssize_t n = write(ready[1], &c, 1);
    pause();  // recording until killed
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  std::ofstream(video) << "being written";
  EXPECT_TRUE(RecoverUnfinished(Folder).empty());
  EXPECT_EQ(ReadFile(video), "being written");

  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // Dead: its file is treated (here: junk, so left as it is and said so).
  const auto notes = RecoverUnfinished(Folder);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].Kind, TRewriteResult::Damaged);
  EXPECT_EQ(ReadFile(video), "being written");
  EXPECT_NE(RecoveryMessage(notes[0]).find("damaged beyond repair"), std::string::npos);
  EXPECT_TRUE(RecoverUnfinished(Folder).empty());  // said once
  close(ready[0]);
  close(ready[1]);
}

// ---------------------------------------------------------------- the regular file

TEST_F(Storage, FragmentedAndCutFilesBecomeRegularFilesOfTheirType) {
  struct Case {
    const char *Name;
    long Cut;  // bytes kept, 0: the whole file
    bool Fragmented;
  } cases[] = {{"whole.mp4", 0, true},
               {"cut.mp4", 150000, true},
               {"cut.mov", 150000, true},
               {"cut.wmv", 150000, false},
               {"cut.flv", 150000, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string file = MakeRecording(c.Name, c.Cut);
    const long before = Frames(file, "v");
    ASSERT_GT(before, 10);
    ASSERT_EQ(WrittenInFragments(file), c.Fragmented);
    if (c.Fragmented) {
      const std::vector<std::string> boxes = Mp4Boxes(file);
      ASSERT_NE(std::find(boxes.begin(), boxes.end(), "moof"), boxes.end());
    }

    const TRewriteResult r = RewriteAsRegularFile(file);
    ASSERT_EQ(r.Kind, TRewriteResult::Done) << r.Reason;
    EXPECT_GE(Frames(file, "v"), before - 1);  // at most a frame cut in two is lost
    EXPECT_GT(Frames(file, "a"), 0);
    if (c.Fragmented) ExpectRegularMp4(file);
  }
  // Nothing but the recordings is left in the folder.
  EXPECT_EQ(Shell("ls -A '" + Folder + "' | wc -l"), "5\n");
}

TEST_F(Storage, DamagedOrUnknownFilesAreLeftAsTheyAre) {
  const std::string junk = Folder + "/junk.mp4";
  std::ofstream(junk) << std::string(5000, 'x');
  const std::string head = MakeRecording("head.mp4", 300);  // cut inside its index
  const std::string headBytes = ReadFile(head);
  EXPECT_EQ(RewriteAsRegularFile(junk).Kind, TRewriteResult::Damaged);
  EXPECT_EQ(RewriteAsRegularFile(head).Kind, TRewriteResult::Damaged);
  EXPECT_EQ(ReadFile(junk), std::string(5000, 'x'));
  EXPECT_EQ(ReadFile(head), headBytes);
  EXPECT_EQ(RewriteAsRegularFile(Folder + "/a.avi").Kind, TRewriteResult::Failed);
  EXPECT_EQ(Shell("ls -A '" + Folder + "' | wc -l"), "2\n");
}

TEST(DiskReserve, DefaultAndOverride) {
  unsetenv("KESTROVA_DISK_RESERVE");
  EXPECT_EQ(DiskReserveBytes(), 100LL * 1024 * 1024);
  setenv("KESTROVA_DISK_RESERVE", "12345", 1);
  EXPECT_EQ(DiskReserveBytes(), 12345);
  EXPECT_FALSE(BelowReserve("/tmp"));
  setenv("KESTROVA_DISK_RESERVE", "not a number", 1);
  EXPECT_EQ(DiskReserveBytes(), 100LL * 1024 * 1024);
  unsetenv("KESTROVA_DISK_RESERVE");
  EXPECT_EQ(FreeBytes("/no/such/folder"), -1);
  EXPECT_FALSE(BelowReserve("/no/such/folder"));
}

}  // namespace
