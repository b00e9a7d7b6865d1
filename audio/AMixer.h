// A small mixer model over the sound server. Every recording source of the
// server is one mixer; its product name is the source's description. A mixer
// has one destination, the recording (wave-in) line that is the source
// itself, and under it one connection per input port of the source (a source
// without ports has one connection standing for the source). Every line has a
// volume and a mute control; they all act on the source's own volume and
// mute, because the server keeps one of each per source.
//
// Volumes are 0 … 0xFFFF, 0xFFFF being 100 % (the server's normal volume).
// The lists are a snapshot taken when the mixer is selected; GetVolume reads
// the server's current values.
//
// Threads: one thread at a time; not from a sound-stream callback.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/pulse/PulseContext.h"

// Line kinds and the recording target type.
constexpr uint32_t MIXERLINE_COMPONENTTYPE_DST_WAVEIN = 0x0007;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED = 0x1000;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE = 0x1003;
constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_ANALOG = 0x100A;
constexpr uint32_t MIXERLINE_TARGETTYPE_WAVEIN = 2;
// Control kinds and flags.
constexpr uint32_t MIXERCONTROL_CONTROLTYPE_VOLUME = 0x50030001;
constexpr uint32_t MIXERCONTROL_CONTROLTYPE_MUTE = 0x20010002;
constexpr uint32_t MIXERCONTROL_CONTROLF_UNIFORM = 0x1;
constexpr uint32_t MIXERCONTROL_CONTROLF_MULTIPLE = 0x2;
constexpr uint32_t MIXERCONTROL_CONTROLF_DISABLED = 0x80000000;

struct TMixerLineData {
    uint32_t Destination = 0;
    uint32_t Source = 0;
    uint32_t LineId = 0;
    uint32_t ComponentType = 0;
    uint32_t Channels = 0;
    uint32_t Connections = 0;
    uint32_t Controls = 0;
    std::string Name;
    uint32_t TargetType = 0;
};

struct TMixerControl {
    uint32_t ControlId = 0;
    uint32_t ControlType = 0;
    uint32_t Flags = 0;
    std::string Name;
};

class TMixerControls {
public:
    int Count() const { return static_cast<int>(FControls.size()); }
    // nullptr past the end.
    const TMixerControl *Control(int i) const;
    std::vector<TMixerControl> FControls;
};

class TMixerConnection {
public:
    TMixerLineData Data;
    TMixerControls Controls;
};

class TMixerConnections {
public:
    int Count() const { return static_cast<int>(FConnections.size()); }
    const TMixerConnection *Connection(int i) const;
    std::vector<TMixerConnection> FConnections;
};

class TMixerDestination {
public:
    TMixerLineData Data;
    TMixerControls Controls;
    TMixerConnections Connections;
};

class TMixerDestinations {
public:
    int Count() const { return static_cast<int>(FDestinations.size()); }
    const TMixerDestination *Destination(int i) const;
    std::vector<TMixerDestination> FDestinations;
};

class TAudioMixer {
public:
    // Connects to the sound server and lists its sources; without a server
    // there are no mixers. Mixer 0 is selected when there is one.
    TAudioMixer();
    ~TAudioMixer();
    TAudioMixer(const TAudioMixer &) = delete;
    TAudioMixer &operator=(const TAudioMixer &) = delete;

    int MixerCount() const { return static_cast<int>(FSources.size()); }
    int MixerId() const { return FMixerId; }
    // Selects a mixer; values outside 0 … MixerCount − 1 are ignored.
    void SetMixerId(int v);
    void CloseMixer();

    const std::string &ProductName() const { return FProductName; }
    int NumberOfLine() const { return FNumberOfLine; }
    // The server's name of the selected source (what FFmpeg's pulse input opens).
    const std::string &SourceName() const { return FSourceName; }
    const TMixerDestinations &Destinations() const { return FDestinations; }

    // AConnection −1 = the destination line itself. Volumes 0 … 0xFFFF.
    bool GetVolume(int ADestination, int AConnection, int &LeftVol, int &RightVol, int &Mute, bool &Stereo,
                   bool &VolDisabled, bool &MuteDisabled, bool &MuteIsSelect);
    // −1 leaves a value unchanged; RightVol −1 takes LeftVol.
    bool SetVolume(int ADestination, int AConnection, int LeftVol, int RightVol, int Mute);

    // The line kind of a port of the server (by its type and, for ports of
    // unknown type, its name); monitors are analog lines.
    static uint32_t LineKindOfPort(uint32_t portType, const std::string &portName, bool monitor);

private:
    bool LineExists(int ADestination, int AConnection) const;

    std::unique_ptr<pulse::PulseContext> FCtx;
    std::vector<pulse::PulseSource> FSources;
    int FMixerId = -1;
    std::string FProductName;
    std::string FSourceName;
    int FNumberOfLine = 0;
    TMixerDestinations FDestinations;
};
