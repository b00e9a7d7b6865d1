/*
 * Lists capture device names: V4L2 card names for video and PulseAudio source descriptions for
 * sound, optionally prefixed "video=" or "audio=", and maps a listed camera name back to its
 * device path.
 */
#include "capture/FFDXUtils.h"

#include "platform/pulse/PulseContext.h"
#include "platform/v4l2/V4L2Devices.h"

namespace {

const char *PrefixOf(TDeviceType t) { return t == dtVideo ? "video=" : "audio="; }

std::vector<std::string> DeviceNames(TDeviceType AType) {
    std::vector<std::string> names;
    if (AType == dtVideo) {
        for (const v4l2::V4L2Device &d : v4l2::ListCaptureDevices())
            names.push_back(d.Card);
    } else {
        // A PulseError leaves the list empty, so the caller reports no sound devices.
        try {
            pulse::PulseContext ctx;
            for (const pulse::PulseSource &s : ctx.ListSources())
                names.push_back(s.Description);
        } catch (const pulse::PulseError &) {
            // No sound server: no sound devices.
        }
    }
    return names;
}

}  // namespace

bool EnumDirectShowInputDevices(std::vector<std::string> &ADevices, TDeviceType AType, bool APrefix) {
    std::vector<std::string> names = DeviceNames(AType);
    if (names.empty())
        return false;
    for (const std::string &n : names)
        ADevices.push_back(APrefix ? PrefixOf(AType) + n : n);
    return true;
}

std::string VideoDevicePathFromName(const std::string &AName) {
    std::string card = AName;
    // Strips the prefix only at the start.
    if (card.rfind("video=", 0) == 0)
        card.erase(0, 6);
    return v4l2::DevicePathFromCard(card);
}
