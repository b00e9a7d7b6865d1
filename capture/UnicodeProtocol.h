// Unicode file names and the unicode protocol. Placeholder.
#pragma once

// Registers the "unicode" protocol in the engine's protocol registry (called by
// the loader after libavformat is loaded; a second registration is skipped).
void register_unicode_protocol();
