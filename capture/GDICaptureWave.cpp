// The sound half of gdicapture: a recording stream of the sound server whose
// fixed-size buffers become packets.
#include <algorithm>
#include <string>

#include "capture/GDICaptureContext.h"
#include "capture/LiveClock.h"
#include "platform/pulse/PulseCapture.h"
#include "platform/pulse/PulseContext.h"

namespace {

// The server's name of device number N (-1: the default source).
bool SourceOfDevice(AVFormatContext *s, int64_t device, std::string &name) {
    if (device == -1) {
        name.clear();
        return true;
    }
    try {
        pulse::PulseContext ctx;
        std::vector<pulse::PulseSource> sources = ctx.ListSources();
        if (sources.empty()) {
            FF::av_log(s, AV_LOG_ERROR, "No wave audio recording devices found.\n");
            return false;
        }
        if (device < 0 || device >= static_cast<int64_t>(sources.size())) {
            FF::av_log(s, AV_LOG_ERROR, "Audio device %lld does not exist (%zu devices).\n",
                       static_cast<long long>(device), sources.size());
            return false;
        }
        name = sources[static_cast<size_t>(device)].Name;
        return true;
    } catch (const pulse::PulseError &e) {
        FF::av_log(s, AV_LOG_ERROR, "%s\n", e.what());
        return false;
    }
}

// Sound recorded before the time origin is not kept: cuts it from the front
// of the buffer. False when nothing is left.
bool TrimBeforeOrigin(const TGDICaptureState *st, const uint8_t *&data, size_t &bytes, int64_t &pts) {
    if (pts >= 0)
        return true;
    const int64_t block = st->block_align;
    const int64_t perSecond = st->wave_bytes_per_second;
    if (block <= 0 || perSecond <= 0)
        return false;
    const int64_t skip = ((-pts * perSecond + 999999) / 1000000 + block - 1) / block * block;
    if (skip >= int64_t(bytes))
        return false;
    data += skip;
    bytes -= size_t(skip);
    pts += skip * 1000000 / perSecond;
    return true;
}

void OnWaveData(TGDICaptureState *st, const uint8_t *data, size_t bytes, int64_t now) {
    if (st->Stoped)
        return;
    if (bytes == 0)
        return;
    // Part of a recording whose clock runs (its first frame is taken): the
    // sound is kept from the recording's first moment on, read or not yet.
    const bool recordingRuns = st->PauseFlag && !st->screen && TLiveClock::Of(st->PauseFlag).Started();
    if (!st->Started && !recordingRuns) {
        FF::av_log(st->s, AV_LOG_DEBUG, "not started, skip wave data %d bytes\n", static_cast<int>(bytes));
        return;
    }
    // (While paused the stream itself drops everything.)
    if (st->PauseFlag && !st->screen) {
        // Part of a recording: stamped on the recording's clock, which the
        // other live inputs share and which leaves the paused time out.
        // The sound's own clock, its sample count, keeps the stamps evenly
        // spaced however the server bunches its deliveries; the recording's
        // clock re-anchors it when the two drift apart (after a pause, or a
        // stall of the server).
        const int64_t measured = TLiveClock::Of(st->PauseFlag).At(now);
        int64_t pts = st->wave_next_pts;
        if (pts == AV_NOPTS_VALUE || pts - measured > 100000 || measured - pts > 100000)
            pts = measured;
        if (!TrimBeforeOrigin(st, data, bytes, pts))
            return;
        if (st->wave_bytes_per_second > 0)
            st->wave_next_pts = pts + int64_t(bytes) * 1000000 / st->wave_bytes_per_second;
        st->Enqueue(st->wave_st_idx, data, static_cast<int>(bytes), pts);
        return;
    }
    int64_t start = st->time_start.load();
    if (start == 0) {
        // With video, the first frame sets the time origin.
        if (st->screen)
            return;
        int64_t expected = 0;
        st->time_start.compare_exchange_strong(expected, now);
        start = st->time_start.load();
    }
    int64_t pts = now - start;
    if (!TrimBeforeOrigin(st, data, bytes, pts))
        return;
    st->Enqueue(st->wave_st_idx, data, static_cast<int>(bytes), pts);
}

void OnWaveEnd(TGDICaptureState *st, const std::string &message) {
    if (st->Stoped)
        return;
    FF::av_log(st->s, AV_LOG_ERROR, "%s\n", message.c_str());
    st->Fail(AVERROR(EIO));
}

}  // namespace

int gdi_parse_wave(Tgdi_capture *ctx) {
    TGDICaptureState *st = ctx->state;
    AVFormatContext *s = st->s;
    std::string fmt = ctx->sample_fmt_str ? ctx->sample_fmt_str : "";
    AVSampleFormat f = fmt.empty() ? AV_SAMPLE_FMT_S16 : FF::av_get_sample_fmt(fmt.c_str());
    if (f == AV_SAMPLE_FMT_U8) {
        st->sample_format = 8;
        st->sample_fmt = AV_SAMPLE_FMT_U8;
        st->wave_codec_id = AV_CODEC_ID_PCM_U8;
    } else if (f == AV_SAMPLE_FMT_S16) {
        st->sample_format = 16;
        st->sample_fmt = AV_SAMPLE_FMT_S16;
        st->wave_codec_id = AV_CODEC_ID_PCM_S16LE;
    } else {
        FF::av_log(s, AV_LOG_ERROR, "Invalid sample format: \"%s\", it should be u8 or s16\n", fmt.c_str());
        return AVERROR(EINVAL);
    }
    if (ctx->wave_bufsize <= 0)
        ctx->wave_bufsize = 65536;
    if (ctx->sample_rate <= 0) {
        FF::av_log(s, AV_LOG_ERROR, "Invalid sample rate %d\n", ctx->sample_rate);
        return AVERROR(EINVAL);
    }
    if (ctx->channels <= 0) {
        FF::av_log(s, AV_LOG_ERROR, "Invalid channels %d\n", ctx->channels);
        return AVERROR(EINVAL);
    }
    return 0;
}

int gdi_open_wave(Tgdi_capture *ctx) {
    TGDICaptureState *st = ctx->state;
    AVFormatContext *s = st->s;
    st->block_align = std::max(1, st->sample_format * ctx->channels / 8);
    st->wave_bytes_per_second = int64_t(st->block_align) * ctx->sample_rate;
    if (ctx->channels > 255) {
        FF::av_log(s, AV_LOG_ERROR, "Invalid channels %d\n", ctx->channels);
        return AVERROR(EIO);
    }
    std::string source;
    if (!SourceOfDevice(s, st->device, source))
        return AVERROR(EIO);
    pulse::PulseCaptureFormat format;
    format.SampleRate = static_cast<uint32_t>(ctx->sample_rate);
    format.Channels = static_cast<uint8_t>(ctx->channels);
    format.BitsPerSample = st->sample_format;
    try {
        st->Wave = std::make_unique<pulse::PulseCapture>(
            source, format, static_cast<size_t>(ctx->wave_bufsize),
            [st](const uint8_t *data, size_t bytes, int64_t t) { OnWaveData(st, data, bytes, t); },
            [st](int, const std::string &message) { OnWaveEnd(st, message); }, st->PauseFlag);
    } catch (const pulse::PulseError &e) {
        FF::av_log(s, AV_LOG_ERROR, "%s\n", e.what());
        return AVERROR(EIO);
    }
    FF::av_log(s, AV_LOG_INFO, "waveIn device opened.\n");
    return 0;
}

int gdi_add_wave(Tgdi_capture *ctx) {
    TGDICaptureState *st = ctx->state;
    AVFormatContext *s = st->s;
    AVStream *stream = FF::avformat_new_stream(s, nullptr);
    if (!stream)
        return AVERROR(ENOMEM);
    st->wave_st_idx = stream->index;
    stream->id = 1;
    AVCodecParameters *par = stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = st->wave_codec_id;
    FF::av_channel_layout_default(&par->ch_layout, ctx->channels);
    par->sample_rate = ctx->sample_rate;
    par->block_align = st->block_align;
    par->format = st->sample_fmt;
    par->bits_per_coded_sample = st->sample_format;
    par->bit_rate = static_cast<int64_t>(ctx->sample_rate) * ctx->channels * st->sample_format;
    stream->time_base = AVRational{1, 1000000};
    stream->pts_wrap_bits = 64;
    s->flags |= AVFMT_FLAG_NOPARSE;
    s->probesize = 0;
    FF::av_log(s, AV_LOG_INFO, "ready for wave recording...\n");
    return 0;
}

void gdi_stop_wave(TGDICaptureState *st) {
    // No handler runs once the stream is gone.
    st->Wave.reset();
}
