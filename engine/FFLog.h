// Logger. Placeholder: the full TRURudaze follows.
#pragma once

// Route FFmpeg's log output into the engine's logger (called by the loader
// when avutil has been loaded and FFLoader.InstallLogger() is true).
void InstallAVLogCallback();
