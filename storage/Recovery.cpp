/*
 * Repairs each unfinished recording that Find hands back still locked. A missing file just loses
 * its mark, something that is not a regular file is noted as damaged, and a regular file goes
 * through RewriteAsRegularFile. The notes keep Find's order.
 */
#include "storage/Recovery.h"

#include <sys/stat.h>

#include "storage/RecordingMarker.h"

namespace storage {

std::vector<TRecoveryNote> RecoverUnfinished(const std::string &folder) {
  std::vector<TRecoveryNote> notes;
  for (TUnfinishedRecording &u : TUnfinishedRecording::Find(folder)) {
    struct stat st{};
    // lstat does not follow links, so a symbolic link counts as "not a file".
    if (lstat(u.VideoFile().c_str(), &st) != 0) {  // removed while it was written
      u.Remove();
      continue;
    }
    TRecoveryNote note;
    note.File = u.VideoFile();
    if (!S_ISREG(st.st_mode)) {
      note.Kind = TRewriteResult::Damaged;
      note.Reason = "not a file";
    } else {
      const TRewriteResult r = RewriteAsRegularFile(u.VideoFile());
      note.Kind = r.Kind;
      note.Reason = r.Reason;
    }
    // A Failed one keeps its mark; its lock is released only when Find's vector is destroyed after
    // the loop.
    if (note.Kind != TRewriteResult::Failed) u.Remove();
    notes.push_back(std::move(note));
  }
  return notes;
}

std::string RecoveryMessage(const TRecoveryNote &note) {
  switch (note.Kind) {
    case TRewriteResult::Done:
      return "A recording that was not finished has been repaired: " + note.File;
    case TRewriteResult::Damaged:
      return "A recording that was not finished is damaged beyond repair and was left as it is: " + note.File;
    default:
      return "A recording that was not finished could not be repaired (" + note.Reason +
             "); it was left as it is and will be tried again at the next start: " + note.File;
  }
}

}  // namespace storage
