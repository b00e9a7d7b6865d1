/*
 * Runs a threaded PulseAudio main loop with one context on it and turns the library's asynchronous
 * requests into blocking calls. Each query takes the main loop's lock, starts an operation whose
 * callback fills a local struct and calls Signal, and then WaitLocked sleeps on the loop's
 * condition until the operation is no longer running, the context fails or a deadline timer fires.
 * Callbacks run on the main loop's thread while it holds the same lock, so the calling thread
 * reads the collected result only after WaitLocked has returned. The constructor blocks until the
 * context is ready; the destructor disconnects under the lock before stopping the loop.
 */
#include "platform/pulse/PulseContext.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

namespace pulse {

namespace {

// Only wakes the waiters; WaitLocked checks the state itself through ThrowIfFailed after each
// wake-up. PulseCapture replaces this callback with its own, which also signals.
void ContextStateCallback(pa_context *, void *userdata) {
    static_cast<PulseContext *>(userdata)->Signal();
}

// A time event that wakes the waiter once the deadline has passed.
struct DeadlineTimer {
    // The deadline is in microseconds on the real-time clock: a 5000 ms time-out puts it 5,000,000
    // µs after now. If the event cannot be created, Event stays null and WaitLocked gives up at
    // once instead of waiting without a deadline.
    DeadlineTimer(const PulseContext &ctx, std::chrono::milliseconds timeout) : Ctx(ctx) {
        Event = pa_context_rttime_new(ctx.Context(),
                                      pa_rtclock_now() + static_cast<pa_usec_t>(timeout.count()) * 1000,
                                      &DeadlineTimer::Fire, this);
    }
    // Runs at the end of WaitLocked with the lock still held, so Fire cannot be running on the
    // loop's thread while the event is freed.
    ~DeadlineTimer() {
        if (Event)
            pa_threaded_mainloop_get_api(Ctx.Mainloop())->time_free(Event);
    }
    // Runs on the main loop's thread; setting Expired before signalling lets the woken waiter see
    // the deadline on its next check.
    static void Fire(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *userdata) {
        auto *self = static_cast<DeadlineTimer *>(userdata);
        self->Expired = true;
        self->Ctx.Signal();
    }
    const PulseContext &Ctx;
    pa_time_event *Event = nullptr;
    bool Expired = false;
};

// Holds the one reference the request returned and drops it on every way out of the scope, also
// when WaitLocked throws.
struct OperationRef {
    explicit OperationRef(pa_operation *o) : Op(o) {}
    ~OperationRef() {
        if (Op)
            pa_operation_unref(Op);
    }
    pa_operation *Op;
};

// Null strings become empty; a port counts as unavailable only when the server says so, so an
// unknown state counts as available.
PulsePort PortFrom(const pa_source_port_info *p) {
    PulsePort port;
    port.Name = p->name ? p->name : "";
    port.Description = p->description ? p->description : "";
    port.Type = p->type;
    port.Available = p->available != PA_PORT_AVAILABLE_NO;
    return port;
}

}  // namespace

PulseContext::Lock::Lock(const PulseContext &c) : FMainloop(c.FMainloop) {
    pa_threaded_mainloop_lock(FMainloop);
}

PulseContext::Lock::~Lock() { pa_threaded_mainloop_unlock(FMainloop); }

PulseContext::PulseContext(const std::string &appName, std::chrono::milliseconds timeout)
    : FTimeout(timeout) {
    FMainloop = pa_threaded_mainloop_new();
    if (!FMainloop)
        throw PulseError(PA_ERR_INTERNAL, "Could not create the PulseAudio main loop.");
    FContext = pa_context_new(pa_threaded_mainloop_get_api(FMainloop), appName.c_str());
    if (!FContext) {
        pa_threaded_mainloop_free(FMainloop);
        throw PulseError(PA_ERR_INTERNAL, "Could not create the PulseAudio context.");
    }
    pa_context_set_state_callback(FContext, &ContextStateCallback, this);
    // NOAUTOSPAWN: a recorder should never start a sound server of its own.
    if (pa_context_connect(FContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(FMainloop) < 0) {
        PulseError err = LastError("Could not connect to the sound server");
        pa_context_unref(FContext);
        pa_threaded_mainloop_free(FMainloop);
        throw err;
    }
    // If the wait throws, the Lock has already been released when the handler runs, which
    // pa_threaded_mainloop_stop needs because it joins the loop's thread.
    try {
        Lock lock(*this);
        WaitLocked([this] { return pa_context_get_state(FContext) == PA_CONTEXT_READY; });
    } catch (...) {
        pa_threaded_mainloop_stop(FMainloop);
        pa_context_disconnect(FContext);
        pa_context_unref(FContext);
        pa_threaded_mainloop_free(FMainloop);
        throw;
    }
}

// Clearing the callback and disconnecting under the lock keeps any later callback from touching
// this object; the loop is stopped after the lock is released.
PulseContext::~PulseContext() {
    {
        Lock lock(*this);
        pa_context_set_state_callback(FContext, nullptr, nullptr);
        pa_context_disconnect(FContext);
    }
    pa_threaded_mainloop_stop(FMainloop);
    pa_context_unref(FContext);
    pa_threaded_mainloop_free(FMainloop);
}

// Wakes every thread waiting in pa_threaded_mainloop_wait; the 0 means no waiter has to
// acknowledge the signal.
void PulseContext::Signal() const { pa_threaded_mainloop_signal(FMainloop, 0); }

PulseError PulseContext::LastError(const std::string &what) const {
    int code = pa_context_errno(FContext);
    return PulseError(code, what + ": " + pa_strerror(code));
}

void PulseContext::ThrowIfFailed() const {
    pa_context_state_t st = pa_context_get_state(FContext);
    if (!PA_CONTEXT_IS_GOOD(st))
        throw LastError("Connection to the sound server failed");
}

// The timer is made per call, so each wait gets the full time-out. done() is tested first, so an
// already finished request returns without sleeping; a wake-up with nothing new just goes round
// the loop again.
void PulseContext::WaitLocked(const std::function<bool()> &done, const std::function<void()> &extraFailure) {
    DeadlineTimer timer(*this, FTimeout);
    while (!done()) {
        ThrowIfFailed();
        if (extraFailure)
            extraFailure();
        if (timer.Expired || !timer.Event)
            throw PulseError(PA_ERR_TIMEOUT, "The sound server did not answer in time.");
        pa_threaded_mainloop_wait(FMainloop);
    }
}

// The callback is called once per source with eol 0 and once more at the end of the list; only the
// calls with eol 0 add a source, and every call signals.
std::vector<PulseSource> PulseContext::ListSources() {
    struct Collect {
        PulseContext *Self;
        std::vector<PulseSource> Sources;
    } collect{this, {}};
    // A lambda without captures converts to the plain function pointer the C API takes; the state
    // travels through userdata.
    auto cb = [](pa_context *, const pa_source_info *i, int eol, void *userdata) {
        auto *c = static_cast<Collect *>(userdata);
        if (eol == 0 && i) {
            PulseSource s;
            s.Index = i->index;
            s.Name = i->name ? i->name : "";
            // A source without a description is shown by its server name.
            s.Description = i->description ? i->description : s.Name;
            s.IsMonitor = i->monitor_of_sink != PA_INVALID_INDEX;
            for (uint32_t k = 0; k < i->n_ports; ++k)
                s.Ports.push_back(PortFrom(i->ports[k]));
            if (i->active_port && i->active_port->name)
                s.ActivePort = i->active_port->name;
            s.Volume.assign(i->volume.values, i->volume.values + i->volume.channels);
            s.Mute = i->mute != 0;
            c->Sources.push_back(std::move(s));
        }
        c->Self->Signal();
    };
    Lock lock(*this);
    // The lock is taken before the request starts, so no callback can run before the wait begins.
    OperationRef op(pa_context_get_source_info_list(FContext, cb, &collect));
    if (!op.Op)
        throw LastError("Could not list the sound sources");
    // Waits for the operation's state rather than for the end-of-list call; if the list ends with
    // an error, only the sources that arrived are returned.
    WaitLocked([&] { return pa_operation_get_state(op.Op) != PA_OPERATION_RUNNING; });
    std::sort(collect.Sources.begin(), collect.Sources.end(),
              [](const PulseSource &a, const PulseSource &b) { return a.Index < b.Index; });
    return collect.Sources;
}

// One request serves all three names; when the server gives no name or no info, the result stays
// empty.
std::string PulseContext::ServerText(TServerText what) {
    struct Collect {
        PulseContext *Self;
        TServerText What;
        std::string Name;
    } collect{this, what, {}};
    auto cb = [](pa_context *, const pa_server_info *i, void *userdata) {
        auto *c = static_cast<Collect *>(userdata);
        const char *name = !i                                       ? nullptr
                           : c->What == TServerText::DefaultSink   ? i->default_sink_name
                           : c->What == TServerText::DefaultSource ? i->default_source_name
                                                                   : i->server_name;
        if (name)
            c->Name = name;
        c->Self->Signal();
    };
    Lock lock(*this);
    OperationRef op(pa_context_get_server_info(FContext, cb, &collect));
    if (!op.Op)
        throw LastError("Could not ask the sound server");
    WaitLocked([&] { return pa_operation_get_state(op.Op) != PA_OPERATION_RUNNING; });
    return collect.Name;
}

std::string PulseContext::DefaultSourceName() { return ServerText(TServerText::DefaultSource); }

std::string PulseContext::DefaultSinkName() { return ServerText(TServerText::DefaultSink); }

std::string PulseContext::ServerName() { return ServerText(TServerText::Name); }

namespace {

struct Outcome {
    PulseContext *Self;
    bool Finished = false;
    int Success = 0;
};

void SuccessCallback(pa_context *, int success, void *userdata) {
    auto *o = static_cast<Outcome *>(userdata);
    o->Finished = true;
    o->Success = success;
    o->Self->Signal();
}

}  // namespace

// Example: {65536} for a stereo source becomes two channels of 65536. If the source is not found,
// or its volume has no channels, one channel is sent.
void PulseContext::SetSourceVolume(const std::string &sourceName, const std::vector<uint32_t> &volume) {
    if (volume.empty())
        throw PulseError(PA_ERR_INVALID, "No volume given.");
    // The server wants a volume with the source's own channel count.
    size_t channels = volume.size();
    // The lookup runs before this method takes its own lock below.
    if (channels == 1) {
        for (const PulseSource &s : ListSources())
            if (s.Name == sourceName)
                channels = std::max<size_t>(1, s.Volume.size());
    }
    pa_cvolume cv;
    pa_cvolume_init(&cv);
    // The channel count is capped at PA_CHANNELS_MAX, and each value at PA_VOLUME_MAX; a channel
    // past the end of volume takes the last given value.
    cv.channels = static_cast<uint8_t>(std::min<size_t>(channels, PA_CHANNELS_MAX));
    for (unsigned k = 0; k < cv.channels; ++k)
        cv.values[k] = std::min<uint32_t>(volume[std::min<size_t>(k, volume.size() - 1)], PA_VOLUME_MAX);
    Outcome outcome{this};
    Lock lock(*this);
    OperationRef op(pa_context_set_source_volume_by_name(FContext, sourceName.c_str(), &cv, &SuccessCallback, &outcome));
    if (!op.Op)
        throw LastError("Could not set the volume of \"" + sourceName + "\"");
    WaitLocked([&] { return outcome.Finished; });
    // Success 0 means the server refused the change, for example for an unknown source name.
    if (!outcome.Success)
        throw LastError("Could not set the volume of \"" + sourceName + "\"");
}

// Same request-and-wait pattern as SetSourceVolume, without the channel lookup.
void PulseContext::SetSourceMute(const std::string &sourceName, bool mute) {
    Outcome outcome{this};
    Lock lock(*this);
    OperationRef op(pa_context_set_source_mute_by_name(FContext, sourceName.c_str(), mute ? 1 : 0, &SuccessCallback, &outcome));
    if (!op.Op)
        throw LastError("Could not set the mute of \"" + sourceName + "\"");
    WaitLocked([&] { return outcome.Finished; });
    if (!outcome.Success)
        throw LastError("Could not set the mute of \"" + sourceName + "\"");
}

}  // namespace pulse
