/*
 * Decodes a chunked body piece by piece, wherever the input happens to be split. The state runs
 * from a size line to that many data bytes and their CR LF, then back to the next size line; a
 * size of 0 leads to the trailer lines, and an empty line finishes. Decode hands out at most one
 * run of body bytes per call, pointing into the caller's input, so it is called again with
 * whatever was not consumed. A return of 0 means malformed or oversized input.
 */
#include "net/http/httpchunkeddatadecoder.h"

#include <cstring>

#include "base/log/log.h"
#include "base/util/util.h"

#ifndef FALSE
#define FALSE 0
#endif

namespace {
// Hex digits, then optional blanks; at most 15 significant digits so the size cannot overflow.
bool ParseChunkSize(const char* line, size_t n, uint64_t& size) {
    // Leading zeros do not count towards the digit limit, but they do count as digits: "000" is a
    // valid size of 0.
    size_t i = 0;
    while (i < n && line[i] == '0') ++i;
    size_t digitsStart = i;
    bool any = i > 0;
    uint64_t v = 0;
    for (; i < n; ++i) {
        int h = CUtilAPI::HexDigitValue(line[i]);
        if (h < 0)
            break;
        if (i - digitsStart >= 15)
            return false;
        // Each digit shifts the value by four bits: "1a" gives 1, then 1 * 16 + 10 = 26.
        v = (v << 4) | static_cast<uint64_t>(h);
        any = true;
    }
    for (; i < n; ++i) {
        if (line[i] != ' ' && line[i] != '\t')
            return false;
    }
    size = v;
    // A line without a single digit, such as an empty one, is refused.
    return any;
}
}  // namespace

int CHttpChunkedDataDecoder::HandleLine(const char* line, size_t n) {
    if (m_state == STATE_SIZE) {
        // Whatever follows the first semicolon is ignored, so "1a;x=y" still means 26 bytes.
        const char* semi = static_cast<const char*>(memchr(line, ';', n));
        uint64_t size = 0;
        if (!ParseChunkSize(line, semi ? static_cast<size_t>(semi - line) : n, size)) {
            MX_ERROR_TRACE("CHttpChunkedDataDecoder::HandleChunkedContent, sscanf() failed! str="
                           << std::string(line, n));
            return 0;
        }
        m_remaining = size;
        m_state = size > 0 ? STATE_DATA : STATE_TRAILER;
        m_crRead = false;
    } else if (n > 0) {
        int rv = m_trailers.ParseHeaderLine(std::string(line, n), nullptr, nullptr);
        MX_ASSERT(rv);
    } else {
        // An empty line ends the trailer, so "0", CR LF, CR LF is a complete ending without
        // trailer fields.
        m_state = STATE_FINISHED;
    }
    return 1;
}

int CHttpChunkedDataDecoder::Decode(const char* in, uint32_t len, uint32_t& consumed,
                                    const char*& data, uint32_t& dataLen) {
    consumed = 0;
    data = nullptr;
    dataLen = 0;
    if (len == 0)
        return 1;
    if (!in) {
        MX_ASSERT(in);
        return 0;
    }
    uint32_t i = 0;
    // Stops at the end of the body, so `consumed` can be less than `len`; the bytes behind it are
    // left to the caller.
    while (i < len && m_state != STATE_FINISHED) {
        if (m_state == STATE_SIZE || m_state == STATE_TRAILER) {
            const char* lf = static_cast<const char*>(memchr(in + i, '\n', len - i));
            uint32_t end = lf ? static_cast<uint32_t>(lf - in) : len;
            if (m_state == STATE_TRAILER) {
                // The count runs over all trailer lines together, the 1 standing for the line
                // feed, while the check below bounds a single line.
                m_trailerBytes += end - i + 1;
                if (m_trailerBytes > kMaxTrailerBytes) {
                    MX_ERROR_TRACE(
                        "CHttpChunkedDataDecoder::HandleChunkedContent, trailer too long");
                    return 0;
                }
            }
            // Tested before anything is appended, so m_line never grows past the limit however
            // many inputs a line is spread over.
            if (m_line.size() + (end - i) > kMaxLineLength) {
                MX_ERROR_TRACE("CHttpChunkedDataDecoder::HandleChunkedContent, line too long");
                return 0;
            }
            // Leading spaces are dropped only at the start of a line; once part of it is stored, a
            // space here may belong to its middle.
            if (m_line.empty()) {
                while (i < end && in[i] == ' ') ++i;
            }
            if (!lf) {
                m_line.append(in + i, end - i);
                i = len;
                break;
            }
            // A line whole in this input is read where it lies; one split across inputs is
            // gathered first.
            const char* line = in + i;
            size_t n = end - i;
            if (!m_line.empty()) {
                m_line.append(line, n);
                line = m_line.data();
                n = m_line.size();
            }
            i = end + 1;
            // The CR is removed after the pieces are joined, so it is also found when it ended the
            // previous input. A line ending in a bare line feed is accepted too.
            if (n > 0 && line[n - 1] == '\r')
                --n;
            const int ok = HandleLine(line, n);
            // Cleared only after HandleLine, because `line` may point into m_line.
            m_line.clear();
            if (!ok)
                return 0;
        } else if (m_state == STATE_DATA) {
            if (m_remaining > 0) {
                // Takes the smaller of the chunk's rest and the input's rest: with 100 bytes due
                // and 30 present, 30 go out and 70 remain for later calls.
                uint32_t take =
                    static_cast<uint32_t>(m_remaining < len - i ? m_remaining : len - i);
                data = in + i;
                dataLen = take;
                i += take;
                m_remaining -= take;
                break;  // the run goes to the caller before anything after it is read
            } else if (!m_crRead) {
                // The CR and LF after the data are checked one byte at a time, and m_crRead
                // remembers the CR when the input ends between them.
                if (in[i] != '\r') {
                    MX_ERROR_TRACE(
                        "CHttpChunkedDataDecoder::HandleChunkedContent,*inBuf != '\\r', inBuf="
                        << std::string(in + i, len - i));
                    return 0;
                }
                m_crRead = true;
                ++i;
            } else {
                if (in[i] != '\n') {
                    MX_ERROR_TRACE(
                        "CHttpChunkedDataDecoder::HandleChunkedContent,*inBuf != '\\n', inBuf="
                        << std::string(in + i, len - i));
                    return 0;
                }
                m_crRead = false;
                m_state = STATE_SIZE;
                ++i;
            }
        } else {
            MX_ASSERT(FALSE);
            return 0;
        }
    }
    consumed = i;
    return 1;
}

int CHttpChunkedDataDecoder::HandleChunkedContent(const char* in, uint32_t len, std::string& body,
                                                  uint32_t& consumed) {
    // Runs are added behind what `body` already holds, so one string can collect the content over
    // several calls.
    return DecodeRuns(in, len, consumed, [&body](const char* data, uint32_t dataLen) {
        body.append(data, dataLen);
        return true;
    });
}
