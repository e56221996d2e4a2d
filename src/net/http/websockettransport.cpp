/*
 * Carries WebSocket messages over a lower transport, either as a client that first performs the
 * HTTP upgrade or as a server given an open connection. For a client, ConnectWS starts
 * CHttpUpgrade, which checks the 101 answer and delivers the connection through OnUpgrade.
 * Received data then runs through HandleData, HandleFrames and HandleFrame, which answer control
 * frames, join fragments and pass messages to m_pSink. Outgoing messages go through SendPayload
 * and SendFrame, and what the lower transport does not take waits in m_pPendingSend for OnSend.
 * m_nState decides what is still sent, handled and reported once either side has closed.
 */
#include "net/http/websockettransport.h"

#include <strings.h>

#include "base/log/log.h"
#include "base/util/sha1.h"
#include "base/util/util.h"

namespace {
constexpr size_t kNonceBytes = 16;
constexpr size_t kMaxCloseReason = 123;  // 125 bytes of control payload less the code
const char* const kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool EqualsNoCase(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

uint32_t Elapsed(uint64_t since) {
    // Unsigned 32-bit subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
    // it gives 0x20.
    return static_cast<uint32_t>(get_tick_count() - static_cast<uint32_t>(since));
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// UTF-8

bool CUtf8Check::Feed(const CDataPackage& data) {
    // The state of the check lives in the object and carries over from block to block, so a
    // character may be split across blocks or across calls.
    for (const CDataPackage* b = &data; b; b = b->GetNext())
        if (!Feed(reinterpret_cast<const unsigned char*>(b->GetTopLevelReadPtr()),
                  b->GetTopLevelLength()))
            return false;
    return true;
}

bool CUtf8Check::Feed(const unsigned char* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        // m_need counts the continuation bytes still missing, and m_lo to m_hi is the range for
        // the next one. For E2 82 AC it goes 2, 1, 0. If the input ends after E2 82 the result is
        // still true, and the caller learns from Complete that a character is open.
        if (m_need > 0) {
            if (c < m_lo || c > m_hi)
                return false;
            // Only the first continuation byte can have a narrowed range. The lead bytes below
            // change at most one bound and rely on the other being back at its default.
            m_lo = 0x80;
            m_hi = 0xBF;
            --m_need;
            continue;
        }
        if (c < 0x80)
            continue;
        // Lead bytes, with the range the first continuation byte must keep to.
        if (c >= 0xC2 && c <= 0xDF) {
            m_need = 1;
        } else if (c == 0xE0) {
            m_need = 2;
            m_lo = 0xA0;  // not overlong
        } else if (c == 0xED) {
            m_need = 2;
            m_hi = 0x9F;  // no surrogates
        } else if (c >= 0xE1 && c <= 0xEF) {
            m_need = 2;
        } else if (c == 0xF0) {
            m_need = 3;
            m_lo = 0x90;  // not overlong
        } else if (c >= 0xF1 && c <= 0xF3) {
            m_need = 3;
        } else if (c == 0xF4) {
            m_need = 3;
            m_hi = 0x8F;  // not past U+10FFFF
        } else {
            // Continuation bytes without a lead, C0 and C1 (which could only start overlong forms)
            // and F5 to FF end up here.
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Client handshake

CHttpUpgrade::~CHttpUpgrade() {
    // Once OnTimer has handed the connection over, m_client is null, so destroying this object
    // does not close a channel that is in use.
    m_takeTimer.Cancel();
    if (m_client.Get())
        m_client->Disconnect(0);
}

std::string CHttpUpgrade::AcceptKey(const std::string& key) {
    // The key is hashed as its Base64 text, not as the 16 bytes behind that text. The 20 bytes of
    // the digest become 28 characters.
    const std::string text = key + kAcceptGuid;
    unsigned char digest[20];
    sha1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    std::string out;
    CUtilAPI::Base64Encoder(digest, sizeof(digest), out);
    return out;
}

RvResult CHttpUpgrade::Upgrade(const std::string& url, IHttpUpgradeSink* sink) {
    std::string text;
    const size_t sep = url.find("://");
    if (sep != std::string::npos) {
        if (url.compare(0, sep + 3, "ws://") != 0) {
            MX_WARNING_TRACE("CHttpUpgrade::Upgrade,WRONG url=" << url);
            return RV_ERROR_FAILURE;
        }
        text = "http://" + url.substr(sep + 3);
    } else {
        text = "http://" + url;
    }
    CSmartPointer<CHttpUrl> parsed(new CHttpUrl());
    if (!parsed->Initialize(text)) {
        MX_WARNING_TRACE("CHttpUpgrade::Upgrade,WRONG url2=" << url);
        return RV_ERROR_FAILURE;
    }
    // The plain client the HTTP manager would make for a URL without the proxy flag.
    CSmartPointer<IHttpClient> held(new CHttpClient(parsed.Get(), 0u));
    IHttpClient* client = held.Get();
    m_pUpgradeSink = sink;
    RvResult rv = client->AsyncOpen(this);
    // The members are set only when the open has started. Otherwise the local pointers let go of
    // the client and the URL, and the return value tells the caller.
    if (RV_SUCCEEDED(rv)) {
        m_client = held;
        m_url = parsed;
    }
    return rv;
}

void CHttpUpgrade::OnConnect(int result, IHttpClient* client) {
    (void)client;
    if (m_done)
        return;
    if (result != 0 || !m_client.Get()) {
        Fail();
        return;
    }
    // Every handshake draws its own nonce. Its Base64 text stays in m_key because OnReceive needs
    // it to work out the accept key it expects.
    unsigned char nonce[kNonceBytes];
    if (!mxws::RandomBytes(nonce, sizeof(nonce))) {
        Fail();
        return;
    }
    m_key.clear();
    CUtilAPI::Base64Encoder(nonce, sizeof(nonce), m_key);
    m_client->SetOrAddRequestHeader("Connection", "Upgrade");
    m_client->SetOrAddRequestHeader("Pragma", "no-cache");
    m_client->SetOrAddRequestHeader("Cache-Control", "no-cache");
    m_client->SetOrAddRequestHeader("Upgrade", "websocket");
    m_client->SetOrAddRequestHeader("Origin", m_url->GetAsciiSpecNoPath());
    m_client->SetOrAddRequestHeader("Sec-WebSocket-Version", "13");
    m_client->SetOrAddRequestHeader("Sec-WebSocket-Key", m_key);
    uint8_t noLength = 1;  // a GET without body needs no length, and some servers refuse one
    m_client->SetOption(HTTP_OPT_NO_LENGTH, &noLength);
    // The request has no body, so an empty package is all there is to send along with the headers.
    CDataPackage empty(0, nullptr, 0, 0);
    if (RV_FAILED(m_client->SendData(empty)))
        Fail();
}

void CHttpUpgrade::OnReceive(CDataPackage& data, ITransport* transport) {
    (void)data;
    (void)transport;
    // After the 101 has been accepted, further calls are ignored. The bytes are not taken from the
    // argument in any case: OnTimer collects what the client holds in m_leftover.
    if (m_done || m_accepted || !m_client.Get())
        return;
    // The start value matches no status, so a status that was not filled in is refused like a
    // wrong one. Missing headers stay empty and fail the comparisons in the same way.
    int status = -1;
    std::string upgrade, connection, accept;
    m_client->GetResponseStatus(status);
    m_client->GetResponseHeader("Upgrade", upgrade);
    m_client->GetResponseHeader("Connection", connection);
    m_client->GetResponseHeader("Sec-WebSocket-Accept", accept);
    // Tokens are compared without regard to case (proxies send "upgrade"); the accept key proves
    // that the server understood this very handshake.
    if (status != 101 || !EqualsNoCase(upgrade, "websocket") ||
        !mxhttp::HasHeaderToken(connection, "upgrade") || accept != AcceptKey(m_key)) {
        MX_WARNING_TRACE("CHttpUpgrade::OnReceive,wrong status="
                         << status << ", strUpgrade=" << upgrade << ",strConnect=" << connection
                         << ",accept=" << accept);
        Fail();
        return;
    }
    m_accepted = true;
    // Until the transport takes the connection over, what the peer sends behind the 101 piles
    // up in the client: nothing more is read meanwhile.
    int pause = 1;
    m_client->SetOption(TP_OPT_TRANSPORT_RECV_PAUSE, &pause);
    // The takeover waits for a timer because it takes the connection away from the client, which
    // is still inside its own callback here.
    m_takeTimer.Schedule(this, CTimeValueWrapper(0, 0), 1);
}

void CHttpUpgrade::OnTimer(CTimerWrapper* timer) {
    (void)timer;
    if (m_done || !m_client.Get())
        return;
    ITransport* raw = nullptr;
    // The local pointer keeps the client alive after the member is cleared. m_done is set before
    // the client is touched, so that a disconnect reported during the transfer does not lead to a
    // second OnUpgrade.
    CSmartPointer<IHttpClient> client = m_client;
    m_client = nullptr;
    m_done = true;
    if (RV_FAILED(
            static_cast<CHttpClient*>(client.Get())->TransferTransport(raw, true, &m_leftover)) ||
        !raw) {
        client->Disconnect(0);
        m_pUpgradeSink->OnUpgrade(RV_ERROR_FAILURE, nullptr);
        return;
    }
    // keep takes its reference before the one that came with raw is released; the other way round
    // the transport could be destroyed in between. keep ends with this method, so a sink that
    // wants the transport must hold its own reference by then.
    CSmartPointer<ITransport> keep(raw);
    raw->ReleaseReference();
    m_pUpgradeSink->OnUpgrade(RV_OK, raw);
}

void CHttpUpgrade::OnSend(ITransport* transport) {
    (void)transport;
}

void CHttpUpgrade::OnDisconnect(int reason, ITransport* transport) {
    (void)reason;
    (void)transport;
    // A disconnect after the result has been delivered changes nothing, since Fail returns as soon
    // as m_done is set.
    Fail();
}

void CHttpUpgrade::Fail() {
    if (m_done)
        return;
    // Set before Disconnect and the sink are called, so that a call coming back in here finds the
    // work done and the sink hears of one failure only.
    m_done = true;
    if (m_client.Get()) {
        CSmartPointer<IHttpClient> client = m_client;
        m_client = nullptr;
        client->Disconnect(0);
    }
    if (m_pUpgradeSink)
        m_pUpgradeSink->OnUpgrade(RV_ERROR_FAILURE, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Transport

CWebSocketTransport::CWebSocketTransport() : m_nState(ST_CONNECTING), m_bMask(1), m_bClient(true) {}

CWebSocketTransport::CWebSocketTransport(ITransport* lower, const std::string& cookie,
                                         const std::string& extensions)
    : m_cookie(cookie), m_extensions(extensions), m_nState(ST_OPEN), m_bMask(0), m_bClient(false) {
    MX_INFO_TRACE(
        "CWebSocketTransport::CWebSocketTransport,pTransport=" << static_cast<const void*>(lower));
    MX_ASSERT(lower);
    // The clocks start now; left at their old values, the first keepalive check could take the
    // connection for a dead one.
    m_lastRecvTick = m_lastSendTick = get_tick_count();
    if (lower) {
        int one = 1;
        lower->SetOption(TP_OPT_TRANSPORT_RCVLOWAT, &one);
        m_lowerTransport = lower;
        // Comes last, because OnReceive needs m_lowerTransport as soon as the lower transport
        // starts calling back.
        lower->OpenWithSink(this);
    }
}

CWebSocketTransport::~CWebSocketTransport() {
    MX_INFO_TRACE("CWebSocketTransport::~CWebSocketTransport");
    // Also cancels m_turnTimer; the other two timers are cancelled below. Deleting m_upgrade ends
    // a handshake that is still running, and the sink is told nothing.
    CloseLower();
    delete m_upgrade;
    m_keepAliveTimer.Cancel();
    m_releaseTimer.Cancel();
    FreeWaiting();
}

bool CWebSocketTransport::IsSendableCloseCode(int code) {
    // 1004 to 1006 and 1015 are reserved for reports and never travel on the wire.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
           (code >= 3000 && code <= 4999);
}

RvResult CWebSocketTransport::ConnectWS(const std::string& url) {
    // One handshake at a time: another call is refused until m_releaseTimer has removed the helper
    // object.
    if (m_upgrade) {
        MX_ASSERT(!m_upgrade);
        return RV_ERROR_FAILURE;
    }
    m_nState = ST_CONNECTING;
    m_upgrade = new CHttpUpgrade();
    return m_upgrade->Upgrade(url, this);
}

// Only stores the sink and returns at once. A client learns that the channel is open from the
// OnSend call made in OnUpgrade.
RvResult CWebSocketTransport::OpenWithSink(ITransportSink* sink) {
    m_pSink = sink;
    return RV_OK;
}

RvResult CWebSocketTransport::SendData(CDataPackage& data) {
    if (m_nState == ST_CLOSED_LOCAL || m_nState == ST_CLOSED_REMOTE)
        return RV_ERROR_INVALID_OPERATION;
    // Nothing of the data is kept in this case; the caller has to send it again after OnSend.
    if (!m_lowerTransport.Get())
        return RV_ERROR_PARTIAL_DATA;  // the handshake's OnSend opens the channel
    return m_bBinary ? SendBinaryData(data) : SendUTF8(data);
}

RvResult CWebSocketTransport::SendUTF8(CDataPackage& data) {
    if (data.GetPackageLength() == 0) {
        MX_ASSERT(!"!strData.empty()");
        return RV_OK;
    }
    return SendPayload(data, CWebSocketFrame::OP_TEXT);
}

RvResult CWebSocketTransport::SendBinaryData(CDataPackage& data) {
    if (data.GetPackageLength() == 0) {
        MX_ASSERT(data.GetPackageLength());
        return RV_OK;
    }
    return SendPayload(data, CWebSocketFrame::OP_BINARY);
}

RvResult CWebSocketTransport::SendPayload(CDataPackage& data, unsigned char opcode) {
    // A new message is not queued behind unsent bytes but refused, which keeps the user from
    // piling up memory here. The flag makes OnSend call the sink once the way is clear, and the
    // caller then repeats the message.
    if (m_pPendingSend) {
        m_bWantOnSend = true;
        return RV_ERROR_PARTIAL_DATA;
    }
    uint32_t left = data.GetPackageLength();
    if (left <= m_dwFragmentSize) {
        // A partly accepted frame is not reported to the caller: SendFrame keeps the remainder and
        // OnSend flushes it.
        SendFrame(opcode, &data, true);
        return RV_OK;
    }
    CDataPackage* rest = data.DuplicatePackage();
    if (!rest)
        return RV_ERROR_OUT_OF_MEMORY;
    // floor(L / size) + 1 frames: full pieces, then the rest (empty for an exact multiple).
    unsigned char op = opcode;
    for (;;) {
        // With a fragment size of 4, ten bytes go out as 4, 4 and a final 2. Eight bytes go out as
        // 4, 4 and an empty final frame, because the last full piece has already been sent without
        // FIN.
        if (left < m_dwFragmentSize) {
            SendFrame(op, left ? rest : nullptr, true);
            break;
        }
        CDataPackage* after = rest->Disjoint(m_dwFragmentSize);
        SendFrame(op, rest, false);
        // SendFrame works on a duplicate, so each piece is still owned here and must be freed.
        // After an exact multiple nothing may be left of the chain, hence the null check behind
        // the loop.
        rest->DestroyPackage();
        rest = after;
        left -= m_dwFragmentSize;
        op = CWebSocketFrame::OP_CONTINUATION;
    }
    if (rest)
        rest->DestroyPackage();
    return RV_OK;
}

RvResult CWebSocketTransport::SendFrame(unsigned char opcode, CDataPackage* payload, bool fin) {
    CWebSocketFrame frame(opcode, m_bMask, payload, fin ? 1 : 0);
    CDataPackage* out = nullptr;
    RvResult rv = frame.Encode(out);
    if (RV_FAILED(rv))
        return rv;
    // As long as older bytes wait, a frame has to queue up behind them, control frames included.
    // Sent directly, it would land in the middle of a frame that is only partly out and the peer
    // would lose the frame boundaries.
    if (m_pPendingSend) {
        m_pendingTail.Link(m_pPendingSend, out);
        return RV_OK;
    }
    if (!m_lowerTransport.Get()) {
        out->DestroyPackage();
        return RV_ERROR_INVALID_OPERATION;
    }
    rv = m_lowerTransport->SendData(*out);
    if (rv == RV_OK) {
        out->DestroyPackage();
        m_lastSendTick = get_tick_count();
    } else if (rv == RV_ERROR_PARTIAL_DATA) {
        // Part of the chain has been taken. The part already sent is dropped and the rest becomes
        // the pending chain that FlushPending continues with.
        m_pPendingSend = out->ReclaimGarbage();
        m_pendingTail.Follow(m_pPendingSend);
        m_lastSendTick = get_tick_count();
    } else {
        // On any other result the whole chain is kept for the next OnSend, and the send clock is
        // not moved.
        m_pPendingSend = out;
        m_pendingTail.Follow(out);
    }
    return rv;
}

void CWebSocketTransport::FlushPending() {
    if (!m_pPendingSend || !m_lowerTransport.Get())
        return;
    RvResult rv = m_lowerTransport->SendData(*m_pPendingSend);
    if (rv == RV_OK) {
        m_pPendingSend->DestroyPackage();
        m_pPendingSend = nullptr;
        m_pendingTail.Reset();
    } else if (rv == RV_ERROR_PARTIAL_DATA) {
        // Only the front of the chain is dropped, so the tail stays valid unless nothing is left
        // at all.
        m_pPendingSend = m_pPendingSend->ReclaimGarbage();
        if (!m_pPendingSend)
            m_pendingTail.Reset();
    }
    if (rv == RV_OK || rv == RV_ERROR_PARTIAL_DATA)
        m_lastSendTick = get_tick_count();
}

void CWebSocketTransport::SendDisconnect(unsigned short code, const std::string& reason) {
    // The state is not changed here. Callers set m_nState after this call, and they rely on a
    // missing lower transport being harmless.
    if (!m_lowerTransport.Get())
        return;
    if (reason.length() > kMaxCloseReason) {
        MX_ASSERT(reason.length() < 124);
        return;
    }
    unsigned char payload[2 + kMaxCloseReason];
    payload[0] = static_cast<unsigned char>(code >> 8);
    payload[1] = static_cast<unsigned char>(code);
    reason.copy(reinterpret_cast<char*>(payload + 2), reason.size());
    const auto len = static_cast<uint32_t>(2 + reason.size());
    CDataPackage pkg(len, payload, CDataPackage::DONT_DELETE, len);
    SendFrame(CWebSocketFrame::OP_CLOSE, &pkg, true);
}

RvResult CWebSocketTransport::Disconnect(int reason) {
    // Reasons that must not travel are replaced: Disconnect(0) sends 1000. Nothing is sent if a
    // close went out or came in before, or if the handshake is still running.
    if (m_nState == ST_OPEN)
        SendDisconnect(static_cast<unsigned short>(IsSendableCloseCode(reason) ? reason : 1000),
                       std::string());
    // The lower transport is left open so that the peer's close can still be read; HandleFrame
    // closes it then. During a handshake this state makes OnUpgrade turn the new connection away.
    // Clearing m_pSink means that the user gets no further callbacks.
    m_nState = ST_CLOSED_LOCAL;
    m_pSink = nullptr;
    FreeWaiting();
    return RV_OK;
}

RvResult CWebSocketTransport::SetOption(unsigned int cmd, void* arg) {
    if (!arg)
        return RV_ERROR_INVALID_ARG;
    switch (cmd) {
        case WS_OPT_FRAGMENT_SIZE: {
            const uint32_t size = *static_cast<uint32_t*>(arg);
            // A size of 0 would keep the loop in SendPayload running forever, since the remaining
            // length would never shrink. The type behind arg depends on the option: uint32_t for
            // the fragment size and keepalive, unsigned char for mask and binary.
            if (size == 0)
                return RV_ERROR_INVALID_ARG;
            m_dwFragmentSize = size;
            return RV_OK;
        }
        case WS_OPT_MASK: {
            // A client must mask and a server must not: conforming peers close the channel
            // otherwise.
            const unsigned char want = *static_cast<unsigned char*>(arg) ? 1 : 0;
            if (want != m_bMask) {
                MX_WARNING_TRACE(
                    "CWebSocketTransport::SetOption, masking is fixed by the role, client="
                    << m_bClient);
                return RV_ERROR_INVALID_ARG;
            }
            return RV_OK;
        }
        case WS_OPT_BINARY:
            m_bBinary = *static_cast<unsigned char*>(arg) ? 1 : 0;
            return RV_OK;
        case WS_OPT_KEEPALIVE: {
            // The value only sets how often OnTimer looks at the clocks; the limits for ping and
            // drop are constants. 0 switches the check off, and a new value replaces the running
            // timer.
            const uint32_t sec = *static_cast<uint32_t*>(arg);
            m_keepAliveTimer.Cancel();
            if (sec > 0)
                m_keepAliveTimer.Schedule(this, CTimeValueWrapper(sec, 0));
            return RV_OK;
        }
        default:
            // Options unknown here are meant for the lower transport, so they fail before the
            // handshake is over and after the channel is closed.
            return m_lowerTransport.Get() ? m_lowerTransport->SetOption(cmd, arg)
                                          : RV_ERROR_FAILURE;
    }
}

RvResult CWebSocketTransport::GetOption(unsigned int cmd, void* arg) {
    if (!arg)
        return RV_ERROR_INVALID_ARG;
    switch (cmd) {
        case WS_OPT_FRAGMENT_SIZE:
            *static_cast<uint32_t*>(arg) = m_dwFragmentSize;
            return RV_OK;
        case WS_OPT_MASK:
            *static_cast<unsigned char*>(arg) = m_bMask;
            return RV_OK;
        case WS_OPT_BINARY:
            *static_cast<unsigned char*>(arg) = m_bBinary;
            return RV_OK;
        default:
            return m_lowerTransport.Get() ? m_lowerTransport->GetOption(cmd, arg)
                                          : RV_ERROR_FAILURE;
    }
}

void CWebSocketTransport::OnUpgrade(int result, ITransport* transport) {
    // m_upgrade is the caller of this method and must not be deleted while its code is still on
    // the stack, so a timer does it later.
    m_releaseTimer.Schedule(this, CTimeValueWrapper(kReleaseUpgradeSec, 0), 1);
    if (m_nState != ST_CONNECTING) {
        // Disconnected while the handshake ran: the channel is not wanted any more.
        if (transport)
            transport->Disconnect(0);
        return;
    }
    if (RV_FAILED(result) || !transport) {
        MX_ASSERT(RV_FAILED(result) || transport);
        m_nState = ST_CLOSED_REMOTE;
        if (m_pSink)
            m_pSink->OnDisconnect(RV_ERROR_FAILURE, this);
        return;
    }
    // From here on this object holds its own reference, which it needs because the one in
    // CHttpUpgrade::OnTimer ends after this call.
    m_lowerTransport = transport;
    transport->OpenWithSink(this);
    m_nState = ST_OPEN;
    // This has to match the pause that CHttpUpgrade really set. PauseReading skips a call that
    // changes nothing, so with false here reading would never be resumed.
    m_readPaused = true;  // by the handshake, until the bytes behind the 101 are handled
    m_lastRecvTick = m_lastSendTick = get_tick_count();
    // Moved into a local string that lives until the end of the method, because pkg below only
    // points into it.
    const std::string leftover = m_upgrade ? m_upgrade->TakeLeftover() : std::string();
    if (m_pSink)
        m_pSink->OnSend(this);
    // The sink may have called Disconnect from within OnSend, and then the leftover bytes are not
    // handled.
    if (m_nState != ST_OPEN)
        return;
    // An empty leftover is passed on as well: Decode then reports partial data, and that is the
    // path on which HandleFrames lifts the pause.
    CDataPackage pkg(static_cast<uint32_t>(leftover.size()), leftover.data(),
                     CDataPackage::DONT_DELETE, static_cast<uint32_t>(leftover.size()));
    HandleData(pkg);  // reading goes on once its frames are handled
}

void CWebSocketTransport::OnReceive(CDataPackage& data, ITransport* transport) {
    (void)transport;
    // Any bytes count as a sign of life, not only complete frames, so a large frame that arrives
    // slowly does not get the connection dropped.
    m_lastRecvTick = get_tick_count();
    HandleData(data);
}

void CWebSocketTransport::HandleData(CDataPackage& data) {
    // After a local close (ST_CLOSED_LOCAL) decoding goes on, since the peer's close frame is
    // still awaited.
    if (m_nState == ST_CLOSED_REMOTE || !m_lowerTransport.Get())
        return;
    if (!m_deferred) {
        HandleFrames(m_recv_frame.Decode(data));
        return;
    }
    // Read before the pause took hold: kept for the coming turns.
    if (!m_recv_frame.Append(data) || m_recv_frame.GetBufferedLen() > kMaxWaitingBytes) {
        MX_WARNING_TRACE("CWebSocketTransport::OnReceive, too much waiting, len="
                         << m_recv_frame.GetBufferedLen());
        DropTransport(CWebSocketFrame::kCloseTooBig);
    }
}

void CWebSocketTransport::HandleFrames(RvResult rv) {
    // At most kFramesPerTurn frames are handled before the event loop gets its turn, so that a
    // peer sending many small frames cannot hold up everything else on this thread.
    while (rv == RV_OK) {
        // The turn's count restarts when the event loop comes round again.
        if (m_turnFrames++ == 0)
            m_turnTimer.Schedule(this, CTimeValueWrapper::s_zero, 1);
        // After false the channel is closing or its buffers are already cleared, so Continue must
        // not be called and the reading state is left alone.
        if (!HandleFrame())
            return;
        if (m_turnFrames >= kFramesPerTurn) {
            // The frame just handled is freed by the next turn's Continue.
            m_deferred = true;
            PauseReading(true);
            return;
        }
        // Frees the payload of the frame just handled, so HandleFrame and the sink may use it only
        // until they return.
        rv = m_recv_frame.Continue();
    }
    if (rv != RV_ERROR_PARTIAL_DATA) {
        // Apart from 1009, every failure is reported to the peer as 1002, running out of memory
        // included.
        MX_WARNING_TRACE("CWebSocketTransport::OnReceive,rv = " << rv);
        DropTransport(rv == CWebSocketFrame::kCloseTooBig ? CWebSocketFrame::kCloseTooBig
                                                          : CWebSocketFrame::kCloseProtocol);
        return;
    }
    // All complete frames are handled and at most the beginning of another is buffered, so new
    // data may be decoded directly again.
    m_deferred = false;
    PauseReading(false);
}

void CWebSocketTransport::PauseReading(bool pause) {
    // Called after every batch, but passed on only when the setting changes.
    if (pause == m_readPaused || !m_lowerTransport.Get())
        return;
    m_readPaused = pause;
    int on = pause ? 1 : 0;
    m_lowerTransport->SetOption(TP_OPT_TRANSPORT_RECV_PAUSE, &on);
}

// Returns 0 for a frame that may be handled, otherwise the close code to refuse it with.
unsigned short CWebSocketTransport::CheckAsServer(unsigned char op, CDataPackage* payload) {
    if (!m_recv_frame.IsMask()) {
        MX_WARNING_TRACE("CWebSocketTransport::OnReceive, unmasked client frame");
        return CWebSocketFrame::kCloseProtocol;
    }
    // Refuses the opcodes 3 to 7 and 11 to 15.
    if ((op > CWebSocketFrame::OP_BINARY && op < CWebSocketFrame::OP_CLOSE) ||
        op > CWebSocketFrame::OP_PONG) {
        MX_WARNING_TRACE(
            "CWebSocketTransport::OnReceive, reserved opcode=" << static_cast<int>(op));
        return CWebSocketFrame::kCloseProtocol;
    }
    // Text is checked as it arrives, fragment by fragment; a message must end on a whole
    // character.
    const bool starts = op == CWebSocketFrame::OP_TEXT && !m_inMessage;
    // Binary data and control frames need no text check. A text frame in the middle of a message
    // also passes here, because HandleFrame refuses it for its position.
    if (!starts && !(op == CWebSocketFrame::OP_CONTINUATION && m_inMessage && m_textMessage))
        return 0;
    if (starts)
        m_utf8.Reset();
    // A character may be cut between fragments: E2 82 in one and AC in the next is accepted. If
    // the final fragment ends after E2 82, the message is refused with 1007.
    if ((payload && !m_utf8.Feed(*payload)) || (m_recv_frame.IsFin() && !m_utf8.Complete())) {
        MX_WARNING_TRACE("CWebSocketTransport::OnReceive, text is not UTF-8");
        return CWebSocketFrame::kCloseInvalidText;
    }
    return 0;
}

bool CWebSocketTransport::HandleFrame() {
    const unsigned char op = m_recv_frame.GetOpcode();
    // The payload belongs to m_recv_frame. It is gone after CloseLower or DropTransport, which
    // clear that frame, so it must not be touched after either of them.
    CDataPackage* payload = m_recv_frame.GetPayload();

    // The checks stop after a local close, as the frames that still come in are skipped anyway
    // until the peer's close.
    if (!m_bClient && m_nState == ST_OPEN) {
        const unsigned short refused = CheckAsServer(op, payload);
        if (refused) {
            DropTransport(refused);
            return false;
        }
    }

    if (op == CWebSocketFrame::OP_CLOSE) {
        // Echo the peer's close (its code when it may travel), then let the connection go.
        const int32_t was = m_nState;
        if (was == ST_OPEN) {
            // The answer to a close without a code. A code that must not travel is answered with
            // 1002 instead: a received 1005, for instance, is not echoed.
            unsigned char code[2] = {0x03, 0xE8};  // 1000
            if (payload && payload->GetPackageLength() >= 2) {
                payload->Peek(code, 2);
                if (!IsSendableCloseCode((code[0] << 8) | code[1])) {
                    code[0] = 0x03;
                    code[1] = 0xEA;  // 1002
                }
            }
            SendDisconnect(static_cast<unsigned short>((code[0] << 8) | code[1]), std::string());
        }
        // Follows the echo because it frees unsent bytes and disconnects. It also clears
        // m_recv_frame, which is why the code was copied out of the payload first.
        CloseLower();
        m_nState = ST_CLOSED_REMOTE;
        FreeWaiting();
        // The user hears of the close only if the channel was still open; a user who called
        // Disconnect expects no report.
        if (was == ST_OPEN && m_pSink)
            m_pSink->OnDisconnect(0, this);
        return false;
    }
    if (m_nState != ST_OPEN)
        return true;  // closing: only the peer's close matters now

    switch (op) {
        case CWebSocketFrame::OP_PING:
            MX_ASSERT(m_recv_frame.IsFin());
            // The pong carries the ping's payload back; neither is a message for the user.
            if (m_pPendingSend) {
                // Only one pong is remembered. A later ping overwrites the text, so many pings
                // during a blocked send do not make the queue grow.
                m_pongOwed = true;
                m_owedPong = payload ? payload->FlattenPackage() : std::string();
                return true;
            }
            SendFrame(CWebSocketFrame::OP_PONG, payload, true);
            return true;
        case CWebSocketFrame::OP_PONG:
            MX_ASSERT(m_recv_frame.IsFin());
            return true;
        case CWebSocketFrame::OP_CONTINUATION: {
            if (!m_inMessage) {
                MX_WARNING_TRACE("CWebSocketTransport::OnReceive,wrong continue");
                DropTransport(CWebSocketFrame::kCloseProtocol);
                return false;
            }
            if (payload) {
                // The new length is counted and checked before the fragment is added, so the
                // buffered message never passes kMaxMessage here.
                m_waitingLen += payload->GetPackageLength();
                if (m_waitingLen > kMaxMessage) {
                    MX_WARNING_TRACE(
                        "CWebSocketTransport::OnReceive,message too big, len=" << m_waitingLen);
                    DropTransport(CWebSocketFrame::kCloseTooBig);
                    return false;
                }
                if (!m_waitingTail.Add(m_waiting_data, *payload)) {
                    DropTransport(CWebSocketFrame::kCloseTooBig);
                    return false;
                }
            }
            if (!m_recv_frame.IsFin())
                return true;
            // The message is taken out of the members before the sink sees it. The sink may call
            // Disconnect, whose FreeWaiting would otherwise free the chain that is being read and
            // that is destroyed again below.
            CDataPackage* msg = m_waiting_data;
            m_waiting_data = nullptr;
            m_waitingTail.Reset();
            m_waitingLen = 0;
            m_inMessage = false;
            m_textMessage = false;
            // Null when all fragments were empty; such a message is not reported to the user.
            if (msg) {
                if (m_pSink)
                    m_pSink->OnReceive(*msg, this);
                msg->DestroyPackage();
            }
            // The sink may have closed the channel from within OnReceive, and then no further
            // frame may be handled in this run.
            return m_nState == ST_OPEN;
        }
        default:
            break;
    }
    if (op >= CWebSocketFrame::OP_CLOSE)
        return true;  // reserved control frames carry nothing for the user
    if (m_inMessage) {
        MX_WARNING_TRACE("CWebSocketTransport::OnReceive, invalid frame pcode="
                         << static_cast<int>(op) << " received in middle of fragmented message");
        DropTransport(CWebSocketFrame::kCloseProtocol);
        return false;
    }
    // A message in a single frame goes to the sink straight from the frame, without being copied
    // into the waiting chain.
    if (m_recv_frame.IsFin()) {
        if (payload && m_pSink)
            m_pSink->OnReceive(*payload, this);
        return m_nState == ST_OPEN;
    }
    // The first fragment of a message.
    m_inMessage = true;
    // m_inMessage marks the open message, not m_waiting_data, because an empty first fragment
    // leaves that pointer null. The text flag is kept since continuation frames do not carry the
    // type.
    m_textMessage = op == CWebSocketFrame::OP_TEXT;
    m_waitingLen = 0;
    m_waiting_data = nullptr;
    m_waitingTail.Reset();
    if (payload) {
        m_waitingLen = payload->GetPackageLength();
        if (!m_waitingTail.Add(m_waiting_data, *payload)) {
            DropTransport(CWebSocketFrame::kCloseTooBig);
            return false;
        }
    }
    return true;
}

void CWebSocketTransport::DropTransport(unsigned short code) {
    MX_INFO_TRACE("CWebSocketTransport::DropTransport, code=" << code);
    // The old state is remembered because it decides both whether a close frame is sent and
    // whether the user is told.
    const int32_t was = m_nState;
    if (was == ST_OPEN)
        SendDisconnect(code, std::string());
    // Set before CloseLower, so that a disconnect reported from in there finds the channel closed
    // and does not inform the sink a second time.
    m_nState = ST_CLOSED_LOCAL;
    FreeWaiting();
    // A failed channel reads nothing more from its peer (RFC 6455 7.1.7): the close frame
    // goes out ahead of the disconnect.
    CloseLower();
    if (was == ST_OPEN && m_pSink)
        m_pSink->OnDisconnect(code, this);
}

void CWebSocketTransport::OnSend(ITransport* transport) {
    (void)transport;
    // The order is fixed: first the rest of older frames, then an owed pong, then the user. Each
    // step needs an empty m_pPendingSend, and the pong may fill it again, in which case the user
    // waits for a later OnSend.
    FlushPending();
    if (!m_pPendingSend && m_pongOwed && m_nState == ST_OPEN) {
        m_pongOwed = false;
        const auto len = static_cast<uint32_t>(m_owedPong.size());
        CDataPackage pkg(len, m_owedPong.data(), CDataPackage::DONT_DELETE, len);
        SendFrame(CWebSocketFrame::OP_PONG, len ? &pkg : nullptr, true);
    }
    if (!m_pPendingSend && m_bWantOnSend && m_nState == ST_OPEN) {
        // Cleared before the call, because the sink may send from within OnSend and be refused
        // again, which sets the flag anew.
        m_bWantOnSend = false;
        if (m_pSink)
            m_pSink->OnSend(this);
    }
}

void CWebSocketTransport::OnDisconnect(int reason, ITransport* transport) {
    (void)transport;
    // Frames still buffered are dropped with the connection. CloseLower does not touch m_nState,
    // so the old state can be read after it.
    CloseLower();
    const int32_t was = m_nState;
    m_nState = ST_CLOSED_REMOTE;
    FreeWaiting();
    if (was == ST_OPEN && m_pSink)
        m_pSink->OnDisconnect(reason, this);
}

void CWebSocketTransport::OnTimer(CTimerWrapper* timer) {
    if (timer == &m_releaseTimer) {
        delete m_upgrade;
        m_upgrade = nullptr;
        return;
    }
    if (timer == &m_turnTimer) {
        // A new turn begins with a fresh count. If frames were left over, Continue frees the last
        // one of the previous turn and handling goes on from the buffer, without waiting for new
        // data.
        m_turnFrames = 0;
        if (m_deferred && m_nState != ST_CLOSED_REMOTE && m_lowerTransport.Get())
            HandleFrames(m_recv_frame.Continue());
        return;
    }
    if (m_nState != ST_OPEN)
        return;
    // Only the keepalive timer gets this far. The receive limit comes first, since a ping is of no
    // use once the peer counts as gone.
    if (Elapsed(m_lastRecvTick) >= kDropAfterRecvMs) {
        MX_WARNING_TRACE("CWebSocketTransport::OnTimer,don't recv data too long, disconnect it");
        SendDisconnect(1001, std::string());
        m_nState = ST_CLOSED_REMOTE;
        FreeWaiting();
        if (m_pSink)
            m_pSink->OnDisconnect(1001, this);
        return;
    }
    // Either direction being quiet is enough for a ping, and the peer's pong then renews
    // m_lastRecvTick. While bytes are waiting to be sent, a ping would only join the queue behind
    // them.
    if ((Elapsed(m_lastSendTick) >= kPingAfterSendMs ||
         Elapsed(m_lastRecvTick) >= kPingAfterRecvMs) &&
        !m_pPendingSend)
        SendFrame(CWebSocketFrame::OP_PING, nullptr, true);
}

void CWebSocketTransport::CloseLower() {
    // Without the lower transport nothing buffered is decoded any more.
    m_turnTimer.Cancel();
    m_turnFrames = 0;
    m_deferred = false;
    m_readPaused = false;
    m_recv_frame.Clear();
    // Bytes not yet sent are lost here, so whatever should still reach the peer has to be handed
    // to the lower transport before.
    m_pendingTail.Free(m_pPendingSend);
    if (!m_lowerTransport.Get())
        return;
    // The member is cleared before Disconnect so that callbacks from it find no transport, and the
    // local pointer keeps the object alive during the call. A repeated CloseLower ends at the
    // check above.
    CSmartPointer<ITransport> lower = m_lowerTransport;
    m_lowerTransport = nullptr;
    lower->Disconnect(0);
}

void CWebSocketTransport::FreeWaiting() {
    // Gives up the message being joined together with its text check. A continuation frame
    // arriving afterwards has no message to belong to.
    m_waitingTail.Free(m_waiting_data);
    m_waitingLen = 0;
    m_inMessage = false;
    m_textMessage = false;
    m_utf8.Reset();
}
