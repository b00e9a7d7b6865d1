// Device lists, mixer model and device preparation against the test
// desktop's sound server (a null sink whose monitor is the default source).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <pulse/def.h>

#include "audio/AMixer.h"
#include "audio/AudioDevices.h"
#include "capture/FFDXUtils.h"
#include "platform/v4l2/V4L2Devices.h"
#include "tests/platform/ChildProcess.h"

using testutil::RunCommand;

namespace {

// The test desktop's sink monitor as the device lists show it, and its name on the sound server.
const std::string MonitorName = "Monitor of TestDeskSink";
const std::string MonitorSource = "testdesk_sink.monitor";

bool Has(const std::vector<std::string> &v, const std::string &s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Points the process at a sound server that does not exist, for one scope.
class NoSoundServer {
public:
    // Saves PULSE_SERVER (empty when unset) and points it at a socket path that does not exist;
    // the destructor writes the saved value back.
    NoSoundServer() {
        const char *old = getenv("PULSE_SERVER");
        FSaved = old ? old : "";
        setenv("PULSE_SERVER", "unix:/nonexistent/pulse.sock", 1);
    }
    ~NoSoundServer() { setenv("PULSE_SERVER", FSaved.c_str(), 1); }

private:
    std::string FSaved;
};

}  // namespace

TEST(DeviceEnumerationTest, ListsSoundSourcesWithAndWithoutPrefixAppendingToTheList) {
    std::vector<std::string> plain{"kept"};
    // The list is appended to: the entry already in it stays first.
    ASSERT_TRUE(EnumDirectShowInputDevices(plain, dtAudio, false));
    EXPECT_EQ(plain.front(), "kept");
    EXPECT_TRUE(Has(plain, MonitorName));

    std::vector<std::string> prefixed;
    ASSERT_TRUE(EnumDirectShowInputDevices(prefixed, dtAudio, true));
    EXPECT_TRUE(Has(prefixed, "audio=" + MonitorName));
    // The prefixed list started empty, so it holds the same devices as the plain one minus "kept",
    // each written as "audio=" plus the name.
    EXPECT_EQ(prefixed.size(), plain.size() - 1);
}

TEST(DeviceEnumerationTest, NoDevicesGivesFalseAndLeavesTheListAlone) {
    std::vector<std::string> list{"kept"};
    {
        NoSoundServer none;
        // With no sound server, listing sound devices returns false.
        EXPECT_FALSE(EnumDirectShowInputDevices(list, dtAudio, true));
    }
    // Cameras: this machine's answer must agree with the V4L2 layer.
    bool cameras = !v4l2::ListCaptureDevices().empty();
    // The same call for cameras gives true exactly when the V4L2 layer lists one, and leaves the
    // list as it was when none exist.
    EXPECT_EQ(EnumDirectShowInputDevices(list, dtVideo, true), cameras);
    if (!cameras) {
        EXPECT_EQ(list, std::vector<std::string>{"kept"});
    }
    // An unknown camera name gives an empty device path.
    EXPECT_EQ(VideoDevicePathFromName("video=No Such Camera"), "");
}

TEST(V4L2DevicesTest, SkipsNodesThatAreNotCaptureDevices) {
    // Regular files named like device nodes cannot be queried.
    std::string dir = testing::TempDir() + "/fake-dev";
    mkdir(dir.c_str(), 0700);
    std::ofstream(dir + "/video0") << "x";
    std::ofstream(dir + "/video1") << "x";
    // Both lookups take the temporary folder as their device folder, and neither finds anything
    // there.
    EXPECT_TRUE(v4l2::ListCaptureDevices(dir).empty());
    EXPECT_EQ(v4l2::DevicePathFromCard("x", dir), "");
}

// Each case gives a port type, a port name and the monitor flag with the expected mixer line kind.
// In the unknown-type rows the name decides: "internal-mic" counts as a microphone and "linein" as
// analog. HDMI has no kind, and a monitor with no port counts as analog.
TEST(AudioMixerTest, PortKinds) {
    struct Case {
        uint32_t Type;
        const char *Name;
        bool Monitor;
        uint32_t Kind;
    } cases[] = {
        {PA_DEVICE_PORT_TYPE_MIC, "analog-input-rear-mic", false, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE},
        {PA_DEVICE_PORT_TYPE_HEADSET, "headset-input", false, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE},
        {PA_DEVICE_PORT_TYPE_LINE, "analog-input-linein", false, MIXERLINE_COMPONENTTYPE_SRC_ANALOG},
        {PA_DEVICE_PORT_TYPE_UNKNOWN, "analog-input-internal-mic", false, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE},
        {PA_DEVICE_PORT_TYPE_UNKNOWN, "analog-input-linein", false, MIXERLINE_COMPONENTTYPE_SRC_ANALOG},
        {PA_DEVICE_PORT_TYPE_HDMI, "hdmi-input", false, MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED},
        {PA_DEVICE_PORT_TYPE_UNKNOWN, "", true, MIXERLINE_COMPONENTTYPE_SRC_ANALOG},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TAudioMixer::LineKindOfPort(c.Type, c.Name, c.Monitor), c.Kind) << c.Name;
}

TEST(AudioMixerTest, ModelsTheMonitorAsOneWaveInDestinationWithVolumeAndMute) {
    TAudioMixer m;
    ASSERT_GE(m.MixerCount(), 1);
    EXPECT_EQ(m.MixerId(), 0);
    int id = -1;
    // Steps through the mixers until one's product name is the monitor's description; the first
    // mixer is selected at the start.
    for (int j = 0; j < m.MixerCount() && id < 0; ++j) {
        m.SetMixerId(j);
        if (m.ProductName() == MonitorName)
            id = j;
    }
    ASSERT_GE(id, 0);
    EXPECT_EQ(m.SourceName(), MonitorSource);
    // MixerCount() is one past the last index, so SetMixerId leaves the selection where it was.
    m.SetMixerId(m.MixerCount());  // out of range: ignored
    EXPECT_EQ(m.MixerId(), id);

    // The monitor is modelled as a single wave-in destination with two channels, one analog source
    // line and two controls; indices past the end give nullptr.
    ASSERT_EQ(m.Destinations().Count(), 1);
    const TMixerDestination *d = m.Destinations().Destination(0);
    EXPECT_EQ(d->Data.TargetType, MIXERLINE_TARGETTYPE_WAVEIN);
    EXPECT_EQ(d->Data.Channels, 2u);
    ASSERT_EQ(d->Connections.Count(), 1);
    EXPECT_EQ(d->Connections.Connection(0)->Data.ComponentType, MIXERLINE_COMPONENTTYPE_SRC_ANALOG);
    EXPECT_EQ(d->Connections.Connection(1), nullptr);
    EXPECT_EQ(m.Destinations().Destination(1), nullptr);
    EXPECT_EQ(d->Controls.Count(), 2);

    // Left 50% and right 25% set through pactl read back as 0x8000 and 0x4000, give or take 2:
    // half and a quarter of 0x10000.
    RunCommand("pactl set-source-volume " + MonitorSource + " 50% 25%");
    RunCommand("pactl set-source-mute " + MonitorSource + " 0");
    int l, r, mute;
    bool stereo, volDisabled, muteDisabled, muteIsSelect;
    ASSERT_TRUE(m.GetVolume(0, 0, l, r, mute, stereo, volDisabled, muteDisabled, muteIsSelect));
    EXPECT_NEAR(l, 0x8000, 2);
    EXPECT_NEAR(r, 0x4000, 2);
    EXPECT_EQ(mute, 0);
    EXPECT_TRUE(stereo);
    EXPECT_FALSE(volDisabled);
    EXPECT_FALSE(muteDisabled);
    EXPECT_FALSE(muteIsSelect);
    // There is no destination 1, so GetVolume fails.
    EXPECT_FALSE(m.GetVolume(1, -1, l, r, mute, stereo, volDisabled, muteDisabled, muteIsSelect));

    // -1 leaves the volume alone and only mutes.
    ASSERT_TRUE(m.SetVolume(0, -1, -1, -1, 1));
    std::string vol = RunCommand("pactl get-source-volume " + MonitorSource);
    // The volume still reads 50% after muting.
    EXPECT_NE(vol.find("50%"), std::string::npos) << vol;
    EXPECT_NE(RunCommand("pactl get-source-mute " + MonitorSource).find("yes"), std::string::npos);
    // Destination 3 does not exist either.
    EXPECT_FALSE(m.SetVolume(3, -1, 0xFFFF, 0xFFFF, 0));
    // Full volume and unmuted again, for the tests that follow.
    RunCommand("pactl set-source-volume " + MonitorSource + " 100%");
    RunCommand("pactl set-source-mute " + MonitorSource + " 0");
}

TEST(AudioDevicesTest, SetVistaMixerValueGivesFullVolumeUnmuted) {
    RunCommand("pactl set-source-volume " + MonitorSource + " 30%");
    RunCommand("pactl set-source-mute " + MonitorSource + " 1");
    // The device is found by its listed name written in capitals.
    EXPECT_TRUE(SetVistaMixerValue("MONITOR OF TESTDESKSINK"));  // any letter case
    // Volume goes to 100% and mute to no, whatever they were before.
    std::string vol = RunCommand("pactl get-source-volume " + MonitorSource);
    EXPECT_NE(vol.find("100%"), std::string::npos) << vol;
    EXPECT_EQ(vol.find("30%"), std::string::npos) << vol;
    EXPECT_NE(RunCommand("pactl get-source-mute " + MonitorSource).find("no"), std::string::npos);
    EXPECT_FALSE(SetVistaMixerValue("No Such Device"));
}

TEST(AudioDevicesTest, ListHasDefaultDevicesThenDisbleAndSelectsTheStoredChoice) {
    TAudioDevicesList list;
    InitAudioDevicesList(list, "WindowsDefaultDevices");
    ASSERT_GE(list.Items.size(), 3u);
    // The fixed entries come first and last, with the server's devices between them; the key
    // WindowsDefaultDevices selects index 0.
    EXPECT_EQ(list.Items.front(), "Default Recording Device");
    EXPECT_EQ(list.Items[1], "Computer Sound and Microphone");
    EXPECT_EQ(list.Items.back(), "No Sound");
    EXPECT_TRUE(Has(list.Items, MonitorName));
    EXPECT_EQ(list.ItemIndex, 0);

    int last = static_cast<int>(list.Items.size()) - 1;
    int monitor = static_cast<int>(std::find(list.Items.begin(), list.Items.end(), MonitorName) - list.Items.begin());
    // Stored keys and the index each selects. "Disble" picks the last entry, an exact device name
    // its own row, and the key ComputerSoundAndMicrophone row 1. An unknown name, or a device name
    // in other letter case, falls back to row 0.
    struct Case {
        std::string Stored;
        int Index;
    } cases[] = {{"Disble", last},
                 {MonitorName, monitor},
                 {"Gone Device", 0},
                 {"monitor of testdesksink", 0},
                 {"ComputerSoundAndMicrophone", 1},
                 {"Computer Sound and Microphone", 0}};  // the English text is not the stored key
    for (const Case &c : cases) {
        InitAudioDevicesList(list, c.Stored);
        EXPECT_EQ(list.ItemIndex, c.Index) << c.Stored;
    }
    // AudioDevicesChoice turns a row back into the stored key: rows 0, 1 and the last give their
    // keys, and a device row gives its name.
    EXPECT_EQ(AudioDevicesChoice(list, 0), "WindowsDefaultDevices");
    EXPECT_EQ(AudioDevicesChoice(list, last), "Disble");
    EXPECT_EQ(AudioDevicesChoice(list, 1), "ComputerSoundAndMicrophone");
    EXPECT_EQ(AudioDevicesChoice(list, monitor), MonitorName);
}

TEST(AudioDevicesTest, SourcesWithoutPortsAreListedOnceAndDuplicatesPerSource) {
    // Two sources of one name: each is listed once, not once per name.
    testutil::PulseModule a("module-null-source source_name=twin_a description=Twin");
    // Two null sources with one description, Twin, under different server names.
    testutil::PulseModule b("module-null-source source_name=twin_b description=Twin");
    ASSERT_TRUE(a.Loaded() && b.Loaded());
    TAudioDevicesList list;
    InitAudioDevicesList(list, "Twin");
    // Each source gives a row, so Twin appears twice, and the sink's monitor is still listed once.
    EXPECT_EQ(std::count(list.Items.begin(), list.Items.end(), "Twin"), 2);
    EXPECT_EQ(std::count(list.Items.begin(), list.Items.end(), MonitorName), 1);
}

TEST(AudioDevicesTest, ResolvesTheStoredChoiceForRecording) {
    // A listed name resolves to the matching server source name.
    TRecordingAudio r = ResolveRecordingAudio(MonitorName);
    EXPECT_EQ(r.Kind, TRecordingAudio::Named);
    EXPECT_EQ(r.SourceName, MonitorSource);
    // Here the lookup ignores letter case.
    EXPECT_EQ(PulseSourceNameOfDevice("monitor of testdesksink"), MonitorSource);
    EXPECT_EQ(ResolveRecordingAudio("Disble").Kind, TRecordingAudio::None);
    EXPECT_EQ(ResolveRecordingAudio("WindowsDefaultDevices").Kind, TRecordingAudio::Default);
    // An unknown device falls back to the default source, like the stored default key.
    EXPECT_EQ(ResolveRecordingAudio("Gone Device").Kind, TRecordingAudio::Default);
    EXPECT_TRUE(IsWindows7System());
}

TEST(AudioDevicesTest, WithoutSoundServerOnlyTheFixedEntriesRemain) {
    NoSoundServer none;
    TAudioDevicesList list;
    // With the server unreachable only the three fixed rows remain, and "Disble" selects the last,
    // index 2.
    InitAudioDevicesList(list, "Disble");
    EXPECT_EQ(list.Items,
              (std::vector<std::string>{"Default Recording Device", "Computer Sound and Microphone", "No Sound"}));
    EXPECT_EQ(list.ItemIndex, 2);
    EXPECT_FALSE(SetVistaMixerValue(MonitorName));
    EXPECT_EQ(ResolveRecordingAudio(MonitorName).Kind, TRecordingAudio::Default);
    // The mixed choice falls back to the default source and says why in Notice.
    const TRecordingAudio both = ResolveRecordingAudio("ComputerSoundAndMicrophone");
    EXPECT_EQ(both.Kind, TRecordingAudio::Default);
    EXPECT_FALSE(both.Notice.empty());
}

TEST(AudioDevicesTest, MixedChoiceTakesTheDefaultMonitorAndInputOrSaysWhatIsMissing) {
    // A server view built by hand: Sources and Descriptions run in parallel, and a sink's monitor
    // is its name plus ".monitor".
    TSoundServerView server;
    server.Sources = {"out.monitor", "mic", "usb"};
    server.Descriptions = {"Monitor of Speakers", "Built-in Microphone", "USB Mic"};
    server.DefaultSink = "out";
    server.DefaultSource = "mic";
    // The default mixed choice takes the default sink's monitor first and the default source
    // second. If the source is the monitor itself or missing, or there is only a microphone, it
    // still mixes but sets a Notice; with neither it falls back to Default. A "first,second"
    // choice matches each part by description in any letter case, or by server name. It drops
    // unknown or repeated parts with a Notice, and falls back to Default when none is found.
    struct Case {
        const char *Choice, *DefaultSink, *DefaultSource;
        TRecordingAudio::TKind Kind;
        const char *First, *Second;
        bool Notice;
    } cases[] = {
        {"ComputerSoundAndMicrophone", "out", "mic", TRecordingAudio::Mixed, "out.monitor", "mic", false},
        // the default input is the output's monitor: no microphone
        {"ComputerSoundAndMicrophone", "out", "out.monitor", TRecordingAudio::Mixed, "out.monitor", "", true},
        {"ComputerSoundAndMicrophone", "out", "", TRecordingAudio::Mixed, "out.monitor", "", true},
        {"ComputerSoundAndMicrophone", "", "mic", TRecordingAudio::Mixed, "mic", "", true},  // no output
        {"ComputerSoundAndMicrophone", "", "", TRecordingAudio::Default, "", "", true},
        // pairs by listed or server name, any letter case for listed names
        {"usb mic,Monitor of Speakers", "out", "mic", TRecordingAudio::Mixed, "usb", "out.monitor", false},
        {"mic,usb", "out", "mic", TRecordingAudio::Mixed, "mic", "usb", false},
        {"Gone,usb", "out", "mic", TRecordingAudio::Mixed, "usb", "", true},
        {"mic,mic", "out", "mic", TRecordingAudio::Mixed, "mic", "", true},
        {"Gone,Away", "out", "mic", TRecordingAudio::Default, "", "", true},
    };
    for (const Case &c : cases) {
        // Names the failing row by its choice and defaults.
        SCOPED_TRACE(std::string(c.Choice) + " sink " + c.DefaultSink + " source " + c.DefaultSource);
        server.DefaultSink = c.DefaultSink;
        server.DefaultSource = c.DefaultSource;
        const TRecordingAudio r = ResolveMixedAudio(c.Choice, server);
        EXPECT_EQ(r.Kind, c.Kind);
        EXPECT_EQ(r.SourceName, c.First);
        EXPECT_EQ(r.MixSourceName, c.Second);
        EXPECT_EQ(r.Notice.empty(), !c.Notice) << r.Notice;
    }
    // On the test desktop the default input is the sink's monitor: the computer's sound alone, said once.
    const TRecordingAudio desk = ResolveRecordingAudio("ComputerSoundAndMicrophone");
    EXPECT_EQ(desk.Kind, TRecordingAudio::Mixed);
    EXPECT_EQ(desk.SourceName, MonitorSource);
    EXPECT_EQ(desk.MixSourceName, "");
    EXPECT_NE(desk.Notice.find("microphone"), std::string::npos) << desk.Notice;
}

TEST(AudioDevicesTest, OpensTheRecordingSettingsProgram) {
    // A script named pavucontrol in a temporary folder writes its arguments to args.txt through a
    // temporary file and mv, so a reader never sees half a line.
    std::string dir = testing::TempDir() + "/fake-bin";
    mkdir(dir.c_str(), 0700);
    std::string out = dir + "/args.txt";
    // A file left from an earlier run would satisfy the poll at once.
    std::remove(out.c_str());
    {
        std::ofstream script(dir + "/pavucontrol");
        script << "#!/bin/sh\necho \"$@\" > " << out << ".tmp && /bin/mv " << out << ".tmp " << out << "\n";
    }
    chmod((dir + "/pavucontrol").c_str(), 0755);

    const char *old = getenv("PATH");
    std::string saved = old ? old : "";
    // With only that folder on PATH the program starts; with an empty folder on PATH the call
    // returns false.
    setenv("PATH", dir.c_str(), 1);
    bool started = OpenWindowsRecordingDevices();
    std::string empty = testing::TempDir() + "/empty-bin";
    mkdir(empty.c_str(), 0700);
    setenv("PATH", empty.c_str(), 1);
    bool none = OpenWindowsRecordingDevices();
    // PATH is restored before any expectation runs.
    setenv("PATH", saved.c_str(), 1);

    EXPECT_TRUE(started);
    EXPECT_FALSE(none);
    // The program runs detached; give it a moment to write its arguments.
    std::string args;
    // Polls up to 200 times, 10 ms apart, giving the detached program about 2 seconds to write.
    for (int i = 0; i < 200 && args.empty(); ++i) {
        std::ifstream in(out);
        std::getline(in, args);
        if (args.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The program is started with this one argument.
    EXPECT_EQ(args, "--tab=4");
}
