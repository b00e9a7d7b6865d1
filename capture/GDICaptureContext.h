// The private context of the gdicapture input and the state its producers
// share with the reading thread. Internal to capture/GDICapture*.cpp.
//
// FFmpeg allocates Tgdi_capture zero-filled and sets the options in it by
// offset, so it stays a plain record; everything with a constructor lives in
// TGDICaptureState, created by read_header and freed by the release.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "capture/SoundMixer.h"
#include "capture/SoundStamper.h"
#include "engine/FFLoad.h"
#include "platform/pulse/PulseCapture.h"
#include "platform/x11/ScreenSource.h"
#include "platform/x11/X11FrameWindow.h"

struct TGDICaptureState;

struct Tgdi_capture {
    const AVClass *class_;
    // options
    char *video_size;
    char *framerate_str;
    char *capture_offset;
    int capture_flags;
    int sample_rate;
    int channels;
    char *sample_fmt_str;
    int wave_bufsize;
    int64_t Paused;  // address of the host's 32-bit pause flag; 0 = never paused
    char *wave_source;  // a sound source by the server's name (instead of a device number)
    char *mix_source;  // a second sound source (the server's name) mixed into the sound
    // everything else
    TGDICaptureState *state;
};

struct TGDICaptureState {
    AVFormatContext *s = nullptr;  // the owning context, for logging

    std::atomic<int> Started{0};
    std::atomic<int> Stoped{0};
    std::atomic<int> error{0};
    std::atomic<int64_t> time_start{0};  // monotonic µs of the first kept sample or frame; 0 = not yet
    const int32_t *PauseFlag = nullptr;

    // packet queue
    std::mutex mutex;
    std::condition_variable event;
    std::deque<AVPacket *> queue;
    int64_t curbufsize = 0;  // guarded by mutex

    // video half
    bool screen = false;
    int screen_st_idx = -1;
    uint64_t window_handle = 0;
    AVRational requested_framerate{0, 1};
    int x_off = 0, y_off = 0;
    std::atomic<int> cursor{0};
    int bmp_size = 0;
    int width = 0, height = 0, bpp = 0;
    int client = 0;
    int requested_width = 0, requested_height = 0;
    AVPixelFormat pix_fmt = AV_PIX_FMT_NONE;
    int show_frame = 0;
    uint32_t video_frame_num = 0;
    std::unique_ptr<x11::ScreenSource> Source;
    std::thread ScreenThread;
    std::unique_ptr<x11::X11FrameWindow> FrameForm;
    std::thread FlashThread;
    std::mutex threadMutex;               // with threadEvent: wakes the screen and flash threads
    std::condition_variable threadEvent;
    std::atomic<bool> Terminated{false};

    // audio half
    bool wave = false;
    int wave_st_idx = -1;
    int64_t device = -1;
    int sample_format = 16;
    int64_t wave_bytes_per_second = 0;  // of the sound as captured
    std::unique_ptr<TSoundStamper> WaveStamps;  // capture thread only
    std::mutex waveMutex;                       // with waveEvent: the sound has begun to flow
    std::condition_variable waveEvent;
    bool waveFlowing = false;
    AVSampleFormat sample_fmt = AV_SAMPLE_FMT_S16;
    AVCodecID wave_codec_id = AV_CODEC_ID_PCM_S16LE;
    int block_align = 4;
    std::unique_ptr<pulse::PulseCapture> Wave;
    // With a second source: its stream and stamps (lane 1; the first source
    // is lane 0), and the mixer both lanes' stamped sound goes through.
    std::string WaveSourceName;  // the first source's name ("": the default source)
    std::string MixSourceName;
    std::unique_ptr<TSoundStamper> MixStamps;  // its capture thread only
    std::unique_ptr<pulse::PulseCapture> MixWave;
    std::unique_ptr<TSoundMixer> Mix;
    bool mixFlowing = false;  // under waveMutex

    ~TGDICaptureState();

    bool IsPaused() const { return PauseFlag && __atomic_load_n(PauseFlag, __ATOMIC_ACQUIRE) != 0; }
    // Ends capturing with an error code (the first one wins) and wakes the reader.
    void Fail(int code);
    // Appends a packet of the stream with data and pts; false when the
    // packet cannot be allocated (capturing is then stopped with ENOMEM).
    bool Enqueue(int streamIndex, const uint8_t *data, int size, int64_t pts);
};


// Halves, in GDICaptureScreen.cpp and GDICaptureWave.cpp. Each returns 0 or a
// negative error code, having logged its message.
int gdi_parse_screen(Tgdi_capture *ctx);
int gdi_open_screen(Tgdi_capture *ctx);
int gdi_add_screen(Tgdi_capture *ctx);
void gdi_stop_screen(TGDICaptureState *st);
int gdi_parse_wave(Tgdi_capture *ctx);
int gdi_open_wave(Tgdi_capture *ctx);
int gdi_add_wave(Tgdi_capture *ctx);
void gdi_stop_wave(TGDICaptureState *st);
