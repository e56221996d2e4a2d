#include "pages/kit/base/image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// Pixels [0, end) of one source row resized across, kChannels (3 or 4) a pixel. The row is first
// widened to floats, a pixel a register (the fourth lane spare for RGB), so a tap is one load;
// the four taps are summed in the order the plain loop uses. The spare lane's float lands on the
// next pixel and is overwritten by it.
template <int kChannels>
void resize_row_lanes(const uint8_t* src, int src_width, const axis_taps& tx, int end, float* dst,
                      float* lanes) {
    const __m128i zero = _mm_setzero_si128();
    for (int x = 0; x < src_width; x++) {
        const uint8_t* s = src + x * kChannels;
        // Assembled in a register: a three-byte copy through memory stalls the load after it.
        uint32_t px = uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16;
        if (kChannels == 4)
            px |= uint32_t(s[3]) << 24;
        const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(px));
        _mm_storeu_ps(lanes + 4 * x,
                      _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero)));
    }
    for (int i = 0; i < end; i++) {
        const int* ix = &tx.index[4 * i];
        const float* w = &tx.weight[4 * i];
        __m128 sum = _mm_mul_ps(_mm_set1_ps(w[0]), _mm_loadu_ps(lanes + 4 * ix[0]));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w[1]), _mm_loadu_ps(lanes + 4 * ix[1])));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w[2]), _mm_loadu_ps(lanes + 4 * ix[2])));
        sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w[3]), _mm_loadu_ps(lanes + 4 * ix[3])));
        _mm_storeu_ps(dst + i * kChannels, sum);
    }
}
#endif

// One source row resized across into dw pixels of floats; `lanes` has room for four floats a
// source pixel.
void resize_row(const uint8_t* src, int src_width, int channels, const axis_taps& tx, int dw,
                float* dst, float* lanes) {
    int i = 0;
#if defined(__SSE2__)
    if (channels == 3) {
        i = dw - 1;  // the last pixel's spare lane would pass the row
        resize_row_lanes<3>(src, src_width, tx, i, dst, lanes);
    } else if (channels == 4) {
        i = dw;
        resize_row_lanes<4>(src, src_width, tx, i, dst, lanes);
    }
#else
    (void)src_width;
    (void)lanes;
#endif
    for (; i < dw; i++) {
        const int* ix = &tx.index[4 * i];
        const float* w = &tx.weight[4 * i];
        for (int c = 0; c < channels; c++) {
            dst[i * channels + c] =
                w[0] * src[ix[0] * channels + c] + w[1] * src[ix[1] * channels + c] +
                w[2] * src[ix[2] * channels + c] + w[3] * src[ix[3] * channels + c];
        }
    }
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
    // Separable: rows first, then columns. Each output row reads four source rows, and those move
    // down monotonically: a ring of four resized rows holds them, each source row resized once,
    // instead of a float copy of the whole picture.
    const axis_taps tx = make_taps(dw, x0, x1 - x0, in->m_width);
    const axis_taps ty = make_taps(dh, y0, y1 - y0, in->m_height);
    const size_t row_floats = static_cast<size_t>(dw) * channels;
    constexpr int kRing = 4;  // the vertical taps
    std::vector<float> ring(row_floats * kRing);
    std::vector<float> lanes(static_cast<size_t>(in->m_width) * 4);
    int held[kRing] = {-1, -1, -1, -1};  // the source row in each slot
    auto row = [&](int y) -> const float* {
        float* dst = &ring[static_cast<size_t>(y % kRing) * row_floats];
        if (held[y % kRing] == y)
            return dst;
        held[y % kRing] = y;
        resize_row(in->scanline(y), in->m_width, channels, tx, dw, dst, lanes.data());
        return dst;
    };
    for (int j = 0; j < dh; j++) {
        const int* iy = &ty.index[4 * j];
        const float* w = &ty.weight[4 * j];
        // Four taps span at most four neighbouring rows (clamped at the edges), so they never
        // evict one another.
        const float* r0 = row(iy[0]);
        const float* r1 = row(iy[1]);
        const float* r2 = row(iy[2]);
        const float* r3 = row(iy[3]);
        uint8_t* dst = out->scanline(dy0 + j) + dx0 * channels;
        size_t k = 0;
#if defined(__SSE2__)
        // Four at a time, the same products and sums in the same order as below.
        const __m128i zero = _mm_setzero_si128();
        const __m128 w0 = _mm_set1_ps(w[0]), w1 = _mm_set1_ps(w[1]), w2 = _mm_set1_ps(w[2]),
                     w3 = _mm_set1_ps(w[3]);
        const __m128 half = _mm_set1_ps(0.5f), top = _mm_set1_ps(255.0f), low = _mm_setzero_ps();
        for (; k + 16 <= row_floats; k += 16) {
            __m128i q[4];
            for (int n = 0; n < 4; n++) {
                const size_t at = k + 4 * static_cast<size_t>(n);
                __m128 v = _mm_mul_ps(w0, _mm_loadu_ps(r0 + at));
                v = _mm_add_ps(v, _mm_mul_ps(w1, _mm_loadu_ps(r1 + at)));
                v = _mm_add_ps(v, _mm_mul_ps(w2, _mm_loadu_ps(r2 + at)));
                v = _mm_add_ps(v, _mm_mul_ps(w3, _mm_loadu_ps(r3 + at)));
                v = _mm_max_ps(_mm_min_ps(_mm_add_ps(v, half), top), low);
                q[n] = _mm_cvttps_epi32(v);
            }
            const __m128i words = _mm_packs_epi32(q[0], q[1]), words2 = _mm_packs_epi32(q[2], q[3]);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), _mm_packus_epi16(words, words2));
        }
        (void)zero;
#endif
        for (; k < row_floats; k++) {
            dst[k] = to_byte(w[0] * r0[k] + w[1] * r1[k] + w[2] * r2[k] + w[3] * r3[k]);
        }
    }
}

}  // namespace image
}  // namespace swfkit
