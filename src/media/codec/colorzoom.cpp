#include "media/codec/colorzoom.h"

#include <cstring>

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

}  // namespace

// ---- CUcVideoColorZoom

CUcVideoColorZoom::CUcVideoColorZoom()
    : m_srcPixelFormat(AV_PIX_FMT_NONE), m_dstPixelFormat(AV_PIX_FMT_NONE) {
    MX_INFO_TRACE("CUcVideoColorZoom::CUcVideoColorZoom"
                  << " this=" << this);
}

CUcVideoColorZoom::~CUcVideoColorZoom() {
    sws_freeContext(m_pSwscale);
    MX_INFO_TRACE("CUcVideoColorZoom::~CUcVideoColorZoom"
                  << " this=" << this);
}

RvResult CUcVideoColorZoom::Init(uint16_t srcWidth, uint16_t srcHeight, UCPixFmt in,
                                 int32_t dstWidth, int32_t dstHeight, UCPixFmt out, uint8_t flip,
                                 uint8_t) {
    sws_freeContext(m_pSwscale);
    m_pSwscale = nullptr;
    m_dwOutLen = 0;
    m_wSrcWidth = srcWidth;
    m_wSrcHeight = srcHeight;
    m_bFlip = flip;
    m_srcPixelFormat = InputFormat(in);
    m_dstPixelFormat = OutputFormat(out);
    const bool sizesOk = srcWidth > 0 && srcHeight > 0 && dstWidth > 0 && dstHeight > 0 &&
                         dstWidth <= 0xFFFF && dstHeight <= 0xFFFF;
    m_wDstWidth = sizesOk ? static_cast<uint16_t>(dstWidth) : 0;
    m_wDstHeight = sizesOk ? static_cast<uint16_t>(dstHeight) : 0;
    if (sizesOk && m_srcPixelFormat != AV_PIX_FMT_NONE && m_dstPixelFormat != AV_PIX_FMT_NONE) {
        const AVPixelFormat src = static_cast<AVPixelFormat>(m_srcPixelFormat);
        const AVPixelFormat dst = static_cast<AVPixelFormat>(m_dstPixelFormat);
        // Chroma rows come from the format itself (4:1:1 keeps full-height chroma).
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(src);
        for (int i = 0; i < 4; ++i) {
            m_iPlaneRows[i] =
                (i == 1 || i == 2) ? AV_CEIL_RSHIFT(srcHeight, desc->log2_chroma_h) : srcHeight;
        }
        m_dwSrcSize = static_cast<uint32_t>(av_image_get_buffer_size(src, srcWidth, srcHeight, 1));
        m_outBuf.assign(size_t(m_wDstWidth) * 4 * m_wDstHeight + kBufferMargin, 0);
        memset(&m_outFrame, 0, sizeof m_outFrame);
        av_image_fill_arrays(m_outFrame.data, m_outFrame.linesize, m_outBuf.data(), dst,
                             m_wDstWidth, m_wDstHeight, 1);
        m_dwOutLen =
            static_cast<uint32_t>(av_image_get_buffer_size(dst, m_wDstWidth, m_wDstHeight, 1));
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

int CUcVideoColorZoom::Scale(const ucvideframe& in) {
    const uint8_t* src[4];
    int stride[4];
    for (int i = 0; i < 4; ++i) {
        src[i] = in.data[i];
        stride[i] = in.linesize[i];
        if (m_bFlip && src[i]) {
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
    frame.data[3] = nullptr;
    frame.linesize[3] = 0;
    if (Scale(frame) < 0)
        return RV_ERROR_FAILURE;
    out = m_outBuf.data();
    outLen = m_dwOutLen;
    return RV_OK;
}

RvResult CUcVideoColorZoom::ConvertColorSpace(const uint8_t* in, uint32_t len, uint8_t*& out,
                                              uint32_t& outLen) {
    MX_ASSERT_RETURN(m_pSwscale, RV_ERROR_FAILURE);
    if (!in || len < m_dwSrcSize) {
        MX_ERROR_TRACE("CUcVideoColorZoom::ConvertColorSpace, short picture len="
                       << len << " need=" << m_dwSrcSize << " this=" << this);
        return RV_ERROR_FAILURE;
    }
    if (m_bCopyInput) {
        if (m_inCopy.size() < size_t(len) + kBufferMargin)
            m_inCopy.resize(size_t(len) + kBufferMargin);
        memcpy(m_inCopy.data(), in, len);
        in = m_inCopy.data();
    }
    ucvideframe frame = {};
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
    for (int c = 0; c < 256; ++c) {
        m_CbB[c] = static_cast<int32_t>((c - 128) * 1.772);
        m_CbG[c] = static_cast<int32_t>((c - 128) * 0.34414);
        m_CrG[c] = static_cast<int32_t>((c - 128) * 0.71414);
        m_CrR[c] = static_cast<int32_t>((c - 128) * 1.402);
    }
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

RvResult CUcVideoColorZoom420To565::Init(uint16_t srcWidth, uint16_t srcHeight, UCPixFmt, int32_t,
                                         int32_t, UCPixFmt, uint8_t, uint8_t) {
    m_iWidth = srcWidth;
    m_iHeight = srcHeight;
    const int64_t bytes = int64_t(srcWidth) * srcHeight * 5;
    MX_INFO_TRACE("CUcVideoColorZoomWrapper CUcVideoColorZoom420To565 srcw "
                  << srcWidth << " srch " << srcHeight << " outw " << srcWidth << " outh "
                  << srcHeight << " m_iBufferSize " << bytes << " this=" << this);
    if (bytes == 0 || bytes > kMaxTablePixelBytes)
        return RV_ERROR_FAILURE;
    if (bytes != m_iBufferSize) {
        m_buf.assign(size_t(bytes), 0);
        m_iBufferSize = static_cast<int>(bytes);
    }
    return RV_OK;
}

void CUcVideoColorZoom420To565::Convert(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                        int yStride, int cStride) {
    const uint16_t* const clipR = m_clipR + 256;
    const uint16_t* const clipG = m_clipG + 256;
    const uint16_t* const clipB = m_clipB + 256;
    const int32_t* const crR = m_CrR;
    const int32_t* const cbG = m_CbG;
    const int32_t* const crG = m_CrG;
    const int32_t* const cbB = m_CbB;
    uint8_t* const out = m_buf.data();
    const int pairs = m_iWidth / 2;
    const int outStride = m_iWidth * 2;
    for (int row = 0; row + 1 < m_iHeight; row += 2) {
        const uint8_t* __restrict y0 = y + ptrdiff_t(row) * yStride;
        const uint8_t* __restrict y1 = y0 + yStride;
        const uint8_t* __restrict ur = u + ptrdiff_t(row / 2) * cStride;
        const uint8_t* __restrict vr = v + ptrdiff_t(row / 2) * cStride;
        uint8_t* __restrict o0 = out + ptrdiff_t(row) * outStride;
        uint8_t* __restrict o1 = o0 + outStride;
        for (int col = 0; col < pairs; ++col) {
            // One chroma pair serves the 2x2 block: the clip tables are offset once for it.
            const uint16_t* R = clipR + crR[vr[col]];
            const uint16_t* G = clipG - (cbG[ur[col]] + crG[vr[col]]);
            const uint16_t* B = clipB + cbB[ur[col]];
            const int a = y0[2 * col], b = y0[2 * col + 1], c = y1[2 * col], d = y1[2 * col + 1];
            // Two pixels a 32-bit store, the left one in the low half.
            const uint32_t w0 = uint32_t(R[a] | G[a] | B[a]) | (uint32_t(R[b] | G[b] | B[b]) << 16);
            const uint32_t w1 = uint32_t(R[c] | G[c] | B[c]) | (uint32_t(R[d] | G[d] | B[d]) << 16);
            memcpy(o0 + 4 * col, &w0, 4);
            memcpy(o1 + 4 * col, &w1, 4);
        }
    }
}

RvResult CUcVideoColorZoom420To565::ConvertColorSpace(const ucvideframe& in, ucvideframe*& out) {
    if (m_buf.empty() || !out)
        return RV_ERROR_FAILURE;
    Convert(in.data[0], in.data[1], in.data[2], in.linesize[0], in.linesize[1]);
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
    delete m_pColorSpace;
    m_pColorSpace = nullptr;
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
    return m_pColorSpace->Init(srcWidth, srcHeight, in, dstWidth, dstHeight, out, flip, unused);
}

void CUcVideoColorZoomWrapper::CleanBuffer() {
    if (m_pColorSpace)
        m_pColorSpace->CleanBuffer();
}

RvResult CUcVideoColorZoomWrapper::ConvertColorSpace(const ucvideframe& in, ucvideframe*& out) {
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
    return m_pColorSpace ? m_pColorSpace->Swscale(in, out) : RV_ERROR_FAILURE;
}

// ---- exported pair

IColorSpaceZoom* CreateColorSpaceZoom() {
    return new CUcVideoColorZoomWrapper();
}

int DestoryColorSpaceZoom(IColorSpaceZoom* zoom) {
    delete zoom;
    return 0;
}
