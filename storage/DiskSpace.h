// Free space on the disk that holds a folder, and the reserve a recording
// leaves free there.
#pragma once

#include <cstdint>
#include <string>

namespace storage {

// Bytes an unprivileged writer may still use on the file system that holds
// the path; -1 when the system cannot tell (the path is gone, for instance).
int64_t FreeBytes(const std::string &path);

// The free space a recording keeps on its disk: 100 MB, or the number of
// bytes in KESTROVA_DISK_RESERVE (tests use small file systems).
int64_t DiskReserveBytes();

// True when the path's disk is known to have less free space than the reserve.
bool BelowReserve(const std::string &path);

}  // namespace storage
