// A transport that carries WebSocket messages over a lower byte-stream transport, as a client
// (after its own upgrade handshake) or as a server (over a connection whose handshake the HTTP
// acceptor answered). Lives on the thread that created it; every call and event belongs there.
#pragma once

#include <cstdint>
#include <string>

#include "base/buffer/refctl.h"
#include "base/loop/timerwrapper.h"
#include "base/thread/deferreddelete.h"
#include "base/thread/threadctl.h"
#include "net/http/websocketframe.h"
#include "net/transport/netinterface.h"

#include "net/http/httpclient.h"

// Options of WebSocket transports (SetOption / GetOption).
enum {
    WS_OPT_FRAGMENT_SIZE = 401,  // u32: largest payload of one frame
    WS_OPT_MASK = 402,           // u8: mask every frame sent (fixed by the role)
    WS_OPT_BINARY = 403,         // u8: SendData sends binary messages
    WS_OPT_KEEPALIVE = 404,      // u32 seconds: keep-alive check interval (set only)
};

// Strict UTF-8 (RFC 3629: no overlong forms, surrogates or code points past U+10FFFF), fed
// piece by piece so that a character may span fragments.
class CUtf8Check {
public:
    bool Feed(const CDataPackage& data);
    bool Complete() const { return m_need == 0; }
    void Reset() { m_need = 0; }

private:
    bool Feed(const unsigned char* p, uint32_t n);
    uint8_t m_need = 0;                // continuation bytes still due
    uint8_t m_lo = 0x80, m_hi = 0xBF;  // the range of the next continuation byte
};

class IHttpUpgradeSink {
public:
    // 0 with the raw connection (the sink takes its own reference), RV_ERROR_FAILURE with null.
    virtual void OnUpgrade(int result, ITransport* transport) = 0;
    virtual ~IHttpUpgradeSink() {}
};

// The client side of the upgrade handshake over one HTTP client; owned by its transport.
class CHttpUpgrade : public IHttpClientSink, public CTimerWrapperSink {
public:
    CHttpUpgrade() = default;
    ~CHttpUpgrade() override;
    CHttpUpgrade(const CHttpUpgrade&) = delete;
    CHttpUpgrade& operator=(const CHttpUpgrade&) = delete;

    // Starts the handshake for a "ws://" URL; the outcome reaches `sink` later.
    RvResult Upgrade(const std::string& url, IHttpUpgradeSink* sink);
    // Bytes the server sent behind its 101, to be decoded before anything else.
    std::string TakeLeftover() { return std::move(m_leftover); }

    // The accept key a server must answer for `key`.
    static std::string AcceptKey(const std::string& key);

    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnSend(ITransport* transport) override;
    void OnDisconnect(int reason, ITransport* transport) override;
    void OnConnect(int result, IHttpClient* client) override;
    void OnTimer(CTimerWrapper* timer) override;

private:
    void Fail();

    CSmartPointer<IHttpClient> m_client;
    CSmartPointer<CHttpUrl> m_url;
    IHttpUpgradeSink* m_pUpgradeSink = nullptr;
    std::string m_key;  // the nonce sent, to check the server's accept key
    std::string m_leftover;
    // The connection is taken over from a zero-delay timer, once the client has put every byte
    // behind the 101 aside (it does so after the event that delivered the 101 returns).
    CTimerWrapper m_takeTimer;
    bool m_accepted = false;
    bool m_done = false;  // the sink was told; later client events are ignored
};

class CWebSocketTransport : public ITransport,
                            public ITransportSink,
                            public CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper>,
                            public CTimerWrapperSink,
                            public IHttpUpgradeSink {
public:
    static constexpr uint32_t kDefaultFragmentSize = 16364;  // keeps every frame small
    // Messages above this are refused with 1009, whole or in fragments.
    static constexpr uint64_t kMaxMessage = CWebSocketFrame::kMaxPayload;
    static constexpr uint32_t kPingAfterSendMs = 15000;
    static constexpr uint32_t kPingAfterRecvMs = 60000;
    static constexpr uint32_t kDropAfterRecvMs = 120000;
    static constexpr uint32_t kReleaseUpgradeSec = 1;
    // Frames handled per pass of the event loop: past it the rest waits for the next pass with
    // the lower transport's reading paused, so that a peer's flood (pings, tiny fragments, many
    // short messages) costs bounded work per pass and cannot pile up between the threads.
    static constexpr uint32_t kFramesPerTurn = 1024;
    // Bytes that may wait undecoded while reading is paused: a capped frame and what the lower
    // transport had read before the pause took hold; past it the channel fails with 1009.
    static constexpr uint64_t kMaxWaitingBytes = 2 * CWebSocketFrame::kMaxPayload;

    enum : int32_t { ST_CONNECTING = 0, ST_OPEN = 1, ST_CLOSED_LOCAL = 2, ST_CLOSED_REMOTE = 3 };

    // A client; start it with ConnectWS.
    CWebSocketTransport();
    // A server over a connection whose handshake was answered.
    CWebSocketTransport(ITransport* lower, const std::string& cookie,
                        const std::string& extensions);
    ~CWebSocketTransport() override;
    CWebSocketTransport(const CWebSocketTransport&) = delete;
    CWebSocketTransport& operator=(const CWebSocketTransport&) = delete;

    uint32_t AddReference() override {
        return CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper>::AddReference();
    }
    uint32_t ReleaseReference() override {
        return CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper>::ReleaseReference();
    }

    RvResult ConnectWS(const std::string& url);

    // ITransport
    RvResult OpenWithSink(ITransportSink* sink) override;
    ITransportSink* GetSink() const override { return m_pSink; }
    // 0 when the message was taken (sent or queued), RV_ERROR_PARTIAL_DATA when nothing was taken
    // (OnSend follows once the backlog drains), RV_ERROR_INVALID_OPERATION once closed.
    RvResult SendData(CDataPackage& data) override;
    RvResult SetOption(unsigned int cmd, void* arg) override;
    RvResult GetOption(unsigned int cmd, void* arg) override;
    // Sends a close frame with `reason` (1000 when it is no code a peer may receive).
    RvResult Disconnect(int reason) override;

    // ITransportSink of the lower transport
    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnSend(ITransport* transport) override;
    void OnDisconnect(int reason, ITransport* transport) override;

    void OnTimer(CTimerWrapper* timer) override;
    void OnUpgrade(int result, ITransport* transport) override;

    int32_t GetState() const { return m_nState; }
    // Whether `code` may travel in a close frame.
    static bool IsSendableCloseCode(int code);

private:
    RvResult SendUTF8(CDataPackage& data);
    RvResult SendBinaryData(CDataPackage& data);
    RvResult SendPayload(CDataPackage& data, unsigned char opcode);
    RvResult SendFrame(unsigned char opcode, CDataPackage* payload, bool fin);
    void FlushPending();
    void SendDisconnect(unsigned short code, const std::string& reason);
    void HandleData(CDataPackage& data);
    // Handles frames from `rv` (the decoder's last answer) up to the turn's budget.
    void HandleFrames(RvResult rv);
    void PauseReading(bool pause);
    // False when the frame ended the channel.
    bool HandleFrame();
    // What RFC 6455 asks a server to refuse: 0, or the close code (1002, 1007).
    unsigned short CheckAsServer(unsigned char op, CDataPackage* payload);
    void DropTransport(unsigned short code);
    void CloseLower();
    void FreeWaiting();

    CSmartPointer<ITransport> m_lowerTransport;
    ITransportSink* m_pSink = nullptr;
    std::string m_cookie;
    std::string m_extensions;
    CWebSocketFrame m_recv_frame;
    CDataPackage* m_waiting_data = nullptr;
    CPackageTail m_waitingTail;  // many small fragments join without walking the message
    uint64_t m_waitingLen = 0;
    bool m_inMessage = false;    // a first fragment came; the message may still be empty
    bool m_textMessage = false;  // the message being joined is text (its UTF-8 is checked)
    CUtf8Check m_utf8;           // the text received so far of the current text message
    CDataPackage* m_pPendingSend = nullptr;
    CPackageTail m_pendingTail;
    // While sends wait, only the latest ping is answered, once they drained (RFC 6455 5.5.3): a
    // peer that pings without reading cannot grow the backlog.
    bool m_pongOwed = false;
    std::string m_owedPong;
    int32_t m_nState = ST_CONNECTING;
    unsigned char m_bMask = 0;
    bool m_bClient = false;
    bool m_bWantOnSend =
        false;  // a SendData answered RV_ERROR_PARTIAL_DATA: OnSend is owed after the drain
    uint32_t m_dwFragmentSize = kDefaultFragmentSize;
    uint64_t m_lastRecvTick = 0;
    uint64_t m_lastSendTick = 0;
    CTimerWrapper m_keepAliveTimer;
    CTimerWrapper m_releaseTimer;
    CTimerWrapper m_turnTimer;  // fires on the loop's next pass: the turn's count restarts
    uint32_t m_turnFrames = 0;  // frames handled in this pass of the loop
    bool m_deferred = false;    // frames wait for m_turnTimer: new bytes are only buffered
    bool m_readPaused = false;  // the lower transport's reading is paused
    unsigned char m_bBinary = 0;
    CHttpUpgrade* m_upgrade = nullptr;
};
