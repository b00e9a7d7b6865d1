// The registry of the program's own input formats and protocols, the engine
// bitmap and MySynchronize.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/FFBitmap.h"
#include "engine/FFException.h"
#include "engine/FFLoad.h"
#include "engine/FFRegistry.h"
#include "engine/MySynchronize.h"
#include "engine/WriteBehind.h"

namespace {

// A tiny demuxer: "count" packets of one byte each, values 0, 1, 2, …
struct TCountCtx {
  const AVClass *cls;
  int count;
  int sent;
  int closed;
};
int GClosed = 0;

const AVOption CCountOptions[] = {
    {"count", "packets to produce", offsetof(TCountCtx, count), AV_OPT_TYPE_INT, {.i64 = 3}, 0, 1000,
     AV_OPT_FLAG_DECODING_PARAM, nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 0, 0, nullptr}};
const char *CountItemName(void *) { return "CountFormat"; }
AVClass MakeCountClass() {
  AVClass c{};
  c.class_name = "CountFormat";
  c.item_name = CountItemName;
  c.option = CCountOptions;
  c.version = LIBAVUTIL_VERSION_INT;
  return c;
}
const AVClass CCountClass = MakeCountClass();

int CountReadHeader(AVFormatContext *s) {
  AVStream *st = FF::avformat_new_stream(s, nullptr);
  if (!st) return AVERROR(ENOMEM);
  st->codecpar->codec_type = AVMEDIA_TYPE_DATA;
  st->time_base = AVRational{1, 10};
  return 0;
}
int CountReadPacket(AVFormatContext *s, AVPacket *pkt) {
  auto *c = static_cast<TCountCtx *>(s->priv_data);
  if (c->sent >= c->count) return AVERROR_EOF;
  int r = FF::av_new_packet(pkt, 1);
  if (r < 0) return r;
  pkt->data[0] = uint8_t(c->sent);
  pkt->pts = pkt->dts = c->sent++;
  return 0;
}
int CountReadClose(AVFormatContext *) {
  ++GClosed;
  return 0;
}

TInputFormatDef CountDef() {
  TInputFormatDef d;
  d.name = "counttest";
  d.long_name = "Counting test input";
  d.flags = AVFMT_NOFILE;
  d.priv_class = &CCountClass;
  d.priv_data_size = sizeof(TCountCtx);
  d.read_header = CountReadHeader;
  d.read_packet = CountReadPacket;
  d.read_close = CountReadClose;
  return d;
}

}  // namespace

TEST(Registry, ProgramFormatOpensThroughFFmpegWithItsPrivateOptions) {
  FFLoader.Unload(CAllLibraries);
  EXPECT_THROW(RegisterInputFormat(CountDef()), EAssertionFailed);  // libraries not loaded
  ASSERT_TRUE(FFLoader.Load(CEncoderLibraries)) << FFLoader.LastErrMsg();

  EXPECT_TRUE(RegisterInputFormat(CountDef()));
  EXPECT_FALSE(RegisterInputFormat(CountDef()));  // a second registration is skipped
  TInputFormatDef clash = CountDef();
  clash.name = "lavfi";  // FFmpeg's own
  EXPECT_FALSE(RegisterInputFormat(clash));
  EXPECT_EQ(FindProgramInputFormat("lavfi"), nullptr);
  EXPECT_NE(FindInputFormat("lavfi"), nullptr);  // FFmpeg's

  const AVInputFormat *fmt = FindInputFormat("counttest");
  ASSERT_NE(fmt, nullptr);
  EXPECT_TRUE(IsProgramInputFormat(fmt));
  EXPECT_FALSE(IsProgramInputFormat(FindInputFormat("lavfi")));
  EXPECT_STREQ(fmt->long_name, "Counting test input");
  EXPECT_FALSE(InputFormatHasReadSeek2(fmt));
  EXPECT_EQ(FindInputFormat("nosuchformat"), nullptr);
  const AVOption *o = FindProgramFormatOption("count");
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(o->help, "packets to produce");

  for (int count : {5, 0}) {
    AVFormatContext *ic = nullptr;
    AVDictionary *opts = nullptr;
    FF::av_dict_set_int(&opts, "count", count, 0);
    ASSERT_EQ(FF::avformat_open_input(&ic, "anything", fmt, &opts), 0);
    EXPECT_EQ(FF::av_dict_count(opts), 0);  // consumed by the private options
    FF::av_dict_free(&opts);
    ASSERT_EQ(ic->nb_streams, 1u);
    AVPacket *pkt = FF::av_packet_alloc();
    int n = 0;
    while (FF::av_read_frame(ic, pkt) >= 0) {
      EXPECT_EQ(pkt->data[0], n);
      ++n;
      FF::av_packet_unref(pkt);
    }
    EXPECT_EQ(n, count);
    FF::av_packet_free(&pkt);
    int closedBefore = GClosed;
    FF::avformat_close_input(&ic);
    EXPECT_EQ(GClosed, closedBefore + 1);
  }

  // An option the format does not have is left in the dictionary.
  AVFormatContext *ic = nullptr;
  AVDictionary *opts = nullptr;
  FF::av_dict_set(&opts, "no_such_option", "1", 0);
  ASSERT_EQ(FF::avformat_open_input(&ic, "x", fmt, &opts), 0);
  EXPECT_NE(FF::av_dict_get(opts, "no_such_option", nullptr, 0), nullptr);
  FF::av_dict_free(&opts);
  FF::avformat_close_input(&ic);
}

namespace {
// A protocol over a memory buffer, to check the custom I/O plumbing.
std::string GMemory;
int MemOpen(TURLContext *h, const char *, int flags) {
  if (flags & AVIO_FLAG_WRITE) GMemory.clear();
  h->priv_data = new size_t(0);
  return 0;
}
int MemRead(TURLContext *h, unsigned char *buf, int size) {
  size_t &pos = *static_cast<size_t *>(h->priv_data);
  size_t n = std::min(size_t(size), GMemory.size() - std::min(pos, GMemory.size()));
  memcpy(buf, GMemory.data() + pos, n);
  pos += n;
  return int(n);
}
int MemWrite(TURLContext *h, const unsigned char *buf, int size) {
  size_t &pos = *static_cast<size_t *>(h->priv_data);
  GMemory.replace(pos, size_t(size), reinterpret_cast<const char *>(buf), size_t(size));
  pos += size_t(size);
  return size;
}
int64_t MemSeek(TURLContext *h, int64_t pos, int whence) {
  if (whence == AVSEEK_SIZE) return int64_t(GMemory.size());
  size_t &p = *static_cast<size_t *>(h->priv_data);
  if (whence == SEEK_SET) p = size_t(pos);
  else if (whence == SEEK_CUR) p += size_t(pos);
  else p = GMemory.size() + size_t(pos);
  return int64_t(p);
}
int MemClose(TURLContext *h) {
  delete static_cast<size_t *>(h->priv_data);
  return 0;
}
}  // namespace

TEST(Registry, ProgramProtocolServesCustomIO) {
  ASSERT_TRUE(FFLoader.Load(CEncoderLibraries));
  TProtocolDef def;
  def.name = "memtest";
  def.url_open = MemOpen;
  def.url_read = MemRead;
  def.url_write = MemWrite;
  def.url_seek = MemSeek;
  def.url_close = MemClose;
  EXPECT_TRUE(RegisterProtocol(def));
  EXPECT_FALSE(RegisterProtocol(def));
  TProtocolDef file = def;
  file.name = "file";  // FFmpeg's own
  EXPECT_FALSE(RegisterProtocol(file));
  EXPECT_TRUE(IsProgramProtocolURL("memtest:anything"));
  EXPECT_FALSE(IsProgramProtocolURL("memtest"));
  EXPECT_FALSE(IsProgramProtocolURL("/tmp/memtest:x"));
  EXPECT_NE(FindProgramProtocol("unicode:utf8:/x.png"), nullptr);  // registered when avformat loaded

  AVIOContext *pb = nullptr;
  ASSERT_EQ(ProgramIOOpen(&pb, "memtest:a", AVIO_FLAG_WRITE), 0);
  EXPECT_TRUE(IsProgramIOContext(pb));
  FF::avio_write(pb, reinterpret_cast<const unsigned char *>("hello world"), 11);
  FF::avio_seek(pb, 0, SEEK_SET);
  FF::avio_write(pb, reinterpret_cast<const unsigned char *>("J"), 1);
  EXPECT_EQ(ProgramIOClose(&pb), 0);
  EXPECT_EQ(pb, nullptr);
  EXPECT_EQ(GMemory, "Jello world");

  ASSERT_EQ(ProgramIOOpen(&pb, "memtest:a", AVIO_FLAG_READ), 0);
  EXPECT_EQ(FF::avio_size(pb), 11);
  unsigned char buf[32] = {};
  EXPECT_EQ(FF::avio_read(pb, buf, sizeof buf), 11);
  EXPECT_TRUE(FF::avio_feof(pb));
  FF::avio_seek(pb, 6, SEEK_SET);
  EXPECT_EQ(FF::avio_tell(pb), 6);
  EXPECT_EQ(FF::avio_read(pb, buf, 5), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 5), "world");
  EXPECT_EQ(ProgramIOClose(&pb), 0);

  // Other names go to FFmpeg.
  EXPECT_EQ(ProgramIOOpen(&pb, "/nonexistent/dir/file.bin", AVIO_FLAG_READ), AVERROR(ENOENT));
  EXPECT_EQ(ProgramIOOpen(&pb, "nosuchproto://x", AVIO_FLAG_READ), AVERROR_PROTOCOL_NOT_FOUND);
  EXPECT_EQ(ProgramIOClose(&pb), 0);
}

// The recordings' output: written by a thread of its own, in order, with the
// seeks the muxers make; a reader that does not read (a disk that holds the
// writes up) does not hold up the writer's caller; a failed write is told.
TEST(Registry, WriteBehindFileWritesInOrderWithoutHoldingUpTheCaller) {
  ASSERT_TRUE(FFLoader.Load(CEncoderLibraries));
  std::vector<unsigned char> data(3 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + i / 4096);
  char dir[] = "/tmp/writebehindXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/out.bin", fifo = std::string(dir) + "/fifo";

  // A file: pieces of odd sizes, then a seek back and a patch.
  AVIOContext *pb = nullptr;
  ASSERT_EQ(ProgramIOOpenWith(&pb, file.c_str(), AVIO_FLAG_WRITE, WriteBehindProtocol()), 0);
  for (size_t at = 0, n = 1; at < data.size(); at += n, n = n * 3 % 100003 + 1) {
    n = std::min(n, data.size() - at);
    FF::avio_write(pb, data.data() + at, static_cast<int>(n));
  }
  EXPECT_EQ(FF::avio_seek(pb, 5, SEEK_SET), 5);
  FF::avio_write(pb, reinterpret_cast<const unsigned char *>("J"), 1);
  EXPECT_EQ(ProgramIOClose(&pb), 0);
  data[5] = 'J';
  std::ifstream in(file, std::ios::binary);
  std::stringstream back;
  back << in.rdbuf();
  EXPECT_TRUE(back.str() == std::string(data.begin(), data.end()));

  // A pipe nobody reads yet: the writes return at once all the same.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(ProgramIOOpenWith(&pb, fifo.c_str(), AVIO_FLAG_WRITE, WriteBehindProtocol()), 0);
  FF::avio_write(pb, data.data(), static_cast<int>(data.size()));
  FF::avio_flush(pb);  // the whole 3 MB handed on, 64 KB of it fit into the pipe
  EXPECT_EQ(pb->error, 0);
  std::string piped;
  std::thread close([&] { EXPECT_EQ(ProgramIOClose(&pb), 0); });
  fcntl(reader, F_SETFL, 0);
  char buf[65536];
  for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) piped.append(buf, size_t(n));
  close.join();
  ::close(reader);
  EXPECT_TRUE(piped == std::string(data.begin(), data.end()));

  // A device that is always full: the error comes back, with its code.
  ASSERT_EQ(ProgramIOOpenWith(&pb, "/dev/full", AVIO_FLAG_WRITE, WriteBehindProtocol()), 0);
  FF::avio_write(pb, data.data(), 100000);
  EXPECT_EQ(FF::avio_seek(pb, 0, SEEK_SET), AVERROR(ENOSPC));  // waits for the queue
  EXPECT_EQ(ProgramIOClose(&pb), AVERROR(ENOSPC));
  EXPECT_EQ(ProgramIOOpenWith(&pb, (std::string(dir) + "/no/such/dir").c_str(), AVIO_FLAG_WRITE,
                              WriteBehindProtocol()),
            AVERROR(ENOENT));
  std::system((std::string("rm -rf ") + dir).c_str());
}

TEST(Bitmap, RowsDepthsAndLock) {
  struct {
    TPixelFormat pf;
    int width, bits, bpl;
  } table[] = {{pf8bit, 5, 8, 8}, {pf15bit, 3, 16, 8}, {pf16bit, 2, 16, 4}, {pf24bit, 641, 24, 1924},
               {pf32bit, 3, 32, 12}};
  for (auto &t : table) {
    TFFBitmap b(t.width, 2, t.pf);
    EXPECT_EQ(b.BitsPerPixel(), t.bits);
    EXPECT_EQ(b.BytesPerLine(), t.bpl) << t.width;
    EXPECT_EQ(b.Size(), size_t(t.bpl) * 2);
  }
  TFFBitmap top(4, 3, pf24bit), bottom(4, 3, pf24bit, true);
  EXPECT_EQ(top.ScanLine(0), top.Bits());
  EXPECT_EQ(top.Stride(), 12);
  EXPECT_EQ(bottom.ScanLine(2), bottom.Bits());  // the bottom row at the lowest address
  EXPECT_EQ(bottom.ScanLine(0), bottom.Bits() + 24);
  EXPECT_EQ(bottom.Stride(), -12);
  EXPECT_EQ(top.ScanLine(3), nullptr);
  EXPECT_EQ(top.ScanLine(-1), nullptr);
  top.ScanLine(1)[0] = 9;
  top.SetSize(4, 3);  // same size: contents kept
  EXPECT_EQ(top.ScanLine(1)[0], 9);
  top.SetSize(-5, 10);
  EXPECT_TRUE(top.Empty());
  EXPECT_EQ(top.ScanLine(0), nullptr);
  top.SetPixelFormat(TPixelFormat(42));  // ignored
  EXPECT_EQ(top.PixelFormat(), pf24bit);

  // The lock is recursive and excludes other threads.
  std::lock_guard<TFFBitmap> g(bottom);
  bottom.Lock();
  bool other = true;
  std::thread([&] { other = bottom.TryLock(); }).join();
  EXPECT_FALSE(other);
  bottom.Unlock();
}

TEST(Synchronize, RunsOnTheMainThreadAndCarriesExceptions) {
  // Without an invoker: in place, on the calling thread.
  std::thread::id ran;
  std::thread([&] { MySynchronize([&] { ran = std::this_thread::get_id(); }); }).join();
  EXPECT_NE(ran, std::this_thread::get_id());

  // With a queued invoker the call runs on the main thread, which keeps
  // executing calls while it waits.
  std::vector<std::function<void()>> posted;
  std::mutex m;
  SetMainThreadInvoker([&](std::function<void()> f) {
    std::lock_guard<std::mutex> g(m);
    posted.push_back(std::move(f));
  });
  EXPECT_TRUE(IsMainThread());
  std::atomic<bool> done{false};
  std::string caught;
  std::thread worker([&] {
    MySynchronize([&] { ran = std::this_thread::get_id(); });
    try {
      MySynchronize([] { throw FFmpegException("raised on the main thread"); });
    } catch (const FFmpegException &e) {
      caught = e.what();
    }
    done = true;
    NotifySynchronizeWaiters();
  });
  EXPECT_TRUE(MainThreadWaitFor([&] { return done.load(); }, std::chrono::seconds(20)));
  worker.join();
  EXPECT_EQ(ran, std::this_thread::get_id());
  EXPECT_EQ(caught, "raised on the main thread");
  // The invoker's own posts find nothing left to run.
  for (auto &f : posted) f();
  EXPECT_FALSE(CheckSynchronize());
  // On the main thread: in place.
  int calls = 0;
  MySynchronize([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  // A wait that times out.
  EXPECT_FALSE(MainThreadWaitFor([] { return false; }, std::chrono::milliseconds(50)));
  SetMainThreadInvoker(nullptr);
}
