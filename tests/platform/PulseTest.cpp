// PulseAudio layer on the test desktop: the null sink's monitor is the
// default source; a tone played into the sink comes back through a capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include <pulse/volume.h>

#include "platform/pulse/PulseCapture.h"
#include "platform/pulse/PulseContext.h"
#include "tests/platform/ChildProcess.h"

using namespace pulse;
using namespace std::chrono_literals;

namespace {

// The source name every test here expects the context and capture to report for the test desktop's
// default source.
const char *Monitor = "testdesk_sink.monitor";

// Shared between the capture's callback thread and the test thread, always under M; Cv is notified
// for each buffer and for the end, so waiters re-check. Buffers and Times stay index-aligned:
// Times[i] is the timestamp passed with Buffers[i].
struct Received {
    std::mutex M;
    std::condition_variable Cv;
    std::vector<std::vector<uint8_t>> Buffers;
    std::vector<int64_t> Times;
    bool Ended = false;
    std::string EndMessage;

    PulseCapture::DataHandler Data() {
        // Copies the n bytes into a vector of its own instead of keeping d, and ignores the fourth
        // argument.
        return [this](const uint8_t *d, size_t n, int64_t t, uint64_t) {
            std::lock_guard<std::mutex> l(M);
            Buffers.emplace_back(d, d + n);
            Times.push_back(t);
            Cv.notify_all();
        };
    }
    PulseCapture::EndHandler End() {
        // The int argument is ignored; waking waiters lets WaitFor return early on an ended stream
        // instead of running out its timeout.
        return [this](int, const std::string &msg) {
            std::lock_guard<std::mutex> l(M);
            Ended = true;
            EndMessage = msg;
            Cv.notify_all();
        };
    }
    size_t Count() {
        std::lock_guard<std::mutex> l(M);
        return Buffers.size();
    }
    bool WaitFor(size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> l(M);
        // The predicate also stops on Ended, but the trailing check still demands the count, so an
        // ended stream with fewer than n buffers gives false, just as a timeout does.
        return Cv.wait_for(l, timeout, [&] { return Buffers.size() >= n || Ended; }) && Buffers.size() >= n;
    }
    bool WaitEnd(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> l(M);
        return Cv.wait_for(l, timeout, [&] { return Ended; });
    }
};

// Left channel of interleaved stereo s16.
std::vector<int16_t> LeftChannel(const std::vector<std::vector<uint8_t>> &buffers) {
    std::vector<int16_t> left;
    // Each 4-byte frame is left low, left high, right low, right high, so b[i] | b[i+1] << 8 is
    // the little-endian left sample. A trailing partial frame is dropped, e.g. 8821 bytes give
    // 2205 samples.
    for (const auto &b : buffers)
        for (size_t i = 0; i + 3 < b.size(); i += 4)
            left.push_back(static_cast<int16_t>(b[i] | (b[i + 1] << 8)));
    return left;
}

double FrequencyByCrossings(const std::vector<int16_t> &s, double rate) {
    size_t first = 0, last = 0, count = 0;
    // Counts rising crossings (negative to non-negative) and divides the whole cycles between the
    // first and last by the samples they span. Example: 1000 Hz at 44100 Hz crosses every 44.1
    // samples; 1001 crossings spanning 44100 samples give 1000 × 44100 / 44100 = 1000. Fewer than
    // two crossings give 0.
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (count == 0)
                first = i;
            last = i;
            ++count;
        }
    if (count < 2)
        return 0;
    return (count - 1) * rate / static_cast<double>(last - first);
}

}  // namespace

TEST(PulseContextTest, ListsTheNullSinkMonitorAsDefaultSource) {
    PulseContext ctx;
    EXPECT_EQ(ctx.DefaultSourceName(), Monitor);
    auto sources = ctx.ListSources();
    auto it = std::find_if(sources.begin(), sources.end(), [](const PulseSource &s) { return s.Name == Monitor; });
    ASSERT_NE(it, sources.end());
    EXPECT_TRUE(it->IsMonitor);
    EXPECT_EQ(it->Description, "Monitor of TestDeskSink");
    EXPECT_EQ(it->Volume.size(), 2u);
}

TEST(PulseContextTest, SetsVolumeAndMuteAsPactlSeesThem) {
    PulseContext ctx;
    // Two values set the two channels apart, half and quarter of nominal volume, which pactl
    // prints as 50% and 25%; reading them through pactl checks what the server holds, not the
    // context's own view.
    ctx.SetSourceVolume(Monitor, {PA_VOLUME_NORM / 2, PA_VOLUME_NORM / 4});
    ctx.SetSourceMute(Monitor, true);
    std::string vol = testutil::RunCommand(std::string("pactl get-source-volume ") + Monitor);
    EXPECT_NE(vol.find("50%"), std::string::npos) << vol;
    EXPECT_NE(vol.find("25%"), std::string::npos) << vol;
    EXPECT_NE(testutil::RunCommand(std::string("pactl get-source-mute ") + Monitor).find("yes"), std::string::npos);

    ctx.SetSourceVolume(Monitor, {PA_VOLUME_NORM});  // one value: every channel
    ctx.SetSourceMute(Monitor, false);
    for (const PulseSource &s : ctx.ListSources())
        if (s.Name == Monitor) {
            EXPECT_EQ(s.Volume, (std::vector<uint32_t>{PA_VOLUME_NORM, PA_VOLUME_NORM}));
            EXPECT_FALSE(s.Mute);
        }
    // An unknown source name must throw, not be ignored.
    EXPECT_THROW(ctx.SetSourceMute("no_such_source", true), PulseError);
}

TEST(PulseContextTest, NoServerIsAnErrorNotAHang) {
    const char *old = getenv("PULSE_SERVER");
    std::string saved = old ? old : "";
    // A socket path that cannot exist; the constructor, given a 2000 ms limit, must throw and do
    // so within 3 s. The saved value is put back afterwards.
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse.sock", 1);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(PulseContext ctx("test", 2000ms), PulseError);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
    setenv("PULSE_SERVER", saved.c_str(), 1);
}

TEST(PulseCaptureTest, CapturesAToneInOrderedFixedBuffersAndHonoursPause) {
    // A 1000 Hz sine at a quarter of full scale on both channels, played at real-time speed (-re)
    // into the default sink, whose monitor the capture records.
    testutil::ChildProcess tone({"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                 "aevalsrc=0.25*sin(2*PI*1000*t)|0.25*sin(2*PI*1000*t):s=44100", "-f", "pulse",
                                 "default"});
    int32_t paused = 0;
    Received rx;
    const size_t bufBytes = 8821;  // 50 ms of stereo s16 plus one stray byte
    // An empty name opens the default source. The capture rounds the size down to whole 4-byte
    // frames: 8821 / 4 = 2205 frames, 8820 bytes, 2205 / 44100 = 50 ms. paused is passed by
    // address and read by the capture while it runs.
    PulseCapture cap("", PulseCaptureFormat{}, bufBytes, rx.Data(), rx.End(), &paused);
    EXPECT_EQ(cap.BufferBytes(), 8820u);
    EXPECT_EQ(cap.SourceName(), Monitor);

    // Wait for the tone to arrive (the player may start slowly on a busy
    // machine), then keep the following second of sound.
    size_t skip = 0;
    // A left sample above 6000 marks sound, well over silence and under the expected 8192 peak;
    // skip ends one past the first loud buffer, so the kept second starts after it.
    for (bool loud = false; !loud;) {
        ASSERT_TRUE(rx.WaitFor(skip + 1, 5s)) << "no tone";
        // The callback thread may grow Buffers at any time, so reading it needs the lock.
        std::lock_guard<std::mutex> l(rx.M);
        std::vector<int16_t> last = LeftChannel({rx.Buffers[skip]});
        loud = std::any_of(last.begin(), last.end(), [](int16_t v) { return v > 6000; });
        ++skip;
    }
    ASSERT_TRUE(rx.WaitFor(skip + 20, 5s));
    std::vector<std::vector<uint8_t>> tail;
    std::vector<int64_t> times;
    {
        std::lock_guard<std::mutex> l(rx.M);
        // Copied under the lock so the checks below run on stable data while capture goes on.
        tail.assign(rx.Buffers.begin() + skip, rx.Buffers.begin() + skip + 20);
        times.assign(rx.Times.begin() + skip, rx.Times.begin() + skip + 20);
    }
    for (const auto &b : tail)
        EXPECT_EQ(b.size(), 8820u);
    // 20 buffers of 50 ms arrive over about 950 ms.
    double span = (times.back() - times.front()) / 1000.0;
    // Times divided by 1000 must come out in milliseconds: 20 buffers span 19 gaps of 50 ms.
    EXPECT_NEAR(span, 950.0, 150.0);

    std::vector<int16_t> left = LeftChannel(tail);
    EXPECT_NEAR(FrequencyByCrossings(left, 44100), 1000.0, 10.0);
    // A quarter of full scale: peak 8192.
    int peak = 0;
    for (int16_t v : left)
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    // 0.25 × 32768 = 8192.
    EXPECT_NEAR(peak, 8192, 300);

    // Paused: nothing at all arrives, even with sound playing.
    __atomic_store_n(&paused, 1, __ATOMIC_RELEASE);
    std::this_thread::sleep_for(100ms);  // a buffer already being handed over may still land
    size_t before = rx.Count();
    // While paused, a full second of waiting must not bring one more buffer.
    EXPECT_FALSE(rx.WaitFor(before + 1, 1000ms));
    __atomic_store_n(&paused, 0, __ATOMIC_RELEASE);
    // After unpausing, two more buffers must arrive and the stream must not have ended.
    EXPECT_TRUE(rx.WaitFor(before + 2, 2s));
    EXPECT_FALSE(rx.Ended);
}

TEST(PulseCaptureTest, OpeningAMissingSourceFails) {
    Received rx;
    try {
        PulseCapture cap("no_such_source", PulseCaptureFormat{}, 4096, rx.Data(), rx.End());
        FAIL() << "opened a missing source";
    } catch (const PulseError &e) {
        // The end handler must not run for a stream that never opened.
        EXPECT_NE(std::string(e.what()).find("Could not open the sound source"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(rx.Ended);
}

TEST(PulseCaptureTest, ASourceThatGoesAwayEndsTheStream) {
    // A null sink of this test's own, so it can be removed under the running capture.
    testutil::PulseModule module("module-null-sink sink_name=vanishing sink_properties=device.description=Vanishing");
    ASSERT_TRUE(module.Loaded());
    Received rx;
    PulseCapture cap("vanishing.monitor", PulseCaptureFormat{}, 4410, rx.Data(), rx.End());
    // Two buffers show the capture is running before the sink goes away.
    ASSERT_TRUE(rx.WaitFor(2, 5s));
    module.Unload();
    ASSERT_TRUE(rx.WaitEnd(5s));
    EXPECT_FALSE(rx.EndMessage.empty());
    size_t after = rx.Count();
    std::this_thread::sleep_for(200ms);
    // After the end, no buffer may arrive in the following 200 ms.
    EXPECT_EQ(rx.Count(), after);
}

TEST(PulseCaptureTest, AServerThatGoesAwayEndsTheStream) {
    // A private sound server, so the shared one stays up.
    std::string dir = testing::TempDir() + "/private-pulse";
    // A fresh folder on each run, with runtime and state folders for the private server.
    testutil::RunCommand("rm -rf " + dir + " && mkdir -p " + dir + "/runtime " + dir + "/state");
    {
        std::ofstream pa(dir + "/server.pa");
        // Anonymous access on a socket in the temp folder, plus a null sink whose monitor the
        // capture opens.
        pa << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << dir << "/sock\n"
           << "load-module module-null-sink sink_name=private_sink\n";
    }
    std::string runtime = dir + "/runtime", state = dir + "/state";
    // The server's own folders, for the server only.
    std::vector<std::pair<std::string, std::string>> env = {
        {"XDG_RUNTIME_DIR", runtime}, {"PULSE_RUNTIME_PATH", runtime}, {"PULSE_STATE_PATH", state}};
    // Each pair's value is swapped for the variable's old value, so the loop below restores it; an
    // unset variable is kept as empty and unset again. The variables are set only around the
    // server's start.
    for (auto &[name, value] : env) {
        const char *was = getenv(name.c_str());
        setenv(name.c_str(), value.c_str(), 1);
        value = was ? was : "";
    }
    testutil::ChildProcess server({"pulseaudio", "-n", "-F", dir + "/server.pa", "--daemonize=no", "--use-pid-file=no",
                                   "--exit-idle-time=-1", "--log-target=stderr", "--log-level=error"});
    for (const auto &[name, value] : env) {
        if (value.empty())
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }
    const char *old = getenv("PULSE_SERVER");
    std::string saved = old ? old : "";
    std::string address = "unix:" + dir + "/sock";
    setenv("PULSE_SERVER", address.c_str(), 1);

    Received rx;
    std::unique_ptr<PulseCapture> cap;
    // Up to 100 tries 50 ms apart, about 5 s; each try throws PulseError while the server is not
    // listening yet.
    for (int i = 0; i < 100 && !cap; ++i) {  // until the server listens
        try {
            cap = std::make_unique<PulseCapture>("private_sink.monitor", PulseCaptureFormat{}, 4410, rx.Data(),
                                                 rx.End());
        } catch (const PulseError &) {
            std::this_thread::sleep_for(50ms);
        }
    }
    // Restored once the capture exists, so later tests reach the shared server again.
    setenv("PULSE_SERVER", saved.c_str(), 1);
    ASSERT_TRUE(cap);
    ASSERT_TRUE(rx.WaitFor(2, 5s));
    server.Stop();
    // Stopping the server must reach the end handler with a message.
    ASSERT_TRUE(rx.WaitEnd(5s));
    EXPECT_FALSE(rx.EndMessage.empty());
    cap.reset();  // no hang on the way out
}
