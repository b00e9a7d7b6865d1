/*
 * Alpha-blends a premultiplied ARGB cursor image into a 32-bit picture, putting the hot spot on
 * the pointer position and skipping every pixel outside the picture.
 */
#include "platform/x11/ScreenSource.h"

namespace x11 {

void BlendCursor(const TCursorImage &c, int originX, int originY, uint8_t *dst, int width, int height, int dstStride) {
    // Top-left of the image inside the picture.
    int left = c.X - c.XHot - originX, top = c.Y - c.YHot - originY;
    for (int y = 0; y < c.Height; ++y) {
        int py = top + y;
        if (py < 0 || py >= height)
            continue;
        auto *row = reinterpret_cast<uint32_t *>(dst + static_cast<ptrdiff_t>(py) * dstStride);
        for (int x = 0; x < c.Width; ++x) {
            int px = left + x;
            if (px < 0 || px >= width)
                continue;
            uint32_t s = c.Pixels[static_cast<size_t>(y) * c.Width + x];
            uint32_t a = s >> 24;
            // A fully transparent pixel leaves the picture as it was.
            if (a == 0)
                continue;
            uint32_t d = row[px];
            // Every pixel written gets 0xFF in its fourth byte.
            uint32_t out = 0xFF000000u;
            // Premultiplied: out = src + dst × (1 − alpha), per colour channel.
            for (int shift = 0; shift < 24; shift += 8) {
                uint32_t sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
                // Adding 127 rounds to nearest: alpha 128, source 100 and picture 200 give 100 +
                // 25527 / 255 = 200; the clamp caps sums above 255.
                uint32_t v = sc + (dc * (255 - a) + 127) / 255;
                out |= (v > 255 ? 255 : v) << shift;
            }
            row[px] = out;
        }
    }
}

}  // namespace x11
