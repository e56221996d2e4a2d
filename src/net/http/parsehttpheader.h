// Incremental HTTP message parser: header lines into a header list, then a counted, chunked
// or close-delimited body. Belongs to one connection and runs on its thread; takes no locks.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "base/rvresult.h"
#include "net/http/httpchunkeddatadecoder.h"
#include "net/http/httpheader.h"

namespace mxhttp {
// A header block larger than this is refused: it bounds what a peer can make us hold.
constexpr uint32_t kMaxHeaderBytes = 64 * 1024;
// Bodies take runs of at least CPackageTail::kShareMin bytes from a received block by sharing
// its storage; shorter runs are copied into blocks of our own.

// Whether a message without length or chunked coding runs until the connection closes.
// Requests never do; responses do unless 1xx, 204, 304, or a 2xx answer to CONNECT.
inline bool RunsUntilClose(const CHttpRequestHeaderMgr&, bool) {
    return false;
}
inline bool RunsUntilClose(const CHttpResponseHeaderMgr& h, bool tunnel) {
    int s = h.GetStatus();
    if (s < 200 || s == 204 || s == 304)
        return false;
    return !(tunnel && s < 300);
}
// 1xx responses carry no body whatever their header says.
inline bool HasNoBody(const CHttpRequestHeaderMgr&) {
    return false;
}
inline bool HasNoBody(const CHttpResponseHeaderMgr& h) {
    return h.GetStatus() >= 100 && h.GetStatus() < 200;
}
}  // namespace mxhttp

template <class HeaderMgr, class Owner>
class CHttpParserT {
public:
    enum BodyMode { BODY_UNDECIDED, BODY_LENGTH, BODY_CHUNKED, BODY_UNTIL_CLOSE };
    static constexpr uint32_t kChunkedLength = 0xFFFFFFFFu;

    CHttpParserT(HeaderMgr& header, Owner* owner) : m_Header(header), m_owner(owner) { Clear(); }
    ~CHttpParserT() { FreeBodyChain(); }
    CHttpParserT(const CHttpParserT&) = delete;
    CHttpParserT& operator=(const CHttpParserT&) = delete;

    void Clear() {
        m_Header.Clear();
        m_line.clear();
        m_headerBytes = 0;
        FreeBodyChain();
        m_mode = BODY_UNDECIDED;
        m_contentLength = 0;
        m_contentRead = 0;
        m_finished = false;
        m_pChunkedDecoder.reset();
    }

    // Consumes one received piece; advances the package over the bytes of this message only.
    // 0 when the message is complete (or, piece by piece, once the header is complete);
    // RV_ERROR_PARTIAL_DATA when more is needed; RV_ERROR_FAILURE on a protocol error;
    // RV_ERROR_OUT_OF_MEMORY without memory.
    RvResult Analyse(CDataPackage& pkg) {
        RvResult rv = RV_ERROR_PARTIAL_DATA;
        for (CDataPackage* b = &pkg; b; b = b->GetNext()) {
            uint32_t n = b->GetTopLevelLength();
            if (n == 0)
                continue;
            uint32_t used = 0;
            rv = AnalyseBlock(b, reinterpret_cast<const char*>(b->GetTopLevelReadPtr()), n, used);
            if (used)
                b->AdvanceTopLevelReadPtr(used);
            if (RV_FAILED(rv) && rv != RV_ERROR_PARTIAL_DATA)
                return rv;
            if (m_finished)
                return RV_OK;
        }
        return Result();
    }

    // The same over flat bytes; `consumed` tells how many belong to this message.
    RvResult AnalyseBytes(const char* p, uint32_t n, uint32_t& consumed) {
        return AnalyseBlock(nullptr, p, n, consumed);
    }

    // The body collected so far, as a package the caller frees with DestroyPackage (null
    // when empty). Piece by piece, the buffer is emptied by each call.
    RvResult GetContent(CDataPackage*& out) {
        out = nullptr;
        if (!ContentAvailable())
            return RV_ERROR_NOT_AVAILABLE;
        if (m_bodyChain) {
            if (m_bPartCallback) {
                out = m_bodyChain;  // handed over whole: nothing is copied
                m_bodyChain = nullptr;
                FreeBodyChain();
                return RV_OK;
            }
            out = m_bodyChain->DuplicatePackage();  // shares the storage
            return out ? RV_OK : RV_ERROR_OUT_OF_MEMORY;
        }
        return RV_OK;
    }
    RvResult GetContent(std::string& out) {
        if (!ContentAvailable())
            return RV_ERROR_NOT_AVAILABLE;
        out = m_bodyChain ? m_bodyChain->FlattenPackage() : std::string();
        if (m_bPartCallback)
            FreeBodyChain();
        return RV_OK;
    }

    // The connection closed. A close-delimited body is complete now (true); the owner is told.
    bool OnConnectionClosed() {
        if (m_finished || m_mode != BODY_UNTIL_CLOSE)
            return false;
        Finish();
        return true;
    }

    bool IsFinished() const { return m_finished; }
    bool HaveAllHeaders() const { return m_Header.HaveAllHeaders(); }
    BodyMode GetBodyMode() const { return m_mode; }
    bool HasBodyBytes() const { return GetBodyLength() > 0; }
    // Drops the body gathered so far; the header stays readable.
    void FreeBody() { FreeBodyChain(); }
    // Body bytes held now (decoded, for a chunked body).
    size_t GetBodyLength() const { return m_bodyChainLen; }
    uint32_t GetContentLengthValue() const { return m_contentLength; }
    int GetChunkState() const { return m_pChunkedDecoder ? m_pChunkedDecoder->GetState() : -1; }

    // Set by the owner: the message has no body whatever its header says (a HEAD answer).
    bool m_bNoBody = false;
    // Set by the owner: the body is taken piece by piece.
    bool m_bPartCallback = false;
    // Set by the owner: the request was CONNECT, so a 2xx answer has no body.
    bool m_bTunnel = false;

private:
    bool ContentAvailable() const {
        if (m_finished || m_bPartCallback)
            return true;
        MX_ASSERT(m_finished || m_bPartCallback);
        return false;
    }

    // `block`, when given, holds the n bytes at p among its unread ones; body bytes may then
    // share its storage instead of being copied.
    RvResult AnalyseBlock(const CDataPackage* block, const char* p, uint32_t n,
                          uint32_t& consumed) {
        consumed = 0;
        if (m_finished)
            return RV_OK;
        if (!m_Header.HaveAllHeaders()) {
            RvResult rv = ParseHead(p, n, consumed);
            if (RV_FAILED(rv))
                return rv;
            if (!m_Header.HaveAllHeaders())
                return RV_ERROR_PARTIAL_DATA;
        }
        uint32_t used = 0;
        RvResult rv = HandleContent(block, p + consumed, n - consumed, used);
        consumed += used;
        return rv;
    }

    RvResult Result() const {
        if (m_finished)
            return RV_OK;
        if (m_Header.HaveAllHeaders() && m_bPartCallback)
            return RV_OK;
        return RV_ERROR_PARTIAL_DATA;
    }

    RvResult ParseHead(const char* p, uint32_t n, uint32_t& consumed) {
        if (m_Header.HaveAllHeaders())
            MX_ASSERT(!m_Header.HaveAllHeaders());
        uint32_t i = 0;
        while (i < n) {
            const char* lf = static_cast<const char*>(memchr(p + i, '\n', n - i));
            uint32_t end = lf ? static_cast<uint32_t>(lf - p) + 1 : n;
            m_headerBytes += end - i;
            if (m_headerBytes > mxhttp::kMaxHeaderBytes) {
                MX_ERROR_TRACE("CHttpParserT::ParseHead, header too long, len=" << m_headerBytes);
                return RV_ERROR_FAILURE;
            }
            m_line.append(p + i, end - i);
            i = end;
            if (!lf)
                break;
            if (m_line.size() < 2 || m_line[m_line.size() - 2] != '\r') {
                MX_ERROR_TRACE("CHttpParserT::ParseHead, not \"\\r\\n\"!,pszBuf=" << std::string(
                                   p + i, n - i));
                return RV_ERROR_FAILURE;
            }
            int ok = m_Header.ParseLine(m_line);
            m_line.clear();
            if (!ok)
                return RV_ERROR_FAILURE;
            if (m_Header.HaveAllHeaders())
                break;
        }
        consumed = i;
        return RV_OK;
    }

    void DecideMode() {
        if (m_bNoBody || mxhttp::HasNoBody(m_Header)) {
            m_mode = BODY_LENGTH;
            m_contentLength = 0;
            return;
        }
        std::string te;
        if (m_Header.GetHeader(CHttpAtomList::Transfer_Encoding, te) &&
            !strcasecmp(te.c_str(), "chunked")) {
            m_pChunkedDecoder.reset(new (std::nothrow) CHttpChunkedDataDecoder());
            m_mode = BODY_CHUNKED;
            m_contentLength = kChunkedLength;
            return;
        }
        int64_t len = m_Header.GetContentLength();
        if (len < 0 && mxhttp::RunsUntilClose(m_Header, m_bTunnel)) {
            m_mode = BODY_UNTIL_CLOSE;
            m_contentLength = 0;
            return;
        }
        m_mode = BODY_LENGTH;
        m_contentLength = len < 0 ? 0 : static_cast<uint32_t>(len);
    }

    RvResult HandleContent(const CDataPackage* block, const char* p, uint32_t n,
                           uint32_t& consumed) {
        consumed = 0;
        if (m_mode == BODY_UNDECIDED) {
            DecideMode();
            if (m_mode == BODY_CHUNKED && !m_pChunkedDecoder)
                return RV_ERROR_OUT_OF_MEMORY;
        }
        switch (m_mode) {
            case BODY_CHUNKED: {
                // Each run of chunk data joins the body as counted bodies do: sharing the
                // block's storage when long, else copied once.
                const int rv = m_pChunkedDecoder->DecodeRuns(
                    p, n, consumed, [this, block](const char* data, uint32_t dataLen) {
                        return AppendBody(block, data, dataLen);
                    });
                if (rv <= 0)
                    return rv == 0 ? RV_ERROR_FAILURE : RV_ERROR_OUT_OF_MEMORY;
                if (m_pChunkedDecoder->GetState() == CHttpChunkedDataDecoder::STATE_FINISHED)
                    Finish();
                break;
            }
            case BODY_UNTIL_CLOSE:
                if (!AppendBody(block, p, n))
                    return RV_ERROR_OUT_OF_MEMORY;
                consumed = n;
                break;
            default: {
                uint32_t left = m_contentLength - m_contentRead;
                uint32_t take = n < left ? n : left;
                if (!AppendBody(block, p, take))
                    return RV_ERROR_OUT_OF_MEMORY;
                m_contentRead += take;
                consumed = take;
                if (m_contentRead == m_contentLength)
                    Finish();
                break;
            }
        }
        return Result();
    }

    // Adds n body bytes to the chain: a long run from a block with storage shares it, anything
    // else is copied into the free room of a block of our own.
    bool AppendBody(const CDataPackage* block, const char* p, uint32_t n) {
        if (n == 0)
            return true;
        if (block && n >= CPackageTail::kShareMin &&
            !(block->GetFlag() & CDataPackage::DONT_DELETE)) {
            // Only these bytes: those of the next message are not ours.
            CDataPackage* d =
                block->ShareTopLevel(static_cast<uint32_t>(p - block->GetTopLevelReadPtr()), n);
            if (!d)
                return false;
            m_bodyTail.Link(m_bodyChain, d);
            m_bodyChainLen += n;
            return true;
        }
        if (!m_bodyTail.Copy(m_bodyChain, p, n))
            return false;
        m_bodyChainLen += n;
        return true;
    }
    void FreeBodyChain() {
        m_bodyTail.Free(m_bodyChain);
        m_bodyChainLen = 0;
    }

    void Finish() {
        m_finished = true;
        if (m_owner)
            m_owner->OnResponseFinished();
    }

    HeaderMgr& m_Header;
    std::string m_line;
    uint32_t m_headerBytes = 0;
    std::unique_ptr<CHttpChunkedDataDecoder> m_pChunkedDecoder;
    BodyMode m_mode = BODY_UNDECIDED;
    bool m_finished = false;
    // The body (decoded, when chunked): heap blocks, some sharing received storage.
    CDataPackage* m_bodyChain = nullptr;
    CPackageTail m_bodyTail;
    uint32_t m_bodyChainLen = 0;
    uint32_t m_contentLength = 0;
    uint32_t m_contentRead = 0;
    Owner* m_owner;
};
