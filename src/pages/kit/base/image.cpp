#include "pages/kit/base/image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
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

// Taps of one axis: for each destination index, four source indices and weights, and the first
// tap's index before it is clamped to the picture.
struct axis_taps {
    std::vector<int> index;
    std::vector<float> weight;
    std::vector<int> first;
};

axis_taps make_taps(int dst, float src0, float src_span, int src_size) {
    axis_taps t;
    t.index.resize(static_cast<size_t>(dst) * 4);
    t.weight.resize(static_cast<size_t>(dst) * 4);
    t.first.resize(static_cast<size_t>(dst));
    const float step = src_span / dst;
    for (int i = 0; i < dst; i++) {
        float f = src0 + (i + 0.5f) * step - 0.5f;
        int base = static_cast<int>(std::floor(f));
        cubic_weights(f - base, &t.weight[4 * i]);
        t.first[i] = base - 1;
        for (int k = 0; k < 4; k++) t.index[4 * i + k] = std::clamp(base - 1 + k, 0, src_size - 1);
    }
    return t;
}

// Each output row reads four source rows, and those move down monotonically: a ring of four
// resized rows holds them, each source row resized once, instead of a float copy of the whole
// picture. `resize(y, dst)` fills one slot.
template <class Resize>
class row_ring {
public:
    row_ring(size_t row_floats, Resize resize)
        : m_row_floats(row_floats), m_ring(row_floats * kRing), m_resize(resize) {}

    // The four resized rows output row j reads. Four taps span at most four neighbouring rows
    // (clamped at the edges), so they never evict one another.
    void taps(const axis_taps& ty, int j, const float* rows[4]) {
        for (int k = 0; k < 4; k++) rows[k] = row(ty.index[4 * j + k]);
    }

private:
    static constexpr int kRing = 4;  // the vertical taps

    const float* row(int y) {
        float* dst = &m_ring[static_cast<size_t>(y % kRing) * m_row_floats];
        if (m_held[y % kRing] != y) {
            m_held[y % kRing] = y;
            m_resize(y, dst);
        }
        return dst;
    }

    size_t m_row_floats;
    std::vector<float> m_ring;
    int m_held[kRing] = {-1, -1, -1, -1};  // the source row in each slot
    Resize m_resize;
};

// Where the resized rows go: rows dy0 onwards of a picture from column dx0, or a band of rows
// reused from the top, handed to a sink each time it is full and at the end.
class row_target {
public:
    row_target(image_base* out, int dx0, int dy0, int channels)
        : m_out(out), m_offset(static_cast<size_t>(dx0) * channels), m_dy0(dy0) {}
    row_target(image_base* band, const std::function<void(int, int)>* sink)
        : m_out(band), m_offset(0), m_dy0(0), m_band(band->m_height), m_sink(sink) {}

    uint8_t* row(int j) { return m_out->scanline(m_band ? j % m_band : m_dy0 + j) + m_offset; }
    // Row j of dh is written.
    void done(int j, int dh) {
        if (m_band && ((j + 1) % m_band == 0 || j + 1 == dh))
            (*m_sink)(j - j % m_band, j % m_band + 1);
    }

private:
    image_base* m_out;
    size_t m_offset;
    int m_dy0;
    int m_band = 0;  // 0: the whole picture at once
    const std::function<void(int, int)>* m_sink = nullptr;
};

bool s_portable_only = false;  // test seam: the SSE2 and plain loops even where AVX2 runs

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

#if defined(__x86_64__)
// RGB rows resized across eight destination pixels at a time, each colour in its own plane: the
// eight pixels' first taps lie within eight source pixels of one another, so one load and one
// permute give a tap of all eight. Planes are padded with copies of the edge pixels, which
// stands for the clamp of the indices. Sums keep the plain loop's order, and no fused
// multiply-add is enabled, so the bytes are the same as the other paths'.
constexpr int kGroup = 8;
constexpr int kMaxPad = 64;  // beyond this the portable loops serve

struct planar_plan {
    int groups = 0;             // whole groups of eight destination pixels
    int pad_left = 0;           // edge copies before the first source pixel
    int plane_len = 0;          // floats a source plane, its pads included
    std::vector<int> rel;       // per group: each pixel's first tap less the group's first
    std::vector<float> weight;  // per group and tap: the eight pixels' weights
};

bool plan_planar(const axis_taps& tx, int dw, int src_width, planar_plan* p) {
    p->groups = dw / kGroup;
    int lowest = 0, highest = src_width - 1;
    p->rel.resize(static_cast<size_t>(p->groups) * kGroup);
    p->weight.resize(static_cast<size_t>(p->groups) * 4 * kGroup);
    for (int g = 0; g < p->groups; g++) {
        const int i = g * kGroup, first = tx.first[i];
        for (int j = 0; j < kGroup; j++) {
            const int rel = tx.first[i + j] - first;
            if (rel < 0 || rel >= kGroup)
                return false;
            p->rel[i + j] = rel;
            for (int k = 0; k < 4; k++)
                p->weight[(4 * g + k) * kGroup + j] = tx.weight[4 * (i + j) + k];
        }
        lowest = std::min(lowest, first);
        highest = std::max(highest, first + 3 + kGroup - 1);  // the last tap's window
    }
    p->pad_left = -lowest;
    if (p->pad_left > kMaxPad || highest - (src_width - 1) > kMaxPad)
        return false;
    p->plane_len = p->pad_left + highest + 1;
    return true;
}

bool have_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// One RGB source row into three padded float planes.
__attribute__((target("avx2"))) void widen_planar(const uint8_t* src, int w, int pad, int len,
                                                  float* r, float* g, float* b) {
    float* planes[3] = {r, g, b};
    const __m128i split =
        _mm_setr_epi8(0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11, -128, -128, -128, -128);
    int x = 0;
    // Two 16-byte loads cover eight pixels; the second reads four bytes past them.
    for (; 3 * x + 28 <= 3 * w; x += kGroup) {
        const __m128i a =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * x)), split);
        const __m128i c = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * x + 12)), split);
        const __m128i rg = _mm_unpacklo_epi32(a, c), bb = _mm_unpackhi_epi32(a, c);
        _mm256_storeu_ps(r + pad + x, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(rg)));
        _mm256_storeu_ps(g + pad + x,
                         _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(rg, 8))));
        _mm256_storeu_ps(b + pad + x, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bb)));
    }
    for (; x < w; x++) {
        for (int c = 0; c < 3; c++) planes[c][pad + x] = src[3 * x + c];
    }
    for (float* p : planes) {
        std::fill(p, p + pad, p[pad]);
        std::fill(p + pad + w, p + len, p[pad + w - 1]);
    }
}

// Sixteen floats to bytes as the portable loop rounds them: the clamp is left to the saturating
// packs, as the sums stay far inside 16 bits.
__attribute__((target("avx2"))) __m128i to_bytes16(__m256 lo, __m256 hi) {
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256i words = _mm256_packs_epi32(_mm256_cvttps_epi32(_mm256_add_ps(lo, half)),
                                             _mm256_cvttps_epi32(_mm256_add_ps(hi, half)));
    const __m256i ordered = _mm256_permute4x64_epi64(words, 0xD8);
    return _mm_packus_epi16(_mm256_castsi256_si128(ordered), _mm256_extracti128_si256(ordered, 1));
}

// One RGB source row resized across into three planes of `stride` floats; `source` holds the
// padded source planes.
__attribute__((target("avx2"))) void resize_row_planar(const uint8_t* src, int w,
                                                       const axis_taps& tx, int dw,
                                                       const planar_plan& plan, float* source,
                                                       size_t stride, float* dst) {
    const int pad = plan.pad_left;
    const size_t plane_len = static_cast<size_t>(plan.plane_len);
    const float* sp[3] = {source, source + plane_len, source + 2 * plane_len};
    widen_planar(src, w, pad, plan.plane_len, source, source + plane_len, source + 2 * plane_len);
    for (int g = 0; g < plan.groups; g++) {
        const int i = g * kGroup;
        const __m256i rel = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&plan.rel[i]));
        const float* wt = &plan.weight[static_cast<size_t>(4 * g) * kGroup];
        const __m256 w0 = _mm256_loadu_ps(wt), w1 = _mm256_loadu_ps(wt + kGroup),
                     w2 = _mm256_loadu_ps(wt + 2 * kGroup), w3 = _mm256_loadu_ps(wt + 3 * kGroup);
        const size_t at = static_cast<size_t>(pad + tx.first[i]);
        for (int c = 0; c < 3; c++) {
            const float* p = sp[c] + at;
            __m256 v = _mm256_mul_ps(w0, _mm256_permutevar8x32_ps(_mm256_loadu_ps(p), rel));
            v = _mm256_add_ps(
                v, _mm256_mul_ps(w1, _mm256_permutevar8x32_ps(_mm256_loadu_ps(p + 1), rel)));
            v = _mm256_add_ps(
                v, _mm256_mul_ps(w2, _mm256_permutevar8x32_ps(_mm256_loadu_ps(p + 2), rel)));
            v = _mm256_add_ps(
                v, _mm256_mul_ps(w3, _mm256_permutevar8x32_ps(_mm256_loadu_ps(p + 3), rel)));
            _mm256_storeu_ps(dst + c * stride + i, v);
        }
    }
    for (int i = plan.groups * kGroup; i < dw; i++) {
        const int* ix = &tx.index[4 * i];
        const float* wt = &tx.weight[4 * i];
        for (int c = 0; c < 3; c++) {
            const float* p = sp[c] + pad;
            dst[c * stride + i] =
                wt[0] * p[ix[0]] + wt[1] * p[ix[1]] + wt[2] * p[ix[2]] + wt[3] * p[ix[3]];
        }
    }
}

__attribute__((target("avx2"))) __m256 sum8(const float* r0, const float* r1, const float* r2,
                                            const float* r3, __m256 w0, __m256 w1, __m256 w2,
                                            __m256 w3, size_t at) {
    __m256 v = _mm256_mul_ps(w0, _mm256_loadu_ps(r0 + at));
    v = _mm256_add_ps(v, _mm256_mul_ps(w1, _mm256_loadu_ps(r1 + at)));
    v = _mm256_add_ps(v, _mm256_mul_ps(w2, _mm256_loadu_ps(r2 + at)));
    return _mm256_add_ps(v, _mm256_mul_ps(w3, _mm256_loadu_ps(r3 + at)));
}

__attribute__((target("avx2"))) void resample_rgb_avx2(row_target* out, int dw, int dh,
                                                       const image_base* in, const axis_taps& tx,
                                                       const axis_taps& ty,
                                                       const planar_plan& plan) {
    const int w = in->m_width;
    std::vector<float> source(static_cast<size_t>(plan.plane_len) * 3);
    // A resized row: three planes of dw floats, each rounded up to sixteen (zeros past dw).
    const size_t stride = (static_cast<size_t>(dw) + 15) & ~size_t(15);
    auto resize = [&](int y, float* dst) {
        resize_row_planar(in->scanline(y), w, tx, dw, plan, source.data(), stride, dst);
    };
    row_ring<decltype(resize)> ring(stride * 3, resize);
    // Byte n of a 48-byte run of sixteen pixels is colour n % 3 of pixel n / 3.
    __m128i pick[3][3];
    for (int block = 0; block < 3; block++) {
        for (int c = 0; c < 3; c++) {
            alignas(16) int8_t m[16];
            for (int n = 0; n < 16; n++) {
                const int at = block * 16 + n;
                m[n] = at % 3 == c ? static_cast<int8_t>(at / 3) : int8_t(-128);
            }
            pick[block][c] = _mm_load_si128(reinterpret_cast<const __m128i*>(m));
        }
    }
    for (int j = 0; j < dh; j++) {
        const float* wy = &ty.weight[4 * j];
        const float* r[4];
        ring.taps(ty, j, r);
        const float *r0 = r[0], *r1 = r[1], *r2 = r[2], *r3 = r[3];
        uint8_t* dst = out->row(j);
        const __m256 w0 = _mm256_set1_ps(wy[0]), w1 = _mm256_set1_ps(wy[1]),
                     w2 = _mm256_set1_ps(wy[2]), w3 = _mm256_set1_ps(wy[3]);
        int i = 0;
        for (; i + 16 <= dw; i += 16) {
            __m128i bytes[3];
            for (int c = 0; c < 3; c++) {
                const size_t at = c * stride + static_cast<size_t>(i);
                bytes[c] = to_bytes16(sum8(r0, r1, r2, r3, w0, w1, w2, w3, at),
                                      sum8(r0, r1, r2, r3, w0, w1, w2, w3, at + 8));
            }
            for (int block = 0; block < 3; block++) {
                const __m128i v =
                    _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(bytes[0], pick[block][0]),
                                              _mm_shuffle_epi8(bytes[1], pick[block][1])),
                                 _mm_shuffle_epi8(bytes[2], pick[block][2]));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i + 16 * block), v);
            }
        }
        for (; i < dw; i++) {
            for (int c = 0; c < 3; c++) {
                const size_t at = c * stride + static_cast<size_t>(i);
                dst[3 * i + c] =
                    to_byte(wy[0] * r0[at] + wy[1] * r1[at] + wy[2] * r2[at] + wy[3] * r3[at]);
            }
        }
        out->done(j, dh);
    }
}
#endif

// The resize of the source rectangle into dw x dh pixels, rows to `out`. Separable: rows first,
// then columns.
void resample_into(row_target* out, int dw, int dh, const image_base* in, int channels, float x0,
                   float y0, float x1, float y1) {
    const axis_taps tx = make_taps(dw, x0, x1 - x0, in->m_width);
    const axis_taps ty = make_taps(dh, y0, y1 - y0, in->m_height);
#if defined(__x86_64__)
    planar_plan plan;
    if (channels == 3 && !s_portable_only && have_avx2() &&
        plan_planar(tx, dw, in->m_width, &plan)) {
        resample_rgb_avx2(out, dw, dh, in, tx, ty, plan);
        return;
    }
#endif
    const size_t row_floats = static_cast<size_t>(dw) * channels;
    std::vector<float> lanes(static_cast<size_t>(in->m_width) * 4);
    auto resize = [&](int y, float* dst) {
        resize_row(in->scanline(y), in->m_width, channels, tx, dw, dst, lanes.data());
    };
    row_ring<decltype(resize)> ring(row_floats, resize);
    for (int j = 0; j < dh; j++) {
        const float* w = &ty.weight[4 * j];
        const float* r[4];
        ring.taps(ty, j, r);
        const float *r0 = r[0], *r1 = r[1], *r2 = r[2], *r3 = r[3];
        uint8_t* dst = out->row(j);
        size_t k = 0;
#if defined(__SSE2__)
        // Four at a time, the same products and sums in the same order as below.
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
#endif
        for (; k < row_floats; k++) {
            dst[k] = to_byte(w[0] * r0[k] + w[1] * r1[k] + w[2] * r2[k] + w[3] * r3[k]);
        }
        out->done(j, dh);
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
    row_target target(out, dx0, dy0, channels);
    resample_into(&target, dw, dh, in, channels, x0, y0, x1, y1);
}

void resample_bands(image_base* band, int dw, int dh, const image_base* in, float x0, float y0,
                    float x1, float y1, const std::function<void(int, int)>& sink) {
    if (!band || !in || in->m_width <= 0 || in->m_height <= 0 || dw <= 0 || dh <= 0 ||
        band->m_width != dw || band->m_height <= 0)
        return;
    const int channels = in->m_pitch / in->m_width;
    row_target target(band, &sink);
    resample_into(&target, dw, dh, in, channels, x0, y0, x1, y1);
}

void force_portable_resample(bool on) {
    s_portable_only = on;
}

}  // namespace image
}  // namespace swfkit
