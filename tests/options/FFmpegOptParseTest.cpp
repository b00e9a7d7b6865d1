// Tokenizing, option lookup and storage, presets, and where the recorder's own
// option texts land.
#include <cstddef>
#include <cstring>

#include "engine/FFRegistry.h"
#include "tests/options/OptTestSupport.h"

namespace {

std::string Dict(AVDictionary *d, const char *key) {
  const AVDictionaryEntry *e = FF::av_dict_get(d, key, nullptr, 0);
  return e ? e->value : "<none>";
}

// One per-stream entry as "specifier=value".
std::string Spec(const TSpecifierOpts &a, size_t i = 0) {
  if (i >= a.size()) return "<none>";
  const TSpecifierOpt &e = a[i];
  // A non-empty string value wins; otherwise the int field, and if that is zero the 64-bit field.
  // Example: an -ar 44100 entry with empty str and i 44100 gives "=44100"; an entry with i 0 and
  // i64 1000 gives "=1000". An entry whose int is truly zero therefore shows its i64 field.
  return e.specifier + "=" + (!e.str.empty() ? e.str : std::to_string(e.i ? e.i : e.i64));
}

}  // namespace

// ---------------------------------------------------------------- tokenizer

TEST(ParseCmdline, SplitsByRunTimeRules) {
  // Each case pairs a command text with the exact argument vector parse_cmdline must return; an
  // empty or all-whitespace text gives no arguments at all.
  struct Case {
    const char *text;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {"-f flv", {"-f", "flv"}},
      {"a\tb", {"a", "b"}},
      {"-vf \"a b\"", {"-vf", "a b"}},
      {"-vf \"scale=320:240; hflip\" -y", {"-vf", "scale=320:240; hflip", "-y"}},
      {"-vf \"a b", {"-vf", "a b"}},       // unterminated quote runs to the end
      {"x\"y z\"w", {"xy zw"}},            // quotes inside an argument
      {"\"\"", {""}},                      // an empty argument
      {"a\\\"b", {"a\"b"}},                // backslash-quote: literal quote
      {"a\\\\\"b c\"", {"a\\b c"}},        // 2 backslashes + quote: 1 backslash, quote opens
      {"a\\\\\\\"b", {"a\\\"b"}},          // 3 backslashes + quote: 1 backslash, literal quote
      {"a\\\\b c\\", {"a\\\\b", "c\\"}},  // backslashes not before a quote stay
      {"\"a\"\"b c", {"a\"b", "c"}},       // "" inside quotes: a quote, quoting ends
      {"\"a\"\"b\" c", {"a\"b c"}},       // ... so the next quote opens again
      {"é \"ü ö\"", {"é", "ü ö"}},         // multi-byte characters pass unchanged
  };
  // The text is streamed into the failure message so a mismatch names the case that failed.
  for (const Case &c : cases) EXPECT_EQ(parse_cmdline(c.text), c.args) << "text: " << c.text;
}

// ---------------------------------------------------------------- table

TEST(OptionTable, RowsInOrderWithTheirFlags) {
  // The expected row order of the whole option table, up to the terminating row whose name is
  // null.
  const char *names[] = {
      "L", "h", "?", "help", "-help", "version", "formats", "codecs", "decoders", "encoders", "bsfs", "protocols",
      "filters", "pix_fmts", "layouts", "sample_fmts", "loglevel", "v", "debug", "fdebug", "report", "max_alloc",
      "cpuflags", "f", "i", "y", "n", "c", "codec", "pre", "map", "map_channel", "map_metadata", "map_chapters", "t",
      "t_microsecond", "fs", "ss", "ss_microsecond", "itsoffset", "itsoffset_microsecond", "itsscale", "timestamp",
      "metadata", "dframes", "benchmark", "benchmark_all", "progress", "timelimit", "dump", "hex", "re", "target",
      "vsync", "async", "adrift_threshold", "copyts", "copytb", "dts_delta_threshold", "dts_error_threshold",
      "xerror", "copyinkf", "copypriorss", "frames", "tag", "q", "qscale", "profile", "filter", "filter_complex",
      "stats", "attach", "dump_attachment", "vframes", "r", "s", "aspect", "pix_fmt", "bits_per_raw_sample",
      "croptop", "cropbottom", "cropleft", "cropright", "padtop", "padbottom", "padleft", "padright", "padcolor",
      "intra", "vn", "vdt", "rc_override", "vcodec", "sameq", "same_quant", "timecode", "pass", "passlogfile",
      "deinterlace", "psnr", "vstats", "vstats_file", "vf", "intra_matrix", "inter_matrix", "top", "dc", "vtag",
      "qphist", "force_fps", "streamid", "force_key_frames", "b", "aframes", "aq", "ar", "ac", "an", "acodec",
      "atag", "vol", "sample_fmt", "channel_layout", "af", "sn", "scodec", "stag", "fix_sub_duration", "vc",
      "tvstd", "isync", "muxdelay", "muxpreload", "bsf", "absf", "vbsf", "apre", "vpre", "spre", "fpre", "dcodec",
      "dn", "vhook", "VideoHookBitsPixel", "TimeStart", "timestart", "TimeLength", "timelength", "AudioHook",
      "VideoInputHook", "VideoOutputHook", "FrameInputHook", "FrameOutputHook", "Join", "shortest",
      "default"};
  // The table ends at a row with a null name; the loop walks it up to that row.
  const TOptionDef *po = TCustomFFmpegOpt::options();
  size_t i = 0;
  for (; po[i].name; i++) {
    // Stops the test before names[i] would index past the expected list when the table has more
    // rows than the list.
    ASSERT_LT(i, std::size(names));
    EXPECT_STREQ(po[i].name, names[i]) << "row " << i;
  }
  // Catches a table shorter than the list; with the loop above, the two counts must match exactly.
  EXPECT_EQ(i, std::size(names));

  // Flags and help texts for a selection of rows, looked up by name rather than by position.
  struct Row {
    const char *name;
    uint32_t flags;
    const char *help;
  } rows[] = {
      {"f", HAS_ARG | OPT_STRING | OPT_OFFSET, "force format"},
      {"c", HAS_ARG | OPT_STRING | OPT_SPEC, "codec name"},
      {"r", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_VIDEO, "set frame rate (Hz value, fraction or abbreviation)"},
      {"s", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_VIDEO | OPT_SUBTITLE, "set frame size (WxH or abbreviation)"},
      {"pix_fmt", HAS_ARG | OPT_EXPERT | OPT_STRING | OPT_SPEC | OPT_VIDEO, "set pixel format"},
      {"ar", HAS_ARG | OPT_INT | OPT_SPEC | OPT_AUDIO, "set audio sampling rate (in Hz)"},
      {"ac", HAS_ARG | OPT_INT | OPT_SPEC | OPT_AUDIO, "set number of audio channels"},
      {"sample_fmt", HAS_ARG | OPT_EXPERT | OPT_STRING | OPT_SPEC | OPT_AUDIO, "set sample format"},
      {"b", HAS_ARG | OPT_VIDEO | OPT_PERFILE, "video bitrate (please use -b:v)"},
      {"vf", HAS_ARG | OPT_VIDEO | OPT_PERFILE, "video filters"},
      {"re", OPT_BOOL | OPT_EXPERT | OPT_OFFSET, "read input at native frame rate"},
      {"t", HAS_ARG | OPT_OFFSET | OPT_TIME, "record or transcode \"duration\" seconds of audio/video"},
      {"t_microsecond", HAS_ARG | OPT_OFFSET | OPT_INT64, "record or transcode \"duration\" seconds of audio/video"},
      {"ss_microsecond", HAS_ARG | OPT_OFFSET | OPT_INT64, "set the start time offset"},
      {"itsoffset_microsecond", HAS_ARG | OPT_EXPERT | OPT_OFFSET | OPT_INT64, "set the input ts offset"},
      {"TimeStart", HAS_ARG | OPT_EXPERT, "TimeStart"},
      {"timelength", HAS_ARG | OPT_EXPERT, "timelength"},
      {"vhook", HAS_ARG | OPT_EXPERT | OPT_VIDEO, "insert video processing module"},
      {"VideoHookBitsPixel", HAS_ARG | OPT_EXPERT | OPT_VIDEO, "VideoHookBitsPixel"},
      {"Join", OPT_EXIT, "Join"},
      {"default", HAS_ARG | OPT_EXPERT | OPT_VIDEO | OPT_AUDIO, "generic catch all option"},
      {"cpuflags", HAS_ARG | OPT_EXPERT, "force specific cpu flags"},
      {"loglevel", HAS_ARG, "set libav* logging level"},
      {"y", OPT_BOOL, "overwrite output files"},
      {"n", OPT_BOOL, "do not overwrite output files"},
  };
  for (const Row &r : rows) {
    // A null result must stop this test, since d is dereferenced on the next lines.
    const TOptionDef *d = TCustomFFmpegOpt::find_option(r.name);
    ASSERT_NE(d, nullptr) << r.name;
    // The whole flag mask is compared, so one extra or missing bit fails the row.
    EXPECT_EQ(d->flags, r.flags) << r.name;
    EXPECT_STREQ(d->help, r.help) << r.name;
  }
}

// ---------------------------------------------------------------- parse_option

class ParseOptionTest : public OptTest {};

TEST_F(ParseOptionTest, StoresValuesWhereTheRowSays) {
  TTestOpt t;
  // The text mixes spec'd codec options, the -no prefix on a Boolean and on a non-Boolean row,
  // time values and stream disables.
  t.ParseOptions("-c:a aac -c mpeg4 -codec:v:0 h264 -nor 25 -y -noy -n -re -TimeStart 1.5 -t 2.5 -fs 1000 -vn -an");
  // -c:a gives specifier "a", plain -c an empty specifier and -codec:v:0 specifier "v:0"; entries
  // keep their order of appearance.
  EXPECT_EQ(Spec(t.Foptctx.codec_names, 0), "a=aac");
  EXPECT_EQ(Spec(t.Foptctx.codec_names, 1), "=mpeg4");
  EXPECT_EQ(Spec(t.Foptctx.codec_names, 2), "v:0=h264");
  EXPECT_EQ(Spec(t.Foptctx.frame_rates), "=25");  // -nor is -r: r is not Boolean
  EXPECT_EQ(t.Ffile_overwrite, 0);                // -y then -noy
  // -n is its own Boolean row, so it stays set whatever -y and -noy did.
  EXPECT_EQ(t.Fno_file_overwrite, 1);
  EXPECT_EQ(t.Foptctx.rate_emu, 1);
  // Seconds rows are stored in microseconds: -TimeStart 1.5 gives 1500000, and -t 2.5 below gives
  // 2500000.
  EXPECT_EQ(t.Foptctx.start_time, 1500000);
  EXPECT_EQ(t.Foptctx.recording_time, 2500000);
  // -fs is stored as given, with no scaling.
  EXPECT_EQ(t.Foptctx.limit_filesize, 1000);
  EXPECT_EQ(t.Foptctx.video_disable, 1);
  EXPECT_EQ(t.Foptctx.audio_disable, 1);

  TTestOpt u;
  // The microsecond rows store their integer unchanged, negative -3 included, while -TimeLength
  // and -timestart scale seconds by one million.
  u.ParseOptions("-TimeLength 0.0000005 -ss_microsecond 7 -itsoffset_microsecond -3 -timestart 2.0000025");
  EXPECT_EQ(u.Foptctx.recording_time, 0);  // 0.5 µs rounds to even
  // 2.0000025 s is 2000002.5 µs; the expected 2000002 shows the half going to the even neighbour,
  // as 0.5 went to 0.
  EXPECT_EQ(u.Foptctx.start_time, 2000002);
  EXPECT_EQ(u.Foptctx.input_ts_offset, -3);
}

TEST_F(ParseOptionTest, DelegatingRowsReparseUnderTheirNewNames) {
  TTestOpt t;
  // Each legacy row is re-parsed under its spec'd form, -vcodec as c:v, -acodec as c:a and so on,
  // so the resulting entries carry the stream letter as specifier.
  t.ParseOptions(
      "-vcodec mpeg4 -acodec wmav2 -scodec copy -dcodec copy -vf \"scale=320:240, hflip\" -af anull "
      "-vframes 10 -aframes 5 -dframes 1 -vtag XVID -atag 0x55 -stag tx3g -vbsf h264_mp4toannexb -absf aac_adtstoasc "
      "-aq 4 -qscale 3");
  const TOptionsContext &o = t.Foptctx;
  // All four codec rows land in one list in command order v, a, s, d.
  ASSERT_EQ(o.codec_names.size(), 4u);
  EXPECT_EQ(Spec(o.codec_names, 0), "v=mpeg4");
  EXPECT_EQ(Spec(o.codec_names, 1), "a=wmav2");
  EXPECT_EQ(Spec(o.codec_names, 2), "s=copy");
  EXPECT_EQ(Spec(o.codec_names, 3), "d=copy");
  // The quoted filter text arrives as one argument with its comma and space intact, because the
  // tokenizer kept it together.
  EXPECT_EQ(Spec(o.filters, 0), "v=scale=320:240, hflip");
  EXPECT_EQ(Spec(o.filters, 1), "a=anull");
  EXPECT_EQ(Spec(o.max_frames, 0), "v=10");
  EXPECT_EQ(Spec(o.max_frames, 1), "a=5");
  EXPECT_EQ(Spec(o.max_frames, 2), "d=1");
  EXPECT_EQ(Spec(o.codec_tags, 0), "v=XVID");
  EXPECT_EQ(Spec(o.codec_tags, 1), "a=0x55");
  EXPECT_EQ(Spec(o.codec_tags, 2), "s=tx3g");
  EXPECT_EQ(Spec(o.bitstream_filters, 0), "v=h264_mp4toannexb");
  EXPECT_EQ(Spec(o.bitstream_filters, 1), "a=aac_adtstoasc");
  // -aq stores under "a"; the ambiguous -qscale stores under "v" and logs a warning.
  ASSERT_EQ(o.qscale.size(), 2u);
  EXPECT_EQ(o.qscale[0].specifier, "a");
  EXPECT_EQ(o.qscale[0].dbl, 4.0);
  EXPECT_EQ(o.qscale[1].specifier, "v");
  EXPECT_EQ(o.qscale[1].dbl, 3.0);
  EXPECT_TRUE(Logged("Please use -q:a or -q:v, -qscale is ambiguous", AV_LOG_WARNING));
}

TEST_F(ParseOptionTest, BitrateWarnsAndReachesTheCodecOptions) {
  TTestOpt t;
  // Plain -b ends up in codec_opts as b:v with a warning, while -b:a passes through under its own
  // key.
  t.ParseOptions("-b 500k -b:a 128k");
  EXPECT_TRUE(Logged("Please use -b:a or -b:v, -b is ambiguous", AV_LOG_WARNING));
  EXPECT_EQ(Dict(t.FOptions.codec_opts, "b:v"), "500k");
  EXPECT_EQ(Dict(t.FOptions.codec_opts, "b:a"), "128k");
}

TEST_F(ParseOptionTest, IgnoredSkippedAndEngineRows) {
  TTestOpt t;
  // -help and -version are ignored with a warning and take no argument; -AudioHook and -Join are
  // skipped; the quoted -vhook text, with its bars and space, and the -VideoHookBitsPixel value
  // reach the test object's hooks and bits_pixel.
  t.ParseOptions("-help -version -y -AudioHook -Join -vhook \"mod.so|a b|c\" -VideoHookBitsPixel 24");
  EXPECT_EQ(t.Ffile_overwrite, 1);  // -help and -version took no argument
  EXPECT_TRUE(Logged("options \"help\" not supported, ignore", AV_LOG_WARNING));
  EXPECT_TRUE(Logged("options \"version\" not supported, ignore", AV_LOG_WARNING));
  EXPECT_EQ(t.hooks, std::vector<std::string>{"mod.so|a b|c"});
  EXPECT_EQ(t.bits_pixel, 24);
}

TEST_F(ParseOptionTest, FailuresGiveTheirMessages) {
  // Each text must throw, and its message must contain the given fragment.
  struct Case {
    const char *text;
    const char *message;  // part of the raised message
  } cases[] = {
      {"-i x", "options \"i\" not supported\nFailed to set value \"x\" for option \"i\""},
      {"-timelimit 5", "options \"timelimit\" not supported"},
      {"-report", "options \"report\" not supported"},
      {"-f flv out.flv", "Failed to parse options on out.flv"},
      {"-f flv -", "Failed to parse options on -"},
      {"-f flv \"\"", "Failed to parse options"},
      {"-r", "Missing argument for option \"r\""},
      {"-ar x", "Expected integer for ar but found x"},
      {"-fs 1e", "Expected int64 for fs but found 1e"},
      {"-muxdelay abc", "Expected float for muxdelay but found abc"},
      {"-q:v abc", "Expected double for q:v but found abc"},
      {"-t 1:x", "Invalid duration specification for t: 1:x"},
      {"-nosuchoption 1", "Unrecognized option \"nosuchoption\""},
      {"-TimeStart abc", "Expected double for TimeStart but found abc\nFailed to set value \"abc\" for option \"TimeStart\""},
      {"-VideoHookBitsPixel x", "Expected integer for VideoHookBitsPixel but found x"},
      {"-loglevel loud", "Invalid loglevel \"loud\". Possible levels are numbers or:"},
      {"-croptop 10", "Option 'croptop' has been removed, use the crop filter instead"},
      {"-target xyz", "Could not determine norm"},
      {"-target pal-xyz", "Unknown target: pal-xyz"},
      {"-channel_layout nonsense", "Unknown channel layout: nonsense"},
      {"-streamid 3", "Invalid value '3' for option 'streamid', required syntax is 'index:value'"},
      {"-map 0", "Invalid input file index: 0."},
      {"-map_channel 1", "Syntax error, mapchan usage"},
      {"-fpre /nonexistent/x.ffpreset", "File for preset '/nonexistent/x.ffpreset' not found"},
  };
  // A fresh object per case, so state left by one failure cannot affect the next.
  for (const Case &c : cases) {
    TTestOpt t;
    try {
      t.ParseOptions(c.text);
      // Reached only when ParseOptions returned without throwing.
      ADD_FAILURE() << "no exception for " << c.text;
    } catch (const FFmpegException &e) {
      // A substring match, so the raised message may carry more text than the fragment, as with
      // the list of log levels.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.text << " -> " << e.what();
      // The object also records the raised message as its last error, and the two must agree
      // exactly.
      EXPECT_EQ(t.LastErrMsg(), e.what()) << c.text;
    }
  }
}

TEST_F(ParseOptionTest, WithoutHaltingBadArgumentsAreSkipped) {
  TTestOpt t;
  // With halting off, failures are logged and parsing continues instead of throwing.
  t.HaltOnInvalidOption = false;
  // The text holds a stray output name, a bad integer, an unsupported -i, an unknown option and,
  // at the end, a -r with no argument.
  EXPECT_NO_THROW(t.ParseOptions("-f flv out.flv -ar x -i in.avi -nosuch 1 -y -r"));
  EXPECT_EQ(t.Foptctx.format, "flv");
  EXPECT_EQ(t.Ffile_overwrite, 1);  // parsing went on after each failure
  // The failed -ar and the argumentless -r stored nothing.
  EXPECT_TRUE(t.Foptctx.audio_sample_rate.empty());
  EXPECT_TRUE(t.Foptctx.frame_rates.empty());
  EXPECT_TRUE(Logged("Invalid option found while parsing options, ignore"));
  // the failed options kept their arguments: "in.avi" and "1" were not taken as stray words
  int stray = 0;
  // Every log line is counted, not just the first match; a count of 1 shows the message appeared
  // once for the whole text.
  for (const TLogLine &l : Lines()) stray += l.text.find("Invalid option found") != std::string::npos;
  EXPECT_EQ(stray, 1);
}

TEST_F(ParseOptionTest, LogLevelAppliesBeforeOtherOptions) {
  TTestOpt t;
  // The log level is process-wide, so it is set to a known start here and restored at the end for
  // the tests that follow.
  FF::av_log_set_level(AV_LOG_INFO);
  // -loglevel comes after -y yet must take effect; "debug" maps to AV_LOG_DEBUG.
  t.ParseOptions("-y -loglevel debug");
  EXPECT_EQ(FF::av_log_get_level(), AV_LOG_DEBUG);
  // -v is accepted as a level row too, and it takes a plain number; 24 is AV_LOG_WARNING's value.
  t.ParseOptions("-v 24");
  EXPECT_EQ(FF::av_log_get_level(), AV_LOG_WARNING);
  FF::av_log_set_level(AV_LOG_INFO);
}

TEST_F(ParseOptionTest, InputContextCarriesRecordingTimeAndStoresAreReset) {
  TTestOpt t;
  // -probesize is not a table row, so it is kept in format_opts as a format option.
  t.ParseOptions("-t 5 -c:v mpeg4 -probesize 32");
  ASSERT_EQ(Dict(t.FOptions.format_opts, "probesize"), "32");
  // Resetting with true treats the parsed options as an input's: per-stream lists and format_opts
  // are cleared, sws_opts is non-null again, and recording_time is kept with a warning for the
  // next output.
  t.uninit_options(true);
  EXPECT_EQ(t.Foptctx.recording_time, 5000000);
  EXPECT_TRUE(t.Foptctx.codec_names.empty());
  EXPECT_EQ(t.FOptions.format_opts, nullptr);
  EXPECT_NE(t.FOptions.sws_opts, nullptr);
  EXPECT_TRUE(Logged("-t is not an input option, keeping it for the next output", AV_LOG_WARNING));
  // Resetting with false restores the defaults: kNoValue64 for unset time and size limits, 0.7 for
  // mux_max_delay and kNoValue32 for chapters_input_file.
  t.uninit_options(false);
  EXPECT_EQ(t.Foptctx.recording_time, kNoValue64);
  EXPECT_EQ(t.Foptctx.limit_filesize, kNoValue64);
  EXPECT_FLOAT_EQ(t.Foptctx.mux_max_delay, 0.7f);
  EXPECT_EQ(t.Foptctx.chapters_input_file, kNoValue32);
}

// ---------------------------------------------------------------- presets

TEST_F(ParseOptionTest, PresetLines) {
  TTestOpt t;
  // Lines end in \r\n, \r or \n and may carry surrounding spaces and spaces around =; blank lines
  // and lines starting with # are skipped. vcodec becomes a codec-name entry, while b and g end up
  // in codec_opts under their own names.
  t.ParsePresets("  vcodec=mpeg4<CRLF>b = 500k\r\n# a comment\r\n\r\nacodec=aac\rg=25  ");
  EXPECT_EQ(Spec(t.Foptctx.codec_names, 0), "v=mpeg4");
  EXPECT_EQ(Spec(t.Foptctx.codec_names, 1), "a=aac");
  EXPECT_EQ(Dict(t.FOptions.codec_opts, "b"), "500k");
  EXPECT_EQ(Dict(t.FOptions.codec_opts, "g"), "25");

  try {
    TTestOpt u;
    // A key with an empty value is a syntax error that quotes the whole line.
    u.ParsePresets("g=25\nnovalue=\n");
    ADD_FAILURE();
  } catch (const FFmpegException &e) {
    EXPECT_STREQ(e.what(), "Invalid syntax: \"novalue=\"");
  }
  try {
    TTestOpt u;
    // An unknown key gives two messages joined by a newline: the lookup failure, then the line
    // with how it was split into key and value.
    u.ParsePresets("nosuch=1");
    ADD_FAILURE();
  } catch (const FFmpegException &e) {
    EXPECT_STREQ(e.what(),
                 "Unrecognized option \"nosuch\"\n"
                 "Invalid option or argument: \"nosuch=1\", parsed as \"nosuch\" = \"1\"");
  }

  TTestOpt v;
  v.HaltOnInvalidOption = false;
  // Without halting, the line with an empty key and the unknown key are logged at error level and
  // skipped, and the later g=12 still applies.
  EXPECT_NO_THROW(v.ParsePresets("=1\nnosuch=1\ng=12"));
  EXPECT_EQ(Dict(v.FOptions.codec_opts, "g"), "12");
  EXPECT_TRUE(Logged("Invalid syntax: \"=1\"", AV_LOG_ERROR));
  EXPECT_TRUE(Logged("Invalid option or argument: \"nosuch=1\"", AV_LOG_ERROR));
}

// ---------------------------------------------------------------- the recorder's texts

namespace {

// A program format with the private options the recorder's inputs use.
struct TOptTestPriv {
  // The AVClass pointer comes first, as the AVOption functions expect it at the start of private
  // data.
  const AVClass *cls;
  char *input_type;
  int64_t pause_pointer;
};
// The third element is never filled and stays zero, so it ends the option list at a null name.
AVOption kPrivOptions[3];
AVClass kPrivClass;

// Writes the same values on every call and returns the same address each time.
const AVClass *PrivClass() {
  kPrivOptions[0].name = "input_type";
  kPrivOptions[0].help = "";
  kPrivOptions[0].offset = offsetof(TOptTestPriv, input_type);
  kPrivOptions[0].type = AV_OPT_TYPE_STRING;
  kPrivOptions[0].flags = AV_OPT_FLAG_DECODING_PARAM;
  kPrivOptions[1].name = "pause_pointer";
  kPrivOptions[1].help = "";
  kPrivOptions[1].offset = offsetof(TOptTestPriv, pause_pointer);
  kPrivOptions[1].type = AV_OPT_TYPE_INT64;
  // Sets the upper bound to INT64_MAX so large values pass; the lower bound stays 0 from
  // zero-initialisation.
  kPrivOptions[1].max = static_cast<double>(INT64_MAX);
  kPrivOptions[1].flags = AV_OPT_FLAG_DECODING_PARAM;
  kPrivClass.class_name = "optestinput";
  kPrivClass.item_name = FF::av_default_item_name;
  kPrivClass.option = kPrivOptions;
  kPrivClass.version = LIBAVUTIL_VERSION_INT;
  kPrivClass.category = AV_CLASS_CATEGORY_INPUT;
  return &kPrivClass;
}
// Opening the format fails with ENOSYS and reading reports end of file; the format serves only for
// option lookup.
int NoHeader(AVFormatContext *) { return AVERROR(ENOSYS); }
int NoPacket(AVFormatContext *, AVPacket *) { return AVERROR_EOF; }

}  // namespace

TEST_F(ParseOptionTest, RecorderInputTextsLandInTheirPlaces) {
  TInputFormatDef def;
  def.name = "optestinput";
  def.long_name = "option test input";
  // AVFMT_NOFILE: no file is opened for this format.
  def.flags = AVFMT_NOFILE;
  // With the private class set, -input_type and -pause_pointer, which are not table rows, are
  // accepted and kept in format_opts.
  def.priv_class = PrivClass();
  def.priv_data_size = sizeof(TOptTestPriv);
  def.read_header = NoHeader;
  def.read_packet = NoPacket;
  // Registered before parsing, so -f optestinput names a known format.
  RegisterInputFormat(def);

  TTestOpt screen;  // the painted screen frames
  screen.ParseOptions("-f optestinput -re -input_type canvas -pix_fmt bgr24 -r 15/1 -s 640x480");
  EXPECT_EQ(screen.Foptctx.format, "optestinput");
  EXPECT_EQ(screen.Foptctx.rate_emu, 1);
  // The private option's value is kept as text in format_opts, not as a table row field.
  EXPECT_EQ(Dict(screen.FOptions.format_opts, "input_type"), "canvas");
  EXPECT_EQ(Spec(screen.Foptctx.frame_pix_fmts), "=bgr24");
  EXPECT_EQ(Spec(screen.Foptctx.frame_rates), "=15/1");
  EXPECT_EQ(Spec(screen.Foptctx.frame_sizes), "=640x480");

  TTestOpt sound;  // the default recording device
  sound.ParseOptions("-f optestinput -pause_pointer 140737488355328 -ar 44100 -ac 2 -sample_fmt s16");
  // The 64-bit value is kept as the exact text given.
  EXPECT_EQ(Dict(sound.FOptions.format_opts, "pause_pointer"), "140737488355328");
  EXPECT_EQ(Spec(sound.Foptctx.audio_sample_rate), "=44100");
  EXPECT_EQ(Spec(sound.Foptctx.audio_channels), "=2");
  EXPECT_EQ(Spec(sound.Foptctx.sample_fmts), "=s16");

  // For the v4l2 and pulse formats the probe options are plain format options too, each stored as
  // text.
  for (const char *text : {"-f v4l2 -fpsprobesize 0 -probesize 32", "-f pulse -fpsprobesize 0 -probesize 32"}) {
    TTestOpt dev;  // camera and named sound device
    dev.ParseOptions(text);
    EXPECT_EQ(Dict(dev.FOptions.format_opts, "fpsprobesize"), "0") << text;
    EXPECT_EQ(Dict(dev.FOptions.format_opts, "probesize"), "32") << text;
  }
}

TEST_F(ParseOptionTest, RecorderOutputTextsLandInTheirPlaces) {
  struct Case {
    const char *text;
    const char *audio_codec, *video_codec, *format, *rate;
  } cases[] = {
      {"-c:a wmav2 -ac 2 -ar 44100 -b:a 128k -c:v msmpeg4 -s 640x480 -b:v 10000k -r 15/1", "a=wmav2", "v=msmpeg4",
       "", "=44100"},
      {"-c:a aac -strict experimental -ac 2 -ar 44100 -b:a 128k -c:v mpeg4 -s 640x480 -b:v 10000k -r 15/1",
       "a=aac", "v=mpeg4", "", "=44100"},
      {"-f flv -ac 2 -ar 22050 -b:a 128k -s 640x480 -b:v 10000k -r 15/1", "<none>", "<none>", "flv", "=22050"},
  };
  for (const Case &c : cases) {
    TTestOpt t;
    t.ParseOptions(c.text);
    const TOptionsContext &o = t.Foptctx;
    // The third case has no codec options, so both codec entries are expected absent; otherwise
    // audio sits at index 0 and video at 1, in command order.
    const bool has_codecs = std::strcmp(c.audio_codec, "<none>") != 0;
    EXPECT_EQ(Spec(o.codec_names, 0), c.audio_codec) << c.text;
    EXPECT_EQ(Spec(o.codec_names, 1), has_codecs ? c.video_codec : "<none>") << c.text;
    EXPECT_EQ(o.format, c.format) << c.text;
    EXPECT_EQ(Spec(o.audio_channels), "=2") << c.text;
    EXPECT_EQ(Spec(o.audio_sample_rate), c.rate) << c.text;
    EXPECT_EQ(Spec(o.frame_sizes), "=640x480") << c.text;
    EXPECT_EQ(Spec(o.frame_rates), "=15/1") << c.text;
    // Bit rates reach codec_opts under their full spec'd keys b:a and b:v.
    EXPECT_EQ(Dict(t.FOptions.codec_opts, "b:a"), "128k") << c.text;
    EXPECT_EQ(Dict(t.FOptions.codec_opts, "b:v"), "10000k") << c.text;
    if (std::strstr(c.text, "-strict")) {
      // -strict is not a table row and goes to codec_opts as a codec option.
      EXPECT_EQ(Dict(t.FOptions.codec_opts, "strict"), "experimental");
    }
  }
  TTestOpt cam;  // the camera preview hook word is read by the encoder, skipped here
  // -VideoInputHook takes no argument, so -b:v is still read as the next option.
  cam.ParseOptions("-c:v mpeg4 -VideoInputHook -b:v 10000k");
  EXPECT_EQ(Dict(cam.FOptions.codec_opts, "b:v"), "10000k");
}

TEST_F(ParseOptionTest, TargetsSetTheirFormatCodecsAndSizes) {
  struct Case {
    const char *target, *format, *video, *audio, *size, *rate;
  } cases[] = {
      {"pal-vcd", "vcd", "v=mpeg1video", "a=mp2", "=352x288", "=25"},
      {"ntsc-svcd", "svcd", "v=mpeg2video", "a=mp2", "=480x480", "=30000/1001"},
      {"film-dvd", "dvd", "v=mpeg2video", "a=ac3", "=720x480", "=24000/1001"},
      {"pal-dv50", "dv", "<none>", "<none>", "=720x576", "=25"},
  };
  for (const Case &c : cases) {
    TTestOpt t;
    // The word before the dash is the norm and the rest the kind; together they set format, codec
    // names, frame size and rate.
    t.ParseOptions(std::string("-target ") + c.target);
    EXPECT_EQ(t.Foptctx.format, c.format) << c.target;
    // The video codec sits at index 0 and audio at 1; pal-dv50 sets neither codec.
    EXPECT_EQ(Spec(t.Foptctx.codec_names, 0), c.video) << c.target;
    EXPECT_EQ(Spec(t.Foptctx.codec_names, 1), c.audio) << c.target;
    EXPECT_EQ(Spec(t.Foptctx.frame_sizes), c.size) << c.target;
    EXPECT_EQ(Spec(t.Foptctx.frame_rates), c.rate) << c.target;
  }
  TTestOpt dvd;
  dvd.ParseOptions("-target pal-dvd");
  // pal-dvd also writes the video bit rate and mux rate into the dictionaries as text, and sets
  // the audio sample rate.
  EXPECT_EQ(Dict(dvd.FOptions.codec_opts, "b:v"), "6000000");
  EXPECT_EQ(Dict(dvd.FOptions.format_opts, "muxrate"), "10080000");
  EXPECT_EQ(Spec(dvd.Foptctx.audio_sample_rate), "=48000");
}
