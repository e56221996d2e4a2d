#include "net/http/httpget.h"

#include <algorithm>

#include <cstdlib>

#include "base/log/log.h"
#include "base/util/util.h"
#include "net/http/httpapi.h"

MX_CAPI IHttpRequest* CreateHttpRequest() {
    return new CNetHttpRequest();
}

CNetHttpRequest::~CNetHttpRequest() {
    m_timer.Cancel();
    DropClient();
    if (m_data)
        m_data->DestroyPackage();
    FreeRecvData();
}

void CNetHttpRequest::DropClient() {
    if (!m_http_get.Get())
        return;
    CSmartPointer<IHttpClient> c = m_http_get;
    m_http_get = nullptr;
    c->Disconnect(0);
}

void CNetHttpRequest::FreeRecvData() {
    if (m_pRecvData)
        m_pRecvData->DestroyPackage();
    m_pRecvData = nullptr;
}

uint32_t CNetHttpRequest::GetRecvLen(unsigned char withRangeStart) {
    return m_dwRecvLen + (withRangeStart ? m_dwRangeStart : 0);
}

uint32_t CNetHttpRequest::GetContentLength(unsigned char withRangeStart) {
    if (withRangeStart && m_dwLength != kUnknown)
        return m_dwLength + m_dwRangeStart;
    return m_dwLength;
}

namespace {
// The URL of a new request, or null (after the assertion) when the text does not parse.
CHttpUrl* ParseRequestUrl(const std::string& url) {
    CHttpUrl* parsed = new CHttpUrl();
    bool bOK = parsed->Initialize(url) != 0;
    if (!bOK) {
        MX_ASSERT(bOK);
        delete parsed;
        return nullptr;
    }
    return parsed;
}
}  // namespace

RvResult CNetHttpRequest::Get(const std::string& url, IHttpRequestSink* sink, unsigned retries,
                              unsigned rangeStart) {
    if (m_url.Get()) {
        MX_WARNING_TRACE("CNetHttpRequest::Get,wrong status,save url=" << m_url->GetAsciiSpec()
                                                                       << ",strURL=" << url);
        return RV_ERROR_WRONG_STATUS;
    }
    CSmartPointer<CHttpUrl> parsed(ParseRequestUrl(url));
    if (!parsed.Get())
        return RV_ERROR_FAILURE;
    m_bGet = true;
    m_url = parsed;
    m_dwRangeStart = rangeStart;
    if (m_http_get.Get()) {
        Send();
    } else {
        RvResult rv = Connect();
        if (RV_FAILED(rv)) {
            MX_WARNING_TRACE("CNetHttpRequest::Get,wrong url=" << url);
            m_url = nullptr;
            return rv;
        }
    }
    m_pSink = sink;
    m_dwRetries = retries;
    m_dwLength = kUnknown;
    FreeRecvData();
    m_bStream = false;
    m_dwRecvLen = 0;
    return RV_OK;
}

RvResult CNetHttpRequest::StreamGet(const std::string& url, IHttpRequestSink* sink,
                                    unsigned rangeStart) {
    RvResult rv = Get(url, sink, 1, rangeStart);
    if (RV_SUCCEEDED(rv))
        m_bStream = true;
    return rv;
}

RvResult CNetHttpRequest::Post(const std::string& url, CDataPackage& data, IHttpRequestSink* sink,
                               unsigned retries) {
    if (m_url.Get()) {
        MX_ASSERT(m_url.Get() == NULL);
        return RV_ERROR_WRONG_STATUS;
    }
    CSmartPointer<CHttpUrl> parsed(ParseRequestUrl(url));
    if (!parsed.Get())
        return RV_ERROR_FAILURE;
    m_bGet = false;
    m_url = parsed;
    m_pSink = sink;
    m_dwRetries = retries;
    if (m_data)
        m_data->DestroyPackage();
    m_data = data.DuplicatePackage();
    m_dwLength = kUnknown;
    FreeRecvData();
    m_bStream = false;
    m_dwRecvLen = 0;
    m_dwRangeStart = 0;
    if (m_http_get.Get()) {
        Send();
        return RV_OK;
    }
    RvResult rv = Connect();
    if (RV_FAILED(rv))
        m_url = nullptr;
    return rv;
}

RvResult CNetHttpRequest::Connect() {
    if (!m_url.Get()) {
        MX_ASSERT(m_url.Get());
        return RV_ERROR_FAILURE;
    }
    DropClient();
    IHttpClient* client = nullptr;
    RvResult rv =
        CHttpManager::Instance()->Client(client, m_url.Get(), CHttpManager::FLAG_VIA_PROXY);
    if (RV_FAILED(rv)) {
        MX_ASSERT(RV_SUCCEEDED(rv));
        return rv;
    }
    m_http_get = client;
    client->ReleaseReference();
    m_http_get->AsyncOpen(this);
    return RV_OK;
}

RvResult CNetHttpRequest::Send() {
    if (!m_http_get.Get()) {
        MX_ASSERT(m_http_get.Get());
        return RV_ERROR_WRONG_STATUS;
    }
    if (m_dwRetries > 0)
        --m_dwRetries;
    m_bResponseSeen = false;
    m_dwSkip = 0;
    m_http_get->SetPath(m_url->GetPath());
    m_http_get->SetOrAddRequestHeader("RANGE", m_dwRangeStart > 0
                                                   ? "bytes=" + std::to_string(m_dwRangeStart) + "-"
                                                   : std::string());
    if (m_bGet) {
        m_http_get->SetRequestMethod("GET");
        CDataPackage empty(0, nullptr, 0, 0);
        return m_http_get->SendData(empty);
    }
    m_http_get->SetRequestMethod("POST");
    m_http_get->SetOrAddRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    if (!m_data) {
        MX_ASSERT(m_data);
        return RV_ERROR_FAILURE;
    }
    m_data->SavePackageReadPtr();
    RvResult rv = m_http_get->SendData(*m_data);
    m_data->RewindPackage(1);
    return rv;
}

void CNetHttpRequest::OnConnect(int result, IHttpClient*) {
    MX_INFO_TRACE("CNetHttpRequest::OnConnect,inResult=" << result);
    m_timer.Cancel();
    if (result != 0) {
        DropClient();
        if (m_dwRetries > 0) {
            m_timer.Schedule(
                this, CTimeValueWrapper(kRetryWaitMs / 1000, (kRetryWaitMs % 1000) * 1000), 1);
            --m_dwRetries;
            return;
        }
        m_url = nullptr;
        if (m_pSink) {
            CDataPackage empty(0, nullptr, 0, 0);
            m_pSink->OnRequestEnd(static_cast<int>(RV_ERROR_FAILURE), this, empty);
        }
        return;
    }
    uint8_t one = 1;
    if (m_bGet)
        m_http_get->SetOption(HTTP_OPT_NO_LENGTH, &one);
    if (m_bStream)
        m_http_get->SetOption(HTTP_OPT_PART_CALLBACK, &one);
    Send();
    FreeRecvData();
    m_dwRecvLen = 0;
    m_dwStartTick = get_tick_count();
    m_dwBW = kUnknown;
    m_timer.Schedule(this, CTimeValueWrapper(kFirstDataWaitSec, 0), 1);
}

void CNetHttpRequest::OnReceive(CDataPackage& piece, ITransport*) {
    m_timer.Cancel();
    if (!m_http_get.Get())
        return;
    uint8_t keep = 0, complete = 1;
    m_http_get->GetOption(HTTP_OPT_KEEP_ALIVE, &keep);
    m_http_get->GetOption(HTTP_OPT_RESPONSE_COMPLETE, &complete);
    int status = 0;
    m_http_get->GetResponseStatus(status);
    if (status == 200 || status == 206) {
        if (m_dwLength == kUnknown) {
            std::string v;
            m_dwLength = RV_SUCCEEDED(m_http_get->GetResponseHeader("Content-Length", v))
                             ? static_cast<uint32_t>(strtoul(v.c_str(), nullptr, 10))
                             : 0;
        }
        if (!m_bResponseSeen) {
            m_bResponseSeen = true;
            // A server without ranges answers a range with the whole body: the bytes before the
            // range are skipped, so the caller's kept head plus this body stays the file.
            if (status == 200 && m_dwRangeStart > 0) {
                m_dwSkip = m_dwRangeStart;
                if (m_dwLength != kUnknown)
                    m_dwLength = m_dwLength > m_dwSkip ? m_dwLength - m_dwSkip : 0;
            }
        }
        if (m_dwSkip > 0) {
            uint32_t n = std::min(m_dwSkip, piece.GetPackageLength());
            piece.AdvancePackageReadPtr(n);
            m_dwSkip -= n;
        }
        m_dwRecvLen += piece.GetPackageLength();
        if (m_bStream) {
            // More is to come until the client has the whole response (counted, chunked or
            // until the close).
            Complete(complete ? 0 : 1, piece, keep != 0);
            return;
        }
        CDataPackage* copy = piece.GetPackageLength() ? piece.DuplicatePackage() : nullptr;
        if (copy) {
            if (m_pRecvData) {
                m_pRecvData->Append(copy);
            } else {
                m_pRecvData = copy;
            }
        }
        if (!complete)
            return;
        Complete(0, piece, false);
        return;
    }
    if (status == 416) {
        // The range starts at or past the end: done, and the object is free for the next call.
        CDataPackage empty(0, nullptr, 0, 0);
        Complete(0, empty, false);
        return;
    }
    Complete(static_cast<int>(RV_ERROR_NETWORK_HTTP_STATUS), piece, false);
}

void CNetHttpRequest::Complete(int result, CDataPackage& piece, bool keepClient) {
    MX_INFO_TRACE("CNetHttpRequest::OnReceive,finished,rv=" << result);
    const bool more = m_bStream && result == 1;
    if (!more) {
        if (!(m_bStream && keepClient && result == 0))
            DropClient();
        m_url = nullptr;
        if (m_data)
            m_data->DestroyPackage();
        m_data = nullptr;
    }
    if (!m_pSink)
        return;
    if (m_dwRecvLen > kBandwidthMinBytes) {
        uint32_t elapsed = get_tick_count() - m_dwStartTick;
        if (elapsed == 0)
            elapsed = 1;  // the same millisecond as the connect
        // Saturates below the "not measured" value: a fast loopback must not wrap to a slow rate.
        m_dwBW = static_cast<uint32_t>(
            std::min(static_cast<double>(m_dwRecvLen) * 1000.0 / elapsed * 8, 4294967294.0));
    }
    if (m_pRecvData) {
        m_pSink->OnRequestEnd(result, this, *m_pRecvData);
    } else {
        m_pSink->OnRequestEnd(result, this, piece);
    }
}

void CNetHttpRequest::OnSend(ITransport*) {
    MX_ASSERT(!"CNetHttpRequest::OnSend");
}

void CNetHttpRequest::OnDisconnect(int reason, ITransport*) {
    MX_INFO_TRACE("CNetHttpRequest::OnDisconnect,m_dwRecvLen="
                  << m_dwRecvLen << ",m_dwLength=" << m_dwLength << ",reason=" << reason);
    m_timer.Cancel();
    DropClient();
    if (!m_url.Get())
        return;  // a kept connection closed while idle
    if (m_dwRetries > 0) {
        // Streamed pieces already reached the sink: the retry asks for what follows them, not
        // for a second copy.
        if (m_bStream && m_dwRecvLen > 0) {
            m_dwRangeStart += m_dwRecvLen;
            m_dwRecvLen = 0;
            m_dwLength = kUnknown;
        }
        m_timer.Schedule(this, CTimeValueWrapper(kRetryWaitMs / 1000, (kRetryWaitMs % 1000) * 1000),
                         1);
        return;
    }
    m_url = nullptr;
    if (m_data)
        m_data->DestroyPackage();
    m_data = nullptr;
    if (m_pSink) {
        CDataPackage empty(0, nullptr, 0, 0);
        m_pSink->OnRequestEnd(static_cast<int>(RV_ERROR_FAILURE), this, empty);
    }
}

void CNetHttpRequest::OnTimer(CTimerWrapper*) {
    RvResult rv = Connect();
    if (RV_SUCCEEDED(rv))
        return;
    m_url = nullptr;
    if (m_pSink) {
        CDataPackage empty(0, nullptr, 0, 0);
        m_pSink->OnRequestEnd(static_cast<int>(RV_ERROR_FAILURE), this, empty);
    }
}
