#include "pages/kit/base/image.h"

#include <algorithm>
#include <cmath>

namespace swfkit {
namespace image {

void rgba::set_pixel(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    uint8_t* p = scanline(y) + x * 4;
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
}

rgb* create_rgb(int width, int height) {
    return new rgb(width, height);
}
rgba* create_rgba(int width, int height) {
    return new rgba(width, height);
}

void resample(image_base* out, int dx0, int dy0, int dx1, int dy1, const image_base* in, float x0,
              float y0, float x1, float y1) {
    if (!out || !in || in->m_width <= 0 || in->m_height <= 0)
        return;
    const int channels = in->m_pitch / in->m_width;
    const int dw = dx1 - dx0 + 1, dh = dy1 - dy0 + 1;
    if (dw <= 0 || dh <= 0)
        return;
    // Pixel centres of the destination map onto the source rectangle.
    const float sx = (x1 - x0) / dw, sy = (y1 - y0) / dh;
    for (int j = 0; j < dh; j++) {
        float fy = std::clamp(y0 + (j + 0.5f) * sy - 0.5f, 0.0f, in->m_height - 1.0f);
        int iy = static_cast<int>(fy);
        int iy1 = std::min(iy + 1, in->m_height - 1);
        float wy = fy - iy;
        uint8_t* dst = out->scanline(dy0 + j) + dx0 * channels;
        const uint8_t* r0 = in->scanline(iy);
        const uint8_t* r1 = in->scanline(iy1);
        for (int i = 0; i < dw; i++) {
            float fx = std::clamp(x0 + (i + 0.5f) * sx - 0.5f, 0.0f, in->m_width - 1.0f);
            int ix = static_cast<int>(fx);
            int ix1 = std::min(ix + 1, in->m_width - 1);
            float wx = fx - ix;
            for (int c = 0; c < channels; c++) {
                float top = r0[ix * channels + c] * (1 - wx) + r0[ix1 * channels + c] * wx;
                float bot = r1[ix * channels + c] * (1 - wx) + r1[ix1 * channels + c] * wx;
                dst[i * channels + c] = static_cast<uint8_t>(top * (1 - wy) + bot * wy + 0.5f);
            }
        }
    }
}

}  // namespace image
}  // namespace swfkit
