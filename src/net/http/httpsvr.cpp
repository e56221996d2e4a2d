/*
 * Turns the bytes of one connection into requests for the sink and sends the answers back in
 * order. Received data is collected in m_input, and ProcessInput parses it, judges each head,
 * delivers the body through OnReceive and then stops until SendData has answered the request.
 * SendData ends in OnResponseSent, which either closes the connection or lets held requests go on,
 * from the running loop or through m_resumeTimer. Back-pressure comes from UpdateReading, which
 * pauses the socket by this connection's own byte counts and by g_totalHeld, the one counter
 * shared by all connections and threads.
 */
#include "net/http/httpsvr.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <vector>

#include "base/log/log.h"
#include "net/http/httputil.h"

namespace {
// Case-blind search of `needle` in [p, end).
const char* FindNoCase(const char* p, const char* end, const std::string& needle) {
    // The length is compared before strncasecmp runs, so a match never reads past `end`. A null
    // `p` gives null.
    const size_t n = needle.size();
    for (; p && static_cast<size_t>(end - p) >= n; ++p)
        if (strncasecmp(p, needle.data(), n) == 0)
            return p;
    return nullptr;
}

std::atomic<uint32_t> g_headTimeoutMs{0};  // test seam; 0: the constant
std::atomic<uint32_t> g_totalBound{0};     // test seam; 0: the constant
std::atomic<uint64_t> g_totalHeld{0};      // what all connections hold, on any thread

uint64_t TotalBound() {
    const uint32_t bound = g_totalBound.load();
    return bound ? bound : CHttpServer::kTotalHeldBound;
}

CTimeValueWrapper HeadTimeout() {
    const uint32_t ms = g_headTimeoutMs.load();
    if (ms == 0)
        return CTimeValueWrapper(CHttpServer::kRequestHeadTimeoutSec, 0);
    // Splits into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    return CTimeValueWrapper(ms / 1000, static_cast<int64_t>(ms % 1000) * 1000);
}

// The codings of a Transfer-Encoding value, lower-cased, in order.
std::vector<std::string> Codings(const std::string& value) {
    // For example "gzip;q=1, Chunked" gives {"gzip", "chunked"}. Empty elements are dropped, so an
    // empty value or a lone comma gives an empty list.
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= value.size()) {
        size_t comma = value.find(',', at);
        if (comma == std::string::npos)
            comma = value.size();
        std::string t = value.substr(at, comma - at);
        const size_t semi = t.find(';');  // parameters do not change the coding
        if (semi != std::string::npos)
            t.resize(semi);
        TrimString(t);
        for (char& c : t) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (!t.empty())
            out.push_back(t);
        at = comma + 1;
    }
    return out;
}

const char* Find(const char* p, const char* end, const std::string& needle) {
    // A null `p` gives null, so the result of one search can be the start of the next without a
    // check between. An empty needle counts as not found, where std::search would match at once.
    if (!p || needle.empty() || static_cast<size_t>(end - p) < needle.size())
        return nullptr;
    auto it = std::search(p, end, needle.begin(), needle.end());
    return it == end ? nullptr : it;
}
}  // namespace

CHttpServer::CHttpServer(ITransport* transport)
    : CHttpBase(this, true), m_parserRequest(m_requestHeader, this) {
    MX_ASSERT(transport);
    // The server bounds every body itself (decoded, whatever the method), so the header list's
    // own check, which refuses any POST without a length, stays out of the way.
    m_requestHeader.SetMaxContentLength(UINT32_MAX);
    m_transport = transport;
    if (transport) {
        transport->GetOption(TP_OPT_TRANSPORT_PEER_ADDR, &m_peerAddr);
        int one = 1;
        transport->SetOption(TP_OPT_TRANSPORT_TCP_NODELAY, &one);
    }
}

void CHttpServer::SetRequestHeadTimeoutForTest(uint32_t ms) {
    g_headTimeoutMs = ms;
}

void CHttpServer::SetTotalHeldBoundForTest(uint32_t bytes) {
    g_totalBound = bytes;
}

uint64_t CHttpServer::TotalHeld() {
    return g_totalHeld.load();
}

uint32_t CHttpServer::CountHeld() {
    // Summed in 64 bits and then capped, so large parts cannot wrap to a small count.
    uint64_t held = static_cast<uint64_t>(m_inputLen) + m_pendingLen +
                    m_parserRequest.GetBodyLength() +
                    (m_pResponseBody ? m_pResponseBody->GetPackageLength() : 0);
    const uint32_t now = static_cast<uint32_t>(std::min<uint64_t>(held, UINT32_MAX));
    // Only the difference to the last count goes into the shared total. With 100 counted before
    // and 40 held now, the total drops by 60. m_heldCounted must therefore change nowhere else, or
    // the total drifts for all connections.
    if (now > m_heldCounted)
        g_totalHeld += now - m_heldCounted;
    else if (now < m_heldCounted)
        g_totalHeld -= m_heldCounted - now;
    m_heldCounted = now;
    return now;
}

bool CHttpServer::HeldByTotal(uint32_t held) const {
    // Both conditions are needed: with the total at its bound, a connection holding 70 KiB is held
    // back while one holding 10 KiB goes on. Small connections are thus not stalled by the large
    // ones.
    return held >= kTotalShare && g_totalHeld.load() >= TotalBound();
}

void CHttpServer::FreeHeld() {
    // Can be called repeatedly: the pointers and lengths are reset, so a second call finds nothing
    // left to free.
    m_inputTail.Free(m_input);
    m_inputLen = 0;
    if (m_pResponseBody)
        m_pResponseBody->DestroyPackage();
    m_pResponseBody = nullptr;
    m_parserRequest.FreeBody();
    m_totalTimer.Cancel();
    // Must come last, after the buffers are gone, because it is what gives their bytes back to the
    // shared total.
    CountHeld();
}

CHttpServer::~CHttpServer() {
    // The timers hold a pointer to this object as their sink, so they are cancelled before it goes
    // away; m_totalTimer is cancelled in FreeHeld.
    m_resumeTimer.Cancel();
    m_headTimer.Cancel();
    Close_t(0);
    FreeHeld();
}

RvResult CHttpServer::OpenWithSink(ITransportSink* sink) {
    m_sink = sink;
    // A second call only replaces the sink; the response defaults, the timer and the lower
    // transport are left as they are.
    if (m_bOpened)
        return RV_OK;
    m_bOpened = true;
    m_responseHeader.SetStatus(200);
    m_responseHeader.SetReason("OK");
    m_responseHeader.SetVersion(11);
    if (!m_transport.Get()) {
        MX_ASSERT(m_transport.Get());
        return RV_ERROR_NOT_AVAILABLE;
    }
    // Armed before anything is received, so a client that connects and stays silent is timed out
    // as well.
    ArmHeadTimer();
    return m_transport->OpenWithSink(this);
}

RvResult CHttpServer::SendData(CDataPackage& data) {
    if (!m_transport.Get()) {
        MX_ASSERT(m_transport.Get());
        return RV_ERROR_NOT_AVAILABLE;
    }
    // The head of a streamed response is already out, so this is more of its body. No head is
    // written and the exchange is not counted as answered again.
    if (!m_needHead)
        return SendBody_i(data);
    if (!m_noLength)
        SetContentLength_i(m_responseHeader, &data);
    // Closing wins over keep-alive. With neither flag set, the Connection header stays as
    // OnRequestHead or the application left it.
    if (m_closeAfter)
        m_responseHeader.SetHeader(CHttpAtomList::Connection, "close");
    else if (m_echoKeepAlive)
        m_responseHeader.SetHeader(CHttpAtomList::Connection, "keep-alive");
    std::string head = m_responseHeader.Flatten();
    // The empty line that ends the head.
    head += CHttpHeaderMgr::s_httpHeaderNewLine;
    RvResult rv = SendHeadAndBody_i(head, data);
    if (RV_FAILED(rv)) {
        MX_ERROR_TRACE(
            "CHttpServer::SendData, it's impossible that sending first packet failed! rv=" << rv);
        return rv;
    }
    if (m_headOnce) {
        m_needHead = false;
    } else {
        // The next response on this connection starts from the default status again.
        m_responseHeader.SetStatus(200);
        m_responseHeader.SetReason("OK");
    }
    // A streamed response (head once) counts as answered once its head went out.
    OnResponseSent();
    UpdateReading();
    return RV_OK;
}

RvResult CHttpServer::PrepareResponse(CDataPackage& data) {
    if (data.GetPackageLength() == 0)
        return RV_OK;
    // A duplicate is kept, so the caller still owns `data`. Several calls add up to one body,
    // which goes out with Response().
    CDataPackage* copy = data.DuplicatePackage();
    if (!copy)
        return RV_ERROR_OUT_OF_MEMORY;
    if (m_pResponseBody)
        m_pResponseBody->Append(copy);
    else
        m_pResponseBody = copy;
    return RV_OK;
}

RvResult CHttpServer::Response() {
    CDataPackage* body = m_pResponseBody;
    // Detached before the send, so that a FreeHeld reached meanwhile cannot destroy the package
    // that is destroyed here afterwards, and the byte count taken in SendData no longer includes
    // it.
    m_pResponseBody = nullptr;
    RvResult rv;
    if (body) {
        rv = SendData(*body);
        body->DestroyPackage();
    } else {
        // Nothing was prepared, but the request still needs its answer: an empty package makes
        // SendData write the head alone.
        CDataPackage empty(0, nullptr, 0, 0);
        rv = SendData(empty);
    }
    return rv;
}

void CHttpServer::OnResponseSent() {
    m_awaitingResponse = false;
    // m_peerDone is tested as well because OnRequestHead sets m_closeAfter anew for each request,
    // which would lose the close wanted after a half-close.
    if (m_closeAfter || m_peerDone) {
        CloseAfterResponse();
        return;
    }
    ArmHeadTimer();  // the next request's head, or an idle kept connection
    // Requests that came behind this one are answered in order, outside the caller's call.
    if (!m_inProcess && m_input)
        m_resumeTimer.Schedule(this, CTimeValueWrapper(0, 0), 1);
}

void CHttpServer::CloseAfterResponse() {
    m_closing = true;
    m_inputTail.Free(m_input);  // nothing after a closing exchange is served
    m_inputLen = 0;
    CountHeld();
    ArmHeadTimer();  // bounds the wait for a client that never reads the last answer
    // With answers still unsent, OnSend schedules the close once they have drained. Either way
    // OnTimer does the closing, so the object is not closed beneath a caller that is still in
    // SendData.
    if (!m_pending)
        m_resumeTimer.Schedule(this, CTimeValueWrapper(0, 0), 1);
}

void CHttpServer::ArmHeadTimer() {
    // Reset with every arming, so OnHeadTimeout sees only progress made during the latest period.
    // A client that takes no bytes for a whole period is closed even with answers pending.
    m_drainedSinceArm = false;
    m_headTimer.Schedule(this, HeadTimeout(), 1);
}

void CHttpServer::OnHeadTimeout() {
    // A response being streamed (its head went out alone) or answers still on their way to a
    // client that keeps reading are no idle connection.
    if (!m_needHead || (m_pending && m_drainedSinceArm)) {
        ArmHeadTimer();
        return;
    }
    MX_WARNING_TRACE("CHttpServer, no request head within the time-out, closing. peer="
                     << m_peerAddr.GetIpDisplayName() << ":" << m_peerAddr.GetPort());
    // Copied before the close, so the notification does not depend on what closing does to m_sink.
    // The same is done in OnTimer.
    ITransportSink* sink = m_sink;
    Close_t(static_cast<int>(RV_ERROR_TIMEOUT));
    if (sink)
        sink->OnDisconnect(static_cast<int>(RV_ERROR_TIMEOUT), this);
}

void CHttpServer::UpdateReading() {
    const bool byTotal = HeldByTotal(CountHeld()) && !m_closing && m_transport.Get();
    // Nothing else tells a connection held by others' bytes that they went.
    if (byTotal)
        m_totalTimer.Schedule(this, CTimeValueWrapper(0, kTotalRecheckMs * 1000), 1);
    const bool pause = !m_closing && m_transport.Get() &&
                       (m_pendingLen >= kUnsentBound || m_inputLen >= kInputPauseBytes || byTotal);
    // The option is set only on a change. m_readingPaused mirrors what the transport was last
    // told, and ReleaseTransport relies on it to undo a pause.
    if (pause == m_readingPaused || !m_transport.Get())
        return;
    m_readingPaused = pause;
    int on = pause ? 1 : 0;
    m_transport->SetOption(TP_OPT_TRANSPORT_RECV_PAUSE, &on);
}

void CHttpServer::OnSend(ITransport* transport) {
    const uint32_t before = m_pendingLen;
    CHttpBase::OnSend(transport);
    if (m_pendingLen < before)
        m_drainedSinceArm = true;
    if (m_closing && !m_pending) {
        m_resumeTimer.Schedule(this, CTimeValueWrapper(0, 0), 1);
        return;
    }
    // Requests held back by unsent answers go on once they drained.
    if (before >= kUnsentBound && m_pendingLen < kUnsentBound && m_input && !m_awaitingResponse)
        m_resumeTimer.Schedule(this, CTimeValueWrapper(0, 0), 1);
    UpdateReading();
}

void CHttpServer::OnTimer(CTimerWrapper* timer) {
    if (timer == &m_headTimer) {
        OnHeadTimeout();
        return;
    }
    // The recheck has no request it could run here, so it only looks at the pause again. Otherwise
    // it falls through to ProcessInput, which tests the total itself before parsing.
    if (timer == &m_totalTimer && (m_closing || m_awaitingResponse || !m_input || m_inProcess)) {
        UpdateReading();
        return;
    }
    if (m_closing) {
        // Not drained yet; OnSend schedules this timer again when the last pending bytes are gone.
        if (m_pending)
            return;
        ITransportSink* sink = m_sink;
        Close_t(0);
        if (sink)
            sink->OnDisconnect(0, this);
        return;
    }
    // Outside ParserHttpProtocol_t there is no caller to hand an error to, so the close and the
    // notice to the sink are done here.
    RvResult rv = ProcessInput();
    if (rv == RV_OK || rv == RV_ERROR_PARTIAL_DATA)
        return;
    ITransportSink* sink = m_sink;
    Close_t(static_cast<int>(rv));
    if (sink)
        sink->OnDisconnect(RV_ERROR_DECODE_FAILED, this);
}

RvResult CHttpServer::ParserHttpProtocol_t(CDataPackage& data) {
    if (m_closing)
        return RV_OK;
    const uint32_t len = data.GetPackageLength();
    if (len == 0) {
        // The client's end of sending (half-close): what it sent is answered, then we close.
        m_peerDone = true;
        m_closeAfter = true;
    } else {
        // Widened to 64 bits so the sum cannot wrap. Exactly kMaxUnparsedInput is still accepted;
        // one byte more fails the connection.
        if (m_inputLen + static_cast<uint64_t>(len) > kMaxUnparsedInput) {
            MX_WARNING_TRACE("CHttpServer::ParserHttpProtocol_t, unparsed input over the cap, len="
                             << m_inputLen + static_cast<uint64_t>(len));
            return RV_ERROR_FAILURE;
        }
        if (!m_inputTail.Add(m_input, data))
            return RV_ERROR_OUT_OF_MEMORY;
        m_inputLen += len;
        // Marks the bytes as read in the caller's package, now that m_input has them.
        data.AdvancePackageReadPtr(len);
    }
    return ProcessInput();
}

RvResult CHttpServer::ProcessInput() {
    // Reached again from within OnReceive, the call does nothing: the outer loop owns the parser
    // and m_input. Inside the loop, leave with break and not with return, or m_inProcess stays set
    // and no further request is handled.
    if (m_inProcess)
        return RV_OK;
    m_inProcess = true;
    RvResult rv = RV_ERROR_PARTIAL_DATA;
    // Tested before each request, so pipelined requests are served one at a time: the next one
    // waits for the answer to the last, for unsent answers to fall below the bound and for the
    // shared total.
    while (!m_awaitingResponse && !m_closing && m_transport.Get() && m_pendingLen < kUnsentBound &&
           !HeldByTotal(CountHeld())) {
        if (m_responseFinished) {
            // The last request is done: these bytes begin the next one.
            m_responseFinished = false;
            m_parserRequest.Clear();
            m_headSeen = false;
        }
        if (!m_input) {
            rv = RV_ERROR_PARTIAL_DATA;
            break;
        }
        rv = m_parserRequest.Analyse(*m_input);
        // Drops what the parser has read. The rest may start at another package or be gone
        // altogether, so pointer, length and tail have to be brought in line before anything else
        // uses them.
        m_input = m_input->ReclaimGarbage();
        if (m_input) {
            m_inputLen = m_input->GetPackageLength();
        } else {
            m_inputTail.Reset();
            m_inputLen = 0;
        }
        // Done once per request, and before `rv` is looked at, so a head is judged as soon as it
        // is complete even when its body is still on the way.
        if (m_parserRequest.HaveAllHeaders() && !m_headSeen) {
            m_headSeen = true;
            m_headTimer.Cancel();
            // The framing is judged before any body is taken as one: a request the parser
            // could read one way and a proxy another is answered here and ends the connection.
            const int refused = OnRequestHead();
            if (refused) {
                Refuse(refused, refused == 501 ? "Not Implemented" : "Bad Request");
                rv = RV_OK;
                break;
            }
            const int64_t announced = m_requestHeader.GetContentLength();
            // Refuses an announced length before its body is collected. A chunked body announces
            // none and is caught by the check on the decoded length below.
            if (announced > static_cast<int64_t>(m_maxBody)) {
                MX_WARNING_TRACE("CHttpServer::ParserHttpProtocol_t, body too long, length="
                                 << announced << " max=" << m_maxBody);
                rv = RV_ERROR_FAILURE;
                break;
            }
        }
        if (RV_FAILED(rv) && rv != RV_ERROR_PARTIAL_DATA)
            break;
        // Checked before the exit for partial data, so a body that grows over many calls is
        // stopped when it passes the limit and not only at its end.
        if (m_parserRequest.GetBodyLength() > m_maxBody) {
            MX_WARNING_TRACE(
                "CHttpServer::ParserHttpProtocol_t, decoded body too long, max=" << m_maxBody);
            rv = RV_ERROR_FAILURE;
            break;
        }
        if (rv == RV_ERROR_PARTIAL_DATA)
            break;
        const bool finished = m_parserRequest.IsFinished();
        if (!finished && !m_parserRequest.m_bPartCallback)
            MX_ASSERT(m_parserRequest.IsFinished() || m_parserRequest.m_bPartCallback);
        CDataPackage* body = nullptr;
        rv = m_parserRequest.GetContent(body);
        if (RV_FAILED(rv))
            break;
        // Set before OnReceive, because the sink may answer inside that call and OnResponseSent
        // then clears it. Set afterwards, it would leave an answered request waiting forever.
        if (finished)
            m_awaitingResponse = true;
        CDataPackage empty(0, nullptr, 0, 0);
        if (m_sink)
            m_sink->OnReceive(body ? *body : empty, this);
        else
            MX_ASSERT(m_sink);
        // The body belongs to this loop and ends with the callback; a sink that needs it longer
        // has to keep its own duplicate.
        if (body)
            body->DestroyPackage();
        rv = RV_OK;
        if (!finished)
            break;  // piece by piece: the rest of the body is still to come
    }
    m_inProcess = false;
    // After the client's end, a request it left unfinished will never be whole.
    if (m_peerDone && !m_awaitingResponse && !m_closing && m_transport.Get() &&
        (rv == RV_OK || rv == RV_ERROR_PARTIAL_DATA))
        CloseAfterResponse();
    UpdateReading();
    return rv;
}

int CHttpServer::OnRequestHead() {
    std::string te;
    if (m_requestHeader.GetHeader(CHttpAtomList::Transfer_Encoding, te)) {
        // RFC 9112 6.1 and 6.3: chunked must come last and once, a length beside it is a
        // smuggling attempt, and a coding we do not decode cannot be read at all.
        const std::vector<std::string> codings = Codings(te);
        const bool chunkedLast = !codings.empty() && codings.back() == "chunked";
        const bool chunkedOnce =
            std::count(codings.begin(), codings.end(), std::string("chunked")) == 1;
        // "gzip" and "chunked, chunked" get 400, as does "chunked" beside a Content-Length.
        // "chunked" alone passes.
        if (m_requestHeader.PeekHeader(CHttpAtomList::Content_Length) || !chunkedLast ||
            !chunkedOnce) {
            MX_WARNING_TRACE("CHttpServer, refused framing of a request: Transfer-Encoding "
                             << (chunkedLast ? "with a length" : "not ending in chunked"));
            return 400;
        }
        // chunked is known to be last and single here, so a second entry is some other coding
        // before it: "gzip, chunked" gets 501.
        if (codings.size() > 1) {
            MX_WARNING_TRACE("CHttpServer, refused a request with a Transfer-Encoding not decoded");
            return 501;
        }
    }
    std::string connection;
    m_requestHeader.GetHeader(CHttpAtomList::Connection, connection);
    const bool http10 = m_requestHeader.GetVersion() == 10;
    const bool keepAsked = mxhttp::HasHeaderToken(connection, "keep-alive");
    // HTTP/1.0 closes unless keep-alive was asked for, and later versions stay open unless "close"
    // was sent. If both tokens are present, close wins.
    m_closeAfter = mxhttp::HasHeaderToken(connection, "close") || (http10 && !keepAsked);
    m_echoKeepAlive = http10 && keepAsked && !m_closeAfter;
    // m_responseHeader lives on across requests, so a "keep-alive" or "close" set for an earlier
    // answer is replaced here.
    if (!m_closeAfter && !m_echoKeepAlive)
        m_responseHeader.SetHeader(CHttpAtomList::Connection, "");
    // Forwarded addresses are the client's own claim: logged as such, never taken as its address.
    std::string claim;
    if (m_requestHeader.GetHeader(CHttpAtomList::X_Forwarded_For, claim) ||
        m_requestHeader.GetHeader(CHttpAtomList::X_Real_IP, claim))
        MX_INFO_TRACE("CHttpServer, client at " << m_peerAddr.GetIpDisplayName() << ":"
                                                << m_peerAddr.GetPort() << " claims to forward for "
                                                << claim);
    return 0;
}

void CHttpServer::Refuse(int status, const char* reason) {
    // Set before SendData, so that the answer carries "Connection: close" and OnResponseSent goes
    // on to CloseAfterResponse. m_closing then tells below whether that happened.
    m_closeAfter = true;
    m_responseHeader.SetStatus(status);
    m_responseHeader.SetReason(reason);
    // Makes SendData write a head even if an earlier response was streamed and had turned this
    // off.
    m_needHead = true;
    CDataPackage empty(0, nullptr, 0, 0);
    SendData(empty);
    if (!m_closing)
        CloseAfterResponse();  // the answer could not even be queued
}

void CHttpServer::ReleaseTransport(std::string& leftover) {
    leftover.clear();
    // The leftover is copied out before m_input is freed; for a WebSocket these may already be its
    // first frames.
    if (m_input)
        leftover = m_input->FlattenPackage();
    m_inputTail.Free(m_input);
    m_inputLen = 0;
    m_headTimer.Cancel();
    if (m_transport.Get()) {
        // The next holder reads the connection in the ordinary way.
        int off = 0;
        m_transport->SetOption(TP_OPT_TRANSPORT_HALF_CLOSE, &off);
        if (m_readingPaused)
            m_transport->SetOption(TP_OPT_TRANSPORT_RECV_PAUSE, &off);
        m_readingPaused = false;
    }
    // Dropped without Close_t, which would close a connection that now has another owner. After
    // this, SendData fails with RV_ERROR_NOT_AVAILABLE.
    m_transport = nullptr;
    m_sink = nullptr;
    // Runs before FreeHeld, whose final count includes the pending length.
    FreePending();
    FreeHeld();
}

RvResult CHttpServer::Disconnect(int reason) {
    m_url = nullptr;
    Close_t(reason);
    return RV_OK;
}

void CHttpServer::Close_t(int reason) {
    m_resumeTimer.Cancel();
    m_headTimer.Cancel();
    CHttpBase::Close_t(reason);
    FreeHeld();  // a closed connection holds nothing, whoever still refers to it
}

RvResult CHttpServer::SetOption(unsigned int cmd, void* arg) {
    // Every option passes its value through `arg`, so null is refused for the ones handed on to
    // SetOption_i too. The caller must match the type read here: uint8_t for the flags, uint32_t
    // for the maximum.
    if (!arg)
        return RV_ERROR_INVALID_ARG;
    switch (cmd) {
        case HTTP_OPT_PART_CALLBACK:
            m_parserRequest.m_bPartCallback = *static_cast<uint8_t*>(arg) != 0;
            return RV_OK;
        case HTTP_OPT_MAX_CONTENT:
            m_maxBody = *static_cast<uint32_t*>(arg);
            return RV_OK;
        case HTTP_OPT_NO_BODY:
            m_parserRequest.m_bNoBody = *static_cast<uint8_t*>(arg) != 0;
            return RV_OK;
        default:
            return SetOption_i(cmd, arg);
    }
}

RvResult CHttpServer::GetOption(unsigned int cmd, void* arg) {
    if (!arg)
        return RV_ERROR_INVALID_ARG;
    switch (cmd) {
        case HTTP_OPT_NO_BODY:
            *static_cast<uint8_t*>(arg) = m_parserRequest.m_bNoBody;
            return RV_OK;
        case HTTP_OPT_MAX_CONTENT:
            *static_cast<uint32_t*>(arg) = m_maxBody;
            return RV_OK;
        // Gives only a flag, 1 or 0, for the presence of a forwarding header, and not the address
        // it claims.
        case HTTP_OPT_REAL_IP:
            *static_cast<uint8_t*>(arg) =
                m_requestHeader.PeekHeader(CHttpAtomList::X_Real_IP) ||
                m_requestHeader.PeekHeader(CHttpAtomList::X_Forwarded_For);
            return RV_OK;
        case TP_OPT_TRANSPORT_PEER_ADDR:  // the socket's peer: forwarded headers are only a claim
        case HTTP_OPT_SOCKET_PEER_ADDR:
            *static_cast<CNetAddress*>(arg) = m_peerAddr;
            return RV_OK;
        default:
            return GetOption_i(cmd, arg);
    }
}

RvResult CHttpServer::SetOrAddResponseHeader(const std::string& name, const std::string& value) {
    CHttpAtom atom = CHttpAtomList::Instance()->ResolveAtom(name, true);
    if (atom.IsNull()) {
        MX_ASSERT(atom.get());
        return RV_ERROR_NOT_FOUND;
    }
    return m_responseHeader.SetHeader(atom, value) ? RV_OK : RV_ERROR_FAILURE;
}

RvResult CHttpServer::SetResponseStatus(unsigned code, const std::string& text) {
    // Holds for the next response only: after a whole response SendData goes back to 200 "OK".
    m_responseHeader.SetStatus(static_cast<int>(code));
    m_responseHeader.SetReason(text);
    return RV_OK;
}

RvResult CHttpServer::GetRequestMethod(std::string& out) {
    const CHttpAtom m = m_requestHeader.GetMethod();
    out = m.IsNull() ? "" : m.get();
    return out.empty() ? RV_ERROR_FAILURE : RV_OK;
}

RvResult CHttpServer::GetRequestHeader(const std::string& name, std::string& out) {
    if (name.empty()) {
        MX_ASSERT(!name.empty());
        return RV_ERROR_NOT_FOUND;
    }
    return m_requestHeader.GetHeader(name, out) ? RV_OK : RV_ERROR_FAILURE;
}

RvResult CHttpServer::GetRequestPath(std::string& out) {
    out = m_requestHeader.GetRequestURI();
    return out.empty() ? RV_ERROR_FAILURE : RV_OK;
}

RvResult CHttpServer::GetUploadFileInfo(CDataPackage& body, const std::string& fieldName,
                                        std::string& fileName, std::string& fileData) {
    std::string type;
    m_requestHeader.GetHeader(CHttpAtomList::Content_Type, type);
    static const char kMultipart[] = "multipart/form-data";
    // The media type has 19 characters, so anything of 18 or fewer cannot hold it. Parameters may
    // follow, as only the beginning is compared.
    if (type.size() <= 18 || strncasecmp(type.c_str(), kMultipart, sizeof(kMultipart) - 1) != 0) {
        MX_WARNING_TRACE("CHttpServer::GetUploadFileInfo, invalid Content-Type:" << type);
        return RV_ERROR_FAILURE;
    }
    const size_t b = type.find("boundary");
    // "boundary" and its equals sign take 9 characters, so the value begins at b + 9; an empty
    // value is refused.
    if (b == std::string::npos || b + 9 >= type.size()) {
        MX_WARNING_TRACE("CHttpServer::GetUploadFileInfo, boundary param not found!");
        return RV_ERROR_FAILURE;
    }
    const std::string boundary = type.substr(b + 9);

    // All pointers below point into this flat copy, which must outlive them. The results are
    // copied out into the caller's strings.
    const std::string flat = body.FlattenPackage();
    const char* const begin = flat.data();
    const char* const end = begin + flat.size();
    const std::string nameMarker = "name=\"";
    const char* p = Find(begin, end, nameMarker);
    const char* partName = nullptr;
    while (p) {
        p += nameMarker.size();
        if (static_cast<size_t>(end - p) < fieldName.size()) {
            MX_WARNING_TRACE("CHttpServer::GetUploadFileInfo, no enough data!");
            return RV_ERROR_FAILURE;
        }
        // The range is exactly as long as the field name, so it can match only at `p`. The closing
        // quote must follow, so that "file" does not match name="file2".
        if (FindNoCase(p, p + fieldName.size(), fieldName) == p && p + fieldName.size() < end &&
            p[fieldName.size()] == '"') {
            partName = p;
            break;
        }
        const char* next = Find(p, end, boundary);
        if (!next) {
            MX_WARNING_TRACE(
                "CHttpServer::GetUploadFileInfo, beginning boundary string not found!");
            return RV_ERROR_FAILURE;
        }
        // Another field's part: go on behind the next boundary, so that its content is not
        // searched for names.
        p = Find(next + boundary.size(), end, nameMarker);
    }
    if (!partName) {
        MX_WARNING_TRACE("CHttpServer::GetUploadFileInfo, 'name=\"' not found!");
        return RV_ERROR_FAILURE;
    }
    // Behind the field name and its closing quote.
    p = partName + fieldName.size() + 1;

    fileName.clear();
    const std::string fileMarker = "filename=\"";
    const char* headEnd = Find(p, end, "\r\n\r\n");
    // Limited to the head of this part when its end is found, so that a filename=" within the
    // file's data or a later part is not taken for this one.
    const char* f = Find(p, headEnd ? headEnd : end, fileMarker);
    if (f) {
        f += fileMarker.size();
        const char* q = static_cast<const char*>(memchr(f, '"', static_cast<size_t>(end - f)));
        if (!q) {
            MX_WARNING_TRACE("CHttpServer::GetUploadFileInfo, '\"' not found!");
            return RV_ERROR_FAILURE;
        }
        std::string raw(f, q);
        // Some clients send a whole path: "C:\dir\a.txt" becomes "a.txt". A slash is cut at only
        // when there is no backslash, so "a\b/c" leaves "b/c", which the check below refuses.
        size_t cut = raw.rfind('\\');
        if (cut == std::string::npos)
            cut = raw.rfind('/');
        fileName = cut == std::string::npos ? raw : raw.substr(cut + 1);
        // What is left must name a file inside whatever folder the application stores it in.
        if (fileName.empty() || fileName == "." || fileName == ".." ||
            fileName.find('/') != std::string::npos || fileName.find('\0') != std::string::npos) {
            MX_WARNING_TRACE("CHttpServer::GetUploadFileInfo, refused file name:" << raw);
            fileName.clear();
            return RV_ERROR_FAILURE;
        }
        p = q + 1;
    } else {
        // Only logged: the part's data is still returned, with an empty file name.
        MX_WARNING_TRACE("CHttpServer::GetUploadFileInfo, 'filename=\"' not found!");
    }
    if (!headEnd) {
        MX_WARNING_TRACE("CHttpServer::GetUploadFileInfo, double 'cr-ln' not found!");
        return RV_ERROR_FAILURE;
    }
    const char* data = headEnd + 4;
    const char* stop = Find(data, end, boundary);
    if (!stop || stop - data < 4) {
        MX_WARNING_TRACE("CHttpServer::GetUploadFileInfo, ending boundary string not found!");
        return RV_ERROR_FAILURE;
    }
    // The 4 bytes before the boundary are the line end and the two dashes of the delimiter. With
    // data "abc\r\n--" before it, stop - data is 7 and 3 bytes are kept; a difference of exactly 4
    // is an empty file.
    fileData.assign(data, stop - 4);
    return RV_OK;
}
