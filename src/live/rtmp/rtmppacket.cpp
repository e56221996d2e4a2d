#include "live/rtmp/rtmppacket.h"

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "media/flashstream.h"

CRtmpPacket* CRtmpPacket::NewRtmpPacket(CRtmpHeader& header, RtmpObjectType type) {
    if (header.GetHeaderType() <= RTMP_HEADER_NO_STREAM && type != RTMP_OBJECT_NONE &&
        type != header.GetObjectType()) {
        MX_ASSERT(type == header.GetObjectType());
        header.SetObjectType(type);
    } else if (type != RTMP_OBJECT_NONE) {
        header.SetObjectType(type);
    }
    CRtmpPacket* packet = new CRtmpPacket(header);
    packet->m_firstFormat = header.GetHeaderType();
    return packet;
}

void CRtmpPacket::SetHeader(const CRtmpHeader& header) {
    m_header = header;
    if (m_firstFormat == RTMP_HEADER_NONE)
        m_firstFormat = header.GetHeaderType();
}

void CRtmpPacket::ResetData() {
    m_pdu = nullptr;
    m_data.clear();
    m_firstFormat = RTMP_HEADER_NONE;
}

RvResult CRtmpPacket::AddData(CDataPackage& data) {
    std::string bytes = data.FlattenPackage();
    return AddData(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()));
}

RvResult CRtmpPacket::AddData(const uint8_t* data, uint32_t len) {
    const uint32_t size = m_header.GetBodySize();
    if (size == 0) {
        if (!m_data.empty())
            MX_ASSERT(m_data.empty());
        return RV_OK;
    }
    if (m_data.size() >= size)
        MX_ASSERT(m_data.size() < size);
    if (m_data.empty() && len < size)
        m_data.reserve(size);
    m_data.append(reinterpret_cast<const char*>(data), len);
    if (m_data.size() < size)
        return RV_ERROR_PARTIAL_DATA;
    return Complete();
}

RvResult CRtmpPacket::Complete() {
    const uint8_t type = m_header.GetObjectType();
    if (type == RTMP_OBJECT_AUDIO || type == RTMP_OBJECT_VIDEO)
        return RV_OK;
    CRtmpPduBase* pdu = NewRtmpPdu(type);
    if (!pdu) {
        MX_WARNING_TRACE("CRtmpPacket::AddData, don't support the pdu, type =" << int(type));
        m_data.clear();
        return RV_ERROR_NOT_IMPLEMENTED;
    }
    m_pdu = pdu;
    // The body is read through a stream that ends where the message ends.
    CDataPackage body(uint32_t(m_data.size()), m_data.data(), CDataPackage::DONT_DELETE,
                      uint32_t(m_data.size()));
    CFlashStream stream(body, 0);
    RvResult rv = pdu->Decode(stream);
    if (RV_FAILED(rv)) {
        MX_WARNING_TRACE("CRtmpPacket::AddData, decode pdu wrong, rv=" << rv);
        m_pdu = nullptr;
    }
    m_data.clear();
    return rv;
}
