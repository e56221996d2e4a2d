#include "playback/mirror/recorddownload.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "base/log/log.h"

namespace {

uint32_t g_progressMs = CRecordDownload::kProgressMs;

// The running download; one reference held by hand, so that nothing is released at exit.
CRecordDownload* g_download = nullptr;

bool PathExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

void CRecordDownload::SetProgressIntervalForTest(uint32_t ms) {
    g_progressMs = ms ? ms : kProgressMs;
}

CRecordDownload::CRecordDownload(const std::string& strXMLURL,
                                 const std::string& strSaveXMLFilename,
                                 const std::string& strSavePath, uint8_t bGetIndex,
                                 IDFlvDownloadSink* sink, int nPageMode,
                                 const std::string& strRecordId)
    : m_mirror(new CRemotePlayback), m_pSink(sink) {
    // A failed start shows through the progress (255 at the first tick).
    m_mirror->Init(strXMLURL, strSaveXMLFilename, strSavePath, bGetIndex, nPageMode, strRecordId);
    m_timer.Schedule(this, CTimeValueWrapper(g_progressMs / 1000, (g_progressMs % 1000) * 1000));
}

CRecordDownload::~CRecordDownload() {
    MX_INFO_TRACE("CRecordDownload::~CRecordDownload this=" << this);
    m_timer.Cancel();
    m_mirror = nullptr;  // persists what is still pending
}

void CRecordDownload::Detach() {
    m_timer.Cancel();
    m_pSink = nullptr;
    // The files are closed before a new download of the same folder may open them.
    m_mirror->Stop();
}

void CRecordDownload::OnTimer(CTimerWrapper*) {
    if (!m_pSink)
        return;
    // The sink may destroy this download from inside the call: our own reference keeps it until
    // the call has returned, and its release is the last thing done here (the timer queue lets a
    // handler delete itself).
    AddReference();
    m_pSink->OnDownloadStatus(m_mirror->DownloadPercent(), m_mirror->GetBytes());
    ReleaseReference();
}

void CRecordDownload::OnReferenceDestory() {
    // At once rather than from a zero-delay timer: the reference above covers the download's own
    // tick, and a timer still pending when the application exits would leave it behind.
    delete this;
}

int DownloadFlv(const std::string& strXMLURL, const std::string& strSaveXMLFilename,
                const std::string& strSavePath, unsigned char bGetIndex, IDFlvDownloadSink* sink,
                int nPageMode, const std::string& strRecordId) {
    if (g_download) {
        MX_WARNING_TRACE("DownloadFlv,HAVE instatnce");
        return RV_ERROR_WRONG_STATUS;
    }
    g_download = new CRecordDownload(strXMLURL, strSaveXMLFilename, strSavePath, bGetIndex, sink,
                                     nPageMode, strRecordId);
    g_download->AddReference();
    return RV_OK;
}

int DestroyDownloadFlv() {
    CRecordDownload* download = g_download;
    g_download = nullptr;
    if (download) {
        // No tick may reach the sink while the object waits for its deletion.
        download->Detach();
        download->ReleaseReference();
    }
    return RV_OK;
}

// ---------------------------------------------------------------- the service

CRecordDownloadImp::CRecordDownloadImp(unsigned char bDocBySWF, unsigned char bWithChat)
    : m_bDocBySWF(bDocBySWF), m_bWithChat(bWithChat), m_alive(std::make_shared<bool>(true)) {}

CRecordDownloadImp::~CRecordDownloadImp() {
    Stop();
    *m_alive = false;
}

int CRecordDownloadImp::Downlod(const char* strURL, const char* strSaveFile,
                                const char* strDownloadID, IDownloadSink* sink) {
    if (m_bDownloading) {
        MX_ASSERT(!m_bDownloading);
        return RV_ERROR_WRONG_STATUS;
    }
    if (!strURL || !strSaveFile || !strDownloadID) {
        MX_ASSERT(strURL && strSaveFile && strDownloadID);
        return RV_ERROR_INVALID_ARG;
    }
    MX_INFO_TRACE("CRecordDownloadImp::Downlod,strSaveFile=" << strSaveFile << ", strURL=" << strURL
                                                             << " this=" << this);
    m_bDownloading = 1;
    m_strURL = strURL;
    m_strSaveFile = strSaveFile;
    m_strDownloadID = strDownloadID;
    m_pSink = sink;
    ++m_generation;
    return Downlod_i();
}

int CRecordDownloadImp::Downlod_i() {
    const size_t slash = m_strSaveFile.rfind('/');
    if (slash == std::string::npos) {
        m_bDownloading = 0;
        MX_WARNING_TRACE("CRecordDownloadImp::Downlod_i,wrong save file=" << m_strSaveFile
                                                                          << " this=" << this);
        if (m_pSink)
            m_pSink->OnStatus(m_strDownloadID.c_str(), IDownloadSink::DS_FAILURE);
        return RV_ERROR_FAILURE;
    }
    const std::string folder = m_strSaveFile.substr(0, slash + 1);
    const std::string index = m_strSaveFile + ".xml";
    uint8_t bRedownload = 0;
    if (PathExists(m_strSaveFile)) {
        MX_INFO_TRACE("CRecordDownloadImp::Downlod_i,FILE HAVE DONWLOAD=" << m_strSaveFile);
        bRedownload = 1;
    } else if (PathExists(index)) {
        bRedownload = 1;
    }
    MX_INFO_TRACE("CRecordDownloadImp::Downlod_i,bRedownload=" << bRedownload << " this=" << this);
    int rv = DownloadFlv(m_strURL, index, folder, bRedownload, this, m_bDocBySWF ? 1 : 2,
                         m_bWithChat ? m_strDownloadID : std::string());
    if (rv == RV_OK)
        m_bStartReported = 0;
    MX_INFO_TRACE("CRecordDownloadImp::Downlod_i,END rv=" << rv << " this=" << this);
    return rv;
}

int CRecordDownloadImp::Stop() {
    MX_INFO_TRACE("CRecordDownloadImp::Stop,m_bDownloading=" << m_bDownloading << " this=" << this);
    if (m_bDownloading) {
        m_bDownloading = 0;
        DestroyDownloadFlv();
    }
    m_pSink = nullptr;
    ++m_generation;
    return RV_OK;
}

void CRecordDownloadImp::OnDownloadStatus(unsigned char percent, long long bytes) {
    (void)bytes;
    if (!m_pSink)
        return;
    // The host may stop, restart or destroy the service from inside each event.
    std::shared_ptr<bool> alive = m_alive;
    const uint32_t generation = m_generation;
    IDownloadSink* sink = m_pSink;
    const std::string id = m_strDownloadID;
    auto same = [&] { return *alive && m_generation == generation; };
    if (percent == 255) {
        sink->OnStatus(id.c_str(), IDownloadSink::DS_FAILURE);
        return;
    }
    if (percent >= 100)
        rename((m_strSaveFile + ".xml").c_str(), m_strSaveFile.c_str());
    if (percent != 0 && !m_bStartReported) {
        m_bStartReported = 1;
        sink->OnStatus(id.c_str(), IDownloadSink::DS_START);
        if (!same())
            return;
    }
    sink->OnProcess(id.c_str(), percent);
    if (!same() || percent < 100)
        return;
    // Ended before the report, so that a Downlod from inside it starts a download of its own.
    m_bDownloading = 0;
    DestroyDownloadFlv();
    sink->OnStatus(id.c_str(), IDownloadSink::DS_FINISH);
}
