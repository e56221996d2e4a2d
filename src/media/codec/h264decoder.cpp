/*
 * Turns length-prefixed H.264 frames into I420 pictures through libavcodec and, on request, runs
 * them through a colour converter. A sequence header must come first: its SPS and PPS are kept in
 * Annex B form, put ahead of key frames, and parsed for the size until a picture is decoded. A
 * frame is rewritten to Annex B, sent, and received into m_pFrame, which holds the picture until
 * the next decode. CUniH264Decoder sits on top, replacing the inner decoder when the header
 * changes and fitting its converter to the decoded size.
 */
#include "media/codec/h264decoder.h"

#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

#include "base/log/log.h"
#include "base/thread/threadctl.h"
#include "base/util/processwide.h"
#include "media/h264convert.h"

namespace {

const uint8_t kStartCode[4] = {0, 0, 0, 1};
// Distinct from RV_ERROR_FAILURE, so a caller can tell a decoder that is not set up, or empty
// input, from a frame that failed to decode.
constexpr RvResult kNotReady = static_cast<RvResult>(-1);
constexpr int kWidthAlign = 16;  // converted pictures are as wide as the next multiple of 16
// Widths whose packed rows keep libavcodec's 64-byte line alignment can be decoded in place.
constexpr int kPackedAlign = 64;
constexpr int kPackedPadding = 1024;  // room for reads past the last row

// Big-endian, as the lengths in the AVC record are: bytes 01 2C give 300. The caller has to make
// sure that two bytes are readable.
uint32_t Be16(const uint8_t* p) {
    return (uint32_t(p[0]) << 8) | p[1];
}

// The J variant differs in sample range only; its planes are laid out alike, so both can take the
// same paths.
bool Is420(int format) {
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

// The converter format and flip of each output kind; UCPIX_NONE delivers I420.
void KindFormat(int32_t kind, UCPixFmt& format, uint8_t& flip) {
    // Both outputs are written for every kind, because CUniH264Decoder::DecodeFrame passes in
    // uninitialised variables.
    flip = 0;
    switch (kind) {
        case 0:
            format = UCPIX_RGB24;
            break;
        case 1:
            format = UCPIX_RGB565;
            flip = 1;
            break;  // the table converter ignores it
        case 2:
            format = UCPIX_RGBA;
            flip = 1;
            break;
        case 4:
            format = UCPIX_YUYV422;
            break;
        case 5:
            format = UCPIX_NV12;
            break;  // no NV12 output: set-up fails, I420 goes out
        default:
            format = UCPIX_NONE;
            break;
    }
}

}  // namespace

// ---- CH264Decoder

// libavcodec registers its codecs itself since 4.0; the constructor has nothing to set up.
CH264Decoder::CH264Decoder() = default;

// The codec goes first through Close, which leaves the converter alone; that one is released
// separately.
CH264Decoder::~CH264Decoder() {
    Close();
    DestoryColorSpaceZoom(m_ColorSpaceConvert);
    MX_INFO_TRACE("CH264Decoder::~CH264Decoder() Left"
                  << " this=" << this);
}

// Init also calls this before a rebuild. The free functions null the pointers they are given, so a
// second call does no harm. The stored header, the converter and m_picture stay.
void CH264Decoder::Close() {
    avcodec_free_context(&m_pCodecContext);
    av_frame_free(&m_pFrame);
    av_packet_free(&m_pPacket);
    av_buffer_pool_uninit(&m_pPool);  // freed once the last picture is released
    m_iPoolSize = 0;
}

// Pictures whose rows need no padding are decoded straight into the packed I420 layout, so that
// the output needs no copy; the others take libavcodec's own buffers.
int CH264Decoder::GetPackedBuffer(AVCodecContext* ctx, AVFrame* frame, int flags) {
    // libavcodec hands back the pointer that Init stored in opaque; the callback is static and has
    // no other way to its decoder.
    CH264Decoder* self = static_cast<CH264Decoder*>(ctx->opaque);
    const int w = frame->width;
    const int h = frame->height;
    // The frame carries the coded size and ctx the visible one. A 1920x1080 stream is coded as
    // 1920x1088, so its planes would not follow each other at the visible size and it takes the
    // default buffers. 1280x720 is a multiple of 64 wide, has an even height and needs no
    // cropping, so it is decoded in place.
    if (!self || !Is420(frame->format) || w % kPackedAlign != 0 || h % 2 != 0 || w != ctx->width ||
        h != ctx->height) {
        return avcodec_default_get_buffer2(ctx, frame, flags);
    }
    // For 1280x720 this is 1382400 bytes of picture plus 1024, together 1383424.
    const int size = w * h * 3 / 2 + kPackedPadding;
    // Only the byte count matters to the pool, so two shapes of equal area can share it. On a
    // change the old pool is given up, yet pictures still referenced from it stay valid until
    // their last reference goes.
    if (size != self->m_iPoolSize) {
        av_buffer_pool_uninit(&self->m_pPool);
        self->m_pPool = av_buffer_pool_init(size, nullptr);
        // Zero after a failure makes the next call try again, since size is never below the
        // padding.
        self->m_iPoolSize = self->m_pPool ? size : 0;
    }
    // The reference belongs to the frame from here on; the buffer returns to the pool when
    // libavcodec and m_pFrame have both let go of it.
    frame->buf[0] = self->m_pPool ? av_buffer_pool_get(self->m_pPool) : nullptr;
    if (!frame->buf[0])
        return AVERROR(ENOMEM);
    uint8_t* base = frame->buf[0]->data;
    // With 1280x720, U starts at 921600 and V at 1152000. Decode tests for exactly this layout
    // before it hands out the picture without a copy.
    frame->data[0] = base;
    frame->data[1] = base + w * h;
    frame->data[2] = base + w * h * 5 / 4;
    frame->linesize[0] = w;
    frame->linesize[1] = w / 2;
    frame->linesize[2] = w / 2;
    // Video has few enough planes for data itself to serve as the extended array.
    frame->extended_data = frame->data;
    return 0;
}

// Extracts the first SPS and the first PPS from the record. Nothing is changed until the checks
// have passed, so a malformed record leaves the previous header in place.
bool CH264Decoder::SetAvcData(const uint8_t* avc, uint32_t len) {
    // The record is checked against its own length: SPS length at 6, the SPS, the PPS count, PPS
    // length.
    if (len < 8)
        return false;
    const uint32_t sps = Be16(avc + 6);
    // The 11 bytes are the 8 ahead of the SPS, the PPS count and the PPS length; passing this
    // makes the read at 9 + sps valid. The sum is 64-bit so that it cannot wrap.
    if (uint64_t(sps) + 11 > len)
        return false;
    const uint32_t pps = Be16(avc + 9 + sps);
    // An SPS of 20 bytes and a PPS of 4 need a record of at least 35 bytes.
    if (uint64_t(sps) + 11 + pps > len)
        return false;
    m_avcData.clear();
    // Three start codes make up the 12 extra bytes, so 20 and 4 bytes of parameter sets are stored
    // as 36.
    m_avcData.reserve(sps + pps + 12);
    m_avcData.insert(m_avcData.end(), kStartCode, kStartCode + 4);
    m_avcData.insert(m_avcData.end(), avc + 8, avc + 8 + sps);
    m_avcData.insert(m_avcData.end(), kStartCode, kStartCode + 4);
    m_avcData.insert(m_avcData.end(), avc + 11 + sps, avc + 11 + sps + pps);
    m_avcData.insert(m_avcData.end(), kStartCode, kStartCode + 4);
    MX_INFO_TRACE("CH264Decoder::SetAvcData m_dwAvcLen=" << m_avcData.size() << " this=" << this);
    return true;
}

RvResult CH264Decoder::Init(const uint8_t* avc, uint32_t len, UCPixFmt format, uint8_t flip) {
    // Held for the whole set-up, so that opening codecs is serialised with other users of this
    // lock.
    CLockObjT<CMutexWrapper> guard(&g_lckFfmpeg);
    if (!avc || len == 0) {
        MX_ERROR_TRACE("CH264Decoder::Init, invalid avg data pAvgData= "
                       << static_cast<const void*>(avc) << " this=" << this);
        return RV_ERROR_FAILURE;
    }
    // Checked ahead of Close, so a bad record does not tear down a decoder that is already
    // running.
    if (!SetAvcData(avc, len)) {
        MX_ERROR_TRACE("CH264Decoder::Init, malformed avg data len=" << len << " this=" << this);
        return RV_ERROR_FAILURE;
    }
    Close();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    m_pCodecContext = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (m_pCodecContext) {
        m_pCodecContext->codec_type = AVMEDIA_TYPE_VIDEO;
        m_pCodecContext->thread_count = 1;  // frame threads would hold pictures back
        m_pCodecContext->thread_type = 0;   // nor is the packed get_buffer2 below made for them
        // The context keeps a raw pointer to this object, which is one reason why the class must
        // not be copied.
        m_pCodecContext->opaque = this;
        m_pCodecContext->get_buffer2 = GetPackedBuffer;
    }
    if (!m_pCodecContext || avcodec_open2(m_pCodecContext, codec, nullptr) < 0) {
        MX_ERROR_TRACE("CH264Decoder::Init, avcodec_open2 m_pCodecContext "
                       << " this=" << this);
        // Leaves a null context, which is what DecodeFrame tests before it decodes. Frame and
        // packet are already null after Close.
        avcodec_free_context(&m_pCodecContext);
        return RV_ERROR_OUT_OF_MEMORY;
    }
    m_pFrame = av_frame_alloc();
    m_pPacket = av_packet_alloc();
    if (!m_pFrame || !m_pPacket) {
        Close();
        return RV_ERROR_OUT_OF_MEMORY;
    }
    m_outFormat = format;
    m_bFlip = flip;
    // No picture is zero wide, so the first one after Init counts as a size change and gets a
    // converter made for the new format.
    m_iLastWidth = 0;
    m_iLastHeight = 0;
    MX_INFO_TRACE("CH264Decoder::Init return m_wVideoWidth = "
                  << m_wVideoWidth << " m_wVideoHeight " << m_wVideoHeight << " this=" << this);
    return RV_OK;
}

// Answers from the last known size if there is one, and otherwise parses the stored SPS. Decoding
// overwrites the parsed size with that of the real pictures, or with the widened one when a
// converter is used.
RvResult CH264Decoder::GetVideoSize(uint16_t& width, uint16_t& height) {
    if (m_wVideoWidth && m_wVideoHeight) {
        width = m_wVideoWidth;
        height = m_wVideoHeight;
        return RV_OK;
    }
    if (m_avcData.empty()) {
        MX_ERROR_TRACE("CH264Decoder::GetVideoSize() ERROR"
                       << " this=" << this);
        return RV_ERROR_NOT_AVAILABLE;
    }
    int w = 0;
    int h = 0;
    SPSParser parser(m_avcData.data(), static_cast<uint32_t>(m_avcData.size()));
    // A failed parse, or a size beyond 16 bits, is reported as 0x0 with RV_OK. As zero also means
    // unknown, the next call parses again.
    if (parser._parse_sps(&w, &h) < 0 || w > 0xFFFF || h > 0xFFFF)
        w = h = 0;
    m_wVideoWidth = static_cast<uint16_t>(w);
    m_wVideoHeight = static_cast<uint16_t>(h);
    MX_INFO_TRACE("CH264Decoder::GetVideoSize(" << m_wVideoWidth << "," << m_wVideoHeight << ");"
                                                << " this=" << this);
    width = m_wVideoWidth;
    height = m_wVideoHeight;
    return RV_OK;
}

// For callers that don't need the geometry: size and stride go into locals and are dropped.
RvResult CH264Decoder::DecodeFrame(const uint8_t* data, uint32_t len, uint8_t key, uint8_t*& out,
                                   uint32_t& outLen) {
    int width = 0;
    int height = 0;
    int stride = 0;
    IH264Decoder* self = this;
    return self->DecodeFrame(data, len, key, out, outLen, width, height, stride);
}

RvResult CH264Decoder::DecodeFrame(const uint8_t* data, uint32_t len, uint8_t key, uint8_t*& out,
                                   uint32_t& outLen, int& width, int& height, int& stride) {
    MX_ASSERT_RETURN(m_pCodecContext, RV_ERROR_NOT_AVAILABLE);
    // The vectors in Decode grow with the input; running out of memory there becomes an error code
    // instead of an exception leaving the interface.
    try {
        return Decode(data, len, key, out, outLen, width, height, stride);
    } catch (const std::bad_alloc&) {
        MX_ERROR_TRACE("CH264Decoder::DecodeFrame. ERROR to DECDOE "
                       << static_cast<const void*>(data) << " dwinLen " << len << " bkeyFrame "
                       << key << " this=" << this);
        return RV_ERROR_FAILURE;
    }
}

RvResult CH264Decoder::Decode(const uint8_t* data, uint32_t len, uint8_t key, uint8_t*& out,
                              uint32_t& outLen, int& width, int& height, int& stride) {
    if (!data || len == 0)
        return RV_ERROR_FAILURE;
    // Annex B never grows a length-prefixed frame; the buffer only grows.
    const size_t need = m_avcData.size() + len + AV_INPUT_BUFFER_PADDING_SIZE;
    // Half a frame of spare room saves resizing for each slightly larger frame: when len is 1000,
    // 500 bytes are added to what is needed.
    if (m_decodeBuf.size() < need)
        m_decodeBuf.resize(need + len / 2);
    size_t used = 0;
    // With the parameter sets in front, decoding can start at any key frame, also right after
    // Init.
    if (key) {
        memcpy(m_decodeBuf.data(), m_avcData.data(), m_avcData.size());
        used = m_avcData.size();
    }
    used += H264ConvMp4ToAnnexBByFrame(data, static_cast<int32_t>(len), m_decodeBuf.data() + used,
                                       static_cast<int32_t>(len));
    // The bit reader may run past the end of the packet; libavcodec asks for these bytes and wants
    // them zero so that damaged data stops it.
    memset(m_decodeBuf.data() + used, 0, AV_INPUT_BUFFER_PADDING_SIZE);

    // One send and one receive per access unit; EAGAIN is a frame still held back (B-frames).
    m_pPacket->data = m_decodeBuf.data();
    // The padding is not counted in the size.
    m_pPacket->size = static_cast<int>(used);
    int ret = avcodec_send_packet(m_pCodecContext, m_pPacket);
    // The packet has no buffer reference of its own, so this only resets its fields; m_decodeBuf
    // stays ours.
    av_packet_unref(m_pPacket);
    if (ret < 0 && ret != AVERROR(EAGAIN)) {
        MX_ERROR_TRACE("CUcVideoCodec::CH264Decoder, dwInlen " << len << " Is Key " << key
                                                               << " Error to decode frame!"
                                                               << " this=" << this);
        return RV_ERROR_FAILURE;
    }
    // Releases the picture held in m_pFrame before filling it again, which ends the life of an
    // in-place picture given out by the previous call.
    ret = avcodec_receive_frame(m_pCodecContext, m_pFrame);
    if (ret < 0) {
        out = nullptr;
        outLen = 0;
        return RV_ERROR_FAILURE;
    }
    const int w = m_pFrame->width;
    const int h = m_pFrame->height;
    // The upper limit comes from the 16-bit fields and converter arguments that the size is cast
    // to below.
    if (!Is420(m_pFrame->format) || w <= 0 || h <= 0 || w > 0xFFFF || h > 0xFFFF) {
        MX_ERROR_TRACE("CH264Decoder::DecodeFrame, unsupported picture format "
                       << m_pFrame->format << " this=" << this);
        av_frame_unref(m_pFrame);
        return RV_ERROR_FAILURE;
    }
    RvResult rv = RV_OK;
    if (m_outFormat == UCPIX_I420 || m_outFormat == UCPIX_YV12) {
        width = w;
        height = h;
        stride = w;
        if (w != m_iLastWidth || h != m_iLastHeight) {
            m_iLastWidth = w;
            m_iLastHeight = h;
            m_wVideoWidth = static_cast<uint16_t>(w);
            m_wVideoHeight = static_cast<uint16_t>(h);
            MX_INFO_TRACE("CH264Decoder::DecodeFrame width=" << w << ", height=" << h
                                                             << " this=" << this);
        }
        // Alignment 1 means no row padding, and odd chroma sizes round up: 5x5 takes 25 + 9 + 9 =
        // 43 bytes.
        const int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, w, h, 1);
        uint8_t* const* d = m_pFrame->data;
        const int* ls = m_pFrame->linesize;
        // Strides alone are not enough: the planes also have to touch, as the caller gets one
        // pointer for all three. At 1280x720 the gaps must be 921600 and 230400.
        const bool packed = ls[0] == w && ls[1] == w / 2 && ls[2] == w / 2 &&
                            d[1] == d[0] + w * h && d[2] == d[1] + (w / 2) * (h / 2) &&
                            w % 2 == 0 && h % 2 == 0;
        if (packed) {
            out = d[0];  // the held picture, valid until the next call
        } else {
            if (m_picture.size() < size_t(size))
                m_picture.resize(size_t(size));
            av_image_copy_to_buffer(m_picture.data(), size, d, ls, AV_PIX_FMT_YUV420P, w, h, 1);
            out = m_picture.data();
        }
        outLen = static_cast<uint32_t>(size);
    } else {
        // The size is noted before set-up, yet a failed set-up leaves no converter, and that alone
        // brings the next picture back in here.
        if (w != m_iLastWidth || h != m_iLastHeight || !m_ColorSpaceConvert) {
            m_iLastWidth = w;
            m_iLastHeight = h;
            rv = ReInitCovert(w, h);
        }
        if (rv == RV_OK && !m_ColorSpaceConvert) {
            MX_ASSERT(m_ColorSpaceConvert);
            rv = RV_ERROR_OUT_OF_MEMORY;
        }
        if (rv == RV_OK) {
            ucvideframe pic = {};
            // The converter gets planes and strides separately, so padded libavcodec buffers need
            // no packing first.
            for (int i = 0; i < 3; ++i) {
                pic.data[i] = m_pFrame->data[i];
                pic.linesize[i] = m_pFrame->linesize[i];
            }
            uint8_t* conv = nullptr;
            uint32_t convLen = 0;
            if (m_ColorSpaceConvert->ConvertColorSpace(pic, conv, convLen) == RV_OK) {
                out = conv;
                outLen = convLen;
                width = w;
                height = h;
                stride = m_pFrame->linesize[0];
            } else {
                out = nullptr;
                outLen = 0;
                rv = RV_ERROR_FAILURE;
            }
        }
    }
    return rv;
}

RvResult CH264Decoder::ReInitCovert(int width, int height) {
    MX_INFO_TRACE("CH264Decoder::ReInitCovert()");
    DestoryColorSpaceZoom(m_ColorSpaceConvert);
    m_ColorSpaceConvert = CreateColorSpaceZoom();
    if (!m_ColorSpaceConvert) {
        MX_ERROR_TRACE("CH264Decoder::ReInitCovert, Can not create m_ColorSpaceConvert " << this);
        return RV_ERROR_OUT_OF_MEMORY;
    }
    // Rounds up to the next multiple of 16: 852 becomes 864, while 1280 stays.
    const int outWidth = (width + kWidthAlign - 1) / kWidthAlign * kWidthAlign;
    if (m_ColorSpaceConvert->Init(static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                                  UCPIX_I420, outWidth, height, m_outFormat, m_bFlip, 0) != RV_OK) {
        DestoryColorSpaceZoom(m_ColorSpaceConvert);
        // Without this the pointer would dangle, and Decode would take it for a usable converter.
        m_ColorSpaceConvert = nullptr;
        return RV_ERROR_OUT_OF_MEMORY;
    }
    // From now on GetVideoSize reports the widened width, whereas DecodeFrame still reports the
    // decoded one.
    m_wVideoWidth = static_cast<uint16_t>(outWidth);
    m_wVideoHeight = static_cast<uint16_t>(height);
    return RV_OK;
}

// ---- CUniH264Decoder

CUniH264Decoder::~CUniH264Decoder() {
    MX_INFO_TRACE("CUniH264Decoder::~CUniH264Decoder(void)"
                  << " this=" << this);
    delete m_pDecoder;
    DestoryColorSpaceZoom(m_pConvert);
}

// Clearing the flag along with the pointer is what lets DecodeFrame build a new converter.
void CUniH264Decoder::DropConverter() {
    DestoryColorSpaceZoom(m_pConvert);
    m_pConvert = nullptr;
    m_bConvertTried = false;
}

RvResult CUniH264Decoder::SetAVG(const uint8_t* avc, uint32_t len, int& width, int& height) {
    MX_INFO_TRACE(" CUniH264Decoder::SetAVG(),dwLen= " << len << " this=" << this);
    // Streams may repeat their header. Keeping the decoder for an identical one preserves its
    // reference pictures, which later frames depend on.
    if (m_pDecoder && avc && m_avc.size() == len && memcmp(m_avc.data(), avc, len) == 0)
        return RV_OK;
    delete m_pDecoder;
    m_pDecoder = nullptr;
    DropConverter();
    // A null record gives an empty range here and is then turned down by Init.
    m_avc.assign(avc, avc ? avc + len : avc);
    m_pDecoder = new CH264Decoder();
    if (m_pDecoder->Init(avc, len, UCPIX_I420, 0) == RV_OK) {
        uint16_t w = 0;
        uint16_t h = 0;
        m_pDecoder->GetVideoSize(w, h);
        m_iWidth = w;
        m_iHeight = h;
    }
    width = m_iWidth;
    height = m_iHeight;
    MX_INFO_TRACE(" CUniH264Decoder::SetAVG() SUCCESS width " << width << " height " << height
                                                              << " this=" << this);
    return RV_OK;
}

RvResult CUniH264Decoder::DecodeFrame(const uint8_t* data, uint32_t len, uint8_t key, uint8_t*& out,
                                      uint32_t& outLen, int& width, int& height) {
    if (len == 0 || !data || !m_pDecoder) {
        MX_INFO_TRACE("CUniH264Decoder::DecodeFrame,wrong status,dwInLen=" << len);
        return kNotReady;
    }
    uint8_t* pic = nullptr;
    uint32_t picLen = 0;
    int w = 0;
    int h = 0;
    int stride = 0;
    // The inner decoder is asked for I420, so it returns one packed block with a stride equal to
    // the width; the converter below relies on that.
    IH264Decoder* inner = m_pDecoder;
    if (inner->DecodeFrame(data, len, key, pic, picLen, w, h, stride) != RV_OK)
        return RV_ERROR_FAILURE;
    m_iWidth = w;
    m_iHeight = h;
    width = w;
    height = h;
    // A picture of another size than the converter's (no new sequence header) gets a new converter.
    if (m_bConvertTried && (w != m_iConvWidth || h != m_iConvHeight))
        DropConverter();
    // Tried once per size: if set-up fails, later pictures go out as I420 without another attempt.
    if (!m_bConvertTried) {
        m_bConvertTried = true;
        m_iConvWidth = w;
        m_iConvHeight = h;
        UCPixFmt format;
        uint8_t flip;
        KindFormat(m_iKind, format, flip);
        if (format != UCPIX_NONE) {
            m_pConvert = CreateColorSpaceZoom();
            if (m_pConvert && m_pConvert->Init(static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                                               UCPIX_I420, w, h, format, flip, 0) != RV_OK) {
                DestoryColorSpaceZoom(m_pConvert);
                m_pConvert = nullptr;
            }
        }
    }
    if (!m_pConvert) {
        out = pic;
        outLen = picLen;
        return RV_OK;
    }
    uint8_t* conv = nullptr;
    uint32_t convLen = 0;
    if (m_pConvert->ConvertColorSpace(pic, picLen, conv, convLen) != RV_OK)
        return RV_ERROR_FAILURE;
    out = conv;
    outLen = convLen;
    return RV_OK;
}

// ---- exported pairs

IUniVideoDecoder* CreateUniH264Decode(int32_t kind) {
    // The result cannot decode yet: SetAVG has to supply the sequence header first.
    return new CUniH264Decoder(kind);
}

int DestroyUniH264Decode(IUniVideoDecoder* decoder) {
    if (!decoder)
        return -1;
    delete decoder;
    return 0;
}

IH264Decoder* CreateH264DeCodec() {
    return new CH264Decoder();
}

// Null is accepted, as deleting a null pointer does nothing.
int DestoryH264DeCodec(IH264Decoder* decoder) {
    delete decoder;
    return 0;
}
