#include "storage/RegularFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/FFLoad.h"
#include "storage/DiskSpace.h"

namespace storage {

namespace {
std::string Extension(const std::string &file) {
  const size_t dot = file.rfind('.'), slash = file.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = file.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

struct TInputCloser {
  void operator()(AVFormatContext *c) const { FF::avformat_close_input(&c); }
};
struct TOutputCloser {
  void operator()(AVFormatContext *c) const {
    if (c->pb) FF::avio_closep(&c->pb);
    FF::avformat_free_context(c);
  }
};
struct TPacketFree {
  void operator()(AVPacket *p) const { FF::av_packet_free(&p); }
};
struct TDictFree {
  void operator()(AVDictionary *d) const { FF::av_dict_free(&d); }
};

std::string ErrorText(int code) { return FF::av_err2str(code); }

TRewriteResult Fail(TRewriteResult::TKind kind, std::string reason) {
  TRewriteResult r;
  r.Kind = kind;
  r.Reason = std::move(reason);
  return r;
}

// Flushes the copy to the disk before it replaces the recording: a power
// cut right after the rename must not leave an empty file behind.
bool SyncFile(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

TRewriteResult Copy(const std::string &file, const std::string &muxer, const std::string &temp) {
  AVFormatContext *raw = nullptr;
  int r = FF::avformat_open_input(&raw, file.c_str(), nullptr, nullptr);
  if (r < 0) return Fail(TRewriteResult::Damaged, ErrorText(r));
  std::unique_ptr<AVFormatContext, TInputCloser> in(raw);
  r = FF::avformat_find_stream_info(in.get(), nullptr);
  if (r < 0) return Fail(TRewriteResult::Damaged, ErrorText(r));

  raw = nullptr;
  r = FF::avformat_alloc_output_context2(&raw, nullptr, muxer.c_str(), temp.c_str());
  if (r < 0) return Fail(TRewriteResult::Failed, ErrorText(r));
  std::unique_ptr<AVFormatContext, TOutputCloser> out(raw);

  // Only picture and sound are copied; each input stream's place in the copy.
  std::vector<int> map(in->nb_streams, -1);
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    const AVCodecParameters *par = in->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && (par->width <= 0 || par->height <= 0)) continue;
    AVStream *st = FF::avformat_new_stream(out.get(), nullptr);
    if (!st) return Fail(TRewriteResult::Failed, ErrorText(AVERROR(ENOMEM)));
    r = FF::avcodec_parameters_copy(st->codecpar, par);
    if (r < 0) return Fail(TRewriteResult::Failed, ErrorText(r));
    st->codecpar->codec_tag = 0;  // the muxer picks its own tag for the codec
    st->time_base = in->streams[i]->time_base;
    map[i] = st->index;
  }
  if (out->nb_streams == 0) return Fail(TRewriteResult::Damaged, "no picture or sound found");

  r = FF::avio_open2(&out->pb, temp.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr);
  if (r < 0) return Fail(TRewriteResult::Failed, ErrorText(r));
  AVDictionary *opts = nullptr;
  if (muxer == "mp4" || muxer == "mov") FF::av_dict_set(&opts, "movflags", "+faststart", 0);
  r = FF::avformat_write_header(out.get(), &opts);
  std::unique_ptr<AVDictionary, TDictFree> optsOwner(opts);
  if (r < 0) return Fail(TRewriteResult::Failed, ErrorText(r));

  std::unique_ptr<AVPacket, TPacketFree> pkt(FF::av_packet_alloc());
  if (!pkt) return Fail(TRewriteResult::Failed, ErrorText(AVERROR(ENOMEM)));
  int64_t packets = 0;
  // The copy ends at the end of the file or where it stops making sense (a
  // crash cuts the last piece short).
  while (FF::av_read_frame(in.get(), pkt.get()) >= 0) {
    const int target = pkt->stream_index < static_cast<int>(map.size()) ? map[pkt->stream_index] : -1;
    if (target < 0 || (pkt->flags & AV_PKT_FLAG_CORRUPT)) {
      FF::av_packet_unref(pkt.get());
      continue;
    }
    FF::av_packet_rescale_ts(pkt.get(), in->streams[pkt->stream_index]->time_base, out->streams[target]->time_base);
    pkt->stream_index = target;
    pkt->pos = -1;
    r = FF::av_interleaved_write_frame(out.get(), pkt.get());
    FF::av_packet_unref(pkt.get());
    if (r < 0) {
      // A write error fails the copy; a packet the muxer refuses (a stamp
      // out of order at a damaged end) is left out.
      if (out->pb->error < 0) return Fail(TRewriteResult::Failed, ErrorText(out->pb->error));
      continue;
    }
    ++packets;
  }
  if (packets == 0) return Fail(TRewriteResult::Damaged, "no picture or sound found");
  r = FF::av_write_trailer(out.get());
  if (r < 0) return Fail(TRewriteResult::Failed, ErrorText(r));
  r = FF::avio_closep(&out->pb);
  if (r < 0) return Fail(TRewriteResult::Failed, ErrorText(r));
  TRewriteResult done;
  done.Kind = TRewriteResult::Done;
  done.Packets = packets;
  return done;
}
}  // namespace

std::string MuxerForFile(const std::string &file) {
  const std::string ext = Extension(file);
  if (ext == "mp4" || ext == "mov" || ext == "flv") return ext;
  if (ext == "wmv") return "asf";
  return {};
}

bool WrittenInFragments(const std::string &file) {
  const std::string m = MuxerForFile(file);
  return m == "mp4" || m == "mov";
}

TRewriteResult RewriteAsRegularFile(const std::string &file) {
  const std::string muxer = MuxerForFile(file);
  if (muxer.empty()) return Fail(TRewriteResult::Failed, "unknown file type");
  const size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  // The copy keeps the extension: the muxer's second pass opens it by name.
  const std::string temp = folder + "." + name + ".regular." + Extension(file);

  // The copy needs about the file's size besides it; the disk's reserve is
  // what the copy may use.
  if (FILE *f = std::fopen(file.c_str(), "rb")) {
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    const int64_t free = FreeBytes(folder);
    if (free >= 0 && size > 0 && free < size + (1 << 20))
      return Fail(TRewriteResult::Failed, "not enough free space on the disk for a copy");
  } else {
    return Fail(TRewriteResult::Failed, "cannot read the file");
  }

  TRewriteResult r = Copy(file, muxer, temp);
  if (r.Kind == TRewriteResult::Done && !SyncFile(temp)) r = Fail(TRewriteResult::Failed, "cannot write the copy");
  if (r.Kind == TRewriteResult::Done && std::rename(temp.c_str(), file.c_str()) != 0)
    r = Fail(TRewriteResult::Failed, "cannot replace the file");
  if (r.Kind != TRewriteResult::Done) std::remove(temp.c_str());
  return r;
}

}  // namespace storage
