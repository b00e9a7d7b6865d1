// File names handed to FFmpeg, and the "unicode" protocol.
//
// The program's file names are UTF-8 text, which FFmpeg takes for files as it
// stands. Names that FFmpeg treats as image files (its image-sequence format)
// are the exception: such a name is wrapped as "unicode:utf8:" + name when it
// has characters that the locale's character set cannot hold, and the wrapped
// name is served by the engine's "unicode" protocol, which opens the file
// itself. FFmpeg cannot open that protocol on its own: open wrapped names with
// ProgramIOOpen (engine/FFRegistry.h), which every file open of the engine goes
// through.
//
// Threads: ffmpeg_filename returns a pointer into a buffer of the calling
// thread, valid until that thread's next call.
#pragma once

#include <string>

struct TURLContext;

// The name to give FFmpeg (avformat_open_input, avformat_alloc_output_context2,
// ProgramIOOpen).
const char *ffmpeg_filename(const std::string &AFileName);
// The inverse, for names that come back from FFmpeg (a wrapped name gives the
// file name inside it).
std::string native_filename(const char *name);

// True when the name must be wrapped: it is not the address of a protocol
// listed in ":unicode:stream:gopher:http:pipe:rtp:tcp:udp:" and the locale's
// character set cannot hold it.
bool need_utf8_encode(const std::string &name);
// At least 14 bytes starting with "unicode:utf8:".
bool is_utf8_filename(const char *name);
std::string embed_utf8_filename(const std::string &name);
// The text after the second ':' (the file name of a wrapped name).
std::string extract_utf8_filename(const std::string &name);
// Whether FFmpeg's image-sequence format would take the name as an image file
// (by its extension).
bool is_image_filename(const char *name);
// The character set of the user's locale (LC_ALL / LC_CTYPE / LANG), as
// nl_langinfo(CODESET) names it.
std::string locale_charset();

// Registers the protocol in the engine's protocol registry (the loader calls
// it after libavformat is loaded; a second registration is skipped).
void register_unicode_protocol();

// The protocol's entries. open: AVIO_FLAG_READ opens an existing file for
// reading; AVIO_FLAG_WRITE (with or without READ) creates or truncates it.
// -2 (AVERROR(ENOENT)) when the file cannot be opened. read/write: bytes
// transferred or -1; seek: new position, the size for AVSEEK_SIZE, or -1.
int unicode_open(TURLContext *h, const char *filename, int flags);
int unicode_read(TURLContext *h, unsigned char *buf, int size);
int unicode_write(TURLContext *h, const unsigned char *buf, int size);
int64_t unicode_seek(TURLContext *h, int64_t pos, int whence);
int unicode_close(TURLContext *h);
