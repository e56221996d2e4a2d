/*
 * Turns the protocol's messages into bytes and back over CDataPackage chains. An Encode method
 * writes the type byte and the fixed fields and then chains a duplicate of the payload, if there
 * is one, so the PDU keeps its own package. The decoders never read the type byte: the caller has
 * consumed it to pick the PDU class, then calls DecodeFixLength. Group ids, payloads and the
 * numbers of a NACK are later steps of their own. The field order of each Encode has to agree with
 * its decoder and with the length table.
 */
#include "tp/pdu/tppdu.h"

#include "base/log/log.h"

// Indexed by the TP_PDU_ value, so the entries follow the order of that enum. Each is the sum of
// the fields written before the variable part: type 9 has type 1 + sequence 4 + length 2 + total 4
// = 11, and type 15 adds a channel byte for 12. Change a field and its entry together.
const uint32_t g_tpPduFixLength[TP_PDU_TYPE_MAX + 1] = {2, 5,  5, 1, 2, 5, 5, 5,
                                                        7, 11, 3, 7, 9, 9, 8, 12};

namespace {

// A duplicate of the unread bytes: storage shared, caller memory copied.
CDataPackage* KeepPackage(CDataPackage& inPkg) {
    // An empty package becomes null, which the Encode methods with a payload take as nothing to
    // send.
    return inPkg.GetPackageLength() ? inPkg.DuplicatePackage() : nullptr;
}

void AppendDuplicate(CDataPackage& outPkg, const CDataPackage* inData) {
    if (inData) {
        // The PDU still destroys its own package in its destructor, so the chain must get a
        // duplicate; appending the original would give it two owners.
        CDataPackage* dup = inData->DuplicatePackage();
        if (dup) {
            outPkg.Append(dup);
        }
    }
}

}  // namespace

CTPPduBase::~CTPPduBase() = default;

// ---- ConnReq, ConnResp, DisconnReq, Keepalive ----

CTPPduConnReq::CTPPduConnReq(const std::string& inGroupId)
    : CTPPduBase(TP_PDU_CONN_REQ),
      m_multicastId(inGroupId),
      m_len(static_cast<uint8_t>(inGroupId.size())) {
    // The length travels in one byte: an id of 256 characters would be announced as 0, so 255 is
    // the limit.
    MX_ASSERT(m_multicastId.length() <= 0xFF);
    // An empty id is allowed, but at(0) would throw on it.
    if (!m_multicastId.empty()) {
        MX_ASSERT(static_cast<uint8_t>(m_multicastId.at(0)) >= 0x20);
    }
}

// An empty id gives two bytes, the type and a zero length; a five-letter id gives 2 + 5 = 7.
void CTPPduConnReq::Encode(CDataPackage& outPkg) {
    CTPByteStream os(outPkg);
    os << m_type << m_len;
    if (m_len) {
        os.Write(m_multicastId.data(), m_len);
    }
}

void CTPPduConnReq::DecodeFixLength(CDataPackage& inPkg) {
    CTPByteStream is(inPkg);
    is >> m_len;
}

void CTPPduConnResp::Encode(CDataPackage& outPkg) {
    CTPByteStream os(outPkg);
    os << m_type << m_result;
}

void CTPPduConnResp::DecodeFixLength(CDataPackage& inPkg) {
    CTPByteStream is(inPkg);
    is >> m_result;
}

void CTPPduDisconnReq::Encode(CDataPackage& outPkg) {
    CTPByteStream os(outPkg);
    os << m_type << m_reason;
}

void CTPPduDisconnReq::DecodeFixLength(CDataPackage& inPkg) {
    CTPByteStream is(inPkg);
    is >> m_reason;
}

void CTPPduKeepalive::Encode(CDataPackage& outPkg) {
    CTPByteStream os(outPkg);
    os << m_type;
}

// ---- Data ----

CTPPduData::CTPPduData(CDataPackage* inPayload, uint32_t inLength)
    : CTPPduBase(inLength < 256 ? TP_PDU_DATA : TP_PDU_LARGE_DATA),
      m_dwLen(inLength),
      m_data(inPayload ? KeepPackage(*inPayload) : nullptr) {}

CTPPduData::~CTPPduData() {
    if (m_data) {
        m_data->DestroyPackage();
    }
}

uint32_t CTPPduData::GetFixLength() const {
    // A length of 0, as before DecodeFixLength has run, trips the assertion and gives 0.
    MX_ASSERT_RETURN(m_dwLen > 0, 0);
    return g_tpPduFixLength[m_type];
}

// The length is the one the caller passed in, not one measured from m_data, so the header can be
// written for a PDU built with a null payload. The caller must then chain exactly that many bytes.
void CTPPduData::EncodeHeader(CDataPackage& outPkg) {
    CTPByteStream os(outPkg);
    os << m_type;
    // The type fixes the width of the length field: 255 bytes go as type 4 with a 2-byte header,
    // 256 bytes as type 5 with a 5-byte header.
    if (m_type == TP_PDU_DATA) {
        MX_ASSERT(m_dwLen <= 0xFF);
        os << static_cast<uint8_t>(m_dwLen);
    } else {
        os << m_dwLen;
    }
}

void CTPPduData::Encode(CDataPackage& outPkg) {
    if (!m_data) {
        return;  // nothing at all without a payload
    }
    EncodeHeader(outPkg);
    AppendDuplicate(outPkg, m_data);
}

void CTPPduData::DecodeFixLength(CDataPackage& inPkg) {
    CTPByteStream is(inPkg);
    // The short form is read through a one-byte local; reading straight into m_dwLen would take
    // four bytes and eat into the payload.
    if (m_type == TP_PDU_DATA) {
        uint8_t len = 0;
        is >> len;
        m_dwLen = len;
    } else {
        is >> m_dwLen;
    }
}

// ---- RTT, RTT2 ----

void CTPPduRTT::Encode(CDataPackage& outPkg) {
    CTPByteStream os(outPkg);
    os << m_type << m_tick;
}

void CTPPduRTT::DecodeFixLength(CDataPackage& inPkg) {
    CTPByteStream is(inPkg);
    is >> m_tick;
}

void CTPPduRTT2::Encode(CDataPackage& outPkg) {
    CTPByteStream os(outPkg);
    os << m_type << m_tick << m_bytes;
}

void CTPPduRTT2::DecodeFixLength(CDataPackage& inPkg) {
    CTPByteStream is(inPkg);
    is >> m_tick >> m_bytes;
}

// ---- Reliable and channel pieces ----

CTPPduRUDPData::CTPPduRUDPData(uint32_t inSeq, CDataPackage& inPiece, uint8_t inType)
    : CTPPduBase(inType),
      m_seq(inSeq),
      m_len(static_cast<uint16_t>(inPiece.GetPackageLength())),
      m_data(KeepPackage(inPiece)) {}

CTPPduRUDPData::~CTPPduRUDPData() {
    if (m_data) {
        m_data->DestroyPackage();
    }
}

// Takes the pointer itself, not a duplicate, so the caller must not destroy inPiece afterwards.
// m_len keeps its decoded value.
void CTPPduRUDPData::SetData(CDataPackage& inPiece) {
    if (m_data) {
        m_data->DestroyPackage();
    }
    m_data = &inPiece;
}

// Clearing m_data keeps the destructor off a package the caller now owns. A second call gives
// null, and Encode then writes nothing.
CDataPackage* CTPPduRUDPData::TakeData() {
    CDataPackage* data = m_data;
    m_data = nullptr;
    return data;
}

// m_len was narrowed to 16 bits in the constructor, so a piece may hold at most 65535 bytes; 65536
// would be announced as 0.
void CTPPduRUDPData::EncodeFixed(CDataPackage& outPkg) {
    CTPByteStream os(outPkg);
    os << m_type << m_seq << m_len;
}

void CTPPduRUDPData::DecodeFixed(CDataPackage& inPkg) {
    CTPByteStream is(inPkg);
    is >> m_seq >> m_len;
}

void CTPPduRUDPData::AppendPiece(CDataPackage& outPkg) {
    AppendDuplicate(outPkg, m_data);
}

// Not virtual: called through a CTPPduRUDPData pointer, a split-first or channel PDU would go out
// without its extra fields. Call it on the real type.
void CTPPduRUDPData::Encode(CDataPackage& outPkg) {
    if (!m_data) {
        return;
    }
    EncodeFixed(outPkg);
    AppendPiece(outPkg);
}

void CTPPduRUDPData::DecodeFixLength(CDataPackage& inPkg) {
    DecodeFixed(inPkg);
}

CTPPduRUDPDataSplitFirst::CTPPduRUDPDataSplitFirst(uint32_t inTotal, uint32_t inSeq,
                                                   CDataPackage& inPiece)
    : CTPPduRUDPData(inSeq, inPiece, TP_PDU_RUDP_DATA_SPLIT_FIRST), m_total(inTotal) {}

void CTPPduRUDPDataSplitFirst::Encode(CDataPackage& outPkg) {
    if (!m_data) {
        return;
    }
    EncodeFixed(outPkg);
    // A new stream on the same package continues behind the 7 bytes of EncodeFixed. The total
    // belongs to the fixed part and so precedes the piece.
    CTPByteStream os(outPkg);
    os << m_total;
    AppendPiece(outPkg);
}

void CTPPduRUDPDataSplitFirst::DecodeFixLength(CDataPackage& inPkg) {
    DecodeFixed(inPkg);
    CTPByteStream is(inPkg);
    is >> m_total;
}

CTPPduRUDPChannelData::CTPPduRUDPChannelData(uint32_t inSeq, uint8_t inChannel,
                                             CDataPackage& inPiece, uint8_t inType)
    : CTPPduRUDPData(inSeq, inPiece, inType), m_channel(inChannel) {}

void CTPPduRUDPChannelData::Encode(CDataPackage& outPkg) {
    if (!m_data) {
        return;
    }
    EncodeFixed(outPkg);
    CTPByteStream os(outPkg);
    os << m_channel;
    AppendPiece(outPkg);
}

void CTPPduRUDPChannelData::DecodeFixLength(CDataPackage& inPkg) {
    DecodeFixed(inPkg);
    CTPByteStream is(inPkg);
    is >> m_channel;
}

CTPPduRUDPChannelDataSplitFirst::CTPPduRUDPChannelDataSplitFirst(uint32_t inTotal, uint32_t inSeq,
                                                                 uint8_t inChannel,
                                                                 CDataPackage& inPiece)
    : CTPPduRUDPChannelData(inSeq, inChannel, inPiece, TP_PDU_CHANNEL_DATA_SPLIT_FIRST),
      m_total(inTotal) {}

// Cannot build on CTPPduRUDPChannelData::Encode, which ends with the piece, while the total must
// come before it. Decoding stops ahead of the piece, so DecodeFixLength can reuse the base method.
void CTPPduRUDPChannelDataSplitFirst::Encode(CDataPackage& outPkg) {
    if (!m_data) {
        return;
    }
    EncodeFixed(outPkg);
    CTPByteStream os(outPkg);
    os << m_channel << m_total;
    AppendPiece(outPkg);
}

void CTPPduRUDPChannelDataSplitFirst::DecodeFixLength(CDataPackage& inPkg) {
    CTPPduRUDPChannelData::DecodeFixLength(inPkg);
    CTPByteStream is(inPkg);
    is >> m_total;
}

// ---- NACK and ACK ----

CTPPduNACK::CTPPduNACK(const std::vector<uint32_t>& inSeqs, uint8_t inChannelFlag, uint8_t inCopy)
    : CTPPduBase(TP_PDU_NACK),
      m_channelFlag(inChannelFlag),
      m_count(static_cast<uint8_t>(inSeqs.size() > kTPMaxNackNumbers ? kTPMaxNackNumbers
                                                                     : inSeqs.size())),
      m_seqs(inCopy ? new std::vector<uint32_t>(inSeqs) : &inSeqs),
      m_ownSeqs(inCopy != 0) {}

CTPPduNACK::CTPPduNACK(uint32_t inSeq, uint8_t inAckOnly, uint8_t inChannelFlag)
    : CTPPduBase(TP_PDU_ACK),
      m_channelFlag(inChannelFlag),
      m_ackOnly(inAckOnly ? 1 : 0),
      m_seq(inSeq) {}

// A list passed without inCopy belongs to the caller and is left alone.
CTPPduNACK::~CTPPduNACK() {
    if (m_ownSeqs) {
        delete m_seqs;
    }
}

// Three numbers in a NACK make 3 + 4 * 3 = 15 bytes; an ACK has no variable part and stays at 7.
uint32_t CTPPduNACK::GetEncodedLength() const {
    return m_type == TP_PDU_ACK ? g_tpPduFixLength[TP_PDU_ACK]
                                : g_tpPduFixLength[TP_PDU_NACK] + 4u * m_count;
}

void CTPPduNACK::Encode(CDataPackage& outPkg) {
    CTPByteStream os(outPkg);
    os << m_type << m_channelFlag;
    if (m_type == TP_PDU_ACK) {
        os << m_seq << m_ackOnly;
        return;
    }
    os << m_count;
    if (m_seqs && m_count) {
        // Over 255 numbers: the last 255 go.
        size_t first = m_seqs->size() - m_count;
        // With 300 numbers m_count is 255 and first is 45, so entries 45 to 299 are written. A
        // borrowed list must not shrink below m_count before this point, or the subtraction wraps.
        for (size_t i = first; i < m_seqs->size(); ++i) {
            os << (*m_seqs)[i];
        }
    }
}

void CTPPduNACK::DecodeFixLength(CDataPackage& inPkg) {
    CTPByteStream is(inPkg);
    is >> m_channelFlag;
    if (m_type == TP_PDU_ACK) {
        is >> m_seq >> m_ackOnly;
    } else {
        is >> m_count;
    }
}

void CTPPduNACK::DecodeOther(CDataPackage& inPkg) {
    // A second call would lose the list already held.
    MX_ASSERT_RETURN_VOID(!m_seqs);
    // m_count comes from DecodeFixLength, which must run first; 4 * m_count bytes are then read
    // from inPkg.
    std::vector<uint32_t>* seqs = new std::vector<uint32_t>(m_count);
    CTPByteStream is(inPkg);
    for (uint32_t& seq : *seqs) {
        is >> seq;
    }
    m_seqs = seqs;
    m_ownSeqs = true;
}
