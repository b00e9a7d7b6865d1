// One loop turn: choose the output stream that is furthest behind, read a
// packet from the input that feeds it, decode it and push the frames into the
// filter graphs; stream copies are written straight away.
#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstring>
#include <vector>

#include "engine/FFLoad.h"
#include "engine/FFmpeg.h"
#include "engine/FFmpegPrivate.h"

// ---------------------------------------------------------------- choosing

TOutputStream *TCustomFFmpeg::choose_output() {
  // Picks, within the current segment only, the output stream whose last muxed DTS (rescaled to
  // microseconds) is smallest, so the stream furthest behind is fed next. Finished and unavailable
  // streams are skipped, and nullptr comes back when none is left. Because the test is strict, a
  // tie goes to the lower index.
  int64_t opts_min = INT64_MAX;
  TOutputStream *best = nullptr;
  for (int i = Fost_from_idx; i <= Fost_to_idx; i++) {
    TOutputStream *ost = Foutput_streams[i];
    if (ost->finished || ost->unavailable) continue;
    // A stream that has not muxed anything yet counts as INT64_MIN, so it wins over every stream
    // that has. Among several such streams, the first in index order is chosen.
    const int64_t opts = ost->last_mux_dts == AV_NOPTS_VALUE
                             ? INT64_MIN
                             : FF::av_rescale_q(ost->last_mux_dts, ost->st->time_base, kTimeBaseQ);
    if (opts < opts_min) {
      opts_min = opts;
      best = ost;
    }
  }
  return best;
}

// Returns true when at least one stream of the segment is only stalled rather than finished.
// transcode_step uses this to tell a wait for data apart from the true end of all inputs.
bool TCustomFFmpeg::got_eagain() {
  for (int i = Fost_from_idx; i <= Fost_to_idx; i++)
    if (Foutput_streams[i]->unavailable) return true;
  return false;
}

// Input files are cleared for all inputs, but the unavailable mark is cleared only for the current
// segment's streams. It runs after every successful read and after the stall sleep, so stalled
// streams compete again in choose_output.
void TCustomFFmpeg::reset_eagain() {
  for (TInputFile *f : Finput_files) f->eagain = 0;
  for (int i = Fost_from_idx; i <= Fost_to_idx; i++) Foutput_streams[i]->unavailable = 0;
}

// This is false when the output has no I/O context or no size limit is set. Otherwise it is true
// once the current write position has reached the limit in bytes.
bool TCustomFFmpeg::AtSizeLimit(TOutputFile *of) {
  return of->ctx->pb && of->limit_filesize != static_cast<uint64_t>(kNoValue64) &&
         FF::avio_tell(of->ctx->pb) >= static_cast<int64_t>(of->limit_filesize);
}

// Returns true as soon as one stream of the segment is unfinished, below the size limit and below
// max_frames. Streams that fail the frame test are closed on the way, so a call can change state
// even when it returns false.
bool TCustomFFmpeg::need_output() {
  for (int i = Fost_from_idx; i <= Fost_to_idx; i++) {
    TOutputStream *ost = Foutput_streams[i];
    TOutputFile *of = Foutput_files[ost->file_index];
    if (ost->finished) continue;
    if (AtSizeLimit(of)) continue;
    // Reaching max_frames on one stream closes every stream of its output file, indices ost_index
    // to ost_index + nb_streams - 1, bounded by the stream count.
    if (ost->frame_number >= ost->max_frames) {
      for (unsigned j = 0; j < of->ctx->nb_streams; j++) {
        const int k = of->ost_index + static_cast<int>(j);
        if (k < nb_output_streams()) close_output_stream(Foutput_streams[k]);
      }
      continue;
    }
    return true;
  }
  return false;
}

// Asks the graph for output. Three results lead to different paths. Success means the graph
// produced frames, which are reaped. EOF means the graph is done, so its last frames are reaped
// and its outputs closed. EAGAIN means the graph needs input: the input whose buffer source has
// refused the most requests is returned in best_ist, to be read next. Any other error is passed
// up.
int TCustomFFmpeg::transcode_from_filter(TFilterGraph *graph, TInputStream **best_ist) {
  *best_ist = nullptr;
  int ret = FF::avfilter_graph_request_oldest(graph->graph);
  if (ret >= 0) return reap_filters();
  if (ret == AVERROR_EOF) {
    ret = reap_filters();
    for (TOutputFilter *out : graph->outputs)
      if (out->ost) close_output_stream(out->ost);
    return ret;
  }
  if (ret != AVERROR(EAGAIN)) return ret;

  // Starting at 0 with a strict comparison means an input with no failed requests is never picked.
  // With inputs at 3 and 5 failed requests, the one at 5 wins. Files that are stalled or already
  // at their end are skipped.
  unsigned nb_requests_max = 0;
  for (TInputFilter *in : graph->inputs) {
    TInputStream *ist = in->ist;
    if (!ist || !in->filter) continue;
    TInputFile *f = Finput_files[ist->file_index];
    if (f->eagain || f->eof_reached) continue;
    const unsigned nb = FF::av_buffersrc_get_nb_failed_requests(in->filter);
    if (nb > nb_requests_max) {
      nb_requests_max = nb;
      *best_ist = ist;
    }
  }
  // No input can feed the graph. Its outputs are marked unavailable so that choose_output passes
  // over them until reset_eagain. Returning 0 makes the turn end without a read.
  if (!*best_ist)
    for (TOutputFilter *out : graph->outputs)
      if (out->ost) out->ost->unavailable = 1;
  return 0;
}

// One loop turn. It returns 0 to go on, AVERROR_EOF when no stream is left to serve, or another
// negative error.
int TCustomFFmpeg::transcode_step() {
  TOutputStream *ost = choose_output();
  if (!ost) {
    // All remaining streams are only stalled. The turn clears the stalls and waits 10000 units,
    // the same microsecond unit rate_emu_sleep passes, before trying again.
    if (got_eagain()) {
      reset_eagain();
      InterruptibleSleep(10000);
      return 0;
    }
    Log(AV_LOG_VERBOSE, "No more inputs to read from, finishing.");
    return AVERROR_EOF;
  }

  TInputStream *ist = nullptr;
  if (ost->filter && ost->filter->graph && ost->filter->graph->graph) {
    const int ret = transcode_from_filter(ost->filter->graph, &ist);
    if (ret < 0) return ret;
    if (!ist) return 0;
  } else {
    // A stream without a filter graph, such as a stream copy or a subtitle stream, reads from its
    // own input. An output with no source is closed so it is not chosen again.
    ist = get_input_stream(ost);
    if (!ist) {  // nothing can feed it
      close_output_stream(ost);
      return 0;
    }
  }

  const int ret = process_input(ist->file_index);
  // process_input gives EAGAIN in three cases: no data yet, an input that has just ended and been
  // closed, or a stop. Only the first case sets the file's eagain flag, so only then is the stream
  // marked unavailable.
  if (ret == AVERROR(EAGAIN)) {
    if (Finput_files[ist->file_index]->eagain) ost->unavailable = 1;
    return 0;
  }
  // The end of one input does not end the loop. Only choose_output finding nothing does.
  if (ret < 0) return ret == AVERROR_EOF ? 0 : ret;
  // After a successful read, the loop takes whatever the filter graphs now hold out to the
  // encoders.
  return reap_filters();
}

// ---------------------------------------------------------------- reading

void TCustomFFmpeg::report_new_stream(int input_index, const AVPacket *pkt) {
  // Warns once per new stream index. Example: with streams 0 and 1 known, nb_streams_warn is 2. A
  // packet of stream 3 warns and raises the mark to 4, so a later packet of stream 2 stays silent.
  TInputFile *file = Finput_files[input_index];
  if (pkt->stream_index < file->nb_streams_warn) return;
  AVStream *st = file->ctx->streams[pkt->stream_index];
  LogFmt(AV_LOG_WARNING, "New %s stream %d:%d at pos:%" PRId64 " and DTS:%ss found",
         FF::av_get_media_type_string(st->codecpar->codec_type), input_index, pkt->stream_index, pkt->pos,
         FF::av_ts2timestr(pkt->dts, st->time_base).c_str());
  file->nb_streams_warn = pkt->stream_index + 1;
}

void TCustomFFmpeg::CloseInputFile(int file_index) {
  TInputFile *ifile = Finput_files[file_index];
  // On the first call, the file's decoders are drained and only its stream-copy and subtitle
  // outputs are closed. Encoded audio and video stay open, because their last frames still have to
  // come out of the filter graphs, and transcode_from_filter closes them at the graph's EOF.
  if (FFileFlushed[file_index]) {
    // The end was handled before and the file is chosen again: nothing more
    // can come from it, so every stream it feeds ends here.
    for (int i = Fost_from_idx; i <= Fost_to_idx; i++) {
      // get_input_stream can return nullptr for an output fed only through a complex graph. Such
      // outputs are left alone here.
      TInputStream *ist = get_input_stream(Foutput_streams[i]);
      if (ist && ist->file_index == file_index) close_output_stream(Foutput_streams[i]);
    }
    return;
  }
  FFileFlushed[file_index] = 1;
  for (int j = 0; j < ifile->nb_streams; j++) {
    TInputStream *ist = Finput_streams[ifile->ist_index + j];
    if (ist->decoding_needed) output_packet(ist, nullptr);
    for (int i = Fost_from_idx; i <= Fost_to_idx; i++) {
      TOutputStream *ost = Foutput_streams[i];
      if (get_input_stream(ost) == ist &&
          (ost->stream_copy || ost->st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE))
        close_output_stream(ost);
    }
  }
}

// Reads one packet from the file, fixes its stamps and hands it to output_packet. It returns
// EAGAIN when there is no data, when the input has ended, or after a stop. Otherwise it returns 0,
// which also covers decode errors that are only logged.
int TCustomFFmpeg::process_input(int file_index) {
  TInputFile *ifile = Finput_files[file_index];
  AVFormatContext *is = ifile->ctx;
  AVPacket *pkt = FPacket;

  StampRead();
  // Once a file has reached its end it is never read again. Every later call takes the
  // end-of-input path straight away.
  int ret = ifile->eof_reached ? AVERROR_EOF : FF::av_read_frame(is, pkt);
  if (ret == AVERROR(EAGAIN)) {
    ifile->eagain = 1;
    return ret;
  }
  // This check comes before the error handling, so a read ended by Stop is neither logged nor
  // stored as a read error.
  if (ret < 0 && FBroken) return AVERROR(EAGAIN);  // a read cut short by Stop: the loop ends now
  if (ret < 0) {
    if (ret != AVERROR_EOF) {
      const std::string msg = print_error(is->url, ret);
      if (Fexit_on_error) RaiseException(msg);
      Log(AV_LOG_ERROR, msg);
      // Only the first read error is kept in FInputReadError. Later ones are logged only.
      if (FInputReadError.empty()) FInputReadError = msg;
    }
    ifile->eof_reached = 1;
    // In join mode, a non-last input that ends moves the loop to the next segment once.
    // FFileFlushed is set here, so if the same file comes up again, CloseInputFile takes its
    // second branch. The last input ends through CloseInputFile as usual.
    if (FJoinMode && file_index < nb_input_files() - 1 && !FFileFlushed[file_index]) {
      FFileFlushed[file_index] = 1;
      return SwitchJoinInput(file_index);
    }
    CloseInputFile(file_index);
    return AVERROR(EAGAIN);
  }

  // A successful read clears all stalls, so streams marked unavailable take part in choose_output
  // again.
  reset_eagain();
  // From here on, the packet is unreffed on every way out, including early returns and exceptions
  // thrown by RaiseException.
  struct TUnref {
    AVPacket *p;
    ~TUnref() { FF::av_packet_unref(p); }
  } unref{pkt};

  // The packet belongs to a stream that appeared after the file was opened. It is reported and
  // dropped.
  if (pkt->stream_index >= ifile->nb_streams) {
    report_new_stream(file_index, pkt);
    return 0;
  }
  TInputStream *ist = Finput_streams[ifile->ist_index + pkt->stream_index];
  if (ist->discard) return 0;
  AVStream *st = ist->st;

  // Wrap correction for formats whose stamps wrap around.
  if (!ist->wrap_correction_done && is->start_time != AV_NOPTS_VALUE && st->pts_wrap_bits < 64) {
    // A stamp more than half the wrap range above the start is taken to come from before the wrap
    // and is moved down one wrap. Example with 8 bits: start 5, DTS 250 > 5 + 128, so the DTS
    // becomes 250 - 256 = -6. The check stays active for following packets only while corrections
    // keep happening. The test stime2 > stime guards against overflow of the addition.
    const int64_t stime = FF::av_rescale_q(is->start_time, kTimeBaseQ, st->time_base);
    const int64_t stime2 = stime + (int64_t(1) << st->pts_wrap_bits);
    ist->wrap_correction_done = 1;
    if (stime2 > stime && pkt->dts != AV_NOPTS_VALUE && pkt->dts > stime + (int64_t(1) << (st->pts_wrap_bits - 1))) {
      pkt->dts -= int64_t(1) << st->pts_wrap_bits;
      ist->wrap_correction_done = 0;
    }
    if (stime2 > stime && pkt->pts != AV_NOPTS_VALUE && pkt->pts > stime + (int64_t(1) << (st->pts_wrap_bits - 1))) {
      pkt->pts -= int64_t(1) << st->pts_wrap_bits;
      ist->wrap_correction_done = 0;
    }
  }

  // ts_offset is in microseconds. In join mode it already holds the end of the previous input, so
  // this input's stamps go on from there.
  const int64_t offset = FF::av_rescale_q(ifile->ts_offset, kTimeBaseQ, st->time_base);
  if (pkt->dts != AV_NOPTS_VALUE) pkt->dts += offset;
  if (pkt->pts != AV_NOPTS_VALUE) pkt->pts += offset;
  // The scale is applied after the offset, so the offset is scaled as well.
  if (ist->ts_scale != 1.0) {
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts = static_cast<int64_t>(pkt->pts * ist->ts_scale);
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts = static_cast<int64_t>(pkt->dts * ist->ts_scale);
  }

  // The stamp is compared with the DTS predicted from the previous packet. The comparison is
  // skipped for the first packet, whose prediction is unset, and under copy_ts.
  if (pkt->dts != AV_NOPTS_VALUE && ist->next_dts != AV_NOPTS_VALUE && !Fcopy_ts) {
    const int64_t pkt_dts = FF::av_rescale_q(pkt->dts, st->time_base, kTimeBaseQ);
    int64_t delta = pkt_dts - ist->next_dts;
    // For formats flagged with discontinuities, a large jump is absorbed into the file offset, and
    // later packets shift with it. Example: threshold 10, predicted DTS 5,000,000 µs, packet at
    // 60,000,000 µs. The delta of 55,000,000 exceeds 10,000,000, so the offset drops by 55 s and
    // the packet lands at 5 s.
    if (is->iformat->flags & AVFMT_TS_DISCONT) {
      if (delta < -1LL * Fdts_delta_threshold * AV_TIME_BASE ||
          (delta > 1LL * Fdts_delta_threshold * AV_TIME_BASE && st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) ||
          pkt_dts + 1 < ist->pts) {
        ifile->ts_offset -= delta;
        LogFmt(AV_LOG_DEBUG, "timestamp discontinuity %" PRId64 ", new offset= %" PRId64, delta, ifile->ts_offset);
        pkt->dts -= FF::av_rescale_q(delta, kTimeBaseQ, st->time_base);
        if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= FF::av_rescale_q(delta, kTimeBaseQ, st->time_base);
      }
    } else {
      // For other formats, a stamp that is off by more than the error threshold is cleared instead
      // of shifted. The packet is still decoded.
      if (delta < -1LL * Fdts_error_threshold * AV_TIME_BASE || delta > 1LL * Fdts_error_threshold * AV_TIME_BASE) {
        LogFmt(AV_LOG_WARNING, "DTS %" PRId64 ", next:%" PRId64 " st:%d invalid dropping", pkt->dts, ist->next_dts,
               pkt->stream_index);
        pkt->dts = AV_NOPTS_VALUE;
      }
      if (pkt->pts != AV_NOPTS_VALUE) {
        const int64_t pkt_pts = FF::av_rescale_q(pkt->pts, st->time_base, kTimeBaseQ);
        delta = pkt_pts - ist->next_dts;
        if (delta < -1LL * Fdts_error_threshold * AV_TIME_BASE || delta > 1LL * Fdts_error_threshold * AV_TIME_BASE) {
          LogFmt(AV_LOG_WARNING, "PTS %" PRId64 ", next:%" PRId64 " invalid dropping st:%d", pkt->pts, ist->next_dts,
                 pkt->stream_index);
          pkt->pts = AV_NOPTS_VALUE;
        }
      }
    }
  }

  // Decode errors stop the run only with exit_on_error. Otherwise the turn still returns 0.
  ret = output_packet(ist, pkt);
  if (ret < 0) {
    const std::string msg = FFFormat("Error while decoding stream #%d:%d: %s", ist->file_index, st->index,
                                     print_error("", ret).c_str());
    if (Fexit_on_error) RaiseException(msg);
    Log(AV_LOG_ERROR, msg);
  }
  return 0;
}

// ---------------------------------------------------------------- decoding

void TCustomFFmpeg::rate_emu_sleep(TInputStream *ist) {
  // Holds reading back to real time: it sleeps until the wall time since the stream's start
  // reaches its DTS. Example: DTS 2,000,000 µs after 1,500,000 µs have passed gives a sleep of
  // 500,000 µs.
  if (!Finput_files[ist->file_index]->rate_emu || ist->dts == AV_NOPTS_VALUE) return;
  const int64_t pts = FF::av_rescale(ist->dts, 1000000, AV_TIME_BASE);
  const int64_t now = NowMicro() - ist->start;
  if (pts > now) InterruptibleSleep(pts - now);
}

void TCustomFFmpeg::SendFrameToFilters(TInputStream *ist, AVFrame *frame) {
  for (TInputFilter *in : ist->filters) {
    if (!in->filter) continue;
    // KEEP_REF leaves the frame with the caller, so the same frame can go to several filters
    // before output_packet unrefs it. A source that has already ended, answering with EOF, is not
    // an error.
    const int r = FF::av_buffersrc_add_frame_flags(in->filter, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
    if (r < 0 && r != AVERROR_EOF) RaiseException("Failed to inject frame into filter network");
  }
}

int TCustomFFmpeg::decode_audio(TInputStream *ist, AVFrame *frame) {
  AVCodecContext *dec = ist->dec_ctx;
  // When the frame has no rate, the decoder's rate is used. A frame with no known rate at all is
  // rejected, because its duration could not be computed.
  const int sr = frame->sample_rate > 0 ? frame->sample_rate : dec->sample_rate;
  if (sr <= 0) return AVERROR_INVALIDDATA;
  if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
    ist->pts = FF::av_rescale_q(frame->best_effort_timestamp, ist->st->time_base, kTimeBaseQ);
  else if (ist->next_pts != AV_NOPTS_VALUE)
    ist->pts = ist->next_pts;
  // Example: 1024 samples at 48000 Hz gives 21333 µs. next_dts follows next_pts, so process_input
  // checks the next packet against the end of this frame.
  const int64_t dur = FF::av_rescale_q(frame->nb_samples, AVRational{1, sr}, kTimeBaseQ);
  ist->next_pts = ist->pts + dur;
  ist->next_dts = ist->next_pts;

  // A change of the sample format, rate or channels rebuilds the filter graphs.
  const uint64_t layout =
      frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame->ch_layout.u.mask : 0;
  // A non-native channel order counts as layout 0. A negative stored format means no earlier
  // frame, so the graphs are rebuilt only on a change after the first frame.
  if (frame->format != ist->resample_sample_fmt || sr != ist->resample_sample_rate ||
      frame->ch_layout.nb_channels != ist->resample_channels || layout != ist->resample_channel_layout) {
    const bool first = ist->resample_sample_fmt < 0;
    ist->resample_sample_fmt = frame->format;
    ist->resample_sample_rate = sr;
    ist->resample_channels = frame->ch_layout.nb_channels;
    ist->resample_channel_layout = layout;
    if (!first) {
      for (TInputFilter *in : ist->filters) {
        try {
          configure_filtergraph(in->graph);
        } catch (const std::exception &) {
          RaiseException("Error reinitializing filters!");
        }
      }
    }
  }

  // Example: stereo planar float with 4-byte samples and 1024 samples gives size 8192, packed as
  // L0 R0 L1 R1 and so on. Mono and packed formats pass data[0] directly.
  if (FOnAudioHook) {
    // The hook gets interleaved samples: planar formats are packed first, so
    // the size it is told always matches the memory it can read.
    const AVSampleFormat fmt = static_cast<AVSampleFormat>(frame->format);
    const int channels = frame->ch_layout.nb_channels;
    const int bps = FF::av_get_bytes_per_sample(fmt);
    const int size = bps * channels * frame->nb_samples;
    if (FF::av_sample_fmt_is_planar(fmt) && channels > 1) {
      std::vector<uint8_t> packed(static_cast<size_t>(size));
      for (int s = 0; s < frame->nb_samples; s++)
        for (int c = 0; c < channels; c++)
          memcpy(&packed[static_cast<size_t>((s * channels + c) * bps)],
                 frame->extended_data[c] + static_cast<ptrdiff_t>(s) * bps, static_cast<size_t>(bps));
      FOnAudioHook(this, ist->pts, packed.data(), size, sr, channels, FF::av_get_packed_sample_fmt(fmt));
    } else {
      FOnAudioHook(this, ist->pts, frame->data[0], size, sr, channels, FF::av_get_packed_sample_fmt(fmt));
    }
  }
  rate_emu_sleep(ist);

  // The frame's stamp is in 1/sample-rate. Example: ist->pts 1,000,000 µs at 48000 Hz gives 48000.
  frame->pts = FF::av_rescale_q(ist->pts, kTimeBaseQ, AVRational{1, sr});
  // SwitchJoinInput reads content_end as the point where this input's sound ends.
  ist->content_end = ist->next_pts;
  SendFrameToFilters(ist, frame);
  return 0;
}

// With a stamp present, the picture's end becomes its stamp plus the packet duration, or else one
// frame at the stream's rate. Example: at 25 fps with no duration, that adds 40000 µs. Pictures
// without a stamp leave content_end as it was.
int TCustomFFmpeg::decode_video(TInputStream *ist, AVFrame *frame) {
  if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
    frame->pts = frame->best_effort_timestamp;
    ist->pts = FF::av_rescale_q(frame->pts, ist->st->time_base, kTimeBaseQ);
    const AVRational rate = ist->framerate.num ? ist->framerate : ist->st->avg_frame_rate;
    int64_t dur = frame->pkt_duration > 0 ? FF::av_rescale_q(frame->pkt_duration, ist->st->time_base, kTimeBaseQ) : 0;
    if (!dur && rate.num > 0 && rate.den > 0) dur = FF::av_rescale_q(1, av_inv_q(rate), kTimeBaseQ);
    ist->content_end = ist->pts + dur;
  } else {
    frame->pts = AV_NOPTS_VALUE;
  }

  // The frame returned here may be a different frame. The rest of the function works on it.
  AVFrame *work = pre_process_video_frame(ist, frame);
  rate_emu_sleep(ist);

  // A change of size or pixel format rebuilds every graph this stream feeds. A failed rebuild ends
  // the run.
  if (work->width != ist->resample_width || work->height != ist->resample_height ||
      work->format != ist->resample_pix_fmt) {
    LogFmt(AV_LOG_INFO, "Input stream #%d:%d frame changed from size:%dx%d fmt:%s to size:%dx%d fmt:%s",
           ist->file_index, ist->st->index, ist->resample_width, ist->resample_height,
           ist->resample_pix_fmt >= 0 ? FF::av_get_pix_fmt_name(static_cast<AVPixelFormat>(ist->resample_pix_fmt))
                                      : "none",
           work->width, work->height, FF::av_get_pix_fmt_name(static_cast<AVPixelFormat>(work->format)));
    ist->resample_width = work->width;
    ist->resample_height = work->height;
    ist->resample_pix_fmt = work->format;
    for (TInputFilter *in : ist->filters) {
      try {
        configure_filtergraph(in->graph);
      } catch (const std::exception &) {
        RaiseException("Error reinitializing filters!");
      }
    }
  }
  SendFrameToFilters(ist, work);
  return 0;
}

int TCustomFFmpeg::transcode_subtitles(TInputStream *ist, const AVPacket *pkt) {
  // A null packet means drain, which subtitle decoding skips. Decoded subtitles go only to this
  // segment's outputs that encode subtitles from this stream.
  if (!pkt) return 0;
  AVSubtitle sub{};
  int got = 0;
  const int ret = FF::avcodec_decode_subtitle2(ist->dec_ctx, &sub, &got, const_cast<AVPacket *>(pkt));
  if (ret < 0 || !got) return ret < 0 ? ret : 0;
  rate_emu_sleep(ist);
  for (int i = Fost_from_idx; i <= Fost_to_idx; i++) {
    TOutputStream *ost = Foutput_streams[i];
    if (get_input_stream(ost) != ist || !ost->encoding_needed ||
        ost->enc_ctx->codec_type != AVMEDIA_TYPE_SUBTITLE)
      continue;
    do_subtitle_out(Foutput_files[ost->file_index], ost, ist, &sub);
  }
  FF::avsubtitle_free(&sub);
  return 0;
}

// Decode one packet (nullptr: drain) and hand every frame on.
int TCustomFFmpeg::output_packet(TInputStream *ist, const AVPacket *pkt) {
  // Gives the position of ist in the list. When ist is absent it equals the list size, and then
  // the drain guard below is skipped.
  const int idx = static_cast<int>(std::find(Finput_streams.begin(), Finput_streams.end(), ist) -
                                   Finput_streams.begin());
  AVStream *st = ist->st;
  const AVMediaType type = st->codecpar->codec_type;

  // Before the first stamp, the DTS starts back by the decoder's delay. Example: has_b_frames 2 at
  // 25 fps gives -80000 µs. A stream copy starts at its first packet's PTS instead.
  if (!ist->saw_first_ts) {
    ist->dts = 0;
    if (st->avg_frame_rate.num && ist->dec_ctx)
      ist->dts = -static_cast<int64_t>(ist->dec_ctx->has_b_frames * AV_TIME_BASE / av_q2d(st->avg_frame_rate));
    ist->pts = 0;
    if (pkt && pkt->pts != AV_NOPTS_VALUE && !ist->decoding_needed) {
      ist->dts += FF::av_rescale_q(pkt->pts, st->time_base, kTimeBaseQ);
      ist->pts = ist->dts;
    }
    ist->saw_first_ts = 1;
  }
  if (ist->next_dts == AV_NOPTS_VALUE) ist->next_dts = ist->dts;
  if (ist->next_pts == AV_NOPTS_VALUE) ist->next_pts = ist->pts;
  // A packet's own DTS overrides the prediction. For decoded video, pts comes from the decoded
  // frames rather than from the packet.
  if (pkt && pkt->dts != AV_NOPTS_VALUE) {
    ist->next_dts = ist->dts = FF::av_rescale_q(pkt->dts, st->time_base, kTimeBaseQ);
    if (type != AVMEDIA_TYPE_VIDEO || !ist->decoding_needed) ist->next_pts = ist->pts = ist->dts;
  }

  if (ist->decoding_needed) {
    // Each stream is drained at most once. Both SwitchJoinInput and CloseInputFile can ask for a
    // drain, and a decoder must not be sent a second end.
    if (!pkt) {
      if (idx < static_cast<int>(FIstFlushed.size())) {
        if (FIstFlushed[idx]) return 0;
        FIstFlushed[idx] = 1;
      }
    }
    int err = 0;
    if (type == AVMEDIA_TYPE_SUBTITLE) {
      err = transcode_subtitles(ist, pkt);
    } else if (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) {
      AVCodecContext *dec = ist->dec_ctx;
      AVFrame *frame = ist->decoded_frame;
      // Pulls frames until the decoder wants input or has ended. Each frame is unreffed after it
      // has been handed on, so decoded_frame can be reused.
      auto receive_all = [&]() -> int {
        for (;;) {
          const int r = FF::avcodec_receive_frame(dec, frame);
          if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return r;
          if (r < 0) return r;
          const int d = type == AVMEDIA_TYPE_AUDIO ? decode_audio(ist, frame) : decode_video(ist, frame);
          FF::av_frame_unref(frame);
          if (d < 0) return d;
        }
      };
      // If the decoder is full, its frames are taken out first and the send is retried. EOF from
      // sending to an already drained decoder is not treated as an error.
      for (;;) {
        const int r = FF::avcodec_send_packet(dec, pkt);
        if (r == AVERROR(EAGAIN)) {
          const int rr = receive_all();
          if (rr < 0 && rr != AVERROR(EAGAIN) && rr != AVERROR_EOF) {
            err = rr;
            break;
          }
          continue;
        }
        if (r < 0 && r != AVERROR_EOF) err = r;
        break;
      }
      // Collects what the packet, or the drain, produced. The first error found is the one kept.
      const int rr = receive_all();
      if (rr < 0 && rr != AVERROR(EAGAIN) && rr != AVERROR_EOF && !err) err = rr;
      // Video predicts its next DTS from the packet duration or one frame at the decoder rate.
      // Audio gets its prediction in decode_audio instead.
      if (pkt && type == AVMEDIA_TYPE_VIDEO) {
        if (pkt->duration)
          ist->next_dts += FF::av_rescale_q(pkt->duration, st->time_base, kTimeBaseQ);
        else if (dec->framerate.num)
          ist->next_dts += FF::av_rescale_q(1, av_inv_q(dec->framerate), kTimeBaseQ);
      }
    }
    if (!pkt) {
      // The end of this input: the filter graphs see their end of stream.
      // (A source that has already ended refuses the second end: nothing to do.)
      for (TInputFilter *in : ist->filters)
        if (in->filter && FF::av_buffersrc_add_frame_flags(in->filter, nullptr, 0) < 0) continue;
    }
    return err;
  }

  // Stream copy.
  if (!pkt) return 0;
  // A stream copy predicts the next DTS with no decoder. Example: 1152-sample audio frames at
  // 44100 Hz add 1000000 * 1152 / 44100 = 26122 µs.
  if (pkt->duration) {
    ist->next_dts += FF::av_rescale_q(pkt->duration, st->time_base, kTimeBaseQ);
  } else if (type == AVMEDIA_TYPE_AUDIO && st->codecpar->sample_rate && st->codecpar->frame_size) {
    ist->next_dts += static_cast<int64_t>(AV_TIME_BASE) * st->codecpar->frame_size / st->codecpar->sample_rate;
  } else if (type == AVMEDIA_TYPE_VIDEO && st->avg_frame_rate.num) {
    ist->next_dts += FF::av_rescale_q(1, av_inv_q(st->avg_frame_rate), kTimeBaseQ);
  }
  ist->pts = ist->dts;
  ist->next_pts = ist->next_dts;
  // content_end gives SwitchJoinInput the end of a copied input.
  ist->content_end = ist->next_dts;
  for (int i = Fost_from_idx; i <= Fost_to_idx; i++) {
    TOutputStream *ost = Foutput_streams[i];
    if (get_input_stream(ost) != ist || !ost->stream_copy) continue;
    do_streamcopy(ist, ost, pkt);
  }
  return 0;
}

void TCustomFFmpeg::do_streamcopy(TInputStream *ist, TOutputStream *ost, const AVPacket *pkt) {
  TOutputFile *of = Foutput_files[ost->file_index];
  const int64_t ost_tb_start_time = FF::av_rescale_q(of->start_time, kTimeBaseQ, ost->st->time_base);
  if (ost->finished) return;
  // Leading non-key packets are skipped unless copy_initial_nonkeyframes is set, so the copy
  // starts on a keyframe.
  if (!ost->frame_number && !(pkt->flags & AV_PKT_FLAG_KEY) && !ost->copy_initial_nonkeyframes) return;
  // The stream ends once the input position passes the output's start plus its recording time,
  // both in microseconds.
  if (of->recording_time != kNoValue64 && ist->pts >= of->recording_time + of->start_time) {
    close_output_stream(ost);
    return;
  }
  // Before the start: with -ss on the output, skipped unless -copypriorss 1 asks for it;
  // what an input seek lands on before its point (stamps below 0) is kept as the tool does.
  if (!ost->frame_number && ist->pts < of->start_time &&
      (ost->copy_prior_start == 0 || (ost->copy_prior_start < 0 && of->start_time > 0)))
    return;

  rate_emu_sleep(ist);
  // opkt is a new reference to the input packet. Mux unrefs it after writing, and write_frame does
  // so when max_frames is reached.
  AVPacket *opkt = FEncPacket;
  if (FF::av_packet_ref(opkt, pkt) < 0) RaiseException("av_packet_ref() failed");
  const AVRational itb = ist->st->time_base, otb = ost->st->time_base;
  // Example: input time base 1/90000 and output 1/1000 turn a PTS of 180000 into 2000. An output
  // start of 1,000,000 µs is 1000 in the output base, leaving 1000.
  opkt->pts = pkt->pts != AV_NOPTS_VALUE ? FF::av_rescale_q(pkt->pts, itb, otb) - ost_tb_start_time : AV_NOPTS_VALUE;
  // When the packet has no DTS, the stream's current DTS in microseconds stands in for it.
  opkt->dts = pkt->dts == AV_NOPTS_VALUE ? FF::av_rescale_q(ist->dts, kTimeBaseQ, otb) : FF::av_rescale_q(pkt->dts, itb, otb);
  opkt->dts -= ost_tb_start_time;
  opkt->duration = FF::av_rescale_q(pkt->duration, itb, otb);
  if (ost->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
    Fvideo_size += pkt->size;
  else if (ost->st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
    Faudio_size += pkt->size;
  write_frame(of->ctx, opkt, ost);
}
