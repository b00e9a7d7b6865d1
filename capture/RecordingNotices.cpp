/*
 * Keeps a board of texts per key under one mutex. Posting skips any text ever posted for that key,
 * and taking hands over the pending texts and leaves the list empty. Releasing erases the board,
 * so the same texts may be posted again.
 */
#include "capture/RecordingNotices.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace {
struct TNotices {
  std::vector<std::string> Pending;
  std::vector<std::string> Said;  // every text posted, to say each once
};
std::mutex Lock;
std::map<const void *, TNotices> &Board() {
  static std::map<const void *, TNotices> board;
  return board;
}
}  // namespace

void PostRecordingNotice(const void *key, const std::string &text) {
  std::lock_guard<std::mutex> l(Lock);
  TNotices &n = Board()[key];
  if (std::find(n.Said.begin(), n.Said.end(), text) != n.Said.end()) return;
  n.Said.push_back(text);
  n.Pending.push_back(text);
}

std::vector<std::string> TakeRecordingNotices(const void *key) {
  std::lock_guard<std::mutex> l(Lock);
  auto it = Board().find(key);
  // Taking from a key with no board returns an empty list without creating one.
  if (it == Board().end()) return {};
  return std::exchange(it->second.Pending, {});
}

void ReleaseRecordingNotices(const void *key) {
  std::lock_guard<std::mutex> l(Lock);
  Board().erase(key);
}
