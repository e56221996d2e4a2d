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

namespace {

// Taps of one axis: for each destination index, four source indices and weights.
struct axis_taps {
    std::vector<int> index;
    std::vector<float> weight;
};

axis_taps make_taps(int dst, float src0, float src_span, int src_size) {
    axis_taps t;
    t.index.resize(static_cast<size_t>(dst) * 4);
    t.weight.resize(static_cast<size_t>(dst) * 4);
    const float step = src_span / dst;
    for (int i = 0; i < dst; i++) {
        float f = src0 + (i + 0.5f) * step - 0.5f;
        int base = static_cast<int>(std::floor(f));
        cubic_weights(f - base, &t.weight[4 * i]);
        for (int k = 0; k < 4; k++) t.index[4 * i + k] = std::clamp(base - 1 + k, 0, src_size - 1);
    }
    return t;
}

uint8_t to_byte(float v) {
    return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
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
    // Separable: rows first into a float buffer of dw x (source rows), then columns.
    const axis_taps tx = make_taps(dw, x0, x1 - x0, in->m_width);
    const axis_taps ty = make_taps(dh, y0, y1 - y0, in->m_height);
    const int rows = in->m_height;
    std::vector<float> tmp(static_cast<size_t>(dw) * channels * rows);
    for (int y = 0; y < rows; y++) {
        const uint8_t* src = in->scanline(y);
        float* dst = &tmp[static_cast<size_t>(y) * dw * channels];
        for (int i = 0; i < dw; i++) {
            const int* ix = &tx.index[4 * i];
            const float* w = &tx.weight[4 * i];
            for (int c = 0; c < channels; c++) {
                dst[i * channels + c] =
                    w[0] * src[ix[0] * channels + c] + w[1] * src[ix[1] * channels + c] +
                    w[2] * src[ix[2] * channels + c] + w[3] * src[ix[3] * channels + c];
            }
        }
    }
    const size_t row_floats = static_cast<size_t>(dw) * channels;
    for (int j = 0; j < dh; j++) {
        const int* iy = &ty.index[4 * j];
        const float* w = &ty.weight[4 * j];
        const float* r0 = &tmp[iy[0] * row_floats];
        const float* r1 = &tmp[iy[1] * row_floats];
        const float* r2 = &tmp[iy[2] * row_floats];
        const float* r3 = &tmp[iy[3] * row_floats];
        uint8_t* dst = out->scanline(dy0 + j) + dx0 * channels;
        for (size_t k = 0; k < row_floats; k++) {
            dst[k] = to_byte(w[0] * r0[k] + w[1] * r1[k] + w[2] * r2[k] + w[3] * r3[k]);
        }
    }
}

}  // namespace image
}  // namespace swfkit
