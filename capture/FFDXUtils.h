// Names of the capture devices a recording can be opened with: cameras (V4L2
// card names) and sound sources (PulseAudio source descriptions, monitors of
// outputs included, so that what the computer plays can be recorded).
#pragma once

#include <string>
#include <vector>

enum TDeviceType { dtVideo = 0, dtAudio = 1 };

// Appends one line per device of the type to ADevices (which is not cleared)
// and returns true; returns false, leaving the list as it was, when the
// system has no such device or cannot be asked (no sound server). With
// APrefix each line is "video=" or "audio=" followed by the name.
// Two devices with the same name are listed twice.
bool EnumDirectShowInputDevices(std::vector<std::string> &ADevices, TDeviceType AType, bool APrefix);

// The /dev/video path of the camera listed under this name (with or without
// the "video=" prefix); empty when no such camera is present.
std::string VideoDevicePathFromName(const std::string &AName);
