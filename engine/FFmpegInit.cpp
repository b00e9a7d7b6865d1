// transcode_init: open decoders and encoders, configure the filter graphs,
// write the output headers and print the stream mapping.
#include <cerrno>
#include <cmath>
#include <cstring>

#include "engine/FFLoad.h"
#include "engine/FFmpeg.h"
#include "engine/FFmpegPrivate.h"

int64_t RoundEven(double v) { return static_cast<int64_t>(std::nearbyint(v)); }

TInputStream *TCustomFFmpeg::get_input_stream(TOutputStream *ost) {
  // Yields null when `source_index` is negative (for example -1) or not below
  // `nb_input_streams()`; every caller here checks for null before use.
  return ost->source_index >= 0 && ost->source_index < nb_input_streams() ? Finput_streams[ost->source_index]
                                                                          : nullptr;
}

// Only copied streams with an `AVStream` are checked. Only the first matching conflict is
// reported: the message goes to `FLastErrMsg` and `AVERROR(EINVAL)` is thrown as an `int`, which
// `transcode_init` catches and returns.
void TCustomFFmpeg::CheckCopyCompatibility(TOutputStream *ost) {
  if (!ost->stream_copy || !ost->st) return;
  const AVMediaType type = ost->st->codecpar->codec_type;
  const char *msg = nullptr;
  if (type == AVMEDIA_TYPE_AUDIO) {
    // Any volume other than 256, or an audio hook, needs decoded samples, which stream copy never
    // produces.
    if (Faudio_volume != 256)
      msg = "-acodec copy and -vol are incompatible (frames are not decoded)";
    else if (FOnAudioHook)
      msg = "-acodec copy and AudioHook are incompatible (frames are not decoded)";
  } else if (type == AVMEDIA_TYPE_VIDEO) {
    if (FOnInputVideoHook || FOnOutputVideoHook)
      msg = "-vcodec copy and VideoHook are incompatible (frames are not decoded)";
    else if (FOnInputFrameHook || FOnOutputFrameHook)
      msg = "-vcodec copy and FrameHook are incompatible (frames are not decoded)";
    else if (Fusing_vhook)
      msg = "-vcodec copy and -vhook are incompatible (frames are not decoded)";
    else if (PostHooks() != 0)
      msg = "-vcodec copy and PostHooks are incompatible (frames are not decoded)";
  }
  if (msg) {
    FLastErrMsg = msg;
    throw AVERROR(EINVAL);
  }
}

// Decoders are opened only for streams marked `decoding_needed`, either by a complex graph input
// or by a non-copy output. Every stream, decoded or not, has its timestamp state reset at the end.
void TCustomFFmpeg::init_input_stream(TInputStream *ist) {
  if (ist->decoding_needed) {
    if (!ist->dec) {
      FLastErrMsg = FFFormat("Decoder (codec %s) not found for input stream #%d:%d",
                             FF::avcodec_get_name(ist->st->codecpar->codec_id), ist->file_index, ist->st->index);
      throw AVERROR(EINVAL);
    }
    // The packet time base is set before `avcodec_open2`, so the decoder interprets packet
    // timestamps in the stream's own units.
    ist->dec_ctx->pkt_timebase = ist->st->time_base;
    // A user-given `threads` option is kept; `auto` is only a default.
    if (!FF::av_dict_get(ist->opts, "threads", nullptr, 0)) FF::av_dict_set(&ist->opts, "threads", "auto", 0);
    const int r = FF::avcodec_open2(ist->dec_ctx, ist->dec, &ist->opts);
    if (r < 0) {
      FLastErrMsg = FFFormat("Error while opening decoder for input stream #%d:%d", ist->file_index, ist->st->index);
      // The libav error code itself is thrown, after the message is set.
      throw r;
    }
    // Registering the open context in `FDecoderList` lets the clean-up paths close it even when
    // the run fails later.
    AddCodecList(FDecoderList, ist->dec_ctx);
    // The frame is allocated once and reused on later calls; allocation failure throws
    // `AVERROR(ENOMEM)`.
    if (!ist->decoded_frame && !(ist->decoded_frame = FF::av_frame_alloc())) throw AVERROR(ENOMEM);
  }
  ist->next_pts = AV_NOPTS_VALUE;
  ist->next_dts = AV_NOPTS_VALUE;
  ist->is_start = 1;
}

// Size, pixel or sample format and time base of an encoder come from the end of
// its filter chain.
void TCustomFFmpeg::SetupEncoderFromFilter(TOutputStream *ost) {
  AVCodecContext *enc = ost->enc_ctx;
  AVFilterContext *sink = ost->filter ? ost->filter->filter : nullptr;
  // Without a configured buffersink there is nothing to read parameters from.
  if (!sink) RaiseException("Error opening filters!");
  TInputStream *ist = get_input_stream(ost);
  if (enc->codec_type == AVMEDIA_TYPE_VIDEO) {
    // A rate is derived only when none was set. The order is the sink's rate, then the input's
    // `framerate`, then its `r_frame_rate`, and finally 25/1.
    if (!ost->frame_rate.num) {
      // the rate the graph puts out (a filter may change it), else the input's
      ost->frame_rate = FF::av_buffersink_get_frame_rate(sink);
      if (ost->frame_rate.num <= 0 || ost->frame_rate.den <= 0) {
        if (ist && ist->framerate.num)
          ost->frame_rate = ist->framerate;
        else if (ist && ist->st->r_frame_rate.num && ist->st->r_frame_rate.den)
          ost->frame_rate = ist->st->r_frame_rate;
      }
      if (!ost->frame_rate.num || !ost->frame_rate.den) ost->frame_rate = AVRational{25, 1};
    }
    // Unless `force_fps` is set, the rate is snapped to the nearest rate the encoder lists. For
    // example, 24000/1001 becomes 24/1 when the list holds 24, 25 and 30.
    if (ost->enc && ost->enc->supported_framerates && !ost->force_fps) {
      const int idx = FF::av_find_nearest_q_idx(ost->frame_rate, ost->enc->supported_framerates);
      ost->frame_rate = ost->enc->supported_framerates[idx];
    }
    enc->width = FF::av_buffersink_get_w(sink);
    enc->height = FF::av_buffersink_get_h(sink);
    enc->pix_fmt = static_cast<AVPixelFormat>(FF::av_buffersink_get_format(sink));
    // `frame_aspect_ratio` is a display ratio, turned into a sample aspect ratio as DAR·h/w. For
    // example, 16/9 at 1440×1080 gives 1.777·1080/1440 = 1.333, so 4/3.
    if (ost->frame_aspect_ratio > 0 && enc->height)
      enc->sample_aspect_ratio = FF::av_d2q(ost->frame_aspect_ratio * enc->height / enc->width, 255);
    else
      enc->sample_aspect_ratio = FF::av_buffersink_get_sample_aspect_ratio(sink);
    ost->st->sample_aspect_ratio = enc->sample_aspect_ratio;
    // The encoder ticks once per frame: a 25/1 rate gives a time base of 1/25.
    enc->time_base = av_inv_q(ost->frame_rate);
    enc->framerate = ost->frame_rate;
    ost->st->avg_frame_rate = ost->frame_rate;
  } else if (enc->codec_type == AVMEDIA_TYPE_AUDIO) {
    enc->sample_fmt = static_cast<AVSampleFormat>(FF::av_buffersink_get_format(sink));
    enc->sample_rate = FF::av_buffersink_get_sample_rate(sink);
    // The old layout is released first, so fetching the sink's layout does not leak it.
    FF::av_channel_layout_uninit(&enc->ch_layout);
    FF::av_buffersink_get_ch_layout(sink, &enc->ch_layout);
    // Audio ticks once per sample: at 48000 Hz the time base is 1/48000.
    enc->time_base = AVRational{1, enc->sample_rate};
  }
}

void TCustomFFmpeg::init_output_stream(TOutputStream *ost) {
  AVCodecContext *enc = ost->enc_ctx;
  if (!ost->enc) {
    FLastErrMsg = FFFormat("Encoder (codec %s) not found for output stream #%d:%d",
                           FF::avcodec_get_name(enc->codec_id), ost->file_index, ost->index);
    throw AVERROR(EINVAL);
  }
  if (enc->codec_type == AVMEDIA_TYPE_SUBTITLE) {
    // Subtitles without a time base count in milliseconds. Their canvas size comes from the
    // decoder when none was set.
    if (!enc->time_base.num) enc->time_base = AVRational{1, 1000};
    if (TInputStream *ist = get_input_stream(ost); ist && ist->dec_ctx && !enc->width) {
      enc->width = ist->dec_ctx->width;
      enc->height = ist->dec_ctx->height;
    }
  }
  // Values from 1 to 999 are almost surely meant as kbit/s.
  if (enc->bit_rate && enc->bit_rate < 1000)
    Log(AV_LOG_WARNING, "The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
  // `mjpeg` is forced to one thread, even over a user setting; other encoders get `auto` only when
  // unset.
  if (!strcmp(ost->enc->name, "mjpeg"))
    FF::av_dict_set(&ost->opts, "threads", "1", 0);
  else if (!FF::av_dict_get(ost->opts, "threads", nullptr, 0))
    FF::av_dict_set(&ost->opts, "threads", "auto", 0);
  // `avcodec_open2` consumes the option dictionary, so join mode saves the codec id, the options
  // and `max_b_frames` beforehand.
  if (FJoinMode) {
    ost->codec_id_bak = enc->codec_id;
    FF::av_dict_free(&ost->opts_bak);
    FF::av_dict_copy(&ost->opts_bak, ost->opts, 0);
    ost->max_b_frames = enc->max_b_frames;
  }
  const int r = FF::avcodec_open2(enc, ost->enc, &ost->opts);
  if (r < 0)
    RaiseExceptionFmt(
        "Error while opening encoder for output stream #%d:%d (%s) - maybe incorrect parameters such as bit_rate, "
        "rate, width or height. %s",
        ost->file_index, ost->index, AVMediaTypeCaption(enc->codec_type), kCheckLogMsg);
  AddCodecList(FEncoderList, enc);
  // After opening, `opts` again holds the full set saved before the open, not the leftovers
  // `avcodec_open2` returns.
  if (FJoinMode) {
    FF::av_dict_free(&ost->opts);
    FF::av_dict_copy(&ost->opts, ost->opts_bak, 0);
  }
  // The parameters are copied only after opening, so they include what the encoder sets while
  // opening, such as extradata.
  if (FF::avcodec_parameters_from_context(ost->st->codecpar, enc) < 0) RaiseException("Error initializing the output stream codec parameters.");
  ost->st->time_base = enc->time_base;
  // Encoders without variable frame size must get exactly `frame_size` samples per frame (AAC
  // takes 1024), so the sink is told to cut frames to that size.
  if (enc->codec_type == AVMEDIA_TYPE_AUDIO && !(ost->enc->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) &&
      enc->frame_size > 0 && ost->filter && ost->filter->filter)
    FF::av_buffersink_set_frame_size(ost->filter->filter, enc->frame_size);
}

// The stream's bitstream filters, chained: each takes the previous one's
// output; the stream gets the last one's parameters.
void TCustomFFmpeg::init_bitstream_filters(TOutputStream *ost) {
  std::vector<AVBSFContext *> &bsfs = ost->bitstream_filters;
  const AVCodecParameters *par = ost->st->codecpar;
  AVRational tb = ost->st->time_base;
  // `i` advances only on success. A failed filter is freed and erased, and the next one takes its
  // place at the same index, fed by the parameters of the last successful filter.
  for (size_t i = 0; i < bsfs.size();) {
    AVBSFContext *bsf = bsfs[i];
    int r = FF::avcodec_parameters_copy(bsf->par_in, par);
    if (r >= 0) {
      bsf->time_base_in = tb;
      r = FF::av_bsf_init(bsf);
    }
    if (r < 0) {
      const std::string msg = FFFormat("Failed to open bitstream filter %s for stream %d with codec %s",
                                       bsf->filter->name, ost->st->index, FF::avcodec_get_name(par->codec_id));
      // With exit-on-error the failure aborts the run; otherwise it is logged and the chain goes
      // on without that filter.
      if (Fexit_on_error) RaiseException(msg);
      Log(AV_LOG_ERROR, msg);
      FF::av_bsf_free(&bsfs[i]);
      bsfs.erase(bsfs.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    par = bsf->par_out;
    tb = bsf->time_base_out;
    i++;
  }
  // With no filters left, the stream keeps the parameters set by the encoder or by the copy.
  if (!bsfs.empty() && FF::avcodec_parameters_copy(ost->st->codecpar, bsfs.back()->par_out) < 0)
    RaiseException("Error initializing the output stream codec parameters.");
  if (!bsfs.empty()) ost->st->time_base = bsfs.back()->time_base_out;
}

// Returns 0 or a negative `AVERROR`. Helpers that throw an `int` have it returned here with
// `FLastErrMsg` set, while other exceptions propagate to the caller.
int TCustomFFmpeg::transcode_init() {
  FPacket = FF::av_packet_alloc();
  FEncPacket = FF::av_packet_alloc();
  if (!FPacket || !FEncPacket) return AVERROR(ENOMEM);
  // Per-run state is sized to the current stream and file counts and zeroed.
  FOstState.assign(nb_output_streams(), TOstRunState());
  FIstFlushed.assign(nb_input_streams(), 0);
  FFileFlushed.assign(nb_input_files(), 0);
  Fnb_frames_dup = Fnb_frames_drop = 0;
  Fvideo_size = Faudio_size = Fsubtitle_size = Fextra_size = 0;
  Flast_time = -1;
  // Stays false until every header that is due has been written.
  FHeadersWritten = false;

  try {
    // Rate emulation measures from here.
    const int64_t now = NowMicro();
    // All rate-emulated streams share one start time, so their pacing is measured from the same
    // moment.
    for (TInputFile *f : Finput_files)
      if (f->rate_emu)
        for (int j = 0; j < f->nb_streams; j++) Finput_streams[f->ist_index + j]->start = now;

    if (!Fvstats_filename.empty()) {
      Fvstats_file = fopen(Fvstats_filename.c_str(), "w");
      if (!Fvstats_file) RaiseExceptionFmt("%s: %s", Fvstats_filename.c_str(), strerror(errno));
    }

    // Inputs of complex filter graphs are decoded.
    for (TFilterGraph *fg : Ffiltergraphs)
      if (!fg->graph_desc.empty())
        for (TInputFilter *in : fg->inputs)
          if (in->ist) in->ist->decoding_needed = 1;

    for (int i = 0; i < nb_output_files(); i++) {
      AVFormatContext *oc = Foutput_files[i]->ctx;
      // Only formats flagged `AVFMT_NOSTREAMS` may have no streams; the format is dumped so the
      // user sees the empty file.
      if (!oc->nb_streams && !(oc->oformat->flags & AVFMT_NOSTREAMS)) {
        FF::av_dump_format(oc, i, oc->url, 1);
        FLastErrMsg = FFFormat("Output file #%d does not contain any stream", i);
        return AVERROR(EINVAL);
      }
    }

    // In join mode only the first `Fnb_output_streams_join` streams are set up now. The later
    // streams belong to later segments and share those encoders.
    const int n_open = FJoinMode ? Fnb_output_streams_join : nb_output_streams();
    for (int i = 0; i < nb_output_streams(); i++) {
      TOutputStream *ost = Foutput_streams[i];
      TInputStream *ist = get_input_stream(ost);
      // Attachment streams need neither copy parameters nor decoding.
      if (ost->attachment_filename.size()) continue;
      CheckCopyCompatibility(ost);
      if (ost->stream_copy) {
        if (!ist) RaiseException("Streamcopy requested for an output stream without input stream.");
        if (i < n_open) {
          AVCodecParameters *par = ost->st->codecpar;
          if (FF::avcodec_parameters_copy(par, ist->st->codecpar) < 0) return AVERROR(ENOMEM);
          // Leaving the input's tag would force a tag the output container may not accept.
          par->codec_tag = 0;  // the muxer picks its own tag
          ost->st->time_base = ist->st->time_base;
          ost->st->avg_frame_rate = ist->st->avg_frame_rate;
          ost->st->r_frame_rate = ist->st->r_frame_rate;
          ost->st->sample_aspect_ratio = ist->st->sample_aspect_ratio;
        }
      } else if (ist) {
        // Any encoded output fed by an input stream needs that input decoded.
        ist->decoding_needed = 1;
      }
    }

    // Filter graphs of the streams whose encoders are opened first, then the
    // encoder parameters, then the graphs of later join segments (which end in
    // the now fixed size and formats of the shared encoders).
    auto configure = [this](TOutputStream *ost) {
      // A graph feeding several outputs is configured once; a set `fg->graph` marks it done.
      if (!ost->encoding_needed || !ost->filter || !ost->filter->graph) return;
      TFilterGraph *fg = ost->filter->graph;
      if (fg->graph) return;
      try {
        configure_filtergraph(fg);
      } catch (const FFmpegException &) {
        throw;
      } catch (const std::exception &) {
        RaiseException("Error opening filters!");
      }
    };
    for (int i = 0; i < n_open; i++) configure(Foutput_streams[i]);
    for (int i = 0; i < n_open; i++) {
      TOutputStream *ost = Foutput_streams[i];
      // Only video and audio encoders take their parameters from a sink; subtitles are handled in
      // `init_output_stream`.
      if (ost->encoding_needed && (ost->enc_ctx->codec_type == AVMEDIA_TYPE_VIDEO ||
                                   ost->enc_ctx->codec_type == AVMEDIA_TYPE_AUDIO))
        SetupEncoderFromFilter(ost);
    }
    for (int i = n_open; i < nb_output_streams(); i++) configure(Foutput_streams[i]);

    for (TInputStream *ist : Finput_streams) init_input_stream(ist);
    for (int i = 0; i < n_open; i++) {
      TOutputStream *ost = Foutput_streams[i];
      if (ost->encoding_needed) {
        init_output_stream(ost);
        // Every stream sharing this encoder context is marked open, including streams of later
        // join segments.
        for (int j = 0; j < nb_output_streams(); j++)
          if (Foutput_streams[j]->enc_ctx == ost->enc_ctx) FOstState[static_cast<size_t>(j)].encoder_open = true;
        // The extradata sizes are summed into the size report.
        Fextra_size += ost->enc_ctx->extradata_size;
      }
      if (ost->first_pts == AV_NOPTS_VALUE) ost->first_pts = 0;
    }
    for (int i = n_open; i < nb_output_streams(); i++) {
      TOutputStream *ost = Foutput_streams[i];
      if (ost->first_pts == AV_NOPTS_VALUE) ost->first_pts = 0;
    }

    // Bitstream filters come after the encoders are opened, because they start from the stream's
    // final codec parameters.
    for (int i = 0; i < n_open; i++) init_bitstream_filters(Foutput_streams[i]);

    for (int i = 0; i < nb_output_files(); i++) {
      // In join mode every segment goes into the first output file, so only its header is written.
      if (FJoinMode && i > 0) break;
      TOutputFile *of = Foutput_files[i];
      StampWrite();
      const int r = FF::avformat_write_header(of->ctx, &of->opts);
      if (r < 0) {
        FLastErrMsg = FFFormat("Could not write header for output file #%d (incorrect codec parameters ?): %s", i,
                               print_error("", r).c_str());
        return AVERROR(EINVAL);
      }
    }
    // Set only after every due header succeeded, so a failed header leaves it false.
    FHeadersWritten = true;
    for (int i = 0; i < nb_output_files(); i++) {
      if (FJoinMode && i > 0) break;
      FF::av_dump_format(Foutput_files[i]->ctx, i, Foutput_files[i]->ctx->url, 1);
    }
    DumpInformation();
  } catch (int code) {
    return code;
  }
  return 0;
}

// Lists the filtergraph connections first and then each direct stream mapping, in stream order.
void TCustomFFmpeg::DumpInformation() {
  Log(AV_LOG_INFO, "Stream mapping:");
  for (TFilterGraph *fg : Ffiltergraphs) {
    if (fg->graph_desc.empty()) continue;
    for (TInputFilter *in : fg->inputs) {
      if (!in->ist) continue;
      Log(AV_LOG_INFO, FFFormat("  Stream #%d:%d (%s) -> %s", in->ist->file_index, in->ist->st->index,
                                in->ist->dec ? in->ist->dec->name : "?", in->name.c_str()) +
                           FFFormat(" (graph %d)", fg->index));
    }
    for (TOutputFilter *out : fg->outputs) {
      if (!out->ost) continue;
      Log(AV_LOG_INFO, FFFormat("  %s", out->name.c_str()) + FFFormat(" (graph %d)", fg->index) +
                           FFFormat(" -> Stream #%d:%d (%s)", out->ost->file_index, out->ost->index,
                                    out->ost->enc ? out->ost->enc->name : "?"));
    }
  }
  for (TOutputStream *ost : Foutput_streams) {
    if (!ost->attachment_filename.empty()) {
      Log(AV_LOG_INFO, FFFormat("  File %s -> Stream #%d:%d", ost->attachment_filename.c_str(), ost->file_index,
                                ost->index));
      continue;
    }
    // Streams fed by a complex graph were already listed with that graph.
    if (ost->filter && ost->filter->graph && !ost->filter->graph->graph_desc.empty()) continue;
    TInputStream *ist = get_input_stream(ost);
    if (!ist) continue;
    std::string line = FFFormat("  Stream #%d:%d -> #%d:%d", ist->file_index, ist->st->index, ost->file_index,
                                ost->index);
    // A sync source is shown only when it differs from the stream's own input.
    if (ost->sync_ist && ost->sync_ist != ist)
      line += FFFormat(" [sync #%d:%d]", ost->sync_ist->file_index, ost->sync_ist->st->index);
    if (ost->stream_copy)
      line += " (copy)";
    else
      line += FFFormat(" (%s", ist->dec ? ist->dec->name : "?") + FFFormat(" -> %s)", ost->enc ? ost->enc->name : "?");
    Log(AV_LOG_INFO, line);
  }
}
