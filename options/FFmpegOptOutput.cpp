// Creating an output file: its streams, attachments, metadata and chapters.
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/FFLoad.h"
#include "engine/FFRegistry.h"
#include "engine/WriteBehind.h"
#include "options/FFUtils.h"
#include "options/FFmpegOpt.h"
#include "options/FFmpegOptMatch.h"

namespace {

// A failure of the output set-up that is reported through the result (-1 and
// FLastErrMsg) after cleaning up, unlike the raised per-stream errors.
struct TOutputSetupError {
  // Message that opt_output_file's catch block stores in FLastErrMsg.
  std::string msg;
};

// Thrown inside opt_output_file's try block so these errors unwind to its cleanup and become a -1
// result instead of reaching the caller.
[[noreturn]] void Fail(const std::string &msg) { throw TOutputSetupError{msg}; }

// Metadata specifier: "g" (global, also empty), "s[:spec]", "c[:index]", "p[:index]".
void parse_meta_type(const char *arg, char *type, int *index, const char **stream_spec) {
  // Examples: "s:v" gives type 's' and stream_spec "v"; "s" alone gives stream_spec ""; "c:2"
  // gives type 'c' and index 2; "c" leaves index as the caller set it; an empty arg means global.
  if (*arg) {
    *type = *arg;
    switch (*arg) {
      case 'g':
        break;
      case 's':
        // Anything other than ':' right after 's', such as "sx", is rejected.
        if (*(++arg) && *arg != ':') Fail(FFFormat("Invalid metadata specifier %s.", arg));
        *stream_spec = *arg == ':' ? arg + 1 : "";
        break;
      case 'c':
      case 'p':
        // strtol with base 0 accepts decimal, hex (0x) and octal forms, and text after the number
        // is ignored.
        if (*(++arg) == ':') *index = static_cast<int>(std::strtol(++arg, nullptr, 0));
        break;
      default:
        Fail(FFFormat("Invalid metadata type %s.", arg));
    }
  } else {
    *type = 'g';
  }
}

void CheckIndex(int index, unsigned nb_elems, const char *desc) {
  // E.g. index 3 with 3 chapters fails, since valid indices are 0..2.
  if (index < 0 || static_cast<unsigned>(index) >= nb_elems)
    Fail(FFFormat("Invalid %s index %d while processing metadata maps.", desc, index));
}

// Returns the dictionary for global, chapter or program metadata; an out-of-range index fails, and
// any other type (including 's', which callers handle themselves) yields nullptr.
AVDictionary **MetaOf(char type, AVFormatContext *ctx, int index) {
  switch (type) {
    case 'g':
      return &ctx->metadata;
    case 'c':
      CheckIndex(index, ctx->nb_chapters, "chapter");
      return &ctx->chapters[index]->metadata;
    case 'p':
      CheckIndex(index, ctx->nb_programs, "program");
      return &ctx->programs[index]->metadata;
  }
  return nullptr;
}

// Applies one metadata map: copies the input part named by inspec into the output part named by
// outspec without overwriting keys already set, and marks which kinds of output metadata were set
// by hand, which turns off the matching default copies in copy_metadata_and_chapters.
void copy_metadata(const char *outspec, const char *inspec, AVFormatContext *oc, AVFormatContext *ic,
                   TOptionsContext *o) {
  char type_in = 0, type_out = 0;
  const char *istream_spec = nullptr, *ostream_spec = nullptr;
  int idx_in = 0, idx_out = 0;
  parse_meta_type(inspec, &type_in, &idx_in, &istream_spec);
  parse_meta_type(outspec, &type_out, &idx_out, &ostream_spec);

  // A null ic comes from a negative input file index: nothing is copied, only the manual flags for
  // the output type are set, or all three when outspec is empty.
  if (!ic) {
    if (type_out == 'g' || !*outspec) o->metadata_global_manual = 1;
    if (type_out == 's' || !*outspec) o->metadata_streams_manual = 1;
    if (type_out == 'c' || !*outspec) o->metadata_chapters_manual = 1;
    return;
  }
  // Both sides count, so mapping from or to global metadata turns off the default global copy.
  if (type_in == 'g' || type_out == 'g') o->metadata_global_manual = 1;
  if (type_in == 's' || type_out == 's') o->metadata_streams_manual = 1;
  if (type_in == 'c' || type_out == 'c') o->metadata_chapters_manual = 1;

  AVDictionary **meta_in = nullptr;
  if (type_in == 's') {
    // The first input stream that matches is the source; later matches are ignored.
    for (unsigned i = 0; i < ic->nb_streams; i++) {
      const int r = check_stream_specifier(ic, ic->streams[i], istream_spec);
      if (r > 0) {
        meta_in = &ic->streams[i]->metadata;
        break;
      }
      if (r < 0) Fail(FFFormat("Invalid stream specifier: %s.", istream_spec));
    }
    if (!meta_in) Fail(FFFormat("Stream specifier %s does not match  any streams.", istream_spec));
  } else {
    meta_in = MetaOf(type_in, ic, idx_in);
  }

  if (type_out == 's') {
    // Unlike the input side, every output stream that matches receives the metadata.
    for (unsigned i = 0; i < oc->nb_streams; i++) {
      const int r = check_stream_specifier(oc, oc->streams[i], ostream_spec);
      if (r > 0)
        FF::av_dict_copy(&oc->streams[i]->metadata, *meta_in, AV_DICT_DONT_OVERWRITE);
      else if (r < 0)
        Fail(FFFormat("Invalid stream specifier: %s.", ostream_spec));
    }
  } else {
    // Chapter and program indices are checked against the output's current counts at this point.
    FF::av_dict_copy(MetaOf(type_out, oc, idx_out), *meta_in, AV_DICT_DONT_OVERWRITE);
  }
}

// Copies input chapters into the output, shifted by the output start time minus the input's
// timestamp offset and clipped to the recording time, all in each chapter's own time base.
void copy_chapters(TInputFile *ifile, TOutputFile *ofile, bool copy_metadata) {
  AVFormatContext *is = ifile->ctx;
  AVFormatContext *os = ofile->ctx;
  for (unsigned i = 0; i < is->nb_chapters; i++) {
    const AVChapter *in_ch = is->chapters[i];
    // E.g. start_time 10 s, ts_offset 0 and a 1/1000 time base give ts_off 10000, so a chapter
    // spanning 5000..15000 becomes 0..5000.
    const int64_t ts_off = FF::av_rescale_q(ofile->start_time - ifile->ts_offset, AV_TIME_BASE_Q, in_ch->time_base);
    // Without -t the limit is INT64_MAX, which the break below skips and the min on end leaves
    // unchanged.
    const int64_t rt = ofile->recording_time == kNoValue64
                           ? INT64_MAX
                           : FF::av_rescale_q(ofile->recording_time, AV_TIME_BASE_Q, in_ch->time_base);
    // Chapters ending before the output start are skipped, and the loop stops at the first chapter
    // that starts after the recording window ends.
    if (in_ch->end < ts_off) continue;
    if (rt != INT64_MAX && in_ch->start > rt + ts_off) break;

    auto *out_ch = static_cast<AVChapter *>(FF::av_mallocz(sizeof(AVChapter)));
    if (!out_ch) throw FFmpegException("av_mallocz() failed");
    out_ch->id = in_ch->id;
    out_ch->time_base = in_ch->time_base;
    out_ch->start = std::max<int64_t>(0, in_ch->start - ts_off);
    // end is measured from the new start, so it is capped at rt; e.g. rt 20000 and a shifted end
    // of 25000 give 20000.
    out_ch->end = std::min(rt, in_ch->end - ts_off);
    if (copy_metadata) FF::av_dict_copy(&out_ch->metadata, in_ch->metadata, 0);

    // The chapter array grows by one per chapter; on failure only the new chapter and its metadata
    // are freed, and the old array stays with os.
    auto *grown = static_cast<AVChapter **>(
        FF::av_realloc(os->chapters, sizeof(AVChapter *) * (static_cast<size_t>(os->nb_chapters) + 1)));
    if (!grown) {
      FF::av_dict_free(&out_ch->metadata);
      FF::av_free(out_ch);
      throw FFmpegException("av_mallocz() failed");
    }
    os->chapters = grown;
    os->chapters[os->nb_chapters++] = out_ch;
  }
}

bool IsLocalFile(const char *url, std::string *path) {
  std::string p = url;
  if (p.rfind("file:", 0) == 0)
    p = p.substr(5);
  else if (p.find(':') != std::string::npos)
    return false;
  *path = p;
  return true;
}

}  // namespace

// Returns nullptr for media types with no constructor here; map_streams turns that into an error.
TOutputStream *TCustomFFmpegOpt::new_stream_of_type(TOptionsContext *o, AVFormatContext *oc, AVMediaType type,
                                                     int source_index) {
  switch (type) {
    case AVMEDIA_TYPE_VIDEO:
      return new_video_stream(o, oc, source_index);
    case AVMEDIA_TYPE_AUDIO:
      return new_audio_stream(o, oc, source_index);
    case AVMEDIA_TYPE_SUBTITLE:
      return new_subtitle_stream(o, oc, source_index);
    case AVMEDIA_TYPE_DATA:
      return new_data_stream(o, oc, source_index);
    case AVMEDIA_TYPE_ATTACHMENT:
      return new_attachment_stream(o, oc, source_index);
    default:
      return nullptr;
  }
}

// Picks the best video, audio and subtitle stream of inputs first..last.
void TCustomFFmpegOpt::select_streams(TOptionsContext *o, AVFormatContext *oc, int first_input, int last_input) {
  // Input streams are stored flat, file k holding ist_index..ist_index+nb_streams-1, so this range
  // covers every stream of files first_input..last_input.
  const int ist_from = Finput_files[first_input]->ist_index;
  const int ist_to = Finput_files[last_input]->ist_index + Finput_files[last_input]->nb_streams;

  // video: highest resolution
  if (!o->video_disable && oc->oformat->video_codec != AV_CODEC_ID_NONE) {
    int area = 0, idx = -1;
    const int qcr = FF::avformat_query_codec(oc->oformat, oc->oformat->video_codec, 0);
    for (int i = ist_from; i < ist_to; i++) {
      const TInputStream *ist = Finput_streams[i];
      const AVCodecParameters *par = ist->st->codecpar;
      if (par->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      const bool attached = ist->st->disposition & AV_DISPOSITION_ATTACHED_PIC;
      int new_area = par->width * par->height;
      // When the muxer's query returns the APIC tag, only attached-picture streams can win (others
      // are skipped below); otherwise an attached picture counts as area 1, so any real video
      // stream beats it.
      if (qcr != MKTAG('A', 'P', 'I', 'C') && attached) new_area = 1;
      // E.g. 1920x1080 (area 2073600) beats 1280x720; the strict comparison keeps the earlier
      // stream on a tie.
      if (new_area > area) {
        if (qcr == MKTAG('A', 'P', 'I', 'C') && !attached) continue;
        area = new_area;
        idx = i;
      }
    }
    if (idx >= 0) new_video_stream(o, oc, idx);
  }

  // audio: most channels
  if (!o->audio_disable && oc->oformat->audio_codec != AV_CODEC_ID_NONE) {
    int channels = 0, idx = -1;
    for (int i = ist_from; i < ist_to; i++) {
      const AVCodecParameters *par = Finput_streams[i]->st->codecpar;
      // Strictly greater, so the first stream wins among equal channel counts and a stream with
      // zero channels is never picked.
      if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->ch_layout.nb_channels > channels) {
        channels = par->ch_layout.nb_channels;
        idx = i;
      }
    }
    if (idx >= 0) new_audio_stream(o, oc, idx);
  }

  // subtitles: pick first
  if (!o->subtitle_disable &&
      (oc->oformat->subtitle_codec != AV_CODEC_ID_NONE || MatchPerType(o->codec_names, "s"))) {
    // Only the first subtitle stream in the range is mapped; this runs when the format has a
    // default subtitle codec or a codec was set for the whole "s" type.
    for (int i = ist_from; i < ist_to; i++)
      if (Finput_streams[i]->st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        new_subtitle_stream(o, oc, i);
        break;
      }
  }
}

// Creates one output stream per enabled map entry, in map order. An entry with a link label binds
// a still-unbound complex-graph output of that name; otherwise it names an input stream by file
// and stream index.
void TCustomFFmpegOpt::map_streams(TOptionsContext *o, AVFormatContext *oc, bool join) {
  for (const TStreamMap &map : o->stream_maps) {
    if (map.disabled) continue;
    if (!map.linklabel.empty()) {
      TOutputFilter *ofilter = nullptr;
      // The break leaves only the inner loop, so a later graph with an unbound output of the same
      // label replaces an earlier match.
      for (TFilterGraph *fg : Ffiltergraphs)
        for (TOutputFilter *f : fg->outputs)
          if (!f->ost && f->name == map.linklabel) {
            ofilter = f;
            break;
          }
      if (!ofilter)
        Fail(FFFormat("Output with label \"%s\" does not exist in any defined filter graph.", map.linklabel.c_str()));
      init_output_filter(ofilter, o, oc);
      continue;
    }
    TInputStream *ist = Finput_streams[Finput_files[map.file_index]->ist_index + map.stream_index];
    // In join mode only streams of the first input file are mapped.
    if (join && ist->file_index != 0) continue;
    const AVMediaType type = ist->st->codecpar->codec_type;
    // Maps naming a disabled media type are skipped silently rather than raising.
    if ((o->subtitle_disable && type == AVMEDIA_TYPE_SUBTITLE) ||
        (o->video_disable && type == AVMEDIA_TYPE_VIDEO) || (o->audio_disable && type == AVMEDIA_TYPE_AUDIO) ||
        (o->data_disable && type == AVMEDIA_TYPE_DATA))
      continue;
    const int source_index = Finput_files[map.file_index]->ist_index + map.stream_index;
    TOutputStream *ost = new_stream_of_type(o, oc, type, source_index);
    if (!ost) Fail(FFFormat("Cannot map stream #%d:%d - unsupported type.", map.file_index, map.stream_index));
    // The sync stream is found the same way as the source, through the sync file's first stream
    // index.
    ost->sync_ist = Finput_streams[Finput_files[map.sync_file_index]->ist_index + map.sync_stream_index];
  }
}

// Each attachment file is read whole into a zero-padded buffer that becomes the extradata of a new
// stream-copy attachment stream, tagged with the file's base name.
void TCustomFFmpegOpt::add_attachments(TOptionsContext *o, AVFormatContext *oc) {
  for (const std::string &file : o->attachments) {
    AVIOContext *pb = nullptr;
    StampRead();
    if (ProgramIOOpen(&pb, file.c_str(), AVIO_FLAG_READ, &FReadCallback, nullptr) < 0)
      Fail(FFFormat("Could not open attachment file %s.", file.c_str()));
    const int64_t len = FF::avio_size(pb);
    // The upper bound keeps len plus padding within INT32_MAX, since avio_read's length and
    // extradata_size are int.
    if (len <= 0 || len > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) {
      ProgramIOClose(&pb);
      Fail(len <= 0 ? FFFormat("Could not get size of the attachment %s.", file.c_str())
                    : FFFormat("Attachment %s too large to fit into memory.", file.c_str()));
    }
    auto *attachment =
        static_cast<uint8_t *>(FF::av_mallocz(static_cast<size_t>(len) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!attachment) {
      ProgramIOClose(&pb);
      Fail(FFFormat("Attachment %s too large to fit into memory.", file.c_str()));
    }
    StampRead();
    const int got = FF::avio_read(pb, attachment, static_cast<int>(len));
    ProgramIOClose(&pb);
    // A short read counts as failure; the buffer is freed here because no stream holds it yet.
    if (got != len) {
      FF::av_free(attachment);
      Fail(FFFormat("Could not get size of the attachment %s.", file.c_str()));
    }

    TOutputStream *ost = new_attachment_stream(o, oc, -1);
    ost->stream_copy = 1;
    ost->attachment_filename = file;
    ost->st->codecpar->extradata = attachment;
    ost->st->codecpar->extradata_size = static_cast<int>(len);

    // The tag is the text after the last '/', or failing that the last '\'; with neither it is the
    // whole path, and a path ending in a separator gives an empty tag, so the full path is used.
    size_t cut = file.rfind('/');
    if (cut == std::string::npos) cut = file.rfind('\\');
    const std::string tag = cut == std::string::npos ? file : file.substr(cut + 1);
    FF::av_dict_set(&ost->st->metadata, "filename", tag.empty() ? file.c_str() : tag.c_str(),
                    AV_DICT_DONT_OVERWRITE);
  }
}

// Runs in a fixed order: explicit metadata maps first (setting the manual flags), then chapter
// copying, then the default global and per-stream copies those flags left on, and last the
// -metadata values, which overwrite anything copied before.
void TCustomFFmpegOpt::copy_metadata_and_chapters(TOptionsContext *o, AVFormatContext *oc, TOutputFile *of) {
  // copy metadata
  for (const TSpecifierOpt &m : o->metadata_map) {
    char *p = nullptr;
    // strtol reads the input file index and leaves p on the next character; one character after
    // the number is skipped to reach the input specifier, and a bare number gives an empty
    // specifier, meaning global.
    const int in_file_index = static_cast<int>(std::strtol(m.str.c_str(), &p, 0));
    // A negative index passes this check and reaches copy_metadata with a null input, which only
    // sets the manual flags.
    if (in_file_index >= nb_input_files())
      Fail(FFFormat("Invalid input file index %d while processing metadata maps", in_file_index));
    copy_metadata(m.specifier.c_str(), *p ? p + 1 : p, oc, in_file_index >= 0 ? Finput_files[in_file_index]->ctx : nullptr,
                  o);
  }

  // copy chapters
  if (o->chapters_input_file >= nb_input_files()) {
    // With kNoValue32 (no chapter source given) the first input that has chapters is used, or none
    // when no input has any (-1).
    if (o->chapters_input_file == kNoValue32) {
      // copy chapters from the first input file that has them
      o->chapters_input_file = -1;
      for (int i = 0; i < nb_input_files(); i++)
        if (Finput_files[i]->ctx->nb_chapters) {
          o->chapters_input_file = i;
          break;
        }
    } else {
      Fail(FFFormat("Invalid input file index %d in chapter mapping.", o->chapters_input_file));
    }
  }
  // Chapter metadata is copied along unless a metadata map touched chapters.
  if (o->chapters_input_file >= 0)
    copy_chapters(Finput_files[o->chapters_input_file], of, !o->metadata_chapters_manual);

  // copy global metadata by default
  if (!o->metadata_global_manual && nb_input_files()) {
    // Global metadata comes from the first input; the listed keys are then deleted, since
    // av_dict_set with a null value removes the key.
    FF::av_dict_copy(&oc->metadata, Finput_files[0]->ctx->metadata, AV_DICT_DONT_OVERWRITE);
    for (const char *key : {"duration", "creation_time", "company_name", "product_name", "product_version"})
      FF::av_dict_set(&oc->metadata, key, nullptr, 0);
  }
  if (!o->metadata_streams_manual) {
    // Only this output's streams, from of->ost_index on; streams without an input source are
    // skipped.
    for (int i = of->ost_index; i < nb_output_streams(); i++) {
      TOutputStream *ost = Foutput_streams[i];
      if (ost->source_index < 0) continue;  // attachments and complex graph outputs
      FF::av_dict_copy(&ost->st->metadata, Finput_streams[ost->source_index]->st->metadata, AV_DICT_DONT_OVERWRITE);
    }
  }

  // process manually set metadata
  for (const TSpecifierOpt &m : o->metadata) {
    const size_t eq = m.str.find('=');
    if (eq == std::string::npos) Fail(FFFormat("No \"=\" character in metadata string %s.", m.str.c_str()));
    const std::string key = m.str.substr(0, eq);
    const std::string val = m.str.substr(eq + 1);
    // An empty value ("key=") passes null, which deletes the key.
    const char *value = val.empty() ? nullptr : val.c_str();
    char type = 0;
    int index = 0;
    const char *stream_spec = nullptr;
    parse_meta_type(m.specifier.c_str(), &type, &index, &stream_spec);
    // Per-stream values go to every output stream the specifier matches.
    if (type == 's') {
      for (unsigned j = 0; j < oc->nb_streams; j++) {
        const int r = check_stream_specifier(oc, oc->streams[j], stream_spec);
        if (r > 0)
          FF::av_dict_set(&oc->streams[j]->metadata, key.c_str(), value, 0);
        else if (r < 0)
          Fail(FFFormat("Invalid stream specifier: %s.", stream_spec));
      }
      continue;
    }
    AVDictionary **dict = nullptr;
    switch (type) {
      case 'g':
        dict = &oc->metadata;
        break;
      case 'c':
        // Chapter indices refer to the output, so they count chapters copied into it above.
        if (index < 0 || static_cast<unsigned>(index) >= oc->nb_chapters)
          Fail(FFFormat("Invalid chapter index %d in metadata specifier.", index));
        dict = &oc->chapters[index]->metadata;
        break;
      case 'p':
        if (index < 0 || static_cast<unsigned>(index) >= oc->nb_programs)
          Fail(FFFormat("Invalid program index %d in metadata specifier.", index));
        dict = &oc->programs[index]->metadata;
        break;
      default:
        Fail(FFFormat("Invalid metadata specifier %s.", m.specifier.c_str()));
    }
    FF::av_dict_set(dict, key.c_str(), value, 0);
  }
}

// Closes the output's I/O and removes the file when nothing was written to it.
void TCustomFFmpegOpt::DeleteEmptyOutput(AVFormatContext *oc) {
  // Formats with AVFMT_NOFILE open no file, so there is nothing to close or remove.
  if (oc->oformat->flags & AVFMT_NOFILE) return;
  if (oc->pb) ProgramIOClose(&oc->pb);
  std::string path;
  struct stat sb;
  // Only a local regular file whose size is zero after closing is unlinked; protocol URLs and
  // non-regular paths stay.
  if (oc->url && IsLocalFile(oc->url, &path) && ::stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode) &&
      sb.st_size == 0)
    ::unlink(path.c_str());
}

// Builds one output file from the options gathered so far and returns its index in Foutput_files,
// or -1 with FLastErrMsg set. Streams come from unnamed complex-graph outputs, then from maps or
// automatic selection, then attachments; the file is opened and metadata and chapters applied
// last.
int TCustomFFmpegOpt::opt_output_file(const std::string &filename, bool AJoinMode) {
  TOptionsContext *o = &Foptctx;
  FFLoader.CheckLibAV(CEncoderLibraries);

  // Once a join is active no further output is accepted, and a join request fails if an output
  // already exists.
  if (FJoinMode || (AJoinMode && nb_input_files() > 1 && nb_output_files() > 0)) {
    FLastErrMsg = "Cannot join more than one output file.";
    return -1;
  }
  // A join needs several inputs; with one input AJoinMode behaves as a normal output.
  const bool join = AJoinMode && nb_input_files() > 1;

  if (configure_complex_filters() < 0) {
    FLastErrMsg = "Error configuring filters.";
    return -1;
  }

  AVFormatContext *oc = nullptr;
  int err = FF::avformat_alloc_output_context2(&oc, nullptr, o->format.empty() ? nullptr : o->format.c_str(),
                                               filename.c_str());
  if (!oc) {
    FLastErrMsg = print_error(filename, err < 0 ? err : AVERROR(ENOMEM));
    return -1;
  }
  oc->interrupt_callback = FWriteCallback;

  // FOutputDuration keeps the largest -t seen among outputs.
  if (o->recording_time != kNoValue64 && o->recording_time > FOutputDuration) FOutputDuration = o->recording_time;

  // List sizes before this call; cleanup trims output streams and new simple graphs back to them.
  const size_t first_stream = Foutput_streams.size();
  const size_t first_graph = Ffiltergraphs.size();
  bool appended = false;

  // Removes what this output made so far; its streams and their simple
  // graphs go too, as nothing may refer to the freed context afterwards.
  auto cleanup = [&]() {
    if (appended) {
      TOutputFile *of = Foutput_files.back();
      Foutput_files.pop_back();
      FF::av_dict_free(&of->opts);
      delete of;
    }
    // Complex graphs (made while parsing, before this call) stay, unbound
    // from the streams that go.
    for (TFilterGraph *fg : Ffiltergraphs)
      for (TOutputFilter *f : fg->outputs)
        for (size_t s = first_stream; s < Foutput_streams.size(); s++)
          if (f->ost == Foutput_streams[s]) f->ost = nullptr;
    // Graphs added since first_graph with an empty graph_desc are simple graphs made for this
    // output; each input filter is removed from its input stream's list before deletion so no
    // stream keeps a freed pointer.
    for (size_t i = first_graph; i < Ffiltergraphs.size();) {
      TFilterGraph *fg = Ffiltergraphs[i];
      if (!fg->graph_desc.empty()) {
        i++;
        continue;
      }
      for (TInputFilter *f : fg->inputs) {
        std::erase(f->ist->filters, f);
        delete f;
      }
      for (TOutputFilter *f : fg->outputs) delete f;
      FF::avfilter_graph_free(&fg->graph);
      delete fg;
      Ffiltergraphs.erase(Ffiltergraphs.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (size_t i = first_stream; i < Foutput_streams.size(); i++) FreeOutputStream(Foutput_streams[i]);
    Foutput_streams.resize(first_stream);
    DeleteEmptyOutput(oc);
    FF::avformat_free_context(oc);
    // Options are reset on failure too, so a failed output's settings do not carry over to the
    // next file.
    uninit_options(false);
  };

  try {
    // outputs of complex graphs that no "-map" names
    for (TFilterGraph *fg : Ffiltergraphs)
      for (TOutputFilter *ofilter : fg->outputs)
        if (!ofilter->ost && ofilter->name.empty()) {
          // such an output stands for its media type: no automatic pick of that type besides it
          if (ofilter->type == AVMEDIA_TYPE_VIDEO) o->video_disable = 1;
          if (ofilter->type == AVMEDIA_TYPE_AUDIO) o->audio_disable = 1;
          if (ofilter->type == AVMEDIA_TYPE_SUBTITLE) o->subtitle_disable = 1;
          init_output_filter(ofilter, o, oc);
        }

    if (o->stream_maps.empty()) {
      // Without maps, automatic selection covers all inputs, or only the first in join mode.
      if (nb_input_files() > 0) select_streams(o, oc, 0, join ? 0 : nb_input_files() - 1);
    } else {
      map_streams(o, oc, join);
    }
    add_attachments(o, oc);

    for (size_t i = first_stream; i < Foutput_streams.size(); i++) {
      TOutputStream *ost = Foutput_streams[i];
      // a "flags" codec option applies to stream copies as well
      if (ost->stream_copy) {
        // Prefix lookup matches both "flags" and "flags:<spec>": a bare key applies to every
        // copied stream, a suffixed one only to streams the text after offset 6 selects.
        const AVDictionaryEntry *e = FF::av_dict_get(FOptions.codec_opts, "flags", nullptr, AV_DICT_IGNORE_SUFFIX);
        if (e && (!e->key[5] || check_stream_specifier(oc, ost->st, e->key + 6) > 0))
          if (FF::av_opt_set(ost->enc_ctx, "flags", e->value, 0) < 0)
            RaiseException("failed to set flags for stream copy");
      }
      // decoded input feeds the stream through its simple filter chain
      if (ost->encoding_needed && ost->source_index >= 0) {
        TInputStream *ist = Finput_streams[ost->source_index];
        ist->decoding_needed = 1;
        const AVMediaType type = ost->st->codecpar->codec_type;
        // Streams already fed by a complex-graph output keep that filter; subtitle and data
        // streams get no graph.
        if (!ost->filter && (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO))
          init_simple_filtergraph(ist, ost);
      }
    }

    auto *of = new TOutputFile;
    of->ctx = oc;
    // This file's streams are the last oc->nb_streams entries of the global list.
    of->ost_index = nb_output_streams() - static_cast<int>(oc->nb_streams);
    of->recording_time = o->recording_time;
    of->start_time = o->start_time;
    of->limit_filesize = static_cast<uint64_t>(o->limit_filesize);
    of->shortest = o->shortest;
    FF::av_dict_copy(&of->opts, FOptions.format_opts, 0);
    Foutput_files.push_back(of);
    // From here on, cleanup must also pop and free this file entry.
    appended = true;
    if (o->recording_time != kNoValue64) oc->duration = o->recording_time;

    // check filename in case of an image number is expected
    if ((oc->oformat->flags & AVFMT_NEEDNUMBER) && !FF::av_filename_number_test(oc->url))
      Fail(print_error(oc->url, AVERROR(EINVAL)));

    if (!(oc->oformat->flags & AVFMT_NOFILE)) {
      StampWrite();
      std::string path;
      // A plain local path, not empty and not "-", goes through the write-behind protocol when
      // enabled; anything else is opened with the write interrupt callback and the format options.
      if (FWriteBehind && IsLocalFile(oc->url, &path) && !path.empty() && path != "-")
        err = ProgramIOOpenWith(&oc->pb, path.c_str(), AVIO_FLAG_WRITE, WriteBehindProtocol());
      else
        err = ProgramIOOpen(&oc->pb, oc->url, AVIO_FLAG_WRITE, &oc->interrupt_callback, &of->opts);
      if (err < 0) Fail(print_error(filename, err));
    }

    // preload is stored in AV_TIME_BASE units: 0.5 s becomes "500000".
    if (o->mux_preload != 0.0f)
      FF::av_dict_set(&of->opts, "preload",
                      std::to_string(static_cast<int64_t>(o->mux_preload * AV_TIME_BASE)).c_str(), 0);
    // Same scaling for max_delay: 0.7 s gives 700000.
    oc->max_delay = static_cast<int>(o->mux_max_delay * AV_TIME_BASE);

    copy_metadata_and_chapters(o, oc, of);
  } catch (const TOutputSetupError &e) {
    FLastErrMsg = e.msg;
    cleanup();
    return -1;
  } catch (...) {
    // Raised per-stream errors go to the caller; the half-made output goes.
    appended = appended && !Foutput_files.empty() && Foutput_files.back()->ctx == oc;
    cleanup();
    throw;
  }

  if (join) {
    FJoinMode = true;  // the context and stores are used by UpdateJoinMode
  } else {
    // Outside a join the per-file options are reset for the next file.
    uninit_options(false);
  }
  return nb_output_files() - 1;
}

// Frees filter graphs first, then output files, output streams, input files and input streams, and
// clears the join state.
void TCustomFFmpegOpt::FreeFilesAndStreams() {
  FreeFilterGraphs();
  // Join entries share entry 0's context.
  AVFormatContext *shared = nullptr;
  for (TOutputFile *of : Foutput_files) {
    // Consecutive entries holding the same context free it only once.
    if (of->ctx && of->ctx != shared) {
      shared = of->ctx;
      DeleteEmptyOutput(of->ctx);
      FF::avformat_free_context(of->ctx);
    }
    FF::av_dict_free(&of->opts);
    delete of;
  }
  Foutput_files.clear();
  FreeOutputStreams();
  for (TInputFile *f : Finput_files) {
    FF::avformat_close_input(&f->ctx);
    if (f->custom_pb) ProgramIOClose(&f->custom_pb);
    delete f;
  }
  Finput_files.clear();
  for (TInputStream *ist : Finput_streams) {
    FF::avcodec_free_context(&ist->dec_ctx);
    FF::av_frame_free(&ist->decoded_frame);
    FF::av_frame_free(&ist->sub2video.frame);
    FF::av_dict_free(&ist->opts);
    delete ist;
  }
  Finput_streams.clear();
  FJoinMode = false;
  Fnb_output_streams_join = 0;
}
