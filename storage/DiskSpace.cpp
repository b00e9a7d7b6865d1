/*
 * Free-space checks: FreeBytes multiplies the unprivileged free blocks by the fragment size, -1 on
 * failure, and BelowReserve compares it to a reserve of 100 MiB by default.
 */
#include "storage/DiskSpace.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>

namespace storage {

int64_t FreeBytes(const std::string &path) {
  struct statvfs st{};
  if (statvfs(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

int64_t DiskReserveBytes() {
  constexpr int64_t kDefault = 100LL * 1024 * 1024;
  const char *text = std::getenv("KESTROVA_DISK_RESERVE");
  if (!text || !*text) return kDefault;
  char *end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  // Trailing text, overflow or a negative value give the default, so "50MB" means 100 MiB; "0"
  // turns the reserve off.
  if (errno != 0 || *end != '\0' || v < 0) return kDefault;
  return v;
}

bool BelowReserve(const std::string &path) {
  const int64_t free = FreeBytes(path);
  // A path statvfs cannot read (-1) never counts as low.
  return free >= 0 && free < DiskReserveBytes();
}

}  // namespace storage
