// The one-shot HTTP request object: GET, ranged GET, streamed GET or form POST, with retries,
// reported once (or once per piece when streamed) on the thread that started the request.
// Used on that one thread only.
#pragma once

#include <cstdint>
#include <string>

#include "base/buffer/datapackage.h"
#include "base/buffer/refctl.h"
#include "base/export.h"
#include "base/loop/timerwrapper.h"
#include "net/http/httpclient.h"

class IHttpRequest;

class IHttpRequestSink {
public:
    // 0 complete (or the last piece), 1 a piece with more to come, RV_ERROR_NETWORK_HTTP_STATUS
    // another HTTP status, RV_ERROR_FAILURE the connection failed with no retry left. `body` is
    // valid during the call only.
    virtual void OnRequestEnd(int result, IHttpRequest* request, CDataPackage& body) = 0;
    virtual ~IHttpRequestSink() = default;
};

class IHttpRequest : public IReferenceControl {
public:
    virtual RvResult Get(const std::string& url, IHttpRequestSink* sink, unsigned retries,
                         unsigned rangeStart) = 0;
    virtual RvResult StreamGet(const std::string& url, IHttpRequestSink* sink,
                               unsigned rangeStart) = 0;
    virtual RvResult Post(const std::string& url, CDataPackage& data, IHttpRequestSink* sink,
                          unsigned retries) = 0;
    virtual uint32_t GetBW() = 0;
    virtual uint32_t GetRecvLen(unsigned char withRangeStart) = 0;
    virtual uint32_t GetContentLength(unsigned char withRangeStart) = 0;
    virtual CDataPackage* GetRecvData() = 0;
};

class CNetHttpRequest : public IHttpRequest,
                        public CReferenceControlT<CSingleThreadMutexWrapper>,
                        public IHttpClientSink,
                        public CTimerWrapperSink {
public:
    static constexpr uint32_t kUnknown = 0xFFFFFFFFu;
    static constexpr int kRetryWaitMs = 1000;
    static constexpr int kFirstDataWaitSec = 60;  // a silent server gets the request again
    static constexpr uint32_t kBandwidthMinBytes = 20480;

    CNetHttpRequest() = default;
    ~CNetHttpRequest() override;
    CNetHttpRequest(const CNetHttpRequest&) = delete;
    CNetHttpRequest& operator=(const CNetHttpRequest&) = delete;

    uint32_t AddReference() override { return CReferenceControlT::AddReference(); }
    uint32_t ReleaseReference() override { return CReferenceControlT::ReleaseReference(); }

    RvResult Get(const std::string& url, IHttpRequestSink* sink, unsigned retries,
                 unsigned rangeStart) override;
    RvResult StreamGet(const std::string& url, IHttpRequestSink* sink,
                       unsigned rangeStart) override;
    RvResult Post(const std::string& url, CDataPackage& data, IHttpRequestSink* sink,
                  unsigned retries) override;
    uint32_t GetBW() override { return m_dwBW; }
    uint32_t GetRecvLen(unsigned char withRangeStart) override;
    uint32_t GetContentLength(unsigned char withRangeStart) override;
    CDataPackage* GetRecvData() override { return m_pRecvData; }

    void OnConnect(int result, IHttpClient* client) override;
    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnSend(ITransport* transport) override;
    void OnDisconnect(int reason, ITransport* transport) override;
    void OnTimer(CTimerWrapper* timer) override;

private:
    RvResult Connect();
    RvResult Send();
    void Complete(int result, CDataPackage& piece, bool keepClient);
    void DropClient();
    void FreeRecvData();

    CSmartPointer<CHttpUrl> m_url;
    CSmartPointer<IHttpClient> m_http_get;
    uint32_t m_dwRetries = 0;
    CTimerWrapper m_timer;
    IHttpRequestSink* m_pSink = nullptr;
    CDataPackage* m_data = nullptr;
    bool m_bGet = true;
    uint32_t m_dwLength = kUnknown;
    CDataPackage* m_pRecvData = nullptr;
    bool m_bStream = false;
    uint32_t m_dwRecvLen = 0;
    uint32_t m_dwStartTick = 0;
    uint32_t m_dwBW = kUnknown;
    uint32_t m_dwRangeStart = 0;
    bool m_bResponseSeen = false;  // the current response's first piece has come
    uint32_t m_dwSkip = 0;         // body bytes before the range, of a 200 to a ranged request
};

MX_CAPI IHttpRequest* CreateHttpRequest();
