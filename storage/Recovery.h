// Recordings left unfinished by a crash, a kill or a power cut: found by
// their marks in the store folder and made regular files of their type.
#pragma once

#include <string>
#include <vector>

#include "storage/RegularFile.h"

namespace storage {

struct TRecoveryNote {
  std::string File;
  TRewriteResult::TKind Kind = TRewriteResult::Failed;
  std::string Reason;
};

// Repairs every unfinished recording in the folder that no live process is
// writing (the FFmpeg libraries must be loaded). A repaired or damaged one
// loses its mark; one that could not be written keeps it for the next start.
// A mark whose file is gone is removed without a note.
std::vector<TRecoveryNote> RecoverUnfinished(const std::string &folder);

// What the user reads about one recording.
std::string RecoveryMessage(const TRecoveryNote &note);

}  // namespace storage
