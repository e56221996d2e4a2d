/*
 * Converts pictures between pixel formats and sizes. A wrapper picks one of two converters at
 * Init: a general one over libswscale, or a same-size I420 to RGB 5:6:5 one that uses look-up
 * tables, with an SSE2 path that must give the same pixels. Init comes first, as it sets the
 * formats and sizes and allocates the output buffer; the conversion calls then fill that buffer
 * and hand out pointers into it. Such a pointer stays the converter's, and its contents last until
 * the next conversion or Init.
 */
#include "media/codec/colorzoom.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "base/log/log.h"
#include "media/codec/colorzoomimp.h"

namespace {

constexpr uint32_t kBufferMargin = 1024;           // room behind every output picture
constexpr int64_t kMaxTablePixelBytes = 27000000;  // 5 bytes a pixel: at most 5,400,000 pixels

AVPixelFormat InputFormat(UCPixFmt f) {
    switch (f) {
        case UCPIX_BGR24:
            return AV_PIX_FMT_BGR24;
        case UCPIX_RGBA:
            return AV_PIX_FMT_RGBA;
        case UCPIX_BGRA:
            return AV_PIX_FMT_BGRA;
        case UCPIX_BGR555:
            return AV_PIX_FMT_BGR555LE;
        case UCPIX_YUYV422:
            return AV_PIX_FMT_YUYV422;
        case UCPIX_UYVY422:
            return AV_PIX_FMT_UYVY422;
        case UCPIX_YUV411P:
            return AV_PIX_FMT_YUV411P;
        case UCPIX_I420:
        case UCPIX_YV12:
            return AV_PIX_FMT_YUV420P;  // YV12 planes are swapped by the caller
        case UCPIX_NV21:
            return AV_PIX_FMT_NV21;
        case UCPIX_NV12:
            return AV_PIX_FMT_NV12;
        case UCPIX_RGB24:
            return AV_PIX_FMT_RGB24;
        default:
            return AV_PIX_FMT_NONE;
    }
}

// Fewer formats can be written than read: UCPIX_BGRA, for one, is accepted as input but gives
// AV_PIX_FMT_NONE here, which makes Init fail.
AVPixelFormat OutputFormat(UCPixFmt f) {
    switch (f) {
        case UCPIX_BGR24:
            return AV_PIX_FMT_BGR24;
        case UCPIX_RGBA:
            return AV_PIX_FMT_RGBA;
        case UCPIX_RGB565:
            return AV_PIX_FMT_RGB565BE;
        case UCPIX_YUYV422:
            return AV_PIX_FMT_YUYV422;
        case UCPIX_I420:
        case UCPIX_YV12:
            return AV_PIX_FMT_YUV420P;
        case UCPIX_RGB24:
            return AV_PIX_FMT_RGB24;
        default:
            return AV_PIX_FMT_NONE;
    }
}

// Packed RGB and NV12 input is read from a padded copy: libswscale may read past a row's end.
// The output side needs no copy of the input with the current libswscale.
bool CopiesInput(UCPixFmt in) {
    return in == UCPIX_BGR24 || in == UCPIX_NV12 || in == UCPIX_RGB24;
}

// The chroma factors of the table converter.
constexpr double kCbB = 1.772, kCbG = 0.34414, kCrG = 0.71414, kCrR = 1.402;

// A factor in 8.24 fixed point, rounded up, split into its high and low 16 bits: for |d| <= 128
// floor(|d| * m) is ((|d| * hi) + (|d| * lo >> 16)) >> 8 in 16-bit lanes, since no |d| * m lies
// within 2^-17 below an integer.
struct Factor {
    uint16_t hi, lo;
    // For 1.772 the fixed value is 29729227, so hi is 453 and lo is 41419. The largest sum, at |d|
    // = 128, is 128 * 453 + 80 = 58064, which still fits an unsigned 16-bit lane. A factor of 2 or
    // more would overflow it.
    explicit Factor(double m) {
        const uint32_t fixed = static_cast<uint32_t>(std::ceil(m * 16777216.0));
        hi = static_cast<uint16_t>(fixed >> 16);
        lo = static_cast<uint16_t>(fixed & 0xFFFF);
    }
    // The table's value, (c - 128) * m cut towards zero, as the vector lanes work it out.
    int32_t Scaled(int c) const {
        // With 1.772 and c = 228, a is 100: 45300 + 63 = 45363, and 45363 >> 8 = 177. The sign is
        // put back last, so c = 28 gives -177 and not the -178 that flooring would give.
        const uint32_t a = static_cast<uint32_t>(std::abs(c - 128));
        const int32_t t = static_cast<int32_t>(((a * hi + ((a * lo) >> 16)) & 0xFFFF) >> 8);
        return c < 128 ? -t : t;
    }
};

#if defined(__SSE2__)
// (d * m) cut towards zero for the eight signed 16-bit lanes of d, |d| <= 128.
inline __m128i ScaleLanes(__m128i d, const Factor& f) {
    // sign is 0 or -1 in each lane. XOR with it and then subtracting it negates just the negative
    // lanes: -100 becomes 99, then 100. The same two steps at the end restore the sign.
    const __m128i sign = _mm_srai_epi16(d, 15);
    const __m128i a = _mm_sub_epi16(_mm_xor_si128(d, sign), sign);
    // The high multiply has to be unsigned because lo may exceed 0x7FFF, as 41419 does. The low
    // multiply gives the same 16 bits for signed and unsigned operands.
    __m128i t = _mm_add_epi16(_mm_mullo_epi16(a, _mm_set1_epi16(static_cast<int16_t>(f.hi))),
                              _mm_mulhi_epu16(a, _mm_set1_epi16(static_cast<int16_t>(f.lo))));
    // The sum can pass 32767, so the shift must be logical; an arithmetic one would take 58064 for
    // a negative number.
    t = _mm_srli_epi16(t, 8);
    return _mm_sub_epi16(_mm_xor_si128(t, sign), sign);
}

// Sixteen pixels of one row: luma plus the per-pixel offsets, clipped to 0..255, packed 5:6:5
// little-endian.
inline void Store565(uint8_t* out, __m128i y, __m128i rLo, __m128i rHi, __m128i gLo, __m128i gHi,
                     __m128i bLo, __m128i bHi) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i yLo = _mm_unpacklo_epi8(y, zero), yHi = _mm_unpackhi_epi8(y, zero);
    // The unsigned saturating pack does the clipping that the clip tables do in ConvertPairs: 277
    // becomes 255 and -20 becomes 0. Green offsets are subtracted, the other two added.
    const __m128i r = _mm_packus_epi16(_mm_add_epi16(yLo, rLo), _mm_add_epi16(yHi, rHi));
    const __m128i g = _mm_packus_epi16(_mm_sub_epi16(yLo, gLo), _mm_sub_epi16(yHi, gHi));
    const __m128i b = _mm_packus_epi16(_mm_add_epi16(yLo, bLo), _mm_add_epi16(yHi, bHi));
    // High byte RRRRRGGG, low byte GGGBBBBB; the 16-bit shifts' spill is masked off per byte.
    const __m128i high = _mm_or_si128(_mm_and_si128(r, _mm_set1_epi8(static_cast<char>(0xF8))),
                                      _mm_and_si128(_mm_srli_epi16(g, 5), _mm_set1_epi8(0x07)));
    const __m128i low = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(g, _mm_set1_epi8(0x1C)), 3),
                                     _mm_and_si128(_mm_srli_epi16(b, 3), _mm_set1_epi8(0x1F)));
    // Interleaving with low first puts the low byte of each pixel at the lower address. The two
    // stores write 32 bytes in all.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(low, high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi8(low, high));
}
#endif

}  // namespace

// ---- CUcVideoColorZoom

CUcVideoColorZoom::CUcVideoColorZoom()
    : m_srcPixelFormat(AV_PIX_FMT_NONE), m_dstPixelFormat(AV_PIX_FMT_NONE) {
    MX_INFO_TRACE("CUcVideoColorZoom::CUcVideoColorZoom"
                  << " this=" << this);
}

CUcVideoColorZoom::~CUcVideoColorZoom() {
    // sws_freeContext accepts null, so an object that was never initialised can be destroyed too.
    sws_freeContext(m_pSwscale);
    MX_INFO_TRACE("CUcVideoColorZoom::~CUcVideoColorZoom"
                  << " this=" << this);
}

RvResult CUcVideoColorZoom::Init(uint16_t srcWidth, uint16_t srcHeight, UCPixFmt in,
                                 int32_t dstWidth, int32_t dstHeight, UCPixFmt out, uint8_t flip,
                                 uint8_t) {
    // The old context is dropped first. If anything below is refused, m_pSwscale stays null and
    // the conversion calls turn the work down instead of running with stale sizes.
    sws_freeContext(m_pSwscale);
    m_pSwscale = nullptr;
    m_dwOutLen = 0;
    m_wSrcWidth = srcWidth;
    m_wSrcHeight = srcHeight;
    m_bFlip = flip;
    m_srcPixelFormat = InputFormat(in);
    m_dstPixelFormat = OutputFormat(out);
    // The target sizes are checked before they are narrowed to 16 bits; without the upper limit
    // 65537 would turn into 1.
    const bool sizesOk = srcWidth > 0 && srcHeight > 0 && dstWidth > 0 && dstHeight > 0 &&
                         dstWidth <= 0xFFFF && dstHeight <= 0xFFFF;
    m_wDstWidth = sizesOk ? static_cast<uint16_t>(dstWidth) : 0;
    m_wDstHeight = sizesOk ? static_cast<uint16_t>(dstHeight) : 0;
    if (sizesOk && m_srcPixelFormat != AV_PIX_FMT_NONE && m_dstPixelFormat != AV_PIX_FMT_NONE) {
        const AVPixelFormat src = static_cast<AVPixelFormat>(m_srcPixelFormat);
        const AVPixelFormat dst = static_cast<AVPixelFormat>(m_dstPixelFormat);
        // Chroma rows come from the format itself (4:1:1 keeps full-height chroma).
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(src);
        // The flip needs the last row of each plane, and subsampled chroma has fewer rows, rounded
        // up: a 4:2:0 picture of height 481 has 241 chroma rows. Planes 0 and 3 have the full
        // height.
        for (int i = 0; i < 4; ++i) {
            m_iPlaneRows[i] =
                (i == 1 || i == 2) ? AV_CEIL_RSHIFT(srcHeight, desc->log2_chroma_h) : srcHeight;
        }
        // Size with no row padding, the least that the packed overload accepts: 640x480 I420 needs
        // 460800 bytes.
        m_dwSrcSize = static_cast<uint32_t>(av_image_get_buffer_size(src, srcWidth, srcHeight, 1));
        // Four bytes a pixel is enough for RGBA, the widest output format. The plane pointers in
        // m_outFrame are set after this, since assign may move the storage.
        m_outBuf.assign(size_t(m_wDstWidth) * 4 * m_wDstHeight + kBufferMargin, 0);
        memset(&m_outFrame, 0, sizeof m_outFrame);
        av_image_fill_arrays(m_outFrame.data, m_outFrame.linesize, m_outBuf.data(), dst,
                             m_wDstWidth, m_wDstHeight, 1);
        m_dwOutLen =
            static_cast<uint32_t>(av_image_get_buffer_size(dst, m_wDstWidth, m_wDstHeight, 1));
        // This matters to the packed overload alone; the two frame overloads read the caller's
        // planes directly.
        m_bCopyInput = CopiesInput(in);
        if (m_bCopyInput)
            m_inCopy.assign(size_t(srcWidth) * 4 * srcHeight + kBufferMargin, 0);
        m_pSwscale = sws_getContext(srcWidth, srcHeight, src, m_wDstWidth, m_wDstHeight, dst,
                                    SWS_BICUBIC, nullptr, nullptr, nullptr);
    }
    const RvResult rv = m_pSwscale ? RV_OK : RV_ERROR_FAILURE;
    MX_INFO_TRACE("CUcVideoColorZoom::Init m_wSrcWidth "
                  << m_wSrcWidth << " m_wSrcHeight " << m_wSrcHeight
                  << " m_srcPixelFormat = " << m_srcPixelFormat << " m_wDstWidth = " << m_wDstWidth
                  << " m_wDstHeight " << m_wDstHeight << " m_dstPixelFormat " << m_dstPixelFormat
                  << " rv " << rv << ",m_pSwscale=" << static_cast<const void*>(m_pSwscale)
                  << ",outColur=" << out << ",inColor=" << in << " this=" << this);
    return rv;
}

// Runs one whole picture through the context into m_outBuf and returns what sws_scale returns,
// negative on error. The caller must have checked m_pSwscale.
int CUcVideoColorZoom::Scale(const ucvideframe& in) {
    const uint8_t* src[4];
    int stride[4];
    for (int i = 0; i < 4; ++i) {
        src[i] = in.data[i];
        stride[i] = in.linesize[i];
        if (m_bFlip && src[i]) {
            // The flip needs no extra copy: each plane starts at its last row and walks up. With
            // 480 rows of 1920 bytes the start moves by 479 * 1920 = 919680 bytes and the stride
            // becomes -1920. Null planes are left alone, as an offset would make them look valid.
            src[i] += ptrdiff_t(m_iPlaneRows[i] - 1) * stride[i];
            stride[i] = -stride[i];
        }
    }
    return sws_scale(m_pSwscale, src, stride, 0, m_wSrcHeight, m_outFrame.data,
                     m_outFrame.linesize);
}

RvResult CUcVideoColorZoom::ConvertColorSpace(const ucvideframe& in, ucvideframe*& out) {
    MX_ASSERT_RETURN(m_pSwscale, RV_ERROR_FAILURE);
    MX_ASSERT_RETURN(out, RV_ERROR_FAILURE);
    if (Scale(in) <= 0)
        return RV_ERROR_FAILURE;
    *out = m_outFrame;
    return RV_OK;
}

RvResult CUcVideoColorZoom::ConvertColorSpace(const ucvideframe& in, uint8_t*& out,
                                              uint32_t& outLen) {
    MX_ASSERT_RETURN(m_pSwscale, RV_ERROR_FAILURE);
    ucvideframe frame = in;
    // None of the input formats that InputFormat maps to has a fourth plane, so whatever the
    // caller left in that entry is kept away from the flip and from sws_scale.
    frame.data[3] = nullptr;
    frame.linesize[3] = 0;
    if (Scale(frame) < 0)
        return RV_ERROR_FAILURE;
    // The planes were laid out without padding, so the buffer start and m_dwOutLen describe one
    // contiguous packed picture.
    out = m_outBuf.data();
    outLen = m_dwOutLen;
    return RV_OK;
}

RvResult CUcVideoColorZoom::ConvertColorSpace(const uint8_t* in, uint32_t len, uint8_t*& out,
                                              uint32_t& outLen) {
    MX_ASSERT_RETURN(m_pSwscale, RV_ERROR_FAILURE);
    // A longer buffer is accepted; bytes past the packed picture size are not part of the picture.
    if (!in || len < m_dwSrcSize) {
        MX_ERROR_TRACE("CUcVideoColorZoom::ConvertColorSpace, short picture len="
                       << len << " need=" << m_dwSrcSize << " this=" << this);
        return RV_ERROR_FAILURE;
    }
    if (m_bCopyInput) {
        // The copy buffer only grows here, and the margin is added on top of len so that there is
        // readable memory behind the last row. The resize must come before the plane pointers are
        // worked out, as it may move the storage.
        if (m_inCopy.size() < size_t(len) + kBufferMargin)
            m_inCopy.resize(size_t(len) + kBufferMargin);
        memcpy(m_inCopy.data(), in, len);
        in = m_inCopy.data();
    }
    ucvideframe frame = {};
    // Derives the plane pointers and strides from the format and the source size, with no row
    // padding. The input has to be laid out the same way.
    av_image_fill_arrays(frame.data, frame.linesize, in,
                         static_cast<AVPixelFormat>(m_srcPixelFormat), m_wSrcWidth, m_wSrcHeight,
                         1);
    if (Scale(frame) < 0)
        return RV_ERROR_FAILURE;
    out = m_outBuf.data();
    outLen = m_dwOutLen;
    return RV_OK;
}

// ---- CUcVideoColorZoom420To565

CUcVideoColorZoom420To565::CUcVideoColorZoom420To565() {
    const Factor cbB(kCbB), cbG(kCbG), crG(kCrG), crR(kCrR);
    m_bVector = true;
    // Fills the chroma offsets, cut towards zero by the cast, and checks the vector arithmetic
    // against them for all 256 chroma bytes. A single difference switches the vector path off, so
    // both paths give equal pixels.
    for (int c = 0; c < 256; ++c) {
        m_CbB[c] = static_cast<int32_t>((c - 128) * kCbB);
        m_CbG[c] = static_cast<int32_t>((c - 128) * kCbG);
        m_CrG[c] = static_cast<int32_t>((c - 128) * kCrG);
        m_CrR[c] = static_cast<int32_t>((c - 128) * kCrR);
        m_bVector = m_bVector && cbB.Scaled(c) == m_CbB[c] && cbG.Scaled(c) == m_CbG[c] &&
                    crG.Scaled(c) == m_CrG[c] && crR.Scaled(c) == m_CrR[c];
    }
#if !defined(__SSE2__)
    // Must be false without SSE2: Convert would otherwise leave the whole groups of eight pairs to
    // a vector loop that is not compiled in, and those pixels would never be written.
    m_bVector = false;
#endif
    // Index i stands for the value i - 256, so the tables cover -256..511. Luma plus offset stays
    // inside: blue, the widest, spans -226..480. Entries are already shifted into place, so a
    // pixel is three of them ORed together; 200 gives 0xC800, 0x0640 and 0x0019.
    for (int i = 0; i < 768; ++i) {
        const int v = i - 256;
        m_clipR[i] = v < 0 ? 0 : v > 255 ? 0xF800 : uint16_t((v >> 3) << 11);
        m_clipG[i] = v < 0 ? 0 : v > 255 ? 0x07E0 : uint16_t((v >> 2) << 5);
        m_clipB[i] = v < 0 ? 0 : v > 255 ? 0x001F : uint16_t(v >> 3);
    }
}

CUcVideoColorZoom420To565::~CUcVideoColorZoom420To565() {
    MX_INFO_TRACE("CUcVideoColorZoomWrapper ~~~~CUcVideoColorZoom420To565"
                  << " this=" << this);
}

// Formats, target size and flip are ignored here. The wrapper picks this class after checking the
// formats and that the sizes match.
RvResult CUcVideoColorZoom420To565::Init(uint16_t srcWidth, uint16_t srcHeight, UCPixFmt, int32_t,
                                         int32_t, UCPixFmt, uint8_t, uint8_t) {
    m_iWidth = srcWidth;
    m_iHeight = srcHeight;
    // Worked out in 64 bits, as two 16-bit sides times 5 can exceed 32 bits.
    const int64_t bytes = int64_t(srcWidth) * srcHeight * 5;
    MX_INFO_TRACE("CUcVideoColorZoomWrapper CUcVideoColorZoom420To565 srcw "
                  << srcWidth << " srch " << srcHeight << " outw " << srcWidth << " outh "
                  << srcHeight << " m_iBufferSize " << bytes << " this=" << this);
    // 1920x1080 comes to 10,368,000 and passes; 3840x2160 comes to 41,472,000 and is refused.
    if (bytes == 0 || bytes > kMaxTablePixelBytes)
        return RV_ERROR_FAILURE;
    // An equal byte count keeps the buffer. The output takes 2 of the 5 bytes reserved for each
    // pixel.
    if (bytes != m_iBufferSize) {
        m_buf.assign(size_t(bytes), 0);
        m_iBufferSize = static_cast<int>(bytes);
    }
    return RV_OK;
}

void CUcVideoColorZoom420To565::ConvertPairs(const uint8_t* __restrict y0,
                                             const uint8_t* __restrict y1,
                                             const uint8_t* __restrict u,
                                             const uint8_t* __restrict v, uint8_t* __restrict o0,
                                             uint8_t* __restrict o1, int from, int to) const {
    // Moved to the entry for value 0, so that negative indexes down to -256 are valid.
    const uint16_t* const clipR = m_clipR + 256;
    const uint16_t* const clipG = m_clipG + 256;
    const uint16_t* const clipB = m_clipB + 256;
    for (int col = from; col < to; ++col) {
        // One chroma pair serves the 2x2 block: the clip tables are offset once for it.
        const uint16_t* R = clipR + m_CrR[v[col]];
        // Luma 100, Cb 228 and Cr 128 give red 100, green 100 - 34 = 66 and blue 100 + 177 = 277,
        // clipped to 255. The entries 0x6000, 0x0200 and 0x001F combine to 0x621F.
        const uint16_t* G = clipG - (m_CbG[u[col]] + m_CrG[v[col]]);
        const uint16_t* B = clipB + m_CbB[u[col]];
        const int a = y0[2 * col], b = y0[2 * col + 1], c = y1[2 * col], d = y1[2 * col + 1];
        // Two pixels a 32-bit store, the left one in the low half.
        const uint32_t w0 = uint32_t(R[a] | G[a] | B[a]) | (uint32_t(R[b] | G[b] | B[b]) << 16);
        const uint32_t w1 = uint32_t(R[c] | G[c] | B[c]) | (uint32_t(R[d] | G[d] | B[d]) << 16);
        // memcpy puts no alignment demand on the output rows. The left pixel comes first in memory
        // on a little-endian machine, which matches the order Store565 writes.
        memcpy(o0 + 4 * col, &w0, 4);
        memcpy(o1 + 4 * col, &w1, 4);
    }
}

void CUcVideoColorZoom420To565::Convert(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                        int yStride, int cStride) {
    uint8_t* const out = m_buf.data();
    const int pairs = m_iWidth / 2;
    const int outStride = m_iWidth * 2;
    constexpr int kLanePairs = 8;  // sixteen pixels of a row a step
    // The vector loop takes whole groups of eight pairs, so its loads stay within the row. A width
    // of 360 has 180 pairs: 176 go through the vector loop and 4 through ConvertPairs.
    const int vectorPairs = m_bVector ? pairs - pairs % kLanePairs : 0;
#if defined(__SSE2__)
    const Factor cbB(kCbB), cbG(kCbG), crG(kCrG), crR(kCrR);
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(128);
#endif
    // Two luma rows share one chroma row, so rows are handled in twos. With an odd height the last
    // row is not converted, and with an odd width neither is the last column.
    for (int row = 0; row + 1 < m_iHeight; row += 2) {
        // The offsets are signed and pointer-sized, so negative strides work for pictures stored
        // bottom up.
        const uint8_t* y0 = y + ptrdiff_t(row) * yStride;
        const uint8_t* y1 = y0 + yStride;
        const uint8_t* ur = u + ptrdiff_t(row / 2) * cStride;
        const uint8_t* vr = v + ptrdiff_t(row / 2) * cStride;
        uint8_t* o0 = out + ptrdiff_t(row) * outStride;
        uint8_t* o1 = o0 + outStride;
#if defined(__SSE2__)
        for (int col = 0; col < vectorPairs; col += kLanePairs) {
            // Eight chroma bytes are widened to 16 bits and centred on zero, giving the -128..127
            // range ScaleLanes needs.
            const __m128i cb = _mm_sub_epi16(
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ur + col)),
                                  zero),
                half);
            const __m128i cr = _mm_sub_epi16(
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(vr + col)),
                                  zero),
                half);
            const __m128i r = ScaleLanes(cr, crR);
            // The two green parts are cut towards zero one by one before they are added, as the
            // tables do; scaling their sum could differ by one.
            const __m128i g = _mm_add_epi16(ScaleLanes(cb, cbG), ScaleLanes(cr, crG));
            const __m128i b = ScaleLanes(cb, cbB);
            // Each chroma value serves two neighbouring pixels.
            const __m128i rLo = _mm_unpacklo_epi16(r, r), rHi = _mm_unpackhi_epi16(r, r);
            const __m128i gLo = _mm_unpacklo_epi16(g, g), gHi = _mm_unpackhi_epi16(g, g);
            const __m128i bLo = _mm_unpacklo_epi16(b, b), bHi = _mm_unpackhi_epi16(b, b);
            Store565(o0 + 4 * col, _mm_loadu_si128(reinterpret_cast<const __m128i*>(y0 + 2 * col)),
                     rLo, rHi, gLo, gHi, bLo, bHi);
            Store565(o1 + 4 * col, _mm_loadu_si128(reinterpret_cast<const __m128i*>(y1 + 2 * col)),
                     rLo, rHi, gLo, gHi, bLo, bHi);
        }
#endif
        // Finishes the pairs behind the last whole group, or the entire row when the vector path
        // is off, as vectorPairs is then 0.
        ConvertPairs(y0, y1, ur, vr, o0, o1, vectorPairs, pairs);
    }
}

RvResult CUcVideoColorZoom420To565::ConvertColorSpace(const ucvideframe& in, ucvideframe*& out) {
    if (m_buf.empty() || !out)
        return RV_ERROR_FAILURE;
    // Both chroma planes are walked with linesize[1], so the V plane must have the same stride as
    // the U plane.
    Convert(in.data[0], in.data[1], in.data[2], in.linesize[0], in.linesize[1]);
    // The output is one packed plane; clearing the struct leaves null pointers and zero strides in
    // the other entries.
    memset(out, 0, sizeof *out);
    out->data[0] = m_buf.data();
    out->linesize[0] = m_iWidth * 2;
    return RV_OK;
}

RvResult CUcVideoColorZoom420To565::ConvertColorSpace(const ucvideframe& in, uint8_t*& out,
                                                      uint32_t& outLen) {
    if (m_buf.empty())
        return RV_ERROR_FAILURE;
    Convert(in.data[0], in.data[1], in.data[2], in.linesize[0], in.linesize[1]);
    out = m_buf.data();
    outLen = uint32_t(m_iWidth) * m_iHeight * 2;
    return RV_OK;
}

RvResult CUcVideoColorZoom420To565::ConvertColorSpace(const uint8_t* in, uint32_t len,
                                                      uint8_t*& out, uint32_t& outLen) {
    if (m_buf.empty())
        return RV_ERROR_FAILURE;
    const uint32_t ySize = uint32_t(m_iWidth) * m_iHeight;
    // Checks for the luma plane plus two chroma planes of half width and half height. For 640x480
    // that is 307200 + 2 * 76800 = 460800 bytes, with U at offset 307200 and V at 384000.
    if (!in || len < ySize + 2 * uint32_t(m_iWidth / 2) * (m_iHeight / 2))
        return RV_ERROR_FAILURE;
    Convert(in, in + ySize, in + ySize + ySize / 4, m_iWidth, m_iWidth / 2);
    out = m_buf.data();
    outLen = ySize * 2;
    return RV_OK;
}

// ---- CUcVideoColorZoomWrapper

CUcVideoColorZoomWrapper::CUcVideoColorZoomWrapper() {
    MX_INFO_TRACE("CUcVideoColorZoomWrapper::CUcVideoColorZoomWrapper()"
                  << " this=" << this);
}

CUcVideoColorZoomWrapper::~CUcVideoColorZoomWrapper() {
    delete m_pColorSpace;
}

RvResult CUcVideoColorZoomWrapper::Init(uint16_t srcWidth, uint16_t srcHeight, UCPixFmt in,
                                        int32_t dstWidth, int32_t dstHeight, UCPixFmt out,
                                        uint8_t flip, uint8_t unused) {
    // A new converter is made on each Init, so output pointers from the earlier one are dead from
    // here on.
    delete m_pColorSpace;
    m_pColorSpace = nullptr;
    // All four conditions must hold: 1280x720 I420 to RGB 5:6:5 at 1280x720 takes the table
    // converter, the same input scaled to 640x360 the general one.
    if (dstWidth == srcWidth && dstHeight == srcHeight && in == UCPIX_I420 && out == UCPIX_RGB565) {
        MX_INFO_TRACE("CUcVideoColorZoomWrapper create 565"
                      << " this=" << this);
        m_pColorSpace = new CUcVideoColorZoom420To565();
        m_bGeneral = false;
    } else {
        m_pColorSpace = new CUcVideoColorZoom();
        m_bGeneral = true;
        MX_INFO_TRACE("CUcVideoColorZoomWrapper create normal srcw "
                      << srcWidth << " srch " << srcHeight << " neww " << dstWidth << " newh "
                      << dstHeight << " inColor " << in << " outColur " << out << ",m_pColorSpace="
                      << static_cast<const void*>(m_pColorSpace) << " this=" << this);
    }
    // The converter is kept even if its Init fails. Being new, it then has no context or no
    // buffer, and its own checks refuse the conversions.
    return m_pColorSpace->Init(srcWidth, srcHeight, in, dstWidth, dstHeight, out, flip, unused);
}

void CUcVideoColorZoomWrapper::CleanBuffer() {
    if (m_pColorSpace)
        m_pColorSpace->CleanBuffer();
}

RvResult CUcVideoColorZoomWrapper::ConvertColorSpace(const ucvideframe& in, ucvideframe*& out) {
    // Fails until Init has made a converter, as do the other forwarding calls that return a
    // result.
    return m_pColorSpace ? m_pColorSpace->ConvertColorSpace(in, out) : RV_ERROR_FAILURE;
}

RvResult CUcVideoColorZoomWrapper::ConvertColorSpace(const ucvideframe& in, uint8_t*& out,
                                                     uint32_t& outLen) {
    return m_pColorSpace ? m_pColorSpace->ConvertColorSpace(in, out, outLen) : RV_ERROR_FAILURE;
}

RvResult CUcVideoColorZoomWrapper::ConvertColorSpace(const uint8_t* in, uint32_t len, uint8_t*& out,
                                                     uint32_t& outLen) {
    return m_pColorSpace ? m_pColorSpace->ConvertColorSpace(in, len, out, outLen)
                         : RV_ERROR_FAILURE;
}

RvResult CUcVideoColorZoomWrapper::Swscale(const ucvideframe& in, ucvideframe*& out) {
    // The general converter treats this as the frame conversion; the table converter refuses it.
    return m_pColorSpace ? m_pColorSpace->Swscale(in, out) : RV_ERROR_FAILURE;
}

// ---- exported pair

IColorSpaceZoom* CreateColorSpaceZoom() {
    // The caller owns the object, must call Init before converting and gives it back through
    // DestoryColorSpaceZoom.
    return new CUcVideoColorZoomWrapper();
}

int DestoryColorSpaceZoom(IColorSpaceZoom* zoom) {
    // The virtual destructor also frees the inner converter and its buffers. Null is accepted, as
    // delete does nothing for it.
    delete zoom;
    return 0;
}
