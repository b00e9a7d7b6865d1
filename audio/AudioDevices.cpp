/*
 * Builds the user's device lists by matching the capture layer's audio device names to mixers by
 * product name, maps list positions to stored keys and back, and turns a stored choice into a
 * TRecordingAudio. Mixed choices are resolved against one snapshot of the server's sources and its
 * default sink and source; named devices go through the mixer list to a source name. The other
 * helpers set a device's lines to full volume and start the desktop's sound settings as a detached
 * process found on PATH.
 */
#include "audio/AudioDevices.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "audio/AMixer.h"
#include "capture/FFDXUtils.h"
#include "platform/pulse/PulseContext.h"

namespace {

// Lengths must match first; then each byte is compared after tolower, so only ASCII letters fold.
bool SameText(const std::string &a, const std::string &b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// An analog request also accepts lines of undefined kind; any other kind must match exactly.
bool KindMatches(uint32_t lineKind, uint32_t asked) {
    if (asked == MIXERLINE_COMPONENTTYPE_SRC_ANALOG)
        return lineKind == MIXERLINE_COMPONENTTYPE_SRC_ANALOG || lineKind == MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED;
    return lineKind == asked;
}

// Full volume and not muted, for a line whose mute is usable.
void SetFullVolume(TAudioMixer &m, int dest, int conn) {
    int l, r, mute;
    bool stereo, volDisabled, muteDisabled, muteIsSelect;
    if (!m.GetVolume(dest, conn, l, r, mute, stereo, volDisabled, muteDisabled, muteIsSelect))
        return;
    // When GetVolume reports the mute as disabled and not a select, neither volume nor mute is
    // written, so such a line keeps its volume too.
    if (muteIsSelect)
        m.SetVolume(dest, conn, 0xFFFF, 0xFFFF, 1);
    else if (!muteDisabled)
        m.SetVolume(dest, conn, 0xFFFF, 0xFFFF, 0);
}

std::string FindInPath(const std::string &program) {
    const char *path = getenv("PATH");
    // An unset PATH falls back to /usr/bin and /bin.
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The loop runs while start is at most the size, so the segment after the last colon is
    // examined: for "/a:/b" the passes read "/a" and "/b", then start becomes 6 and the loop ends;
    // empty segments such as in "::" are skipped.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + program;
            struct stat st {};
            // The candidate must be a regular file the process may execute; a directory of the
            // same name is passed over.
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

// Starts a program that outlives us and is no child of ours (no zombie).
bool StartDetached(const std::string &path, const std::vector<std::string> &args) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(path.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // Double fork: the child starts a new session, forks the grandchild that runs the program, and
    // exits at once, so the parent reaps only the child and the grandchild is never its child.
    pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        setsid();
        pid_t grandchild = fork();
        if (grandchild == 0) {
            execv(argv[0], argv.data());
            _exit(127);
        }
        _exit(grandchild < 0 ? 1 : 0);
    }
    int status = 0;
    // The wait is retried when a signal interrupts it, so the child is always reaped.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The result tells only whether the grandchild was forked; the grandchild's 127 exit status
    // after a failed execv is never seen here.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool IsListedDevice(const std::string &name) {
    std::vector<std::string> items;
    EnumSpecifiedAudioDevices(items, MIXERLINE_COMPONENTTYPE_SRC_ANALOG);
    EnumSpecifiedAudioDevices(items, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE);
    return std::find(items.begin(), items.end(), name) != items.end();
}

}  // namespace

bool IsMixedAudioChoice(const std::string &AAudioDevices) {
    // Any comma makes a pair, so a device name containing a comma is mixed here;
    // ResolveRecordingAudio checks the listed names first.
    return AAudioDevices == ComputerSoundAndMicrophoneKey || AAudioDevices.find(',') != std::string::npos;
}

TRecordingAudio ResolveMixedAudio(const std::string &AAudioDevices, const TSoundServerView &AServer) {
    // A source by its server name or its listed name; empty when absent.
    auto find = [&](const std::string &name) -> std::string {
        for (size_t i = 0; i < AServer.Sources.size(); ++i)
            if (AServer.Sources[i] == name)
                return name;
        // Both sizes bound the loop, so a shorter Sources list is never indexed past its end.
        for (size_t i = 0; i < AServer.Descriptions.size() && i < AServer.Sources.size(); ++i)
            if (SameText(AServer.Descriptions[i], name))
                return AServer.Sources[i];
        return {};
    };
    std::string first, second, firstLabel, secondLabel;
    if (AAudioDevices == ComputerSoundAndMicrophoneKey) {
        // The computer's sound is what the default output plays; the
        // microphone is the default input, unless that is the same monitor
        // (a machine without a microphone).
        firstLabel = "the computer's sound";
        secondLabel = "the microphone";
        if (!AServer.DefaultSink.empty())
            first = find(AServer.DefaultSink + ".monitor");
        // The default source is compared both with the found monitor and with the monitor's
        // expected name, because first is empty when the monitor was not found.
        if (!AServer.DefaultSource.empty() && AServer.DefaultSource != first &&
            AServer.DefaultSource != AServer.DefaultSink + ".monitor")
            second = find(AServer.DefaultSource);
    } else {
        // Splits at the first comma: "A,B,C" gives "A" and "B,C".
        const size_t comma = AAudioDevices.find(',');
        firstLabel = AAudioDevices.substr(0, comma);
        secondLabel = AAudioDevices.substr(comma + 1);
        first = find(firstLabel);
        second = find(secondLabel);
        // A pair naming the same source twice keeps only one, which is then recorded alone with a
        // notice.
        if (second == first)
            second.clear();
        // The labels are quoted only after the lookups, for use in the notice text.
        firstLabel = "\"" + firstLabel + "\"";
        secondLabel = "\"" + secondLabel + "\"";
    }
    TRecordingAudio r;
    if (!first.empty() && !second.empty()) {
        r.Kind = TRecordingAudio::Mixed;
        r.SourceName = first;
        r.MixSourceName = second;
    } else if (!first.empty() || !second.empty()) {
        r.Kind = TRecordingAudio::Mixed;  // with one source
        r.SourceName = first.empty() ? second : first;
        // E.g. a missing microphone gives "Cannot record the microphone (no such sound source):
        // recording the computer's sound only."
        r.Notice = "Cannot record " + (first.empty() ? firstLabel : secondLabel) + " (no such sound source): recording " +
                   (first.empty() ? secondLabel : firstLabel) + " only.";
    } else {
        // Kind stays Default, so the default device is recorded.
        r.Notice = "Cannot record " + firstLabel + " or " + secondLabel +
                   " (no such sound sources): recording the default device.";
    }
    return r;
}

void EnumSpecifiedAudioDevices(std::vector<std::string> &AItems, uint32_t AComponentType) {
    std::vector<std::string> names;
    // One mixer object serves the whole loop; each device name is compared with every mixer's
    // product name.
    EnumDirectShowInputDevices(names, dtAudio, false);
    TAudioMixer m;
    for (size_t i = 0; i < names.size(); ++i) {
        // A repeated name already found every mixer of that name.
        if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i]) !=
            names.begin() + static_cast<std::ptrdiff_t>(i))
            continue;
        for (int j = 0; j < m.MixerCount(); ++j) {
            // Selecting a mixer rebuilds its destination, so the selection left behind is the last
            // mixer.
            m.SetMixerId(j);
            if (!SameText(names[i], m.ProductName()))
                continue;
            const TMixerDestinations &dests = m.Destinations();
            for (int d = 0; d < dests.Count(); ++d) {
                const TMixerDestination *dest = dests.Destination(d);
                if (dest->Data.TargetType != MIXERLINE_TARGETTYPE_WAVEIN)
                    continue;
                for (int c = 0; c < dest->Connections.Count(); ++c)
                    if (KindMatches(dest->Connections.Connection(c)->Data.ComponentType, AComponentType)) {
                        // The break stops after one push per matching destination, but two mixers
                        // with the same product name both push, which is how a device can appear
                        // twice.
                        AItems.push_back(m.ProductName());
                        break;
                    }
            }
        }
    }
}

void InitAudioDevicesList(TAudioDevicesList &AList, const std::string &AAudioDevices) {
    AList.Items.clear();
    EnumSpecifiedAudioDevices(AList.Items, MIXERLINE_COMPONENTTYPE_SRC_ANALOG);
    EnumSpecifiedAudioDevices(AList.Items, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE);
    AList.Items.push_back(DisbleText);
    // The fixed entries go in front: index 0 is the default, 1 the mixed entry, the devices follow
    // from 2, and the no-sound entry is last.
    AList.Items.insert(AList.Items.begin(), {WindowsDefaultDevicesText, ComputerSoundAndMicrophoneText});
    // The fixed entries' texts are not their stored keys: the keys are matched
    // to their places, names only among the devices between them.
    const auto first = AList.Items.begin() + 2, last = AList.Items.end() - 1;
    AList.ItemIndex = 0;
    if (AAudioDevices == ComputerSoundAndMicrophoneKey) {
        AList.ItemIndex = 1;
    } else if (AAudioDevices == DisbleKey) {
        AList.ItemIndex = static_cast<int>(last - AList.Items.begin());
    } else if (AAudioDevices != WindowsDefaultDevicesKey) {
        // The search covers only the devices, so a device named like a fixed text is not confused
        // with it; an unknown name leaves index 0.
        auto it = std::find(first, last, AAudioDevices);
        if (it != last)
            AList.ItemIndex = static_cast<int>(it - AList.Items.begin());
    }
}

std::string AudioDevicesChoice(const TAudioDevicesList &AList, int AIndex) {
    int last = static_cast<int>(AList.Items.size()) - 1;
    // Index 0 and anything out of range store the default key.
    if (AIndex <= 0 || AIndex > last)
        return WindowsDefaultDevicesKey;
    if (AIndex == last)
        return DisbleKey;
    if (AIndex == 1)
        return ComputerSoundAndMicrophoneKey;
    // A device entry stores its own listed name.
    return AList.Items[static_cast<size_t>(AIndex)];
}

bool SetVistaMixerValue(const std::string &AMixerName) {
    TAudioMixer m;
    bool found = false;
    // Every mixer with a matching name is set, not only the first.
    for (int j = 0; j < m.MixerCount(); ++j) {
        m.SetMixerId(j);
        if (!SameText(AMixerName, m.ProductName()))
            continue;
        found = true;
        const TMixerDestinations &dests = m.Destinations();
        for (int d = 0; d < dests.Count(); ++d) {
            // AConnection −1 sets the destination line itself before its connections.
            SetFullVolume(m, d, -1);
            for (int c = 0; c < dests.Destination(d)->Connections.Count(); ++c)
                SetFullVolume(m, d, c);
        }
    }
    return found;
}

// Always 6, so IsWindows7System is always true.
int GetSystemVersionSn() { return 6; }

bool IsWindows7System() { return GetSystemVersionSn() >= 6; }

bool OpenWindowsRecordingDevices(unsigned long) {
    struct Candidate {
        const char *Program;
        std::vector<std::string> Args;
    };
    const Candidate candidates[] = {
        {"pavucontrol", {"--tab=4"}},            // its input devices page
        {"gnome-control-center", {"sound"}},
        {"systemsettings", {"kcm_pulseaudio"}},
    };
    // Candidates are tried in the listed order; the first one on PATH is started and its result
    // returned, even when starting it fails.
    for (const Candidate &c : candidates) {
        std::string path = FindInPath(c.Program);
        if (!path.empty())
            return StartDetached(path, c.Args);
    }
    return false;
}

std::string PulseSourceNameOfDevice(const std::string &ADeviceName) {
    TAudioMixer m;
    for (int j = 0; j < m.MixerCount(); ++j) {
        m.SetMixerId(j);
        if (SameText(ADeviceName, m.ProductName()))
            return m.SourceName();
    }
    return {};
}

TRecordingAudio ResolveRecordingAudio(const std::string &AAudioDevices) {
    TRecordingAudio r;
    if (AAudioDevices == DisbleKey) {
        r.Kind = TRecordingAudio::None;
        return r;
    }
    // Kind stays Default with no source name.
    if (AAudioDevices == WindowsDefaultDevicesKey)
        return r;
    // A name with a comma that is itself a listed device stays a single named device.
    if (IsMixedAudioChoice(AAudioDevices) && !IsListedDevice(AAudioDevices)) {
        TSoundServerView view;
        try {
            pulse::PulseContext ctx;
            for (const pulse::PulseSource &src : ctx.ListSources()) {
                view.Sources.push_back(src.Name);
                view.Descriptions.push_back(src.Description);
            }
            view.DefaultSink = ctx.DefaultSinkName();
            view.DefaultSource = ctx.DefaultSourceName();
        } catch (const pulse::PulseError &) {
            // No server: both sources are missing; the default device's
            // input says what is wrong when the recording starts.
        }
        return ResolveMixedAudio(AAudioDevices, view);
    }
    std::vector<std::string> items;
    EnumSpecifiedAudioDevices(items, MIXERLINE_COMPONENTTYPE_SRC_ANALOG);
    EnumSpecifiedAudioDevices(items, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE);
    // A name no longer listed falls back to the default device.
    if (std::find(items.begin(), items.end(), AAudioDevices) == items.end())
        return r;
    std::string source = PulseSourceNameOfDevice(AAudioDevices);
    // The source may have gone since the list was read; that also falls back to the default
    // device.
    if (source.empty())
        return r;
    r.Kind = TRecordingAudio::Named;
    r.DeviceName = AAudioDevices;
    r.SourceName = source;
    return r;
}
