// The cameras of this computer: the V4L2 devices that can capture video,
// named by their card name (what FFmpeg's v4l2 input is opened with is the
// device path, so a name can be turned back into its path).
#pragma once

#include <string>
#include <vector>

namespace v4l2 {

struct V4L2Device {
    std::string Path;  // "/dev/video0"
    std::string Card;  // the driver's card name, e.g. "Integrated Camera"
};

// The video capture devices among dir/video*, in the order of their numbers.
// Nodes that cannot be opened or queried, and nodes that only output video or
// carry metadata, are left out.
std::vector<V4L2Device> ListCaptureDevices(const std::string &dir = "/dev");

// The path of the first capture device with this card name; empty if none.
std::string DevicePathFromCard(const std::string &card, const std::string &dir = "/dev");

}  // namespace v4l2
