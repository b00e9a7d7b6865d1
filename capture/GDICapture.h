// The "gdicapture" input format: live capture of the screen or a window
// ("video=" an X11 window id, empty or 0 for the whole screen) and of a sound
// source ("audio=" a device number: -1 or empty for the default source, N for
// the N-th source of the sound server's list, monitors included), joined by
// ":" in either order. Both halves are producers on threads of their own that
// put finished packets into one queue; the engine's reading thread takes
// them out. Time stamps are microseconds of the monotonic clock since the
// first kept frame or sound buffer.
//
// Private options: video_size, framerate (default "ntsc"), capture_offset
// "X,Y", capture_flags (showframe 1, client 2, cursor 4; default all),
// sample_rate, channels, sample_fmt (u8 or s16), wavebufsize (bytes per
// sound packet), pause_pointer (the decimal address of the host's 32-bit
// pause flag; while it is non-zero nothing is captured).
#pragma once

// Registers the format with the engine's registry (a second call is
// skipped). libavformat must be loaded.
void register_gdicapture();
