/*
 * Encodes raw pictures to H.264 with x264 and packs the result the way FLV expects it. Opening a
 * context also produces the AVCDecoderConfigurationRecord, so it can be fetched before the first
 * picture. Encoding gathers a picture's slices, with length prefixes, in a buffer the context
 * owns. CFFcodec_uni wraps the context and matches caller tags to output, and CUcVideoCodec_uni in
 * front of it checks the size and brings the input into planar form. Init must come before
 * encoding, and returned pointers stay valid only until the next encode or the close.
 */
#include "media/codec/h264encoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// x264.h needs the fixed-width integer types first.
#include <stdint.h>
extern "C" {
#include <x264.h>
}

#include "base/log/log.h"

namespace {

constexpr uint32_t kMaxGather = 2 * 1024 * 1024;  // a picture's output larger than this is dropped
constexpr uint32_t kGrowMargin = 5000;            // output buffer headroom
constexpr int kMinKeyInterval = 150;
constexpr int kMaxKeyInterval = 300;
constexpr int kQp = 31;
constexpr int kMeRange = 15;
constexpr int kFps = 20;
constexpr uint32_t kMaxParamSet = 0xFFFF;  // the record's 16-bit lengths

uint32_t I420Size(int32_t w, int32_t h) {
    return uint32_t(w) * uint32_t(h) * 3 / 2;
}

}  // namespace

// State of one encoder. WriteNal fills either record or out depending on the NAL type; used is the
// number of valid bytes in out, whose vector is usually larger. newFrame tells WriteNal that the
// next slice starts a new picture.
struct H264_Context {
    std::vector<uint8_t> record;  // AVCDecoderConfigurationRecord, sized to its SPS and PPS
    uint8_t cSPSPPSFLAG = 0;      // bit 0 SPS seen, bit 1 PPS seen
    std::vector<uint8_t> out;     // length-prefixed NAL units of the last picture
    uint32_t used = 0;
    bool newFrame = true;
    int width = 0;
    int height = 0;
    x264_param_t param;
    x264_t* encoder = nullptr;
    x264_picture_t picture;
    int64_t pts = 0;
};

namespace {

// One NAL unit without its start code.
int32_t WriteNal(H264_Context* ctx, VIDEO_FRAME_TYPE* type, int nalType, const uint8_t* nal,
                 uint32_t n) {
    // Types 1 and 5 are the slices of ordinary and IDR pictures. Several slices of one picture are
    // appended one after the other.
    if (nalType == 1 || nalType == 5) {
        const uint32_t len = n + 4;
        if (uint64_t(ctx->used) + len > kMaxGather) {
            ctx->newFrame = true;
            ctx->used = 0;
        } else if (ctx->newFrame) {
            ctx->used = 0;
        }
        // Resizing may move the buffer, so the write pointer is taken only afterwards. The margin
        // spares a resize for each slightly larger picture.
        if (ctx->out.size() < size_t(ctx->used) + len)
            ctx->out.resize(size_t(ctx->used) + len + kGrowMargin);
        uint8_t* p = ctx->out.data() + ctx->used;
        // Big-endian length in place of the start code: a unit of 300 bytes begins with 00 00 01
        // 2C and takes 304 bytes.
        p[0] = uint8_t(n >> 24);
        p[1] = uint8_t(n >> 16);
        p[2] = uint8_t(n >> 8);
        p[3] = uint8_t(n);
        memcpy(p + 4, nal, n);
        ctx->used += len;
        *type = nalType == 5 ? VIDEO_FRAME_KEY : VIDEO_FRAME_OTHER;
        ctx->newFrame = false;
        return static_cast<int32_t>(ctx->used);
    }
    if (nalType == 7) {
        // Bytes 1 to 3 of the SPS are copied into the record as profile, compatibility and level,
        // so a shorter unit cannot be used.
        if (n < 4 || n > kMaxParamSet)
            return 0;
        // 0xFF announces 4-byte NAL lengths, which has to agree with the prefix written for
        // slices; 0xE1 announces one SPS.
        ctx->record.assign({1, nal[1], nal[2], nal[3], 0xFF, 0xE1, uint8_t(n >> 8), uint8_t(n)});
        ctx->record.insert(ctx->record.end(), nal, nal + n);
        // Set to 1 instead of adding a bit: a new SPS restarts the record, so an earlier PPS no
        // longer counts.
        ctx->cSPSPPSFLAG = 1;
        *type = VIDEO_FRAME_NONE;
        return 0;
    }
    if (nalType == 8) {
        // The PPS is appended right behind the SPS, so it is taken only in that state; a second
        // PPS is ignored.
        if (ctx->cSPSPPSFLAG != 1 || n > kMaxParamSet)
            return 0;
        // One PPS, then its length. An SPS of 20 bytes and a PPS of 4 make a record of 8 + 20 + 3
        // + 4 = 35 bytes.
        ctx->record.insert(ctx->record.end(), {1, uint8_t(n >> 8), uint8_t(n)});
        ctx->record.insert(ctx->record.end(), nal, nal + n);
        ctx->cSPSPPSFLAG = 3;
        *type = VIDEO_FRAME_NONE;
        return static_cast<int32_t>(ctx->record.size());
    }
    // x264 sends its SEI ahead of the slices of a picture.
    ctx->used = 0;
    return 0;
}

// x264 writes 3- or 4-byte start codes; the type comes from the NAL record itself.
int32_t WriteX264Nal(H264_Context* ctx, VIDEO_FRAME_TYPE* type, const x264_nal_t& nal) {
    // The payload size from x264 includes the start code: 304 bytes with a long one leave a unit
    // of 300.
    const int sc = nal.b_long_startcode ? 4 : 3;
    if (nal.i_payload <= sc)
        return 0;
    return WriteNal(ctx, type, nal.i_type, nal.p_payload + sc, uint32_t(nal.i_payload - sc));
}

}  // namespace

// Returns null unless the encoder opens and yields both parameter sets. The bitrate is only
// logged, since rate control uses a constant quantiser.
H264_Context* H264_Open_uni(int32_t width, int32_t height, int32_t keyInterval, int32_t bitrate,
                            int32_t) {
    MX_INFO_TRACE("H264_Open, WIDTH=" << width << ", height=" << height
                                      << ",iMaxBitRate=" << bitrate);
    if (width <= 0 || height <= 0)
        return nullptr;
    H264_Context* ctx = new H264_Context();
    MX_INFO_TRACE("H264_Open, mac bitrate = 0");
    x264_param_t& p = ctx->param;
    x264_param_default(&p);
    // One thread, no B-frames and no lookahead work together: a picture comes out of the same call
    // that put it in, and output order is input order.
    p.i_threads = 1;
    p.i_width = width;
    p.i_height = height;
    p.i_csp = X264_CSP_I420;
    p.i_frame_reference = 1;
    // Values from 150 to 300 are kept, 1 to 149 become 150, and the rest, such as 0 or 400, become
    // 300.
    p.i_keyint_max = (keyInterval >= kMinKeyInterval && keyInterval <= kMaxKeyInterval)
                         ? keyInterval
                     : (keyInterval >= 1 && keyInterval < kMinKeyInterval) ? kMinKeyInterval
                                                                           : kMaxKeyInterval;
    p.i_keyint_min = kMinKeyInterval;
    p.i_bframe = 0;
    p.i_bframe_adaptive = X264_B_ADAPT_NONE;
    p.i_log_level = X264_LOG_NONE;
    p.analyse.i_me_method = X264_ME_DIA;
    p.analyse.i_me_range = kMeRange;
    p.rc.i_rc_method = X264_RC_CQP;
    p.rc.i_qp_constant = kQp;
    p.rc.i_lookahead = 0;
    // Keeps SPS and PPS out of the picture output; they travel in the record only.
    p.b_repeat_headers = 0;
    p.i_fps_num = kFps;
    p.b_vfr_input = 0;  // constant rate: the first picture is not held back
    // Has to follow the settings above, because it switches off the tools that the profile does
    // not allow.
    x264_param_apply_profile(&p, "baseline");
    ctx->width = width;
    ctx->height = height;
    ctx->encoder = x264_encoder_open(&p);
    if (!ctx->encoder) {
        delete ctx;
        return nullptr;
    }
    // Allocates no planes. They are pointed at the caller's memory for each picture, so closing
    // has nothing to free here.
    x264_picture_init(&ctx->picture);
    ctx->picture.i_type = X264_TYPE_AUTO;
    ctx->picture.img.i_csp = X264_CSP_I420;
    ctx->picture.img.i_plane = 3;
    ctx->picture.img.i_stride[0] = width;
    ctx->picture.img.i_stride[1] = width / 2;
    ctx->picture.img.i_stride[2] = width / 2;
    x264_nal_t* nals = nullptr;
    int count = 0;
    if (x264_encoder_headers(ctx->encoder, &nals, &count) < 0)
        count = 0;
    VIDEO_FRAME_TYPE type = VIDEO_FRAME_NONE;
    for (int i = 0; i < count; ++i) {
        // x264 also returns an SEI unit with the headers, which has no place in the record.
        if (nals[i].i_type == NAL_SPS || nals[i].i_type == NAL_PPS)
            WriteX264Nal(ctx, &type, nals[i]);
    }
    // Without both parameter sets no decoder could be set up for the stream, so opening counts as
    // failed.
    if (ctx->cSPSPPSFLAG != 3) {
        x264_encoder_close(ctx->encoder);
        delete ctx;
        return nullptr;
    }
    return ctx;
}

// Returns the type of the picture, or VIDEO_FRAME_NONE if nothing came out; in that case out and
// outLen are left as the caller set them.
int32_t H264_EncodeFrame_uni(H264_Context* ctx, const uint8_t* picture, int32_t, uint8_t** out,
                             uint32_t* outLen) {
    if (!ctx || !ctx->encoder || !picture)
        return VIDEO_FRAME_NONE;
    // For 1280x720 this is 921600, which puts U at 921600 and V at 1152000.
    const uint32_t ySize = uint32_t(ctx->width) * ctx->height;
    uint8_t* pic = const_cast<uint8_t*>(picture);  // x264 only reads the planes
    ctx->picture.img.plane[0] = pic;
    ctx->picture.img.plane[1] = pic + ySize;
    ctx->picture.img.plane[2] = pic + ySize * 5 / 4;
    // Counts pictures, so timestamps rise by one per call as x264 needs them to; real times are
    // kept by the caller through its tags.
    ctx->picture.i_pts = ctx->pts++;
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t picOut;
    const int size = x264_encoder_encode(ctx->encoder, &nals, &count, &ctx->picture, &picOut);
    ctx->picture.i_type = X264_TYPE_AUTO;  // a forced key frame has been handed over
    VIDEO_FRAME_TYPE type = VIDEO_FRAME_NONE;
    if (size == 0) {
        fputs("first frame\r\n", stdout);
        return type;
    }
    if (size < 0)
        return type;
    // Drops the previous picture before the slices of this one are gathered.
    ctx->used = 0;
    for (int i = 0; i < count; ++i) WriteX264Nal(ctx, &type, nals[i]);
    // Read after the loop, because writing slices may have moved the buffer.
    if (out)
        *out = ctx->out.data();
    if (outLen)
        *outLen = ctx->used;
    ctx->newFrame = true;
    return type;
}

// Takes a unit that still has a 4-byte prefix, which is skipped without being looked at. The type
// is in the low five bits of the next byte: 0x67 gives 7, an SPS, and 0x65 gives 5, an IDR slice.
int32_t H264_write_nalu_flv_uni(H264_Context* ctx, VIDEO_FRAME_TYPE* type, const uint8_t* unit,
                                int32_t len) {
    if (!ctx || !type || !unit || len <= 4)
        return 0;
    return WriteNal(ctx, type, unit[4] & 0x1F, unit + 4, uint32_t(len - 4));
}

// Null is allowed, so CFFcodec_uni can call it whether or not Init has run.
void H264_Close_uni(H264_Context* ctx) {
    if (!ctx)
        return;
    if (ctx->encoder)
        x264_encoder_close(ctx->encoder);
    delete ctx;
}

// Only marks the picture struct. The next encode hands the mark to x264 and then sets the type
// back to automatic.
void H264_ForceKey_uni(H264_Context* ctx) {
    if (ctx && ctx->encoder)
        ctx->picture.i_type = X264_TYPE_IDR;
}

// Returns 1 with a pointer into the context, which keeps ownership, or 0 while the record is
// incomplete.
int32_t H264_GetAvgData_uni(H264_Context* ctx, uint8_t** record, uint32_t* len) {
    if (!ctx || ctx->cSPSPPSFLAG != 3)
        return 0;
    if (record)
        *record = ctx->record.data();
    if (len)
        *len = static_cast<uint32_t>(ctx->record.size());
    return 1;
}

// ---- CFFcodec_uni

CFFcodec_uni::CFFcodec_uni() {
    MX_INFO_TRACE("CFFcodec::CFFcodec"
                  << " this=" << this);
}

CFFcodec_uni::~CFFcodec_uni() {
    MX_INFO_TRACE("CFFcodec::~CFFcodec"
                  << " this=" << this);
    H264_Close_uni(m_pContext);
    m_tags.clear();
    MX_INFO_TRACE("CFFcodec::~CFFcodec"
                  << " this=" << this);
}

RvResult CFFcodec_uni::Init(UcVideoCodecParam& param) {
    MX_INFO_TRACE("CFFcodec::Init cx " << param.cx << " cy " << param.cy << " qp = " << param.m_iQP
                                       << ",bitrate=" << param.m_iBitrate << " this=" << this);
    H264_Close_uni(m_pContext);
    // The waiting tags belong to pictures of the encoder just closed and would otherwise be
    // attached to new output.
    m_tags.clear();
    m_pContext = H264_Open_uni(param.cx, param.cy, param.m_iKeyInterval, param.m_iBitrate, 0);
    return m_pContext ? RV_OK : RV_ERROR_FAILURE;
}

RvResult CFFcodec_uni::ForceKey() {
    H264_ForceKey_uni(m_pContext);
    return RV_OK;
}

int32_t CFFcodec_uni::EncodeFrame(const uint8_t* data, uint32_t len, int32_t, int32_t,
                                  uint8_t*& out, uint32_t& outLen, uint32_t& tag) {
    // Tags queue up in input order and leave one per output. If a picture with tag 100 yields
    // nothing and the next, with tag 140, does, that call returns 100 and 140 stays queued.
    m_tags.push_back(tag);
    const int32_t type =
        H264_EncodeFrame_uni(m_pContext, data, static_cast<int32_t>(len), &out, &outLen);
    if (out && outLen && !m_tags.empty()) {
        tag = m_tags.front();
        m_tags.pop_front();
    }
    return type;
}

RvResult CFFcodec_uni::GetAvgData(uint8_t*& record, uint32_t& len) {
    MX_INFO_TRACE("CFFcodec::GetAvgData"
                  << " this=" << this);
    if (!m_pContext)
        return RV_ERROR_FAILURE;
    MX_INFO_TRACE("CFFcodec::GetAvgData cSPSPPSFLAG = " << m_pContext->cSPSPPSFLAG);
    return H264_GetAvgData_uni(m_pContext, &record, &len) ? RV_OK : RV_ERROR_FAILURE;
}

// ---- CUcVideoCodec_uni

CUcVideoCodec_uni::~CUcVideoCodec_uni() {
    DestoryFFCodec_uni(m_pffcodec);
    DestoryColorSpaceZoom(m_ColorSpaceConvert);
    MX_INFO_TRACE("CUcVideoCodec_uni::~CUcVideoCodec_uni()"
                  << " this=" << this);
}

RvResult CUcVideoCodec_uni::Init(int32_t cx, int32_t cy, int32_t frameRate, int32_t inFormat,
                                 int32_t qp) {
    MX_INFO_TRACE("CUcVideoCodec_uni::Init cx "
                  << cx << " cy " << cy << " m_codec_param.m_iQP = " << qp
                  << ",codec_param.m_iInColorFormat" << inFormat << " this=" << this);
    m_codec_param.cx = cx;
    m_codec_param.cy = cy;
    m_codec_param.m_iFrameRate = frameRate;
    m_codec_param.m_iInColorFormat = inFormat;
    m_codec_param.m_iQP = qp;
    m_codec_param.m_iConvCx = cx;
    m_codec_param.m_iConvCy = cy;
    // Size of a 24-bit picture with rows rounded up to 4 bytes: 1280x720 gives 3840 * 720 + 1024 =
    // 2765824. It is worked out in 64 bits so that large arguments cannot overflow ahead of the
    // check, and serves only the check and the log.
    const int64_t iSize = int64_t(cy) * (((int64_t(cx) * 24 + 31) / 32) * 4) + 1024;
    MX_ASSERT_RETURN(cx > 0 && cy > 0 && cx <= 0xFFFF && cy <= 0xFFFF && iSize > 0,
                     RV_ERROR_INVALID_ARG);
    // A repeated Init starts over with a new codec, so its first picture does not refer to earlier
    // ones.
    DestoryFFCodec_uni(m_pffcodec);
    m_pffcodec = CreateFFCodec_uni();
    if (!m_pffcodec)
        return RV_ERROR_FAILURE;
    m_pffcodec->Init(m_codec_param);
    DestoryColorSpaceZoom(m_ColorSpaceConvert);
    m_ColorSpaceConvert = nullptr;
    m_iConvertFormat = UCPIX_NONE;
    if (inFormat != UCPIX_I420 && inFormat != UCPIX_YV12) {
        // Packed inputs such as RGB need a conversion; the two planar formats do without. The qp
        // argument acts as a switch here: 20 passes a flip of 1 to the converter. It does not set
        // the quantiser, which is fixed at kQp.
        m_ColorSpaceConvert = CreateColorSpaceZoom();
        m_iConvertFormat = inFormat;
        // Failure leaves the converter without a context: such pictures encode nothing.
        m_ColorSpaceConvert->Init(static_cast<uint16_t>(cx), static_cast<uint16_t>(cy),
                                  static_cast<UCPixFmt>(inFormat), cx, cy, UCPIX_YV12,
                                  qp == 20 ? 1 : 0, 0);
    }
    MX_INFO_TRACE("CUcVideoCodec.Init.if  iSize=" << iSize << " m_pColorSpaceZoom="
                                                  << static_cast<const void*>(m_ColorSpaceConvert)
                                                  << " this=" << this);
    return RV_OK;
}

RvResult CUcVideoCodec_uni::ForceKey() {
    MX_INFO_TRACE("CUcVideoCodec::ForceKey m_pffcodec=" << static_cast<const void*>(m_pffcodec)
                                                        << " this=" << this);
    if (m_pffcodec)
        m_pffcodec->ForceKey();
    return RV_OK;
}

int32_t CUcVideoCodec_uni::EncodeFrame(const uint8_t* data, uint32_t len, int32_t width,
                                       int32_t height, uint8_t*& out, uint32_t& outLen,
                                       uint32_t& tag) {
    if (!data || !m_pffcodec) {
        MX_ERROR_TRACE("CUcVideoCodec_uni::EncodeFrame lpInData="
                       << static_cast<const void*>(data)
                       << " m_ColorSpaceConvert = " << static_cast<const void*>(m_ColorSpaceConvert)
                       << " m_pffcodec=" << static_cast<const void*>(m_pffcodec)
                       << " this=" << this);
        return VIDEO_FRAME_NONE;
    }
    // Cleared first, because the layers below leave both alone when there is no output, and
    // CFFcodec_uni releases a tag only if they are set.
    out = nullptr;
    outLen = 0;
    // The encoder was opened for Init's size; other pictures would be read past their end.
    if (width != m_codec_param.cx || height != m_codec_param.cy) {
        MX_ERROR_TRACE("CUcVideoCodec_uni::EncodeFrame, size "
                       << width << "x" << height << " is not " << m_codec_param.cx << "x"
                       << m_codec_param.cy << " this=" << this);
        return VIDEO_FRAME_NONE;
    }
    const uint8_t* pic = data;
    uint32_t picLen = len;
    const uint32_t need = I420Size(width, height);
    if (m_ColorSpaceConvert) {
        uint8_t* conv = nullptr;
        uint32_t convLen = 0;
        // Leaving here, or at the checks around it, happens before the tag is queued, so a
        // rejected picture does not shift later tags.
        if (m_ColorSpaceConvert->ConvertColorSpace(data, len, conv, convLen) != RV_OK || !conv) {
            return VIDEO_FRAME_NONE;
        }
        pic = conv;
        picLen = convLen;
    } else if (len < need) {
        MX_ERROR_TRACE("CUcVideoCodec_uni::EncodeFrame, short picture len=" << len
                                                                            << " this=" << this);
        return VIDEO_FRAME_NONE;
    } else if (m_codec_param.m_iInColorFormat == UCPIX_YV12) {
        // YV12 stores V ahead of U while the encoder expects U first, so the chroma planes are
        // swapped in a copy. At 1280x720, U moves from 1152000 to 921600 and V the other way,
        // 230400 bytes each.
        const uint32_t ySize = uint32_t(width) * height;
        const uint32_t cSize = ySize / 4;
        if (m_reorder.size() < std::max(len, need))
            m_reorder.resize(std::max(len, need));
        memcpy(m_reorder.data(), data, ySize);
        memcpy(m_reorder.data() + ySize, data + ySize + cSize, cSize);
        memcpy(m_reorder.data() + ySize + cSize, data + ySize, cSize);
        pic = m_reorder.data();
    }
    return m_pffcodec->EncodeFrame(pic, picLen, width, height, out, outLen, tag);
}

RvResult CUcVideoCodec_uni::GetAvgData(uint8_t*& record, uint32_t& len) {
    // The result is RV_OK in either case; a null record with length 0 tells the caller that there
    // is none.
    record = nullptr;
    len = 0;
    if (m_pffcodec)
        m_pffcodec->GetAvgData(record, len);
    return RV_OK;
}

// ---- exported pairs

IUniVideoEnecoder* CreateUniH264Enecode() {
    return new CUcVideoCodec_uni();
}

// Null gives -1 and a real encoder 0. Deleting it also releases its codec and converter.
int DestroyUniH264Enecode(IUniVideoEnecoder* encoder) {
    if (!encoder)
        return -1;
    delete encoder;
    return 0;
}

CFFcodecApi_uni* CreateFFCodec_uni() {
    return new CFFcodec_uni();
}

// Null is fine here, which Init relies on when it runs for the first time.
int DestoryFFCodec_uni(CFFcodecApi_uni* codec) {
    delete codec;
    return 0;
}

VideoEncoder* CreateH264Encode() {
    return new VideoEncoder();
}

void DestroyH264Encode(VideoEncoder* encoder) {
    delete encoder;
}
