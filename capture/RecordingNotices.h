// What a recording's live inputs want the user told while it runs (a sound
// source that went away, one that could not be opened): a list of texts per
// recording, found by the same key as its clock (the address of the
// recording's pause flag). The inputs post; the recording's owner takes them
// and shows each once.
//
// Thread-safe.
#pragma once

#include <string>
#include <vector>

// Adds a text for the recording with this key; a text already posted for it
// (and not yet taken, or taken before) is not posted again.
void PostRecordingNotice(const void *key, const std::string &text);
// The texts posted since the last call, oldest first.
std::vector<std::string> TakeRecordingNotices(const void *key);
// Forgets the recording's texts (a new recording starts).
void ReleaseRecordingNotices(const void *key);
