// The option table, in the order the lookup scans it.
#include <vector>

#include "options/FFmpegOpt.h"

// One instantiation per TOptionsContext member M, so a plain function pointer in the table can
// locate that member inside any context passed in.
template <auto M>
static void *CtxField(TOptionsContext &o) {
  return &(o.*M);
}
// Does the same as CtxField for members of the options object itself.
template <auto M>
static void *ObjField(TCustomFFmpegOpt &t) {
  return &(t.*M);
}

// Collects rows in call order. H rows dispatch to a member handler, C rows store into a
// TOptionsContext member, and G rows store into a TCustomFFmpegOpt member. Each row sets only one
// of handler, ctx_field or obj_field and leaves the others default.
struct TOptionTableBuilder {
  using T = TCustomFFmpegOpt;
  using O = TOptionsContext;
  std::vector<TOptionDef> rows;

  // Adds a row whose argument goes to handler h; argname is only used in help text.
  void H(const char *name, uint32_t flags, TOptionHandler h, const char *help, const char *argname = nullptr) {
    TOptionDef d;
    d.name = name;
    d.flags = flags;
    d.handler = h;
    d.help = help;
    d.argname = argname;
    rows.push_back(d);
  }
  // Adds a row that writes into member M of the options context passed at parse time.
  template <auto M>
  void C(const char *name, uint32_t flags, const char *help, const char *argname = nullptr) {
    TOptionDef d;
    d.name = name;
    d.flags = flags;
    d.ctx_field = &CtxField<M>;
    d.help = help;
    d.argname = argname;
    rows.push_back(d);
  }
  // Adds a row that writes into member M of the options object itself.
  template <auto M>
  void G(const char *name, uint32_t flags, const char *help, const char *argname = nullptr) {
    TOptionDef d;
    d.name = name;
    d.flags = flags;
    d.obj_field = &ObjField<M>;
    d.help = help;
    d.argname = argname;
    rows.push_back(d);
  }

  // The calls run in table order. Since the table is scanned in that order, a row placed earlier
  // is seen first.
  void Build() {
    // informational options: accepted and ignored
    for (const char *n : {"L", "h", "?", "help", "-help", "version", "formats", "codecs", "decoders", "encoders",
                          "bsfs", "protocols", "filters", "pix_fmts", "layouts", "sample_fmts"}) {
      // Help text is picked by first character: 'L' gives license; 'h', '?' and '-' cover "h",
      // "?", "help" and "-help"; "version" is matched whole; every other name gets "show available
      // items".
      const char *help = n[0] == 'L' ? "show license"
                         : (n[0] == 'h' || n[0] == '?' || n[0] == '-') ? "show help"
                         : std::string_view(n) == "version" ? "show version"
                                                            : "show available items";
      H(n, OPT_EXIT, &T::opt_ignored, help);
    }
    // "loglevel" and "v" are two names for the same handler.
    H("loglevel", HAS_ARG, &T::opt_loglevel, "set libav* logging level", "loglevel");
    H("v", HAS_ARG, &T::opt_loglevel, "set libav* logging level", "loglevel");
    H("debug", HAS_ARG, &T::opt_codec_debug, "set debug flags", "flags");
    H("fdebug", HAS_ARG, &T::opt_default, "set debug flags", "flags");
    // Recognised names routed to opt_refused; "i", "pre", "benchmark", "benchmark_all" and
    // "timelimit" below go there too.
    H("report", 0, &T::opt_refused, "generate a report");
    H("max_alloc", HAS_ARG, &T::opt_max_alloc, "set maximum size of a single allocated block", "bytes");
    H("cpuflags", HAS_ARG | OPT_EXPERT, &T::opt_cpuflags, "force specific cpu flags", "flags");

    C<&O::format>("f", HAS_ARG | OPT_STRING | OPT_OFFSET, "force format", "fmt");
    H("i", HAS_ARG, &T::opt_refused, "input file name", "filename");
    // "y" and "n" are plain booleans on the object.
    G<&T::Ffile_overwrite>("y", OPT_BOOL, "overwrite output files");
    G<&T::Fno_file_overwrite>("n", OPT_BOOL, "do not overwrite output files");
    // "c" and "codec" fill the same per-stream list that choose_encoder matches against each
    // stream.
    C<&O::codec_names>("c", HAS_ARG | OPT_STRING | OPT_SPEC, "codec name", "codec");
    C<&O::codec_names>("codec", HAS_ARG | OPT_STRING | OPT_SPEC, "codec name", "codec");
    H("pre", HAS_ARG, &T::opt_refused, "preset name", "preset");
    H("map", HAS_ARG | OPT_EXPERT | OPT_PERFILE, &T::opt_map, "set input stream mapping",
      "[-]input_file_id[:stream_specifier][,sync_file_id[:stream_specifier]]");
    H("map_channel", HAS_ARG | OPT_EXPERT | OPT_PERFILE, &T::opt_map_channel,
      "map an audio channel from one stream to another", "file.stream.channel[:syncfile.syncstream]");
    C<&O::metadata_map>("map_metadata", HAS_ARG | OPT_STRING | OPT_SPEC,
                        "set metadata information of outfile from infile", "outfile[,metadata]:infile[,metadata]");
    C<&O::chapters_input_file>("map_chapters", HAS_ARG | OPT_INT | OPT_EXPERT | OPT_OFFSET, "set chapters mapping",
                               "input_file_index");
    // Each pair below writes one field: the first name parses a time string (OPT_TIME), the second
    // takes a raw 64-bit integer; "ss" and "itsoffset" follow the same pattern.
    static const char *const kDurationHelp = "record or transcode \"duration\" seconds of audio/video";
    C<&O::recording_time>("t", HAS_ARG | OPT_TIME | OPT_OFFSET, kDurationHelp, "duration");
    C<&O::recording_time>("t_microsecond", HAS_ARG | OPT_INT64 | OPT_OFFSET, kDurationHelp, "duration");
    C<&O::limit_filesize>("fs", HAS_ARG | OPT_INT64 | OPT_OFFSET, "set the limit file size in bytes", "limit_size");
    C<&O::start_time>("ss", HAS_ARG | OPT_TIME | OPT_OFFSET, "set the start time offset", "time_off");
    C<&O::start_time>("ss_microsecond", HAS_ARG | OPT_INT64 | OPT_OFFSET, "set the start time offset", "time_off");
    C<&O::input_ts_offset>("itsoffset", HAS_ARG | OPT_TIME | OPT_OFFSET | OPT_EXPERT, "set the input ts offset",
                           "time_off");
    C<&O::input_ts_offset>("itsoffset_microsecond", HAS_ARG | OPT_EXPERT | OPT_OFFSET | OPT_INT64,
                           "set the input ts offset", "time_off");
    C<&O::ts_scale>("itsscale", HAS_ARG | OPT_DOUBLE | OPT_SPEC | OPT_EXPERT, "set the input ts scale", "scale");
    H("timestamp", HAS_ARG | OPT_PERFILE, &T::opt_recording_timestamp,
      "set the recording timestamp ('now' to set the current time)", "time");
    C<&O::metadata>("metadata", HAS_ARG | OPT_STRING | OPT_SPEC, "add metadata", "string=string");
    H("dframes", HAS_ARG | OPT_PERFILE, &T::opt_data_frames, "set the number of data frames to record", "number");
    H("benchmark", 0, &T::opt_refused, "add timings for benchmarking");
    H("benchmark_all", 0, &T::opt_refused, "add timings for each task");
    H("progress", HAS_ARG | OPT_EXPERT, &T::opt_progress, "write program-readable progress information", "url");
    H("timelimit", HAS_ARG, &T::opt_refused, "set max runtime in seconds", "limit");
    G<&T::Fdo_pkt_dump>("dump", OPT_BOOL | OPT_EXPERT, "dump each input packet");
    G<&T::Fdo_hex_dump>("hex", OPT_BOOL | OPT_EXPERT, "when dumping packets, also dump the payload");
    C<&O::rate_emu>("re", OPT_BOOL | OPT_EXPERT | OPT_OFFSET, "read input at native frame rate");
    H("target", HAS_ARG | OPT_PERFILE, &T::opt_target,
      "specify target file type (\"vcd\", \"svcd\", \"dvd\", \"dv\", \"dv50\", \"pal-vcd\", \"ntsc-svcd\", ...)",
      "type");
    H("vsync", HAS_ARG | OPT_EXPERT, &T::opt_vsync, "video sync method", "");
    G<&T::Faudio_sync_method>("async", HAS_ARG | OPT_INT | OPT_EXPERT, "audio sync method", "");
    G<&T::Faudio_drift_threshold>("adrift_threshold", HAS_ARG | OPT_FLOAT | OPT_EXPERT, "audio drift threshold",
                                  "threshold");
    G<&T::Fcopy_ts>("copyts", OPT_BOOL | OPT_EXPERT, "copy timestamps");
    G<&T::Fcopy_tb>("copytb", HAS_ARG | OPT_INT | OPT_EXPERT, "copy input stream time base when stream copying",
                    "mode");
    G<&T::Fdts_delta_threshold>("dts_delta_threshold", HAS_ARG | OPT_FLOAT | OPT_EXPERT,
                                "timestamp discontinuity delta threshold", "threshold");
    G<&T::Fdts_error_threshold>("dts_error_threshold", HAS_ARG | OPT_FLOAT | OPT_EXPERT,
                                "timestamp error delta threshold", "threshold");
    G<&T::Fexit_on_error>("xerror", OPT_BOOL, "exit on error", "error");
    C<&O::copy_initial_nonkeyframes>("copyinkf", OPT_BOOL | OPT_EXPERT | OPT_SPEC, "copy initial non-keyframes");
    C<&O::copy_prior_start>("copypriorss", OPT_INT | HAS_ARG | OPT_EXPERT | OPT_SPEC,
                            "copy or discard frames before start time");
    // "frames", "tag" and "q" fill per-stream lists that new_output_stream reads as max_frames,
    // the codec tag and the fixed quality.
    C<&O::max_frames>("frames", OPT_INT64 | HAS_ARG | OPT_SPEC, "set the number of frames to record", "number");
    C<&O::codec_tags>("tag", OPT_STRING | HAS_ARG | OPT_SPEC | OPT_EXPERT, "force codec tag/fourcc", "fourcc/tag");
    C<&O::qscale>("q", HAS_ARG | OPT_EXPERT | OPT_DOUBLE | OPT_SPEC, "use fixed quality scale (VBR)", "q");
    // "qscale" goes through a handler, while "q" above writes the per-stream field directly.
    H("qscale", HAS_ARG | OPT_EXPERT | OPT_PERFILE, &T::opt_qscale, "use fixed quality scale (VBR)", "q");
    H("profile", HAS_ARG | OPT_EXPERT | OPT_PERFILE, &T::opt_profile, "set profile", "profile");
    // Read by the video and audio creators, which raise if it matches a stream-copied output.
    C<&O::filters>("filter", HAS_ARG | OPT_STRING | OPT_SPEC, "set stream filterchain", "filter_list");
    H("filter_complex", HAS_ARG | OPT_EXPERT, &T::opt_filter_complex, "create a complex filtergraph",
      "graph_description");
    G<&T::Fprint_stats>("stats", OPT_BOOL, "print progress report during encoding");
    H("attach", HAS_ARG | OPT_PERFILE, &T::opt_attach, "add an attachment to the output file", "filename");
    C<&O::dump_attachment>("dump_attachment", HAS_ARG | OPT_STRING | OPT_SPEC, "extract an attachment into a file",
                           "filename");

    // video
    H("vframes", OPT_VIDEO | HAS_ARG | OPT_PERFILE, &T::opt_video_frames, "set the number of video frames to record",
      "number");
    // "r" is read for copied video as well as encoded video.
    C<&O::frame_rates>("r", OPT_VIDEO | HAS_ARG | OPT_STRING | OPT_SPEC,
                       "set frame rate (Hz value, fraction or abbreviation)", "rate");
    // Flagged for video and subtitles because both the video and subtitle creators read
    // frame_sizes.
    C<&O::frame_sizes>("s", OPT_VIDEO | OPT_SUBTITLE | HAS_ARG | OPT_STRING | OPT_SPEC,
                       "set frame size (WxH or abbreviation)", "size");
    C<&O::frame_aspect_ratios>("aspect", OPT_VIDEO | HAS_ARG | OPT_STRING | OPT_SPEC,
                               "set aspect ratio (4:3, 16:9 or 1.3333, 1.7777)", "aspect");
    C<&O::frame_pix_fmts>("pix_fmt", OPT_VIDEO | HAS_ARG | OPT_EXPERT | OPT_STRING | OPT_SPEC, "set pixel format",
                          "format");
    G<&T::Fframe_bits_per_raw_sample>("bits_per_raw_sample", OPT_VIDEO | OPT_INT | HAS_ARG,
                                      "set the number of bits per raw sample", "number");
    // Adds four crop rows and four pad rows that share one handler each; "padcolor" joins the pad
    // handler below.
    for (const char *n : {"croptop", "cropbottom", "cropleft", "cropright"})
      H(n, OPT_VIDEO | HAS_ARG, &T::opt_removed_crop, "Removed, use the crop filter instead", "size");
    for (const char *n : {"padtop", "padbottom", "padleft", "padright"})
      H(n, OPT_VIDEO | HAS_ARG, &T::opt_removed_pad, "Removed, use the pad filter instead", "size");
    H("padcolor", OPT_VIDEO | HAS_ARG, &T::opt_removed_pad, "Removed, use the pad filter instead", "color");
    // Read by new_video_stream, which sets gop_size to 0 when it is on.
    G<&T::Fintra_only>("intra", OPT_VIDEO | OPT_BOOL | OPT_EXPERT, "deprecated use -g 1");
    C<&O::video_disable>("vn", OPT_VIDEO | OPT_BOOL | OPT_OFFSET, "disable video");
    G<&T::Fvideo_discard>("vdt", OPT_VIDEO | OPT_INT | HAS_ARG | OPT_EXPERT, "discard threshold", "n");
    C<&O::rc_overrides>("rc_override", OPT_VIDEO | HAS_ARG | OPT_EXPERT | OPT_STRING | OPT_SPEC,
                        "rate control override for specific intervals", "override");
    H("vcodec", OPT_VIDEO | HAS_ARG | OPT_PERFILE, &T::opt_video_codec, "force video codec ('copy' to copy stream)",
      "codec");
    // Both spellings set the same flag.
    G<&T::Fsame_quant>("sameq", OPT_VIDEO | OPT_BOOL | OPT_EXPERT, "use same quantizer as source (implies VBR)");
    G<&T::Fsame_quant>("same_quant", OPT_VIDEO | OPT_BOOL | OPT_EXPERT, "use same quantizer as source (implies VBR)");
    H("timecode", OPT_VIDEO | HAS_ARG | OPT_PERFILE, &T::opt_timecode, "set initial TimeCode value.",
      "hh:mm:ss[:;.]ff");
    // Read as bit flags in new_video_stream, so 3 turns on both passes.
    C<&O::pass>("pass", OPT_VIDEO | HAS_ARG | OPT_SPEC | OPT_INT, "select the pass number (1 to 3)", "n");
    C<&O::passlogfiles>("passlogfile", OPT_VIDEO | HAS_ARG | OPT_STRING | OPT_EXPERT | OPT_SPEC,
                        "select two pass log file name prefix", "prefix");
    G<&T::Fdo_deinterlace>("deinterlace", OPT_VIDEO | OPT_BOOL | OPT_EXPERT, "deinterlace pictures");
    G<&T::Fdo_psnr>("psnr", OPT_VIDEO | OPT_BOOL | OPT_EXPERT, "calculate PSNR of compressed frames");
    H("vstats", OPT_VIDEO | OPT_EXPERT, &T::opt_vstats, "dump video coding statistics to file");
    H("vstats_file", OPT_VIDEO | HAS_ARG | OPT_EXPERT, &T::opt_vstats_file, "dump video coding statistics to file",
      "file");
    H("vf", OPT_VIDEO | HAS_ARG | OPT_PERFILE, &T::opt_video_filters, "video filters", "filter list");
    C<&O::intra_matrices>("intra_matrix", OPT_VIDEO | HAS_ARG | OPT_EXPERT | OPT_STRING | OPT_SPEC,
                          "specify intra matrix coeffs", "matrix");
    C<&O::inter_matrices>("inter_matrix", OPT_VIDEO | HAS_ARG | OPT_EXPERT | OPT_STRING | OPT_SPEC,
                          "specify inter matrix coeffs", "matrix");
    C<&O::top_field_first>("top", OPT_VIDEO | HAS_ARG | OPT_EXPERT | OPT_INT | OPT_SPEC,
                           "top=1/bottom=0/auto=-1 field first", "");
    // new_video_stream subtracts 8 from this value.
    G<&T::Fintra_dc_precision>("dc", OPT_VIDEO | OPT_INT | HAS_ARG | OPT_EXPERT, "intra_dc_precision", "precision");
    // "vtag", "atag", "stag", "absf" and "vbsf" all go to opt_old2new.
    H("vtag", OPT_VIDEO | HAS_ARG | OPT_EXPERT | OPT_PERFILE, &T::opt_old2new, "force video tag/fourcc",
      "fourcc/tag");
    G<&T::Fqp_hist>("qphist", OPT_VIDEO | OPT_BOOL | OPT_EXPERT, "show QP histogram");
    C<&O::force_fps>("force_fps", OPT_VIDEO | OPT_BOOL | OPT_EXPERT | OPT_SPEC,
                     "force the selected framerate, disable the best supported framerate selection");
    H("streamid", OPT_VIDEO | HAS_ARG | OPT_EXPERT | OPT_PERFILE, &T::opt_streamid,
      "set the value of an outfile streamid", "streamIndex:value");
    C<&O::forced_key_frames>("force_key_frames", OPT_VIDEO | OPT_STRING | HAS_ARG | OPT_EXPERT | OPT_SPEC,
                             "force key frames at specified timestamps", "timestamps");
    H("b", OPT_VIDEO | HAS_ARG | OPT_PERFILE, &T::opt_bitrate, "video bitrate (please use -b:v)", "bitrate");

    // audio
    H("aframes", OPT_AUDIO | HAS_ARG | OPT_PERFILE, &T::opt_audio_frames, "set the number of audio frames to record",
      "number");
    H("aq", OPT_AUDIO | HAS_ARG | OPT_PERFILE, &T::opt_audio_qscale, "set audio quality (codec-specific)",
      "quality");
    // "ar" and "ac" are read by new_audio_stream, and only for encoded streams.
    C<&O::audio_sample_rate>("ar", OPT_AUDIO | HAS_ARG | OPT_INT | OPT_SPEC, "set audio sampling rate (in Hz)",
                             "rate");
    C<&O::audio_channels>("ac", OPT_AUDIO | HAS_ARG | OPT_INT | OPT_SPEC, "set number of audio channels",
                          "channels");
    C<&O::audio_disable>("an", OPT_AUDIO | OPT_BOOL | OPT_OFFSET, "disable audio");
    H("acodec", OPT_AUDIO | HAS_ARG | OPT_PERFILE, &T::opt_audio_codec, "force audio codec ('copy' to copy stream)",
      "codec");
    H("atag", OPT_AUDIO | HAS_ARG | OPT_EXPERT | OPT_PERFILE, &T::opt_old2new, "force audio tag/fourcc",
      "fourcc/tag");
    G<&T::Faudio_volume>("vol", OPT_AUDIO | HAS_ARG | OPT_INT, "change audio volume (256=normal)", "volume");
    // An unknown name makes new_audio_stream raise.
    C<&O::sample_fmts>("sample_fmt", OPT_AUDIO | HAS_ARG | OPT_EXPERT | OPT_SPEC | OPT_STRING, "set sample format",
                       "format");
    H("channel_layout", OPT_AUDIO | HAS_ARG | OPT_EXPERT | OPT_PERFILE, &T::opt_channel_layout, "set channel layout",
      "layout");
    H("af", OPT_AUDIO | HAS_ARG | OPT_PERFILE, &T::opt_audio_filters, "audio filters", "filter list");

    // subtitles
    C<&O::subtitle_disable>("sn", OPT_SUBTITLE | OPT_BOOL | OPT_OFFSET, "disable subtitle");
    H("scodec", OPT_SUBTITLE | HAS_ARG | OPT_PERFILE, &T::opt_subtitle_codec,
      "force subtitle codec ('copy' to copy stream)", "codec");
    H("stag", OPT_SUBTITLE | HAS_ARG | OPT_EXPERT | OPT_PERFILE, &T::opt_old2new, "force subtitle tag/fourcc",
      "fourcc/tag");
    C<&O::fix_sub_duration>("fix_sub_duration", OPT_BOOL | OPT_EXPERT | OPT_SUBTITLE | OPT_SPEC,
                            "fix subtitles duration");

    // grabbing
    H("vc", HAS_ARG | OPT_EXPERT | OPT_VIDEO, &T::opt_video_channel, "deprecated, use -channel", "channel");
    H("tvstd", HAS_ARG | OPT_EXPERT | OPT_VIDEO, &T::opt_video_standard, "deprecated, use -standard", "standard");
    G<&T::Finput_sync>("isync", OPT_BOOL | OPT_EXPERT, "this option is deprecated and does nothing", "");

    // muxer
    C<&O::mux_max_delay>("muxdelay", OPT_FLOAT | HAS_ARG | OPT_EXPERT | OPT_OFFSET,
                         "set the maximum demux-decode delay", "seconds");
    C<&O::mux_preload>("muxpreload", OPT_FLOAT | HAS_ARG | OPT_EXPERT | OPT_OFFSET,
                       "set the initial demux-decode delay", "seconds");
    // A comma-separated string that new_output_stream splits, skipping empty names.
    C<&O::bitstream_filters>("bsf", HAS_ARG | OPT_STRING | OPT_SPEC | OPT_EXPERT,
                             "A comma-separated list of bitstream filters", "bitstream_filters");
    H("absf", HAS_ARG | OPT_AUDIO | OPT_EXPERT | OPT_PERFILE, &T::opt_old2new, "deprecated",
      "audio bitstream_filters");
    H("vbsf", HAS_ARG | OPT_VIDEO | OPT_EXPERT | OPT_PERFILE, &T::opt_old2new, "deprecated",
      "video bitstream_filters");
    // The four preset rows share one handler and differ only in their media-type flag.
    H("apre", HAS_ARG | OPT_AUDIO | OPT_EXPERT | OPT_PERFILE, &T::opt_preset,
      "set the audio options to the indicated preset", "preset");
    H("vpre", OPT_VIDEO | HAS_ARG | OPT_EXPERT | OPT_PERFILE, &T::opt_preset,
      "set the video options to the indicated preset", "preset");
    H("spre", HAS_ARG | OPT_SUBTITLE | OPT_EXPERT | OPT_PERFILE, &T::opt_preset,
      "set the subtitle options to the indicated preset", "preset");
    H("fpre", HAS_ARG | OPT_EXPERT | OPT_PERFILE, &T::opt_preset, "set options from indicated preset file",
      "filename");

    // data
    H("dcodec", HAS_ARG | OPT_DATA | OPT_PERFILE | OPT_EXPERT, &T::opt_data_codec,
      "force data codec ('copy' to copy stream)", "codec");
    C<&O::data_disable>("dn", OPT_BOOL | OPT_VIDEO | OPT_OFFSET, "disable data");

    // the engine's own
    H("vhook", HAS_ARG | OPT_EXPERT | OPT_VIDEO, &T::opt_vhook, "insert video processing module", "module");
    H("VideoHookBitsPixel", HAS_ARG | OPT_EXPERT | OPT_VIDEO, &T::opt_hook_bits_pixel, "VideoHookBitsPixel", "bpp");
    H("TimeStart", HAS_ARG | OPT_EXPERT, &T::opt_time_start, "TimeStart");
    H("timestart", HAS_ARG | OPT_EXPERT, &T::opt_time_start, "timestart");
    H("TimeLength", HAS_ARG | OPT_EXPERT, &T::opt_time_length, "TimeLength");
    H("timelength", HAS_ARG | OPT_EXPERT, &T::opt_time_length, "timelength");
    // Words the encoder component reads from the output text itself.
    for (const char *n : {"AudioHook", "VideoInputHook", "VideoOutputHook", "FrameInputHook", "FrameOutputHook", "Join"})
      H(n, OPT_EXIT, &T::opt_skipped, n);
    // the output ends with its shortest stream (the loop honours it; the row makes it reachable)
    C<&O::shortest>("shortest", OPT_BOOL | OPT_OFFSET | OPT_EXPERT, "finish encoding within shortest input");

    // Placed after every named row, so a scan in table order reaches it last.
    H("default", HAS_ARG | OPT_AUDIO | OPT_VIDEO | OPT_EXPERT, &T::opt_default, "generic catch all option", "");
    // options() hands out a bare pointer with no length, so a value-initialised row marks the end.
    rows.push_back(TOptionDef{});  // end of table
  }
};

// Builds the table once, on the first call; initialisation of a function-local static is
// thread-safe. The returned pointer then stays valid for the rest of the program, because the
// vector is never changed again.
const TOptionDef *TCustomFFmpegOpt::options() {
  static const std::vector<TOptionDef> table = [] {
    TOptionTableBuilder b;
    b.Build();
    return b.rows;
  }();
  return table.data();
}
