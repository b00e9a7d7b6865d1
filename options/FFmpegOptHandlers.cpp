// Handlers of the option rows that do more than store a value.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "engine/FFLoad.h"
#include "options/FFUtils.h"
#include "options/FFmpegOpt.h"

namespace {

// Returns the text from the first ':' on, colon included. "channel_layout:a" gives ":a", and a
// name without a colon gives "".
std::string StreamSuffix(const char *opt) {
  const char *colon = std::strchr(opt, ':');
  return colon ? std::string(colon) : std::string();
}

// Strips bytes up to and including space from both ends, which covers tabs and '\r'. The unsigned
// char cast keeps bytes at or above 0x80 from counting as blanks. For example, "  vcodec=x \r"
// becomes "vcodec=x".
std::string TrimText(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace

// Records the message in GOptionError and logs a warning. Returning 0 lets parsing go on.
int TCustomFFmpegOpt::opt_ignored(TOptionsContext *, const char *opt, const char *) {
  GOptionError = FFFormat("options \"%s\" not supported, ignore", opt);
  Log(AV_LOG_WARNING, GOptionError);
  return 0;
}

// Records the message and logs it, and EINVAL makes the option an error.
int TCustomFFmpegOpt::opt_refused(TOptionsContext *, const char *opt, const char *) {
  GOptionError = FFFormat("options \"%s\" not supported", opt);
  Log(AV_LOG_ERROR, GOptionError);
  return AVERROR(EINVAL);
}

// Accepts the option silently with no effect.
int TCustomFFmpegOpt::opt_skipped(TOptionsContext *, const char *, const char *) { return 0; }

int TCustomFFmpegOpt::opt_loglevel(TOptionsContext *o, const char *opt, const char *arg) {
  return ff_opt_loglevel(o, opt, arg);
}

int TCustomFFmpegOpt::opt_codec_debug(TOptionsContext *o, const char *opt, const char *arg) {
  // Raises the global log level to debug, then passes the option on as an ordinary AV option.
  FF::av_log_set_level(AV_LOG_DEBUG);
  return opt_default(o, opt, arg);
}

// Accepts only a whole base-10 number. An empty string, trailing text such as the 'M' in "1M", or
// an out-of-range value gives EINVAL.
int TCustomFFmpegOpt::opt_max_alloc(TOptionsContext *, const char *, const char *arg) {
  char *tail = nullptr;
  errno = 0;
  const unsigned long long max = std::strtoull(arg, &tail, 10);
  if (tail == arg || *tail || errno) {
    GOptionError = FFFormat("Invalid max_alloc \"%s\".", arg);
    Log(AV_LOG_ERROR, GOptionError);
    return AVERROR(EINVAL);
  }
  FF::av_max_alloc(static_cast<size_t>(max));
  return 0;
}

int TCustomFFmpegOpt::opt_cpuflags(TOptionsContext *o, const char *opt, const char *arg) {
  return ::opt_cpuflags(o, opt, arg);
}

int TCustomFFmpegOpt::opt_default(TOptionsContext *, const char *opt, const char *arg) {
  return DefaultOption(FOptions, opt, arg);
}

// The syntax is "[-]file[:spec][,syncfile[:syncspec]]" or "[label]". For example, "0:v,1:a" maps
// every video stream of file 0 and syncs each one to the first audio stream of file 1.
int TCustomFFmpegOpt::opt_map(TOptionsContext *o, const char *, const char *arg) {
  const bool negative = arg[0] == '-';
  std::string map = arg + (negative ? 1 : 0);
  TInputStream *sync = nullptr;
  int sync_file_idx = -1, sync_stream_idx = 0;

  // parse sync stream first, just pick first matching stream
  const size_t comma = map.find(',');
  // The sync part is cut off before the main part is parsed, so a sync specifier never leaks into
  // the stream match.
  if (comma != std::string::npos) {
    std::string sync_text = map.substr(comma + 1);
    map.resize(comma);
    char *p = nullptr;
    sync_file_idx = static_cast<int>(std::strtol(sync_text.c_str(), &p, 0));
    if (sync_file_idx >= nb_input_files() || sync_file_idx < 0)
      throw FFmpegException(FFFormat("Invalid sync file index: %d.", sync_file_idx));
    const char *spec = *p == ':' ? p + 1 : p;
    AVFormatContext *ic = Finput_files[sync_file_idx]->ctx;
    for (unsigned i = 0; i < ic->nb_streams; i++)
      if (check_stream_specifier(ic, ic->streams[i], spec) > 0) {
        sync_stream_idx = static_cast<int>(i);
        sync = Finput_streams[Finput_files[sync_file_idx]->ist_index + i];
        break;
      }
    if (!sync)
      throw FFmpegException(
          FFFormat("Sync stream specification in map %s does not match any streams.", sync_text.c_str()));
  }

  // A label map such as "[out]" stores linklabel "out". "[]" and a missing ']' are rejected, and
  // any text after ']' is ignored.
  if (!map.empty() && map[0] == '[') {
    // this mapping refers to lavfi output
    const size_t close = map.find(']');
    if (close == std::string::npos || close == 1)
      throw FFmpegException(FFFormat("Invalid output link label: %s.", map.c_str()));
    TStreamMap m;
    m.linklabel = map.substr(1, close - 1);
    o->stream_maps.push_back(m);
    return 0;
  }

  char *p = nullptr;
  const int file_idx = static_cast<int>(std::strtol(map.c_str(), &p, 0));
  if (file_idx >= nb_input_files() || file_idx < 0)
    throw FFmpegException(FFFormat("Invalid input file index: %d.", file_idx));
  const char *spec = *p == ':' ? p + 1 : p;
  AVFormatContext *ic = Finput_files[file_idx]->ctx;
  // A negative map only marks maps given earlier as disabled; maps added by later options are
  // unaffected, so option order matters.
  if (negative) {
    // disable some already defined maps
    for (TStreamMap &m : o->stream_maps)
      if (m.linklabel.empty() && m.file_index == file_idx &&
          check_stream_specifier(ic, ic->streams[m.stream_index], spec) > 0)
        m.disabled = 1;
    return 0;
  }
  // Each matching stream gets its own entry. Without a sync stream, each entry syncs to itself.
  size_t added = 0;
  for (unsigned i = 0; i < ic->nb_streams; i++) {
    if (check_stream_specifier(ic, ic->streams[i], spec) <= 0) continue;
    TStreamMap m;
    m.file_index = file_idx;
    m.stream_index = static_cast<int>(i);
    if (sync) {
      m.sync_file_index = sync_file_idx;
      m.sync_stream_index = sync_stream_idx;
    } else {
      m.sync_file_index = file_idx;
      m.sync_stream_index = static_cast<int>(i);
    }
    o->stream_maps.push_back(m);
    added++;
  }
  if (!added) throw FFmpegException(FFFormat("Stream map '%s' matches no streams.", arg));
  return 0;
}

int TCustomFFmpegOpt::opt_map_channel(TOptionsContext *o, const char *, const char *arg) {
  TAudioChannelMap m;
  int n = std::sscanf(arg, "%d.%d.%d:%d.%d", &m.file_idx, &m.stream_idx, &m.channel_idx, &m.ofile_idx,
                      &m.ostream_idx);
  // For "-1:0.1", the first scan stops at ':' with n = 1 and file_idx = -1. The second scan then
  // sets channel_idx -1, ofile 0 and ostream 1 (n = 3).
  if (n >= 1 && m.file_idx == -1) {
    // muted channel syntax: "-1[:ofile.ostream]"
    n = std::sscanf(arg, "%d:%d.%d", &m.channel_idx, &m.ofile_idx, &m.ostream_idx);
    if (n != 1 && n != 3) throw FFmpegException("Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile:syncstream]");
    // Without a ":ofile.ostream" target, both target indices stay -1.
    if (n != 3) m.ofile_idx = m.ostream_idx = -1;
    m.file_idx = m.stream_idx = -1;
    o->audio_channel_maps.push_back(m);
    return 0;
  }
  // Only 3 or 5 fields are valid; "f.s.c:o" with n = 4 is rejected.
  if (n != 3 && n != 5) throw FFmpegException("Syntax error, mapchan usage: [file.stream.channel|-1][:syncfile:syncstream]");
  if (n != 5) m.ofile_idx = m.ostream_idx = -1;
  if (m.file_idx < 0 || m.file_idx >= nb_input_files())
    throw FFmpegException(FFFormat("mapchan: invalid input file index: %d", m.file_idx));
  const TInputFile *f = Finput_files[m.file_idx];
  if (m.stream_idx < 0 || m.stream_idx >= f->nb_streams)
    throw FFmpegException(FFFormat("mapchan: invalid input file stream index #%d.%d", m.file_idx, m.stream_idx));
  const AVStream *st = f->ctx->streams[m.stream_idx];
  if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
    throw FFmpegException(FFFormat("mapchan: stream #%d.%d is not an audio stream.", m.file_idx, m.stream_idx));
  // The channel must exist in the input stream, so channels 0 to nb_channels-1 are valid.
  if (m.channel_idx < 0 || m.channel_idx >= st->codecpar->ch_layout.nb_channels)
    throw FFmpegException(
        FFFormat("mapchan: invalid audio channel #%d.%d.%d", m.file_idx, m.stream_idx, m.channel_idx));
  o->audio_channel_maps.push_back(m);
  return 0;
}

int TCustomFFmpegOpt::opt_recording_timestamp(TOptionsContext *o, const char *opt, const char *arg) {
  // The parsed value is in microseconds, and dividing truncates it to whole seconds.
  const time_t recording_timestamp = static_cast<time_t>(parse_time_or_die(opt, arg, false) / 1000000);
  struct tm tm_buf;
  if (!gmtime_r(&recording_timestamp, &tm_buf)) return AVERROR(EINVAL);
  char buf[128];
  // The time is formatted from UTC fields, giving "creation_time=YYYY-MM-DDTHH:MM:SS" plus a zone
  // offset, and it is stored as a -metadata option.
  std::strftime(buf, sizeof buf, "creation_time=%Y-%m-%dT%H:%M:%S%z", &tm_buf);
  const int ret = parse_option(o, "metadata", buf);
  Log(AV_LOG_WARNING, "-timestamp is deprecated, use -metadata creation_time=now instead.");
  return ret < 0 ? ret : 0;
}

int TCustomFFmpegOpt::opt_data_frames(TOptionsContext *o, const char *, const char *arg) {
  // Any failure of the frames option is reported as EINVAL.
  return parse_option(o, "frames:d", arg) < 0 ? AVERROR(EINVAL) : 0;
}
int TCustomFFmpegOpt::opt_video_frames(TOptionsContext *o, const char *, const char *arg) {
  return parse_option(o, "frames:v", arg) < 0 ? AVERROR(EINVAL) : 0;
}
int TCustomFFmpegOpt::opt_audio_frames(TOptionsContext *o, const char *, const char *arg) {
  return parse_option(o, "frames:a", arg) < 0 ? AVERROR(EINVAL) : 0;
}

int TCustomFFmpegOpt::opt_progress(TOptionsContext *, const char *, const char *arg) {
  const char *url = std::strcmp(arg, "-") == 0 ? "pipe:" : arg;
  AVIOContext *avio = nullptr;
  StampWrite();
  // "-" becomes "pipe:". FWriteCallback is passed as the open's interrupt callback.
  const int ret = FF::avio_open2(&avio, url, AVIO_FLAG_WRITE, &FWriteCallback, nullptr);
  if (ret < 0)
    throw FFmpegException(FFFormat("Failed to open progress URL \"%s\": %s", url, print_error("", ret).c_str()));
  // The old progress output is closed only after the new one opened, so a failed open keeps the
  // previous output.
  if (Fprogress_avio) FF::avio_closep(&Fprogress_avio);
  Fprogress_avio = avio;
  return 0;
}

int TCustomFFmpegOpt::opt_vsync(TOptionsContext *, const char *opt, const char *arg) {
  // Words are matched case-insensitively; any other text must parse as an integer, or
  // parse_integer_or_die fails.
  if (!FF::av_strcasecmp(arg, "cfr"))
    Fvideo_sync_method = 1;
  else if (!FF::av_strcasecmp(arg, "vfr"))
    Fvideo_sync_method = 2;
  else if (!FF::av_strcasecmp(arg, "passthrough"))
    Fvideo_sync_method = 0;
  else if (!FF::av_strcasecmp(arg, "drop"))
    Fvideo_sync_method = 255;
  else
    Fvideo_sync_method = parse_integer_or_die(opt, arg);
  return 0;
}

int TCustomFFmpegOpt::opt_qscale(TOptionsContext *o, const char *opt, const char *arg) {
  if (std::strcmp(opt, "qscale") == 0) {
    Log(AV_LOG_WARNING, "Please use -q:a or -q:v, -qscale is ambiguous");
    return parse_option(o, "q:v", arg);
  }
  // For "qscale:a", opt+6 is ":a", which gives "q:a". Any other name routed here must be at least
  // six characters long.
  const std::string s = "q" + std::string(opt + 6);
  return parse_option(o, s.c_str(), arg);
}

int TCustomFFmpegOpt::opt_profile(TOptionsContext *o, const char *opt, const char *arg) {
  if (std::strcmp(opt, "profile") == 0) {
    Log(AV_LOG_WARNING, "Please use -profile:a or -profile:v, -profile is ambiguous");
    // A bare -profile goes to the video stream, like -qscale and -b.
    return opt_default(o, "profile:v", arg);
  }
  return opt_default(o, opt, arg);
}

int TCustomFFmpegOpt::opt_filter_complex(TOptionsContext *, const char *, const char *arg) {
  // Only stores the description. configure_complex_filters finds its pads later, and the index
  // equals the graph's position in Ffiltergraphs.
  auto *fg = new TFilterGraph;
  fg->index = nb_filtergraphs();
  fg->graph_desc = arg;
  Ffiltergraphs.push_back(fg);
  return 0;
}

int TCustomFFmpegOpt::opt_attach(TOptionsContext *o, const char *, const char *arg) {
  o->attachments.emplace_back(arg);
  return 0;
}

int TCustomFFmpegOpt::opt_removed_crop(TOptionsContext *, const char *opt, const char *) {
  GOptionError = FFFormat("Option '%s' has been removed, use the crop filter instead", opt);
  Log(AV_LOG_ERROR, GOptionError);
  return AVERROR(EINVAL);
}

int TCustomFFmpegOpt::opt_removed_pad(TOptionsContext *, const char *opt, const char *) {
  GOptionError = FFFormat("Option '%s' has been removed, use the pad filter instead", opt);
  Log(AV_LOG_ERROR, GOptionError);
  return AVERROR(EINVAL);
}

int TCustomFFmpegOpt::opt_video_codec(TOptionsContext *o, const char *, const char *arg) {
  return parse_option(o, "codec:v", arg);
}
int TCustomFFmpegOpt::opt_audio_codec(TOptionsContext *o, const char *, const char *arg) {
  return parse_option(o, "codec:a", arg);
}
int TCustomFFmpegOpt::opt_subtitle_codec(TOptionsContext *o, const char *, const char *arg) {
  return parse_option(o, "codec:s", arg);
}
int TCustomFFmpegOpt::opt_data_codec(TOptionsContext *o, const char *, const char *arg) {
  return parse_option(o, "codec:d", arg);
}

int TCustomFFmpegOpt::opt_timecode(TOptionsContext *o, const char *, const char *arg) {
  // Adds global timecode metadata. gop_timecode is set only if that succeeded.
  const std::string tcr = std::string("timecode=") + arg;
  int ret = parse_option(o, "metadata:g", tcr.c_str());
  if (ret >= 0) ret = opt_default(o, "gop_timecode", arg);
  return ret;
}

int TCustomFFmpegOpt::opt_vstats(TOptionsContext *o, const char *opt, const char *) {
  const time_t today = std::time(nullptr);
  struct tm t;
  localtime_r(&today, &t);
  char filename[40];
  // The name comes from the local time; 14:05:09 gives "vstats_140509.log".
  std::snprintf(filename, sizeof filename, "vstats_%02d%02d%02d.log", t.tm_hour, t.tm_min, t.tm_sec);
  return opt_vstats_file(o, opt, filename);
}

int TCustomFFmpegOpt::opt_vstats_file(TOptionsContext *, const char *, const char *arg) {
  Fvstats_filename = arg;
  return 0;
}

int TCustomFFmpegOpt::opt_video_filters(TOptionsContext *o, const char *, const char *arg) {
  return parse_option(o, "filter:v", arg);
}
int TCustomFFmpegOpt::opt_audio_filters(TOptionsContext *o, const char *, const char *arg) {
  return parse_option(o, "filter:a", arg);
}

// vtag -> tag:v, absf -> bsf:a, ...: the first letter moves behind a ":".
int TCustomFFmpegOpt::opt_old2new(TOptionsContext *o, const char *opt, const char *arg) {
  const std::string s = std::string(opt + 1) + ":" + opt[0];
  return parse_option(o, s.c_str(), arg);
}

int TCustomFFmpegOpt::opt_streamid(TOptionsContext *o, const char *opt, const char *arg) {
  std::string idx_str = arg;
  const size_t colon = idx_str.find(':');
  if (colon == std::string::npos)
    throw FFmpegException(
        FFFormat("Invalid value '%s' for option '%s', required syntax is 'index:value'", arg, opt));
  const std::string value = idx_str.substr(colon + 1);
  idx_str.resize(colon);
  // For "2:300", idx is 2 and v is 300.
  const int idx = parse_integer_or_die(opt, idx_str.c_str());
  if (idx < 0 || idx >= 20000)  // a stream index, not an allocation size
    throw FFmpegException(FFFormat("Invalid value '%s' for option '%s', required syntax is 'index:value'", arg, opt));
  const int v = parse_integer_or_die(opt, value.c_str());
  // The map grows only upward and fills with zeros: idx 2 on an empty map gives {0,0,300}.
  if (static_cast<int>(o->streamid_map.size()) < idx + 1) o->streamid_map.resize(idx + 1, 0);
  o->streamid_map[idx] = v;
  return 0;
}

int TCustomFFmpegOpt::opt_bitrate(TOptionsContext *o, const char *opt, const char *arg) {
  if (std::strcmp(opt, "b") == 0) {
    // A bare -b goes to video with a warning; a suffixed one goes to opt_default unchanged.
    Log(AV_LOG_WARNING, "Please use -b:a or -b:v, -b is ambiguous");
    return parse_option(o, "b:v", arg);
  }
  return opt_default(o, opt, arg);
}

int TCustomFFmpegOpt::opt_audio_qscale(TOptionsContext *o, const char *, const char *arg) {
  return parse_option(o, "q:a", arg);
}

// "-channel_layout:a 5.1" sets ch_layout:a=5.1 and then ac:a=6. An unknown layout stops before any
// option is set.
int TCustomFFmpegOpt::opt_channel_layout(TOptionsContext *o, const char *opt, const char *arg) {
  AVChannelLayout layout{};
  if (FF::av_channel_layout_from_string(&layout, arg) < 0) {
    GOptionError = FFFormat("Unknown channel layout: %s", arg);
    Log(AV_LOG_ERROR, GOptionError);
    return AVERROR(EINVAL);
  }
  const int channels = layout.nb_channels;
  FF::av_channel_layout_uninit(&layout);
  const std::string suffix = StreamSuffix(opt);
  int ret = opt_default(o, ("ch_layout" + suffix).c_str(), arg);
  if (ret < 0) return ret;
  // set 'ac' option based on channel layout
  const std::string ac = "ac" + suffix;
  const std::string n = std::to_string(channels);
  ret = parse_option(o, ac.c_str(), n.c_str());
  return ret < 0 ? ret : 0;
}

int TCustomFFmpegOpt::opt_video_channel(TOptionsContext *o, const char *, const char *arg) {
  Log(AV_LOG_WARNING, "This option is deprecated, use -channel.");
  return opt_default(o, "channel", arg);
}

int TCustomFFmpegOpt::opt_video_standard(TOptionsContext *o, const char *, const char *arg) {
  Log(AV_LOG_WARNING, "This option is deprecated, use -standard.");
  return opt_default(o, "standard", arg);
}

// -apre/-vpre/-spre name a preset file "<name>.ffpreset" (or
// "<codec>-<name>.ffpreset" for the stream's codec) in $FFMPEG_DATADIR or
// ~/.ffmpeg; -fpre names the file itself.
int TCustomFFmpegOpt::opt_preset(TOptionsContext *o, const char *opt, const char *arg) {
  std::string file_name;
  auto exists = [](const std::string &f) { return std::ifstream(f).good(); };
  // -fpre takes its argument as a file path, which must be openable.
  if (opt[0] == 'f') {
    if (exists(arg)) file_name = arg;
  } else {
    std::string codec;
    const char letter = opt[0];
    // The codec comes from a -codec entry whose specifier is exactly that letter; if several
    // match, the last one wins.
    for (const TSpecifierOpt &c : o->codec_names)
      if (c.specifier.size() == 1 && c.specifier[0] == letter) codec = c.str;
    std::vector<std::string> dirs;
    if (const char *d = std::getenv("FFMPEG_DATADIR")) dirs.emplace_back(d);
    if (const char *h = std::getenv("HOME")) dirs.push_back(std::string(h) + "/.ffmpeg");
    // FFMPEG_DATADIR is searched before ~/.ffmpeg. In each directory the codec-specific file comes
    // first.
    for (const std::string &d : dirs) {
      if (!codec.empty() && exists(d + "/" + codec + "-" + arg + ".ffpreset")) {
        file_name = d + "/" + codec + "-" + arg + ".ffpreset";
        break;
      }
      if (exists(d + "/" + arg + ".ffpreset")) {
        file_name = d + "/" + arg + ".ffpreset";
        break;
      }
    }
  }
  if (file_name.empty()) throw FFmpegException(FFFormat("File for preset '%s' not found", arg));

  std::ifstream in(file_name);
  std::string line;
  // Each line is "key=value" with both parts trimmed, and blank lines and '#' lines are skipped. A
  // line without '=' has an empty value and is rejected.
  while (std::getline(in, line)) {
    line = TrimText(line);
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    const std::string key = eq == std::string::npos ? line : TrimText(line.substr(0, eq));
    const std::string value = eq == std::string::npos ? std::string() : TrimText(line.substr(eq + 1));
    if (key.empty() || value.empty())
      throw FFmpegException(FFFormat("%s: Invalid syntax: '%s'", file_name.c_str(), line.c_str()));
    Log(AV_LOG_DEBUG, "ffpreset[" + file_name + "]: set '" + key + "' = '" + value + "'");
    int ret;
    // The four codec keys go through parse_option like -vcodec on the command line; all other keys
    // become AV options.
    if (key == "acodec" || key == "vcodec" || key == "scodec" || key == "dcodec")
      ret = parse_option(o, key.c_str(), value.c_str());
    else
      ret = opt_default(o, key.c_str(), value.c_str());
    if (ret < 0)
      throw FFmpegException(FFFormat("%s: Invalid option or argument: '%s', parsed as '%s' = '%s'",
                                     file_name.c_str(), line.c_str(), key.c_str(), value.c_str()));
  }
  return 0;
}

int TCustomFFmpegOpt::opt_vhook(TOptionsContext *, const char *opt, const char *arg) {
  return add_frame_hooker(opt, arg);
}

int TCustomFFmpegOpt::opt_hook_bits_pixel(TOptionsContext *, const char *opt, const char *arg) {
  return opt_VideoHookBitsPixel(opt, arg);
}

// Parses seconds and passes whole microseconds as text to target. For example, "1.5" becomes
// "1500000". A parse error becomes EINVAL with its message kept.
int TCustomFFmpegOpt::SecondsToMicroseconds(TOptionsContext *o, const char *opt, const char *target,
                                            const char *arg) {
  double seconds;
  try {
    seconds = parse_double_or_die(opt, arg);
  } catch (const FFmpegException &e) {
    GOptionError = e.what();
    Log(AV_LOG_ERROR, GOptionError);
    return AVERROR(EINVAL);
  }
  // The rounding uses the current rounding mode via nearbyint.
  const double us = std::nearbyint(seconds * 1000000.0);  // ties to even
  // The 9.2e18 bound keeps the int64_t cast below its limit of about 9.22e18; infinities and NaN
  // are rejected too.
  if (!std::isfinite(us) || std::fabs(us) >= 9.2e18) {
    GOptionError = FFFormat("Invalid time value %s", arg);
    Log(AV_LOG_ERROR, GOptionError);
    return AVERROR(EINVAL);
  }
  const std::string text = std::to_string(static_cast<int64_t>(us));
  return parse_option(o, target, text.c_str());
}

int TCustomFFmpegOpt::opt_time_start(TOptionsContext *o, const char *opt, const char *arg) {
  // -ss reaches the ss_microsecond option through the seconds-to-microseconds conversion.
  return SecondsToMicroseconds(o, opt, "ss_microsecond", arg);
}

int TCustomFFmpegOpt::opt_time_length(TOptionsContext *o, const char *opt, const char *arg) {
  // -t reaches the t_microsecond option through the same conversion.
  return SecondsToMicroseconds(o, opt, "t_microsecond", arg);
}
