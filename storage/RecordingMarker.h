// The mark of a recording in progress: a small hidden file beside the
// recording ("." + its name + ".recording") that names the file and the
// process writing it. The writing process holds a lock on the mark for as
// long as it lives, so a mark nobody holds belongs to a recording that never
// finished (a crash, a kill, a power cut), and a held mark belongs to a live
// recording that no one else may touch. The lock goes away with the process
// however it ends, which a process id alone cannot tell after a reboot.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace storage {

// The mark's path for a recording file.
std::string MarkerPathFor(const std::string &videoFile);

class TRecordingMarker {
 public:
  // Marks the recording of videoFile as in progress. nullptr with the
  // system's reason in error when the mark cannot be made, or when another
  // recording already claims the name.
  static std::unique_ptr<TRecordingMarker> Create(const std::string &videoFile, std::string &error);
  // Releases the lock and leaves the mark: the recording counts as unfinished.
  ~TRecordingMarker();
  TRecordingMarker(const TRecordingMarker &) = delete;
  TRecordingMarker &operator=(const TRecordingMarker &) = delete;

  // The recording is complete: the mark goes.
  void Remove();
  const std::string &VideoFile() const { return FVideoFile; }

 private:
  friend class TUnfinishedRecording;
  TRecordingMarker(int fd, std::string videoFile) : FFd(fd), FVideoFile(std::move(videoFile)) {}
  int FFd;
  std::string FVideoFile;
};

// A mark in a folder whose recording is not in progress: its lock is ours
// while this lives.
class TUnfinishedRecording {
 public:
  TUnfinishedRecording(TUnfinishedRecording &&) = default;
  const std::string &VideoFile() const { return FMarker->VideoFile(); }
  // The recording is dealt with: the mark goes.
  void Remove() { FMarker->Remove(); }

  // The marks in the folder that no live process holds, each locked by us.
  // Marks of live recordings are left alone.
  static std::vector<TUnfinishedRecording> Find(const std::string &folder);

 private:
  explicit TUnfinishedRecording(std::unique_ptr<TRecordingMarker> m) : FMarker(std::move(m)) {}
  std::unique_ptr<TRecordingMarker> FMarker;
};

}  // namespace storage
