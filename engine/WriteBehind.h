// A file written behind the engine's back: what the muxer writes is queued
// and a thread of its own hands it to the file system, so that a write the
// kernel holds up (a busy or frozen disk) does not hold up the engine's
// thread, which also takes the pictures of a live recording. Up to a bound
// of queued bytes; past it a write waits as a direct one would.
//
// A failed write is reported by the next write (or the seek or close after
// it) with the system's error code; what was queued after it is dropped.
// A seek, a size query and the close wait until the queue is written.
#pragma once

#include <cstddef>

struct TProtocolDef;

// The protocol entries for ProgramIOOpenWith (write only; the name is the
// file's path, not a URL).
const TProtocolDef &WriteBehindProtocol();
// The bound of queued bytes (more than a minute of a 1080p recording).
constexpr size_t WriteBehindQueueBytes = size_t(64) << 20;
