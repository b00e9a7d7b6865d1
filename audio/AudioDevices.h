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
// The first and last entries of a device list, before the dialog translates them.
inline constexpr const char *WindowsDefaultDevicesText = "Default Recording Device";
inline constexpr const char *DisbleText = "No Sound";

// Appends the names of the devices that have a recording line of the given
// kind (MIXERLINE_COMPONENTTYPE_SRC_ANALOG or _MICROPHONE). The analog kind
// also takes lines of undefined kind, which is what most sources have.
void EnumSpecifiedAudioDevices(std::vector<std::string> &AItems, uint32_t AComponentType);

// The content of a dialog's device list: the default entry, the devices (analog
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
    enum TKind { Default, None, Named } Kind = Default;
    std::string DeviceName;  // Named: the listed name
    std::string SourceName;  // Named: the server's source name, for "-f pulse -i <SourceName>"
};
// A named device that is no longer present falls back to the default device.
TRecordingAudio ResolveRecordingAudio(const std::string &AAudioDevices);
