// RTMP message bodies: the control messages, commands (invokes) and data messages (notifies),
// encoded into and decoded from a CFlashStream bounded by the message. Objects of one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/buffer/refctl.h"
#include "base/rvresult.h"
#include "live/rtmp/rtmpheader.h"
#include "media/amf.h"

class CRtmpPduBase : public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    CRtmpPduBase() = default;
    ~CRtmpPduBase() override = default;
    CRtmpPduBase(const CRtmpPduBase&) = delete;
    CRtmpPduBase& operator=(const CRtmpPduBase&) = delete;

    virtual RvResult Encode(CFlashStream& stream) = 0;
    virtual RvResult Decode(CFlashStream& stream) = 0;
    virtual uint32_t GetLength() = 0;
    virtual RtmpObjectType GetType() const = 0;
};

// The bodies that are one big-endian u32.
template <RtmpObjectType kType>
class CRtmpU32Pdu : public CRtmpPduBase {
public:
    explicit CRtmpU32Pdu(uint32_t value = 0) : m_value(value) {}
    RvResult Encode(CFlashStream& stream) override { return stream.PutUI32(m_value, 1); }
    RvResult Decode(CFlashStream& stream) override { return stream.GetUI32(m_value, 1); }
    uint32_t GetLength() override { return 4; }
    RtmpObjectType GetType() const override { return kType; }

    uint32_t m_value;
};

typedef CRtmpU32Pdu<RTMP_OBJECT_CHUNK_SIZE> CRtmpChunkSize;
typedef CRtmpU32Pdu<RTMP_OBJECT_BYTES_READ> CRtmpByteRead;
typedef CRtmpU32Pdu<RTMP_OBJECT_SERVER_BW> CRtmpServerBandwidth;

// User control: an event type and one to three values; absent values are -1.
class CRtmpPing : public CRtmpPduBase {
public:
    CRtmpPing() = default;
    CRtmpPing(uint16_t event, uint32_t value1, int64_t value2 = -1, int64_t value3 = -1)
        : m_event(event), m_value1(value1), m_value2(value2), m_value3(value3) {}
    RvResult Encode(CFlashStream& stream) override;
    RvResult Decode(CFlashStream& stream) override;
    uint32_t GetLength() override;
    RtmpObjectType GetType() const override { return RTMP_OBJECT_PING; }

    uint16_t m_event = 0;
    uint32_t m_value1 = 0;
    int64_t m_value2 = -1;
    int64_t m_value3 = -1;
};

class CRtmpClientBandwidth : public CRtmpPduBase {
public:
    CRtmpClientBandwidth() = default;
    CRtmpClientBandwidth(uint32_t bandwidth, uint8_t limit)
        : m_bandwidth(bandwidth), m_limit(limit) {}
    RvResult Encode(CFlashStream& stream) override;
    RvResult Decode(CFlashStream& stream) override;
    uint32_t GetLength() override { return 5; }
    RtmpObjectType GetType() const override { return RTMP_OBJECT_CLIENT_BW; }

    uint32_t m_bandwidth = 0;
    uint8_t m_limit = 0;
};

typedef std::vector<CAmfType*> CAmfValues;

// Values after a command's or data message's name; null and undefined are consumed and give
// no value, so later values move up. withAmf3 accepts the AMF3 byte array (commands only).
RvResult DecodeAmfValues(CFlashStream& stream, CAmfValues& values, bool withAmf3, const char* who);

// Shared by commands and data messages: the name and the ordered values.
class CRtmpNamedPdu : public CRtmpPduBase {
public:
    ~CRtmpNamedPdu() override;

    const std::string& GetName() const { return m_name; }
    void SetParams(CAmfType* value) { AddValue(value); }
    size_t GetParamNum() const { return m_values.size(); }
    CAmfType* GetParam(size_t index) const {
        return index < m_values.size() ? m_values[index] : nullptr;
    }
    const CAmfValues& GetParams() const { return m_values; }
    // The first property of that name inside an object value (marker 3), or null.
    CAmfType* GetValue(const std::string& key) const;

    // Value n as text (empty when missing or not a string) and as a number (booleans as 0 or 1,
    // numeric text read as a number, anything else 0).
    std::string GetString(size_t index) const;
    double GetNumber(size_t index) const;

protected:
    CRtmpNamedPdu(const std::string& name, uint8_t owns) : m_name(name), m_owns(owns) {}
    virtual void AddValue(CAmfType* value) { m_values.push_back(value); }
    RvResult EncodeValues(CFlashStream& stream);
    uint32_t ValuesLength();
    void ClearValues();

    std::string m_name;
    CAmfValues m_values;
    uint8_t m_owns;
};

// A command message: type 20 (AMF0), or 17 whose body starts with a 0x00 byte.
class CRtmpInvoke : public CRtmpNamedPdu {
public:
    // To decode into; owns its values.
    explicit CRtmpInvoke(uint8_t isAmf0);
    // To send; the caller keeps the values alive until sent.
    CRtmpInvoke(const std::string& name, uint32_t transactionId, uint8_t isAmf0);

    RvResult Encode(CFlashStream& stream) override;
    RvResult Decode(CFlashStream& stream) override;
    uint32_t GetLength() override;
    RtmpObjectType GetType() const override {
        return m_isAmf0 ? RTMP_OBJECT_INVOKE : RTMP_OBJECT_INVOKE_AMF3;
    }

    uint32_t GetTransactionId() const { return uint32_t(m_transactionId); }
    double m_transactionId = 0;
    uint8_t m_isAmf0;
};

// A data message (type 18); m_pArray is its first ECMA array (a metadata message's fields).
class CRtmpNotify : public CRtmpNamedPdu {
public:
    CRtmpNotify() : CRtmpNamedPdu(std::string(), 1) {}
    CRtmpNotify(const std::string& name, uint8_t owns) : CRtmpNamedPdu(name, owns) {}

    RvResult Encode(CFlashStream& stream) override;
    RvResult Decode(CFlashStream& stream) override;
    uint32_t GetLength() override;
    RtmpObjectType GetType() const override { return RTMP_OBJECT_NOTIFY; }

    CAmfECMAArray* m_pArray = nullptr;

protected:
    void AddValue(CAmfType* value) override;
};

// A new body object for a message type, or null for media and unknown types.
CRtmpPduBase* NewRtmpPdu(uint8_t type);
