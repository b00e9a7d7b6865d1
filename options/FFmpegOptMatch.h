// Helpers of the input/output setup: per-stream option matching and codec lookup.
#pragma once

#include <string>

#include "options/FFmpegOpt.h"

// The last entry of `opts` whose specifier matches stream `st` of `s`, or
// nullptr. An invalid specifier raises FFmpegException.
const TSpecifierOpt *MatchPerStream(const TSpecifierOpts &opts, AVFormatContext *s, AVStream *st);
// The last entry whose specifier is exactly `type` ("v", "a", "s", "d"), or nullptr.
const TSpecifierOpt *MatchPerType(const TSpecifierOpts &opts, const char *type);

// Looks `name` up as an encoder/decoder, else as a codec descriptor name.
// Raises "Unknown %s \"%s\"" / "Invalid %s type \"%s\"".
const AVCodec *find_codec_or_die(TCustomFFmpegOpt &self, const char *name, AVMediaType type, bool encoder);
// Raises when an experimental codec is used without "-strict experimental".
void assert_codec_experimental(TCustomFFmpegOpt &self, AVCodecContext *c, bool encoder);
// Raises "Option %s not found." for the first entry left in `m`.
void assert_avoptions(TCustomFFmpegOpt &self, AVDictionary *m);
