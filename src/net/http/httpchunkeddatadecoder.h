// Decodes the chunked transfer coding into a body string, streaming chunk data as it arrives.
// Belongs to one parser and is used on that parser's thread.
#pragma once

#include <cstdint>
#include <string>

#include "net/http/httpheader.h"

class CHttpChunkedDataDecoder {
public:
    enum {
        STATE_SIZE = 0,     // reading a size line
        STATE_DATA = 1,     // reading chunk data and the CRLF after it
        STATE_TRAILER = 2,  // reading trailer lines
        STATE_FINISHED = 4,
    };
    // A size line or a trailer line longer than this is refused: no peer needs more.
    static constexpr uint32_t kMaxLineLength = 4096;
    // All trailer lines together, as for a header block.
    static constexpr uint32_t kMaxTrailerBytes = 64 * 1024;

    CHttpChunkedDataDecoder() { m_line.reserve(64); }
    CHttpChunkedDataDecoder(const CHttpChunkedDataDecoder&) = delete;
    CHttpChunkedDataDecoder& operator=(const CHttpChunkedDataDecoder&) = delete;

    // Decodes input up to the end of the next run of chunk data, which `data` and `dataLen`
    // then point at inside `in` (dataLen 0 when the bytes used held none), so that a caller
    // can keep the run without a copy. 1 on success, 0 on a protocol error. `consumed` is the
    // number of input bytes used: at least one while any are given and the body is not
    // finished, never the bytes after the final empty line, which belong to the next message.
    int Decode(const char* in, uint32_t len, uint32_t& consumed, const char*& data,
               uint32_t& dataLen);
    // Decode over the whole input (up to the body's end), each run of chunk data handed to
    // `take(data, dataLen)`, which returns false to stop. 1 on success, 0 on a protocol error,
    // -1 when `take` stopped; `consumed` as for Decode.
    template <class Take>
    int DecodeRuns(const char* in, uint32_t len, uint32_t& consumed, Take&& take) {
        consumed = 0;
        while (consumed < len && m_state != STATE_FINISHED) {
            uint32_t used = 0, dataLen = 0;
            const char* data = nullptr;
            if (!Decode(in + consumed, len - consumed, used, data, dataLen))
                return 0;
            consumed += used;
            if (dataLen && !take(data, dataLen))
                return -1;
        }
        return 1;
    }
    // The same, appending the decoded bytes to `body`.
    int HandleChunkedContent(const char* in, uint32_t len, std::string& body, uint32_t& consumed);
    int GetState() const { return m_state; }

private:
    // One size or trailer line, without its line end.
    int HandleLine(const char* line, size_t n);

    int m_state = STATE_SIZE;
    std::string m_line;
    uint64_t m_remaining = 0;
    bool m_crRead = false;
    uint32_t m_trailerBytes = 0;
    CHttpHeaderMgr m_trailers;
};
