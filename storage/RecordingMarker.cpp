/*
 * Keeps a hidden mark file beside each recording being written and finds marks left behind. Create
 * makes the mark with O_EXCL, takes an exclusive flock, writes a title line, the pid and the file
 * name, and flushes both the file and its folder; the open descriptor in TRecordingMarker keeps
 * the lock for as long as the object lives. Find walks a folder and skips marks it cannot lock
 * without waiting, or whose path no longer names the locked file. It checks the stated name and
 * hands each remaining mark over still locked. Remove unlinks under the lock, then closes.
 */
#include "storage/RecordingMarker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace storage {

namespace {
constexpr const char *kSuffix = ".recording";
constexpr const char *kTitle = "Kestrova recording";

// "a/b.mp4" gives "a", "/b.mp4" gives "/", and "b.mp4" gives ".".
std::string FolderOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads with pread from offset text.size(), so the descriptor's position never moves. It stops at
// end of file, on an error, or once more than 4096 bytes are held, so at most 4096 + 512 = 4608
// bytes come back.
std::string ReadAll(int fd) {
  std::string text;
  char buf[512];
  for (;;) {
    const ssize_t n = pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > 4096) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// The recording's file name as the mark states it; empty when the mark is
// not one of ours or not yet written out.
std::string StatedName(const std::string &text) {
  if (text.rfind(std::string(kTitle) + '\n', 0) != 0) return {};
  const size_t at = text.find("\nfile ");
  if (at == std::string::npos) return {};
  // 6 is the length of "\nfile ": "...\nfile clip.mp4\n" yields "clip.mp4", and a line without its
  // closing newline yields empty.
  const size_t from = at + 6, end = text.find('\n', from);
  if (end == std::string::npos) return {};
  return text.substr(from, end - from);
}
}  // namespace

// "/v/clip.mp4" gives "/v/.clip.mp4.recording".
std::string MarkerPathFor(const std::string &videoFile) {
  return FolderOf(videoFile) + "/." + NameOf(videoFile) + kSuffix;
}

std::unique_ptr<TRecordingMarker> TRecordingMarker::Create(const std::string &videoFile, std::string &error) {
  const std::string path = MarkerPathFor(videoFile);
  // O_EXCL fails with EEXIST when a mark of this name exists, so two recordings never share one
  // name.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = errno == EEXIST ? "another recording uses the name " + NameOf(videoFile) : std::strerror(errno);
    return nullptr;
  }
  // A start-up scan may hold the new mark for a moment; it leaves a mark
  // without contents alone.
  int r;
  while ((r = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  const std::string text =
      std::string(kTitle) + "\npid " + std::to_string(getpid()) + "\nfile " + NameOf(videoFile) + "\n";
  // Unlinking before close keeps the lock held, so no scan acts on the half-written mark.
  if (r != 0 || !WriteAll(fd, text) || fsync(fd) != 0) {
    error = std::strerror(errno);
    unlink(path.c_str());
    close(fd);
    return nullptr;
  }
  // The mark must outlive a power cut: its folder entry reaches the disk too.
  const int dir = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return std::unique_ptr<TRecordingMarker>(new TRecordingMarker(fd, videoFile));
}

TRecordingMarker::~TRecordingMarker() {
  // Closing the descriptor drops the lock but leaves the mark on disk.
  if (FFd >= 0) close(FFd);
}

void TRecordingMarker::Remove() {
  if (FFd < 0) return;
  unlink(MarkerPathFor(FVideoFile).c_str());  // while still locked: no one else acts on it
  close(FFd);
  FFd = -1;
}

std::vector<TUnfinishedRecording> TUnfinishedRecording::Find(const std::string &folder) {
  std::vector<TUnfinishedRecording> found;
  DIR *dir = opendir(folder.c_str());
  if (!dir) return found;
  const size_t suffix = std::strlen(kSuffix);
  while (const dirent *e = readdir(dir)) {
    const std::string name = e->d_name;
    // ".x.recording" (12 characters) passes; ".recording" alone is too short.
    if (name.size() <= suffix + 1 || name[0] != '.' || name.compare(name.size() - suffix, suffix, kSuffix) != 0)
      continue;
    const std::string path = folder + '/' + name;
    // O_NOFOLLOW: a symbolic link named like a mark is not opened.
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    struct stat held{}, now{};
    // Held: a live recording. Gone or replaced once locked: its owner
    // finished it meanwhile.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &held) != 0 || stat(path.c_str(), &now) != 0 ||
        held.st_dev != now.st_dev || held.st_ino != now.st_ino) {
      close(fd);
      continue;
    }
    // ".clip.mp4.recording" gives "clip.mp4".
    const std::string video = name.substr(1, name.size() - suffix - 1);
    if (StatedName(ReadAll(fd)) != video || video.find('/') != std::string::npos) {
      close(fd);
      continue;
    }
    found.push_back(
        TUnfinishedRecording(std::unique_ptr<TRecordingMarker>(new TRecordingMarker(fd, folder + '/' + video))));
  }
  closedir(dir);
  return found;
}

}  // namespace storage
