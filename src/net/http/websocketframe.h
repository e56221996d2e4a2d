// One WebSocket frame: decodes frames out of received bytes however they are cut, and encodes
// one frame into a chain ready to send. A plain object used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "base/buffer/datapackage.h"

class CWebSocketFrame {
public:
    enum : unsigned char {
        OP_CONTINUATION = 0,
        OP_TEXT = 1,
        OP_BINARY = 2,
        OP_CLOSE = 8,
        OP_PING = 9,
        OP_PONG = 10,
    };
    // Larger frames are refused with 1009 before their bytes are buffered.
    static constexpr uint64_t kMaxPayload = 16u * 1024 * 1024;
    static constexpr uint64_t kMaxControlPayload = 125;
    static constexpr unsigned short kCloseTooBig = 1009;
    static constexpr unsigned short kCloseProtocol = 1002;
    static constexpr unsigned short kCloseInvalidText = 1007;

    // An empty frame for decoding.
    CWebSocketFrame();
    // A frame for sending; `payload` (may be null) is duplicated, `mask` draws a fresh key.
    CWebSocketFrame(unsigned char opcode, unsigned char mask, CDataPackage* payload,
                    unsigned char fin);
    ~CWebSocketFrame();
    CWebSocketFrame(const CWebSocketFrame&) = delete;
    CWebSocketFrame& operator=(const CWebSocketFrame&) = delete;

    // Buffers a duplicate of `data` and decodes: 0 a whole frame, RV_ERROR_PARTIAL_DATA more bytes
    // needed, 1002 protocol error, 1009 a payload above kMaxPayload.
    RvResult Decode(CDataPackage& data);
    // Frees the payload of the frame just handled and decodes the next one from what is left.
    RvResult Continue();
    // Buffers a duplicate of `data` for a later Continue without decoding it (false when out of
    // memory).
    bool Append(CDataPackage& data);
    // Received bytes not yet decoded.
    uint64_t GetBufferedLen() const { return m_nRecvLen; }
    // Forgets the bytes buffered and the frame being decoded: the channel reads no more.
    void Clear();
    // The whole frame as a new chain owned by the caller; the payload moves into it.
    RvResult Encode(CDataPackage*& out);
    // A close frame with the code in two big-endian bytes and the reason behind it.
    void SetClose(unsigned short code, const std::string& reason);
    void SetPalyload(CDataPackage& data);
    // The text of a close code; empty for codes without one.
    static const char* GetReason(int code);
    // Applies the masking key in place (key byte i mod 4).
    void Xor(unsigned char* bytes, unsigned len) const;

    bool IsFin() const { return m_bFin != 0; }
    bool IsMask() const { return m_bMask != 0; }
    unsigned char GetOpcode() const { return m_nOpcode; }
    uint64_t GetPayloadLen() const { return m_nPayloadLen; }
    // The payload of the decoded frame (null when empty); owned by the frame.
    CDataPackage* GetPayload() const { return m_frame_rawdata; }
    const unsigned char* GetMaskKey() const { return m_maskKey; }

private:
    enum : int32_t { ST_HEADER = 1, ST_LEN16 = 2, ST_LEN64 = 3, ST_MASKKEY = 4, ST_PAYLOAD = 5 };

    RvResult Decode_i();
    void Reset();
    uint32_t ReadRecv(unsigned char* dst, uint32_t count);

    CDataPackage* m_pRecvBuf = nullptr;
    CPackageTail m_recvTail;  // bytes arriving one by one cost no walk and no block each
    uint64_t m_nRecvLen = 0;  // bytes in m_pRecvBuf, so that big frames don't walk the chain
    int32_t m_nDecodeState = ST_HEADER;
    unsigned char m_bFin = 0;
    unsigned char m_bRsv1 = 0;
    unsigned char m_bRsv2 = 0;
    unsigned char m_bRsv3 = 0;
    unsigned char m_bMask = 0;
    unsigned char m_nOpcode = 0;
    unsigned char m_maskKey[4] = {};
    uint64_t m_nPayloadLen = 0;
    uint64_t m_nNeed = 2;
    CDataPackage* m_frame_rawdata = nullptr;
    bool m_bComplete = false;  // the frame above is whole: Decode or Continue starts the next
    unsigned short m_wCloseCode = 0;
};

namespace mxws {
// `count` unpredictable bytes from the kernel; false when it cannot give them.
bool RandomBytes(void* dst, size_t count);
}  // namespace mxws
