// The recording devices offered to the user and the preparation of the one
// chosen. A named device is a sound source of the server, listed under its
// description; it is recorded through FFmpeg's pulse input with the source's
// server name (PulseSourceNameOfDevice).
//
// Threads: the GUI thread (dialogs, recording start).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Stored audio choices; never translated.
inline constexpr const char *WindowsDefaultDevicesKey = "WindowsDefaultDevices";
inline constexpr const char *DisbleKey = "Disble";
// The computer's sound (the default output's monitor) and the microphone (the
// default input) mixed; older versions read it as an unknown device name and
// record the default device.
inline constexpr const char *ComputerSoundAndMicrophoneKey = "ComputerSoundAndMicrophone";
// The first and last entries of a device list, before the dialog translates them.
inline constexpr const char *WindowsDefaultDevicesText = "Default Recording Device";
inline constexpr const char *DisbleText = "No Sound";
inline constexpr const char *ComputerSoundAndMicrophoneText = "Computer Sound and Microphone";

// Appends the names of the devices that have a recording line of the given
// kind (MIXERLINE_COMPONENTTYPE_SRC_ANALOG or _MICROPHONE). The analog kind
// also takes lines of undefined kind, which is what most sources have.
void EnumSpecifiedAudioDevices(std::vector<std::string> &AItems, uint32_t AComponentType);

// The content of a dialog's device list: the default entry, the mixed entry
// (computer sound and microphone), the devices (analog
// kinds, then microphones; a device may appear more than once), the no-sound
// entry; ItemIndex is the entry of the stored choice (the fixed keys select the
// fixed entries, a name the first device of that name), else 0.
struct TAudioDevicesList {
    std::vector<std::string> Items;
    int ItemIndex = 0;
};
void InitAudioDevicesList(TAudioDevicesList &AList, const std::string &AAudioDevices);

// The value to store for the entry at AIndex of a list built above.
std::string AudioDevicesChoice(const TAudioDevicesList &AList, int AIndex);

// Sets every line of the named device (compared without regard to case) to
// full volume, unmuted. False when no such device exists.
bool SetVistaMixerValue(const std::string &AMixerName);

// The sound system's generation: always the current one here, whose devices
// are whole sources (no per-line recording selection).
int GetSystemVersionSn();
bool IsWindows7System();

// Opens the desktop's recording-device settings: pavucontrol on its input
// devices page when installed, else the desktop's sound settings. False when
// none of them is installed. AHandle (the asking window) is not needed here.
bool OpenWindowsRecordingDevices(unsigned long AHandle = 0);

// The server's source name for a listed device name; empty when no source
// carries that name (any more).
std::string PulseSourceNameOfDevice(const std::string &ADeviceName);

// How a recording takes its sound, from the stored choice.
struct TRecordingAudio {
    // Mixed: SourceName and MixSourceName recorded together (MixSourceName
    // empty: one of the two was missing, SourceName is the other).
    enum TKind { Default, None, Named, Mixed } Kind = Default;
    std::string DeviceName;  // Named: the listed name
    std::string SourceName;  // Named: the server's source name, for "-f pulse -i <SourceName>"; Mixed: the first
    std::string MixSourceName;  // Mixed: the second source
    std::string Notice;      // what could not be had (a missing microphone), to tell the user once
};
// A named device that is no longer present falls back to the default device.
// The mixed key takes the default output's monitor and the default input; a
// pair "NAME,NAME" (listed names or the server's source names) the two
// sources. When one of the two is missing the other is recorded alone
// and Notice says so; when both are, the default device.
TRecordingAudio ResolveRecordingAudio(const std::string &AAudioDevices);

// What the sound server offers for the mixed choice: its sources and the
// default sink's and source's names. Resolves the choice against them.
struct TSoundServerView {
    std::vector<std::string> Sources;  // the server's source names
    std::vector<std::string> Descriptions;  // their listed names, same order
    std::string DefaultSink, DefaultSource;
};
TRecordingAudio ResolveMixedAudio(const std::string &AAudioDevices, const TSoundServerView &AServer);
// True for the values ResolveMixedAudio takes: the mixed key or a pair.
bool IsMixedAudioChoice(const std::string &AAudioDevices);
