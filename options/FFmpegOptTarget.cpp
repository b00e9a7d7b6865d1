// "-target": the option sets of the standard disc and DV formats.
#include <cmath>
#include <cstring>

#include "engine/FFLoad.h"
#include "options/FFUtils.h"
#include "options/FFmpegOpt.h"

// Expands a target such as "pal-dvd" into the codec, format, size, rate and bitrate options of
// that disc or DV format. The norm comes from the prefix or, without one, from the first input
// video stream whose frame rate matches a norm. Returns 0, or AVERROR(EINVAL) for an unknown
// format name, and throws FFmpegException when no norm is found or an option fails.
int TCustomFFmpegOpt::opt_target(TOptionsContext *o, const char *, const char *arg) {
  enum { PAL, NTSC, FILM, UNKNOWN } norm = UNKNOWN;
  // Indexed by the norm, so it must keep the enum's order: PAL gets 25, NTSC 30000/1001 and FILM
  // 24000/1001.
  static const char *const frame_rates[] = {"25", "30000/1001", "24000/1001"};

  std::string target = arg;
  // rfind at position 0 only tests for the prefix; the prefix is then cut off so target holds the
  // bare format name.
  if (target.rfind("pal-", 0) == 0) {
    norm = PAL;
    target = target.substr(4);
  } else if (target.rfind("ntsc-", 0) == 0) {
    norm = NTSC;
    target = target.substr(5);
  } else if (target.rfind("film-", 0) == 0) {
    norm = FILM;
    target = target.substr(5);
  } else {
    // Try to determine PAL/NTSC by peeking in the input files
    for (const TInputFile *f : Finput_files) {
      for (unsigned j = 0; j < f->ctx->nb_streams && norm == UNKNOWN; j++) {
        const AVStream *st = f->ctx->streams[j];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || !st->r_frame_rate.den) continue;
        // Rounded to thousandths of a frame per second so the fractional rates compare as
        // integers: 30000/1001 is 29.97003, times 1000 rounds to 29970, which selects NTSC.
        const int fr = static_cast<int>(std::lround(av_q2d(st->r_frame_rate) * 1000.0));
        if (fr == 25000)
          norm = PAL;
        else if (fr == 29970)
          norm = NTSC;
        else if (fr == 23976)
          norm = FILM;
      }
      // The inner loop stops at the first matching stream; this also stops the file loop, so the
      // earliest file decides.
      if (norm != UNKNOWN) break;
    }
    if (norm != UNKNOWN)
      LogFmt(AV_LOG_INFO, "Assuming %s for target.", norm == PAL ? "PAL" : "NTSC");
  }
  if (norm == UNKNOWN)
    throw FFmpegException(
        "Could not determine norm (PAL/NTSC/NTSC-Film) for target.\n"
        "Please prefix target with \"pal-\", \"ntsc-\" or \"film-\",\n"
        "or set a framerate with \"-r xxx\".");

  // set goes through the normal option parser and def through opt_default; either failure throws
  // with the message left in GOptionError.
  auto set = [&](const char *name, const char *value) {
    if (parse_option(o, name, value) < 0) throw FFmpegException(GOptionError);
  };
  auto def = [&](const char *name, const char *value) {
    if (opt_default(o, name, value) < 0) throw FFmpegException(GOptionError);
  };
  // FILM is not PAL, so film targets take the NTSC sizes and GOP lengths and differ from NTSC only
  // in frame rate.
  const bool pal = norm == PAL;

  if (target == "vcd") {
    set("c:v", "mpeg1video");
    set("c:a", "mp2");
    set("f", "vcd");
    set("s", pal ? "352x288" : "352x240");
    set("r", frame_rates[norm]);
    def("g", pal ? "15" : "18");
    def("b:v", "1150000");
    def("maxrate", "1150000");
    def("minrate", "1150000");
    def("bufsize", "327680");  // 40*1024*8
    def("b:a", "224000");
    set("ar", "44100");
    set("ac", "2");
    def("packetsize", "2324");
    def("muxrate", "1411200");  // 2352 * 75 * 8
    // The initial delay of the system stream header (36000 + 3 * 1200) / 90000.
    o->mux_preload = (36000 + 3 * 1200) / 90000.0f;
  } else if (target == "svcd") {
    set("c:v", "mpeg2video");
    set("c:a", "mp2");
    set("f", "svcd");
    set("s", pal ? "480x576" : "480x480");
    set("r", frame_rates[norm]);
    set("pix_fmt", "yuv420p");
    def("g", pal ? "15" : "18");
    def("b:v", "2040000");
    def("maxrate", "2516000");
    def("minrate", "0");
    def("bufsize", "1835008");  // 224*1024*8
    def("scan_offset", "1");
    def("b:a", "224000");
    set("ar", "44100");
    def("packetsize", "2324");
  } else if (target == "dvd") {
    set("c:v", "mpeg2video");
    set("c:a", "ac3");
    set("f", "dvd");
    set("s", pal ? "720x576" : "720x480");
    set("r", frame_rates[norm]);
    set("pix_fmt", "yuv420p");
    def("g", pal ? "15" : "18");
    def("b:v", "6000000");
    def("maxrate", "9000000");
    def("minrate", "0");
    def("bufsize", "1835008");  // 224*1024*8
    def("packetsize", "2048");  // from www.mpucoder.com: DVD sectors contain 2048 bytes of data
    def("muxrate", "10080000");  // from mplex project: data_rate = 1260000. mux_rate = data_rate * 8
    def("b:a", "448000");
    set("ar", "48000");
  } else if (target == "dv" || target == "dv50") {
    set("f", "dv");
    set("s", pal ? "720x576" : "720x480");
    set("pix_fmt", target == "dv50" ? "yuv422p" : pal ? "yuv420p" : "yuv411p");
    set("r", frame_rates[norm]);
    set("ar", "48000");
    set("ac", "2");
  } else {
    // Unlike the other failures, this one is returned rather than thrown.
    GOptionError = FFFormat("Unknown target: %s", arg);
    Log(AV_LOG_ERROR, GOptionError);
    return AVERROR(EINVAL);
  }
  return 0;
}
