// H.264 decoding of FLV AVC packets into I420 or converted pictures, over libavcodec.
// A decoder is used by one thread (a player's decode thread); only its set-up takes g_lckFfmpeg.
#pragma once

#include <cstdint>
#include <vector>

#include "base/export.h"
#include "base/rvresult.h"
#include "media/codec/colorzoom.h"

struct AVBufferPool;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

// The pictures handed out are read-only: an in-place I420 picture is also a reference picture.
class IH264Decoder {
public:
    virtual RvResult Init(const uint8_t* avc, uint32_t len, UCPixFmt format, uint8_t flip) = 0;
    virtual RvResult GetVideoSize(uint16_t& width, uint16_t& height) = 0;
    virtual RvResult DecodeFrame(const uint8_t* data, uint32_t len, uint8_t key, uint8_t*& out,
                                 uint32_t& outLen) = 0;
    virtual RvResult DecodeFrame(const uint8_t* data, uint32_t len, uint8_t key, uint8_t*& out,
                                 uint32_t& outLen, int& width, int& height, int& stride) = 0;
    virtual ~IH264Decoder() {}
};

class CH264Decoder : public IH264Decoder {
public:
    CH264Decoder();
    ~CH264Decoder() override;
    CH264Decoder(const CH264Decoder&) = delete;
    CH264Decoder& operator=(const CH264Decoder&) = delete;

    RvResult Init(const uint8_t* avc, uint32_t len, UCPixFmt format, uint8_t flip) override;
    RvResult GetVideoSize(uint16_t& width, uint16_t& height) override;
    RvResult DecodeFrame(const uint8_t* data, uint32_t len, uint8_t key, uint8_t*& out,
                         uint32_t& outLen) override;
    RvResult DecodeFrame(const uint8_t* data, uint32_t len, uint8_t key, uint8_t*& out,
                         uint32_t& outLen, int& width, int& height, int& stride) override;

private:
    void Close();
    bool SetAvcData(const uint8_t* avc, uint32_t len);
    RvResult ReInitCovert(int width, int height);
    RvResult Decode(const uint8_t* data, uint32_t len, uint8_t key, uint8_t*& out, uint32_t& outLen,
                    int& width, int& height, int& stride);
    static int GetPackedBuffer(AVCodecContext* ctx, AVFrame* frame, int flags);

    AVCodecContext* m_pCodecContext = nullptr;
    AVFrame* m_pFrame = nullptr;      // the last picture, held until the next call
    AVBufferPool* m_pPool = nullptr;  // packed I420 pictures the decoder writes into
    int m_iPoolSize = 0;
    AVPacket* m_pPacket = nullptr;
    IColorSpaceZoom* m_ColorSpaceConvert = nullptr;
    uint16_t m_wVideoWidth = 0;
    uint16_t m_wVideoHeight = 0;
    UCPixFmt m_outFormat = UCPIX_NONE;
    uint8_t m_bFlip = 0;
    std::vector<uint8_t> m_decodeBuf;  // Annex B packet, with libavcodec's padding behind it
    std::vector<uint8_t> m_avcData;    // 00 00 00 01 SPS 00 00 00 01 PPS 00 00 00 01
    int m_iLastWidth = 0;
    int m_iLastHeight = 0;
    std::vector<uint8_t> m_picture;  // packed I420 output
};

class IUniVideoDecoder {
public:
    virtual ~IUniVideoDecoder() {}
    virtual RvResult SetAVG(const uint8_t* avc, uint32_t len, int& width, int& height) = 0;
    // Returns 0, RV_ERROR_FAILURE, or -1 (as unsigned) when no sequence header was set.
    virtual RvResult DecodeFrame(const uint8_t* data, uint32_t len, uint8_t key, uint8_t*& out,
                                 uint32_t& outLen, int& width, int& height) = 0;
};

// Output kinds: 0 RGB24, 1 RGB 5:6:5, 2 RGBA bottom-up, 3 I420, 4 YUYV, 5 I420 (NV12 asked); others
// I420.
class CUniH264Decoder : public IUniVideoDecoder {
public:
    explicit CUniH264Decoder(int32_t kind) : m_iKind(kind) {}
    ~CUniH264Decoder() override;
    CUniH264Decoder(const CUniH264Decoder&) = delete;
    CUniH264Decoder& operator=(const CUniH264Decoder&) = delete;

    RvResult SetAVG(const uint8_t* avc, uint32_t len, int& width, int& height) override;
    RvResult DecodeFrame(const uint8_t* data, uint32_t len, uint8_t key, uint8_t*& out,
                         uint32_t& outLen, int& width, int& height) override;

private:
    void DropConverter();

    const int32_t m_iKind;
    CH264Decoder* m_pDecoder = nullptr;
    IColorSpaceZoom* m_pConvert = nullptr;
    bool m_bConvertTried = false;  // the kind's converter was set up (or failed) for this size
    int m_iConvWidth = 0;
    int m_iConvHeight = 0;
    int m_iWidth = 0;
    int m_iHeight = 0;
    std::vector<uint8_t> m_avc;
};

MX_CAPI IUniVideoDecoder* CreateUniH264Decode(int32_t kind);
MX_CAPI int DestroyUniH264Decode(IUniVideoDecoder* decoder);
MX_CAPI IH264Decoder* CreateH264DeCodec();
MX_CAPI int DestoryH264DeCodec(IH264Decoder* decoder);
