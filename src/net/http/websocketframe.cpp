/*
 * Cuts a received byte stream into WebSocket frames, turns a single frame into bytes for sending,
 * and draws random bytes from the kernel. Received data gathers in m_pRecvBuf, and Decode_i runs a
 * state machine over it that waits for m_nNeed bytes before each step, so a frame may be split
 * anywhere. A finished payload stays in m_frame_rawdata until Reset frees it. One chunk can hold
 * several frames, so after each RV_OK the caller handles the frame and calls Continue until it
 * gets RV_ERROR_PARTIAL_DATA. Encode works the other way and moves m_frame_rawdata into the chain
 * it returns.
 */
#include "net/http/websocketframe.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "base/log/log.h"

namespace mxws {
bool RandomBytes(void* dst, size_t count) {
    auto* p = static_cast<unsigned char*>(dst);
    while (count > 0) {
        // getrandom may deliver fewer bytes than asked for, so the loop goes on behind what has
        // arrived. A signal that interrupts the call leaves p and count as they were, and the same
        // request is simply repeated.
        const ssize_t got = getrandom(p, count, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            MX_ERROR_TRACE("mxws::RandomBytes, getrandom failed, errno=" << errno);
            return false;
        }
        p += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}
}  // namespace mxws

namespace {
constexpr uint32_t kHeaderRoom = 32;  // 2 bytes, 8 of length, 4 of key, with room to spare
constexpr unsigned char kFin = 0x80, kRsv1 = 0x40, kRsv2 = 0x20, kRsv3 = 0x10, kMaskBit = 0x80;
constexpr unsigned char kLen16 = 126, kLen64 = 127;

// A heap block of `size` fresh bytes that DestroyPackage frees.
CDataPackage* NewBlock(uint32_t size) {
    CDataPackage tmp(size, nullptr, 0, 0);
    return tmp.DuplicateTopLevel();
}
}  // namespace

CWebSocketFrame::CWebSocketFrame() = default;

CWebSocketFrame::CWebSocketFrame(unsigned char opcode, unsigned char mask, CDataPackage* payload,
                                 unsigned char fin)
    : m_bFin(fin ? 1 : 0), m_bMask(mask ? 1 : 0), m_nOpcode(opcode & 0x0F) {
    // The duplicate belongs to the frame: Encode passes it on, or the destructor frees it.
    if (payload)
        m_frame_rawdata = payload->DuplicatePackage();
    if (m_bMask && !mxws::RandomBytes(m_maskKey, sizeof(m_maskKey)))
        MX_ASSERT(FALSE);
}

CWebSocketFrame::~CWebSocketFrame() {
    if (m_pRecvBuf)
        m_pRecvBuf->DestroyPackage();
    if (m_frame_rawdata)
        m_frame_rawdata->DestroyPackage();
}

uint32_t CWebSocketFrame::ReadRecv(unsigned char* dst, uint32_t count) {
    uint32_t got = 0;
    m_pRecvBuf->Read(dst, count, &got, 1);
    // The count has to fall with every read, because Decode_i compares it with m_nNeed instead of
    // measuring the chain.
    m_nRecvLen -= got;
    // Blocks read to their end are dropped here. Once none is left the tail is reset too, so that
    // the next Append starts a new chain.
    m_pRecvBuf = m_pRecvBuf->ReclaimGarbage();
    if (!m_pRecvBuf)
        m_recvTail.Reset();
    return got;
}

RvResult CWebSocketFrame::Decode(CDataPackage& data) {
    if (m_bComplete)
        Reset();  // a frame handled without Continue: the next one starts afresh
    return Append(data) ? Decode_i() : RV_ERROR_OUT_OF_MEMORY;
}

bool CWebSocketFrame::Append(CDataPackage& data) {
    const uint32_t len = data.GetPackageLength();
    // No bytes is not an error: Decode still goes on to Decode_i with whatever was buffered
    // earlier.
    if (len == 0)
        return true;
    if (!m_recvTail.Add(m_pRecvBuf, data))
        return false;
    m_nRecvLen += len;
    return true;
}

void CWebSocketFrame::Clear() {
    Reset();
    m_recvTail.Free(m_pRecvBuf);
    m_nRecvLen = 0;
}

void CWebSocketFrame::Reset() {
    if (m_frame_rawdata) {
        m_frame_rawdata->DestroyPackage();
        m_frame_rawdata = nullptr;
    }
    // Only the state of the current frame starts over. m_pRecvBuf and m_nRecvLen are left alone
    // because they already hold the bytes of the frames behind it; Clear is what drops those as
    // well.
    m_nDecodeState = ST_HEADER;
    m_nNeed = 2;
    m_nPayloadLen = 0;
    m_bComplete = false;
}

RvResult CWebSocketFrame::Continue() {
    Reset();
    return Decode_i();
}

RvResult CWebSocketFrame::Decode_i() {
    for (;;) {
        // Nothing has been consumed for the current step yet, so a later call resumes at exactly
        // this point. For a masked frame of 300 bytes m_nNeed runs through 2, 2, 4 and 300.
        if (m_nRecvLen < m_nNeed)
            return RV_ERROR_PARTIAL_DATA;
        switch (m_nDecodeState) {
            case ST_HEADER: {
                // For example, 0x81 0x85 reads as FIN set, opcode 1, masked and length 5, so the
                // next step waits for the 4 key bytes.
                unsigned char h[2];
                ReadRecv(h, 2);
                m_bFin = (h[0] & kFin) ? 1 : 0;
                m_bRsv1 = (h[0] & kRsv1) ? 1 : 0;
                m_bRsv2 = (h[0] & kRsv2) ? 1 : 0;
                m_bRsv3 = (h[0] & kRsv3) ? 1 : 0;
                m_nOpcode = h[0] & 0x0F;
                m_bMask = (h[1] & kMaskBit) ? 1 : 0;
                const unsigned char len7 = h[1] & 0x7F;
                m_nPayloadLen = len7;
                // The header bytes are already consumed and the state is not advanced, so decoding
                // cannot go on after an error code. The caller has to give up the connection, as
                // CWebSocketTransport does.
                if (m_bRsv1 || m_bRsv2 || m_bRsv3)
                    return kCloseProtocol;
                if (m_nOpcode >= OP_CLOSE) {
                    // The markers 126 and 127 are above the limit too, so a control frame never
                    // reaches the extended length steps.
                    if (len7 > kMaxControlPayload) {
                        MX_WARNING_TRACE(
                            "CWebSocketFrame::Decode,illegal control frame longer than 125 bytes");
                        return kCloseProtocol;
                    }
                    if (!m_bFin) {
                        MX_WARNING_TRACE(
                            "CWebSocketFrame::Decode,Control frames must not be fragmented.");
                        return kCloseProtocol;
                    }
                }
                if (len7 == kLen64) {
                    m_nNeed = 8;
                    m_nDecodeState = ST_LEN64;
                } else if (len7 == kLen16) {
                    m_nNeed = 2;
                    m_nDecodeState = ST_LEN16;
                } else {
                    // Without a mask the need is 0, so the loop passes through ST_MASKKEY at once
                    // instead of waiting for bytes that will not come.
                    m_nNeed = m_bMask ? 4 : 0;
                    m_nDecodeState = ST_MASKKEY;
                }
                break;
            }
            case ST_LEN16:
            case ST_LEN64: {
                unsigned char b[8];
                const uint32_t n = m_nDecodeState == ST_LEN16 ? 2 : 8;
                ReadRecv(b, n);
                uint64_t len = 0;
                // The length is big-endian: the bytes 0x01 0x2C give 0x012C, which is 300.
                for (uint32_t i = 0; i < n; ++i) len = (len << 8) | b[i];
                m_nPayloadLen = len;
                // Checked before any payload is buffered for it, so that a peer cannot make us hold
                // more than one capped frame (the top bit set is invalid on the wire anyway).
                if (len > kMaxPayload) {
                    MX_WARNING_TRACE("CWebSocketFrame::Decode,payload too big, len="
                                     << static_cast<unsigned long long>(len));
                    // Both cases end the connection but differ in the code: a length with the top
                    // bit set breaks the protocol, while one that is merely above kMaxPayload is
                    // too big.
                    return (len >> 63) ? kCloseProtocol : kCloseTooBig;
                }
                m_nNeed = m_bMask ? 4 : 0;
                m_nDecodeState = ST_MASKKEY;
                break;
            }
            case ST_MASKKEY:
                if (m_bMask)
                    ReadRecv(m_maskKey, 4);
                // The whole payload must be buffered before the last step runs, which lets that
                // step take it in one go. A length of 0 passes straight on.
                m_nNeed = m_nPayloadLen;
                m_nDecodeState = ST_PAYLOAD;
                break;
            case ST_PAYLOAD: {
                // Set before the length is looked at, so that a frame without payload counts as
                // complete too and the next Decode starts afresh.
                m_bComplete = true;
                if (m_nPayloadLen == 0)
                    return RV_OK;
                // The narrowing loses nothing, since lengths above kMaxPayload were refused when
                // they were read.
                const auto len = static_cast<uint32_t>(m_nPayloadLen);
                if (m_bMask) {
                    // One copy: straight from the chain into the block the payload will live in.
                    CDataPackage* block = NewBlock(len);
                    if (!block)
                        return RV_ERROR_OUT_OF_MEMORY;
                    auto* dst = reinterpret_cast<unsigned char*>(block->GetTopLevelWritePtr());
                    ReadRecv(dst, len);
                    Xor(dst, len);
                    // The bytes were written through a raw pointer, which the block knows nothing
                    // of; it counts them only after this call.
                    block->AdvanceTopLevelWritePtr(len);
                    m_frame_rawdata = block;
                } else {
                    // An unmasked payload needs no change, so it is not copied: the chain is cut
                    // behind len bytes, the front becomes the payload and the remainder stays
                    // buffered. As ReadRecv is not involved, the tail and m_nRecvLen are adjusted
                    // by hand.
                    CDataPackage* rest = m_pRecvBuf->Disjoint(len);
                    m_frame_rawdata = m_pRecvBuf;
                    m_pRecvBuf = rest;
                    m_recvTail.Follow(rest);
                    m_nRecvLen -= len;
                }
                return RV_OK;
            }
            default:
                MX_ASSERT(FALSE);
                return RV_ERROR_FAILURE;
        }
    }
}

void CWebSocketFrame::Xor(unsigned char* bytes, unsigned len) const {
    uint32_t key;
    std::memcpy(&key, m_maskKey,
                4);  // wire order in memory, so word i lines up with key byte i % 4
    unsigned i = 0;
    // Steps of 4 keep the key aligned with the word, provided bytes points to the start of the
    // payload. With a length of 7, one word is done here and bytes 4, 5 and 6 take key bytes 0, 1
    // and 2 below. Applying the key twice restores the data, so Encode and Decode share this
    // method.
    for (; i + 4 <= len; i += 4) {
        uint32_t w;
        std::memcpy(&w, bytes + i, 4);
        w ^= key;
        std::memcpy(bytes + i, &w, 4);
    }
    for (; i < len; ++i) bytes[i] ^= m_maskKey[i & 3];
}

RvResult CWebSocketFrame::Encode(CDataPackage*& out) {
    out = nullptr;
    const uint32_t len = m_frame_rawdata ? m_frame_rawdata->GetPackageLength() : 0;
    unsigned char h[kHeaderRoom];
    uint32_t n = 0;
    h[n++] = static_cast<unsigned char>((m_bFin ? kFin : 0) | (m_bRsv1 ? kRsv1 : 0) |
                                        (m_bRsv2 ? kRsv2 : 0) | (m_bRsv3 ? kRsv3 : 0) |
                                        (m_nOpcode & 0x0F));
    const unsigned char maskBit = m_bMask ? kMaskBit : 0;
    // The shortest form that fits is chosen. A length of 200 is written as 126, 0x00, 0xC8, and
    // 70000 as 127, four zero bytes, then 0x00, 0x01, 0x11, 0x70.
    if (len <= kMaxControlPayload) {
        h[n++] = static_cast<unsigned char>(maskBit | len);
    } else if (len <= 0xFFFF) {
        h[n++] = maskBit | kLen16;
        h[n++] = static_cast<unsigned char>(len >> 8);
        h[n++] = static_cast<unsigned char>(len);
    } else {
        h[n++] = maskBit | kLen64;
        // The length is held in 32 bits, so the upper half of the 64-bit field is zero.
        h[n++] = 0;
        h[n++] = 0;
        h[n++] = 0;
        h[n++] = 0;
        for (int shift = 24; shift >= 0; shift -= 8)
            h[n++] = static_cast<unsigned char>(len >> shift);
    }
    if (m_bMask) {
        std::memcpy(h + n, m_maskKey, 4);
        n += 4;
    }

    if (m_bMask) {
        // Header and masked payload in one block: the payload must be copied to be masked anyway.
        CDataPackage* block = NewBlock(n + len);
        if (!block)
            return RV_ERROR_OUT_OF_MEMORY;
        block->Write(h, n);
        if (len) {
            auto* dst = reinterpret_cast<unsigned char*>(block->GetTopLevelWritePtr());
            m_frame_rawdata->Read(dst, len, nullptr, 0);
            // The key is applied to the copy in the new block, not to m_frame_rawdata.
            Xor(dst, len);
            block->AdvanceTopLevelWritePtr(len);
        }
        if (m_frame_rawdata) {
            m_frame_rawdata->DestroyPackage();
            m_frame_rawdata = nullptr;
        }
        out = block;
        return RV_OK;
    }
    // Without a mask the header takes at most 10 bytes and the payload is hung behind it uncopied.
    // From then on it belongs to the returned chain, so the member must be cleared or the
    // destructor would free it a second time.
    CDataPackage* head = NewBlock(kHeaderRoom);
    if (!head)
        return RV_ERROR_OUT_OF_MEMORY;
    head->Write(h, n);
    if (m_frame_rawdata) {
        head->Append(m_frame_rawdata);
        m_frame_rawdata = nullptr;
    }
    out = head;
    return RV_OK;
}

void CWebSocketFrame::SetClose(unsigned short code, const std::string& reason) {
    if (m_frame_rawdata) {
        MX_ASSERT(!m_frame_rawdata);
        m_frame_rawdata->DestroyPackage();
        m_frame_rawdata = nullptr;
    }
    m_nOpcode = OP_CLOSE;
    m_wCloseCode = code;
    const auto len = static_cast<uint32_t>(2 + reason.size());
    CDataPackage* block = NewBlock(len);
    if (!block)
        return;
    // The code goes out high byte first: 1000 becomes 0x03, 0xE8.
    const unsigned char c[2] = {static_cast<unsigned char>(code >> 8),
                                static_cast<unsigned char>(code)};
    block->Write(c, 2);
    if (!reason.empty())
        block->Write(reason.data(), static_cast<uint32_t>(reason.size()));
    m_frame_rawdata = block;
}

// A further call adds its data behind the payload already set instead of replacing it.
void CWebSocketFrame::SetPalyload(CDataPackage& data) {
    CDataPackage* copy = data.DuplicatePackage();
    if (!copy)
        return;
    if (m_frame_rawdata)
        m_frame_rawdata->Append(copy);
    else
        m_frame_rawdata = copy;
}

const char* CWebSocketFrame::GetReason(int code) {
    switch (code) {
        case 1000:
            return "Normal connection closure";
        case 1001:
            return "Remote peer is going away";
        case 1002:
            return "Protocol error";
        case 1003:
            return "Unprocessable input";
        case 1004:
            return "Reserved";
        case 1005:
            return "Reason not provided";
        case 1006:
            return "Abnormal closure, no further detail available";
        case 1007:
            return "Invalid data received";
        case 1008:
            return "Policy violation";
        case 1009:
            return "Message too big";
        case 1010:
            return "Extension requested by client is required";
        case 1011:
            return "Internal Server Error";
        case 1015:
            return "TLS Handshake Failed";
        default:
            MX_ASSERT(FALSE);
            return "";
    }
}
