// The common part of one HTTP connection over a lower transport: header lists, the bytes the
// transport has not taken yet, and the dispatch of received data. Used on one thread: the
// thread on which the connection's events arrive.
#pragma once

#include <cstdint>
#include <string>

#include "base/buffer/datapackage.h"
#include "base/buffer/refctl.h"
#include "base/thread/deferreddelete.h"
#include "base/thread/threadctl.h"
#include "net/http/httpheader.h"
#include "net/transport/netinterface.h"

// Options of HTTP connections (SetOption / GetOption).
enum {
    HTTP_OPT_NO_LENGTH = 311,         // u8: requests carry no automatic Content-Length
    HTTP_OPT_NO_BODY = 312,           // u8: responses are taken as having no body
    HTTP_OPT_HEAD_ONCE = 313,         // u8: the head goes only with the first send
    HTTP_OPT_MAX_CONTENT = 314,       // u32 (server): the largest request body
    HTTP_OPT_PART_CALLBACK = 315,     // u8: each received piece is delivered
    HTTP_OPT_KEEP_ALIVE = 316,        // u8 (get): the connection may be kept
    HTTP_OPT_REAL_IP = 317,           // u8 (get, server): the request names the client address
    HTTP_OPT_RESPONSE_COMPLETE = 318  // u8 (get): the response being delivered is complete
};

class CHttpBase : public ITransportSink,
                  public CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper> {
public:
    // Sends beyond this many pending bytes answer RV_ERROR_PARTIAL_DATA until OnSend.
    static constexpr uint32_t kDefaultPendingLimit = 1024 * 1024;

    CHttpBase(ITransport* transportId, bool server);
    ~CHttpBase() override;
    CHttpBase(const CHttpBase&) = delete;
    CHttpBase& operator=(const CHttpBase&) = delete;

    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnSend(ITransport* transport) override;
    void OnDisconnect(int reason, ITransport* transport) override;
    virtual void OnResponseFinished() { m_responseFinished = true; }

protected:
    // Handles received bytes: 0 done, RV_ERROR_PARTIAL_DATA more needed, other codes close with
    // RV_ERROR_DECODE_FAILED.
    virtual RvResult ParserHttpProtocol_t(CDataPackage& data) = 0;
    virtual void Close_t(int reason);

    // 0 sent or buffered, RV_ERROR_PARTIAL_DATA while blocked, RV_ERROR_NOT_AVAILABLE without a
    // transport, or the transport's own failure.
    RvResult SendData_i(CDataPackage& data);
    // A message head (ending in its empty line) with `body` behind it; the body is not copied.
    RvResult SendHeadAndBody_i(const std::string& head, CDataPackage& body);
    // A send after the head went out: the raw bytes; an empty one is refused with
    // RV_ERROR_INVALID_ARG.
    RvResult SendBody_i(CDataPackage& body);
    RvResult SetContentLength_i(CHttpHeaderMgr& header, CDataPackage* data);
    RvResult SetOption_i(unsigned int cmd, void* arg);
    RvResult GetOption_i(unsigned int cmd, void* arg);
    void FreePending();
    void FreePendingChain();

    bool m_server;
    CHttpRequestHeaderMgr m_requestHeader;
    CHttpResponseHeaderMgr m_responseHeader;
    ITransport* m_transportId;
    ITransportSink* m_sink = nullptr;
    CSmartPointer<ITransport> m_transport;
    bool m_needHead = true;
    CDataPackage* m_pending = nullptr;
    CPackageTail m_pendingTail;  // many small answers queue without walking the backlog
    uint32_t m_pendingLen = 0;   // unread bytes of m_pending
    uint32_t m_pendingLimit = kDefaultPendingLimit;
    bool m_noLength = false;
    bool m_headOnce = false;
    bool m_responseFinished = false;
    bool m_blocked = false;
};
