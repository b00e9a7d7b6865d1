// The engine's registry of program-supplied input formats and protocols.
//
// FFmpeg 5.1 no longer lets a program register its own demuxers or protocols
// The engine keeps its own registries instead:
//
// Input formats (frameinput, gdicapture). A capture format describes itself
// with a TInputFormatDef; RegisterInputFormat builds a real AVInputFormat of
// ours from it, which is handed straight to avformat_open_input: FFmpeg then
// allocates the private context (priv_data_size, first member the AVClass
// pointer), applies the private options from the options dictionary and calls
// read_header / read_packet (from av_read_frame) / read_close (from
// avformat_close_input). Those entry-point fields of AVInputFormat are not
// public API and moved in later FFmpeg versions: engine/FFRegistry.cpp is the
// only file that touches them (also for InputFormatHasReadSeek2).
//
//   Opening an input whose "-f" names a format:
//     const AVInputFormat *fmt = FindInputFormat(name);  // ours, then FFmpeg's
//     avformat_open_input(&ic, filename, fmt, &format_opts);
//   The generic option lookup (DefaultOption, options/FFUtils) searches the
//   private classes of the registered formats with FindProgramFormatOption.
//
// Protocols (unicode). A protocol has a name and open/read/write/seek/close
// entries over a TURLContext. FFmpeg cannot open such a URL itself: the
// engine opens it as a custom AVIOContext with ProgramIOOpen and closes it
// with ProgramIOClose. For names that are not of a registered protocol both
// fall through to avio_open2 / avio_closep, so callers use them for every
// file:
//     output: ProgramIOOpen(&oc->pb, url, AVIO_FLAG_WRITE, &int_cb, &opts);
//             … av_write_trailer … ProgramIOClose(&oc->pb);
//     input:  ic = avformat_alloc_context();
//             if (IsProgramProtocolURL(url)) ProgramIOOpen(&ic->pb, url, AVIO_FLAG_READ, …);
//             avformat_open_input(&ic, url, fmt, &opts);   // uses ic->pb (custom I/O)
//             … avformat_close_input(&ic) leaves a custom pb open: close it
//             with ProgramIOClose on the pointer saved before.
//
// Threads: registration and lookup are guarded by one lock and may be called
// from any thread; registered records live until the process ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/opt.h>
}

// ---------------------------------------------------------------- input formats

struct TInputFormatDef {
  const char *name = nullptr;       // "frameinput"
  const char *long_name = nullptr;  // "Frame input"
  int flags = 0;                    // AVFMT_NOFILE …
  const AVClass *priv_class = nullptr;  // private options (static storage)
  int priv_data_size = 0;               // size of the private context
  int (*read_header)(AVFormatContext *s) = nullptr;
  int (*read_packet)(AVFormatContext *s, AVPacket *pkt) = nullptr;
  int (*read_close)(AVFormatContext *s) = nullptr;
};

// Registers the format unless a format of the same name (exact comparison) is
// already known, ours or FFmpeg's. True when registered, false when skipped.
// Assertion (EAssertionFailed) when libavformat is not loaded.
bool RegisterInputFormat(const TInputFormatDef &def);

// The registered program format of that name, or nullptr.
const AVInputFormat *FindProgramInputFormat(const char *name);
// A program format of that name, else FFmpeg's av_find_input_format(name)
// (libavformat must be loaded for the second), else nullptr.
const AVInputFormat *FindInputFormat(const char *name);
bool IsProgramInputFormat(const AVInputFormat *fmt);
// All registered program formats, in registration order.
std::vector<const AVInputFormat *> ProgramInputFormats();
// The first option named `name` in the private class of a registered program
// format (av_opt_find on the class, search_flags as av_opt_find), or nullptr.
const AVOption *FindProgramFormatOption(const char *name, int opt_flags = 0, int search_flags = 0);
// Whether the format has the newer seek entry (read_seek2): inputs seek
// with avformat_seek_file when it has, else with av_seek_frame.
bool InputFormatHasReadSeek2(const AVInputFormat *fmt);

// ---------------------------------------------------------------- protocols

struct TProtocolDef;

// The state of one open program-protocol URL (the URLContext of FFmpeg 1.x).
struct TURLContext {
  const TProtocolDef *prot = nullptr;
  void *priv_data = nullptr;  // the protocol's own (the unicode protocol keeps its file there)
  int flags = 0;              // AVIO_FLAG_READ / AVIO_FLAG_WRITE
  std::string filename;
};

struct TProtocolDef {
  const char *name = nullptr;  // "unicode": selects the protocol in "unicode:…"
  int (*url_open)(TURLContext *h, const char *filename, int flags) = nullptr;
  int (*url_read)(TURLContext *h, unsigned char *buf, int size) = nullptr;   // bytes, 0 = end, <0 error
  int (*url_write)(TURLContext *h, const unsigned char *buf, int size) = nullptr;
  int64_t (*url_seek)(TURLContext *h, int64_t pos, int whence) = nullptr;  // AVSEEK_SIZE too
  int (*url_close)(TURLContext *h) = nullptr;
};

// Registers the protocol unless one of the same name is known (ours, or one of
// FFmpeg's input/output protocols). True when registered. Assertion when
// libavformat is not loaded.
bool RegisterProtocol(const TProtocolDef &def);
// The program protocol named by the part of `url` before the first ':', or nullptr.
const TProtocolDef *FindProgramProtocol(const char *url);
bool IsProgramProtocolURL(const char *url);

// Opens `url`: a program-protocol URL as a custom AVIOContext over its entries
// (the protocol's open result on failure, e.g. -2), any other through
// avio_open2(pb, url, flags, int_cb, options). 0 or a negative error code.
int ProgramIOOpen(AVIOContext **pb, const char *url, int flags, const AVIOInterruptCB *int_cb = nullptr,
                  AVDictionary **options = nullptr);
// Opens `url` over these protocol entries, registered or not (the name is
// handed to url_open as it is).
int ProgramIOOpenWith(AVIOContext **pb, const char *url, int flags, const TProtocolDef &protocol);
// Closes what ProgramIOOpen opened (flushes, closes the protocol, frees the
// context) or, for other contexts, avio_closep. *pb is nullptr afterwards.
int ProgramIOClose(AVIOContext **pb);
// True when pb was opened by ProgramIOOpen over a program protocol.
bool IsProgramIOContext(const AVIOContext *pb);
