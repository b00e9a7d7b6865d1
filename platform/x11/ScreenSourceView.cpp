// What every screen source can do through Grab: a grab into memory of its
// own, and "everything changed".
#include "platform/x11/ScreenSource.h"

namespace x11 {

bool ScreenSource::GrabView(const TRect &r, TView &view) {
    const int stride = r.Width * 4;
    const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(r.Height);
    if (FViewBuffer.size() < size)
        FViewBuffer.resize(size);
    if (!Grab(r, FViewBuffer.data(), stride))
        return false;
    view = TView{FViewBuffer.data(), stride, r.Width, r.Height};
    return true;
}

TRect ScreenSource::Changes(const TRect &r) { return TRect{0, 0, r.Width, r.Height}; }

}  // namespace x11
