// The output side of the loop: pulling filtered frames, the video frame-rate
// control, audio and subtitle encoding, draining the encoders and writing
// packets.
#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/FFLoad.h"
#include "engine/FFRegistry.h"
#include "engine/FFmpeg.h"
#include "engine/FFmpegPrivate.h"

// ---------------------------------------------------------------- frame-rate control

TVideoSyncDecision VideoSyncDecision(int method, double delta) {
  // The thresholds are compared in extended precision: the double nearest
  // -0.6 lies above -0.6 (written once), the double nearest -1.1 below -1.1
  // (dropped).
  const long double d = delta;
  // Fields not set here keep TVideoSyncDecision's defaults. Constant rate: delta -2 gives 0
  // frames, delta 1.0 keeps the default, and delta 3.4 is rounded by RoundEven. Variable rate:
  // delta -0.6 drops the picture, and delta 0.8 moves the output position to the picture.
  TVideoSyncDecision r;
  switch (method) {
    case 1:  // constant frame rate
      if (d < -1.1L)
        r.nb_frames = 0;
      else if (d > 1.1L)
        r.nb_frames = static_cast<int>(RoundEven(delta));
      break;
    case 2:  // variable frame rate
      if (d <= -0.6L)
        r.nb_frames = 0;
      else if (d > 0.6L)
        r.rebase = true;
      break;
    case 0:    // pass-through
    case 255:  // drop
      r.rebase = true;
      break;
    default:
      // Only methods 0, 1, 2 and 255 reach this switch. Any other value throws.
      throw FFmpegException("Never occur");
  }
  return r;
}

// True as soon as one graph was built from a filter description.
bool TCustomFFmpeg::HasComplexGraphs() const {
  for (const TFilterGraph *fg : Ffiltergraphs)
    if (!fg->graph_desc.empty()) return true;
  return false;
}

// -1 picks a method from the output format. Variable rate with timestamps gives 2, variable rate
// without timestamps gives 0, and otherwise 1. Under copy_ts, or for a lone stream of an unshifted
// input, 1 becomes kVideoSyncVSCFR.
int TCustomFFmpeg::VideoSyncMethodFor(TOutputFile *of, TInputStream *ist) const {
  int method = Fvideo_sync_method;
  if (method == -1) {
    const int flags = of->ctx->oformat->flags;
    method = (flags & AVFMT_VARIABLE_FPS) ? ((flags & AVFMT_NOTIMESTAMPS) ? 0 : 2) : 1;
    // a lone stream, not shifted, may start later than 0: the output starts with it
    if (method == 1 && ist && Finput_files[ist->file_index]->ctx->nb_streams == 1 &&
        Finput_files[ist->file_index]->input_ts_offset == 0)
      method = kVideoSyncVSCFR;
  }
  if (method == 1 && Fcopy_ts) method = kVideoSyncVSCFR;
  return method;
}

// ---------------------------------------------------------------- streams

void TCustomFFmpeg::close_output_stream(TOutputStream *ost) {
  // With shortest set, closing one stream closes every stream of its file, indices ost_index to
  // ost_index + nb_streams - 1.
  TOutputFile *of = Foutput_files[ost->file_index];
  ost->finished = 1;
  if (of->shortest) {
    for (unsigned j = 0; j < of->ctx->nb_streams; j++) {
      const int k = of->ost_index + static_cast<int>(j);
      if (k < nb_output_streams()) Foutput_streams[k]->finished = 1;
    }
  }
}

bool TCustomFFmpeg::check_recording_time(TOutputStream *ost) {
  TOutputFile *of = Foutput_files[ost->file_index];
  // Compares the output position since first_pts, in the encoder's time base, with the recording
  // time in microseconds. Example: time base 1/25, sync_opts 250, first_pts 0, recording time
  // 10,000,000 gives 10 s >= 10 s, so the stream closes and the frame is not written.
  if (of->recording_time != kNoValue64 &&
      FF::av_compare_ts(ost->sync_opts - ost->first_pts, ost->enc_ctx->time_base, of->recording_time, kTimeBaseQ) >= 0) {
    close_output_stream(ost);
    return false;
  }
  return true;
}

// Takes, for each encoding stream of the segment, only the frames already waiting in its sink.
// NO_REQUEST keeps the graph from being driven from here. It returns 0 unless a frame cannot be
// allocated.
int TCustomFFmpeg::reap_filters() {
  for (int i = Fost_from_idx; i <= Fost_to_idx; i++) {
    TOutputStream *ost = Foutput_streams[i];
    if (!ost->filter || !ost->filter->filter || !ost->encoding_needed) continue;
    TOutputFile *of = Foutput_files[ost->file_index];
    AVFilterContext *sink = ost->filter->filter;
    if (!ost->filtered_frame && !(ost->filtered_frame = FF::av_frame_alloc())) return AVERROR(ENOMEM);
    AVFrame *f = ost->filtered_frame;
    for (;;) {
      const int ret = FF::av_buffersink_get_frame_flags(sink, f, AV_BUFFERSINK_FLAG_NO_REQUEST);
      if (ret < 0) {
        if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF)
          Log(AV_LOG_WARNING, print_error("Error in av_buffersink_get_frame_flags()", ret));
        break;
      }
      // Frames for a stream that has ended are still pulled and thrown away, so the sink empties.
      if (ost->finished) {
        FF::av_frame_unref(f);
        continue;
      }
      AVCodecContext *enc = ost->enc_ctx;
      double float_pts = AV_NOPTS_VALUE;
      if (f->pts != AV_NOPTS_VALUE) {
        const AVRational stb = FF::av_buffersink_get_time_base(sink);
        // the stamp in the encoder's time base, with some bits of fraction kept
        AVRational tb = enc->time_base;
        const int extra_bits =
            std::clamp(29 - (static_cast<int>(std::bit_width(static_cast<unsigned>(tb.den))) - 1), 0, 16);
        tb.den <<= extra_bits;
        float_pts = static_cast<double>(FF::av_rescale_q(f->pts, stb, tb) -
                                        FF::av_rescale_q(of->start_time, kTimeBaseQ, tb));
        float_pts /= 1 << extra_bits;
        // Non-zero values move 1/131072 of a tick away from zero. A zero stamp stays 0.
        float_pts += (float_pts > 0 ? 1.0 : float_pts < 0 ? -1.0 : 0.0) / (1 << 17);
        // The integer stamp in the encoder's time base replaces the sink's stamp. float_pts keeps
        // the fraction for do_video_out.
        f->pts = FF::av_rescale_q(f->pts, stb, enc->time_base) - FF::av_rescale_q(of->start_time, kTimeBaseQ, enc->time_base);
      }
      if (enc->codec_type == AVMEDIA_TYPE_VIDEO)
        do_video_out(of, ost, f, f->pts == AV_NOPTS_VALUE ? static_cast<double>(ost->sync_opts) : float_pts);
      else if (enc->codec_type == AVMEDIA_TYPE_AUDIO)
        do_audio_out(of, ost, f);
      FF::av_frame_unref(f);
      // After a stop, the remaining frames stay in the sink.
      if (FBroken) break;
    }
  }
  return 0;
}

// True when the encoder takes any frame size (frame_size 0), or when its capabilities allow a
// small last frame or variable frame sizes.
bool TakesShortLastFrame(const AVCodecContext *enc) {
  return enc->frame_size <= 0 ||
         (enc->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) != 0;
}

int64_t TCustomFFmpeg::EndFor(const TOutputStream *ost) {
  const int64_t endAt = FEndAt;
  // Gives the stop moment on the same microsecond scale as the stream's output stamps: the input's
  // offset is added and the output's start taken off. Streams from other inputs, or with no input
  // stream, get AV_NOPTS_VALUE and are not cut.
  if (endAt == kNoEnd) return AV_NOPTS_VALUE;
  // Only the program's own live inputs are stamped on the recording's clock
  // (a camera's stamps are its own).
  TInputStream *ist = get_input_stream(const_cast<TOutputStream *>(ost));
  if (!ist) return AV_NOPTS_VALUE;
  const TInputFile *f = Finput_files[ist->file_index];
  if (!f->ctx || !IsProgramInputFormat(f->ctx->iformat)) return AV_NOPTS_VALUE;
  return endAt + f->ts_offset - Foutput_files[ost->file_index]->start_time;
}

void TCustomFFmpeg::DrainFilterGraphs() {
  // Each graph's inputs have seen their end: what the graph still holds comes
  // out now, among it a last piece of sound shorter than the encoder's frame
  // (which the sink holds back until it knows no more samples follow).
  for (int i = Fost_from_idx; i <= Fost_to_idx; i++) {
    TOutputStream *ost = Foutput_streams[i];
    // Requests are repeated until the graph answers with an error, such as EOF or EAGAIN. Every
    // answer is followed by a reap, the last one included. A graph shared by several outputs is
    // asked once per output.
    if (!ost->filter || !ost->filter->graph || !ost->filter->graph->graph) continue;
    if (AtSizeLimit(Foutput_files[ost->file_index])) continue;  // the file is complete
    for (;;) {
      const int r = FF::avfilter_graph_request_oldest(ost->filter->graph->graph);
      reap_filters();
      if (r < 0) break;
    }
  }
}

// Drains each opened audio or video encoder of the segment once. encoder_flushed stops a second
// drain, and ReopenEncoders clears it for the next segment.
void TCustomFFmpeg::flush_encoders() {
  for (int i = Fost_from_idx; i <= Fost_to_idx; i++) {
    TOutputStream *ost = Foutput_streams[i];
    if (!ost->encoding_needed || ost->encoder_flushed || !ost->enc_ctx) continue;
    const AVMediaType type = ost->enc_ctx->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
    if (!FOstState[static_cast<size_t>(i)].encoder_open) continue;
    EncodeAndWrite(ost, nullptr, type == AVMEDIA_TYPE_VIDEO ? "Video encoding failed" : "Audio encoding failed");
    ost->encoder_flushed = 1;
  }
}

// ---------------------------------------------------------------- encoding

int TCustomFFmpeg::EncodeAndWrite(TOutputStream *ost, AVFrame *frame, const char *failmsg) {
  AVCodecContext *enc = ost->enc_ctx;
  TOutputFile *of = Foutput_files[ost->file_index];
  // A null frame starts the drain. EOF from an encoder that is already draining is accepted.
  int r = FF::avcodec_send_frame(enc, frame);
  if (r < 0 && r != AVERROR_EOF) RaiseException(failmsg);
  // Every packet the encoder has ready is written. The count of written packets is returned.
  int n = 0;
  AVPacket *pkt = FEncPacket;
  for (;;) {
    r = FF::avcodec_receive_packet(enc, pkt);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
    if (r < 0) RaiseException(failmsg);
    size_t sdsize = 0;
    const uint8_t *sd = FF::av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &sdsize);
    const int idx = static_cast<int>(std::find(Foutput_streams.begin(), Foutput_streams.end(), ost) -
                                     Foutput_streams.begin());
    TOstRunState &st = FOstState[static_cast<size_t>(idx)];
    if (sd && sdsize >= 4) {
      // The first four bytes of the side data form a little-endian quality in lambda units, and
      // dividing by FF_QP2LAMBDA gives a QP. The fifth byte, when present, is the picture type.
      // QPs outside 0 to 51 are not counted.
      const uint32_t q = uint32_t(sd[0]) | uint32_t(sd[1]) << 8 | uint32_t(sd[2]) << 16 | uint32_t(sd[3]) << 24;
      st.quality = static_cast<float>(q) / FF_QP2LAMBDA;
      st.got_quality = true;
      if (sdsize >= 5) st.last_pict_type = sd[4];
      if (Fqp_hist) {
        const int qp = static_cast<int>(std::lrint(st.quality));
        if (qp >= 0 && qp < 52) Fqp_histogram[qp]++;
      }
    }
    // Only encoders without delay get the output position as a missing stamp. For delaying
    // encoders, the packet's position is unknown here.
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO && pkt->pts == AV_NOPTS_VALUE &&
        !(enc->codec->capabilities & AV_CODEC_CAP_DELAY))
      pkt->pts = ost->sync_opts;
    FF::av_packet_rescale_ts(pkt, enc->time_base, ost->st->time_base);
    // Every segment restarts its encoder, so in join mode stamps are forced to rise strictly
    // across segments. Example: last PTS 1000 and a new PTS of 998 gives 1001. PTS is then raised
    // to DTS if it lies below.
    if (FJoinMode) {
      if (pkt->pts != AV_NOPTS_VALUE) {
        if (ost->last_pts != AV_NOPTS_VALUE && pkt->pts <= ost->last_pts) pkt->pts = ost->last_pts + 1;
        ost->last_pts = pkt->pts;
      }
      if (pkt->dts != AV_NOPTS_VALUE) {
        if (ost->last_dts != AV_NOPTS_VALUE && pkt->dts <= ost->last_dts) pkt->dts = ost->last_dts + 1;
        ost->last_dts = pkt->dts;
      }
      if (pkt->pts != AV_NOPTS_VALUE && pkt->dts != AV_NOPTS_VALUE && pkt->pts < pkt->dts) pkt->pts = pkt->dts;
    }
    if (Fdebug_ts)
      LogFmt(AV_LOG_INFO, "encoder -> type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s",
             enc->codec_type == AVMEDIA_TYPE_VIDEO ? "video" : "audio", FF::av_ts2str(pkt->pts).c_str(),
             FF::av_ts2timestr(pkt->pts, ost->st->time_base).c_str(), FF::av_ts2str(pkt->dts).c_str(),
             FF::av_ts2timestr(pkt->dts, ost->st->time_base).c_str());
    if (enc->codec_type == AVMEDIA_TYPE_VIDEO)
      Fvideo_size += pkt->size;
    else
      Faudio_size += pkt->size;
    // The encoder's pass statistics are written as they come, when a log file is open.
    if (ost->logfile && enc->stats_out) fprintf(ost->logfile, "%s", enc->stats_out);
    st.frames_encoded++;
    st.last_packet_size = pkt->size;
    st.coded_bytes += pkt->size;
    write_frame(of->ctx, pkt, ost);
    n++;
  }
  return n;
}

void TCustomFFmpeg::write_frame(AVFormatContext *s, AVPacket *pkt, TOutputStream *ost) {
  const AVMediaType type = ost->st->codecpar->codec_type;
  // Encoded video frames are counted in do_video_out. Every other packet is counted here, and
  // packets beyond max_frames are dropped and unreffed.
  if (!(type == AVMEDIA_TYPE_VIDEO && ost->encoding_needed)) {
    if (ost->frame_number >= ost->max_frames) {
      FF::av_packet_unref(pkt);
      return;
    }
    ost->frame_number++;
  }
  if (ost->bitstream_filters.empty())
    Mux(s, pkt, ost);
  else
    FilterAndMux(s, pkt, ost, 0);
}

void TCustomFFmpeg::FilterAndMux(AVFormatContext *s, AVPacket *pkt, TOutputStream *ost, size_t first) {
  // Each bitstream filter passes its packets to the next, and the last hands them to Mux.
  if (first >= ost->bitstream_filters.size()) {
    Mux(s, pkt, ost);
    return;
  }
  AVBSFContext *bsf = ost->bitstream_filters[first];
  // A failed send drops the packet. The run stops only with exit_on_error.
  int r = FF::av_bsf_send_packet(bsf, pkt);
  if (r < 0) {
    FF::av_packet_unref(pkt);
    const std::string msg = print_error(FFFormat("Failed to filter packet with %s", bsf->filter->name), r);
    if (Fexit_on_error) RaiseException(msg);
    Log(AV_LOG_ERROR, msg);
    return;
  }
  // out is reused for each packet the filter returns. Mux unrefs it after each write, and TFree
  // frees it on every return, exceptions included.
  AVPacket *out = FF::av_packet_alloc();
  if (!out) RaiseException("av_packet_alloc() failed");
  struct TFree {
    AVPacket *&p;
    ~TFree() { FF::av_packet_free(&p); }
  } free_out{out};
  while ((r = FF::av_bsf_receive_packet(bsf, out)) >= 0) FilterAndMux(s, out, ost, first + 1);
}

void TCustomFFmpeg::Mux(AVFormatContext *s, AVPacket *pkt, TOutputStream *ost) {
  const AVMediaType type = ost->st->codecpar->codec_type;
  // Keeps the DTS rising per stream. Strict formats need each DTS above the last, others allow it
  // to be equal. Example, strict: last 100 and DTS 99 gives max 101, so DTS becomes 101, and PTS
  // is raised to at least 101 if it was not below the old DTS.
  if (!(s->oformat->flags & AVFMT_NOTIMESTAMPS) && pkt->dts != AV_NOPTS_VALUE && ost->last_mux_dts != AV_NOPTS_VALUE) {
    const int64_t max = ost->last_mux_dts + !(s->oformat->flags & AVFMT_TS_NONSTRICT);
    if (pkt->dts < max) {
      LogFmt(max - pkt->dts > 2 ? AV_LOG_WARNING : AV_LOG_DEBUG,
             "st:%d PTS: %" PRId64 " DTS: %" PRId64 " < %" PRId64 " invalid, clipping\n", pkt->stream_index, pkt->pts,
             pkt->dts, max);
      if (pkt->pts >= pkt->dts) pkt->pts = std::max(pkt->pts, max);
      pkt->dts = max;
    }
  }
  // choose_output compares streams by this value.
  ost->last_mux_dts = pkt->dts;

  const int idx = static_cast<int>(std::find(Foutput_streams.begin(), Foutput_streams.end(), ost) -
                                   Foutput_streams.begin());
  TOstRunState &rs = FOstState[static_cast<size_t>(idx)];
  // The largest end written so far, in microseconds. SwitchJoinInput uses it when an input's own
  // end is unknown.
  const int64_t end = pkt->pts != AV_NOPTS_VALUE ? pkt->pts + pkt->duration : pkt->dts;
  if (end != AV_NOPTS_VALUE) {
    const int64_t us = FF::av_rescale_q(end, ost->st->time_base, kTimeBaseQ);
    if (rs.end_us == AV_NOPTS_VALUE || us > rs.end_us) rs.end_us = us;
  }

  pkt->stream_index = ost->index;
  if (Fdebug_ts)
    LogFmt(AV_LOG_INFO, "muxer <- type:%s pkt_pts:%s pkt_pts_time:%s pkt_dts:%s pkt_dts_time:%s",
           FF::av_get_media_type_string(type), FF::av_ts2str(pkt->pts).c_str(),
           FF::av_ts2timestr(pkt->pts, ost->st->time_base).c_str(), FF::av_ts2str(pkt->dts).c_str(),
           FF::av_ts2timestr(pkt->dts, ost->st->time_base).c_str());
  StampWrite();
  // The muxer takes the packet's data. The packet is unreffed either way, and a write error ends
  // the run.
  const int r = FF::av_interleaved_write_frame(s, pkt);
  FF::av_packet_unref(pkt);
  if (r < 0) RaiseException(print_error("av_interleaved_write_frame()", r) + ". " + kCheckLogMsg);
}

void TCustomFFmpeg::do_video_out(TOutputFile *of, TOutputStream *ost, AVFrame *next_picture, double float_pts) {
  AVCodecContext *enc = ost->enc_ctx;
  TInputStream *ist = get_input_stream(ost);
  const int method = VideoSyncMethodFor(of, ist);
  AVFrame *in_picture = next_picture;

  int64_t nb_frames = 1, nb0_frames = 0;
  {
    // How long the picture lasts, in the encoder's time base: one frame of the
    // graph's output rate, at most one output frame.
    double duration = 0;
    const AVRational fr = ost->filter && ost->filter->filter ? FF::av_buffersink_get_frame_rate(ost->filter->filter)
                                                            : AVRational{0, 0};
    // Example: a graph at 25 fps with an encoder time base of 1/25 gives a duration of 1 tick.
    // With a time base of 1/50, it gives 2.
    if (fr.num > 0 && fr.den > 0) duration = 1 / (av_q2d(fr) * av_q2d(enc->time_base));
    // The end is taken before the cap below, so it marks where the input picture really stops.
    const double picture_end = float_pts + duration;  // where the picture itself ends
    // Example: a 10 fps graph at a 25 fps output is 2.5 ticks, capped to 1.
    if (ist && ist->st->start_time != AV_NOPTS_VALUE && ost->frame_rate.num)
      duration = std::min(duration, 1 / (av_q2d(ost->frame_rate) * av_q2d(enc->time_base)));
    // Unfiltered video uses the packet's own duration. Example: 3600 at 1/90000 with an encoder
    // time base of 1/25 gives 1.
    if (ist && next_picture->pkt_duration > 0 && (ost->avfilter.empty() || ost->avfilter == "null") &&
        !HasComplexGraphs()) {
      const long d = lrint(static_cast<double>(next_picture->pkt_duration) * av_q2d(ist->st->time_base) /
                           av_q2d(enc->time_base));
      if (d > 0) duration = static_cast<double>(d);
    }

    double sync_ipts = float_pts;
    // Pass-through keeps the picture's own stamp; the input stream's stamp is
    // only a stand-in for a picture without one (it is the stamp of what was
    // last decoded, which need not be this picture once filters delay or
    // retime pictures: two pictures could get one stamp).
    if (method == 0 && next_picture->pts == AV_NOPTS_VALUE && ost->sync_ist && ost->sync_ist->pts != AV_NOPTS_VALUE)
      sync_ipts = static_cast<double>(RoundEven(static_cast<double>(ost->sync_ist->pts - of->start_time) /
                                                AV_TIME_BASE / av_q2d(enc->time_base)));
    // delta0: how far the picture lies from where the next output frame goes;
    // delta: the same for the end of the picture.
    double delta0 = sync_ipts - static_cast<double>(ost->sync_opts);
    double delta = delta0 + duration;
    // Example: delta0 -0.3 with duration 1 gives delta 0.7. The picture is moved to the output
    // position and its duration cut to 0.7. Under constant rate it then gets the default frame
    // count.
    if (delta0 < 0 && delta > 0 && method != 0 && method != 255) {
      // the picture began in the frame already written: it counts from there
      if (delta0 < -0.6) LogFmt(AV_LOG_VERBOSE, "Past duration %f too large", -delta0);
      sync_ipts = static_cast<double>(ost->sync_opts);
      duration += delta0;
      delta0 = 0;
    }
    int m = method;
    // Example: the first picture at tick 12 with the output at 0 makes the output start at 12,
    // with no duplicates before it.
    if (m == kVideoSyncVSCFR) {
      // the first picture of a lone stream sets the output's start
      if (ost->frame_number == 0 && delta0 >= 0.5) {
        delta = duration;
        delta0 = 0;
        ost->sync_opts = llrint(sync_ipts);
      }
      m = 1;
    }
    const TVideoSyncDecision d = VideoSyncDecision(m, delta);
    nb_frames = d.nb_frames;
    if (d.rebase) ost->sync_opts = llrint(sync_ipts);
    // Under constant rate, a gap before the picture is filled from last_frame. Example: delta0 3.0
    // gives llrint(2.4) = 2 copies of the previous picture before the new one.
    if (m == 1 && nb_frames > 1 && delta0 > 1.1) nb0_frames = llrint(delta0 - 0.6);
    // A join keeps the picture on the sound's time line: no output frame
    // starts after the input picture has ended, so each part ends within a
    // frame of its sound and the next part starts in step.
    if (FJoinMode && duration > 0 && (m == 1 || m == 2))
      nb_frames = std::min<int64_t>(
          nb_frames, std::max<int64_t>(0, static_cast<int64_t>(std::ceil(picture_end - ost->sync_opts - 1e-3))));
  }
  // The count never takes the stream past max_frames, and the gap copies never exceed the total.
  nb_frames = std::min<int64_t>(nb_frames, ost->max_frames - ost->frame_number);
  nb0_frames = std::min(nb0_frames, nb_frames);

  // A count of 0 or less writes nothing and counts one drop. last_frame also stays unchanged.
  if (nb_frames <= 0) {
    Fnb_frames_drop++;
    FShowDupOrDrop = true;
    Log(AV_LOG_VERBOSE, "*** drop!");
    return;
  }
  if (nb_frames > 1) {
    // A duplication larger than 30 times dts_error_threshold is not written at all. It counts as
    // one drop.
    if (nb_frames > Fdts_error_threshold * 30) {
      LogFmt(AV_LOG_ERROR, "%d frame duplication too large, skipping", static_cast<int>(nb_frames - 1));
      Fnb_frames_drop++;
      return;
    }
    Fnb_frames_dup += static_cast<int>(nb_frames - 1);
    FShowDupOrDrop = true;
    LogFmt(AV_LOG_VERBOSE, "*** %d dup!", static_cast<int>(nb_frames - 1));
  }

  // After a stop, a picture belongs to the recording when most of it lies
  // before the stop's moment: the picture ends within half a frame of it.
  const int64_t endAt = EndFor(ost);
  // Example: 25 fps gives 1 tick of 1/50 s, which is 20000 µs. Without a frame rate, half an
  // encoder tick is used.
  const int64_t halfFrame =
      ost->frame_rate.num > 0 && ost->frame_rate.den > 0
          ? FF::av_rescale_q(1, AVRational{ost->frame_rate.den, 2 * ost->frame_rate.num}, kTimeBaseQ)
          : FF::av_rescale_q(1, enc->time_base, kTimeBaseQ) / 2;
  bool encoded = false;
  for (int64_t i = 0; i < nb_frames && !FBroken; i++) {
    // The first nb0_frames copies repeat the previous picture when one is kept. The rest use the
    // new picture.
    in_picture = (i < nb0_frames && ost->last_frame) ? ost->last_frame : next_picture;
    in_picture->pts = ost->sync_opts;
    if (!check_recording_time(ost)) return;
    // Example: a stop at 1,000,000 µs at 25 fps keeps a frame at 960,000, since 980,000 <
    // 1,000,000, and drops the one at 1,000,000 along with the frames after it.
    if (endAt != AV_NOPTS_VALUE && FF::av_rescale_q(ost->sync_opts, enc->time_base, kTimeBaseQ) + halfFrame >= endAt) {
      Fnb_frames_drop++;
      break;
    }
    const int hook_frame_number = ost->frame_number + 1;
    const int64_t hook_pts = FF::av_rescale_q(in_picture->pts, enc->time_base, kTimeBaseQ);
    AVFrame *frame = in_picture;
    bool converted = false;
    // A hook may hand back a converted frame. That frame is the one encoded, and its pts was set
    // before the call.
    if (FOnOutputVideoHook || FOnOutputFrameHook) frame = _DoVideoHook(ost, in_picture, hook_frame_number, hook_pts, converted);
    if (PostHooks() != 0) DoPostHooks(frame, converted, hook_pts, hook_frame_number);

    frame->pict_type = AV_PICTURE_TYPE_NONE;
    // At most one forced keyframe time is used per picture, and the index only moves forward.
    if (ost->forced_kf_index < ost->forced_kf_pts.size() && frame->pts >= ost->forced_kf_pts[ost->forced_kf_index]) {
      frame->pict_type = AV_PICTURE_TYPE_I;
      ost->forced_kf_index++;
    }
    frame->quality = enc->global_quality;
    if (ost->top_field_first >= 0) {
      frame->interlaced_frame = 1;
      frame->top_field_first = ost->top_field_first;
    }
    EncodeAndWrite(ost, frame, "Video encoding failed");
    // Each written frame moves the output position by one tick of the encoder's time base.
    ost->sync_opts++;
    ost->frame_number++;
    encoded = true;
  }
  if (encoded && Fvstats_file) do_video_stats(ost);
  // A reference to the new picture is kept for later gap copies. If the reference fails,
  // last_frame is freed, and the copies use the new picture instead.
  if (!ost->last_frame) ost->last_frame = FF::av_frame_alloc();
  if (ost->last_frame) {
    FF::av_frame_unref(ost->last_frame);
    if (FF::av_frame_ref(ost->last_frame, next_picture) < 0) FF::av_frame_free(&ost->last_frame);
  }
}

void TCustomFFmpeg::do_video_stats(TOutputStream *ost) {
  const int idx = static_cast<int>(std::find(Foutput_streams.begin(), Foutput_streams.end(), ost) -
                                   Foutput_streams.begin());
  const TOstRunState &rs = FOstState[static_cast<size_t>(idx)];
  AVCodecContext *enc = ost->enc_ctx;
  fprintf(Fvstats_file, "frame= %5d q= %2.1f ", ost->frame_number, rs.quality);
  fprintf(Fvstats_file, "f_size= %6d ", rs.last_packet_size);
  const double ti = ost->sync_opts * av_q2d(enc->time_base);
  // The last packet's rate treats it as one frame per time base tick. Example: 5000 bytes at 1/25
  // gives 40000 bits times 25, which is 1000 kbit/s. avg divides all bytes by the elapsed time.
  const double bitrate = ti > 0 ? rs.last_packet_size * 8 / av_q2d(enc->time_base) / 1000.0 : 0;
  const double avg = ti > 0 ? rs.coded_bytes * 8 / ti / 1000.0 : 0;
  fprintf(Fvstats_file, "s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
          rs.coded_bytes / 1024.0, ti, bitrate, avg);
  fprintf(Fvstats_file, "type= %c\n", FF::av_get_picture_type_char(static_cast<AVPictureType>(rs.last_pict_type)));
}

void TCustomFFmpeg::do_audio_out(TOutputFile *, TOutputStream *ost, AVFrame *frame) {
  if (!check_recording_time(ost)) return;
  // Without a stamp, or with a negative audio_sync_method, the frame continues exactly where the
  // previous one ended.
  if (frame->pts == AV_NOPTS_VALUE || Faudio_sync_method < 0) frame->pts = ost->sync_opts;
  // After a stop the sound ends with the frame across the stop's moment. An
  // encoder that takes a short last frame gets it cut at that moment; for
  // the others it stays whole (the stop's drain read the sound that fills
  // it): padding it with silence would end the recording on a gap.
  bool last = false;
  // Example: a stop at 1,000,000 µs with a time base of 1/48000 gives an end of 48000. A frame at
  // 47500 with 1024 samples crosses it, so it is cut to 500 samples when the encoder accepts a
  // short last frame, and the stream closes after it is encoded.
  if (const int64_t endAt = EndFor(ost); endAt != AV_NOPTS_VALUE) {
    const int64_t end = FF::av_rescale_q(endAt, kTimeBaseQ, ost->enc_ctx->time_base);
    if (frame->pts >= end) {
      close_output_stream(ost);
      return;
    }
    if (frame->pts + frame->nb_samples >= end) {
      if (TakesShortLastFrame(ost->enc_ctx)) frame->nb_samples = static_cast<int>(end - frame->pts);
      last = true;
    }
  }
  // The output position moves on in samples, by the length actually sent.
  ost->sync_opts = frame->pts + frame->nb_samples;
  EncodeAndWrite(ost, frame, "Audio encoding failed (avcodec_encode_audio2)");
  if (last) close_output_stream(ost);
}

void TCustomFFmpeg::do_subtitle_out(TOutputFile *of, TOutputStream *ost, TInputStream *ist, AVSubtitle *sub) {
  // A subtitle without a stamp is dropped. With exit_on_error it ends the run.
  if (sub->pts == AV_NOPTS_VALUE) {
    Log(AV_LOG_ERROR, "Subtitle packets must have a pts");
    if (Fexit_on_error) RaiseException("Subtitle packets must have a pts");
    return;
  }
  (void)ist;
  AVCodecContext *enc = ost->enc_ctx;
  // Each subtitle is encoded into this buffer, then copied into a packet of the exact size.
  std::vector<uint8_t> buf(1024 * 1024);
  // DVB subtitles are encoded and written twice with the same stamp, and every other codec once.
  // The recording-time check runs before each packet.
  const int nb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE ? 2 : 1;
  // The subtitle stamp is in microseconds. The output's start is taken off before it is rescaled
  // to the stream.
  const int64_t sub_pts = sub->pts - of->start_time;
  for (int i = 0; i < nb; i++) {
    if (!check_recording_time(ost)) return;
    const int size = FF::avcodec_encode_subtitle(enc, buf.data(), static_cast<int>(buf.size()), sub);
    if (size < 0) RaiseException("Subtitle encoding failed");
    AVPacket *pkt = FEncPacket;
    if (FF::av_new_packet(pkt, size) < 0) RaiseException("Subtitle encoding failed");
    memcpy(pkt->data, buf.data(), static_cast<size_t>(size));
    pkt->pts = FF::av_rescale_q(sub_pts, kTimeBaseQ, ost->st->time_base);
    // The display end is in milliseconds, so it is rescaled from 1/1000 to the stream's time base.
    pkt->duration = FF::av_rescale_q(sub->end_display_time, AVRational{1, 1000}, ost->st->time_base);
    pkt->dts = pkt->pts;
    Fsubtitle_size += size;
    write_frame(of->ctx, pkt, ost);
  }
}
