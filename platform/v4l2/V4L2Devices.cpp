/*
 * Finds video capture devices by scanning a directory for videoN entries, sorting them by number
 * and asking each node's driver for its capabilities. Nodes that cannot be opened, do not answer
 * or do not capture video are left out. DevicePathFromCard maps a card name back to a path through
 * the same list.
 */
#include "platform/v4l2/V4L2Devices.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace v4l2 {

namespace {

struct Fd {
    explicit Fd(int f) : Value(f) {}
    ~Fd() {
        if (Value >= 0)
            close(Value);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int Value;
};

// The number of a "videoN" node, or -1 for other names.
int NodeNumber(const std::string &name) {
    // "video10" gives 10, while "video", "video0a" and "vbi0" give -1.
    if (name.rfind("video", 0) != 0 || name.size() == 5)
        return -1;
    for (size_t i = 5; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9')
            return -1;
    return std::atoi(name.c_str() + 5);
}

bool QueryCapture(const std::string &path, std::string &card) {
    // A node that cannot be opened is left out of the list.
    Fd fd(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (fd.Value < 0)
        return false;
    v4l2_capability cap{};
    int r;
    // Retries when a signal interrupts the ioctl.
    do
        r = ioctl(fd.Value, VIDIOC_QUERYCAP, &cap);
    while (r < 0 && errno == EINTR);
    if (r < 0)
        return false;
    // A driver with several nodes reports what this node does in device_caps.
    uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)))
        return false;
    // The card field is a fixed-size array that need not end in a NUL, so its length is bounded by
    // the array's size.
    card.assign(reinterpret_cast<const char *>(cap.card), strnlen(reinterpret_cast<const char *>(cap.card), sizeof cap.card));
    return true;
}

}  // namespace

std::vector<V4L2Device> ListCaptureDevices(const std::string &dir) {
    std::vector<std::pair<int, std::string>> nodes;
    std::error_code ec;
    // With the error_code form, a missing or unreadable directory gives an empty list instead of
    // an exception.
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
        int n = NodeNumber(entry.path().filename().string());
        if (n >= 0)
            nodes.emplace_back(n, entry.path().string());
    }
    // Sorts by node number, so video2 comes before video10.
    std::sort(nodes.begin(), nodes.end());
    std::vector<V4L2Device> devices;
    for (const auto &[n, path] : nodes) {
        std::string card;
        if (QueryCapture(path, card))
            devices.push_back({path, card});
    }
    return devices;
}

std::string DevicePathFromCard(const std::string &card, const std::string &dir) {
    // When several nodes report the same card, the one with the lowest number wins; no match gives
    // an empty path.
    for (const V4L2Device &d : ListCaptureDevices(dir))
        if (d.Card == card)
            return d.Path;
    return {};
}

}  // namespace v4l2
