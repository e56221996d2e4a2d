// One HTTP connection seen from the server: requests in, one response per request out, in
// order. Lives on the thread its lower transport delivers to; every call belongs there.
#pragma once

#include <cstdint>
#include <string>

#include "base/loop/timerwrapper.h"
#include "net/http/httpbase.h"
#include "net/http/parsehttpheader.h"
#include "net/socket/netaddress.h"

// Options of the server connection beyond those of CHttpBase.
enum {
    HTTP_OPT_SOCKET_PEER_ADDR = 1029,  // CNetAddress (get): the socket's own peer
};

class IHttpServer : public ITransport {
public:
    virtual RvResult SetOrAddResponseHeader(const std::string& name, const std::string& value) = 0;
    virtual RvResult SetResponseStatus(unsigned code, const std::string& text) = 0;
    virtual RvResult GetRequestMethod(std::string& out) = 0;
    virtual RvResult GetRequestHeader(const std::string& name, std::string& out) = 0;
    virtual RvResult GetRequestPath(std::string& out) = 0;
    virtual RvResult GetUploadFileInfo(CDataPackage& body, const std::string& fieldName,
                                       std::string& fileName, std::string& fileData) = 0;
    virtual ITransport* GetTcpTransport() = 0;
    virtual RvResult PrepareResponse(CDataPackage& data) = 0;
    virtual RvResult Response() = 0;
};

class CHttpServer : public IHttpServer, public CHttpBase, public CTimerWrapperSink {
public:
    // A connection that has not sent a whole request head by then is closed, an idle kept one
    // too (the held-connection sweep's 60 s).
    static constexpr uint32_t kRequestHeadTimeoutSec = 60;
    // Unsent answers past which no further request is read, and the connection's reading stops
    // until they drain (back-pressure against a client that does not read).
    static constexpr uint32_t kUnsentBound = 256 * 1024;
    // Unparsed input at which reading stops while requests wait for their answers.
    static constexpr uint32_t kInputPauseBytes = 256 * 1024;
    // Unparsed input past which the connection is refused (what arrived before a pause took).
    static constexpr uint32_t kMaxUnparsedInput = 4 * 1024 * 1024;
    // Unparsed input, request bodies being received and unsent answers of all connections
    // together, past which every connection holding at least kTotalShare of them stops reading
    // and answering until the total is below again: many connections that each stay under
    // their own bounds still cannot take the process's memory.
    static constexpr uint32_t kTotalHeldBound = 32 * 1024 * 1024;
    static constexpr uint32_t kTotalShare = 64 * 1024;
    // How often a connection held by the total looks again.
    static constexpr uint32_t kTotalRecheckMs = 20;

    explicit CHttpServer(ITransport* transport);
    ~CHttpServer() override;

    uint32_t AddReference() override { return CHttpBase::AddReference(); }
    uint32_t ReleaseReference() override { return CHttpBase::ReleaseReference(); }

    // ITransport
    RvResult OpenWithSink(ITransportSink* sink) override;
    ITransportSink* GetSink() const override { return m_sink; }
    // The first send of a response writes its head; without option 313 every send is a whole
    // response.
    RvResult SendData(CDataPackage& data) override;
    RvResult SetOption(unsigned int cmd, void* arg) override;
    RvResult GetOption(unsigned int cmd, void* arg) override;
    RvResult Disconnect(int reason) override;

    // IHttpServer
    RvResult SetOrAddResponseHeader(const std::string& name, const std::string& value) override;
    RvResult SetResponseStatus(unsigned code, const std::string& text) override;
    RvResult GetRequestMethod(std::string& out) override;
    RvResult GetRequestHeader(const std::string& name, std::string& out) override;
    RvResult GetRequestPath(std::string& out) override;
    // The file of the multipart/form-data field `fieldName`; its name is reduced to a base name
    // and refused (RV_ERROR_FAILURE) when nothing safe is left of it.
    RvResult GetUploadFileInfo(CDataPackage& body, const std::string& fieldName,
                               std::string& fileName, std::string& fileData) override;
    ITransport* GetTcpTransport() override { return m_transport.Get(); }
    RvResult PrepareResponse(CDataPackage& data) override;
    RvResult Response() override;

    void OnSend(ITransport* transport) override;
    void OnTimer(CTimerWrapper* timer) override;

    // Test seam: the request-head time-out in milliseconds (0: kRequestHeadTimeoutSec).
    static void SetRequestHeadTimeoutForTest(uint32_t ms);
    // Test seam: the total bound in bytes (0: kTotalHeldBound).
    static void SetTotalHeldBoundForTest(uint32_t bytes);
    // The bytes all connections hold together (any thread).
    static uint64_t TotalHeld();

    // Lets go of the lower transport without closing it (it now serves a WebSocket transport)
    // and hands over the bytes received behind the last request.
    void ReleaseTransport(std::string& leftover);
    const CHttpRequestHeaderMgr& RequestHeader() const { return m_requestHeader; }
    int GetResponseStatus() const { return m_responseHeader.GetStatus(); }

protected:
    RvResult ParserHttpProtocol_t(CDataPackage& data) override;
    void Close_t(int reason) override;

private:
    RvResult ProcessInput();
    // The connection decision for the request just parsed, logged claims included; a status
    // (400, 501) when the request's framing is refused, else 0.
    int OnRequestHead();
    // Answers `status` itself and closes once the answer is out.
    void Refuse(int status, const char* reason);
    void OnResponseSent();
    void CloseAfterResponse();
    void ArmHeadTimer();
    void OnHeadTimeout();
    // Stops or resumes reading from the connection by the unsent answers and unparsed input,
    // its own and those of all connections.
    void UpdateReading();
    // Brings this connection's part of the total up to date; what it holds now.
    uint32_t CountHeld();
    // Whether the total holds this connection back (it holds a share of it).
    bool HeldByTotal(uint32_t held) const;
    // Lets go of every byte held for requests and answers (closed or handed over).
    void FreeHeld();

    CSmartPointer<CHttpUrl> m_url;
    CHttpParserT<CHttpRequestHeaderMgr, CHttpServer> m_parserRequest;
    CDataPackage* m_pResponseBody = nullptr;
    bool m_bOpened = false;
    CNetAddress m_peerAddr;

    uint32_t m_maxBody = CHttpHeaderMgr::kDefaultMaxContentLength;  // every request body, decoded
    CDataPackage* m_input = nullptr;  // received bytes of requests not handled yet
    CPackageTail m_inputTail;
    uint32_t m_inputLen = 0;
    bool m_readingPaused = false;
    bool m_peerDone = false;         // the client shut its sending side: answer, then close
    bool m_drainedSinceArm = false;  // answers moved since the head timer was armed
    CTimerWrapper m_headTimer;
    bool m_headSeen = false;          // the current request's head was checked
    bool m_awaitingResponse = false;  // a request was delivered and is not answered yet
    bool m_inProcess = false;
    bool m_closeAfter = false;     // the current exchange ends the connection
    bool m_echoKeepAlive = false;  // an HTTP/1.0 request asked to keep the connection
    bool m_closing = false;        // waiting for the drain, then close
    CTimerWrapper m_resumeTimer;   // runs held requests or the close outside the caller's call
    CTimerWrapper m_totalTimer;    // looks at the total again while it holds this connection
    uint32_t m_heldCounted = 0;    // this connection's part of the total
};
