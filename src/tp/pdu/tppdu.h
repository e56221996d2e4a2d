// The PDUs of the transport protocol: one type byte, a fixed part whose length depends on the
// type alone, and for some types a variable part; integers little-endian. Short-lived objects of
// the thread that encodes or decodes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/buffer/bytestream.h"
#include "base/buffer/datapackage.h"

enum : uint8_t {
    TP_PDU_CONN_REQ = 0,
    TP_PDU_CONN_RESP = 1,
    TP_PDU_DISCONN_REQ = 2,
    TP_PDU_KEEPALIVE = 3,
    TP_PDU_DATA = 4,
    TP_PDU_LARGE_DATA = 5,
    TP_PDU_RTT_REQ = 6,
    TP_PDU_RTT_RESP = 7,
    TP_PDU_RUDP_DATA = 8,
    TP_PDU_RUDP_DATA_SPLIT_FIRST = 9,
    TP_PDU_NACK = 10,
    TP_PDU_ACK = 11,
    TP_PDU_RTT2_REQ = 12,
    TP_PDU_RTT2_RESP = 13,
    TP_PDU_CHANNEL_DATA = 14,
    TP_PDU_CHANNEL_DATA_SPLIT_FIRST = 15,
    TP_PDU_TYPE_MAX = 15,
};

// Fixed-part length by type, the type byte included: the one table of encoders and receivers.
extern const uint32_t g_tpPduFixLength[TP_PDU_TYPE_MAX + 1];

// The largest message either side takes: a length field above it is not believed.
constexpr uint32_t kTPMaxMessageBytes = 16u << 20;
// A NACK lists at most this many numbers (its count is one byte).
constexpr uint32_t kTPMaxNackNumbers = 255;

using CTPByteStream = CByteStreamT<CDataPackage, CLittleEndianConvertor>;

class CTPPduBase {
public:
    explicit CTPPduBase(uint8_t inType) : m_type(inType) {}
    virtual ~CTPPduBase();
    CTPPduBase(const CTPPduBase&) = delete;
    CTPPduBase& operator=(const CTPPduBase&) = delete;

    uint8_t GetType() const { return m_type; }
    void SetType(uint8_t inType) { m_type = inType; }

protected:
    uint8_t m_type;
};

class CTPPduConnReq : public CTPPduBase {
public:
    CTPPduConnReq() : CTPPduBase(TP_PDU_CONN_REQ) {}
    explicit CTPPduConnReq(const std::string& inGroupId);
    void Encode(CDataPackage& outPkg);
    // Reads the length byte only; the receiver reads the group id itself.
    void DecodeFixLength(CDataPackage& inPkg);
    uint8_t GetIdLength() const { return m_len; }
    const std::string& GetGroupId() const { return m_multicastId; }

private:
    std::string m_multicastId;
    uint8_t m_len = 0;
};

class CTPPduConnResp : public CTPPduBase {
public:
    explicit CTPPduConnResp(int inResult = 0) : CTPPduBase(TP_PDU_CONN_RESP), m_result(inResult) {}
    void Encode(CDataPackage& outPkg);
    void DecodeFixLength(CDataPackage& inPkg);
    int GetResult() const { return m_result; }

private:
    int32_t m_result;
};

class CTPPduDisconnReq : public CTPPduBase {
public:
    explicit CTPPduDisconnReq(int inReason = 0)
        : CTPPduBase(TP_PDU_DISCONN_REQ), m_reason(inReason) {}
    void Encode(CDataPackage& outPkg);
    void DecodeFixLength(CDataPackage& inPkg);
    int GetReason() const { return m_reason; }

private:
    int32_t m_reason;
};

class CTPPduKeepalive : public CTPPduBase {
public:
    CTPPduKeepalive() : CTPPduBase(TP_PDU_KEEPALIVE) {}
    void Encode(CDataPackage& outPkg);
    void DecodeFixLength(CDataPackage&) {}
};

class CTPPduData : public CTPPduBase {
public:
    explicit CTPPduData(uint8_t inType) : CTPPduBase(inType) {}
    // Type 4 below 256 bytes, else 5; keeps a duplicate of the payload.
    CTPPduData(CDataPackage* inPayload, uint32_t inLength);
    ~CTPPduData() override;
    // The header, then the payload chained behind it (a duplicate: no byte copy of storage).
    void Encode(CDataPackage& outPkg);
    // Only the header: the payload goes behind it as the caller chains it.
    void EncodeHeader(CDataPackage& outPkg);
    void DecodeFixLength(CDataPackage& inPkg);
    uint32_t GetFixLength() const;
    uint32_t GetLength() const { return m_dwLen; }

private:
    uint32_t m_dwLen = 0;
    CDataPackage* m_data = nullptr;
};

class CTPPduRTT : public CTPPduBase {
public:
    explicit CTPPduRTT(uint8_t inType) : CTPPduBase(inType) {}
    explicit CTPPduRTT(uint32_t inTick) : CTPPduBase(TP_PDU_RTT_REQ), m_tick(inTick) {}
    void Encode(CDataPackage& outPkg);
    void DecodeFixLength(CDataPackage& inPkg);
    uint32_t GetTick() const { return m_tick; }

private:
    uint32_t m_tick = 0;
};

class CTPPduRTT2 : public CTPPduBase {
public:
    explicit CTPPduRTT2(uint8_t inType) : CTPPduBase(inType) {}
    CTPPduRTT2(uint32_t inTick, uint32_t inBytes, uint8_t inType)
        : CTPPduBase(inType), m_tick(inTick), m_bytes(inBytes) {}
    void Encode(CDataPackage& outPkg);
    void DecodeFixLength(CDataPackage& inPkg);
    uint32_t GetTick() const { return m_tick; }
    uint32_t GetBytes() const { return m_bytes; }

private:
    uint32_t m_tick = 0;
    uint32_t m_bytes = 0;
};

// Types 8 and 14 (and the bases of the split-first kinds 9 and 15).
class CTPPduRUDPData : public CTPPduBase {
public:
    explicit CTPPduRUDPData(uint8_t inType) : CTPPduBase(inType) {}
    CTPPduRUDPData(uint32_t inSeq, CDataPackage& inPiece, uint8_t inType);
    ~CTPPduRUDPData() override;
    void Encode(CDataPackage& outPkg);
    void DecodeFixLength(CDataPackage& inPkg);
    // Takes a received piece cut off the buffer (the PDU owns it then).
    void SetData(CDataPackage& inPiece);
    uint32_t GetSeq() const { return m_seq; }
    uint16_t GetPieceLength() const { return m_len; }
    CDataPackage* GetData() const { return m_data; }
    // Hands the piece over to the caller, who destroys it.
    CDataPackage* TakeData();

protected:
    void EncodeFixed(CDataPackage& outPkg);
    void DecodeFixed(CDataPackage& inPkg);
    void AppendPiece(CDataPackage& outPkg);

    uint32_t m_seq = 0;
    uint16_t m_len = 0;
    CDataPackage* m_data = nullptr;
};

class CTPPduRUDPDataSplitFirst : public CTPPduRUDPData {
public:
    CTPPduRUDPDataSplitFirst() : CTPPduRUDPData(TP_PDU_RUDP_DATA_SPLIT_FIRST) {}
    CTPPduRUDPDataSplitFirst(uint32_t inTotal, uint32_t inSeq, CDataPackage& inPiece);
    void Encode(CDataPackage& outPkg);
    void DecodeFixLength(CDataPackage& inPkg);
    uint32_t GetTotalLength() const { return m_total; }

private:
    uint32_t m_total = 0;
};

class CTPPduRUDPChannelData : public CTPPduRUDPData {
public:
    explicit CTPPduRUDPChannelData(uint8_t inType) : CTPPduRUDPData(inType) {}
    CTPPduRUDPChannelData(uint32_t inSeq, uint8_t inChannel, CDataPackage& inPiece, uint8_t inType);
    void Encode(CDataPackage& outPkg);
    void DecodeFixLength(CDataPackage& inPkg);
    uint8_t GetChannel() const { return m_channel; }

protected:
    uint8_t m_channel = 0;
};

class CTPPduRUDPChannelDataSplitFirst : public CTPPduRUDPChannelData {
public:
    CTPPduRUDPChannelDataSplitFirst() : CTPPduRUDPChannelData(TP_PDU_CHANNEL_DATA_SPLIT_FIRST) {}
    CTPPduRUDPChannelDataSplitFirst(uint32_t inTotal, uint32_t inSeq, uint8_t inChannel,
                                    CDataPackage& inPiece);
    void Encode(CDataPackage& outPkg);
    void DecodeFixLength(CDataPackage& inPkg);
    uint32_t GetTotalLength() const { return m_total; }

private:
    uint32_t m_total = 0;
};

// Type 10 (NACK: a list of numbers) and type 11 (ACK: one number and a flag).
class CTPPduNACK : public CTPPduBase {
public:
    explicit CTPPduNACK(uint8_t inType) : CTPPduBase(inType) {}
    // Type 10. With inCopy the PDU owns a copy; else the list must outlive the PDU.
    CTPPduNACK(const std::vector<uint32_t>& inSeqs, uint8_t inChannelFlag, uint8_t inCopy);
    // Type 11.
    CTPPduNACK(uint32_t inSeq, uint8_t inAckOnly, uint8_t inChannelFlag);
    ~CTPPduNACK() override;
    void Encode(CDataPackage& outPkg);
    void DecodeFixLength(CDataPackage& inPkg);
    // The numbers of a type 10 whose count is not 0; once per PDU.
    void DecodeOther(CDataPackage& inPkg);
    // The bytes Encode writes.
    uint32_t GetEncodedLength() const;

    uint8_t GetChannelFlag() const { return m_channelFlag; }
    uint8_t GetCount() const { return m_count; }
    uint8_t GetAckOnly() const { return m_ackOnly; }
    uint32_t GetSeq() const { return m_seq; }
    const std::vector<uint32_t>* GetSeqs() const { return m_seqs; }

private:
    uint8_t m_channelFlag = 0;
    uint8_t m_count = 0;
    uint8_t m_ackOnly = 0;
    uint32_t m_seq = 0;
    const std::vector<uint32_t>* m_seqs = nullptr;
    bool m_ownSeqs = false;
};
