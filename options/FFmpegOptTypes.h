// Records of one transcoding task: the per-file option context that the option
// parser fills, and the input/output file, stream and filter-graph records that
// the input/output setup builds and the transcoding loop runs on.
//
// Ownership: every FFmpeg object reachable from these records belongs to the
// task object (TCustomFFmpegOpt and its descendant); the records themselves do
// not free anything on destruction. The task frees them in FreeOutputStreams,
// its input closing and its Finalize, so the loop can move pointers between
// records (join segments share the output context) without double frees.
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

struct SwsContext;
struct SwrContext;

constexpr int64_t kNoValue64 = std::numeric_limits<int64_t>::max();   // "none" for limits and stamps
constexpr int32_t kNoValue32 = std::numeric_limits<int32_t>::max();

// One entry of a per-stream option array: the text after ":" in the option name
// (empty when the option had none) and the value in the member of its type.
struct TSpecifierOpt {
  std::string specifier;
  std::string str;
  int32_t i = 0;
  int64_t i64 = 0;
  float f = 0.0f;
  double dbl = 0.0;
};
using TSpecifierOpts = std::vector<TSpecifierOpt>;

// One "-map" entry.
struct TStreamMap {
  int32_t disabled = 0;          // a negative map ("-map -0:1") cancels earlier entries
  int32_t file_index = 0;
  int32_t stream_index = 0;
  int32_t sync_file_index = 0;
  int32_t sync_stream_index = 0;
  std::string linklabel;         // output label of a complex filter graph
};

// One "-map_channel" entry.
struct TAudioChannelMap {
  int32_t file_idx = 0, stream_idx = 0, channel_idx = 0;  // input
  int32_t ofile_idx = 0, ostream_idx = 0;                 // output
};

// Options of the one file being described. Reset after each file is consumed.
struct TOptionsContext {
  // input/output
  int64_t start_time = 0;
  std::string format;
  TSpecifierOpts codec_names;
  TSpecifierOpts audio_channels;
  TSpecifierOpts audio_sample_rate;
  TSpecifierOpts frame_rates;
  TSpecifierOpts frame_sizes;
  TSpecifierOpts frame_pix_fmts;
  // input
  int64_t input_ts_offset = 0;
  int32_t rate_emu = 0;
  TSpecifierOpts ts_scale;
  TSpecifierOpts dump_attachment;
  // output
  std::vector<TStreamMap> stream_maps;
  std::vector<TAudioChannelMap> audio_channel_maps;
  int32_t metadata_global_manual = 0;
  int32_t metadata_streams_manual = 0;
  int32_t metadata_chapters_manual = 0;
  std::vector<std::string> attachments;
  int32_t chapters_input_file = kNoValue32;
  int64_t recording_time = kNoValue64;
  int64_t limit_filesize = kNoValue64;
  float mux_preload = 0.0f;
  float mux_max_delay = 0.7f;
  int32_t shortest = 0;
  int32_t video_disable = 0;
  int32_t audio_disable = 0;
  int32_t subtitle_disable = 0;
  int32_t data_disable = 0;
  // indexed by output file stream index
  std::vector<int32_t> streamid_map;
  TSpecifierOpts metadata;
  TSpecifierOpts max_frames;
  TSpecifierOpts bitstream_filters;
  TSpecifierOpts codec_tags;
  TSpecifierOpts sample_fmts;
  TSpecifierOpts qscale;
  TSpecifierOpts forced_key_frames;
  TSpecifierOpts force_fps;
  TSpecifierOpts frame_aspect_ratios;
  TSpecifierOpts rc_overrides;
  TSpecifierOpts intra_matrices;
  TSpecifierOpts inter_matrices;
  TSpecifierOpts top_field_first;
  TSpecifierOpts metadata_map;
  TSpecifierOpts copy_initial_nonkeyframes;
  TSpecifierOpts copy_prior_start;
  TSpecifierOpts filters;
  TSpecifierOpts fix_sub_duration;
  TSpecifierOpts pass;
  TSpecifierOpts passlogfiles;
};

struct TInputStream;
struct TOutputStream;
struct TFilterGraph;

struct TInputFilter {
  AVFilterContext* filter = nullptr;
  TInputStream* ist = nullptr;
  TFilterGraph* graph = nullptr;
  std::string name;
};

struct TOutputFilter {
  AVFilterContext* filter = nullptr;  // the buffer sink, once the graph is configured
  TOutputStream* ost = nullptr;       // nullptr until a stream is made for it or mapped to it
  TFilterGraph* graph = nullptr;
  std::string name;                   // output label of a complex graph
  int32_t pad_idx = 0;
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
};

struct TFilterGraph {
  int32_t index = 0;
  std::string graph_desc;
  AVFilterGraph* graph = nullptr;   // owned
  std::vector<TInputFilter*> inputs;   // owned
  std::vector<TOutputFilter*> outputs; // owned
};

struct TInputStream {
  int32_t file_index = 0;
  AVStream* st = nullptr;
  int32_t discard = 1;           // true if stream data should be discarded
  int32_t decoding_needed = 0;   // true if the packets must be decoded
  const AVCodec* dec = nullptr;
  AVCodecContext* dec_ctx = nullptr;  // owned, made from st->codecpar
  AVFrame* decoded_frame = nullptr;   // owned

  int64_t start = 0;             // wall-clock µs when the run started (rate emulation)
  int64_t next_dts = AV_NOPTS_VALUE;  // predicted dts of the next packet, AV_TIME_BASE units
  int64_t dts = AV_NOPTS_VALUE;       // dts of the last packet read, AV_TIME_BASE units
  int64_t next_pts = AV_NOPTS_VALUE;
  int64_t pts = AV_NOPTS_VALUE;       // current pts of the decoded frame, AV_TIME_BASE units
  int64_t content_end = AV_NOPTS_VALUE;  // end of the last frame decoded or packet copied, AV_TIME_BASE units
  int32_t wrap_correction_done = 0;
  double ts_scale = 1.0;
  int32_t is_start = 1;          // is 1 at the start and after a discontinuity
  int32_t saw_first_ts = 0;
  int32_t showed_multi_packet_warning = 0;
  AVDictionary* opts = nullptr;  // owned: decoder options filtered for this stream
  AVRational framerate{0, 0};    // forced input frame rate ("-r" on the input)
  int32_t top_field_first = -1;
  int32_t guess_layout_max = INT32_MAX;

  int32_t resample_height = 0, resample_width = 0, resample_pix_fmt = -1;
  int32_t resample_sample_fmt = -1, resample_sample_rate = 0, resample_channels = 0;
  uint64_t resample_channel_layout = 0;

  int32_t fix_sub_duration = 0;
  struct {                       // previous decoded subtitle and related variables
    int32_t got_output = 0;
    int32_t ret = 0;
    AVSubtitle subtitle{};
  } prev_sub;
  struct {                       // sub2video hack for burning subtitles into video
    int64_t last_pts = AV_NOPTS_VALUE;
    int32_t w = 0, h = 0;
    AVFrame* frame = nullptr;
  } sub2video;

  std::vector<TInputFilter*> filters;  // filter graph inputs fed by this stream (not owned)

  // engine's own
  int32_t frame_number = 0;      // decoded video frames so far, the input hooks' frame number
  int32_t join_used = 0;         // decoder flushed and closed at a join switch
};

struct TInputFile {
  AVFormatContext* ctx = nullptr;  // owned
  int32_t eof_reached = 0;
  int32_t eagain = 0;
  int32_t ist_index = 0;         // index of the first stream in input_streams
  int64_t ts_offset = 0;         // µs, added to this file's time stamps
  int64_t input_ts_offset = 0;   // µs, the part of ts_offset given by -itsoffset
  int64_t start_time = 0;        // µs, -ss of the input: decoded frames before it are dropped
  int32_t nb_streams = 0;        // streams present when the file was opened
  int32_t nb_streams_warn = 0;   // streams already warned about as new
  int32_t rate_emu = 0;
  AVIOContext *custom_pb = nullptr;  // owned: our own I/O for a program-protocol file, closed after ctx
};

constexpr int kMaxAudioChannelMaps = 32;

struct TOutputStream {
  int32_t file_index = 0;        // index in output_files
  int32_t index = 0;             // stream index in the output file
  int32_t source_index = -1;     // input stream, -1 when fed by a complex filter graph
  AVStream* st = nullptr;        // stream of the output context (shared by join segments)
  int32_t encoding_needed = 0;
  int32_t frame_number = 0;
  TInputStream* sync_ist = nullptr;  // input stream to sync against
  int64_t sync_opts = 0;         // output frame counter, could be changed to some true timestamp
  int64_t first_pts = AV_NOPTS_VALUE;
  int64_t last_mux_dts = AV_NOPTS_VALUE;
  std::vector<AVBSFContext*> bitstream_filters;  // owned
  const AVCodec* enc = nullptr;
  AVCodecContext* enc_ctx = nullptr;  // owned by segment 0; copies in join segments share it
  int64_t max_frames = INT64_MAX;
  AVFrame* filtered_frame = nullptr;  // owned
  AVFrame* last_frame = nullptr;      // owned: the last picture encoded, for repeats before the next

  // video only
  AVRational frame_rate{0, 0};
  int32_t force_fps = 0;
  int32_t top_field_first = -1;
  float frame_aspect_ratio = 0.0f;
  std::vector<int64_t> forced_kf_pts;
  size_t forced_kf_index = 0;
  std::string forced_keyframes;
  std::string logfile_prefix;
  FILE* logfile = nullptr;

  TOutputFilter* filter = nullptr;  // not owned: belongs to its filter graph
  std::string avfilter;             // filter text of the simple chain

  int64_t sws_flags = 0;
  AVDictionary* opts = nullptr;     // owned: encoder options
  AVDictionary* swr_opts = nullptr; // owned: resampler dither settings for the audio chain
  int32_t audio_channels_map[kMaxAudioChannelMaps] = {};
  int32_t audio_channels_mapped = 0;

  int32_t stream_copy = 0;
  std::string attachment_filename;
  int32_t copy_initial_nonkeyframes = 0;
  int32_t copy_prior_start = -1;
  int32_t keep_pix_fmt = 0;

  int32_t unavailable = 0;       // true if the stream is unavailable (possibly temporarily)
  int32_t finished = 0;          // no more packets should be written for this stream

  // engine's own (join mode and progress)
  AVCodecID codec_id_bak = AV_CODEC_ID_NONE;
  AVDictionary* opts_bak = nullptr;  // owned
  int32_t max_b_frames = 0;
  int32_t not_show_fps = 0;
  int32_t join_copy = 0;         // a join segment's copy: enc_ctx, bitstream filters, logfile belong to segment 0
  int32_t encoder_flushed = 0;
  int64_t last_pts = AV_NOPTS_VALUE;
  int64_t last_dts = AV_NOPTS_VALUE;
};

struct TOutputFile {
  AVFormatContext* ctx = nullptr;  // owned by entry 0; join entries share it
  AVDictionary* opts = nullptr;    // owned (each join entry holds its own copy)
  int32_t ost_index = 0;           // index of the first stream in output_streams
  int64_t recording_time = kNoValue64;  // µs
  int64_t start_time = 0;          // µs
  uint64_t limit_filesize = static_cast<uint64_t>(kNoValue64);  // bytes
  int32_t shortest = 0;
};

