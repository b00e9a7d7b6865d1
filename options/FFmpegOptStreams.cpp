// Creating the output streams of an output file, per media type.
#include <cstring>
#include <memory>

#include "engine/FFLoad.h"
#include "options/FFUtils.h"
#include "options/FFmpegOpt.h"
#include "options/FFmpegOptMatch.h"

namespace {

// Picks the stream's encoder from the per-stream codec name option. With no matching name, only
// video, audio and subtitle streams get a codec, guessed from the output format and the file URL;
// data and attachment streams keep a null encoder. The name "copy" only sets stream_copy and
// leaves codec_id and enc untouched. Any other name is looked up by name and its id is copied into
// codecpar; since ost->enc->id is read at once, that lookup must either return a codec or raise.
void choose_encoder(TCustomFFmpegOpt &self, TOptionsContext *o, AVFormatContext *s, TOutputStream *ost) {
  AVCodecParameters *par = ost->st->codecpar;
  const TSpecifierOpt *name = MatchPerStream(o->codec_names, s, ost->st);
  if (!name) {
    if (par->codec_type == AVMEDIA_TYPE_VIDEO || par->codec_type == AVMEDIA_TYPE_AUDIO ||
        par->codec_type == AVMEDIA_TYPE_SUBTITLE) {
      par->codec_id = FF::av_guess_codec(s->oformat, nullptr, s->url, nullptr, par->codec_type);
      ost->enc = FF::avcodec_find_encoder(par->codec_id);
    }
  } else if (name->str == "copy") {
    ost->stream_copy = 1;
  } else {
    ost->enc = find_codec_or_die(self, name->str.c_str(), par->codec_type, true);
    par->codec_id = ost->enc->id;
  }
}

// 64 comma-separated coefficients.
void parse_matrix_coeffs(TCustomFFmpegOpt &self, uint16_t *dest, const char *str) {
  // Fills exactly 64 entries of dest, so dest must hold at least 64. Each value is read with atoi,
  // so text that is not a number gives 0, and values after the 64th are ignored. Example: "1,2"
  // reads 1, finds a comma, reads 2, finds no comma and raises at coeff 1.
  const char *p = str;
  for (int i = 0;; i++) {
    dest[i] = static_cast<uint16_t>(std::atoi(p));
    // Stopping before the comma search lets the 64th value end the string without a trailing
    // comma.
    if (i == 63) break;
    p = std::strchr(p, ',');
    if (!p) self.RaiseExceptionFmt("Syntax error in matrix \"%s\" at coeff %d", str, i);
    p++;
  }
}

}  // namespace

// Holds the setup shared by every typed creator below. It appends an AVStream to oc, allocates the
// TOutputStream and chooses its encoder. It then allocates the encoder context and applies the
// per-stream options that apply to any media type, and links the stream to its source input. Typed
// creators call this first and then add their own settings to the returned stream.
TOutputStream *TCustomFFmpegOpt::new_output_stream(TOptionsContext *o, AVFormatContext *oc, AVMediaType type,
                                                    int source_index) {
  AVStream *st = FF::avformat_new_stream(oc, nullptr);
  if (!st) RaiseException("Could not alloc stream.");
  // avformat_new_stream appends, so the new stream's index is the count minus one. A streamid_map
  // entry of 0, or an index past the map's end, keeps the default id.
  const int idx = static_cast<int>(oc->nb_streams) - 1;
  if (idx < static_cast<int>(o->streamid_map.size()) && o->streamid_map[idx]) st->id = o->streamid_map[idx];

  auto *ost = new TOutputStream;
  // Registered at once, so the job frees it whatever happens next.
  Foutput_streams.push_back(ost);
  // The same nb_output_files() value is used as the file number in the channel-map match and in
  // the copy-filter error below.
  ost->file_index = nb_output_files();
  ost->index = idx;
  ost->st = st;
  st->codecpar->codec_type = type;
  // This must run before the context is allocated, because avcodec_alloc_context3 takes the chosen
  // encoder, which is null for copies and for streams left without a codec.
  choose_encoder(*this, o, oc, ost);

  ost->enc_ctx = FF::avcodec_alloc_context3(ost->enc);
  if (!ost->enc_ctx) RaiseException("Error allocating the encoding context.");
  ost->enc_ctx->codec_type = type;
  // Data and attachment creators overwrite this afterwards.
  ost->encoding_needed = !ost->stream_copy;
  // This depends on codec_id and enc having been set by choose_encoder, since those decide which
  // global codec options apply to this stream.
  ost->opts = filter_codec_opts(FOptions.codec_opts, st->codecpar->codec_id, oc, st, ost->enc);

  if (const TSpecifierOpt *m = MatchPerStream(o->max_frames, oc, st)) ost->max_frames = m->i64;

  // Splits the list on commas and skips empty names. The `start <= size` test lets the last
  // segment be read. Trace for "a,": "a" is read, then start=2 finds no comma, the empty name is
  // skipped and start=3 ends the loop. The filters are kept in the order given, and
  // FreeOutputStream frees them.
  if (const TSpecifierOpt *b = MatchPerStream(o->bitstream_filters, oc, st)) {
    std::string list = b->str;
    size_t start = 0;
    while (start <= list.size()) {
      size_t comma = list.find(',', start);
      if (comma == std::string::npos) comma = list.size();
      const std::string name = list.substr(start, comma - start);
      start = comma + 1;
      if (name.empty()) continue;
      const AVBitStreamFilter *filter = FF::av_bsf_get_by_name(name.c_str());
      if (!filter) RaiseExceptionFmt("Unknown bitstream filter \"%s\"", name.c_str());
      AVBSFContext *bsf = nullptr;
      if (FF::av_bsf_alloc(filter, &bsf) < 0) RaiseException("av_mallocz() failed");
      ost->bitstream_filters.push_back(bsf);
    }
  }

  // The tag is first read as a number in any base strtol accepts, such as "0x..." for hex. If
  // characters remain, the first four bytes form a fourcc, padded with zero bytes when shorter;
  // for example, "avc1" gives MKTAG('a','v','c','1'). An empty string leaves nothing unparsed and
  // gives tag 0.
  if (const TSpecifierOpt *t = MatchPerStream(o->codec_tags, oc, st)) {
    char *next = nullptr;
    uint32_t tag = static_cast<uint32_t>(std::strtol(t->str.c_str(), &next, 0));
    if (*next) {
      char four[4] = {0, 0, 0, 0};
      std::memcpy(four, t->str.c_str(), std::min<size_t>(4, t->str.size()));
      tag = MKTAG(four[0], four[1], four[2], four[3]);
    }
    st->codecpar->codec_tag = tag;
    ost->enc_ctx->codec_tag = tag;
  }

  if (const TSpecifierOpt *q = MatchPerStream(o->qscale, oc, st)) {
    // A negative q leaves rate control alone. Otherwise fixed-quality mode is set, and q is scaled
    // by FF_QP2LAMBDA and truncated to int.
    if (q->dbl >= 0) {
      ost->enc_ctx->flags |= AV_CODEC_FLAG_QSCALE;
      ost->enc_ctx->global_quality = static_cast<int>(FF_QP2LAMBDA * q->dbl);
    }
  }

  // Muxers that keep codec headers in the container header need the encoder to emit them globally.
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) ost->enc_ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  if (FOptions.sws_opts) FF::av_opt_get_int(FOptions.sws_opts, "sws_flags", 0, &ost->sws_flags);
  if (FOptions.swr_opts) {
    // The resampler's dither settings travel with the stream into its audio chain.
    for (const char *name : {"dither_method", "dither_scale"}) {
      uint8_t *value = nullptr;
      // av_opt_get allocates the string it returns; av_dict_set with flags 0 copies it, so it is
      // freed right after.
      if (FF::av_opt_get(FOptions.swr_opts, name, 0, &value) >= 0 && value) {
        FF::av_dict_set(&ost->swr_opts, name, reinterpret_cast<char *>(value), 0);
        FF::av_free(value);
      }
    }
  }

  ost->source_index = source_index;
  // A negative index means the stream has no input source. Otherwise discard is cleared both on
  // the input record and on the demuxer stream, so that packets of the source are read.
  if (source_index >= 0) {
    ost->sync_ist = Finput_streams[source_index];
    Finput_streams[source_index]->discard = 0;
    Finput_streams[source_index]->st->discard = AVDISCARD_DEFAULT;
  }
  return ost;
}

TOutputStream *TCustomFFmpegOpt::new_video_stream(TOptionsContext *o, AVFormatContext *oc, int source_index) {
  TOutputStream *ost = new_output_stream(o, oc, AVMEDIA_TYPE_VIDEO, source_index);
  AVStream *st = ost->st;
  AVCodecContext *video_enc = ost->enc_ctx;

  // Sits outside the copy test, so it applies to stream copies too.
  if (const TSpecifierOpt *r = MatchPerStream(o->frame_rates, oc, st))
    if (FF::av_parse_video_rate(&ost->frame_rate, r->str.c_str()) < 0)
      RaiseExceptionFmt("Invalid framerate value: %s", r->str.c_str());

  if (!ost->stream_copy) {
    if (const TSpecifierOpt *s = MatchPerStream(o->frame_sizes, oc, st))
      if (FF::av_parse_video_size(&video_enc->width, &video_enc->height, s->str.c_str()) < 0)
        RaiseExceptionFmt("Invalid frame size: %s.", s->str.c_str());

    video_enc->bits_per_raw_sample = Fframe_bits_per_raw_sample;
    if (const TSpecifierOpt *a = MatchPerStream(o->frame_aspect_ratios, oc, st)) {
      AVRational q{0, 0};
      // Zero or negative parts are rejected, so "16:0" fails; "16:9" stores about 1.7778.
      if (FF::av_parse_ratio(&q, a->str.c_str(), 255, 0, nullptr) < 0 || q.num <= 0 || q.den <= 0)
        RaiseExceptionFmt("Invalid aspect ratio: %s", a->str.c_str());
      ost->frame_aspect_ratio = static_cast<float>(av_q2d(q));
    }

    if (const TSpecifierOpt *p = MatchPerStream(o->frame_pix_fmts, oc, st)) {
      std::string fmt = p->str;
      // A leading '+' sets keep_pix_fmt and is dropped. A bare "+" sets only that flag and leaves
      // pix_fmt as it was.
      if (!fmt.empty() && fmt[0] == '+') {
        ost->keep_pix_fmt = 1;
        fmt.erase(0, 1);
      }
      if (!fmt.empty()) {
        video_enc->pix_fmt = FF::av_get_pix_fmt(fmt.c_str());
        if (video_enc->pix_fmt == AV_PIX_FMT_NONE)
          RaiseExceptionFmt("Unknown pixel format requested: %s.", fmt.c_str());
      }
    }
    st->sample_aspect_ratio = video_enc->sample_aspect_ratio;

    if (Fintra_only) video_enc->gop_size = 0;
    if (const TSpecifierOpt *m = MatchPerStream(o->intra_matrices, oc, st)) {
      // The zeroed 64-entry buffer matches the fixed count parse_matrix_coeffs writes.
      video_enc->intra_matrix = static_cast<uint16_t *>(FF::av_mallocz(sizeof(uint16_t) * 64));
      if (!video_enc->intra_matrix) RaiseException("Could not allocate memory for intra matrix.");
      parse_matrix_coeffs(*this, video_enc->intra_matrix, m->str.c_str());
    }
    if (const TSpecifierOpt *m = MatchPerStream(o->inter_matrices, oc, st)) {
      video_enc->inter_matrix = static_cast<uint16_t *>(FF::av_mallocz(sizeof(uint16_t) * 64));
      if (!video_enc->inter_matrix) RaiseException("Could not allocate memory for inter matrix.");
      parse_matrix_coeffs(*this, video_enc->inter_matrix, m->str.c_str());
    }

    // Parses '/'-separated "start,end,q" groups and grows the array by one entry per group. A
    // positive q is a fixed qscale; a q of zero or less becomes a quality factor of -q/100.
    // Example: "0,99,4/100,199,-50" gives qscale 4 for frames 0–99 and factor 0.5 for frames
    // 100–199. The count is updated each pass, so the array and count agree if a later group
    // fails.
    if (const TSpecifierOpt *rc = MatchPerStream(o->rc_overrides, oc, st)) {
      const char *p = rc->str.c_str();
      for (int i = 0; p; i++) {
        int start, end, q;
        if (std::sscanf(p, "%d,%d,%d", &start, &end, &q) != 3) RaiseException("error parsing rc_override");
        auto *grown = static_cast<RcOverride *>(
            FF::av_realloc(video_enc->rc_override, sizeof(RcOverride) * static_cast<size_t>(i + 1)));
        if (!grown) RaiseException("Could not alloc buffer.");
        video_enc->rc_override = grown;
        video_enc->rc_override[i].start_frame = start;
        video_enc->rc_override[i].end_frame = end;
        if (q > 0) {
          video_enc->rc_override[i].qscale = q;
          video_enc->rc_override[i].quality_factor = 1.0f;
        } else {
          video_enc->rc_override[i].qscale = 0;
          video_enc->rc_override[i].quality_factor = -q / 100.0f;
        }
        video_enc->rc_override_count = i + 1;
        p = std::strchr(p, '/');
        if (p) p++;
      }
    }
    // Stored relative to 8 bits, so -dc 10 gives 2.
    video_enc->intra_dc_precision = Fintra_dc_precision - 8;
    if (Fdo_psnr) video_enc->flags |= AV_CODEC_FLAG_PSNR;

    // two pass mode
    if (const TSpecifierOpt *pass = MatchPerStream(o->pass, oc, st)) {
      // Bit 1 selects the first pass and bit 2 the second; pass 3 sets both.
      if (pass->i & 1) video_enc->flags |= AV_CODEC_FLAG_PASS1;
      if (pass->i & 2) video_enc->flags |= AV_CODEC_FLAG_PASS2;
    }
    if (const TSpecifierOpt *l = MatchPerStream(o->passlogfiles, oc, st)) ost->logfile_prefix = l->str;
    if (const TSpecifierOpt *k = MatchPerStream(o->forced_key_frames, oc, st)) ost->forced_keyframes = k->str;
    if (const TSpecifierOpt *f = MatchPerStream(o->force_fps, oc, st)) ost->force_fps = f->i;
    if (const TSpecifierOpt *t = MatchPerStream(o->top_field_first, oc, st)) ost->top_field_first = t->i;
    const TSpecifierOpt *flt = MatchPerStream(o->filters, oc, st);
    // Without a filter option, the pass-through "null" filter is used.
    ost->avfilter = flt ? flt->str : "null";
  } else {
    if (const TSpecifierOpt *c = MatchPerStream(o->copy_initial_nonkeyframes, oc, st))
      ost->copy_initial_nonkeyframes = c->i;
    RefuseFilterOnCopy(o, oc, ost, "video");
  }
  return ost;
}

// A stream copy has no decoded frames to filter: a filter chain meant for it
// is a contradiction, not something to drop silently.
void TCustomFFmpegOpt::RefuseFilterOnCopy(TOptionsContext *o, AVFormatContext *oc, TOutputStream *ost,
                                          const char *kind) {
  // Raises as soon as any filter option matches this stream, naming the stream as file:index.
  if (const TSpecifierOpt *flt = MatchPerStream(o->filters, oc, ost->st))
    RaiseExceptionFmt(
        "Filtergraph '%s' was defined for %s output stream %d:%d but codec copy was selected.\n"
        "Filtering and streamcopy cannot be used together.",
        flt->str.c_str(), kind, nb_output_files(), ost->index);
}

TOutputStream *TCustomFFmpegOpt::new_audio_stream(TOptionsContext *o, AVFormatContext *oc, int source_index) {
  TOutputStream *ost = new_output_stream(o, oc, AVMEDIA_TYPE_AUDIO, source_index);
  AVStream *st = ost->st;
  AVCodecContext *audio_enc = ost->enc_ctx;
  audio_enc->codec_type = AVMEDIA_TYPE_AUDIO;

  if (!ost->stream_copy) {
    // A channel count replaces any existing layout with an unspecified-order layout of that many
    // channels; for example, -ac 2 gives two channels with no positions.
    if (const TSpecifierOpt *ac = MatchPerStream(o->audio_channels, oc, st)) {
      FF::av_channel_layout_uninit(&audio_enc->ch_layout);
      audio_enc->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
      audio_enc->ch_layout.nb_channels = ac->i;
    }
    if (const TSpecifierOpt *sf = MatchPerStream(o->sample_fmts, oc, st)) {
      audio_enc->sample_fmt = FF::av_get_sample_fmt(sf->str.c_str());
      if (audio_enc->sample_fmt == AV_SAMPLE_FMT_NONE)
        RaiseExceptionFmt("Invalid sample format \"%s\"", sf->str.c_str());
    }
    if (const TSpecifierOpt *ar = MatchPerStream(o->audio_sample_rate, oc, st)) audio_enc->sample_rate = ar->i;

    const TSpecifierOpt *flt = MatchPerStream(o->filters, oc, st);
    // Without a filter option, the pass-through "anull" audio filter is used.
    ost->avfilter = flt ? flt->str : "anull";

    // check for channel mapping for this audio stream
    for (const TAudioChannelMap &map : o->audio_channel_maps) {
      // A map matches when its file index is -1 or this file, and its stream index is -1 or this
      // stream. Matches are stored in map order up to kMaxAudioChannelMaps; any beyond that are
      // not stored and a fatal-level message is logged.
      if ((map.ofile_idx == -1 || map.ofile_idx == nb_output_files()) &&
          (map.ostream_idx == -1 || map.ostream_idx == st->index)) {
        if (ost->audio_channels_mapped < kMaxAudioChannelMaps)
          ost->audio_channels_map[ost->audio_channels_mapped++] = map.channel_idx;
        else
          LogFmt(AV_LOG_FATAL, "Max channel mapping for output %d.%d reached", nb_output_files(), st->index);
      }
    }
  } else {
    RefuseFilterOnCopy(o, oc, ost, "audio");
  }
  return ost;
}

TOutputStream *TCustomFFmpegOpt::new_data_stream(TOptionsContext *o, AVFormatContext *oc, int source_index) {
  TOutputStream *ost = new_output_stream(o, oc, AVMEDIA_TYPE_DATA, source_index);
  // Only stream copy is accepted; any chosen encoder raises here.
  if (!ost->stream_copy) RaiseException("Data stream encoding not supported yet (only streamcopy)");
  ost->encoding_needed = 0;
  return ost;
}

TOutputStream *TCustomFFmpegOpt::new_attachment_stream(TOptionsContext *o, AVFormatContext *oc, int source_index) {
  TOutputStream *ost = new_output_stream(o, oc, AVMEDIA_TYPE_ATTACHMENT, source_index);
  // Attachments are always copied, whatever codec option matched.
  ost->stream_copy = 1;
  ost->encoding_needed = 0;
  return ost;
}

TOutputStream *TCustomFFmpegOpt::new_subtitle_stream(TOptionsContext *o, AVFormatContext *oc, int source_index) {
  TOutputStream *ost = new_output_stream(o, oc, AVMEDIA_TYPE_SUBTITLE, source_index);
  if (!ost->stream_copy) {
    // Only encoded subtitles take a frame size; copies ignore it.
    if (const TSpecifierOpt *s = MatchPerStream(o->frame_sizes, oc, ost->st))
      if (FF::av_parse_video_size(&ost->enc_ctx->width, &ost->enc_ctx->height, s->str.c_str()) < 0)
        RaiseExceptionFmt("Invalid frame size: %s.", s->str.c_str());
  }
  return ost;
}

void TCustomFFmpegOpt::FreeOutputStream(TOutputStream *ost) {
  // A null stream is ignored.
  if (!ost) return;
  // A join copy shares the encoder, the bitstream filters and the log file of
  // its stream in segment 0; only that stream frees them.
  if (!ost->join_copy) {
    for (AVBSFContext *&bsf : ost->bitstream_filters) FF::av_bsf_free(&bsf);
    if (ost->enc_ctx) FF::avcodec_free_context(&ost->enc_ctx);
    if (ost->logfile) std::fclose(ost->logfile);
  }
  // Frames and dictionaries belong to each stream itself, so they are freed whether or not it is a
  // join copy.
  if (ost->filtered_frame) FF::av_frame_free(&ost->filtered_frame);
  if (ost->last_frame) FF::av_frame_free(&ost->last_frame);
  FF::av_dict_free(&ost->opts);
  FF::av_dict_free(&ost->swr_opts);
  FF::av_dict_free(&ost->opts_bak);
  delete ost;
}

void TCustomFFmpegOpt::FreeOutputStreams() {
  for (TOutputStream *ost : Foutput_streams) FreeOutputStream(ost);
  // Clearing the list keeps a second call from freeing the same streams again.
  Foutput_streams.clear();
}
