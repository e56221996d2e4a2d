// One message being gathered from the chunks of one chunk stream. Used by the session's
// thread only (the count is guarded all the same).
#pragma once

#include <cstdint>
#include <string>

#include "base/buffer/refctl.h"
#include "base/thread/threadctl.h"
#include "live/rtmp/rtmpheader.h"
#include "live/rtmp/rtmppdu.h"

class CDataPackage;

class CRtmpPacket : public CReferenceControlT<CMutexWrapper> {
public:
    static CRtmpPacket* NewRtmpPacket(CRtmpHeader& header, RtmpObjectType type);
    CRtmpPacket(const CRtmpPacket&) = delete;
    CRtmpPacket& operator=(const CRtmpPacket&) = delete;

    // The payload of one chunk. 0 complete (the body decoded, or media bytes kept),
    // RV_ERROR_PARTIAL_DATA more chunks needed, RV_ERROR_NOT_IMPLEMENTED a type without a body kind
    // (the message is dropped), or the decode error (the body is dropped).
    RvResult AddData(CDataPackage& data);
    RvResult AddData(const uint8_t* data, uint32_t len);
    uint32_t GetDataLen() const { return uint32_t(m_data.size()); }
    // The gathered media bytes of a complete audio or video message.
    const std::string& GetData() const { return m_data; }
    void ResetData();
    void SetHeader(const CRtmpHeader& header);

    CRtmpHeader& GetHeader() { return m_header; }
    CRtmpPduBase* GetPdu() const { return m_pdu.Get(); }
    // Format of the message's first chunk; 4 until one was read.
    HeaderType GetFirstFormat() const { return m_firstFormat; }

private:
    explicit CRtmpPacket(const CRtmpHeader& header) : m_header(header) {}
    RvResult Complete();

    CRtmpHeader m_header;
    CSmartPointer<CRtmpPduBase> m_pdu;
    std::string m_data;
    HeaderType m_firstFormat = RTMP_HEADER_NONE;
};
