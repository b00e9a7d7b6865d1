// Opening inputs, creating outputs with the recorder's presets, join mode, the
// failure table and the I/O time-outs. Inputs come from FFmpeg's lavfi sources.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/FFRegistry.h"
#include "tests/options/OptTestSupport.h"

namespace {

// lavfi graph descriptions, used as input names, each one second long. kBothSources gives a single
// input with a video stream and an audio stream through its out0 and out1 labels.
const char *kVideoSource = "testsrc2=size=320x240:rate=15:duration=1";
const char *kAudioSource = "sine=frequency=440:sample_rate=44100:duration=1";
const char *kBothSources = "testsrc2=size=160x120:rate=10:duration=1[out0];sine=duration=1[out1]";

bool FileExists(const std::string &path) {
  // Any stat failure counts as absent, which is what the checks for created or deleted outputs
  // rely on.
  struct stat sb;
  return ::stat(path.c_str(), &sb) == 0;
}

// Names of the filters from the graph's source to its sink, without the
// converters FFmpeg inserts on its own.
std::vector<std::string> Chain(const TFilterGraph *fg) {
  std::vector<std::string> names;
  // Starts at the first output's sink and walks backwards along input 0 of each filter. Names are
  // inserted at the front, so the result reads source first. Filters on side inputs are never
  // visited.
  const AVFilterContext *f = fg->outputs.at(0)->filter;
  while (f) {
    // rfind with position 0 only matches at the very start, so this is a prefix test on the
    // instance name. The name that gets recorded is the filter type's name.
    if (std::string(f->name).rfind("auto_", 0) != 0) names.insert(names.begin(), f->filter->name);
    // A filter with no inputs is the source and ends the walk.
    f = f->nb_inputs ? f->inputs[0]->src : nullptr;
  }
  return names;
}

class FilesTest : public OptTest {
 protected:
  void SetUp() override {
    OptTest::SetUp();
    // mkdtemp fills in the X's in place and returns null on failure; dir is only taken from tmpl
    // after that check.
    char tmpl[] = "/tmp/kestrova-opt-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // Removes the folder together with anything a test left in it, including outputs a failed
    // assertion did not clean up.
    std::system(("rm -rf '" + dir + "'").c_str());
    OptTest::TearDown();
  }
  // The parsed options apply only to this input. The result is the new input's index (0, 1, …) or
  // a negative error code.
  static int AddLavfi(TCustomFFmpegOpt &t, const char *graph, const std::string &more = "") {
    t.ParseOptions("-f lavfi" + more);
    return t.opt_input_file(nullptr, graph);
  }
  std::string dir;
};

}  // namespace

// Stream indices are global across files, so input 1's only stream is stream 1. The -r 10 given on
// the input overrides the source's own rate of 15.
TEST_F(FilesTest, InputsRegisterTheirStreams) {
  TTestOpt t;
  ASSERT_EQ(AddLavfi(t, kVideoSource, " -r 10"), 0) << t.LastErrMsg();
  ASSERT_EQ(AddLavfi(t, kAudioSource), 1) << t.LastErrMsg();
  ASSERT_EQ(t.nb_input_files(), 2);
  ASSERT_EQ(t.nb_input_streams(), 2);
  EXPECT_EQ(t.Finput_files[1]->ist_index, 1);
  const TInputStream *v = t.Finput_streams[0];
  EXPECT_EQ(v->st->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(v->dec_ctx->width, 320);
  EXPECT_EQ(v->framerate.num, 10);  // "-r" on an input forces its frame rate
  EXPECT_EQ(v->framerate.den, 1);
  const TInputStream *a = t.Finput_streams[1];
  EXPECT_EQ(a->file_index, 1);
  EXPECT_EQ(a->dec_ctx->sample_rate, 44100);
  EXPECT_EQ(t.Foptctx.format, "");  // the context was reset for the next file
}

// An input can fail in three ways here. An unknown format returns EINVAL with the name quoted. A
// missing file returns ENOENT with "path: reason", which is also logged as fatal. An option the
// demuxer leaves unconsumed throws instead of returning.
TEST_F(FilesTest, InputFailures) {
  TTestOpt t;
  t.ParseOptions("-f nosuchformat");
  EXPECT_EQ(t.opt_input_file(nullptr, "x"), AVERROR(EINVAL));
  EXPECT_EQ(t.LastErrMsg(), "Unknown input format: \"nosuchformat\"");

  TTestOpt u;
  const std::string missing = dir + "/missing.avi";
  EXPECT_EQ(u.opt_input_file(nullptr, missing), AVERROR(ENOENT));
  EXPECT_EQ(u.LastErrMsg(), missing + ": No such file or directory");
  EXPECT_TRUE(Logged(missing + ": No such file or directory", AV_LOG_FATAL));

  // lavfi has no sample_rate option: the demuxer leaves it unconsumed
  TTestOpt w;
  try {
    // -ar reaches the demuxer as sample_rate. The checks after the catch show that the half-opened
    // input and the per-file option state were both dropped.
    AddLavfi(w, kAudioSource, " -ar 44100");
    ADD_FAILURE();
  } catch (const FFmpegException &e) {
    EXPECT_STREQ(e.what(), "Option sample_rate not found.");
  }
  EXPECT_EQ(w.nb_input_files(), 0);
  EXPECT_EQ(w.nb_input_streams(), 0);
  EXPECT_TRUE(w.Foptctx.audio_sample_rate.empty());  // nothing carried to the next file
  EXPECT_EQ(w.FOptions.format_opts, nullptr);
}

// Each preset is the option line the recorder uses for one container. Every output gets one video
// stream from input 0 and one audio stream from input 1. The inner scope makes TTestOpt's
// destructor run before the file check that follows it.
TEST_F(FilesTest, RecorderPresetsGiveTheirStreamsEncodersAndChains) {
  struct Preset {
    const char *ext;
    const char *options;
    AVCodecID video, audio;  // AV_CODEC_ID_NONE: the container's default
    int sample_rate;
  } presets[] = {
      {"wmv", "-c:a wmav2 -ac 2 -ar 44100 -b:a 128k -c:v msmpeg4 -s 640x480 -b:v 10000k -r 15/1",
       AV_CODEC_ID_MSMPEG4V3, AV_CODEC_ID_WMAV2, 44100},
      {"mp4", "-c:a aac -strict experimental -ac 2 -ar 44100 -b:a 128k -c:v mpeg4 -s 640x480 -b:v 10000k -r 15/1",
       AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC, 44100},
      {"mov", "-c:a aac -strict experimental -ac 2 -ar 44100 -b:a 128k -c:v mpeg4 -s 640x480 -b:v 10000k -r 15/1",
       AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC, 44100},
      {"flv", "-f flv -ac 2 -ar 22050 -b:a 128k -s 640x480 -b:v 10000k -r 15/1", AV_CODEC_ID_NONE, AV_CODEC_ID_NONE,
       22050},
  };
  for (const Preset &p : presets) {
    SCOPED_TRACE(p.ext);
    const std::string out = dir + "/out." + p.ext;
    {
      TTestOpt t;
      ASSERT_EQ(AddLavfi(t, kVideoSource), 0);
      ASSERT_EQ(AddLavfi(t, kAudioSource), 1);
      t.ParseOptions(p.options);
      ASSERT_EQ(t.opt_output_file(out, false), 0) << t.LastErrMsg();
      ASSERT_EQ(t.nb_output_streams(), 2);
      AVFormatContext *oc = t.Foutput_files[0]->ctx;
      EXPECT_EQ(oc->nb_streams, 2u);
      EXPECT_TRUE(FileExists(out));  // opened for writing

      const TOutputStream *v = t.Foutput_streams[0];
      const TOutputStream *a = t.Foutput_streams[1];
      ASSERT_NE(v->enc, nullptr);
      ASSERT_NE(a->enc, nullptr);
      EXPECT_EQ(v->enc->id, p.video != AV_CODEC_ID_NONE ? p.video : oc->oformat->video_codec);
      EXPECT_EQ(a->enc->id, p.audio != AV_CODEC_ID_NONE ? p.audio : oc->oformat->audio_codec);
      EXPECT_EQ(v->source_index, 0);
      EXPECT_EQ(a->source_index, 1);
      EXPECT_EQ(v->enc_ctx->width, 640);
      EXPECT_EQ(v->enc_ctx->height, 480);
      EXPECT_EQ(v->frame_rate.num, 15);
      EXPECT_EQ(v->frame_rate.den, 1);
      EXPECT_EQ(a->enc_ctx->sample_rate, p.sample_rate);
      EXPECT_EQ(a->enc_ctx->ch_layout.nb_channels, 2);
      // No -af was given, so the audio filter text is the pass-through anull.
      EXPECT_EQ(a->avfilter, "anull");
      EXPECT_TRUE(t.Finput_streams[0]->decoding_needed);

      ASSERT_EQ(t.nb_filtergraphs(), 2);
      ASSERT_NE(v->filter, nullptr);
      ASSERT_NE(a->filter, nullptr);
      // Only once a graph is configured do the sinks report the negotiated width and sample rate
      // checked below.
      t.configure_filtergraph(v->filter->graph);
      t.configure_filtergraph(a->filter->graph);
      // The null stands in for the absent -vf, and scale is there because -s asks for 640x480 from
      // a 320x240 source.
      EXPECT_EQ(Chain(v->filter->graph), (std::vector<std::string>{"buffer", "null", "scale", "format", "buffersink"}));
      EXPECT_EQ(Chain(a->filter->graph), (std::vector<std::string>{"abuffer", "anull", "aformat", "abuffersink"}));
      EXPECT_EQ(FF::av_buffersink_get_w(v->filter->filter), 640);
      EXPECT_EQ(FF::av_buffersink_get_sample_rate(a->filter->filter), p.sample_rate);
    }
    EXPECT_FALSE(FileExists(out));  // nothing was written: the empty file goes with the task
  }
}

// -r 10 on the input adds setpts to the video chain and makes the sink's time base 1/10. -vol and
// -async each become a filter and a warning. -vol 512 turns into volume=2 because 256 is unity:
// 512 / 256 = 2.
TEST_F(FilesTest, ForcedInputRateAndSettingsShapeTheChains) {
  TTestOpt t;
  ASSERT_EQ(AddLavfi(t, kVideoSource, " -r 10"), 0);
  ASSERT_EQ(AddLavfi(t, kAudioSource), 1);
  t.ParseOptions("-c:v mpeg4 -vf hflip -c:a aac -vol 512 -async 1 -map 0:0 -map 1:0");
  ASSERT_EQ(t.opt_output_file(dir + "/o.mkv", false), 0) << t.LastErrMsg();
  TOutputStream *v = t.Foutput_streams[0];
  TOutputStream *a = t.Foutput_streams[1];
  t.configure_filtergraph(v->filter->graph);
  t.configure_filtergraph(a->filter->graph);
  EXPECT_EQ(Chain(v->filter->graph), (std::vector<std::string>{"buffer", "setpts", "hflip", "format", "buffersink"}));
  EXPECT_EQ(Chain(a->filter->graph),
            (std::vector<std::string>{"abuffer", "aresample", "volume", "anull", "aformat", "abuffersink"}));
  EXPECT_TRUE(Logged("-vol is forwarded to lavfi similarly to -af volume=2.000000.", AV_LOG_WARNING));
  EXPECT_TRUE(Logged("-async is forwarded to lavfi similarly to -af aresample=min_comp=0.001:min_hard_comp=",
                     AV_LOG_WARNING));
  // the forced rate is the chain's time base
  EXPECT_EQ(FF::av_buffersink_get_time_base(v->filter->filter).den, 10);

  TTestOpt m;  // a mono source spread over two mapped channels
  ASSERT_EQ(AddLavfi(m, kAudioSource), 0);
  // Three -map_channel entries: channel 0 twice and a -1. That gives three output channels built
  // by a pan filter, with -1 kept as the third map entry.
  m.ParseOptions("-c:a aac -map_channel 0.0.0 -map_channel 0.0.0 -map_channel -1");
  ASSERT_EQ(m.opt_output_file(dir + "/p.mkv", false), 0) << m.LastErrMsg();
  TOutputStream *p = m.Foutput_streams[0];
  ASSERT_EQ(p->audio_channels_mapped, 3);
  EXPECT_EQ(p->audio_channels_map[2], -1);
  m.configure_filtergraph(p->filter->graph);
  EXPECT_EQ(Chain(p->filter->graph), (std::vector<std::string>{"abuffer", "anull", "pan", "aformat", "abuffersink"}));
  EXPECT_EQ(FF::av_buffersink_get_channels(p->filter->filter), 3);
  EXPECT_TRUE(Logged("-map_channel is forwarded to lavfi similarly to -af pan=", AV_LOG_WARNING));
}

// These failures make opt_output_file return -1 rather than throw. An empty message means the text
// must start with the output path followed by ": ". After each failure there must be no output, no
// stream, no file and no leftover metadata in the option context.
TEST_F(FilesTest, OutputFailures) {
  struct Case {
    const char *options;
    const char *file;
    std::string message;  // empty: print_error of the file name
  } cases[] = {
      {"-f nosuchformat", "o.mp4", ""},
      {"", "missing/o.mp4", ""},
      {"-metadata foo", "o.mp4", "No \"=\" character in metadata string foo."},
      {"-metadata:x a=b", "o.mp4", "Invalid metadata type x."},
      {"-map_metadata 5", "o.mp4", "Invalid input file index 5 while processing metadata maps"},
      {"-map_chapters 3", "o.mp4", "Invalid input file index 3 in chapter mapping."},
      {"-attach /nonexistent/font.ttf", "o.mkv", "Could not open attachment file /nonexistent/font.ttf."},
      {"-map [nolabel]", "o.mp4", "Output with label \"nolabel\" does not exist in any defined filter graph."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    TTestOpt t;
    ASSERT_EQ(AddLavfi(t, kVideoSource), 0);
    t.ParseOptions(c.options);
    const std::string out = dir + "/" + c.file;
    EXPECT_EQ(t.opt_output_file(out, false), -1);
    if (c.message.empty())
      EXPECT_EQ(t.LastErrMsg().rfind(out + ": ", 0), 0u) << t.LastErrMsg();
    else
      EXPECT_EQ(t.LastErrMsg(), c.message);
    EXPECT_EQ(t.nb_output_files(), 0);
    EXPECT_EQ(t.nb_output_streams(), 0);
    EXPECT_FALSE(FileExists(out));  // the empty file of a failed output is deleted
    EXPECT_TRUE(t.Foptctx.metadata.empty());  // and the options are gone
  }
}

// Bad per-stream options throw FFmpegException from opt_output_file. kBothSources supplies both a
// video and an audio stream, so both kinds of option find a target. Afterwards counts and filter
// graphs must be back to zero and the file removed.
TEST_F(FilesTest, StreamErrorsAreRaised) {
  struct Case {
    const char *options;
    const char *message;
  } cases[] = {
      {"-c:v nosuchcodec", "Unknown encoder \"nosuchcodec\""},
      {"-c:v aac", "Invalid encoder type \"aac\""},
      {"-s abc", "Invalid frame size: abc."},
      {"-r x", "Invalid framerate value: x"},
      {"-aspect 0", "Invalid aspect ratio: 0"},
      {"-pix_fmt nosuchfmt", "Unknown pixel format requested: nosuchfmt."},
      {"-bsf:v nosuchbsf", "Unknown bitstream filter \"nosuchbsf\""},
      {"-rc_override x", "error parsing rc_override"},
      {"-sample_fmt nosuch", "Invalid sample format \"nosuch\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options);
    TTestOpt t;
    ASSERT_EQ(AddLavfi(t, kBothSources), 0);
    t.ParseOptions(c.options);
    const std::string out = dir + "/o.mkv";
    try {
      t.opt_output_file(out, false);
      ADD_FAILURE();
    } catch (const FFmpegException &e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(t.nb_output_files(), 0);
    EXPECT_EQ(t.nb_output_streams(), 0);  // nothing refers to the dropped context
    EXPECT_EQ(t.nb_filtergraphs(), 0);
    EXPECT_FALSE(FileExists(out));
  }
}

// With join set, opt_output_file creates streams for input 0 only. UpdateJoinMode then adds a
// second output entry that reuses the first one's format context, streams and encoder contexts but
// is fed from input 1 through its own filter graph. Its ost_index of 2 is where its streams start
// in the global list.
TEST_F(FilesTest, JoinBuildsOneSegmentPerInput) {
  TTestOpt t;
  ASSERT_EQ(AddLavfi(t, kBothSources), 0);
  ASSERT_EQ(AddLavfi(t, kBothSources), 1);
  t.ParseOptions("-c:v mpeg4 -c:a aac");
  const std::string out = dir + "/joined.mkv";
  ASSERT_EQ(t.opt_output_file(out, true), 0) << t.LastErrMsg();
  EXPECT_TRUE(t.FJoinMode);
  ASSERT_EQ(t.nb_output_streams(), 2);  // only input 0's streams so far
  ASSERT_EQ(t.UpdateJoinMode(), 0) << t.LastErrMsg();
  EXPECT_EQ(t.Fnb_output_streams_join, 2);
  ASSERT_EQ(t.nb_output_files(), 2);
  ASSERT_EQ(t.nb_output_streams(), 4);
  EXPECT_EQ(t.Foutput_files[1]->ctx, t.Foutput_files[0]->ctx);
  EXPECT_EQ(t.Foutput_files[1]->ost_index, 2);
  EXPECT_EQ(t.Foutput_files[0]->ctx->nb_streams, 2u);
  for (int j = 0; j < 2; j++) {
    const TOutputStream *s0 = t.Foutput_streams[j];
    const TOutputStream *s1 = t.Foutput_streams[2 + j];
    EXPECT_EQ(s1->file_index, 1);
    EXPECT_EQ(s1->st, s0->st);
    EXPECT_EQ(s1->enc_ctx, s0->enc_ctx);
    EXPECT_EQ(t.Finput_streams[s1->source_index]->file_index, 1);
    EXPECT_EQ(t.Finput_streams[s1->source_index]->st->codecpar->codec_type, s0->st->codecpar->codec_type);
    EXPECT_NE(s1->filter, nullptr);
    EXPECT_NE(s1->filter, s0->filter);
  }
  // A second output while joining is reported through LastErrMsg without throwing, so the catch
  // fails the test only if something is thrown.
  try {
    t.opt_output_file(dir + "/second.mkv", false);
  } catch (...) {
    ADD_FAILURE();
  }
  EXPECT_EQ(t.LastErrMsg(), "Cannot join more than one output file.");
}

// Join needs every input to carry the same kinds of stream. When it refuses, the whole output is
// undone and join mode is switched off.
TEST_F(FilesTest, JoinRefusesInputsWithOtherStreamKinds) {
  TTestOpt t;
  ASSERT_EQ(AddLavfi(t, kBothSources), 0);
  ASSERT_EQ(AddLavfi(t, kVideoSource), 1);  // no audio
  t.ParseOptions("-c:v mpeg4 -c:a aac");
  const std::string out = dir + "/joined.mkv";
  ASSERT_EQ(t.opt_output_file(out, true), 0) << t.LastErrMsg();
  EXPECT_EQ(t.UpdateJoinMode(), -1);
  EXPECT_EQ(t.LastErrMsg(), "Cannot join files with diffrent steams state");
  EXPECT_FALSE(t.FJoinMode);
  EXPECT_EQ(t.Fnb_output_streams_join, 0);
  EXPECT_EQ(t.nb_output_files(), 0);
  EXPECT_EQ(t.nb_output_streams(), 0);
  EXPECT_EQ(t.nb_filtergraphs(), 0);
  EXPECT_FALSE(FileExists(out));

  // With one input the output is created but join mode stays off, and a later UpdateJoinMode
  // throws.
  TTestOpt single;  // join with one input is an ordinary output
  ASSERT_EQ(AddLavfi(single, kBothSources), 0);
  ASSERT_EQ(single.opt_output_file(dir + "/single.mkv", true), 0);
  EXPECT_FALSE(single.FJoinMode);
  EXPECT_THROW(single.UpdateJoinMode(), FFmpegException);
  EXPECT_EQ(single.nb_output_files(), 1);
}

// ---------------------------------------------------------------- time-outs

namespace {

// A TCP server that accepts one connection and never sends anything.
class SilentServer {
 public:
  // Binding to port 0 on loopback lets the system pick a free port, which getsockname then reads
  // back. No accept is needed: after listen, the kernel completes a client's connect and queues
  // it, and nothing is ever sent on it.
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  std::string Url() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace

// With FReadTimeout at 300 the open must give up after about 0.3 s: at least 250 ms and well under
// 5 s. With no time-out, only FBroken, set from another thread after 300 ms, can end the wait.
TEST_F(FilesTest, BlockedReadsReturnOnTimeOutAndOnBreak) {
  SilentServer server;
  {
    TTestOpt t;
    t.FReadTimeout = 300;
    t.ParseOptions("-f mpegts");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_LT(t.opt_input_file(nullptr, server.Url()), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_TRUE(Logged("connecting/reading timeout", AV_LOG_INFO));
  }
  {
    TTestOpt t;
    t.FReadTimeout = 0;  // no time-out: only a stop ends the wait
    t.ParseOptions("-f mpegts");
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // Written on the helper thread while opt_input_file blocks on the test thread.
      t.FBroken = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_LT(t.opt_input_file(nullptr, server.Url()), 0);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(Logged("reading/writing broken", AV_LOG_INFO));
  }
}

// Calls the interrupt callbacks directly with hand-made stamps, where 1 means interrupt. For
// reads: nothing set gives 0, a fresh stamp gives 0, a stamp 200000 clock units old against a
// limit of 100 gives 1, and a zero stamp gives 1. For writes: a zero time-out gives 0, an old
// stamp gives 1, and FBroken with kNoValue64 (no write under way) gives 1.
TEST_F(FilesTest, InterruptCallbacksFollowTheStamps) {
  TTestOpt t;
  EXPECT_EQ(TCustomFFmpegOpt::read_interrupt_callback(&t), 0);  // nothing timed
  t.FReadTimeout = 100;
  t.StampRead();
  EXPECT_EQ(TCustomFFmpegOpt::read_interrupt_callback(&t), 0);
  // Going by the one-second case further down, 200000 clock units lie well past a 100 ms limit.
  t.FLastRead = TCustomFFmpegOpt::IOClockNow() - 200000;
  EXPECT_EQ(TCustomFFmpegOpt::read_interrupt_callback(&t), 1);
  t.FLastRead = 0;
  EXPECT_EQ(TCustomFFmpegOpt::read_interrupt_callback(&t), 1);
  EXPECT_TRUE(Logged("connecting/reading canceled"));
  t.FWriteTimeout = 0;
  t.FLastWrite = 0;
  EXPECT_EQ(TCustomFFmpegOpt::write_interrupt_callback(&t), 0);  // time-out off
  t.FWriteTimeout = 100;
  t.FLastWrite = TCustomFFmpegOpt::IOClockNow() - 200000;
  EXPECT_EQ(TCustomFFmpegOpt::write_interrupt_callback(&t), 1);
  EXPECT_TRUE(Logged("connecting/writing timeout"));
  t.FBroken = true;
  t.FLastWrite = kNoValue64;
  EXPECT_EQ(TCustomFFmpegOpt::write_interrupt_callback(&t), 1);
  // A stop lets a write under way finish, but not one stuck for a second.
  t.FWriteTimeout = 0;
  t.StampWrite();
  EXPECT_EQ(TCustomFFmpegOpt::write_interrupt_callback(&t), 0);
  // 1500000 clock units back is more than the one second a write may still take after a stop.
  t.FLastWrite = TCustomFFmpegOpt::IOClockNow() - 1500000;
  EXPECT_EQ(TCustomFFmpegOpt::write_interrupt_callback(&t), 1);
}

// ---------------------------------------------------------------- program formats

namespace {

// Private data of the test demuxer. The AVClass pointer has to be its first field because
// libavformat finds a demuxer's options through the first field of priv_data. The offsets in
// gSrcOptions point into this struct.
struct TSrcPriv {
  const AVClass *cls;
  char *input_type;
  int64_t pause_pointer;
};
// Two options plus a zeroed third entry that ends the table; static zero-initialisation provides
// it.
AVOption gSrcOptions[3];
AVClass gSrcClass;

// Declares one 16x16 GRAY8 raw video stream at 10 fps. SrcPacket reports end of file at once, so
// opening succeeds without any packet to read.
int SrcHeader(AVFormatContext *s) {
  AVStream *st = FF::avformat_new_stream(s, nullptr);
  if (!st) return AVERROR(ENOMEM);
  st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
  st->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
  st->codecpar->format = AV_PIX_FMT_GRAY8;
  st->codecpar->width = 16;
  st->codecpar->height = 16;
  st->time_base = AVRational{1, 10};
  st->r_frame_rate = st->avg_frame_rate = AVRational{10, 1};
  return 0;
}
int SrcPacket(AVFormatContext *, AVPacket *) { return AVERROR_EOF; }

// Fills in the option table and class at run time, then registers a NOFILE input format, so any
// name such as "1" can be opened. pause_pointer may range from 0 (the zeroed min) to INT64_MAX, so
// 12345 is accepted.
void RegisterTestSource() {
  gSrcOptions[0].name = "input_type";
  gSrcOptions[0].help = "";
  gSrcOptions[0].offset = offsetof(TSrcPriv, input_type);
  gSrcOptions[0].type = AV_OPT_TYPE_STRING;
  gSrcOptions[0].flags = AV_OPT_FLAG_DECODING_PARAM;
  gSrcOptions[1].name = "pause_pointer";
  gSrcOptions[1].help = "";
  gSrcOptions[1].offset = offsetof(TSrcPriv, pause_pointer);
  gSrcOptions[1].type = AV_OPT_TYPE_INT64;
  gSrcOptions[1].max = static_cast<double>(INT64_MAX);
  gSrcOptions[1].flags = AV_OPT_FLAG_DECODING_PARAM;
  gSrcClass.class_name = "optestsrc";
  gSrcClass.item_name = FF::av_default_item_name;
  gSrcClass.option = gSrcOptions;
  gSrcClass.version = LIBAVUTIL_VERSION_INT;
  gSrcClass.category = AV_CLASS_CATEGORY_INPUT;
  TInputFormatDef def;
  def.name = "optestsrc";
  def.long_name = "option test source";
  def.flags = AVFMT_NOFILE;
  def.priv_class = &gSrcClass;
  def.priv_data_size = sizeof(TSrcPriv);
  def.read_header = SrcHeader;
  def.read_packet = SrcPacket;
  RegisterInputFormat(def);
}

}  // namespace

TEST_F(FilesTest, ProgramFormatsGetTheirPrivateOptions) {
  RegisterTestSource();
  TTestOpt t;
  // The first open throws and leaves no input. The second drops -s, and its input_type and
  // pause_pointer values must end up in the format's priv_data.
  t.ParseOptions("-f optestsrc -input_type canvas -pause_pointer 12345 -s 16x16");
  // "-s" becomes video_size, which this format lacks: it stays unconsumed
  try {
    t.opt_input_file(nullptr, "1");
    ADD_FAILURE();
  } catch (const FFmpegException &e) {
    EXPECT_STREQ(e.what(), "Option video_size not found.");
  }
  EXPECT_EQ(t.nb_input_files(), 0);

  t.ParseOptions("-f optestsrc -input_type canvas -pause_pointer 12345 -r 10 -ac 2");
  ASSERT_EQ(t.opt_input_file(nullptr, "1"), 0) << t.LastErrMsg();  // -r/-ac: not options of the format, not passed
  const auto *priv = static_cast<const TSrcPriv *>(t.Finput_files[0]->ctx->priv_data);
  ASSERT_NE(priv, nullptr);
  EXPECT_STREQ(priv->input_type, "canvas");
  EXPECT_EQ(priv->pause_pointer, 12345);
  EXPECT_EQ(t.Finput_streams[0]->dec_ctx->width, 16);
}

// ---------------------------------------------------------------- more of the output set-up

TEST_F(FilesTest, ComplexGraphsFeedMappedAndUnlabeledOutputs) {
  // Two complex graphs: one has the output label [v], which is mapped, and the other has an
  // unlabeled output. The unlabeled output becomes stream 0 and the mapped label stream 1. A
  // source_index of -1 marks a stream fed by a graph rather than by an input stream.
  TTestOpt t;
  ASSERT_EQ(AddLavfi(t, kVideoSource), 0);
  ASSERT_EQ(AddLavfi(t, kAudioSource), 1);
  t.ParseOptions("-filter_complex \"[0:v]hflip[v]\" -filter_complex \"[1:a]volume=0.5\" -map [v] -c:v mpeg4 -c:a aac");
  ASSERT_EQ(t.opt_output_file(dir + "/c.mkv", false), 0) << t.LastErrMsg();
  ASSERT_EQ(t.nb_output_streams(), 2);
  ASSERT_EQ(t.nb_filtergraphs(), 2);
  // the unlabeled audio output gets its stream first, then the mapped label
  const TOutputStream *a = t.Foutput_streams[0];
  const TOutputStream *v = t.Foutput_streams[1];
  EXPECT_EQ(a->st->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(v->st->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(v->source_index, -1);
  EXPECT_TRUE(t.Finput_streams[0]->decoding_needed);
  for (TFilterGraph *fg : t.Ffiltergraphs) t.configure_filtergraph(fg);
  EXPECT_EQ(Chain(t.Ffiltergraphs[0]), (std::vector<std::string>{"buffer", "hflip", "format", "buffersink"}));
  EXPECT_EQ(Chain(t.Ffiltergraphs[1]), (std::vector<std::string>{"abuffer", "volume", "aformat", "abuffersink"}));

  TTestOpt u;  // a graph input naming no stream of its type
  ASSERT_EQ(AddLavfi(u, kVideoSource), 0);
  // [0:a] on a video-only input fails while the filters are configured. The return is -1 with a
  // general message; the specific cause appears only in the fatal log.
  u.ParseOptions("-filter_complex \"[0:a]anull\"");
  EXPECT_EQ(u.opt_output_file(dir + "/d.mkv", false), -1);
  EXPECT_EQ(u.LastErrMsg(), "Error configuring filters.");
  EXPECT_TRUE(Logged("Stream specifier \":a\" in filtergraph description [0:a]anull matches no streams.",
                     AV_LOG_FATAL));

  TTestOpt w;  // stream copy of a filtered stream
  ASSERT_EQ(AddLavfi(w, kVideoSource), 0);
  // -c:v copy on a graph-fed stream throws, and LastErrMsg holds the same text.
  w.ParseOptions("-filter_complex \"[0:v]hflip\" -c:v copy");
  EXPECT_THROW(w.opt_output_file(dir + "/e.mkv", false), FFmpegException);
  EXPECT_EQ(w.LastErrMsg(),
            "Streamcopy requested for output stream 0:0, which is fed from a complex filtergraph. Filtering and "
            "streamcopy cannot be used together.");
}

// Pre-creates a 10-byte font to attach and an old output file. -muxdelay 0.2 becomes a max_delay
// of 200000 µs, and -muxpreload 0.5 becomes a preload of 500000 in the output's options.
TEST_F(FilesTest, MetadataAttachmentsAndOverwrite) {
  const std::string font = dir + "/sub/font.ttf";
  ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0700), 0);
  FILE *f = std::fopen(font.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("0123456789", f);
  std::fclose(f);
  const std::string out = dir + "/m.mkv";
  f = std::fopen(out.c_str(), "wb");  // an existing output is overwritten
  std::fputs("old contents", f);
  std::fclose(f);

  TTestOpt t;
  ASSERT_EQ(AddLavfi(t, kBothSources), 0);
  // comment= with an empty value is expected to leave no comment key on the video stream, while
  // title and language are set.
  t.ParseOptions("-c:v mpeg4 -c:a aac -metadata title=Demo -metadata:s:a language=eng -metadata:s:v comment= "
                 "-attach \"" + font + "\" -muxdelay 0.2 -muxpreload 0.5");
  ASSERT_EQ(t.opt_output_file(out, false), 0) << t.LastErrMsg();
  AVFormatContext *oc = t.Foutput_files[0]->ctx;
  ASSERT_EQ(oc->nb_streams, 3u);
  EXPECT_STREQ(FF::av_dict_get(oc->metadata, "title", nullptr, 0)->value, "Demo");
  EXPECT_STREQ(FF::av_dict_get(oc->streams[1]->metadata, "language", nullptr, 0)->value, "eng");
  EXPECT_EQ(FF::av_dict_get(oc->streams[0]->metadata, "comment", nullptr, 0), nullptr);
  const AVStream *att = oc->streams[2];
  EXPECT_EQ(att->codecpar->codec_type, AVMEDIA_TYPE_ATTACHMENT);
  ASSERT_EQ(att->codecpar->extradata_size, 10);
  EXPECT_EQ(std::memcmp(att->codecpar->extradata, "0123456789", 10), 0);
  // The attachment's filename tag is the file's base name, without the sub folder.
  EXPECT_STREQ(FF::av_dict_get(att->metadata, "filename", nullptr, 0)->value, "font.ttf");
  EXPECT_EQ(oc->max_delay, 200000);
  EXPECT_STREQ(FF::av_dict_get(t.Foutput_files[0]->opts, "preload", nullptr, 0)->value, "500000");
  struct stat sb;
  ASSERT_EQ(::stat(out.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_size, 0);  // truncated on opening
}

TEST_F(FilesTest, StartOffsetAndDurationCarryOver) {
  TTestOpt t;
  // lavfi cannot seek: a warning, and the offset still moves the time stamps
  ASSERT_EQ(AddLavfi(t, kVideoSource, " -ss 5 -t 3"), 0);
  EXPECT_TRUE(Logged(std::string(kVideoSource) + ": could not seek to position 5.000", AV_LOG_WARNING));
  // A missing start_time counts as 0, so the expected offset here is -(5 s + start) in µs.
  const int64_t start = t.Finput_files[0]->ctx->start_time == AV_NOPTS_VALUE ? 0 : t.Finput_files[0]->ctx->start_time;
  EXPECT_EQ(t.Finput_files[0]->ts_offset, -(5000000 + start));
  // -t is not taken by the input. It stays in the option context until an output takes it (3 s,
  // 3000000 µs), after which the context holds kNoValue64 again.
  EXPECT_TRUE(Logged("-t is not an input option, keeping it for the next output", AV_LOG_WARNING));
  EXPECT_EQ(t.Foptctx.recording_time, 3000000);
  t.ParseOptions("-c:v mpeg4");
  ASSERT_EQ(t.opt_output_file(dir + "/t.mkv", false), 0) << t.LastErrMsg();
  EXPECT_EQ(t.Foutput_files[0]->recording_time, 3000000);
  EXPECT_EQ(t.OutputDuration(), 3000000);
  EXPECT_EQ(t.Foutput_files[0]->ctx->duration, 3000000);
  EXPECT_EQ(t.Foptctx.recording_time, kNoValue64);  // the output consumed it

  TTestOpt c;  // with copyts the offset leaves the stamps alone
  c.ParseOptions("-copyts");
  ASSERT_EQ(AddLavfi(c, kVideoSource, " -ss 5 -itsoffset 2"), 0);
  // Only the -itsoffset of 2 s shows in ts_offset; the -ss 5 is not subtracted.
  EXPECT_EQ(c.Finput_files[0]->ts_offset, 2000000);
}

// Builds a real Matroska file by hand — an opened encoder, the header, one 16-byte key packet and
// the trailer — so that the attachment is stored. Opening that file with -dump_attachment:t then
// writes the attachment's 6 bytes to dumped.bin during opt_input_file.
TEST_F(FilesTest, AttachmentsAreDumpedFromInputs) {
  const std::string font = dir + "/font.ttf";
  FILE *f = std::fopen(font.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("glyphs", f);
  std::fclose(f);
  const std::string mkv = dir + "/a.mkv";
  {
    TTestOpt t;  // a file with an empty video track and the attachment
    ASSERT_EQ(AddLavfi(t, kVideoSource), 0);
    t.ParseOptions("-c:v mpeg4 -attach \"" + font + "\" -metadata:s:t mimetype=application/x-truetype-font");
    ASSERT_EQ(t.opt_output_file(mkv, false), 0) << t.LastErrMsg();
    AVFormatContext *oc = t.Foutput_files[0]->ctx;
    TOutputStream *v = t.Foutput_streams[0];
    // The encoder needs a size, a pixel format and a time base before avcodec_open2. The 320x240
    // at 1/15 matches kVideoSource.
    v->enc_ctx->width = 320;
    v->enc_ctx->height = 240;
    v->enc_ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    v->enc_ctx->time_base = AVRational{1, 15};
    ASSERT_EQ(FF::avcodec_open2(v->enc_ctx, v->enc, nullptr), 0);
    ASSERT_GE(FF::avcodec_parameters_from_context(v->st->codecpar, v->enc_ctx), 0);
    v->st->time_base = v->enc_ctx->time_base;
    ASSERT_GE(FF::avformat_write_header(oc, &t.Foutput_files[0]->opts), 0);
    AVPacket *pkt = FF::av_packet_alloc();  // one packet: an empty track does not read back
    ASSERT_EQ(FF::av_new_packet(pkt, 16), 0);
    std::memset(pkt->data, 0, 16);
    pkt->pts = pkt->dts = 0;
    pkt->flags |= AV_PKT_FLAG_KEY;
    pkt->stream_index = 0;
    EXPECT_EQ(FF::av_interleaved_write_frame(oc, pkt), 0);
    FF::av_packet_free(&pkt);
    ASSERT_EQ(FF::av_write_trailer(oc), 0);
  }
  struct stat sb;
  ASSERT_EQ(::stat(mkv.c_str(), &sb), 0);
  // More than the 6 attachment bytes, so the header and the packet were written as well.
  EXPECT_GT(sb.st_size, 6);
  const std::string dumped = dir + "/dumped.bin";
  {
    TTestOpt t;
    t.ParseOptions("-dump_attachment:t \"" + dumped + "\"");
    ASSERT_EQ(t.opt_input_file(nullptr, mkv), 0) << t.LastErrMsg();
  }
  // Zeroed, so the 6 bytes read end as a C string for EXPECT_STREQ.
  char buf[16] = {0};
  f = std::fopen(dumped.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 6u);
  std::fclose(f);
  EXPECT_STREQ(buf, "glyphs");
  {
    TTestOpt t;  // an existing file is kept without -y
    t.ParseOptions("-dump_attachment:t \"" + dumped + "\"");
    // With dumped.bin already present, the open still succeeds and only reports through
    // LastErrMsg.
    ASSERT_EQ(t.opt_input_file(nullptr, mkv), 0);
    EXPECT_EQ(t.LastErrMsg(), "File \"" + dumped + "\" already exists. Ignore.");
  }
}
