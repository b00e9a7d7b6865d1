// TCustomFFmpegOpt: the option layer of a transcoding task.
//
// Turns FFmpeg command-line style option text (one text per file) into the
// per-file option context, the task's global settings and the option stores
// handed to the FFmpeg libraries, and consumes that context to open inputs and
// create outputs (FFmpegOptInput.cpp, FFmpegOptOutput.cpp, FFmpegOptJoin.cpp).
// The transcoder (TCustomFFmpeg) derives from it and runs the loop on the
// records built here.
//
// Per task: for each input ParseOptions(text), ParsePresets(text),
// opt_input_file(nullptr, name); then for the output ParseOptions,
// ParsePresets, opt_output_file(name, join) and, after a join output,
// UpdateJoinMode(). Set FReadTimeout/FWriteTimeout before each call. The
// simple filter graph of every encoded audio/video output stream is created
// (init_simple_filtergraph) but built into an FFmpeg graph only by
// configure_filtergraph, which the transcoder calls when it starts.
//
// Threads: parsing and the input/output setup run on the thread that adds the
// task, before the task's worker starts. The interrupt callbacks run on
// whatever thread does the I/O; they read FBroken, the stamps and the time-outs
// without a lock (FBroken is atomic because another thread sets it).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/FFException.h"
#include "options/FFmpegOptTypes.h"
#include "options/FFUtils.h"

// Flag bits of an option row.
enum : uint32_t {
  HAS_ARG = 0x1,
  OPT_BOOL = 0x2,
  OPT_EXPERT = 0x4,
  OPT_STRING = 0x8,
  OPT_VIDEO = 0x10,
  OPT_AUDIO = 0x20,
  OPT_INT = 0x80,
  OPT_FLOAT = 0x100,
  OPT_SUBTITLE = 0x200,
  OPT_INT64 = 0x400,
  OPT_EXIT = 0x800,
  OPT_DATA = 0x1000,
  OPT_PERFILE = 0x2000,
  OPT_OFFSET = 0x4000,
  OPT_SPEC = 0x8000,
  OPT_TIME = 0x10000,
  OPT_DOUBLE = 0x20000,
};

class TCustomFFmpegOpt;

// A row handler: (option context, option name as given, argument or nullptr).
// Negative result = failure.
using TOptionHandler = int (TCustomFFmpegOpt::*)(TOptionsContext *o, const char *opt, const char *arg);

// One row of the option table. Exactly one of handler / ctx_field / obj_field is
// set: ctx_field for OPT_OFFSET and OPT_SPEC rows (a field of the option
// context; an OPT_SPEC field is a TSpecifierOpts), obj_field for rows that store
// into a setting of the transcoder, handler for everything else.
struct TOptionDef {
  const char *name = nullptr;
  uint32_t flags = 0;
  TOptionHandler handler = nullptr;
  void *(*ctx_field)(TOptionsContext &) = nullptr;
  void *(*obj_field)(TCustomFFmpegOpt &) = nullptr;
  const char *help = nullptr;
  const char *argname = nullptr;
};

// Text of the last option error; cleared before each option is parsed. One
// process-wide text: two objects parsing at once overwrite each other's message.
extern std::string GOptionError;

// Splits option text into arguments by the C run-time's command-line rules
// (blanks separate; double quotes group and are dropped; 2n backslashes before a
// quote give n backslashes, 2n+1 give n and a literal quote; "" inside quotes is
// a literal quote). No program name is expected at the front.
std::vector<std::string> parse_cmdline(const std::string &text);

using TBeforeFindStreamInfoEvent = std::function<void(TCustomFFmpegOpt *sender, AVFormatContext *ic)>;

class TCustomFFmpegOpt {
 public:
  TCustomFFmpegOpt();
  virtual ~TCustomFFmpegOpt();
  TCustomFFmpegOpt(const TCustomFFmpegOpt &) = delete;
  TCustomFFmpegOpt &operator=(const TCustomFFmpegOpt &) = delete;

  // Parses one file's option text into Foptctx and the option stores. With
  // HaltOnInvalidOption a failure raises FFmpegException(GOptionError).
  void ParseOptions(const std::string &AOptions);
  // Parses "key=value" lines ("<CRLF>" also separates lines).
  void ParsePresets(const std::string &APresets);

  // Looks one option up and stores its value; `arg` is the next argument or
  // nullptr. Result: number of extra arguments consumed (0/1) or a negative
  // error code. Parser errors of values raise FFmpegException.
  int parse_option(TOptionsContext *o, const char *opt, const char *arg);

  // Input/output setup (FFmpegOptInput.cpp, FFmpegOptOutput.cpp, FFmpegOptJoin.cpp).
  int opt_input_file(TOptionsContext *optctx, const std::string &filename);
  int opt_output_file(const std::string &filename, bool AJoinMode);
  int UpdateJoinMode();
  int join_output_file(int input_index);
  // Frees every output stream record and what it owns (a join copy's shared
  // encoder stays with segment 0). Free the filter graphs first: their output
  // filters point at the streams.
  void FreeOutputStreams();
  void FreeFilterGraphs();
  // Everything the option layer built: filter graphs, outputs (I/O closed, an
  // empty output file deleted, no trailer written), output streams, inputs and
  // input streams. The counts become 0; a second call finds nothing.
  void FreeFilesAndStreams();

  // Builds the FFmpeg filter graph of fg (simple chain or -filter_complex
  // text). Raises "Error configuring filter." and the other set-up messages.
  void configure_filtergraph(TFilterGraph *fg);

  // The I/O time-outs are measured on the monotonic clock (av_gettime_relative,
  // µs), so a change of the wall-clock date never cuts a read short. Stamp
  // just before every blocking call that may wait; FLastRead/FLastWrite = 0
  // cancels the running operation, kNoValue64 stops timing.
  static int64_t IOClockNow();
  void StampRead() { FLastRead = IOClockNow(); }
  void StampWrite() { FLastWrite = IOClockNow(); }
  static int read_interrupt_callback(void *opaque);
  static int write_interrupt_callback(void *opaque);

  [[noreturn]] void RaiseException(const std::string &Msg);
  [[noreturn]] void RaiseExceptionFmt(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

  const std::string &LastErrMsg() const { return FLastErrMsg; }
  int64_t OutputDuration() const { return FOutputDuration; }

  // The table, built on first use; ends with a row whose name is nullptr.
  static const TOptionDef *options();
  static const TOptionDef *find_option(const char *name);
  // find_option, then "no" + a row's name, then the row "default".
  static const TOptionDef *lookup_option(const char *opt, bool *bool_value);

  // Resets the option context; after an input "-t" is kept for the next output.
  void uninit_options(bool AIsInput);

  bool HaltOnInvalidOption = true;

  // ---- global settings of the tool
  std::string Fvstats_filename;
  float Faudio_drift_threshold = 0.1f;
  float Fdts_delta_threshold = 10.0f;
  float Fdts_error_threshold = 3600.0f * 30.0f;
  int32_t Faudio_volume = 256;
  int32_t Faudio_sync_method = 0;
  int32_t Fvideo_sync_method = -1;
  int32_t Fdo_deinterlace = 0;
  int32_t Fdo_hex_dump = 0;
  int32_t Fdo_pkt_dump = 0;
  int32_t Fcopy_ts = 0;
  int32_t Fcopy_tb = -1;
  int32_t Fdebug_ts = 0;
  int32_t Fexit_on_error = 0;
  int32_t Fprint_stats = 1;
  int32_t Fqp_hist = 0;
  int32_t Fsame_quant = 0;
  int32_t Fframe_bits_per_raw_sample = 0;
  int32_t Fintra_only = 0;
  int32_t Ffile_overwrite = 0;
  int32_t Fno_file_overwrite = 0;
  int32_t Fvideo_discard = 0;
  int32_t Fintra_dc_precision = 8;
  int32_t Fdo_psnr = 0;
  int32_t Finput_sync = 0;
  AVIOContext *Fprogress_avio = nullptr;  // owned

  // ---- the task's records (owned; freed by FreeOutputStreams / the job's Finalize)
  std::vector<TInputStream *> Finput_streams;
  std::vector<TInputFile *> Finput_files;
  std::vector<TOutputStream *> Foutput_streams;
  std::vector<TOutputFile *> Foutput_files;
  std::vector<TFilterGraph *> Ffiltergraphs;
  int nb_input_streams() const { return static_cast<int>(Finput_streams.size()); }
  int nb_input_files() const { return static_cast<int>(Finput_files.size()); }
  int nb_output_streams() const { return static_cast<int>(Foutput_streams.size()); }
  int nb_output_files() const { return static_cast<int>(Foutput_files.size()); }
  int nb_filtergraphs() const { return static_cast<int>(Ffiltergraphs.size()); }

  TFFOptions FOptions;
  TOptionsContext Foptctx;

  bool FJoinMode = false;
  int32_t Fnb_output_streams_join = 0;
  std::atomic<bool> FBroken{false};
  int32_t FReadTimeout = 30000;   // ms
  int32_t FWriteTimeout = 30000;  // ms
  AVIOInterruptCB FReadCallback{};
  std::atomic<int64_t> FLastRead{kNoValue64};   // µs of av_gettime; kNoValue64 = nothing timed
  AVIOInterruptCB FWriteCallback{};
  // Output files on the local file system are written by a thread of their
  // own (WriteBehind.h): a live recording goes on while the disk holds up.
  bool FWriteBehind = false;
  std::atomic<int64_t> FLastWrite{kNoValue64};
  int64_t FInputDuration = -1;    // µs, -1 unknown
  int64_t FOutputDuration = -1;   // µs, -1 unknown
  std::string FLastErrMsg;
  TBeforeFindStreamInfoEvent FOnBeforeFindStreamInfo;

 protected:
  // Hooks implemented by the transcoder: "vhook" and "VideoHookBitsPixel".
  virtual int add_frame_hooker(const char *opt, const char *arg) = 0;
  virtual int opt_VideoHookBitsPixel(const char *opt, const char *arg) = 0;

  // The engine's log, with this object as sender; level is an AV_LOG_* value.
  void Log(int level, const std::string &text) const;
  void LogFmt(int level, const char *fmt, ...) const __attribute__((format(printf, 3, 4)));

 private:
  friend struct TOptionTableBuilder;
  int DoParseOption(TOptionsContext *o, const char *opt, const char *arg);
  void WriteValue(const TOptionDef &po, void *dst, const char *opt, const char *arg, bool bool_value);

  // ---- row handlers (FFmpegOptHandlers.cpp)
  int opt_ignored(TOptionsContext *o, const char *opt, const char *arg);
  int opt_refused(TOptionsContext *o, const char *opt, const char *arg);
  int opt_skipped(TOptionsContext *o, const char *opt, const char *arg);
  int opt_loglevel(TOptionsContext *o, const char *opt, const char *arg);
  int opt_codec_debug(TOptionsContext *o, const char *opt, const char *arg);
  int opt_max_alloc(TOptionsContext *o, const char *opt, const char *arg);
  int opt_cpuflags(TOptionsContext *o, const char *opt, const char *arg);
  int opt_default(TOptionsContext *o, const char *opt, const char *arg);
  int opt_map(TOptionsContext *o, const char *opt, const char *arg);
  int opt_map_channel(TOptionsContext *o, const char *opt, const char *arg);
  int opt_recording_timestamp(TOptionsContext *o, const char *opt, const char *arg);
  int opt_data_frames(TOptionsContext *o, const char *opt, const char *arg);
  int opt_video_frames(TOptionsContext *o, const char *opt, const char *arg);
  int opt_audio_frames(TOptionsContext *o, const char *opt, const char *arg);
  int opt_progress(TOptionsContext *o, const char *opt, const char *arg);
  int opt_target(TOptionsContext *o, const char *opt, const char *arg);
  int opt_vsync(TOptionsContext *o, const char *opt, const char *arg);
  int opt_qscale(TOptionsContext *o, const char *opt, const char *arg);
  int opt_profile(TOptionsContext *o, const char *opt, const char *arg);
  int opt_filter_complex(TOptionsContext *o, const char *opt, const char *arg);
  int opt_attach(TOptionsContext *o, const char *opt, const char *arg);
  int opt_removed_crop(TOptionsContext *o, const char *opt, const char *arg);
  int opt_removed_pad(TOptionsContext *o, const char *opt, const char *arg);
  int opt_video_codec(TOptionsContext *o, const char *opt, const char *arg);
  int opt_audio_codec(TOptionsContext *o, const char *opt, const char *arg);
  int opt_subtitle_codec(TOptionsContext *o, const char *opt, const char *arg);
  int opt_data_codec(TOptionsContext *o, const char *opt, const char *arg);
  int opt_timecode(TOptionsContext *o, const char *opt, const char *arg);
  int opt_vstats(TOptionsContext *o, const char *opt, const char *arg);
  int opt_vstats_file(TOptionsContext *o, const char *opt, const char *arg);
  int opt_video_filters(TOptionsContext *o, const char *opt, const char *arg);
  int opt_audio_filters(TOptionsContext *o, const char *opt, const char *arg);
  int opt_old2new(TOptionsContext *o, const char *opt, const char *arg);
  int opt_streamid(TOptionsContext *o, const char *opt, const char *arg);
  int opt_bitrate(TOptionsContext *o, const char *opt, const char *arg);
  int opt_audio_qscale(TOptionsContext *o, const char *opt, const char *arg);
  int opt_channel_layout(TOptionsContext *o, const char *opt, const char *arg);
  int opt_video_channel(TOptionsContext *o, const char *opt, const char *arg);
  int opt_video_standard(TOptionsContext *o, const char *opt, const char *arg);
  int opt_preset(TOptionsContext *o, const char *opt, const char *arg);
  int opt_vhook(TOptionsContext *o, const char *opt, const char *arg);
  int opt_hook_bits_pixel(TOptionsContext *o, const char *opt, const char *arg);
  int opt_time_start(TOptionsContext *o, const char *opt, const char *arg);
  int opt_time_length(TOptionsContext *o, const char *opt, const char *arg);
  // ---- output streams (FFmpegOptStreams.cpp)
  TOutputStream *new_output_stream(TOptionsContext *o, AVFormatContext *oc, AVMediaType type, int source_index);
  TOutputStream *new_video_stream(TOptionsContext *o, AVFormatContext *oc, int source_index);
  TOutputStream *new_audio_stream(TOptionsContext *o, AVFormatContext *oc, int source_index);
  TOutputStream *new_data_stream(TOptionsContext *o, AVFormatContext *oc, int source_index);
  TOutputStream *new_attachment_stream(TOptionsContext *o, AVFormatContext *oc, int source_index);
  TOutputStream *new_subtitle_stream(TOptionsContext *o, AVFormatContext *oc, int source_index);
  TOutputStream *new_stream_of_type(TOptionsContext *o, AVFormatContext *oc, AVMediaType type, int source_index);
  void FreeOutputStream(TOutputStream *ost);

  // ---- filter graphs (FFmpegOptFilters.cpp)
  TFilterGraph *init_simple_filtergraph(TInputStream *ist, TOutputStream *ost);
  void init_input_filter(TFilterGraph *fg, AVFilterInOut *in);
  void init_complex_filtergraph(TFilterGraph *fg);
  int configure_complex_filters();
  void init_output_filter(TOutputFilter *ofilter, TOptionsContext *o, AVFormatContext *oc);
  void RefuseFilterOnCopy(TOptionsContext *o, AVFormatContext *oc, TOutputStream *ost, const char *kind);
  void InsertFilter(AVFilterGraph *graph, AVFilterContext *&last, int &pad, const char *filter_name,
                    const std::string &instance, const std::string &args);
  void configure_input_filter(TFilterGraph *fg, TInputFilter *ifilter, AVFilterInOut *in);
  void configure_output_filter(TFilterGraph *fg, TOutputFilter *ofilter, AVFilterInOut *out);
  std::string choose_pix_fmts(TOutputStream *ost);

  // ---- input file (FFmpegOptInput.cpp)
  int OpenInputFile(TOptionsContext *o, const std::string &filename);

  // ---- output file (FFmpegOptOutput.cpp)
  void select_streams(TOptionsContext *o, AVFormatContext *oc, int first_input, int last_input);
  void map_streams(TOptionsContext *o, AVFormatContext *oc, bool join);
  void add_attachments(TOptionsContext *o, AVFormatContext *oc);
  void copy_metadata_and_chapters(TOptionsContext *o, AVFormatContext *oc, TOutputFile *of);
  void DeleteEmptyOutput(AVFormatContext *oc);

  int SecondsToMicroseconds(TOptionsContext *o, const char *opt, const char *target, const char *arg);
};
