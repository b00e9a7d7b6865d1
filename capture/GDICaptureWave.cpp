// The sound half of gdicapture: a recording stream of the sound server whose
// fixed-size buffers become packets.
#include <algorithm>
#include <string>

#include "capture/GDICaptureContext.h"
#include "capture/LiveClock.h"
#include "capture/RecordingNotices.h"
#include "platform/pulse/PulseCapture.h"
#include "platform/pulse/PulseContext.h"

namespace {

// Longer than the 2 s a sink renders ahead at most.
constexpr int WaitForSoundMilliseconds = 3000;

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

// PipeWire's Pulse server skips the graph cycles it could not run in time
// (a loaded machine) and says nothing: the sound of those cycles is missing
// from the stream, no hole is reported.
bool ServerLosesSoundQuietly() {
    try {
        pulse::PulseContext ctx;
        return ctx.ServerName().find("PipeWire") != std::string::npos;
    } catch (const pulse::PulseError &) {
        return false;  // (the stream's own opening tells what is wrong)
    }
}

// The recording time of a monotonic moment, or false while the recording
// has not begun.
bool RecordingTime(TGDICaptureState *st, int64_t monotonic, int64_t &recording) {
    if (st->PauseFlag && !st->screen) {
        // Part of a recording: its clock, which the other live inputs share
        // and which leaves the paused time out. The sound is kept from the
        // recording's first moment on, read or not yet.
        TLiveClock &clock = TLiveClock::Of(st->PauseFlag);
        if (!st->Started && !clock.Started())
            return false;
        recording = clock.At(monotonic);
        return true;
    }
    if (!st->Started)
        return false;
    int64_t start = st->time_start.load();
    if (start == 0) {
        // With video, the first frame sets the time origin.
        if (st->screen)
            return false;
        int64_t expected = 0;
        st->time_start.compare_exchange_strong(expected, monotonic);
        start = st->time_start.load();
    }
    recording = monotonic - start;
    return true;
}

// How many buffers of steady sound make the stream's timing trustworthy.
constexpr int SettledBuffers = 3;
// How far a mixed lane may fall behind the other before it is heard as
// silence there: well above the jitter of two sources' deliveries.
constexpr int MixLagMilliseconds = 400;

// Stamped sound of a lane (0: the source, 1: the mixed-in one) for the
// recording.
void EmitWave(TGDICaptureState *st, int lane, const uint8_t *d, size_t n, int64_t pts) {
    if (st->Mix) {
        const int rate = int(st->wave_bytes_per_second / std::max(1, st->block_align));
        st->Mix->Add(lane, d, n, TSoundMixer::FrameOfStamp(pts, rate));
        return;
    }
    st->Enqueue(st->wave_st_idx, d, static_cast<int>(n), pts);
}

void OnWaveData(TGDICaptureState *st, int lane, const uint8_t *data, size_t bytes, int64_t captured,
                uint64_t frame) {
    if (st->Stoped || bytes == 0)
        return;
    // (While paused the stream itself drops everything.)
    TSoundStamper &stamps = lane == 0 ? *st->WaveStamps : *st->MixStamps;
    stamps.Push(
        data, bytes, frame, captured,
        [st](int64_t monotonic, int64_t &recording) { return RecordingTime(st, monotonic, recording); },
        [st, lane](const uint8_t *d, size_t n, int64_t pts) { EmitWave(st, lane, d, n, pts); });
    bool &flowing = lane == 0 ? st->waveFlowing : st->mixFlowing;
    if (stamps.RunLength() >= SettledBuffers) {
        std::lock_guard<std::mutex> l(st->waveMutex);
        if (flowing)
            return;
        flowing = true;
    } else {
        return;
    }
    st->waveEvent.notify_all();
}

// What the user is told when one of two mixed sources is lost.
std::string LostSourceText(const std::string &name, const std::string &why) {
    return "The sound source \"" + (name.empty() ? std::string("default") : name) + "\" is not recorded (" + why +
           "); the recording goes on with the other source.";
}

void OnWaveEnd(TGDICaptureState *st, int lane, const std::string &message) {
    if (st->Stoped)
        return;
    if (st->Mix && st->Mix->EndLane(lane)) {
        // The other source goes on alone.
        const std::string text = LostSourceText(lane == 0 ? st->WaveSourceName : st->MixSourceName, message);
        FF::av_log(st->s, AV_LOG_WARNING, "%s\n", text.c_str());
        if (st->PauseFlag)
            PostRecordingNotice(st->PauseFlag, text);
        return;
    }
    FF::av_log(st->s, AV_LOG_ERROR, "%s\n", message.c_str());
    st->Fail(AVERROR(EIO));
    {
        std::lock_guard<std::mutex> l(st->waveMutex);
    }
    st->waveEvent.notify_all();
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
    if (ctx->wave_source && *ctx->wave_source)
        source = ctx->wave_source;
    else if (!SourceOfDevice(s, st->device, source))
        return AVERROR(EIO);
    // Sound is queued from the moment the stream runs, before gdi_add_wave
    // creates its stream: every packet must already carry the index that
    // stream is about to get (the next one).
    st->wave_st_idx = static_cast<int>(s->nb_streams);
    pulse::PulseCaptureFormat format;
    format.SampleRate = static_cast<uint32_t>(ctx->sample_rate);
    format.Channels = static_cast<uint8_t>(ctx->channels);
    format.BitsPerSample = st->sample_format;
    TSoundStamper::TFormat stamps;
    stamps.SampleRate = ctx->sample_rate;
    stamps.BytesPerFrame = st->block_align;
    stamps.SilenceByte = st->sample_format == 8 ? 0x80 : 0;
    stamps.QuietLosses = ServerLosesSoundQuietly();
    st->WaveStamps = std::make_unique<TSoundStamper>(stamps);
    st->WaveSourceName = source;
    auto open = [&](int lane, const std::string &name) {
        return std::make_unique<pulse::PulseCapture>(
            name, format, static_cast<size_t>(ctx->wave_bufsize),
            [st, lane](const uint8_t *data, size_t bytes, int64_t t, uint64_t frame) {
                OnWaveData(st, lane, data, bytes, t, frame);
            },
            [st, lane](int, const std::string &message) { OnWaveEnd(st, lane, message); }, st->PauseFlag);
    };
    const bool mixing = ctx->mix_source && *ctx->mix_source;
    if (mixing) {
        // Both sources' stamped sound is added on the recording's sample grid.
        TSoundMixer::TFormat mix;
        mix.SampleRate = ctx->sample_rate;
        mix.Channels = ctx->channels;
        mix.BitsPerSample = st->sample_format;
        st->Mix = std::make_unique<TSoundMixer>(
            mix, 2, int64_t(ctx->sample_rate) * MixLagMilliseconds / 1000,
            [st, rate = ctx->sample_rate](const uint8_t *d, size_t n, int64_t frame) {
                st->Enqueue(st->wave_st_idx, d, static_cast<int>(n), TSoundMixer::StampOfFrame(frame, rate));
            });
        st->MixSourceName = ctx->mix_source;
        st->MixStamps = std::make_unique<TSoundStamper>(stamps);
    }
    try {
        st->Wave = open(0, source);
    } catch (const pulse::PulseError &e) {
        FF::av_log(s, AV_LOG_ERROR, "%s\n", e.what());
        return AVERROR(EIO);
    }
    if (mixing) {
        try {
            st->MixWave = open(1, st->MixSourceName);
        } catch (const pulse::PulseError &e) {
            // One source is enough for a recording: it goes on with the first.
            st->Mix->EndLane(1);
            const std::string text = LostSourceText(st->MixSourceName, e.what());
            FF::av_log(s, AV_LOG_WARNING, "%s\n", text.c_str());
            if (st->PauseFlag)
                PostRecordingNotice(st->PauseFlag, text);
        }
    }
    // A source may hold its first sound back for a while (a sink that
    // nobody listened to renders seconds ahead, and the sound it rendered
    // before this stream was opened never reaches it). The recording starts
    // once the sound flows, so that it has sound from its first moment; a
    // source that stays silent does not hold it up for long.
    {
        std::unique_lock<std::mutex> l(st->waveMutex);
        if (!st->waveEvent.wait_for(l, std::chrono::milliseconds(WaitForSoundMilliseconds), [st] {
                return (st->waveFlowing && (st->mixFlowing || !st->MixWave)) || st->Stoped.load();
            }))
            FF::av_log(s, AV_LOG_WARNING, "The sound source has delivered nothing yet.\n");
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
    if (stream->index != st->wave_st_idx) {
        FF::av_log(s, AV_LOG_ERROR, "Sound stream index %d, expected %d\n", stream->index, st->wave_st_idx);
        return AVERROR_BUG;
    }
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
    // No handler runs once the streams are gone.
    st->MixWave.reset();
    st->Wave.reset();
}
