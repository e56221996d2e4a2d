#include "net/http/httprequest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/file/folderfile.h"
#include "base/log/log.h"
#include "base/thread/msgqueue.h"
#include "base/thread/threadidentity.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "base/util/util.h"
#include "net/http/httpapi.h"

#ifndef FALSE
#define FALSE 0
#endif

namespace {
std::atomic<uint32_t> s_watchdogMs{15000};  // how often a silent server is looked for
std::atomic<uint32_t> s_stallMs{30000};     // silence that counts as a stall
std::atomic<uint32_t> s_reconnectMs{100};   // first wait before connecting again
std::atomic<uint32_t> s_retries{CHttpSimpleGet::kMaxRetries};

CTimeValueWrapper Ms(uint32_t ms) {
    return CTimeValueWrapper(ms / 1000, (ms % 1000) * 1000);
}
}  // namespace

void CHttpSimpleGet::SetTimings(uint32_t watchdogMs, uint32_t stallMs, uint32_t reconnectMs,
                                uint32_t retries) {
    s_watchdogMs = watchdogMs;
    s_stallMs = stallMs;
    s_reconnectMs = reconnectMs;
    s_retries = retries ? retries : kMaxRetries;
}

class CHttpSimpleGet::CInitMsg : public IMsg {
public:
    explicit CInitMsg(CHttpSimpleGet* d) : m_d(d) {}
    RvResult OnMsgHandled() override {
        RvResult rv = m_d->HttpConnect();
        if (RV_FAILED(rv) && rv != RV_ERROR_WRONG_STATUS) {
            m_d->DropClient();
            m_d->Callback(true, static_cast<int>(rv));
        }
        return rv;
    }

private:
    CSmartPointer<CHttpSimpleGet> m_d;
};

class CHttpSimpleGet::CCallbackMsg : public IMsg {
public:
    CCallbackMsg(CHttpSimpleGet* d, bool init, int result)
        : m_d(d), m_init(init), m_result(result) {}
    RvResult OnMsgHandled() override {
        m_d->Report(m_init, m_result);
        return RV_OK;
    }

private:
    CSmartPointer<CHttpSimpleGet> m_d;
    bool m_init;
    int m_result;
};

// Sent, so the caller waits and the download stays alive; it holds no reference because the
// destructor sends it too.
class CHttpSimpleGet::CDestroyMsg : public IMsg {
public:
    explicit CDestroyMsg(CHttpSimpleGet* d) : m_d(d) {}
    RvResult OnMsgHandled() override {
        m_d->Destroy_i();
        return RV_OK;
    }

private:
    CHttpSimpleGet* m_d;
};

CHttpSimpleGet::CHttpSimpleGet() {
    m_strBuf.reserve(2 * kBatchBytes);
}

CHttpSimpleGet::~CHttpSimpleGet() {
    m_url = nullptr;
    MX_INFO_TRACE("CHttpSimpleGet::~CHttpSimpleGet");
    // Destroy first: it cancels the timers on the thread that armed them.
    Destroy();
    m_reconnectTimer.Cancel();
    m_watchdogTimer.Cancel();
    DropClient();
    CloseFd();
}

void CHttpSimpleGet::CloseFd() {
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

bool CHttpSimpleGet::OpenFile(bool truncate) {
    CloseFd();
    m_fd = OpenBelowFolder(m_strDir, m_strName,
                           O_WRONLY | O_CREAT | O_APPEND | (truncate ? O_TRUNC : 0), 0644, true);
    if (m_fd < 0)
        MX_WARNING_TRACE("CHttpSimpleGet, can't open the file:" << m_strSaveFile
                                                                << ", error=" << strerror(errno));
    return m_fd >= 0;
}

void CHttpSimpleGet::DropClient() {
    if (m_httpclient.Get()) {
        CSmartPointer<IHttpClient> c = m_httpclient;
        m_httpclient = nullptr;
        c->Disconnect(0);
    }
}

RvResult CHttpSimpleGet::Init(const std::string& strURL1, const std::string& strSaveFile,
                              IHttpSimpleGetSink* sink, unsigned char bforce2Get,
                              unsigned char bAppend) {
    // Busy from Init to the final report: a transfer still running after OnInit(0) owns the
    // file and the connection.
    if (m_running || m_url.Get()) {
        MX_ASSERT(!m_url.Get());
        return RV_ERROR_WRONG_STATUS;
    }
    if (strURL1.empty()) {
        MX_ASSERT(strURL1.length() > 0);
        return RV_ERROR_INVALID_ARG;
    }
    // A URL with a query (a signed index) keeps every parameter.
    const char* sep = strURL1.find('?') == std::string::npos ? "?time=" : "&time=";
    std::string strURL = strURL1 + sep + std::to_string(get_tick_count());
    MX_INFO_TRACE("CHttpSimpleGet::Init, strSaveFile=" << strSaveFile << ", strURL1=" << strURL1
                                                       << ", strURL=" << strURL
                                                       << ",bforce2Get=" << bforce2Get);
    CSmartPointer<CHttpUrl> url(new CHttpUrl());
    if (!url->Initialize(strURL)) {
        MX_WARNING_TRACE("CHttpSimpleGet::Init, wrong url, strURL=" << strURL);
        return RV_ERROR_INVALID_ARG;
    }
    m_bForce2Get = bforce2Get != 0;
    m_url = url;
    m_strURL = strURL;
    m_strSaveFile = strSaveFile;
    // Opened below the given folder when the file lies in it, else below its own folder.
    std::string folder = m_strFolder;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    if (!folder.empty() && strSaveFile.size() > folder.size() &&
        strSaveFile.compare(0, folder.size(), folder) == 0) {
        m_strDir = folder;
        m_strName = strSaveFile.substr(folder.size());
    } else {
        const size_t slash = strSaveFile.rfind('/');
        m_strDir = slash == std::string::npos ? std::string() : strSaveFile.substr(0, slash + 1);
        m_strName = slash == std::string::npos ? strSaveFile : strSaveFile.substr(slash + 1);
    }
    struct stat st;
    if (!OpenFile(!bAppend) || fstat(m_fd, &st) != 0) {
        CloseFd();
        m_url = nullptr;
        MX_WARNING_TRACE("CHttpSimpleGet::Init, can't open, strSaveFile=" << strSaveFile);
        return RV_ERROR_FAILURE;
    }
    m_pSink = sink;
    m_dwLength = kUnknown;
    m_bNoLength = false;
    m_bStarted = false;
    m_dwFileBytes = st.st_size > 0 ? static_cast<uint32_t>(st.st_size) : 0;
    m_highWater = m_dwFileBytes;
    m_retriesLeft = s_retries;
    m_pauseMs = s_reconnectMs;
    m_dwRecved = 0;
    m_bSupportContinue = true;
    m_strBuf.clear();
    m_bDestroy = false;
    m_running = true;

    CThreadManager* mgr = CThreadManager::Instance();
    m_pUserThread = mgr->GetCurrentThread();
    if (m_pUserThread == mgr->GetMainThread()) {
        m_pNetThread = mgr->GetDefaultNetworkThread();
        if (m_pNetThread && m_pNetThread != m_pUserThread) {
            IMsg* msg = new CInitMsg(this);
            RvResult rv = m_pNetThread->GetMsgQueue()->Post(msg);
            if (RV_FAILED(rv)) {
                msg->OnDestory();
                m_url = nullptr;
                m_running = false;
                return rv;
            }
            return RV_OK;
        }
    }
    m_pNetThread = m_pUserThread;
    RvResult rv = HttpConnect();
    if (RV_FAILED(rv)) {
        m_url = nullptr;
        DropClient();
        m_running = false;
        MX_WARNING_TRACE("CHttpSimpleGet::Init, can't open, strURL=" << m_strURL);
        return rv;
    }
    return RV_OK;
}

RvResult CHttpSimpleGet::HttpConnect() {
    if (m_bDestroy)
        return RV_ERROR_WRONG_STATUS;
    DropClient();
    if (!m_url.Get()) {
        if (m_strURL.empty())
            return RV_ERROR_FAILURE;
        CSmartPointer<CHttpUrl> url(new CHttpUrl());
        if (!url->Initialize(m_strURL))
            return RV_ERROR_FAILURE;
        m_url = url;
    }
    IHttpClient* client = nullptr;
    RvResult rv = CHttpManager::Instance()->Client(client, m_url.Get(), 0);
    if (RV_FAILED(rv))
        return rv;
    m_httpclient = client;
    client->ReleaseReference();
    return m_httpclient->AsyncOpen(this);
}

void CHttpSimpleGet::DeleteFile() {
    CloseFd();
    RemoveBelowFolder(m_strDir, m_strName);
    m_dwFileBytes = 0;
    m_strBuf.clear();
}

void CHttpSimpleGet::RestartFile() {
    // The answer carries the whole resource: what the file holds would be repeated.
    if (m_fd < 0 || ftruncate(m_fd, 0) != 0)
        OpenFile(true);
    m_dwFileBytes = 0;
    m_strBuf.clear();
}

bool CHttpSimpleGet::Retry() {
    // A server that answers every attempt without the file getting anywhere (a redirect loop,
    // a body always cut at the same point, a reset) is tried a bounded number of times, each
    // wait longer; an attempt that brought the file a batch further earns the count back.
    const uint64_t have = static_cast<uint64_t>(m_dwFileBytes) + m_strBuf.size();
    if (have >= m_highWater + kBatchBytes) {
        m_retriesLeft = s_retries;
        m_pauseMs = s_reconnectMs;
    }
    m_highWater = std::max(m_highWater, have);
    if (m_retriesLeft == 0) {
        MX_WARNING_TRACE("CHttpSimpleGet, no retry left, strURL=" << m_strURL);
        return false;
    }
    --m_retriesLeft;
    m_reconnectTimer.Cancel();
    m_reconnectTimer.Schedule(this, Ms(m_pauseMs), 1);
    m_pauseMs = std::min<uint32_t>(m_pauseMs * 2, s_reconnectMs * kMaxPauseSteps);
    return true;
}

void CHttpSimpleGet::FailTooLarge(uint64_t bytes) {
    MX_WARNING_TRACE("CHttpSimpleGet::OnReceive, the file would hold "
                     << bytes << " bytes, beyond its bound of " << m_maxBytes
                     << ", strURL=" << m_strURL);
    DeleteFile();
    Fail(static_cast<int>(RV_ERROR_FAILURE));
}

void CHttpSimpleGet::OnConnect(int result, IHttpClient*) {
    MX_INFO_TRACE("CHttpSimpleGet::OnConnect, inResult="
                  << result << ", m_dwRecved=" << m_dwRecved
                  << ",m_httpclient=" << static_cast<const void*>(m_httpclient.Get()));
    if (result != 0) {
        DropClient();
        MX_WARNING_TRACE("CHttpSimpleGet::OnConnect, can't create connec");
        if (m_dwFileBytes == 0 && m_strBuf.empty())
            DeleteFile();
        if (m_bForce2Get && Retry())
            return;
        Fail(m_bStarted ? static_cast<int>(RV_ERROR_FAILURE) : result);
        return;
    }
    if (m_fd < 0 && !OpenFile(false)) {
        Fail(static_cast<int>(RV_ERROR_FAILURE));
        return;
    }
    uint8_t one = 1;
    m_httpclient->SetOption(HTTP_OPT_NO_LENGTH, &one);
    m_httpclient->SetOption(HTTP_OPT_PART_CALLBACK, &one);
    // Everything the file holds, written or still buffered, is not asked for again.
    SaveData();
    m_bRanged = m_dwFileBytes > 0;
    if (m_bRanged) {
        m_httpclient->SetOrAddRequestHeader("RANGE",
                                            "bytes=" + std::to_string(m_dwFileBytes) + "-");
        MX_INFO_TRACE("CHttpSimpleGet::OnConnect,m_dwRecved=" << m_dwFileBytes);
    } else {
        m_httpclient->SetOrAddRequestHeader("RANGE", "");
    }
    CDataPackage empty(0, nullptr, 0, 0);
    m_httpclient->SendData(empty);
    m_bWaitHead = true;
    m_strBuf.clear();
    m_dwLastRecvTick = get_tick_count();
    m_watchdogTimer.Cancel();
    m_watchdogTimer.Schedule(this, Ms(s_watchdogMs), 0);
}

bool CHttpSimpleGet::Done() const {
    if (m_dwLength == kUnknown && !m_bNoLength)
        return false;
    if (!m_bNoLength)
        return m_dwRecved >= m_dwLength;
    uint8_t complete = 0;
    if (m_httpclient.Get())
        m_httpclient->GetOption(HTTP_OPT_RESPONSE_COMPLETE, &complete);
    return complete != 0;
}

void CHttpSimpleGet::Fail(int result) {
    // Ends the download on the download's thread with one report. No empty file stands in
    // for a resource that never came; bytes already stored stay for a later resume.
    m_watchdogTimer.Cancel();
    m_reconnectTimer.Cancel();
    DropClient();
    SaveData();
    if (m_dwFileBytes == 0 && m_strBuf.empty())
        DeleteFile();
    CloseFd();
    Callback(!m_bStarted, result);
}

void CHttpSimpleGet::OnReceive(CDataPackage& data, ITransport*) {
    m_dwLastRecvTick = get_tick_count();
    if (m_bWaitHead) {
        m_bWaitHead = false;
        int status = 0;
        m_httpclient->GetResponseStatus(status);
        if (status == 416) {
            MX_INFO_TRACE("CHttpSimpleGet::OnReceive, get 416, try get it from begin");
            m_dwLength = kUnknown;
            m_bNoLength = false;
            m_dwRecved = 0;
            DeleteFile();
            m_bWaitHead = true;
            m_watchdogTimer.Cancel();
            DropClient();
            if (!Retry())
                Fail(static_cast<int>(RV_ERROR_FAILURE));
            return;
        }
        if (status != 200 && status != 206) {
            MX_INFO_TRACE("CHttpSimpleGet::OnReceive, get wrong status, nStatus=" << status);
            Fail(static_cast<int>(RV_ERROR_FAILURE));
            return;
        }
        // Once per download: a start again from the first byte (after a 416) is no new start.
        const bool reportInit = !m_bStarted;
        if (status == 206) {
            std::string range;
            m_httpclient->GetResponseHeader("Content-Range", range);
            unsigned long start = 0;
            if (sscanf(range.c_str(), "bytes %lu-", &start) != 1 || start != m_dwFileBytes) {
                MX_WARNING_TRACE("CHttpSimpleGet::OnReceive, range does not follow the file, range="
                                 << range << " file=" << m_dwFileBytes);
                Fail(static_cast<int>(RV_ERROR_FAILURE));
                return;
            }
        } else if (m_bRanged) {
            MX_INFO_TRACE("CHttpSimpleGet::OnReceive, 200 to a range, start the file again");
            RestartFile();
            m_dwLength = kUnknown;  // counted again from this response
            m_bNoLength = false;
        }
        const bool first = m_dwLength == kUnknown && !m_bNoLength;
        std::string v;
        if (first) {
            const bool haveLength =
                RV_SUCCEEDED(m_httpclient->GetResponseHeader("Content-Length", v));
            const unsigned long long length = haveLength ? strtoull(v.c_str(), nullptr, 10) : 0;
            // Refused before the start is reported: the file cannot be had within its bound.
            if (TooLarge(m_dwFileBytes + length)) {
                FailTooLarge(m_dwFileBytes + length);
                return;
            }
            if (reportInit) {
                m_bStarted = true;
                Callback(true, 0);
            }
            if (haveLength) {
                m_dwLength = static_cast<uint32_t>(length);
            } else {
                m_bNoLength = true;  // complete when the client says so (chunked, or the close)
                m_dwLength = 0;
            }
            std::string ranges;
            m_bSupportContinue =
                RV_SUCCEEDED(m_httpclient->GetResponseHeader("Accept-Ranges", ranges));
            if (m_bSupportContinue && ranges != "bytes")
                MX_ASSERT(ranges == "bytes");
            m_dwRecved = 0;
            MX_INFO_TRACE("CHttpSimpleGet::OnReceive, content length="
                          << m_dwLength << ", m_bSupportContinue=" << m_bSupportContinue);
        } else {
            m_httpclient->GetResponseHeader("Content-Range", v);
            MX_INFO_TRACE("CHttpSimpleGet::OnReceive, CONTINUE range=" << v);
        }
    }
    uint32_t n = data.GetPackageLength();
    m_dwRecved += n;
    for (CDataPackage* b = &data; b; b = b->GetNext())
        m_strBuf.append(b->GetTopLevelReadPtr(), b->GetTopLevelLength());
    const uint64_t have = static_cast<uint64_t>(m_dwFileBytes) + m_strBuf.size();
    if (TooLarge(have)) {
        FailTooLarge(have);
        return;
    }
    const bool done = Done();
    if (m_strBuf.size() >= kBatchBytes || done) {
        if (RV_FAILED(SaveData())) {
            Fail(static_cast<int>(RV_ERROR_FAILURE));
            return;
        }
    }
    if (done) {
        MX_INFO_TRACE("CHttpSimpleGet::OnReceive, recv complemented, m_dwRecved="
                      << m_dwRecved << " buf len=" << m_strBuf.size());
        Finish(0);
    }
}

void CHttpSimpleGet::Finish(int endResult) {
    m_watchdogTimer.Cancel();
    DropClient();
    m_url = nullptr;
    CloseFd();
    Callback(false, endResult);
}

RvResult CHttpSimpleGet::SaveData() {
    if (m_strBuf.empty() || m_strSaveFile.empty())
        return RV_OK;
    if (m_fd < 0 && !OpenFile(false))
        return RV_ERROR_FAILURE;
    size_t written = 0;
    int error = 0;
    while (written < m_strBuf.size()) {
        const ssize_t n = write(m_fd, m_strBuf.data() + written, m_strBuf.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        written += static_cast<size_t>(n);
    }
    m_dwFileBytes += static_cast<uint32_t>(written);
    m_strBuf.erase(0, written);
    if (error == 0)
        return RV_OK;
    // A full disk or a file size limit: the environment's failure, not a bug; the download
    // ends and what the file holds stays for a resume.
    MX_WARNING_TRACE("CHttpSimpleGet::SaveData, can't write the file:"
                     << m_strSaveFile << ", error=" << strerror(error)
                     << ", held=" << m_dwFileBytes);
    return RV_ERROR_FAILURE;
}

void CHttpSimpleGet::OnSend(ITransport*) {
    MX_ASSERT(FALSE);
}

void CHttpSimpleGet::OnDisconnect(int reason, ITransport*) {
    MX_INFO_TRACE("CHttpSimpleGet::OnDisconnect, inReason="
                  << reason << ", m_dwRecved=" << m_dwRecved << ", m_dwLength=" << m_dwLength
                  << ",m_bDestroy=" << m_bDestroy.load() << ",m_strURL=" << m_strURL);
    HandleDrop(reason);
}

void CHttpSimpleGet::HandleDrop(int reason) {
    DropClient();
    m_watchdogTimer.Cancel();
    const bool known = m_dwLength != kUnknown && !m_bNoLength;
    if (!m_strBuf.empty()) {
        if (RV_FAILED(SaveData())) {
            Fail(static_cast<int>(RV_ERROR_FAILURE));
            return;
        }
        if (known && m_dwRecved >= m_dwLength) {
            MX_INFO_TRACE(
                "CHttpSimpleGet::OnDisconnect, recv complemented, m_dwRecved=" << m_dwRecved);
            Finish(0);
            return;
        }
    }
    if ((known && m_dwRecved >= m_dwLength) || m_bDestroy)
        return;
    const bool started = m_bStarted;
    // A drop without a reason must not read as a good start.
    if (reason == 0)
        reason = static_cast<int>(RV_ERROR_FAILURE);
    if (!started && !m_bForce2Get) {
        Fail(reason);
        return;
    }
    // Without ranges the part received cannot be continued: the next attempt starts the file
    // again from its first byte.
    const bool continuable = m_bSupportContinue && !m_bNoLength;
    if (Retry()) {
        if (!continuable) {
            DeleteFile();
            m_dwRecved = 0;
        }
        return;
    }
    if (!continuable)
        DeleteFile();
    Fail(!started || reason == static_cast<int>(RV_ERROR_TIMEOUT)
             ? reason
             : static_cast<int>(RV_ERROR_FAILURE));
}

void CHttpSimpleGet::OnTimer(CTimerWrapper* timer) {
    if (timer == &m_reconnectTimer) {
        if (m_bDestroy)
            return;
        RvResult rv = HttpConnect();
        if (RV_FAILED(rv) && rv != RV_ERROR_WRONG_STATUS)
            Fail(static_cast<int>(rv));
        return;
    }
    if (m_httpclient.Get() && get_tick_count() - m_dwLastRecvTick >= s_stallMs) {
        MX_INFO_TRACE("CHttpSimpleGet::OnTimer, too long don't get data, some wrong, re-connect");
        HandleDrop(static_cast<int>(RV_ERROR_TIMEOUT));
    }
}

void CHttpSimpleGet::Callback(bool init, int result) {
    // The sink is the starting thread's (Destroy clears it there): not read on this one.
    MX_INFO_TRACE("CHttpSimpleGet::Callback,this=" << static_cast<const void*>(this)
                                                   << ",m_bDestroy=" << m_bDestroy.load()
                                                   << ",bInit=" << init << ",nResult=" << result);
    if (m_bDestroy)
        return;
    // On the download's thread. A good start drops the URL here and the download goes on.
    // Any other report ends it, but the download stays busy until the report reaches the
    // starting thread (Report): until then Init must not take the file and URL this thread
    // may still touch.
    if (init && result == 0)
        m_url = nullptr;
    if (m_pNetThread == m_pUserThread) {
        Report(init, result);
        return;
    }
    IMsg* msg = new CCallbackMsg(this, init, result);
    if (RV_FAILED(m_pUserThread->GetMsgQueue()->Post(msg)))
        msg->OnDestory();
}

void CHttpSimpleGet::Report(bool init, int result) {
    // On the starting thread: a report that arrives after Destroy is dropped here.
    if (m_bDestroy)
        return;
    if (!init || result != 0) {
        m_url = nullptr;
        m_running = false;  // Init may start the next download
    }
    if (!m_pSink)
        return;
    if (init) {
        m_pSink->OnInit(result, this);
    } else {
        m_pSink->OnEnd(result, this);
    }
}

void CHttpSimpleGet::Destroy_i() {
    m_url = nullptr;
    SaveData();
    m_reconnectTimer.Cancel();
    m_watchdogTimer.Cancel();
    DropClient();
    CloseFd();
}

RvResult CHttpSimpleGet::Destroy() {
    if (m_bDestroy || !m_pUserThread)
        return RV_OK;
    MX_INFO_TRACE("CHttpSimpleGet::Destroy");
    m_bDestroy = true;
    m_pSink = nullptr;
    const bool running = m_running.exchange(false);
    if (!running && !m_url.Get())
        return RV_OK;
    CThreadManager* mgr = CThreadManager::Instance();
    if (m_pNetThread == m_pUserThread || mgr->GetCurrentThread() == m_pNetThread) {
        Destroy_i();
        return RV_OK;
    }
    // Waits until the download's thread has closed the connection.
    return m_pNetThread->GetMsgQueue()->Send(new CDestroyMsg(this));
}

RvResult CHttpSimpleGet::CloseFile(unsigned char remove) {
    if (remove)
        RemoveBelowFolder(m_strDir, m_strName);
    return RV_OK;
}
