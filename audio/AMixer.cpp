/*
 * Maps the sound server's sources onto the mixer model. The constructor takes one snapshot of the
 * sources; SetMixerId builds the single destination and its per-port connections for the chosen
 * source and stores the source's server name. GetVolume and SetVolume use that stored name to read
 * or write the whole source's volume and mute, converting between the server's volume scale and 0
 * … 0xFFFF. Server errors are caught: a missing server gives no mixers, and a failed read or write
 * leaves values unknown or unchanged.
 */
#include "audio/AMixer.h"

#include <pulse/def.h>
#include <pulse/volume.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int FullVolume = 0xFFFF;

int ToMixerVolume(uint32_t v) {
    // PA_VOLUME_NORM maps to 0xFFFF; amplified volumes above normal are capped at 0xFFFF instead
    // of overflowing the mixer range.
    double scaled = std::round(static_cast<double>(v) * FullVolume / PA_VOLUME_NORM);
    return static_cast<int>(std::min<double>(scaled, FullVolume));
}

uint32_t ToServerVolume(int v) {
    // Out-of-range values are clamped first, so 0xFFFF and anything above it give exactly
    // PA_VOLUME_NORM.
    v = std::clamp(v, 0, FullVolume);
    return static_cast<uint32_t>(std::lround(static_cast<double>(v) * PA_VOLUME_NORM / FullVolume));
}

bool Contains(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

TMixerControls SourceControls(uint32_t lineId) {
    TMixerControls c;
    c.FControls.push_back({lineId * 2, MIXERCONTROL_CONTROLTYPE_VOLUME, 0, "Volume"});
    c.FControls.push_back({lineId * 2 + 1, MIXERCONTROL_CONTROLTYPE_MUTE, 0, "Mute"});
    return c;
}

}  // namespace

// Bounds-checked: any index outside 0 … Count − 1 gives nullptr instead of reading past the
// vector.
const TMixerControl *TMixerControls::Control(int i) const {
    return i >= 0 && i < Count() ? &FControls[static_cast<size_t>(i)] : nullptr;
}

const TMixerConnection *TMixerConnections::Connection(int i) const {
    return i >= 0 && i < Count() ? &FConnections[static_cast<size_t>(i)] : nullptr;
}

const TMixerDestination *TMixerDestinations::Destination(int i) const {
    return i >= 0 && i < Count() ? &FDestinations[static_cast<size_t>(i)] : nullptr;
}

uint32_t TAudioMixer::LineKindOfPort(uint32_t portType, const std::string &portName, bool monitor) {
    // A monitor counts as analog whatever type its port reports, so the port switch never decides
    // for monitors.
    if (monitor)
        return MIXERLINE_COMPONENTTYPE_SRC_ANALOG;
    switch (portType) {
    case PA_DEVICE_PORT_TYPE_MIC:
    case PA_DEVICE_PORT_TYPE_HEADSET:
    case PA_DEVICE_PORT_TYPE_HANDSET:
    case PA_DEVICE_PORT_TYPE_HANDSFREE:
        return MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
    case PA_DEVICE_PORT_TYPE_LINE:
        return MIXERLINE_COMPONENTTYPE_SRC_ANALOG;
    case PA_DEVICE_PORT_TYPE_UNKNOWN:
        // Older servers leave the type unset; their port names tell.
        if (Contains(portName, "mic"))
            return MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
        if (Contains(portName, "linein") || Contains(portName, "line-in"))
            return MIXERLINE_COMPONENTTYPE_SRC_ANALOG;
        return MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED;
    default:
        return MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED;
    }
}

TAudioMixer::TAudioMixer() {
    try {
        FCtx = std::make_unique<pulse::PulseContext>("Kestrova mixer");
        FSources = FCtx->ListSources();
    } catch (const pulse::PulseError &) {
        // No server: a system without mixers.
        FCtx.reset();
        FSources.clear();
    }
    // With sources listed, mixer 0 is selected at once; otherwise FMixerId stays −1 and the
    // destination list stays empty.
    if (!FSources.empty())
        SetMixerId(0);
}

TAudioMixer::~TAudioMixer() = default;

void TAudioMixer::CloseMixer() {
    // Clears only the id and the destinations; the product and source names keep the last mixer's
    // values.
    FMixerId = -1;
    FDestinations.FDestinations.clear();
}

void TAudioMixer::SetMixerId(int v) {
    if (v < 0 || v >= MixerCount())
        return;
    CloseMixer();
    const pulse::PulseSource &src = FSources[static_cast<size_t>(v)];
    FMixerId = v;
    FProductName = src.Description;
    FSourceName = src.Name;
    FNumberOfLine = 1;

    // At least one channel, because SetVolume builds a vector of Channels volumes and writes
    // element 0 into it.
    auto channels = static_cast<uint32_t>(std::max<size_t>(1, src.Volume.size()));
    TMixerDestination dest;
    dest.Data.Destination = 0;
    dest.Data.LineId = 0;
    dest.Data.ComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    dest.Data.Channels = channels;
    dest.Data.Name = src.Description;
    dest.Data.TargetType = MIXERLINE_TARGETTYPE_WAVEIN;
    dest.Controls = SourceControls(0);
    dest.Data.Controls = static_cast<uint32_t>(dest.Controls.Count());

    auto addConnection = [&](const std::string &name, uint32_t kind) {
        TMixerConnection c;
        c.Data.Destination = 0;
        c.Data.Source = static_cast<uint32_t>(dest.Connections.Count());
        // Connection ids start at 0x10000 so they never equal the destination's LineId 0: the
        // first port is 0x10000, the second 0x10001.
        c.Data.LineId = 0x10000 + c.Data.Source;
        c.Data.ComponentType = kind;
        c.Data.Channels = channels;
        c.Data.Name = name;
        c.Data.TargetType = MIXERLINE_TARGETTYPE_WAVEIN;
        c.Controls = SourceControls(c.Data.LineId);
        c.Data.Controls = static_cast<uint32_t>(c.Controls.Count());
        dest.Connections.FConnections.push_back(std::move(c));
    };
    // A source without ports gets one connection named after the source; its kind comes from an
    // unknown type and an empty name, so it is undefined unless the source is a monitor.
    if (src.Ports.empty())
        addConnection(src.Description, LineKindOfPort(PA_DEVICE_PORT_TYPE_UNKNOWN, "", src.IsMonitor));
    for (const pulse::PulsePort &p : src.Ports)
        addConnection(p.Description.empty() ? p.Name : p.Description,
                      LineKindOfPort(p.Type, p.Name, src.IsMonitor));
    dest.Data.Connections = static_cast<uint32_t>(dest.Connections.Count());
    FDestinations.FDestinations.push_back(std::move(dest));
}

bool TAudioMixer::LineExists(int ADestination, int AConnection) const {
    const TMixerDestination *d = FDestinations.Destination(ADestination);
    if (!d)
        return false;
    return AConnection == -1 || d->Connections.Connection(AConnection) != nullptr;
}

bool TAudioMixer::GetVolume(int ADestination, int AConnection, int &LeftVol, int &RightVol, int &Mute,
                            bool &Stereo, bool &VolDisabled, bool &MuteDisabled, bool &MuteIsSelect) {
    if (!FDestinations.Destination(ADestination))
        return false;
    // The outputs are set to unknown and disabled before any other check, so a missing connection
    // or server still returns true with these values.
    LeftVol = RightVol = Mute = -1;
    Stereo = false;
    VolDisabled = MuteDisabled = true;
    MuteIsSelect = false;
    if (!LineExists(ADestination, AConnection) || !FCtx)
        return true;
    try {
        // The sources are listed again on each call to read current values; when the stored source
        // has gone, nothing matches and the −1 values remain.
        for (const pulse::PulseSource &s : FCtx->ListSources()) {
            if (s.Name != FSourceName)
                continue;
            if (!s.Volume.empty()) {
                LeftVol = ToMixerVolume(s.Volume[0]);
                // A mono source reports its one volume on both sides, and Stereo is set only for
                // two or more channels.
                RightVol = s.Volume.size() > 1 ? ToMixerVolume(s.Volume[1]) : LeftVol;
                Stereo = s.Volume.size() > 1;
                VolDisabled = false;
            }
            Mute = s.Mute ? 1 : 0;
            MuteDisabled = false;
        }
    } catch (const pulse::PulseError &) {
        // A failing read leaves the values unknown (-1) and the controls disabled.
    }
    return true;
}

bool TAudioMixer::SetVolume(int ADestination, int AConnection, int LeftVol, int RightVol, int Mute) {
    const TMixerDestination *d = FDestinations.Destination(ADestination);
    if (!d)
        return false;
    if (!LineExists(ADestination, AConnection) || !FCtx)
        return true;
    try {
        if (LeftVol != -1) {
            // Every channel first gets the right volume, then channel 0 gets the left: with 4
            // channels, left 0xFFFF and right 0x8000, that is normal, then three near-half values.
            std::vector<uint32_t> v(d->Data.Channels, ToServerVolume(RightVol == -1 ? LeftVol : RightVol));
            v[0] = ToServerVolume(LeftVol);
            FCtx->SetSourceVolume(FSourceName, v);
        }
        if (Mute != -1)
            FCtx->SetSourceMute(FSourceName, Mute != 0);
    } catch (const pulse::PulseError &) {
        // A failing write leaves the line as it was.
    }
    return true;
}
