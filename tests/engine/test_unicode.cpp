// File names handed to FFmpeg and the unicode protocol. Runs with LANG=C and
// LC_ALL=C (see CMakeLists.txt): the locale's character set is ASCII.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "capture/UnicodeProtocol.h"
#include "engine/FFLoad.h"
#include "engine/FFRegistry.h"

namespace fs = std::filesystem;

namespace {
// Each test gets a fresh directory from mkdtemp, and TearDown removes it with everything written
// inside, so tests never see each other's files.
class UnicodeTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the encoder libraries are loaded before the first test; a
  // failed load reports the loader's last error message.
  static void SetUpTestSuite() { ASSERT_TRUE(FFLoader.Load(CEncoderLibraries)) << FFLoader.LastErrMsg(); }
  void SetUp() override {
    char tmpl[] = "/tmp/kestrova-unicode-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array and not a
    // string literal.
    dir = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir); }
  static std::string Read(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  fs::path dir;
};
// UTF-8 bytes of a name with characters outside ASCII, which the C locale used by these tests
// cannot represent.
const std::string CName = "Aufnahme-\xC3\xBC-\xE6\x97\xA5";  // "Aufnahme-ü-日"
}  // namespace

TEST_F(UnicodeTest, NamesTheLocaleCannotHoldAreWrapped) {
  // Every expectation below assumes an ASCII locale, so a run under any other locale stops here
  // with a hint instead of failing in confusing ways.
  ASSERT_EQ(locale_charset(), "ANSI_X3.4-1968") << "run with LANG=C";
  const std::string png = (dir / (CName + ".png")).string();
  const std::string mp4 = (dir / (CName + ".mp4")).string();
  const std::string asciiPng = (dir / "frame.png").string();

  EXPECT_TRUE(need_utf8_encode(png));
  EXPECT_FALSE(need_utf8_encode(asciiPng));
  // A wrapped name is the native path with "unicode:utf8:" in front, and native_filename strips
  // that prefix to give back the exact original bytes.
  EXPECT_STREQ(ffmpeg_filename(png), ("unicode:utf8:" + png).c_str());
  EXPECT_EQ(native_filename(ffmpeg_filename(png)), png);
  EXPECT_STREQ(ffmpeg_filename(asciiPng), asciiPng.c_str());  // fits: not wrapped
  EXPECT_STREQ(ffmpeg_filename(mp4), mp4.c_str());            // not an image: UTF-8 as it is
  EXPECT_EQ(native_filename(mp4.c_str()), mp4);
  // Protocol addresses are never wrapped.
  for (const char *u : {"http://h/\xC3\xBC.png", "udp://h/\xC3\xBC.png", "pipe:\xC3\xBC.png", "unicode:x\xC3\xBC.png"}) {
    // Each of these already names a protocol, so it passes through unchanged even with non-ASCII
    // bytes and a .png extension.
    EXPECT_FALSE(need_utf8_encode(u)) << u;
    EXPECT_STREQ(ffmpeg_filename(u), u);
  }
  // An ftp address is not exempt the way http, udp, pipe and unicode are, so need_utf8_encode
  // reports it.
  EXPECT_TRUE(need_utf8_encode("ftp://h/\xC3\xBC.png"));
  EXPECT_TRUE(is_utf8_filename("unicode:utf8:a"));
  // The prefix alone is not a wrapped name: at least one character must follow it, and a null
  // pointer is rejected too.
  EXPECT_FALSE(is_utf8_filename("unicode:utf8:"));
  EXPECT_FALSE(is_utf8_filename(nullptr));
  // Only the leading prefix is removed, so later colons stay in the path; text without the prefix
  // comes back unchanged.
  EXPECT_EQ(extract_utf8_filename("unicode:utf8:/a:b.png"), "/a:b.png");
  EXPECT_EQ(extract_utf8_filename("plain"), "plain");
  // The extension check ignores case ("JPG" matches), and a bare "png" with no dot has no
  // extension at all.
  EXPECT_TRUE(is_image_filename("x.JPG"));
  EXPECT_FALSE(is_image_filename("x.wmv"));
  EXPECT_FALSE(is_image_filename("png"));
  // Not valid UTF-8 at all: wrapped too, and unwrapped to the same bytes.
  const std::string raw = (dir / "bad\xFF.png").string();
  // Bytes that are not valid UTF-8 are carried through the wrapper unchanged, so the name still
  // round-trips.
  EXPECT_EQ(native_filename(ffmpeg_filename(raw)), raw);
}

TEST_F(UnicodeTest, WrappedNamesOpenForReadingAndTruncateForWriting) {
  const fs::path file = dir / (CName + ".png");
  std::ofstream(file, std::ios::binary) << "0123456789";
  const std::string wrapped = ffmpeg_filename(file.string());
  // Being a program protocol URL is what makes ProgramIOOpen serve this name itself instead of
  // handing it to FFmpeg.
  ASSERT_TRUE(IsProgramProtocolURL(wrapped.c_str()));

  AVIOContext *pb = nullptr;
  ASSERT_EQ(ProgramIOOpen(&pb, wrapped.c_str(), AVIO_FLAG_READ), 0);
  EXPECT_EQ(FF::avio_size(pb), 10);
  unsigned char buf[16] = {};
  EXPECT_EQ(FF::avio_read(pb, buf, 4), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 4), "0123");
  EXPECT_EQ(FF::avio_seek(pb, 8, SEEK_SET), 8);
  // After the seek to offset 8 only two of the ten bytes remain, so a read asking for 16 returns
  // 2.
  EXPECT_EQ(FF::avio_read(pb, buf, 16), 2);
  EXPECT_EQ(ProgramIOClose(&pb), 0);
  EXPECT_EQ(Read(file), "0123456789");  // unchanged

  ASSERT_EQ(ProgramIOOpen(&pb, wrapped.c_str(), AVIO_FLAG_WRITE), 0);
  // Opening for writing empties the file immediately, before anything is written.
  EXPECT_EQ(Read(file), "");  // truncated at open
  FF::avio_write(pb, reinterpret_cast<const unsigned char *>("new"), 3);
  EXPECT_EQ(ProgramIOClose(&pb), 0);
  EXPECT_EQ(Read(file), "new");

  // A file that cannot be opened: -2.
  const std::string missing = ffmpeg_filename((dir / "nope" / (CName + ".png")).string());
  // A name inside a missing folder fails with ENOENT whether it is opened for reading or writing,
  // and pb is left null.
  EXPECT_EQ(ProgramIOOpen(&pb, missing.c_str(), AVIO_FLAG_READ), AVERROR(ENOENT));
  EXPECT_EQ(ProgramIOOpen(&pb, missing.c_str(), AVIO_FLAG_WRITE), AVERROR(ENOENT));
  EXPECT_EQ(pb, nullptr);
}

TEST_F(UnicodeTest, AnImageWrittenAndReadThroughFFmpeg) {
  // Encode one PNG into a wrapped name, then decode it from there.
  const fs::path file = dir / (CName + ".png");
  const std::string wrapped = ffmpeg_filename(file.string());
  const AVCodec *enc = FF::avcodec_find_encoder(AV_CODEC_ID_PNG);
  ASSERT_NE(enc, nullptr);
  AVCodecContext *ec = FF::avcodec_alloc_context3(enc);
  ec->width = 16;
  ec->height = 8;
  ec->pix_fmt = AV_PIX_FMT_RGB24;
  ec->time_base = AVRational{1, 25};
  ASSERT_EQ(FF::avcodec_open2(ec, enc, nullptr), 0);
  AVFrame *f = FF::av_frame_alloc();
  f->format = AV_PIX_FMT_RGB24;
  f->width = 16;
  f->height = 8;
  ASSERT_GE(FF::av_frame_get_buffer(f, 0), 0);
  // Each row gets 48 bytes (16 RGB24 pixels times 3); the padding beyond that, up to linesize, is
  // not touched.
  for (int y = 0; y < 8; ++y) memset(f->data[0] + y * f->linesize[0], 200, 48);
  AVPacket *pkt = FF::av_packet_alloc();
  ASSERT_EQ(FF::avcodec_send_frame(ec, f), 0);
  // One frame sent to the PNG encoder yields one packet straight away, so a single send and
  // receive are enough.
  ASSERT_EQ(FF::avcodec_receive_packet(ec, pkt), 0);
  AVIOContext *pb = nullptr;
  ASSERT_EQ(ProgramIOOpen(&pb, wrapped.c_str(), AVIO_FLAG_WRITE), 0);
  FF::avio_write(pb, pkt->data, pkt->size);
  ASSERT_EQ(ProgramIOClose(&pb), 0);
  FF::av_packet_free(&pkt);
  FF::av_frame_free(&f);
  FF::avcodec_free_context(&ec);
  ASSERT_TRUE(fs::exists(file));

  AVFormatContext *ic = FF::avformat_alloc_context();
  // Because pb is set before avformat_open_input, FFmpeg reads through this context and marks it
  // as caller-owned, so it does not try to open the wrapped name itself.
  ASSERT_EQ(ProgramIOOpen(&ic->pb, wrapped.c_str(), AVIO_FLAG_READ), 0);
  // avformat_close_input clears ic and does not close a caller-supplied pb, so the pointer is kept
  // here and closed separately at the end.
  AVIOContext *input = ic->pb;
  ASSERT_EQ(FF::avformat_open_input(&ic, wrapped.c_str(), nullptr, nullptr), 0);
  ASSERT_EQ(FF::avformat_find_stream_info(ic, nullptr), 0);
  ASSERT_EQ(ic->nb_streams, 1u);
  EXPECT_EQ(ic->streams[0]->codecpar->codec_id, AV_CODEC_ID_PNG);
  EXPECT_EQ(ic->streams[0]->codecpar->width, 16);
  FF::avformat_close_input(&ic);
  EXPECT_EQ(ProgramIOClose(&input), 0);
}
