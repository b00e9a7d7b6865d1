/*
 * Resolves option values against streams and codecs during input/output setup. MatchPerStream and
 * MatchPerType scan a whole specifier list and keep the last match, so a later option overrides an
 * earlier one for the same stream. find_codec_or_die and the two assert helpers report failures by
 * raising through the TCustomFFmpegOpt passed in, which records and logs the message before
 * throwing.
 */
#include "options/FFmpegOptMatch.h"

#include <cstring>

#include "engine/FFLoad.h"
#include "options/FFUtils.h"

const TSpecifierOpt *MatchPerStream(const TSpecifierOpts &opts, AVFormatContext *s, AVStream *st) {
  const TSpecifierOpt *found = nullptr;
  // The loop does not stop at a match: every entry is checked, so an invalid specifier later in
  // the list still raises after an earlier hit.
  for (const TSpecifierOpt &e : opts) {
    const int r = check_stream_specifier(s, st, e.specifier.c_str());
    if (r > 0)
      found = &e;
    else if (r < 0)
      throw FFmpegException(FFFormat("Invalid stream specifier: %s.", e.specifier.c_str()));
  }
  return found;
}

const TSpecifierOpt *MatchPerType(const TSpecifierOpts &opts, const char *type) {
  const TSpecifierOpt *found = nullptr;
  for (const TSpecifierOpt &e : opts)
    if (e.specifier == type) found = &e;
  return found;
}

const AVCodec *find_codec_or_die(TCustomFFmpegOpt &self, const char *name, AVMediaType type, bool encoder) {
  const char *codec_string = encoder ? "encoder" : "decoder";
  const AVCodec *codec = encoder ? FF::avcodec_find_encoder_by_name(name) : FF::avcodec_find_decoder_by_name(name);
  if (!codec) {
    // When the name is not a registered encoder/decoder name, it is tried as a codec descriptor
    // name and the default codec for that descriptor's id is used, with a verbose log line naming
    // what was matched.
    if (const AVCodecDescriptor *desc = FF::avcodec_descriptor_get_by_name(name)) {
      codec = encoder ? FF::avcodec_find_encoder(desc->id) : FF::avcodec_find_decoder(desc->id);
      if (codec)
        FF::av_log(nullptr, AV_LOG_VERBOSE, "Matched %s \"%s\" for codec \"%s\".\n", codec_string, codec->name,
                   desc->name);
    }
  }
  if (!codec) self.RaiseExceptionFmt("Unknown %s \"%s\"", codec_string, name);
  // A codec that exists but has another media type, such as an audio encoder asked for a video
  // stream, is rejected here.
  if (codec->type != type) self.RaiseExceptionFmt("Invalid %s type \"%s\"", codec_string, name);
  return codec;
}

void assert_codec_experimental(TCustomFFmpegOpt &self, AVCodecContext *c, bool encoder) {
  const char *codec_string = encoder ? "encoder" : "decoder";
  const AVCodec *codec = encoder ? c->codec : c->codec;
  // Nothing is raised when the codec is not experimental or strict_std_compliance is already at or
  // below FF_COMPLIANCE_EXPERIMENTAL.
  if (!codec || !(codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) ||
      c->strict_std_compliance <= FF_COMPLIANCE_EXPERIMENTAL)
    return;
  std::string msg = FFFormat(
      "%s \"%s\" is experimental and might produce bad results.\r\n"
      "Add \"-strict experimental\" if you want to use it.",
      codec_string, codec->name);
  // The default codec for the same id is suggested only if it is not experimental itself.
  const AVCodec *other = encoder ? FF::avcodec_find_encoder(codec->id) : FF::avcodec_find_decoder(codec->id);
  if (other && !(other->capabilities & AV_CODEC_CAP_EXPERIMENTAL))
    msg += FFFormat("\r\nOr use the non experimental %s \"%s\"", codec_string, other->name);
  self.RaiseException(msg);
}

void assert_avoptions(TCustomFFmpegOpt &self, AVDictionary *m) {
  // An empty key with AV_DICT_IGNORE_SUFFIX matches any entry, so this finds the first option left
  // unconsumed in m; an empty dictionary raises nothing.
  if (const AVDictionaryEntry *t = FF::av_dict_get(m, "", nullptr, AV_DICT_IGNORE_SUFFIX))
    self.RaiseExceptionFmt("Option %s not found.", t->key);
}
