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

    // Appends decoded bytes to `body`. 1 on success, 0 on a protocol error. `consumed` is the
    // number of input bytes used: all of them, except the bytes after the final empty line,
    // which belong to the next message.
    int HandleChunkedContent(const char* in, uint32_t len, std::string& body, uint32_t& consumed);
    int GetState() const { return m_state; }

private:
    int HandleLine();

    int m_state = STATE_SIZE;
    std::string m_line;
    uint64_t m_remaining = 0;
    bool m_crRead = false;
    uint32_t m_trailerBytes = 0;
    CHttpHeaderMgr m_trailers;
};
