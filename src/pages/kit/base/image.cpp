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

namespace {

// Catmull-Rom weights: sharper than linear, so a picture raised to power-of-two sizes and
// sampled back by GL keeps its edges.
void cubic_weights(float t, float w[4]) {
    const float t2 = t * t, t3 = t2 * t;
    w[0] = -0.5f * t3 + t2 - 0.5f * t;
    w[1] = 1.5f * t3 - 2.5f * t2 + 1;
    w[2] = -1.5f * t3 + 2 * t2 + 0.5f * t;
    w[3] = 0.5f * t3 - 0.5f * t2;
}

}  // namespace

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
    std::vector<int> xi(static_cast<size_t>(dw) * 4);
    std::vector<float> xw(static_cast<size_t>(dw) * 4);
    for (int i = 0; i < dw; i++) {
        float fx = x0 + (i + 0.5f) * sx - 0.5f;
        int ix = static_cast<int>(std::floor(fx));
        cubic_weights(fx - ix, &xw[4 * i]);
        for (int k = 0; k < 4; k++) xi[4 * i + k] = std::clamp(ix - 1 + k, 0, in->m_width - 1);
    }
    for (int j = 0; j < dh; j++) {
        float fy = y0 + (j + 0.5f) * sy - 0.5f;
        int iy = static_cast<int>(std::floor(fy));
        float yw[4];
        cubic_weights(fy - iy, yw);
        const uint8_t* rows[4];
        for (int k = 0; k < 4; k++)
            rows[k] = in->scanline(std::clamp(iy - 1 + k, 0, in->m_height - 1));
        uint8_t* dst = out->scanline(dy0 + j) + dx0 * channels;
        for (int i = 0; i < dw; i++) {
            for (int c = 0; c < channels; c++) {
                float v = 0;
                for (int ky = 0; ky < 4; ky++) {
                    float row = 0;
                    for (int kx = 0; kx < 4; kx++) {
                        row += xw[4 * i + kx] * rows[ky][xi[4 * i + kx] * channels + c];
                    }
                    v += yw[ky] * row;
                }
                dst[i * channels + c] = static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
            }
        }
    }
}

}  // namespace image
}  // namespace swfkit
