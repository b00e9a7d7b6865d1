// Filter graphs: the simple chain of one output stream, complex graphs given
// with -filter_complex, and building either into an FFmpeg filter graph.
#include <cstring>
#include <memory>

#include "engine/FFLoad.h"
#include "options/FFUtils.h"
#include "options/FFmpegOpt.h"
#include "options/FFmpegOptMatch.h"

namespace {

// Owns the AVFilterInOut list that avfilter_graph_parse2 hands back. The destructor frees the
// whole chain, so the list is also released when a later step throws.
struct TInOutList {
  AVFilterInOut *p = nullptr;
  ~TInOutList() {
    if (p) FF::avfilter_inout_free(&p);
  }
};

// Puts sep only between items that follow a non-empty result. For example, {"yuv420p","nv12"} with
// '|' gives "yuv420p|nv12", and an empty vector gives "".
std::string Join(const std::vector<std::string> &items, char sep) {
  std::string r;
  for (const std::string &s : items) {
    if (!r.empty()) r.push_back(sep);
    r += s;
  }
  return r;
}

// The buffer starts zeroed and is capped at 256 bytes, so the result is at most 255 characters,
// and it is "" if nothing was written into it.
std::string LayoutName(const AVChannelLayout &layout) {
  char buf[256] = {0};
  FF::av_channel_layout_describe(&layout, buf, sizeof buf);
  return buf;
}

// The pixel formats an encoder takes. The JPEG encoders list limited-range
// formats too, but take them only under unofficial compliance; otherwise they
// get the full-range ones.
const AVPixelFormat *EncoderPixFmts(const AVCodec *codec, const AVCodecContext *ctx) {
  // Both tables end in AV_PIX_FMT_NONE, the same end marker that codec->pix_fmts uses, so callers
  // walk any of the three lists the same way.
  static const AVPixelFormat mjpeg[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P,
                                        AV_PIX_FMT_NONE};
  static const AVPixelFormat ljpeg[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ444P,
                                        AV_PIX_FMT_YUV420P,  AV_PIX_FMT_YUV422P,  AV_PIX_FMT_YUV444P,
                                        AV_PIX_FMT_BGRA,     AV_PIX_FMT_NONE};
  // The override applies only when compliance is stricter than unofficial. At unofficial or looser
  // levels the codec's own list is returned unchanged.
  if (ctx->strict_std_compliance > FF_COMPLIANCE_UNOFFICIAL) {
    if (codec->id == AV_CODEC_ID_MJPEG) return mjpeg;
    if (codec->id == AV_CODEC_ID_LJPEG) return ljpeg;
  }
  // This can be null when the codec lists no formats, and choose_pix_fmts treats null as "no
  // constraint".
  return codec->pix_fmts;
}

}  // namespace

// Builds a graph with an empty graph_desc; configure_filtergraph reads an empty description as a
// simple graph and then takes its text from ost->avfilter. The index is the count before the
// append, so it equals the graph's position in Ffiltergraphs. The unique_ptr holds the graph until
// Ffiltergraphs takes it, and FreeFilterGraphs deletes it from there.
TFilterGraph *TCustomFFmpegOpt::init_simple_filtergraph(TInputStream *ist, TOutputStream *ost) {
  auto fg = std::make_unique<TFilterGraph>();
  fg->index = nb_filtergraphs();
  auto *ofilter = new TOutputFilter;
  ofilter->ost = ost;
  ofilter->graph = fg.get();
  fg->outputs.push_back(ofilter);
  // These back-pointers (ost->filter and ist->filters) are the ones FreeFilterGraphs clears before
  // deleting the filters.
  ost->filter = ofilter;
  auto *ifilter = new TInputFilter;
  ifilter->ist = ist;
  ifilter->graph = fg.get();
  fg->inputs.push_back(ifilter);
  ist->filters.push_back(ifilter);
  Ffiltergraphs.push_back(fg.release());
  return Ffiltergraphs.back();
}

// Binds one open input pad of a complex graph to an input stream, either by its label
// "file[:specifier]" or, when it has no label, to the first unclaimed stream of the pad's media
// type.
void TCustomFFmpegOpt::init_input_filter(TFilterGraph *fg, AVFilterInOut *in) {
  const AVMediaType type = FF::avfilter_pad_get_type(in->filter_ctx->input_pads, in->pad_idx);
  if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
    RaiseException("Only video and audio filters supported currently.");

  TInputStream *ist = nullptr;
  if (in->name) {
    char *p = nullptr;
    // strtol with base 0 also accepts hex and octal prefixes. A label with no leading digits
    // yields 0 and leaves p at its start, so the whole label is then used as a specifier against
    // file 0.
    const int file_idx = static_cast<int>(std::strtol(in->name, &p, 0));
    if (file_idx < 0 || file_idx >= nb_input_files())
      RaiseExceptionFmt("Invalid file index %d in filtergraph description %s.", file_idx, fg->graph_desc.c_str());
    AVFormatContext *s = Finput_files[file_idx]->ctx;
    // For the label "1:v:0", the file index is 1 and spec is "v:0". Without a colon, spec is
    // whatever follows the digits.
    const char *spec = *p == ':' ? p + 1 : p;
    for (unsigned i = 0; i < s->nb_streams; i++) {
      // Only streams of the pad's own media type are tried, so a video pad never binds to an audio
      // stream, even when the specifier would match it.
      if (s->streams[i]->codecpar->codec_type != type) continue;
      if (check_stream_specifier(s, s->streams[i], spec) == 1) {
        // Finput_streams is one flat list across all files, and ist_index is the offset of the
        // file's first stream. For example, if file 1 starts at 3, its stream 2 is
        // Finput_streams[5].
        ist = Finput_streams[Finput_files[file_idx]->ist_index + i];
        break;
      }
    }
    if (!ist)
      RaiseExceptionFmt("Stream specifier \"%s\" in filtergraph description %s matches no streams.", p,
                        fg->graph_desc.c_str());
  } else {
    // the first unused stream of the pad's type
    for (TInputStream *cand : Finput_streams)
      if (cand->st->codecpar->codec_type == type && cand->discard) {
        // A stream whose discard flag is still set has not been claimed yet. Clearing the flag
        // below stops the next unlabelled pad from taking the same stream.
        ist = cand;
        break;
      }
    if (!ist)
      RaiseExceptionFmt("Cannot find a matching stream for unlabeled input pad %d on filter %s", in->pad_idx,
                        in->filter_ctx->name);
  }
  // Claims the stream: it is no longer discarded, it will be decoded, and the demuxer delivers its
  // packets.
  ist->discard = 0;
  ist->decoding_needed = 1;
  ist->st->discard = AVDISCARD_DEFAULT;

  auto *ifilter = new TInputFilter;
  ifilter->ist = ist;
  ifilter->graph = fg;
  fg->inputs.push_back(ifilter);
  ist->filters.push_back(ifilter);
}

// Parses a -filter_complex graph to bind its inputs to input streams and to
// learn its outputs; the graph is built for real by configure_filtergraph.
void TCustomFFmpegOpt::init_complex_filtergraph(TFilterGraph *fg) {
  // This graph is built only to read the pads; configure_filtergraph allocates the real one.
  AVFilterGraph *graph = FF::avfilter_graph_alloc();
  if (!graph) RaiseException("av_mallocz() failed");
  TInOutList inputs, outputs;
  // On success, inputs.p and outputs.p list the description's unconnected pads in parse order.
  const int ret = FF::avfilter_graph_parse2(graph, fg->graph_desc.c_str(), &inputs.p, &outputs.p);
  if (ret < 0) {
    // The graph is freed here by hand because the parsed guard is declared only after this check.
    FF::avfilter_graph_free(&graph);
    RaiseException("Error configuring filter.");
  }
  // The parse only tells the graph's inputs and outputs; the graph itself is
  // built again, with its sources and sinks, by configure_filtergraph.
  struct TGraphFree {
    // Frees the parse-only graph on every exit from this function, including exceptions thrown by
    // init_input_filter.
    AVFilterGraph *g;
    ~TGraphFree() { FF::avfilter_graph_free(&g); }
  } parsed{graph};
  // Input pads are recorded in list order. configure_filtergraph parses the same text again and
  // pairs fg->inputs[i] with the i-th open input, so both orders must agree.
  for (AVFilterInOut *cur = inputs.p; cur; cur = cur->next) init_input_filter(fg, cur);
  int i = 0;
  // Outputs are recorded without a stream. One is attached later (init_output_filter sets ost),
  // and configure_filtergraph throws for any output that still lacks one.
  for (AVFilterInOut *cur = outputs.p; cur; cur = cur->next, i++) {
    auto *ofilter = new TOutputFilter;
    ofilter->graph = fg;
    // An unlabelled output is stored with the name "".
    ofilter->name = cur->name ? cur->name : "";
    ofilter->pad_idx = cur->pad_idx;
    // The pad type decides whether init_output_filter creates a video or an audio output stream.
    ofilter->type = FF::avfilter_pad_get_type(cur->filter_ctx->output_pads, cur->pad_idx);
    fg->outputs.push_back(ofilter);
  }
}

// Skips simple graphs (empty description) and graphs whose pads are already recorded, so a second
// call adds no pads twice. It stops at the first failure and returns -1 without touching the
// graphs after it.
int TCustomFFmpegOpt::configure_complex_filters() {
  for (TFilterGraph *fg : Ffiltergraphs) {
    if (fg->graph_desc.empty() || !fg->inputs.empty() || !fg->outputs.empty()) continue;  // done before
    try {
      init_complex_filtergraph(fg);
    } catch (const FFmpegException &) {
      return -1;
    }
  }
  return 0;
}

void TCustomFFmpegOpt::init_output_filter(TOutputFilter *ofilter, TOptionsContext *o, AVFormatContext *oc) {
  TOutputStream *ost;
  switch (ofilter->type) {
    case AVMEDIA_TYPE_VIDEO:
      // The -1 source index matches the source_index set below: the stream is fed from the graph,
      // not copied from an input stream.
      ost = new_video_stream(o, oc, -1);
      break;
    case AVMEDIA_TYPE_AUDIO:
      ost = new_audio_stream(o, oc, -1);
      break;
    default:
      RaiseException("Only video and audio filters are supported currently.");
  }
  ost->source_index = -1;
  ost->filter = ofilter;
  ofilter->ost = ost;
  // The check runs after the stream and the filter are linked, so a throw here still leaves both
  // pointing at each other.
  if (ost->stream_copy)
    RaiseExceptionFmt(
        "Streamcopy requested for output stream %d:%d, which is fed from a complex filtergraph. Filtering and "
        "streamcopy cannot be used together.",
        ost->file_index, ost->index);
}

// Adds a filter after `last` (pad `pad`) and moves `last` to it.
void TCustomFFmpegOpt::InsertFilter(AVFilterGraph *graph, AVFilterContext *&last, int &pad, const char *filter_name,
                                    const std::string &instance, const std::string &args) {
  // Creates the filter in graph, links last's output pad to its pad 0, and advances the cursor.
  // For example, with last = buffer and pad 0, adding setpts leaves last = setpts and pad 0, so
  // successive calls build a chain.
  AVFilterContext *f = nullptr;
  const AVFilter *filter = FF::avfilter_get_by_name(filter_name);
  if (!filter || FF::avfilter_graph_create_filter(&f, filter, instance.c_str(), args.c_str(), nullptr, graph) < 0 ||
      FF::avfilter_link(last, pad, f, 0) < 0)
    RaiseException("Error configuring filter.");
  last = f;
  pad = 0;
}

void TCustomFFmpegOpt::configure_input_filter(TFilterGraph *fg, TInputFilter *ifilter, AVFilterInOut *in) {
  // Builds the source side of one graph input: a buffer or abuffer filter carrying the decoder's
  // parameters, then any setpts, aresample, volume or trim filters, then a link into the graph's
  // open pad.
  TInputStream *ist = ifilter->ist;
  AVFilterGraph *graph = fg->graph;
  const AVMediaType type = FF::avfilter_pad_get_type(in->filter_ctx->input_pads, in->pad_idx);
  // The pad's media type must match the bound stream's type.
  if (type != ist->st->codecpar->codec_type) RaiseException("Error configuring filter.");
  AVFilterContext *last = nullptr;
  int pad = 0;
  const std::string name = FFFormat("graph %d input from stream %d:%d", fg->index, ist->file_index, ist->st->index);

  if (type == AVMEDIA_TYPE_VIDEO) {
    const AVCodecContext *dec = ist->dec_ctx;
    // With a forced input rate, the time base becomes 1/rate. At 25/1 the time base is 1/25, so
    // after setpts=N frame 50 has pts 50, which is 2 seconds.
    const AVRational tb = ist->framerate.num ? av_inv_q(ist->framerate) : ist->st->time_base;
    const AVRational fr = ist->framerate.num ? ist->framerate : ist->st->r_frame_rate;
    AVRational sar = ist->st->sample_aspect_ratio.num ? ist->st->sample_aspect_ratio : dec->sample_aspect_ratio;
    // A zero denominator is replaced by 0/1, an unknown aspect, so no x/0 ratio reaches the buffer
    // arguments.
    if (!sar.den) sar = AVRational{0, 1};
    // pix_fmt is passed as its enum number. The sws flags are bilinear, plus bitexact when the
    // decoder runs bitexact.
    std::string args = FFFormat(
        "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d:sws_param=flags=%d", dec->width,
        dec->height, static_cast<int>(dec->pix_fmt), tb.num, tb.den, sar.num, sar.den,
        SWS_BILINEAR + ((dec->flags & AV_CODEC_FLAG_BITEXACT) ? SWS_BITEXACT : 0));
    // frame_rate is added only when both parts are non-zero, so an unknown 0/0 rate is left out.
    if (fr.num && fr.den) args += FFFormat(":frame_rate=%d/%d", fr.num, fr.den);
    if (FF::avfilter_graph_create_filter(&ifilter->filter, FF::avfilter_get_by_name("buffer"), name.c_str(),
                                         args.c_str(), nullptr, graph) < 0)
      RaiseException("Error configuring filter.");
    last = ifilter->filter;
    if (ist->framerate.num)  // constant frame rate: each frame's stamp becomes its number
      InsertFilter(graph, last, pad, "setpts", FFFormat("force CFR for input from stream %d:%d", ist->file_index,
                                                        ist->st->index),
                   "N");
  } else {
    const AVCodecContext *dec = ist->dec_ctx;
    // The time base is 1/sample_rate, so pts count samples. At 48000 Hz it is 1/48000.
    std::string args = FFFormat("time_base=%d/%d:sample_rate=%d:sample_fmt=%s", 1, dec->sample_rate,
                                dec->sample_rate, FF::av_get_sample_fmt_name(dec->sample_fmt));
    // A native-order layout is passed as its channel mask in hex. Any other order is described
    // only by its channel count.
    if (dec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
      args += FFFormat(":channel_layout=0x%llx", static_cast<unsigned long long>(dec->ch_layout.u.mask));
    else
      args += FFFormat(":channels=%d", dec->ch_layout.nb_channels);
    if (FF::avfilter_graph_create_filter(&ifilter->filter, FF::avfilter_get_by_name("abuffer"), name.c_str(),
                                         args.c_str(), nullptr, graph) < 0)
      RaiseException("Error configuring filter.");
    last = ifilter->filter;

    // Maps -async onto aresample. Above 1, max_soft_comp is method divided by rate: -async 1000 at
    // 48000 Hz gives about 0.020833.
    if (Faudio_sync_method > 0) {
      std::string a = FFFormat("min_comp=0.001:min_hard_comp=%f", Faudio_drift_threshold);
      if (Faudio_sync_method > 1)
        a += FFFormat(":max_soft_comp=%f", Faudio_sync_method / static_cast<double>(dec->sample_rate));
      LogFmt(AV_LOG_WARNING, "%s is forwarded to lavfi similarly to -af %s=%s.", "-async", "aresample", a.c_str());
      InsertFilter(graph, last, pad, "aresample", FFFormat("graph %d aresample for input stream %d:%d", fg->index,
                                                           ist->file_index, ist->st->index),
                   a);
    }
    // 256 means unchanged volume. The factor is vol/256, so 512 becomes "2.000000".
    if (Faudio_volume != 256) {
      const std::string a = FFFormat("%f", Faudio_volume / 256.0);
      LogFmt(AV_LOG_WARNING, "%s is forwarded to lavfi similarly to -af %s=%s.", "-vol", "volume", a.c_str());
      InsertFilter(graph, last, pad, "volume", FFFormat("graph %d volume for input stream %d:%d", fg->index,
                                                        ist->file_index, ist->st->index),
                   a);
    }
  }
  // A seek lands on a key frame at or before the wanted point: what is decoded
  // before it (the stamps are below 0 then) is cut off.
  const TInputFile *f = Finput_files[ist->file_index];
  // A zero start_time adds no trim. With copy_ts set, timestamps stay as they are and no trim is
  // added either.
  if (f->start_time && !Fcopy_ts)
    InsertFilter(graph, last, pad, type == AVMEDIA_TYPE_VIDEO ? "trim" : "atrim",
                 FFFormat("trim for input stream %d:%d", ist->file_index, ist->st->index), "start=0");
  // The link comes from the final filter of the chain, which InsertFilter kept moving forward,
  // into the graph's own input pad.
  if (FF::avfilter_link(last, pad, in->filter_ctx, in->pad_idx) < 0) RaiseException("Error configuring filter.");
}

// The pixel formats the output's chain must end in: the requested one
// (replaced by the encoder's best match when the encoder cannot take it), else
// every format the encoder accepts; empty = no constraint.
std::string TCustomFFmpegOpt::choose_pix_fmts(TOutputStream *ost) {
  // With keep_pix_fmt, automatic conversion is turned off for the graph and only the requested
  // format is returned, or "" when none was set. This only affects a graph that already exists,
  // which is the case when configure_output_filter calls it.
  AVCodecContext *enc = ost->enc_ctx;
  if (ost->keep_pix_fmt) {
    if (ost->filter && ost->filter->graph && ost->filter->graph->graph)
      FF::avfilter_graph_set_auto_convert(ost->filter->graph->graph, AVFILTER_AUTO_CONVERT_NONE);
    if (enc->pix_fmt == AV_PIX_FMT_NONE) return "";
    return FF::av_get_pix_fmt_name(enc->pix_fmt);
  }
  // This is null when there is no encoder or the encoder lists no formats; a requested format is
  // then passed through unchecked.
  const AVPixelFormat *accepted = ost->enc ? EncoderPixFmts(ost->enc, enc) : nullptr;
  if (enc->pix_fmt != AV_PIX_FMT_NONE) {
    AVPixelFormat fmt = enc->pix_fmt;
    if (accepted) {
      bool supported = false;
      for (const AVPixelFormat *p = accepted; *p != AV_PIX_FMT_NONE; p++)
        if (*p == fmt) supported = true;
      if (!supported) {
        // This changes only the returned filter string; enc->pix_fmt itself keeps the requested
        // value.
        const AVPixelFormat best = FF::avcodec_find_best_pix_fmt_of_list(accepted, fmt, 0, nullptr);
        LogFmt(AV_LOG_WARNING, "Incompatible pixel format '%s' for codec '%s', auto-selecting format '%s'",
               FF::av_get_pix_fmt_name(fmt), ost->enc->name, FF::av_get_pix_fmt_name(best));
        fmt = best;
      }
    }
    return FF::av_get_pix_fmt_name(fmt);
  }
  // With no request, the format filter receives every accepted format, for example
  // "yuvj420p|yuvj422p|yuvj444p", and picks among them.
  if (accepted) {
    std::vector<std::string> names;
    for (const AVPixelFormat *p = accepted; *p != AV_PIX_FMT_NONE; p++)
      names.emplace_back(FF::av_get_pix_fmt_name(*p));
    return Join(names, '|');
  }
  return "";
}

// Builds the sink side of one graph output: the graph's open pad, then optional trim and
// scale/format (video) or trim, pan and aformat (audio), then the sink. The sink is created first
// but linked last, at the end.
void TCustomFFmpegOpt::configure_output_filter(TFilterGraph *fg, TOutputFilter *ofilter, AVFilterInOut *out) {
  TOutputStream *ost = ofilter->ost;
  AVFilterGraph *graph = fg->graph;
  AVCodecContext *enc = ost->enc_ctx;
  const AVMediaType type = FF::avfilter_pad_get_type(out->filter_ctx->output_pads, out->pad_idx);
  AVFilterContext *last = out->filter_ctx;
  int pad = out->pad_idx;
  const std::string name = FFFormat("output stream %d:%d", ost->file_index, ost->index);

  // -ss on the output: what the graph gives before that point is decoded and dropped
  const int64_t start = Foutput_files[ost->file_index]->start_time;
  // start_time is in microseconds, so 2500000 becomes "start=2.500000". Zero or negative values
  // add no trim.
  if (start > 0 && (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO))
    InsertFilter(graph, last, pad, type == AVMEDIA_TYPE_VIDEO ? "trim" : "atrim",
                 FFFormat("trim for output stream %d:%d", ost->file_index, ost->index),
                 FFFormat("start=%.6f", start / 1e6));

  if (type == AVMEDIA_TYPE_VIDEO) {
    if (FF::avfilter_graph_create_filter(&ofilter->filter, FF::avfilter_get_by_name("buffersink"), name.c_str(),
                                         nullptr, nullptr, graph) < 0)
      RaiseException("Error configuring filter.");
    // A scaler is added when either dimension is set. The sws_flags go in as hex.
    if (enc->width || enc->height)
      InsertFilter(graph, last, pad, "scale", FFFormat("scaler for output stream %d:%d", ost->file_index, ost->index),
                   FFFormat("%d:%d:flags=0x%X", enc->width, enc->height, static_cast<unsigned>(ost->sws_flags)));
    const std::string pix_fmts = choose_pix_fmts(ost);
    // An empty string means no constraint, and then no format filter is added.
    if (!pix_fmts.empty())
      InsertFilter(graph, last, pad, "format",
                   FFFormat("pixel format for output stream %d:%d", ost->file_index, ost->index),
                   "pix_fmts=" + pix_fmts);
  } else if (type == AVMEDIA_TYPE_AUDIO) {
    if (FF::avfilter_graph_create_filter(&ofilter->filter, FF::avfilter_get_by_name("abuffersink"), name.c_str(),
                                         nullptr, nullptr, graph) < 0)
      RaiseException("Error configuring filter.");

    // Turns -map_channel into a pan filter on a default layout, sized from the encoder's channel
    // count or else from the number of mapped channels. For example, a map of {1,0} with no
    // encoder count gives "stereo|c0=c1|c1=c0".
    if (ost->audio_channels_mapped) {
      AVChannelLayout layout{};
      if (enc->ch_layout.nb_channels > 0)
        FF::av_channel_layout_default(&layout, enc->ch_layout.nb_channels);
      else
        FF::av_channel_layout_default(&layout, ost->audio_channels_mapped);
      std::string a = LayoutName(layout);
      FF::av_channel_layout_uninit(&layout);
      for (int i = 0; i < ost->audio_channels_mapped; i++)
        if (ost->audio_channels_map[i] != -1)
          a += FFFormat("|c%d=c%d", i, ost->audio_channels_map[i]);
        else
          a += FFFormat("|c%d=0*c0", i);  // a muted channel
      LogFmt(AV_LOG_WARNING, "%s is forwarded to lavfi similarly to -af %s=%s.", "-map_channel", "pan", a.c_str());
      InsertFilter(graph, last, pad, "pan", FFFormat("pan for output stream %d:%d", ost->file_index, ost->index), a);
    }

    std::string args;
    // An unsupported sample format is replaced by the encoder's first listed one, and unlike pixel
    // formats the replacement is written back into enc->sample_fmt.
    if (enc->sample_fmt != AV_SAMPLE_FMT_NONE && ost->enc && ost->enc->sample_fmts) {
      bool supported = false;
      for (const AVSampleFormat *p = ost->enc->sample_fmts; *p != AV_SAMPLE_FMT_NONE; p++)
        if (*p == enc->sample_fmt) supported = true;
      if (!supported) {
        LogFmt(AV_LOG_WARNING, "Incompatible sample format '%s' for codec '%s', auto-selecting format '%s'",
               FF::av_get_sample_fmt_name(enc->sample_fmt), ost->enc->name,
               FF::av_get_sample_fmt_name(ost->enc->sample_fmts[0]));
        enc->sample_fmt = ost->enc->sample_fmts[0];
      }
    }
    // Each constraint ends in ':'; the last one is dropped before aformat is added.
    if (enc->sample_fmt != AV_SAMPLE_FMT_NONE) {
      args += FFFormat("sample_fmts=%s:", FF::av_get_sample_fmt_name(enc->sample_fmt));
    } else if (ost->enc && ost->enc->sample_fmts) {
      std::vector<std::string> names;
      for (const AVSampleFormat *p = ost->enc->sample_fmts; *p != AV_SAMPLE_FMT_NONE; p++)
        names.emplace_back(FF::av_get_sample_fmt_name(*p));
      args += "sample_fmts=" + Join(names, '|') + ":";
    }
    if (enc->sample_rate) {
      args += FFFormat("sample_rates=%d:", enc->sample_rate);
    } else if (ost->enc && ost->enc->supported_samplerates) {
      std::vector<std::string> rates;
      for (const int *p = ost->enc->supported_samplerates; *p; p++) rates.push_back(std::to_string(*p));
      args += "sample_rates=" + Join(rates, '|') + ":";
    }
    if (enc->ch_layout.nb_channels > 0) {
      AVChannelLayout layout{};
      // A non-native layout is replaced by the default layout with the same channel count.
      if (enc->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
        FF::av_channel_layout_copy(&layout, &enc->ch_layout);
      else
        FF::av_channel_layout_default(&layout, enc->ch_layout.nb_channels);
      args += "channel_layouts=" + LayoutName(layout) + ":";
      FF::av_channel_layout_uninit(&layout);
    } else if (ost->enc && ost->enc->ch_layouts) {
      std::vector<std::string> layouts;
      // The ch_layouts list ends at an entry with zero channels.
      for (const AVChannelLayout *p = ost->enc->ch_layouts; p->nb_channels; p++) layouts.push_back(LayoutName(*p));
      args += "channel_layouts=" + Join(layouts, '|') + ":";
    }
    // With no constraint at all, no aformat filter is inserted.
    if (!args.empty()) {
      args.pop_back();
      InsertFilter(graph, last, pad, "aformat",
                   FFFormat("audio format for output stream %d:%d", ost->file_index, ost->index), args);
    }
  } else {
    RaiseException("Only video and audio filters are supported currently.");
  }
  if (FF::avfilter_link(last, pad, ofilter->filter, 0) < 0) RaiseException("Error configuring filter.");
}

// Rebuilds the graph from scratch each time, freeing the previous one first. Its pads are paired
// by position with fg->inputs and fg->outputs, so those must already be recorded.
void TCustomFFmpegOpt::configure_filtergraph(TFilterGraph *fg) {
  const bool simple = fg->graph_desc.empty();
  // at(0) throws std::out_of_range if a simple graph has no output.
  TOutputStream *ost = simple ? fg->outputs.at(0)->ost : nullptr;
  const std::string desc = simple ? ost->avfilter : fg->graph_desc;

  FF::avfilter_graph_free(&fg->graph);
  fg->graph = FF::avfilter_graph_alloc();
  if (!fg->graph) RaiseException("av_mallocz() failed");

  if (simple) {
    // The string comes from av_strdup and becomes the graph's own copy.
    fg->graph->scale_sws_opts = FF::av_strdup(FFFormat("flags=0x%X", static_cast<unsigned>(ost->sws_flags)).c_str());
    std::string swr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so all swr options are joined.
    // For example, {dither_method: triangular} gives "dither_method=triangular" once the trailing
    // ':' is removed.
    for (const AVDictionaryEntry *e = nullptr; (e = FF::av_dict_get(ost->swr_opts, "", e, AV_DICT_IGNORE_SUFFIX));)
      swr += FFFormat("%s=%s:", e->key, e->value);
    if (!swr.empty()) {
      swr.pop_back();
      FF::av_opt_set(fg->graph, "aresample_swr_opts", swr.c_str(), 0);
    }
  }

  TInOutList inputs, outputs;
  if (FF::avfilter_graph_parse2(fg->graph, desc.c_str(), &inputs.p, &outputs.p) < 0)
    RaiseException("Error configuring filter.");

  // Simple graphs must have exactly one open input and one open output. Complex graphs must have
  // as many as init_complex_filtergraph recorded, because pads are paired by index.
  int n_in = 0, n_out = 0;
  for (AVFilterInOut *cur = inputs.p; cur; cur = cur->next) n_in++;
  for (AVFilterInOut *cur = outputs.p; cur; cur = cur->next) n_out++;
  if (simple && (n_in != 1 || n_out != 1))
    RaiseExceptionFmt("Simple filtergraph '%s' does not have exactly one input and output.", desc.c_str());
  if (n_in != static_cast<int>(fg->inputs.size()) || n_out != static_cast<int>(fg->outputs.size()))
    RaiseException("Error configuring filter.");

  int i = 0;
  for (AVFilterInOut *cur = inputs.p; cur; cur = cur->next, i++) configure_input_filter(fg, fg->inputs[i], cur);
  i = 0;
  for (AVFilterInOut *cur = outputs.p; cur; cur = cur->next, i++) {
    if (!fg->outputs[i]->ost) RaiseException("Error configuring filter.");  // an output nobody maps
    configure_output_filter(fg, fg->outputs[i], cur);
  }
  // Checks the finished graph and negotiates formats. Any pad left unlinked makes it fail.
  if (FF::avfilter_graph_config(fg->graph, nullptr) < 0) RaiseException("Error configuring filter.");
}

// Deletes every graph and its filters. It first removes them from their streams: each input filter
// is erased from its stream's list, and ost->filter is cleared only when it still points to this
// filter. Ffiltergraphs ends up empty.
void TCustomFFmpegOpt::FreeFilterGraphs() {
  for (TFilterGraph *fg : Ffiltergraphs) {
    if (fg->graph) FF::avfilter_graph_free(&fg->graph);
    for (TInputFilter *f : fg->inputs) {
      if (f->ist) std::erase(f->ist->filters, f);
      delete f;
    }
    for (TOutputFilter *f : fg->outputs) {
      if (f->ost && f->ost->filter == f) f->ost->filter = nullptr;
      delete f;
    }
    delete fg;
  }
  Ffiltergraphs.clear();
}
