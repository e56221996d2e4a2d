/*
 * Accepts TCP connections and hands them to the application as HTTP servers or WebSocket
 * transports. With HOLD_FIRST_REQUEST set, a new connection waits in m_pendingServers until its
 * first request shows which of the two it is; without the flag it goes to the sink at once. A held
 * connection leaves the table by its first request, its disconnect or the sweep for expired ones,
 * and whoever removes the entry takes over the one reference it stood for. A request to upgrade
 * passes through WebSocketHandShake before a CWebSocketTransport replaces the HTTP server.
 */
#include "net/http/httpacceptor.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "base/log/log.h"
#include "base/thread/msgqueue.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "base/util/util.h"
#include "net/http/websockettransport.h"
#include "net/transport/tpmgr.h"

namespace {
// Runs `fn` under `lock` when connection events may come on several threads.
template <class Fn>
void Guarded(bool locked, CRecursiveMutexWrapper& lock, Fn fn) {
    // The lock is left out when the caller says that one thread does all the work. `fn` should do
    // no more than touch the shared table, as it may run with the lock held.
    if (!locked) {
        fn();
        return;
    }
    CLockObjT<CRecursiveMutexWrapper> guard(lock);
    fn();
}

// The leading number of a header value, 0 when there is none or it is implausibly long.
int SmallNumber(const std::string& text) {
    // Leading blanks are skipped and reading stops at the first other character: "13, 8" gives 13,
    // "abc" gives 0, and a fifth digit, as in "12345", gives 0. The limit keeps `v` from
    // overflowing.
    int v = 0;
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    const size_t start = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (i - start >= 4)
            return 0;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

// Zero means the usual hold time. StartListen reads it, so a change takes effect with the next
// listen.
std::atomic<uint32_t> s_holdMsForTest{0};

// Messages waiting on the busiest network thread.
uint32_t NetworkBacklog() {
    // A thread without a queue is passed over, and the result is 0 when no thread has one.
    std::vector<CThreadWrapper*> nets;
    CThreadManager::Instance()->GetNetworkThreadList(nets);
    uint32_t most = 0;
    for (CThreadWrapper* net : nets)
        if (net->GetMsgQueue())
            most = std::max(most, net->GetMsgQueue()->GetPendingCount());
    return most;
}

// Deadlines are stored and compared in this time, so both sides must come from here.
int64_t NowMs() {
    return CTimeValueWrapper::GetTimeOfDay().GetTotalInMsec();
}

// "chat, superchat" gives "chat"; an empty list gives an empty text.
std::string FirstToken(const std::string& list) {
    std::string t = list.substr(0, list.find(','));
    TrimString(t);
    return t;
}
}  // namespace

CHttpAcceptor::CHttpAcceptor(uint32_t flags, ThreadStrategy strategy)
    : m_dwFlags(flags), m_threadStrategy(strategy) {}

void CHttpAcceptor::SetHoldForTest(uint32_t ms) {
    s_holdMsForTest = ms;
}

// The timers go first, as they would call back into this object. Each entry left in the table
// still owns a reference, which is given back here.
CHttpAcceptor::~CHttpAcceptor() {
    m_sweepTimer.Cancel();
    m_sweepMoreTimer.Cancel();
    if (m_acceptorTcp.Get())
        m_acceptorTcp->StopListen(0);
    for (auto& held : m_pendingServers) held.first->ReleaseReference();
    m_pendingServers.clear();
}

RvResult CHttpAcceptor::StartListen(IHttpAcceptorSink* sink, const CNetAddress& address) {
    MX_ASSERT(!m_acceptorTcp.Get());
    if (!sink) {
        MX_ASSERT(sink);
        return RV_ERROR_INVALID_ARG;
    }
    MX_ASSERT(!m_sink);
    // Set before listening starts, because a connection may be reported as soon as it does.
    m_sink = sink;
    if (m_acceptorTcp.Get()) {
        m_acceptorTcp->StopListen(0);
        m_acceptorTcp = nullptr;
    }
    // Set before listening: the network thread reads it with the first connection.
    const uint32_t testMs = s_holdMsForTest.load();
    m_holdMs = testMs ? testMs : kHoldSeconds * 1000;
    IAcceptor* acceptor = nullptr;
    RvResult rv = CTPMgr::Instance()->Listen(CT_TCP, acceptor, m_threadStrategy, LB_LEAST_LOAD);
    if (RV_SUCCEEDED(rv)) {
        m_acceptorTcp = acceptor;
        // The smart pointer holds the acceptor now, so the reference that came from Listen is
        // given back.
        acceptor->ReleaseReference();
        // A client that shuts its sending side after its requests still gets their answers:
        // its end must not close the connection, from the first byte on.
        int halfClose = 1;
        m_acceptorTcp->SetOption(TP_OPT_TRANSPORT_HALF_CLOSE, &halfClose);
        rv = m_acceptorTcp->StartListen(this, address);
    }
    if (RV_FAILED(rv)) {
        // Clears the acceptor, the timers and the sink again, so that a later StartListen begins
        // from a clean state.
        StopListen(static_cast<int>(rv));
        return rv;
    }
    // A test time of 2500 ms is split into 2 seconds and 500000 microseconds.
    m_sweepTimer.Schedule(this, testMs ? CTimeValueWrapper(testMs / 1000, (testMs % 1000) * 1000)
                                       : CTimeValueWrapper(kSweepSeconds, 0));
    return RV_OK;
}

RvResult CHttpAcceptor::StopListen(int reason) {
    RvResult rv = RV_OK;
    if (m_acceptorTcp.Get()) {
        // The member is cleared before the call, so a nested StopListen finds nothing to stop; the
        // local pointer keeps the acceptor alive meanwhile.
        CSmartPointer<IAcceptor> acceptor = m_acceptorTcp;
        m_acceptorTcp = nullptr;
        rv = acceptor->StopListen(reason);
    }
    m_sweepTimer.Cancel();
    m_sweepMoreTimer.Cancel();
    // From here on a first request that still arrives finds no sink and is not reported to the
    // application.
    m_sink = nullptr;
    return rv;
}

RvResult CHttpAcceptor::SetOption(unsigned code, void* value) {
    (void)code;
    (void)value;
    return RV_ERROR_NOT_IMPLEMENTED;
}

void CHttpAcceptor::OnConnectIndication(int result, ITransport* transport,
                                        IAcceptorConnectorId* id) {
    MX_ASSERT(RV_SUCCEEDED(static_cast<RvResult>(result)));
    if (!transport) {
        MX_ASSERT(transport);
        return;
    }
    MX_ASSERT(id == m_acceptorTcp.Get());
    // The smart pointer lets go at the end of this method, so a connection that is not held lives
    // on only if somebody else took a reference.
    CSmartPointer<CHttpServer> server(new CHttpServer(transport));
    if (!m_sink) {
        MX_ASSERT(m_sink);
        return;
    }
    if (!(m_dwFlags & HOLD_FIRST_REQUEST)) {
        m_sink->OnHttpServerConnect(server.Get(), nullptr);
        return;
    }
    server->OpenWithSink(this);
    Guarded(m_threadStrategy != 0, m_lock, [&] {
        // The table stores plain pointers, so the entry's reference is counted by hand. With a
        // hold of 2500 ms, an entry made at 10000 expires at 12500.
        server->AddReference();
        m_pendingServers[server.Get()] = NowMs() + m_holdMs;
    });
}

// Decides who owns a held connection: the entry is looked up and erased under one lock, so just
// one caller gets true. The reference is dropped after the lock is released, since that may
// destroy the connection and run its code.
bool CHttpAcceptor::Release(IHttpServer* server) {
    bool held = false;
    Guarded(m_threadStrategy != 0, m_lock, [&] {
        auto it = m_pendingServers.find(server);
        if (it == m_pendingServers.end())
            return;
        m_pendingServers.erase(it);
        held = true;
    });
    if (held)
        server->ReleaseReference();
    return held;
}

void CHttpAcceptor::OnReceive(CDataPackage& data, ITransport* transport) {
    if (!transport) {
        MX_ASSERT(transport);
        return;
    }
    // The cast relies on OnConnectIndication, which makes this object the sink of CHttpServer
    // objects.
    auto* server = static_cast<CHttpServer*>(static_cast<IHttpServer*>(transport));
    // Kept alive through this call: the held reference goes before the application is told.
    CSmartPointer<CHttpServer> keep(server);
    // False means that the sweep or a disconnect took the connection first, so its request is
    // dropped.
    if (!Release(server)) {
        MX_INFO_TRACE(
            "CHttpAcceptor::OnReceive,conn have remove=" << static_cast<const void*>(server));
        return;
    }
    HandleFirstRequest(data, server);
}

void CHttpAcceptor::HandleFirstRequest(CDataPackage& body, CHttpServer* server) {
    std::string method, upgrade;
    server->GetRequestMethod(method);
    server->GetRequestHeader("Upgrade", upgrade);
    // Both comparisons ignore case, but the Upgrade value has to be this one word. Any other
    // request is treated as plain HTTP and keeps its body.
    const bool websocket =
        !strcasecmp(method.c_str(), "get") && !strcasecmp(upgrade.c_str(), "websocket");
    if (!websocket) {
        // Takes this object out as the sink before the application gets the connection, as the
        // hold is over.
        server->OpenWithSink(nullptr);
        if (m_sink)
            m_sink->OnHttpServerConnect(server, &body);
        return;
    }
    bool upgraded = false;
    RvResult rv = WebSocketHandShake(body, server, upgraded);
    if (RV_FAILED(rv) || !upgraded) {
        // Only a channel answered with 101 is one; the answer given (if any) ends the connection.
        MX_INFO_TRACE("CHttpAcceptor::OnReceive, no upgrade, rv=" << rv << " status="
                                                                  << server->GetResponseStatus());
        server->Disconnect(0);
        return;
    }
    // The TCP transport and the headers are fetched before ReleaseTransport takes the connection
    // away from the HTTP server.
    CSmartPointer<ITransport> raw(server->GetTcpTransport());
    std::string extensions, cookie, leftover;
    server->GetRequestHeader("sec-websocket-extensions", extensions);
    server->GetRequestHeader("cookie", cookie);
    server->ReleaseTransport(leftover);
    CSmartPointer<CWebSocketTransport> ws(new CWebSocketTransport(raw.Get(), cookie, extensions));
    // Bytes that came in behind the request already belong to the WebSocket stream, and no later
    // read would bring them again. The package only points into `leftover`, which outlives the
    // call.
    if (!leftover.empty()) {
        CDataPackage pkg(static_cast<uint32_t>(leftover.size()), leftover.data(),
                         CDataPackage::DONT_DELETE, static_cast<uint32_t>(leftover.size()));
        ws->OnReceive(pkg, raw.Get());
    }
    if (m_sink)
        m_sink->OnWebSocketConnect(ws.Get());
}

// Computes the answer of the older handshake, which proves that the server read both keys and the
// body. The digits of a key form a number that is divided by its count of spaces: "1a2 0 " holds
// 120 and two spaces, which gives 60, stored as the bytes 0, 0, 0, 60. The two results and the
// first eight body bytes make 16 bytes, and their MD5 is the answer. On false, `out` is all zero.
bool CHttpAcceptor::OldFormAnswer(const std::string& key1, const std::string& key2,
                                  const std::string& body, unsigned char out[16]) {
    std::memset(out, 0, 16);
    if (body.size() < 8) {
        MX_ASSERT(body.size() >= 8);
        return false;
    }
    unsigned char material[16];
    const std::string* keys[2] = {&key1, &key2};
    for (int k = 0; k < 2; ++k) {
        uint64_t number = 0;
        uint32_t digits = 0, spaces = 0;
        for (char c : *keys[k]) {
            if (c >= '0' && c <= '9') {
                if (++digits > kMaxKeyDigits)
                    return false;  // the number could not be the product of a 32-bit value
                number = number * 10 + static_cast<uint64_t>(c - '0');
            } else if (c == ' ') {
                ++spaces;
            }
        }
        if (!spaces) {
            MX_ASSERT(spaces);
            return false;
        }
        // A key without spaces was refused above, so this cannot divide by zero. A remainder, or a
        // result too large for four bytes, marks a malformed key.
        const uint64_t part = number / spaces;
        if (number % spaces != 0 || part > 0xFFFFFFFFu)
            return false;
        // The highest byte comes first, by shifts of 24, 16, 8 and 0; the first key fills bytes 0
        // to 3, the second 4 to 7.
        for (int i = 0; i < 4; ++i)
            material[k * 4 + i] = static_cast<unsigned char>(part >> (24 - 8 * i));
    }
    std::memcpy(material + 8, body.data(), 8);
    CUtilAPI::MD5(material, sizeof(material), out);
    return true;
}

// Checks the request and sends the answer. A failure code means that a needed header is missing or
// that sending failed. Success with `upgraded` false means that the client was answered without an
// upgrade, so callers must test both. `upgraded` becomes true only once a 101 answer was sent.
RvResult CHttpAcceptor::WebSocketHandShake(CDataPackage& body, CHttpServer* server,
                                           bool& upgraded) {
    upgraded = false;
    std::string host, path, key, key1, key2, version, origin, protocol;
    CDataPackage empty(0, nullptr, 0, 0);
    RvResult rv = server->GetRequestHeader("host", host);
    if (RV_FAILED(rv))
        return rv;
    server->GetRequestPath(path);
    if (host.empty())
        return server->SendData(empty);
    const std::string location = "ws://" + host + path;

    // The presence of this header tells the newer handshake from the older one, which uses two
    // keys and a body.
    const bool newForm = RV_SUCCEEDED(server->GetRequestHeader("sec-websocket-key", key));
    int ver = 13;
    if (newForm) {
        if (key.empty())
            return server->SendData(empty);
        rv = server->GetRequestHeader("sec-websocket-version", version);
        if (RV_FAILED(rv))
            return rv;
        ver = SmallNumber(version);
        if (ver == 13 || ver == 7) {
            server->GetRequestHeader("origin", origin);  // absent from non-browser clients
        } else if (ver == 8) {
            server->GetRequestHeader("sec-websocket-origin", origin);
        } else {
            // The client learns from the header which versions it can try again with. A version
            // without a leading number ends here too, as SmallNumber returns 0.
            server->SetResponseStatus(426, "Upgrade Required");
            server->SetOrAddResponseHeader("Sec-WebSocket-Version", "13, 8");
            return server->SendData(empty);
        }
    } else {
        if (RV_FAILED(rv = server->GetRequestHeader("sec-websocket-key1", key1)) ||
            RV_FAILED(rv = server->GetRequestHeader("sec-websocket-key2", key2)))
            return rv;
        if (key1.empty() || key2.empty())
            return server->SendData(empty);
        server->GetRequestHeader("origin", origin);
        // Zero marks the older form, which the choice of header name below depends on.
        ver = 0;
    }

    // An empty setting or "*" admits every origin. With any other setting a request that names no
    // origin is refused as well, so clients outside a browser must send one.
    if (!m_strAllowOrigin.empty() && m_strAllowOrigin != "*" &&
        (origin.empty() || strcasecmp(origin.c_str(), m_strAllowOrigin.c_str()) != 0)) {
        server->SetResponseStatus(403, "Forbidden");
        server->SetOrAddResponseHeader(ver == 13 ? "Origin" : "Sec-WebSocket-Origin",
                                       m_strAllowOrigin);
        return server->SendData(empty);
    }

    server->GetRequestHeader("sec-websocket-protocol", protocol);
    protocol = FirstToken(protocol);  // the server picks one of those offered
    if (newForm) {
        server->SetResponseStatus(101, "Switching Protocols");
        server->SetOrAddResponseHeader("Upgrade", "websocket");
        server->SetOrAddResponseHeader("Connection", "Upgrade");
        // Sent just when the client offered one, because a client fails the connection over a
        // protocol it did not ask for.
        if (!protocol.empty())
            server->SetOrAddResponseHeader("Sec-WebSocket-Protocol", protocol);
        // Derived from the client's key, which shows the client that its handshake was understood
        // and not answered by an ordinary HTTP server.
        server->SetOrAddResponseHeader("Sec-WebSocket-Accept", CHttpUpgrade::AcceptKey(key));
        rv = server->SendData(empty);
        upgraded = RV_SUCCEEDED(rv);
        return rv;
    }
    unsigned char answer[16];
    const std::string flat = body.FlattenPackage();
    // Keys that cannot be valid, or fewer than eight body bytes, get a 400 answer, and `upgraded`
    // stays false.
    if (!OldFormAnswer(key1, key2, flat, answer)) {
        server->SetResponseStatus(400, "Bad Request");
        return server->SendData(empty);
    }
    server->SetResponseStatus(101, "Switching Protocols");
    server->SetOrAddResponseHeader("Upgrade", "websocket");
    server->SetOrAddResponseHeader("Connection", "Upgrade");
    server->SetOrAddResponseHeader("Sec-WebSocket-Origin", origin);
    server->SetOrAddResponseHeader("Sec-WebSocket-Location", location);
    if (!protocol.empty())
        server->SetOrAddResponseHeader("Sec-websocket-Protocol", protocol);
    // The 16 raw bytes go out as the body. The array is on the stack, so the package must not free
    // it.
    CDataPackage pkg(16, answer, CDataPackage::DONT_DELETE, 16);
    rv = server->SendData(pkg);
    upgraded = RV_SUCCEEDED(rv);
    return rv;
}

void CHttpAcceptor::OnSend(ITransport* transport) {
    (void)transport;
    MX_ASSERT(FALSE);
}

void CHttpAcceptor::OnDisconnect(int reason, ITransport* transport) {
    (void)reason;
    if (!transport) {
        MX_ASSERT(transport);
        return;
    }
    // Finding no entry is normal once the first request was handed on or the sweep took the
    // connection, so it is just traced.
    if (!Release(static_cast<IHttpServer*>(transport)))
        MX_INFO_TRACE("CHttpAcceptor::OnDisconnect,HAVE NO tranpsort="
                      << static_cast<const void*>(transport));
}

// Serves both timers. The follow-up timer puts its work off while the network threads are busy,
// whereas the regular sweep runs regardless. Expired entries are taken out under the lock in
// batches, and the closing is done after it.
void CHttpAcceptor::OnTimer(CTimerWrapper* timer) {
    if (timer == &m_sweepMoreTimer && NetworkBacklog() >= kSweepBacklog) {
        m_sweepMoreTimer.Schedule(this, CTimeValueWrapper(0, kSweepWaitUs), 1);
        return;
    }
    const int64_t now = NowMs();
    std::vector<IHttpServer*> expired;
    bool more = false;
    Guarded(m_threadStrategy != 0, m_lock, [&] {
        for (auto it = m_pendingServers.begin(); it != m_pendingServers.end();) {
            if (it->second > now) {
                // Entries are not sorted by deadline, so one that is still waiting is stepped over
                // and the search goes on. A deadline equal to `now` has expired.
                ++it;
            } else if (expired.size() == kSweepBatch) {
                // With one more expired entry than kSweepBatch, a full batch is closed now and the
                // last one is left to the follow-up timer.
                more = true;
                break;
            } else {
                expired.push_back(it->first);
                // The entry's reference passes to `expired`. erase returns the next position, as
                // the old iterator is no longer valid.
                it = m_pendingServers.erase(it);
            }
        }
    });
    if (more)
        m_sweepMoreTimer.Schedule(this, CTimeValueWrapper::s_zero, 1);
    // Closed, not only let go: the connection's own objects may hold it open otherwise.
    for (IHttpServer* server : expired) {
        // The entry is already gone, so an OnDisconnect caused by this call finds nothing and does
        // not drop the reference a second time.
        server->Disconnect(static_cast<int>(RV_ERROR_TIMEOUT));
        server->ReleaseReference();
    }
}
