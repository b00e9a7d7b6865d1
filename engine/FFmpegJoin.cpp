// Join mode: the task's inputs are written one after another into one output.
// The option layer made one segment of output streams per input, all sharing
// the output file's streams and encoders; the loop works on the current
// segment only and moves to the next one when an input ends.
#include <cmath>
#include <cstring>

#include "engine/FFLoad.h"
#include "engine/FFmpeg.h"
#include "engine/FFmpegPrivate.h"

void TCustomFFmpeg::CalcOstIdx() {
  if (FJoinMode && Fnb_output_streams_join > 0) {
    Fost_from_idx = Fjoin_file_index * Fnb_output_streams_join;
    Fost_to_idx = Fost_from_idx + Fnb_output_streams_join - 1;
  } else {
    Fost_from_idx = 0;
    Fost_to_idx = nb_output_streams() - 1;
  }
  if (Fost_to_idx > nb_output_streams() - 1) Fost_to_idx = nb_output_streams() - 1;
}

int TCustomFFmpeg::SwitchJoinInput(int file_index) {
  TInputFile *ifile = Finput_files[file_index];
  // 1. Drain the ending input's decoders into their filter graphs and pull
  //    everything those graphs still hold.
  for (int j = 0; j < ifile->nb_streams; j++) {
    TInputStream *ist = Finput_streams[ifile->ist_index + j];
    if (!ist->decoding_needed || ist->join_used) continue;
    output_packet(ist, nullptr);
    FF::avcodec_flush_buffers(ist->dec_ctx);
    ist->join_used = 1;
  }
  DrainFilterGraphs();
  // 2. Drain the segment's encoders.
  flush_encoders();

  // 3. Move to the next segment with fresh encoders.
  const int n = Fnb_output_streams_join;
  const int prev_from = Fost_from_idx, prev_to = Fost_to_idx;
  Fjoin_file_index++;
  CalcOstIdx();
  ReopenEncoders();

  // 4. The new segment goes on where the finished input ended, on the input's
  //    own time line: sound is written sample after sample and the picture
  //    follows its stamps, so both stay in step across the boundary. (What was
  //    written may reach a little beyond that end: the last picture fills a
  //    whole output frame.) Without a known end, where the output stopped.
  double max_duration = 0;
  bool from_input = false;
  for (int j = 0; j < ifile->nb_streams; j++) {
    const TInputStream *ist = Finput_streams[ifile->ist_index + j];
    if (ist->discard || ist->content_end == AV_NOPTS_VALUE) continue;
    max_duration = std::max(max_duration, ist->content_end / 1e6);
    from_input = true;
  }
  for (int i = prev_from; i <= prev_to; i++) {
    const TOstRunState &rs = FOstState[static_cast<size_t>(i)];
    if (!from_input && rs.end_us != AV_NOPTS_VALUE) max_duration = std::max(max_duration, rs.end_us / 1e6);
    Foutput_streams[i]->not_show_fps = 1;
  }
  for (int i = Fost_from_idx; i <= Fost_to_idx; i++) {
    TOutputStream *ost = Foutput_streams[i];
    const TOutputStream *prev = Foutput_streams[i - n];
    ost->sync_opts = prev->sync_opts;
    ost->frame_number = prev->frame_number;
    ost->last_pts = prev->last_pts;
    ost->last_dts = prev->last_dts;
    ost->last_mux_dts = prev->last_mux_dts;
    ost->first_pts = prev->first_pts;
    if (ost->sync_ist && prev->sync_ist) ost->sync_ist->pts = prev->sync_ist->pts;
    const bool open = FOstState[static_cast<size_t>(i)].encoder_open;
    FOstState[static_cast<size_t>(i)] = FOstState[static_cast<size_t>(i - n)];
    FOstState[static_cast<size_t>(i)].encoder_open = open;
  }
  if (file_index + 1 < nb_input_files())
    Finput_files[file_index + 1]->ts_offset += RoundEven(1000000.0 * max_duration);
  return 0;
}

namespace {

// A fresh encoder context with the settings of an old one (an encoder that
// has been drained cannot take frames again, and FFmpeg does not support
// opening a closed context a second time).
AVCodecContext *CloneEncoderContext(const AVCodecContext *old, const AVCodec *codec) {
  AVCodecContext *c = FF::avcodec_alloc_context3(codec);
  if (!c) return nullptr;
  AVCodecParameters *par = FF::avcodec_parameters_alloc();
  if (!par || FF::avcodec_parameters_from_context(par, old) < 0 || FF::avcodec_parameters_to_context(c, par) < 0) {
    FF::avcodec_parameters_free(&par);
    FF::avcodec_free_context(&c);
    return nullptr;
  }
  FF::avcodec_parameters_free(&par);
  FF::av_freep(&c->extradata);  // the encoder makes its own
  c->extradata_size = 0;
  c->time_base = old->time_base;
  c->framerate = old->framerate;
  c->flags = old->flags;
  c->flags2 = old->flags2;
  c->global_quality = old->global_quality;
  c->gop_size = old->gop_size;
  c->max_b_frames = old->max_b_frames;
  c->qmin = old->qmin;
  c->qmax = old->qmax;
  c->rc_max_rate = old->rc_max_rate;
  c->rc_min_rate = old->rc_min_rate;
  c->rc_buffer_size = old->rc_buffer_size;
  c->bit_rate_tolerance = old->bit_rate_tolerance;
  c->sample_fmt = old->sample_fmt;
  c->pix_fmt = old->pix_fmt;
  c->strict_std_compliance = old->strict_std_compliance;
  c->compression_level = old->compression_level;
  c->keyint_min = old->keyint_min;
  c->codec_tag = old->codec_tag;
  return c;
}

}  // namespace

void TCustomFFmpeg::ReopenEncoders() {
  const int n = Fnb_output_streams_join;
  for (int i = 0; i < n && i < nb_output_streams(); i++) {
    TOutputStream *ost = Foutput_streams[i];
    if (!ost->encoding_needed || !ost->enc_ctx) continue;
    AVCodecContext *old = ost->enc_ctx;
    AVCodecContext *enc = CloneEncoderContext(old, ost->enc);
    if (!enc) RaiseException("Could not allocate the encoder context.");
    FF::av_freep(&old->stats_in);
    FF::avcodec_close(old);
    RemoveCodecList(FEncoderList, old);
    enc->codec_id = ost->codec_id_bak;
    enc->max_b_frames = ost->max_b_frames;
    if (ost->st->sample_aspect_ratio.num)
      enc->sample_aspect_ratio = FF::av_d2q(av_q2d(ost->st->sample_aspect_ratio), 255);
    // Every segment's record shares the context: point them all at the new one.
    for (TOutputStream *o : Foutput_streams)
      if (o->enc_ctx == old) o->enc_ctx = enc;
    FF::avcodec_free_context(&old);

    AVDictionary *opts = nullptr;
    FF::av_dict_copy(&opts, ost->opts_bak, 0);
    if (!strcmp(ost->enc->name, "mjpeg"))
      FF::av_dict_set(&opts, "threads", "1", 0);
    else if (!FF::av_dict_get(opts, "threads", nullptr, 0))
      FF::av_dict_set(&opts, "threads", "auto", 0);
    const int r = FF::avcodec_open2(enc, ost->enc, &opts);
    FF::av_dict_free(&opts);
    if (r < 0)
      RaiseExceptionFmt(
          "Error while opening encoder for output stream #%d:%d (%s) - maybe incorrect parameters such as "
          "bit_rate, rate, width or height. %s",
          ost->file_index, ost->index, AVMediaTypeCaption(enc->codec_type), kCheckLogMsg);
    AddCodecList(FEncoderList, enc);
    FF::av_dict_free(&ost->opts);
    FF::av_dict_copy(&ost->opts, ost->opts_bak, 0);
  }
  for (int i = Fost_from_idx; i <= Fost_to_idx; i++) {
    TOutputStream *ost = Foutput_streams[i];
    FOstState[static_cast<size_t>(i)].encoder_open = ost->encoding_needed != 0;
    ost->encoder_flushed = 0;
    AVCodecContext *enc = ost->enc_ctx;
    if (ost->encoding_needed && enc && enc->codec_type == AVMEDIA_TYPE_AUDIO && ost->enc &&
        !(ost->enc->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) && enc->frame_size > 0 && ost->filter &&
        ost->filter->filter)
      FF::av_buffersink_set_frame_size(ost->filter->filter, enc->frame_size);
  }
}
