// The engine's registry of program-supplied input formats and protocols.
// This is the only file that uses the non-public fields of AVInputFormat
// (priv_data_size, read_header, read_packet, read_close, read_seek2).
#include "engine/FFRegistry.h"

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "engine/FFException.h"
#include "engine/FFLoad.h"

namespace {

// Format.name and Format.long_name point into Name and LongName. The deque keeps each entry at a
// fixed address when more are added, so those pointers stay valid.
struct TFormatEntry {
  std::string Name, LongName;
  AVInputFormat Format{};
};

struct TProtocolEntry {
  std::string Name;
  TProtocolDef Def;
};

// One mutex guards Formats, Protocols and OpenIOs alike.
std::mutex &RegistryLock() {
  static std::mutex *m = new std::mutex;
  return *m;
}
// Never freed: the records are handed to FFmpeg and must outlive every input.
std::deque<TFormatEntry> &Formats() {
  static auto *d = new std::deque<TFormatEntry>;
  return *d;
}
std::deque<TProtocolEntry> &Protocols() {
  static auto *d = new std::deque<TProtocolEntry>;
  return *d;
}

// The caller holds RegistryLock. Names are matched exactly and case-sensitively, and a null name
// finds nothing.
const TFormatEntry *FindFormatLocked(const char *name) {
  if (!name) return nullptr;
  for (const TFormatEntry &e : Formats())
    if (e.Name == name) return &e;
  return nullptr;
}

bool FFmpegHasDemuxer(const char *name) {
  void *it = nullptr;
  while (const AVInputFormat *f = FF::av_demuxer_iterate(&it))
    if (f->name && strcmp(f->name, name) == 0) return true;
  return false;
}

bool FFmpegHasProtocol(const char *name) {
  // Both lists are searched: input protocols (0) and output protocols (1).
  for (int output = 0; output <= 1; ++output) {
    void *it = nullptr;
    while (const char *p = FF::avio_enum_protocols(&it, output))
      if (strcmp(p, name) == 0) return true;
  }
  return false;
}

// "abc:xyz" gives "abc". A URL without a colon, or with a colon as its first character, gives an
// empty name, and no program protocol matches that.
std::string ProtocolNameOf(const char *url) {
  if (!url) return std::string();
  const char *colon = strchr(url, ':');
  if (!colon) return std::string();
  return std::string(url, colon - url);
}

// ---- custom I/O over a program protocol

struct TProgramIO {
  TURLContext Url;
};

// Maps each context made by ProgramIOOpenWith to the TProgramIO it owns, so ProgramIOClose can
// find and free it.
std::map<const AVIOContext *, TProgramIO *> &OpenIOs() {
  static auto *m = new std::map<const AVIOContext *, TProgramIO *>;
  return *m;
}

int IORead(void *opaque, uint8_t *buf, int size) {
  auto *io = static_cast<TProgramIO *>(opaque);
  if (!io->Url.prot->url_read) return AVERROR(ENOSYS);
  int n = io->Url.prot->url_read(&io->Url, buf, size);
  // A protocol result of 0 is reported as AVERROR_EOF. A result of -1 becomes AVERROR(EIO), and
  // other negative codes pass through.
  if (n == 0) return AVERROR_EOF;
  if (n < 0) return n == -1 ? AVERROR(EIO) : n;
  return n;
}

int IOWrite(void *opaque, uint8_t *buf, int size) {  // FFmpeg 5.1: non-const buf
  auto *io = static_cast<TProgramIO *>(opaque);
  if (!io->Url.prot->url_write) return AVERROR(ENOSYS);
  int n = io->Url.prot->url_write(&io->Url, buf, size);
  if (n < 0) return n == -1 ? AVERROR(EIO) : n;
  return n;
}

int64_t IOSeek(void *opaque, int64_t offset, int whence) {
  auto *io = static_cast<TProgramIO *>(opaque);
  if (!io->Url.prot->url_seek) return AVERROR(ENOSYS);
  // AVSEEK_FORCE is removed, so the protocol sees only the plain whence value.
  int64_t r = io->Url.prot->url_seek(&io->Url, offset, whence & ~AVSEEK_FORCE);
  if (r < 0) return r == -1 ? AVERROR(EIO) : r;
  return r;
}

}  // namespace

// ---------------------------------------------------------------- input formats

bool RegisterInputFormat(const TInputFormatDef &def) {
  FF_ASSERT(FF::av_demuxer_iterate != nullptr);
  FF_ASSERT(def.name && *def.name);
  std::lock_guard<std::mutex> g(RegistryLock());
  // Returns false when the name is taken, either by this registry or by an FFmpeg demuxer.
  if (FindFormatLocked(def.name) || FFmpegHasDemuxer(def.name)) return false;
  TFormatEntry &e = Formats().emplace_back();
  e.Name = def.name;
  e.LongName = def.long_name ? def.long_name : "";
  AVInputFormat &f = e.Format;
  f.name = e.Name.c_str();
  f.long_name = e.LongName.c_str();
  f.flags = def.flags;
  f.priv_class = def.priv_class;
  // Not public API in FFmpeg 5.1: kept to this file.
  f.priv_data_size = def.priv_data_size;
  f.read_header = def.read_header;
  f.read_packet = def.read_packet;
  f.read_close = def.read_close;
  return true;
}

const AVInputFormat *FindProgramInputFormat(const char *name) {
  std::lock_guard<std::mutex> g(RegistryLock());
  const TFormatEntry *e = FindFormatLocked(name);
  return e ? &e->Format : nullptr;
}

const AVInputFormat *FindInputFormat(const char *name) {
  if (!name) return nullptr;
  // Program formats are looked up first, then FFmpeg's, if that stub is bound.
  if (const AVInputFormat *f = FindProgramInputFormat(name)) return f;
  return FF::av_find_input_format ? FF::av_find_input_format(name) : nullptr;
}

bool IsProgramInputFormat(const AVInputFormat *fmt) {
  std::lock_guard<std::mutex> g(RegistryLock());
  for (const TFormatEntry &e : Formats())
    if (&e.Format == fmt) return true;
  return false;
}

// Returns a copy so callers can iterate without the lock. The pointers stay valid because entries
// are never removed.
std::vector<const AVInputFormat *> ProgramInputFormats() {
  std::lock_guard<std::mutex> g(RegistryLock());
  std::vector<const AVInputFormat *> r;
  for (const TFormatEntry &e : Formats()) r.push_back(&e.Format);
  return r;
}

const AVOption *FindProgramFormatOption(const char *name, int opt_flags, int search_flags) {
  if (!name || !FF::av_opt_find) return nullptr;
  for (const AVInputFormat *f : ProgramInputFormats()) {
    if (!f->priv_class) continue;
    const AVClass *cls = f->priv_class;
    if (const AVOption *o =
            FF::av_opt_find(&cls, name, nullptr, opt_flags, search_flags | AV_OPT_SEARCH_FAKE_OBJ))
      return o;
  }
  return nullptr;
}

bool InputFormatHasReadSeek2(const AVInputFormat *fmt) { return fmt && fmt->read_seek2 != nullptr; }

// ---------------------------------------------------------------- protocols

bool RegisterProtocol(const TProtocolDef &def) {
  FF_ASSERT(FF::avio_enum_protocols != nullptr);
  FF_ASSERT(def.name && *def.name);
  std::lock_guard<std::mutex> g(RegistryLock());
  for (const TProtocolEntry &e : Protocols())
    if (e.Name == def.name) return false;
  if (FFmpegHasProtocol(def.name)) return false;
  TProtocolEntry &e = Protocols().emplace_back();
  e.Name = def.name;
  e.Def = def;
  // The copy's name is pointed at the entry's own string, so the caller's name buffer is not
  // needed later.
  e.Def.name = e.Name.c_str();
  return true;
}

const TProtocolDef *FindProgramProtocol(const char *url) {
  std::string name = ProtocolNameOf(url);
  if (name.empty()) return nullptr;
  std::lock_guard<std::mutex> g(RegistryLock());
  for (const TProtocolEntry &e : Protocols())
    if (e.Name == name) return &e.Def;
  return nullptr;
}

bool IsProgramProtocolURL(const char *url) { return FindProgramProtocol(url) != nullptr; }

// A URL that is not for a program protocol goes to avio_open2 with int_cb and options. A program
// protocol uses neither.
int ProgramIOOpen(AVIOContext **pb, const char *url, int flags, const AVIOInterruptCB *int_cb,
                  AVDictionary **options) {
  if (!pb || !url) return AVERROR(EINVAL);
  *pb = nullptr;
  const TProtocolDef *prot = FindProgramProtocol(url);
  if (!prot) {
    FF_ASSERT(FF::avio_open2 != nullptr);
    return FF::avio_open2(pb, url, flags, int_cb, options);
  }
  return ProgramIOOpenWith(pb, url, flags, *prot);
}

// Url.prot keeps the address of protocol, which must therefore outlive the context. Registry
// entries from FindProgramProtocol do.
int ProgramIOOpenWith(AVIOContext **pb, const char *url, int flags, const TProtocolDef &protocol) {
  if (!pb || !url) return AVERROR(EINVAL);
  *pb = nullptr;
  const TProtocolDef *prot = &protocol;
  auto io = std::make_unique<TProgramIO>();
  io->Url.prot = prot;
  io->Url.flags = flags;
  io->Url.filename = url;
  int r = prot->url_open ? prot->url_open(&io->Url, url, flags) : AVERROR(ENOSYS);
  // On open failure the unique_ptr frees io, and nothing is registered.
  if (r < 0) return r;
  const int bufSize = 32768;
  // The buffer comes from av_malloc because the AVIO context works with it through FFmpeg's
  // allocator, and ProgramIOClose frees it with av_freep.
  auto *buf = static_cast<unsigned char *>(FF::av_malloc(bufSize));
  AVIOContext *ctx = buf ? FF::avio_alloc_context(buf, bufSize, (flags & AVIO_FLAG_WRITE) ? 1 : 0, io.get(),
                                                  (flags & AVIO_FLAG_READ) ? IORead : nullptr,
                                                  (flags & AVIO_FLAG_WRITE) ? IOWrite : nullptr,
                                                  prot->url_seek ? IOSeek : nullptr)
                         : nullptr;
  if (!ctx) {
    FF::av_free(buf);
    // url_open succeeded, so the protocol is closed again. av_free accepts a null buf.
    if (prot->url_close) prot->url_close(&io->Url);
    return AVERROR(ENOMEM);
  }
  {
    std::lock_guard<std::mutex> g(RegistryLock());
    // Ownership of io passes to OpenIOs until ProgramIOClose.
    OpenIOs()[ctx] = io.release();
  }
  *pb = ctx;
  return 0;
}

bool IsProgramIOContext(const AVIOContext *pb) {
  std::lock_guard<std::mutex> g(RegistryLock());
  return pb && OpenIOs().count(pb) != 0;
}

int ProgramIOClose(AVIOContext **pb) {
  if (!pb || !*pb) return 0;
  TProgramIO *io = nullptr;
  {
    std::lock_guard<std::mutex> g(RegistryLock());
    auto it = OpenIOs().find(*pb);
    if (it != OpenIOs().end()) {
      io = it->second;
      OpenIOs().erase(it);
    }
  }
  // Contexts that this registry did not create are closed by FFmpeg.
  if (!io) return FF::avio_closep(pb);
  AVIOContext *ctx = *pb;
  // Flushing pushes buffered output to url_write before the protocol closes.
  if (ctx->write_flag) FF::avio_flush(ctx);
  int err = ctx->error;
  int r = io->Url.prot->url_close ? io->Url.prot->url_close(&io->Url) : 0;
  // avio_context_free does not free the buffer, so it is freed here first.
  FF::av_freep(&ctx->buffer);
  FF::avio_context_free(pb);
  delete io;
  // A stream error recorded before closing takes precedence over the result of url_close.
  if (err < 0) return err;
  return r < 0 ? r : 0;
}
