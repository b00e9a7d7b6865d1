// Join mode: the inputs of a task are written one after another into its one
// output. Each input k >= 1 gets a segment of output streams copied from
// segment 0 and an output_files entry that shares entry 0's context.
#include "engine/FFLoad.h"
#include "options/FFUtils.h"
#include "options/FFmpegOpt.h"
#include "options/FFmpegOptMatch.h"

namespace {

// The first stream of the new segment of that media type that is still unbound.
TOutputStream *FindOutputStream(std::vector<TOutputStream *> &streams, size_t first, AVMediaType type) {
  // The search starts at the new segment, so older segments are never rebound. A negative
  // source_index marks a stream as still unbound.
  for (size_t i = first; i < streams.size(); i++)
    if (streams[i]->source_index < 0 && streams[i]->st->codecpar->codec_type == type) return streams[i];
  return nullptr;
}

}  // namespace

int TCustomFFmpegOpt::join_output_file(int input_index) {
  TOptionsContext *o = &Foptctx;
  // n is the stream count of segment 0, set by UpdateJoinMode from the output context.
  const int n = Fnb_output_streams_join;
  const int file_index = nb_output_files();
  const int seg0 = Foutput_files[0]->ost_index;
  // The new segment starts at the current end of the list, so its streams are first_new to
  // first_new + n - 1.
  const size_t first_new = Foutput_streams.size();

  for (int j = 0; j < n; j++) {
    const TOutputStream *src = Foutput_streams[seg0 + j];
    auto *ost = new TOutputStream(*src);
    // The copy shares the encoder, bitstream filters and log file; it owns
    // its own dictionaries and gets its own filter chain once bound.
    ost->join_copy = 1;
    ost->file_index = file_index;
    // Per-stream pointers are cleared so that the copy neither aliases segment 0's state nor frees
    // it. Binding later fills source_index and sync_ist.
    ost->source_index = -1;
    ost->sync_ist = nullptr;
    ost->filter = nullptr;
    ost->filtered_frame = nullptr;
    ost->last_frame = nullptr;
    ost->opts = nullptr;
    ost->swr_opts = nullptr;
    ost->opts_bak = nullptr;
    Foutput_streams.push_back(ost);
    FF::av_dict_copy(&ost->opts, src->opts, 0);
    FF::av_dict_copy(&ost->swr_opts, src->swr_opts, 0);
  }

  const TInputFile *ifile = Finput_files[input_index];
  // Binding undoes the discard set when the input was opened. When the output encodes, it also
  // marks the input for decoding, and only video and audio get a simple filter graph.
  auto bind = [&](TOutputStream *ost, int ist_index) {
    TInputStream *ist = Finput_streams[ist_index];
    ost->source_index = ist_index;
    ost->sync_ist = ist;
    ist->discard = 0;
    ist->st->discard = AVDISCARD_DEFAULT;
    if (ost->encoding_needed) {
      ist->decoding_needed = 1;
      const AVMediaType type = ost->st->codecpar->codec_type;
      if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) init_simple_filtergraph(ist, ost);
    }
  };

  if (!o->stream_maps.empty()) {
    for (const TStreamMap &map : o->stream_maps) {
      // Disabled maps, filter graph labels and maps to other inputs are skipped. The input stream
      // slot is the file's first index plus the mapped stream index.
      if (map.disabled || !map.linklabel.empty() || map.file_index != input_index) continue;
      const int ist_index = ifile->ist_index + map.stream_index;
      const AVMediaType type = Finput_streams[ist_index]->st->codecpar->codec_type;
      if ((o->subtitle_disable && type == AVMEDIA_TYPE_SUBTITLE) ||
          (o->video_disable && type == AVMEDIA_TYPE_VIDEO) || (o->audio_disable && type == AVMEDIA_TYPE_AUDIO) ||
          (o->data_disable && type == AVMEDIA_TYPE_DATA))
        continue;
      if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE &&
          type != AVMEDIA_TYPE_DATA && type != AVMEDIA_TYPE_ATTACHMENT) {
        FLastErrMsg = FFFormat("Cannot map stream #%d:%d - unsupported type.", map.file_index, map.stream_index);
        return -1;
      }
      // If no unbound output of that type is left, the map is dropped silently. The map's own sync
      // stream then replaces the default that bind set.
      if (TOutputStream *ost = FindOutputStream(Foutput_streams, first_new, type)) {
        bind(ost, ist_index);
        ost->sync_ist = Finput_streams[Finput_files[map.sync_file_index]->ist_index + map.sync_stream_index];
      }
    }
  } else {
    const int from = ifile->ist_index, to = ifile->ist_index + ifile->nb_streams;
    if (TOutputStream *ost = FindOutputStream(Foutput_streams, first_new, AVMEDIA_TYPE_VIDEO)) {
      AVFormatContext *oc = Foutput_files[0]->ctx;
      // If the output's default video codec answers with the APIC tag, only attached pictures can
      // be chosen. Otherwise an attached picture counts as area 1, so any real video beats it. For
      // example, 1920x1080 gives 2,073,600 against 1.
      const int qcr = FF::avformat_query_codec(oc->oformat, oc->oformat->video_codec, 0);
      int area = 0, idx = -1;
      for (int i = from; i < to; i++) {
        const AVStream *st = Finput_streams[i]->st;
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        const bool attached = st->disposition & AV_DISPOSITION_ATTACHED_PIC;
        int new_area = st->codecpar->width * st->codecpar->height;
        if (qcr != MKTAG('A', 'P', 'I', 'C') && attached) new_area = 1;
        // The strict comparison keeps the first stream when areas are equal.
        if (new_area > area) {
          if (qcr == MKTAG('A', 'P', 'I', 'C') && !attached) continue;
          area = new_area;
          idx = i;
        }
      }
      if (idx >= 0) bind(ost, idx);
    }
    if (TOutputStream *ost = FindOutputStream(Foutput_streams, first_new, AVMEDIA_TYPE_AUDIO)) {
      int channels = 0, idx = -1;
      for (int i = from; i < to; i++) {
        const AVCodecParameters *par = Finput_streams[i]->st->codecpar;
        // The stream with the most channels wins, and the first one on a tie. For example, of 2
        // and 6 channels, the 6-channel stream is chosen.
        if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->ch_layout.nb_channels > channels) {
          channels = par->ch_layout.nb_channels;
          idx = i;
        }
      }
      if (idx >= 0) bind(ost, idx);
    }
    // Subtitles are joined only if the output format has a default subtitle codec, and then the
    // first subtitle stream is used.
    if (Foutput_files[0]->ctx->oformat->subtitle_codec != AV_CODEC_ID_NONE)
      if (TOutputStream *ost = FindOutputStream(Foutput_streams, first_new, AVMEDIA_TYPE_SUBTITLE))
        for (int i = from; i < to; i++)
          if (Finput_streams[i]->st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            bind(ost, i);
            break;
          }
  }

  for (size_t i = first_new; i < Foutput_streams.size(); i++)
    if (Foutput_streams[i]->source_index < 0) {
      FLastErrMsg = "Cannot join files with diffrent steams state";
      return -1;
    }

  const TOutputFile *of0 = Foutput_files[0];
  // The copy shares segment 0's format context but gets its own options dictionary. Its ost_index
  // is the start of the new segment.
  auto *of = new TOutputFile(*of0);
  of->opts = nullptr;
  FF::av_dict_copy(&of->opts, of0->opts, 0);
  of->ost_index = nb_output_streams() - n;
  Foutput_files.push_back(of);
  return nb_output_files() - 1;
}

int TCustomFFmpegOpt::UpdateJoinMode() {
  if (!FJoinMode) RaiseException("UpdateJoinMode needs an output opened in join mode.");
  // One segment is added per input after the first, each with as many streams as the output
  // context has.
  Fnb_output_streams_join = static_cast<int32_t>(Foutput_files[0]->ctx->nb_streams);

  for (int k = 1; k < nb_input_files(); k++) {
    if (join_output_file(k) < 0) {
      // Tear the output down: nothing of it may stay reachable.
      const std::string msg = FLastErrMsg;
      FreeFilterGraphs();
      // All entries share one context, so it is freed once, through entry 0. After that, each
      // entry's own options are freed.
      AVFormatContext *oc = Foutput_files[0]->ctx;
      DeleteEmptyOutput(oc);
      FF::avformat_free_context(oc);
      for (TOutputFile *of : Foutput_files) {
        FF::av_dict_free(&of->opts);
        delete of;
      }
      Foutput_files.clear();
      FreeOutputStreams();
      // Every input goes back to the discarded state it had right after opening, undoing all
      // binds.
      for (TInputStream *ist : Finput_streams) {
        ist->decoding_needed = 0;
        ist->discard = 1;
        ist->st->discard = AVDISCARD_ALL;
      }
      uninit_options(false);
      FJoinMode = false;
      Fnb_output_streams_join = 0;
      FLastErrMsg = msg;
      return -1;
    }
  }

  int64_t total = 0;
  for (const TInputFile *f : Finput_files)
    if (f->ctx->duration != AV_NOPTS_VALUE) total += f->ctx->duration;
  // Only known durations are added up. For example, 60 s and 90 s give 150,000,000. A total of
  // zero, including when no duration is known, is stored as -1.
  FOutputDuration = total == 0 ? -1 : total;

  uninit_options(false);
  return 0;
}
