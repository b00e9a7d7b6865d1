// Opening an input file and registering its streams.
#include <cmath>
#include <cstring>
#include <memory>
#include <sys/stat.h>

#include "engine/FFLoad.h"
#include "engine/FFRegistry.h"
#include "options/FFUtils.h"
#include "options/FFmpegOpt.h"
#include "options/FFmpegOptMatch.h"

namespace {

// Frees the per-stream probing dictionaries on every path.
struct TStreamInfoOpts {
  // One probing dictionary per stream, as returned by setup_find_stream_info_opts. count must
  // match the length of that array, because the destructor frees exactly count entries before it
  // frees the array.
  AVDictionary **opts = nullptr;
  unsigned count = 0;
  ~TStreamInfoOpts() {
    if (!opts) return;
    // Each dictionary is freed first and then the array that holds them, so an early return or an
    // exception while probing leaks neither.
    for (unsigned i = 0; i < count; i++) FF::av_dict_free(&opts[i]);
    FF::av_freep(&opts);
  }
};

// A codec name whose specifier matches this stream wins: find_codec_or_die may raise, and the
// stream's codec_id is overwritten so that probing and decoding follow the forced codec. Without a
// match, the decoder registered for the stream's own codec_id is used, and that may be null.
const AVCodec *choose_decoder(TCustomFFmpegOpt &self, TOptionsContext *o, AVFormatContext *s, AVStream *st) {
  if (const TSpecifierOpt *name = MatchPerStream(o->codec_names, s, st)) {
    const AVCodec *codec = find_codec_or_die(self, name->str.c_str(), st->codecpar->codec_type, false);
    st->codecpar->codec_id = codec->id;
    return codec;
  }
  return FF::avcodec_find_decoder(st->codecpar->codec_id);
}

bool LocalFileExists(const std::string &name) {
  // Only plain paths and "file:" URLs name local files; other protocols are left alone.
  std::string path = name;
  if (path.rfind("file:", 0) == 0)
    path = path.substr(5);
  else if (path.find(':') != std::string::npos)
    return false;
  struct stat sb;
  // A stat success counts as existing whatever the entry is, so a directory of that name also
  // counts.
  return ::stat(path.c_str(), &sb) == 0;
}

}  // namespace

// Creates one TInputStream per stream of the new input.
static void add_input_streams(TCustomFFmpegOpt &self, TOptionsContext *o, AVFormatContext *ic) {
  // Streams are appended in the file's own order, so a stream's slot in Finput_streams is the
  // file's ist_index plus its stream index. The join code depends on that layout.
  for (unsigned i = 0; i < ic->nb_streams; i++) {
    AVStream *st = ic->streams[i];
    AVCodecParameters *par = st->codecpar;
    auto ist = std::make_unique<TInputStream>();
    ist->st = st;
    // The TInputFile is pushed only after this loop, so the current count is the index this file
    // is about to get.
    ist->file_index = self.nb_input_files();
    // Every new stream starts fully discarded. Only mapping a stream to an output turns discarding
    // off again.
    ist->discard = 1;
    st->discard = AVDISCARD_ALL;

    if (const TSpecifierOpt *v = MatchPerStream(o->ts_scale, ic, st)) ist->ts_scale = v->dbl;

    ist->dec = choose_decoder(self, o, ic, st);
    ist->opts = filter_codec_opts(self.FOptions.codec_opts, par->codec_id, ic, st, ist->dec);

    // A null decoder still gives a context with default values. Stream parameters are then copied
    // into it, and a failure of either step raises.
    ist->dec_ctx = FF::avcodec_alloc_context3(ist->dec);
    if (!ist->dec_ctx) self.RaiseException("Error allocating the decoder context.");
    if (FF::avcodec_parameters_to_context(ist->dec_ctx, par) < 0)
      self.RaiseException("Error initializing the decoder context.");

    switch (par->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        ist->resample_height = par->height;
        ist->resample_width = par->width;
        ist->resample_pix_fmt = par->format;
        // The rate string is parsed into a rational, for example "30000/1001" or "25". A string
        // that does not parse raises.
        if (const TSpecifierOpt *r = MatchPerStream(o->frame_rates, ic, st)) {
          if (FF::av_parse_video_rate(&ist->framerate, r->str.c_str()) < 0)
            self.RaiseExceptionFmt("Error parsing framerate %s.", r->str.c_str());
        }
        if (const TSpecifierOpt *t = MatchPerStream(o->top_field_first, ic, st)) ist->top_field_first = t->i;
        break;
      case AVMEDIA_TYPE_AUDIO:
        // Only an unspecified order with a known count is replaced. For example, 2 channels of
        // unspecified order become the default 2-channel layout.
        if (par->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC && par->ch_layout.nb_channels > 0) {
          // Guess the layout from the channel count, as players would.
          const int channels = par->ch_layout.nb_channels;
          // The uninit calls come first because default and copy overwrite the layout without
          // releasing it. The decoder context is updated too, since it was filled from the old
          // layout earlier on.
          FF::av_channel_layout_uninit(&par->ch_layout);
          FF::av_channel_layout_default(&par->ch_layout, channels);
          FF::av_channel_layout_uninit(&ist->dec_ctx->ch_layout);
          FF::av_channel_layout_copy(&ist->dec_ctx->ch_layout, &par->ch_layout);
          char layout_name[256] = {0};
          FF::av_channel_layout_describe(&par->ch_layout, layout_name, sizeof layout_name);
          FF::av_log(nullptr, AV_LOG_WARNING, "Guessed Channel Layout for  Input Stream #%d.%d : %s\n",
                     ist->file_index, st->index, layout_name);
        }
        ist->resample_sample_fmt = par->format;
        ist->resample_sample_rate = par->sample_rate;
        ist->resample_channels = par->ch_layout.nb_channels;
        // A mask exists only for native order. Any other order is recorded as 0, while the channel
        // count is still kept.
        ist->resample_channel_layout =
            par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? par->ch_layout.u.mask : 0;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        if (const TSpecifierOpt *f = MatchPerStream(o->fix_sub_duration, ic, st)) ist->fix_sub_duration = f->i;
        break;
      case AVMEDIA_TYPE_DATA:
      case AVMEDIA_TYPE_ATTACHMENT:
      case AVMEDIA_TYPE_UNKNOWN:
        break;
      // A media type outside the handled ones raises, and the unique_ptr then deletes the
      // unfinished stream.
      default:
        self.RaiseException("Never occur");
    }
    // Ownership passes to the list only after every step that can raise. From here on, the
    // rollback in OpenInputFile frees the stream if a later stream fails.
    self.Finput_streams.push_back(ist.release());
  }
}

static void dump_attachment(TCustomFFmpegOpt &self, AVStream *st, const char *name, int file_index) {
  // Attachment payload is the stream's extradata. If its size is zero, a warning is logged and
  // nothing is written.
  if (!st->codecpar->extradata_size) {
    FF::av_log(nullptr, AV_LOG_WARNING, "No extradata to dump in stream #%d:%d.\n", file_index, st->index);
    return;
  }
  std::string filename = name;
  // An empty name falls back to the stream's "filename" metadata tag. If neither is present, the
  // call raises.
  if (filename.empty()) {
    if (const AVDictionaryEntry *e = FF::av_dict_get(st->metadata, "filename", nullptr, 0)) filename = e->value;
  }
  if (filename.empty())
    self.RaiseExceptionFmt("No filename specified and no \"filename\" tag in stream #%d:%d.", file_index, st->index);

  // An existing file is only replaced with "-y" and without "-n".
  if (!(self.Ffile_overwrite && !self.Fno_file_overwrite) && LocalFileExists(filename)) {
    // An existing file is skipped with a warning and a message in FLastErrMsg, not with an
    // exception. Names that are not local files never count as existing.
    self.FLastErrMsg = FFFormat("File \"%s\" already exists. Ignore.", filename.c_str());
    FF::av_log(nullptr, AV_LOG_WARNING, "%s\n", self.FLastErrMsg.c_str());
    return;
  }

  AVIOContext *out = nullptr;
  self.StampWrite();
  // An open failure only logs and returns, so other attachments still get their turn.
  if (ProgramIOOpen(&out, filename.c_str(), AVIO_FLAG_WRITE, &self.FWriteCallback, nullptr) < 0) {
    FF::av_log(nullptr, AV_LOG_ERROR, "Could not open file %s for writing.\n", filename.c_str());
    return;
  }
  self.StampWrite();
  // The whole extradata is written in one call, then flushed before the context is closed.
  FF::avio_write(out, st->codecpar->extradata, st->codecpar->extradata_size);
  FF::avio_flush(out);
  ProgramIOClose(&out);
}

int TCustomFFmpegOpt::opt_input_file(TOptionsContext *optctx, const std::string &filename) {
  // A null optctx falls back to the object's own Foptctx.
  FFLoader.CheckLibAV(CDecoderLibraries);
  // A failed input leaves nothing of its options for the next file.
  struct TResetOnFailure {
    // The destructor runs on a normal return and on an exception alike. Because done is set only
    // when ret is at least 0, both an error return and a raise reset the options with
    // uninit_options(false).
    TCustomFFmpegOpt *self;
    bool done = false;
    ~TResetOnFailure() {
      if (!done) self->uninit_options(false);
    }
  } reset{this};
  const int ret = OpenInputFile(optctx ? optctx : &Foptctx, filename);
  reset.done = ret >= 0;
  return ret;
}

int TCustomFFmpegOpt::OpenInputFile(TOptionsContext *o, const std::string &filename) {

  // Devices (lavfi, v4l2, pulse) are input formats once libavdevice has
  // announced them to libavformat; cheap to repeat, and needed again after
  // the libraries were reloaded.
  if (FF::avdevice_register_all) FF::avdevice_register_all();

  const AVInputFormat *file_iformat = nullptr;
  // An unknown forced format fails with EINVAL before anything is allocated, so there is nothing
  // to free.
  if (!o->format.empty()) {
    file_iformat = FindInputFormat(o->format.c_str());
    if (!file_iformat) {
      FLastErrMsg = FFFormat("Unknown input format: \"%s\"", o->format.c_str());
      Log(AV_LOG_FATAL, FLastErrMsg);
      return AVERROR(EINVAL);
    }
  }

  AVFormatContext *ic = FF::avformat_alloc_context();
  if (!ic) {
    FLastErrMsg = "avformat_alloc_context() failed";
    Log(AV_LOG_FATAL, FLastErrMsg);
    return AVERROR(ENOMEM);
  }

  // Generic input options become the demuxer's private options.
  auto has_priv_option = [&](const char *name) {
    // AV_OPT_SEARCH_FAKE_OBJ lets the private class be searched without a demuxer instance.
    // Without a forced format this is false, so channels and framerate are then never passed on.
    return file_iformat && file_iformat->priv_class &&
           FF::av_opt_find(const_cast<AVClass **>(&file_iformat->priv_class), name, nullptr, 0,
                           AV_OPT_SEARCH_FAKE_OBJ);
  };
  // back() takes the last value given, so a repeated option overrides earlier ones. These entries
  // go into format_opts, which avformat_open_input consumes.
  if (!o->audio_sample_rate.empty())
    FF::av_dict_set(&FOptions.format_opts, "sample_rate", std::to_string(o->audio_sample_rate.back().i).c_str(), 0);
  if (!o->audio_channels.empty() && has_priv_option("channels"))
    FF::av_dict_set(&FOptions.format_opts, "channels", std::to_string(o->audio_channels.back().i).c_str(), 0);
  if (!o->frame_rates.empty() && has_priv_option("framerate"))
    FF::av_dict_set(&FOptions.format_opts, "framerate", o->frame_rates.back().str.c_str(), 0);
  if (!o->frame_sizes.empty())
    FF::av_dict_set(&FOptions.format_opts, "video_size", o->frame_sizes.back().str.c_str(), 0);
  if (!o->frame_pix_fmts.empty())
    FF::av_dict_set(&FOptions.format_opts, "pixel_format", o->frame_pix_fmts.back().str.c_str(), 0);

  // Forced decoders per media type. Looking them up may raise: the context
  // must not leak then.
  try {
    if (const TSpecifierOpt *v = MatchPerType(o->codec_names, "v")) {
      ic->video_codec = find_codec_or_die(*this, v->str.c_str(), AVMEDIA_TYPE_VIDEO, false);
      ic->video_codec_id = ic->video_codec->id;
    }
    if (const TSpecifierOpt *a = MatchPerType(o->codec_names, "a")) {
      ic->audio_codec = find_codec_or_die(*this, a->str.c_str(), AVMEDIA_TYPE_AUDIO, false);
      ic->audio_codec_id = ic->audio_codec->id;
    }
    if (const TSpecifierOpt *s = MatchPerType(o->codec_names, "s")) {
      ic->subtitle_codec = find_codec_or_die(*this, s->str.c_str(), AVMEDIA_TYPE_SUBTITLE, false);
      ic->subtitle_codec_id = ic->subtitle_codec->id;
    }
  } catch (...) {
    FF::avformat_free_context(ic);
    throw;
  }

  // The interrupt callback lets a blocking read be aborted by the checks in
  // read_interrupt_callback.
  ic->flags |= AVFMT_FLAG_NONBLOCK;
  ic->interrupt_callback = FReadCallback;

  // A file of a program protocol is read through our own I/O context, which
  // we close ourselves.
  AVIOContext *custom_pb = nullptr;
  // The context is assigned to ic->pb before opening, so avformat_open_input reads through it
  // instead of opening the URL. libavformat does not close a caller-supplied pb, which is why
  // close_input does it.
  if (IsProgramProtocolURL(filename.c_str())) {
    StampRead();
    int err = ProgramIOOpen(&custom_pb, filename.c_str(), AVIO_FLAG_READ, &ic->interrupt_callback, nullptr);
    if (err < 0) {
      FF::avformat_free_context(ic);
      FLastErrMsg = print_error(filename, err);
      Log(AV_LOG_FATAL, FLastErrMsg);
      return err;
    }
    ic->pb = custom_pb;
  }
  auto close_input = [&]() {
    FF::avformat_close_input(&ic);
    if (custom_pb) ProgramIOClose(&custom_pb);
  };

  StampRead();
  int err = FF::avformat_open_input(&ic, filename.c_str(), file_iformat, &FOptions.format_opts);
  // On failure avformat_open_input frees ic itself, so only the custom context is closed here.
  if (err < 0) {
    if (custom_pb) ProgramIOClose(&custom_pb);
    FLastErrMsg = print_error(filename, err);
    Log(AV_LOG_FATAL, FLastErrMsg);
    return err;
  }

  try {
    // Both calls may raise once the input is open, so the catch closes the input as well.
    // choose_decoder is called only for its side effect of forcing codec ids before probing, and
    // its result is dropped.
    assert_avoptions(*this, FOptions.format_opts);
    // apply forced codec ids
    for (unsigned i = 0; i < ic->nb_streams; i++) choose_decoder(*this, o, ic, ic->streams[i]);
  } catch (...) {
    close_input();
    throw;
  }

  {
    // The block scope frees the probing dictionaries right after probing, whether it succeeds,
    // fails or the hook throws.
    TStreamInfoOpts probe;
    probe.count = ic->nb_streams;
    // count is set first: if this returns null, the destructor sees no array and does nothing.
    probe.opts = setup_find_stream_info_opts(ic, FOptions.codec_opts);

    if (FOnBeforeFindStreamInfo) FOnBeforeFindStreamInfo(this, ic);

    StampRead();
    err = FF::avformat_find_stream_info(ic, probe.opts);
    if (err < 0) {
      close_input();
      FLastErrMsg = FFFormat("%s: could not find codec parameters", filename.c_str());
      Log(AV_LOG_FATAL, FLastErrMsg);
      return err;
    }
  }

  // Times are in AV_TIME_BASE units. For example, a requested start of 10 s (10,000,000) plus a
  // file start time of 1.4 s gives 11,400,000.
  int64_t timestamp = o->start_time;
  // add the stream start time
  if (ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;

  // if seeking requested, we execute it
  if (o->start_time != 0) {
    StampRead();
    int ret;
    // Formats with read_seek2 take an unbounded range around the target. Other formats seek
    // backward to the nearest point at or before it. A failed seek only warns.
    if (InputFormatHasReadSeek2(ic->iformat))
      ret = FF::avformat_seek_file(ic, -1, INT64_MIN, timestamp, INT64_MAX, 0);
    else
      ret = FF::av_seek_frame(ic, -1, timestamp, AVSEEK_FLAG_BACKWARD);
    if (ret < 0)
      LogFmt(AV_LOG_WARNING, "%s: could not seek to position %0.3f", filename.c_str(),
             static_cast<double>(timestamp) / AV_TIME_BASE);
  }

  // The list size before adding lets the catch remove exactly this file's streams.
  const size_t first_new_stream = Finput_streams.size();
  try {
    add_input_streams(*this, o, ic);
  } catch (...) {
    // Streams of an input that is not added must not stay behind.
    for (size_t i = first_new_stream; i < Finput_streams.size(); i++) {
      TInputStream *ist = Finput_streams[i];
      FF::avcodec_free_context(&ist->dec_ctx);
      FF::av_dict_free(&ist->opts);
      delete ist;
    }
    Finput_streams.resize(first_new_stream);
    close_input();
    throw;
  }

  // dump the file content
  FF::av_dump_format(ic, nb_input_files(), filename.c_str(), 0);

  // FInputDuration keeps the longest remaining duration over all inputs. For example, 60 s long
  // with a 10 s start leaves 50 s.
  if (ic->duration != AV_NOPTS_VALUE && ic->duration - o->start_time > FInputDuration)
    FInputDuration = ic->duration - o->start_time;

  auto *f = new TInputFile;
  f->ctx = ic;
  // add_input_streams appended nb_streams entries, so subtracting them gives this file's first
  // stream index.
  f->ist_index = nb_input_streams() - static_cast<int>(ic->nb_streams);
  // Without copy_ts, the seek target is subtracted so that output timestamps start near zero. For
  // example, an offset of 0 and a target of 11,400,000 give -11,400,000.
  f->ts_offset = o->input_ts_offset - (Fcopy_ts ? 0 : timestamp);
  f->input_ts_offset = o->input_ts_offset;
  f->start_time = o->start_time;
  f->nb_streams = static_cast<int>(ic->nb_streams);
  f->rate_emu = o->rate_emu;
  f->custom_pb = custom_pb;
  Finput_files.push_back(f);

  // check if all codec options have been used
  for (const TSpecifierOpt &d : o->dump_attachment) {
    for (unsigned j = 0; j < ic->nb_streams; j++) {
      // A return of 1 means the specifier matches. A 0, or a negative error, skips the stream.
      if (check_stream_specifier(ic, ic->streams[j], d.specifier.c_str()) == 1)
        dump_attachment(*this, ic->streams[j], d.str.c_str(), nb_input_files() - 1);
    }
  }

  // Options are cleared for the next file only after everything succeeded, then the new file's
  // index is returned.
  uninit_options(true);
  return nb_input_files() - 1;
}

int TCustomFFmpegOpt::read_interrupt_callback(void *opaque) {
  auto *self = static_cast<TCustomFFmpegOpt *>(opaque);
  // A nonzero return makes libavformat abort the blocking call. A broken flag aborts at once.
  if (self->FBroken) {
    self->Log(AV_LOG_INFO, "reading/writing broken");
    return 1;
  }
  const int64_t last = self->FLastRead;
  // kNoValue64 means no read is being timed, and a timeout of zero or less turns the check off.
  if (last == kNoValue64 || self->FReadTimeout <= 0) return 0;
  // The timeout is in milliseconds and the clock is in microseconds. For example, 5000 ms becomes
  // 5,000,000 µs.
  if (IOClockNow() - last > static_cast<int64_t>(self->FReadTimeout) * 1000) {
    self->Log(AV_LOG_INFO, last == 0 ? "connecting/reading canceled" : "connecting/reading timeout");
    return 1;
  }
  return 0;
}

int TCustomFFmpegOpt::write_interrupt_callback(void *opaque) {
  auto *self = static_cast<TCustomFFmpegOpt *>(opaque);
  const int64_t last = self->FLastWrite;
  // A stop ends the loop at its next step; a packet being written when it
  // comes is let through (else the file loses its last packets and trailer
  // whenever a stop meets a flush), unless the write has been stuck for a
  // second: a blocked output must not hold the stop.
  constexpr int64_t kStuckWrite = 1000000;
  // Example: if the stop comes 0.3 s into a write, it continues. If the write has run 1.2 s, or no
  // write is stamped, the call aborts.
  if (self->FBroken && (last == kNoValue64 || IOClockNow() - last > kStuckWrite)) {
    self->Log(AV_LOG_INFO, "reading/writing broken");
    return 1;
  }
  if (last == kNoValue64 || self->FWriteTimeout <= 0) return 0;
  if (IOClockNow() - last > static_cast<int64_t>(self->FWriteTimeout) * 1000) {
    self->Log(AV_LOG_INFO, last == 0 ? "connecting/writing canceled" : "connecting/writing timeout");
    return 1;
  }
  return 0;
}

// A monotonic microsecond clock, so changes to the wall clock never trigger or hold back timeouts.
int64_t TCustomFFmpegOpt::IOClockNow() { return FF::av_gettime_relative(); }
