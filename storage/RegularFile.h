// Making a recording a regular file of its type: every stream copied as it
// is into a new file whose index is complete (MP4/MOV: not fragmented, the
// index before the data), which then takes the recording's place in one
// rename. A crash during the copy leaves the recording as it was.
#pragma once

#include <cstdint>
#include <string>

namespace storage {

// The muxer of a recording type from the file's extension (case ignored):
// "mp4", "mov", "asf" (WMV), "flv"; empty for any other.
std::string MuxerForFile(const std::string &file);

// True for the types that are written in fragments while they are recorded
// and need the copy after a clean stop too (MP4, MOV).
bool WrittenInFragments(const std::string &file);

struct TRewriteResult {
  enum TKind {
    Done,     // the file is now a regular file of its type
    Damaged,  // nothing in the file can be read: it is left as it is
    Failed,   // the copy could not be written (Reason): the file is left as it is
  } Kind = Failed;
  std::string Reason;
  int64_t Packets = 0;  // packets copied
};

// Rewrites the file (MuxerForFile must know its type). The FFmpeg libraries
// must be loaded. Blocks for the copy: about the time to read and write the
// file twice for MP4/MOV, once for the others.
TRewriteResult RewriteAsRegularFile(const std::string &file);

}  // namespace storage
