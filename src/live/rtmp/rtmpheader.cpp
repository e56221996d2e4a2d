#include "live/rtmp/rtmpheader.h"

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "media/flashstream.h"

namespace {

constexpr uint8_t kMessageHeaderLen[4] = {11, 7, 3, 0};
constexpr uint32_t kMaxChannelId = 65599;  // the three-byte form's 16 bits plus 64

}  // namespace

CRtmpHeader::CRtmpHeader() {
    Recompute();
}

CRtmpHeader::CRtmpHeader(uint8_t firstByte) {
    SetFirstByte(firstByte);
}

CRtmpHeader::CRtmpHeader(HeaderType format, uint32_t channelId) : m_nChannelID(channelId) {
    m_format = format;
    const uint8_t fmt = uint8_t((format & 3) << 6);
    if (channelId < 64)
        m_firstByte = uint8_t(fmt | channelId);
    else if (channelId < 320)
        m_firstByte = fmt;
    else
        m_firstByte = uint8_t(fmt | 1);
    Recompute();
}

void CRtmpHeader::Recompute() {
    if (m_format < RTMP_HEADER_FULL || m_format > RTMP_HEADER_NONE_MORE) {
        m_headerLen = 0;
        return;
    }
    m_headerLen = uint8_t(RtmpBasicHeaderLength(m_nChannelID) + kMessageHeaderLen[m_format]);
}

void CRtmpHeader::SetFirstByte(uint8_t firstByte) {
    m_firstByte = firstByte;
    m_format = HeaderType(firstByte >> 6);
    const uint8_t low = firstByte & 0x3F;
    if (low > 1)
        m_nChannelID = low;
    Recompute();
}

void CRtmpHeader::SetHeaderType(HeaderType format) {
    m_format = format;
    if (m_nChannelID < 2)
        MX_ASSERT(m_nChannelID > 1);
    if (m_nChannelID < 64)
        m_firstByte = uint8_t((format & 3) << 6 | m_nChannelID);
    else
        m_firstByte = uint8_t((format & 3) << 6 | (m_firstByte & 0x3F));
    Recompute();
}

RvResult CRtmpHeader::GetChannelID(CDataPackage& data, uint32_t& channelId, HeaderType& format,
                                   uint16_t& used) {
    uint8_t b[3];
    used = 0;
    RvResult rv = data.Peek(b, 1);
    if (RV_FAILED(rv))
        return rv;
    const uint8_t low = b[0] & 0x3F;
    const uint16_t len = low == 0 ? 2 : low == 1 ? 3 : 1;
    rv = data.Peek(b, len);
    if (RV_FAILED(rv))
        return rv;
    data.AdvancePackageReadPtr(len);
    format = HeaderType(b[0] >> 6);
    if (low == 0)
        channelId = uint32_t(b[1]) + 64;
    else if (low == 1)
        channelId = uint32_t(b[1]) + uint32_t(b[2]) * 256 + 64;
    else
        channelId = low;
    used = len;
    return RV_OK;
}

RvResult CRtmpHeader::Decode(CFlashStream& stream) {
    if (m_format == RTMP_HEADER_NONE_MORE || m_format == RTMP_HEADER_NONE)
        return RV_ERROR_WRONG_STATUS;
    UI32 ts = 0;
    RvResult rv = stream.GetUI24(ts, 1);
    if (RV_FAILED(rv))
        return rv;
    UI32 size = m_bodySize;
    UI8 type = m_typeId;
    UI32 streamId = m_streamId;
    if (m_format <= RTMP_HEADER_NO_STREAM) {
        if (RV_FAILED(rv = stream.GetUI24(size, 1)) || RV_FAILED(rv = stream.GetUI8(type)))
            return rv;
    }
    if (m_format == RTMP_HEADER_FULL && RV_FAILED(rv = stream.GetUI32(streamId, 0)))
        return rv;
    const bool extended = ts == kRtmpExtendedTimestamp;
    if (extended && RV_FAILED(rv = stream.GetUI32(ts, 1)))
        return rv;
    m_extended = extended;
    m_timestamp = ts;
    m_bodySize = size;
    m_typeId = type;
    m_streamId = streamId;
    return RV_OK;
}

uint32_t CRtmpHeader::GetEncodeLength() const {
    return m_headerLen + (IsExtended() ? 4 : 0);
}

RvResult CRtmpHeader::Encode(CFlashStream& stream) {
    if (m_format < RTMP_HEADER_FULL || m_format > RTMP_HEADER_NONE_MORE ||
        m_nChannelID > kMaxChannelId) {
        MX_ASSERT(m_nChannelID <= kMaxChannelId);
        return RV_ERROR_INVALID_ARG;
    }
    RvResult rv = stream.PutUI8(m_firstByte);
    if (RV_SUCCEEDED(rv) && m_nChannelID >= 64) {
        const uint32_t rest = m_nChannelID - 64;
        rv = stream.PutUI8(UI8(rest & 0xFF));
        if (RV_SUCCEEDED(rv) && m_nChannelID >= 320)
            rv = stream.PutUI8(UI8(rest >> 8));
    }
    const bool extended = IsExtended();
    if (RV_SUCCEEDED(rv) && m_format <= RTMP_HEADER_TIME_ONLY)
        rv = stream.PutUI24(extended ? kRtmpExtendedTimestamp : m_timestamp, 1);
    if (RV_SUCCEEDED(rv) && m_format <= RTMP_HEADER_NO_STREAM) {
        rv = stream.PutUI24(m_bodySize, 1);
        if (RV_SUCCEEDED(rv))
            rv = stream.PutUI8(m_typeId);
    }
    if (RV_SUCCEEDED(rv) && m_format == RTMP_HEADER_FULL)
        rv = stream.PutUI32(m_streamId, 0);
    if (RV_SUCCEEDED(rv) && extended)
        rv = stream.PutUI32(m_timestamp, 1);
    return rv;
}
