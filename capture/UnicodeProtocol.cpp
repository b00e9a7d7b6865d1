// File names handed to FFmpeg, and the "unicode" protocol. See UnicodeProtocol.h.
#include "capture/UnicodeProtocol.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <strings.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "engine/FFLoad.h"
#include "engine/FFRegistry.h"

namespace {

const char CPrefix[] = "unicode:utf8:";  // 13 characters
const size_t CPrefixLen = sizeof CPrefix - 1;

// Converts between UTF-8 and `charset`; false when a character has no form there.
bool Convert(const char *from, const char *to, const std::string &in, std::string &out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.clear();
  // iconv takes a non-const input pointer, so it works on a copy.
  std::string src = in;
  char *ip = src.data();
  size_t il = src.size();
  bool ok = true;
  while (il > 0) {
    char buf[512];
    char *op = buf;
    size_t ol = sizeof buf;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    out.append(buf, size_t(op - buf));
    // E2BIG only means buf is full: what was converted has already been appended, and the loop
    // goes on with the rest.
    if (r == size_t(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
    // iconv's "//TRANSLIT"-free conversions count irreversible ones in r.
    if (r != size_t(-1) && r > 0) {
      ok = false;
      break;
    }
  }
  iconv_close(cd);
  return ok;
}

// priv_data holds the descriptor plus one, so a null pointer reads as -1 and descriptor 0 stays
// distinct from it.
int FdOf(TURLContext *h) { return int(reinterpret_cast<intptr_t>(h->priv_data)) - 1; }

// Image extensions of FFmpeg's image-sequence muxer, for when the libraries
// are not loaded.
const char CImageExtensions[] =
    "bmp,dpx,exr,jls,jpeg,jpg,jxl,ljpg,pam,pbm,pcx,pfm,pgm,pgmyuv,phm,png,ppm,sgi,tga,tif,tiff,jp2,j2c,j2k,xwd,"
    "sun,ras,rs,im1,im8,im24,sunras,vbn,xbm,xface,pix,y,avif,qoi";

bool MatchExt(const char *name, const char *list) {
  // The extension is what follows the last dot of the whole name; a name with no dot, or one
  // ending in a dot, matches nothing.
  const char *dot = strrchr(name, '.');
  if (!dot || !dot[1]) return false;
  std::string ext(dot + 1);
  std::string l(list);
  size_t pos = 0;
  while (pos <= l.size()) {
    size_t comma = l.find(',', pos);
    std::string item = l.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    // Items compare without regard to case, and empty items are skipped, so "photo.PNG" matches
    // png.
    if (!item.empty() && strcasecmp(item.c_str(), ext.c_str()) == 0) return true;
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return false;
}

}  // namespace

std::string locale_charset() {
  // The empty locale name takes LC_CTYPE from the environment.
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (!loc) return "ANSI_X3.4-1968";  // an unknown locale behaves as "C"
  std::string cs = nl_langinfo_l(CODESET, loc);
  freelocale(loc);
  return cs;
}

bool is_image_filename(const char *name) {
  if (!name) return false;
  const AVOutputFormat *img = FF::av_guess_format ? FF::av_guess_format("image2", nullptr, nullptr) : nullptr;
  // FFmpeg's own image2 extension list is used when the library is loaded, and the built-in list
  // otherwise.
  if (img && img->extensions && FF::av_match_ext) return FF::av_match_ext(name, img->extensions) > 0;
  return MatchExt(name, CImageExtensions);
}

bool need_utf8_encode(const std::string &name) {
  size_t colon = name.find(':');
  if (colon != std::string::npos) {
    // Both sides are wrapped in colons so that only a whole listed scheme matches: "http:x" gives
    // ":http:", which is found, while "C:" gives ":C:", which is not.
    std::string proto = ":" + name.substr(0, colon) + ":";
    if (std::string(":unicode:stream:gopher:http:pipe:rtp:tcp:udp:").find(proto) != std::string::npos) return false;
  }
  std::string cs = locale_charset();
  std::string narrow, back;
  // A name is wrapped when it cannot go into the locale's charset and back unchanged, or when
  // either conversion fails.
  if (!Convert("UTF-8", cs.c_str(), name, narrow) || !Convert(cs.c_str(), "UTF-8", narrow, back)) return true;
  return back != name;
}

bool is_utf8_filename(const char *name) {
  // At least one character must follow the prefix.
  return name && strlen(name) >= CPrefixLen + 1 && strncmp(name, CPrefix, CPrefixLen) == 0;
}

std::string embed_utf8_filename(const std::string &name) { return CPrefix + name; }

std::string extract_utf8_filename(const std::string &name) {
  std::string s = name;
  size_t p = s.find(':');
  // This drops everything up to the second colon: "unicode:utf8:/tmp/a:b" gives "/tmp/a:b", and a
  // name with no colon is returned whole.
  if (p != std::string::npos) s.erase(0, p + 1);
  p = s.find(':');
  if (p != std::string::npos) s.erase(0, p + 1);
  return s;
}

const char *ffmpeg_filename(const std::string &AFileName) {
  // On this system a file name is the bytes the program holds (UTF-8), so a
  // name that needs no wrapping is passed unchanged.
  thread_local std::string buffer;
  // Only image-sequence names are ever wrapped; other names pass through even when the charset
  // cannot hold them.
  if (is_image_filename(AFileName.c_str()) && need_utf8_encode(AFileName))
    buffer = embed_utf8_filename(AFileName);
  else
    buffer = AFileName;
  return buffer.c_str();
}

std::string native_filename(const char *name) {
  if (!name) return std::string();
  if (is_utf8_filename(name)) return extract_utf8_filename(name);
  return name;
}

// ---------------------------------------------------------------- protocol

int unicode_open(TURLContext *h, const char *filename, int flags) {
  std::string path = extract_utf8_filename(filename ? filename : "");
  int oflags;
  // Both flags together open the file read-write; any write access creates the file and truncates
  // it, with mode 0666 before the umask.
  if ((flags & AVIO_FLAG_READ_WRITE) == AVIO_FLAG_READ_WRITE)
    oflags = O_RDWR | O_CREAT | O_TRUNC;
  else if (flags & AVIO_FLAG_WRITE)
    oflags = O_WRONLY | O_CREAT | O_TRUNC;
  else
    oflags = O_RDONLY;
  int fd = path.empty() ? -1 : open(path.c_str(), oflags | O_CLOEXEC, 0666);
  // An empty path or any open failure is reported as ENOENT.
  if (fd < 0) return AVERROR(ENOENT);
  h->priv_data = reinterpret_cast<void *>(intptr_t(fd) + 1);
  return 0;
}

int unicode_read(TURLContext *h, unsigned char *buf, int size) {
  ssize_t n;
  // Reads interrupted by a signal are retried; other errors give -1, and end of file gives 0.
  do n = read(FdOf(h), buf, size_t(size));
  while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : int(n);
}

int unicode_write(TURLContext *h, const unsigned char *buf, int size) {
  ssize_t n;
  do n = write(FdOf(h), buf, size_t(size));
  while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : int(n);
}

int64_t unicode_seek(TURLContext *h, int64_t pos, int whence) {
  // AVSEEK_SIZE asks for the file's size, which comes from fstat without moving the position.
  if (whence == AVSEEK_SIZE) {
    struct stat st;
    return fstat(FdOf(h), &st) == 0 ? int64_t(st.st_size) : -1;
  }
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  off_t r = lseek(FdOf(h), off_t(pos), whence);
  return r < 0 ? -1 : int64_t(r);
}

int unicode_close(TURLContext *h) {
  int fd = FdOf(h);
  // priv_data is cleared first, so later calls on this context see descriptor -1.
  h->priv_data = nullptr;
  return fd >= 0 ? close(fd) : 0;
}

void register_unicode_protocol() {
  TProtocolDef def;
  // The name matches the first part of CPrefix; unicode_open strips that part and the one after it
  // to get the path.
  def.name = "unicode";
  def.url_open = unicode_open;
  def.url_read = unicode_read;
  def.url_write = unicode_write;
  def.url_seek = unicode_seek;
  def.url_close = unicode_close;
  RegisterProtocol(def);
}
