// The download service: CRecordDownload owns one recording mirror and polls its progress every
// 5 s for an IDFlvDownloadSink; CRecordDownloadImp turns the application's requests into
// DownloadFlv calls and its progress into OnStatus and OnProcess events. Host's main thread
// only (the thread that pumps the heartbeat); the sinks are called there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/buffer/refctl.h"
#include "base/export.h"
#include "base/loop/timerwrapper.h"
#include "base/thread/deferreddelete.h"
#include "playback/mirror/downloadservice.h"
#include "playback/mirror/remoteplayback.h"

class IDFlvDownloadSink {
public:
    // percent 0 to 100, 255 for failure; bytes received by the requests that completed.
    virtual void OnDownloadStatus(unsigned char percent, long long bytes) = 0;

protected:
    ~IDFlvDownloadSink() = default;
};

class CRecordDownload : public CTimerWrapperSink,
                        public CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper> {
public:
    static constexpr uint32_t kProgressMs = 5000;  // the owner's polling step

    CRecordDownload(const std::string& strXMLURL, const std::string& strSaveXMLFilename,
                    const std::string& strSavePath, uint8_t bGetIndex, IDFlvDownloadSink* sink,
                    int nPageMode, const std::string& strRecordId);
    ~CRecordDownload() override;
    CRecordDownload(const CRecordDownload&) = delete;
    CRecordDownload& operator=(const CRecordDownload&) = delete;

    void OnTimer(CTimerWrapper* timer) override;
    void OnReferenceDestory() override;
    // Stops the progress reports at once; the object itself dies later.
    void Detach();
    CRemotePlayback* GetMirror() const { return m_mirror.Get(); }

    // For tests: the progress step.
    static void SetProgressIntervalForTest(uint32_t ms);

private:
    CTimerWrapper m_timer;
    CSmartPointer<CRemotePlayback> m_mirror;
    IDFlvDownloadSink* m_pSink = nullptr;
};

class CRecordDownloadImp : public IDownloadService, public IDFlvDownloadSink {
public:
    CRecordDownloadImp(unsigned char bDocBySWF, unsigned char bWithChat);
    ~CRecordDownloadImp() override;
    CRecordDownloadImp(const CRecordDownloadImp&) = delete;
    CRecordDownloadImp& operator=(const CRecordDownloadImp&) = delete;

    int Downlod(const char* strURL, const char* strSaveFile, const char* strDownloadID,
                IDownloadSink* sink) override;
    int Stop() override;
    void OnDownloadStatus(unsigned char percent, long long bytes) override;

private:
    int Downlod_i();

    uint8_t m_bDownloading = 0;
    uint8_t m_bStartReported = 0;
    IDownloadSink* m_pSink = nullptr;
    std::string m_strURL;
    std::string m_strSaveFile;
    std::string m_strDownloadID;
    uint8_t m_bDocBySWF = 0;
    uint8_t m_bWithChat = 0;
    uint32_t m_generation = 0;      // counts Downlod and Stop: an event's download still runs
    std::shared_ptr<bool> m_alive;  // false once destroyed, seen by an event under way
};

// Starts the one download of the process; RV_ERROR_WRONG_STATUS while one exists.
MX_CAPI int DownloadFlv(const std::string& strXMLURL, const std::string& strSaveXMLFilename,
                        const std::string& strSavePath, unsigned char bGetIndex,
                        IDFlvDownloadSink* sink, int nPageMode, const std::string& strRecordId);
// Forgets the running download at once (its object is deleted from a zero-delay timer); 0.
MX_CAPI int DestroyDownloadFlv();
