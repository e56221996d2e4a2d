// H.264 encoding of camera pictures to FLV AVC packets over x264 (baseline, fixed settings).
// One encoder per publisher, used only by its video encode thread.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "base/export.h"
#include "base/rvresult.h"
#include "media/codec/colorzoom.h"

// What one encode step produced.
enum VIDEO_FRAME_TYPE : int32_t {
    VIDEO_FRAME_NONE = 0,  // nothing, or parameter sets only
    VIDEO_FRAME_KEY = 1,   // an IDR picture
    VIDEO_FRAME_OTHER = 3,
};

struct UcVideoCodecParam {
    int32_t cx = 320;
    int32_t cy = 240;
    int32_t m_iKeyInterval = 300;   // key-frame interval base, never changed
    int32_t m_iKeyInterval2 = 150;  // not used
    int32_t m_iFrameRate = 20;      // stored only: the encoder's rate is fixed
    int32_t m_iInColorFormat = UCPIX_I420;
    int32_t m_iReserved = 0;
    int32_t m_iQP = 0;       // 20 asks the converter to flip
    int32_t m_iBitrate = 0;  // logged only
    int32_t m_iConvCx = 320;
    int32_t m_iConvCy = 240;
};

struct H264_Context;

class CFFcodecApi_uni {
public:
    virtual RvResult Init(UcVideoCodecParam& param) = 0;
    virtual RvResult ForceKey() = 0;
    virtual int32_t EncodeFrame(const uint8_t* data, uint32_t len, int32_t width, int32_t height,
                                uint8_t*& out, uint32_t& outLen, uint32_t& tag) = 0;
    virtual RvResult GetAvgData(uint8_t*& record, uint32_t& len) = 0;
    virtual ~CFFcodecApi_uni() {}
};

// Pairs each caller tag with the picture that leaves the encoder.
class CFFcodec_uni : public CFFcodecApi_uni {
public:
    CFFcodec_uni();
    ~CFFcodec_uni() override;
    CFFcodec_uni(const CFFcodec_uni&) = delete;
    CFFcodec_uni& operator=(const CFFcodec_uni&) = delete;

    RvResult Init(UcVideoCodecParam& param) override;
    RvResult ForceKey() override;
    int32_t EncodeFrame(const uint8_t* data, uint32_t len, int32_t width, int32_t height,
                        uint8_t*& out, uint32_t& outLen, uint32_t& tag) override;
    RvResult GetAvgData(uint8_t*& record, uint32_t& len) override;

private:
    H264_Context* m_pContext = nullptr;
    std::deque<uint32_t> m_tags;
};

class IUniVideoEnecoder {
public:
    virtual ~IUniVideoEnecoder() {}
    virtual RvResult Init(int32_t cx, int32_t cy, int32_t frameRate, int32_t inFormat,
                          int32_t qp) = 0;
    virtual RvResult ForceKey() = 0;
    // Returns the VIDEO_FRAME_TYPE of what came out; out is the encoder's until the next call.
    virtual int32_t EncodeFrame(const uint8_t* data, uint32_t len, int32_t width, int32_t height,
                                uint8_t*& out, uint32_t& outLen, uint32_t& tag) = 0;
    virtual RvResult GetAvgData(uint8_t*& record, uint32_t& len) = 0;
};

// Brings the camera's picture to I420 and drives the codec below.
class CUcVideoCodec_uni : public IUniVideoEnecoder {
public:
    CUcVideoCodec_uni() = default;
    ~CUcVideoCodec_uni() override;
    CUcVideoCodec_uni(const CUcVideoCodec_uni&) = delete;
    CUcVideoCodec_uni& operator=(const CUcVideoCodec_uni&) = delete;

    RvResult Init(int32_t cx, int32_t cy, int32_t frameRate, int32_t inFormat, int32_t qp) override;
    RvResult ForceKey() override;
    int32_t EncodeFrame(const uint8_t* data, uint32_t len, int32_t width, int32_t height,
                        uint8_t*& out, uint32_t& outLen, uint32_t& tag) override;
    RvResult GetAvgData(uint8_t*& record, uint32_t& len) override;

private:
    UcVideoCodecParam m_codec_param;
    CFFcodecApi_uni* m_pffcodec = nullptr;
    IColorSpaceZoom* m_ColorSpaceConvert = nullptr;
    int32_t m_iConvertFormat = UCPIX_NONE;
    std::vector<uint8_t> m_reorder;  // YV12 input rewritten as I420
};

// Encodes nothing; kept for callers of the older factory.
class VideoEncoder {
public:
    VideoEncoder() = default;
    virtual ~VideoEncoder() {}
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;
    virtual RvResult EncodeFrame(const uint8_t*, uint32_t, uint8_t*&, uint32_t&) { return RV_OK; }
};

MX_CAPI IUniVideoEnecoder* CreateUniH264Enecode();
MX_CAPI int DestroyUniH264Enecode(IUniVideoEnecoder* encoder);
MX_CAPI CFFcodecApi_uni* CreateFFCodec_uni();
MX_CAPI int DestoryFFCodec_uni(CFFcodecApi_uni* codec);
MX_CAPI VideoEncoder* CreateH264Encode();
MX_CAPI void DestroyH264Encode(VideoEncoder* encoder);

MX_CAPI H264_Context* H264_Open_uni(int32_t width, int32_t height, int32_t keyInterval,
                                    int32_t bitrate, int32_t unused);
MX_CAPI int32_t H264_EncodeFrame_uni(H264_Context* ctx, const uint8_t* picture, int32_t len,
                                     uint8_t** out, uint32_t* outLen);
// One NAL unit behind its 4-byte start code into the FLV output or the record.
MX_CAPI int32_t H264_write_nalu_flv_uni(H264_Context* ctx, VIDEO_FRAME_TYPE* type,
                                        const uint8_t* unit, int32_t len);
MX_CAPI void H264_Close_uni(H264_Context* ctx);
MX_CAPI void H264_ForceKey_uni(H264_Context* ctx);
MX_CAPI int32_t H264_GetAvgData_uni(H264_Context* ctx, uint8_t** record, uint32_t* len);
