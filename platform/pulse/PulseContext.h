// One connection to the sound server: a threaded PulseAudio main loop and a
// context connected on it. Used for the source list, for volume and mute, and
// as the carrier of a capture stream (PulseCapture).
//
// Every blocking call waits on the main loop's condition with a deadline and
// gives up with a PulseError when the server fails, disconnects or does not
// answer in time, so no call can hang.
//
// Threads: an object may be used from any one thread at a time, never from
// the main loop's own thread (that is, not from inside a stream callback).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;

namespace pulse {

// A failure of the sound server, with its text. Code is PulseAudio's error
// number (PA_ERR_*), or 0 for a failure of our own (time-out).
class PulseError : public std::runtime_error {
public:
    PulseError(int code, const std::string &message) : std::runtime_error(message), Code(code) {}
    int Code;
};

struct PulsePort {
    std::string Name;
    std::string Description;
    uint32_t Type = 0;        // pa_device_port_type (PA_DEVICE_PORT_TYPE_MIC, _LINE, ...)
    bool Available = true;    // false only when the server knows the jack is unplugged
};

struct PulseSource {
    uint32_t Index = 0;
    std::string Name;         // the server's name, e.g. "alsa_input.pci-0000_00_1b.0.analog-stereo"
    std::string Description;  // the name shown to people
    bool IsMonitor = false;   // the monitor of an output: what the computer plays
    std::vector<PulsePort> Ports;
    std::string ActivePort;
    std::vector<uint32_t> Volume;  // per channel, PA_VOLUME_NORM = 100 %
    bool Mute = false;
};

class PulseContext {
public:
    static constexpr std::chrono::milliseconds DefaultTimeout{5000};

    // Connects to the server named by the environment (PULSE_SERVER etc.).
    // Throws PulseError when there is no server or it does not answer.
    explicit PulseContext(const std::string &appName = "Kestrova",
                          std::chrono::milliseconds timeout = DefaultTimeout);
    ~PulseContext();
    PulseContext(const PulseContext &) = delete;
    PulseContext &operator=(const PulseContext &) = delete;

    // Sources in the server's order (by index).
    std::vector<PulseSource> ListSources();
    // The default source's name; empty when the server has none.
    std::string DefaultSourceName();
    // The default sink's name (its monitor is "<name>.monitor"); empty when
    // the server has none.
    std::string DefaultSinkName();
    // The server's own name ("pulseaudio", or one that says which server
    // speaks the protocol, e.g. "PulseAudio (on PipeWire 0.3.65)").
    std::string ServerName();
    // Volume per channel; a single value is applied to every channel.
    void SetSourceVolume(const std::string &sourceName, const std::vector<uint32_t> &volume);
    void SetSourceMute(const std::string &sourceName, bool mute);

    // ---- for stream owners (PulseCapture)
    pa_threaded_mainloop *Mainloop() const { return FMainloop; }
    pa_context *Context() const { return FContext; }
    std::chrono::milliseconds Timeout() const { return FTimeout; }

    // Holds the main loop's lock for a scope.
    class Lock {
    public:
        explicit Lock(const PulseContext &c);
        ~Lock();
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;
    private:
        pa_threaded_mainloop *FMainloop;
    };

    // With the lock held: waits until done() is true. Throws PulseError when
    // the context fails or the time-out passes first; extraFailure, when
    // given, is asked after every wake-up and may throw its own error.
    void WaitLocked(const std::function<bool()> &done, const std::function<void()> &extraFailure = {});
    // Wakes every WaitLocked; callable from the main loop's thread.
    void Signal() const;
    // The context's last error as a PulseError.
    PulseError LastError(const std::string &what) const;

private:
    void ThrowIfFailed() const;
    enum class TServerText { DefaultSource, DefaultSink, Name };
    std::string ServerText(TServerText what);

    pa_threaded_mainloop *FMainloop = nullptr;
    pa_context *FContext = nullptr;
    std::chrono::milliseconds FTimeout;
};

}  // namespace pulse
