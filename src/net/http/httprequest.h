// The resumable download of one URL into one file. Init and Destroy belong to the starting
// thread; the connection, the timers and the file writes live on the download's thread (the
// default network thread when started from the main thread); reports reach the starting thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "base/buffer/refctl.h"
#include "base/loop/timerwrapper.h"
#include "base/thread/threadctl.h"
#include "net/http/httpclient.h"

class CHttpSimpleGet;
class CThreadWrapper;

class IHttpSimpleGetSink {
public:
    // 0 when the first 200 or 206 arrived; else why the download could not start.
    virtual void OnInit(int result, CHttpSimpleGet* download) = 0;
    // 0 when the file is complete; else why the started download failed.
    virtual void OnEnd(int result, CHttpSimpleGet* download) = 0;
    virtual ~IHttpSimpleGetSink() = default;
};

// The count comes first so that its deletion needs no pointer adjustment.
class CHttpSimpleGet : public CReferenceControlT<CMutexWrapper>,
                       public IHttpClientSink,
                       public CTimerWrapperSink {
public:
    static constexpr uint32_t kUnknown = 0xFFFFFFFFu;
    static constexpr uint32_t kBatchBytes = 32768;  // received bytes gathered per file write
    // Attempts after the first (reconnects, restarts) that may pass without the file growing by
    // a batch beyond what it held before; then the download fails.
    static constexpr uint32_t kMaxRetries = 10;
    static constexpr uint32_t kMaxPauseSteps = 32;  // the pause doubles up to this many waits

    CHttpSimpleGet();
    ~CHttpSimpleGet() override;
    CHttpSimpleGet(const CHttpSimpleGet&) = delete;
    CHttpSimpleGet& operator=(const CHttpSimpleGet&) = delete;

    // Before Init: the folder the save file lies in, and below which every part of its path is
    // opened without following links (default: the save file's own folder).
    void SetFolder(const std::string& folder) { m_strFolder = folder; }
    // Before Init: the most the file may hold (0: no bound). A resource that would make it
    // larger fails the download, and what was written of it is removed.
    void SetMaxBytes(uint64_t maxBytes) { m_maxBytes = maxBytes; }

    // 0 started; RV_ERROR_WRONG_STATUS busy; RV_ERROR_INVALID_ARG empty or bad URL;
    // RV_ERROR_FAILURE the file cannot be opened (a link in its path included).
    RvResult Init(const std::string& strURL1, const std::string& strSaveFile,
                  IHttpSimpleGetSink* sink, unsigned char bforce2Get, unsigned char bAppend);
    // Stops the download; no report follows. Starting thread only.
    RvResult Destroy();
    // Any thread.
    bool IsDownloading() const { return m_running.load(); }
    RvResult CloseFile(unsigned char remove);

    const std::string& GetURL() const { return m_strURL; }
    const std::string& GetSaveFile() const { return m_strSaveFile; }
    // The first response's Content-Length (kUnknown before it, and when it had none).
    uint32_t GetLength() const { return m_dwLength.load(std::memory_order_relaxed); }
    // Body bytes received since the first response. Both safe from the starting thread while
    // the download's thread counts (an owner polls its progress).
    uint32_t GetRecved() const { return m_dwRecved.load(std::memory_order_relaxed); }

    // For tests: the watchdog period, the silence that counts as a stall, the first reconnect
    // wait, and the retries (0 for kMaxRetries).
    static void SetTimings(uint32_t watchdogMs, uint32_t stallMs, uint32_t reconnectMs,
                           uint32_t retries = 0);

    void OnConnect(int result, IHttpClient* client) override;
    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnSend(ITransport* transport) override;
    void OnDisconnect(int reason, ITransport* transport) override;
    void OnTimer(CTimerWrapper* timer) override;

    class CInitMsg;
    class CCallbackMsg;
    class CDestroyMsg;

private:
    RvResult HttpConnect();
    void HandleDrop(int reason);
    bool Retry();
    bool OpenFile(bool truncate);
    void CloseFd();
    // Past SetMaxBytes, or past what the 32-bit counts can tell apart from a complete file.
    bool TooLarge(uint64_t bytes) const {
        return bytes >= kUnknown || (m_maxBytes != 0 && bytes > m_maxBytes);
    }
    void FailTooLarge(uint64_t bytes);
    RvResult SaveData();
    void RestartFile();
    void DeleteFile();
    void Finish(int endResult);
    void Fail(int result);
    void Callback(bool init, int result);
    void Report(bool init, int result);
    void Destroy_i();
    void DropClient();
    bool Done() const;

    std::string m_strURL;
    CSmartPointer<CHttpUrl> m_url;
    IHttpSimpleGetSink* m_pSink = nullptr;
    CSmartPointer<IHttpClient> m_httpclient;
    std::string m_strSaveFile;
    std::string m_strFolder;  // as given to SetFolder
    std::string m_strDir;     // the folder the file is opened below, and its name there
    std::string m_strName;
    uint64_t m_maxBytes = 0;
    CTimerWrapper m_reconnectTimer;
    CTimerWrapper m_watchdogTimer;
    std::string m_strBuf;
    std::atomic<uint32_t> m_dwLength{kUnknown};
    std::atomic<uint32_t> m_dwRecved{0};
    bool m_bSupportContinue = true;
    bool m_bWaitHead = true;
    bool m_bForce2Get = false;
    bool m_bNoLength = false;  // the first response had no Content-Length
    bool m_bRanged = false;    // the request in flight asked for a range
    bool m_bStarted = false;   // OnInit(0) was reported
    uint32_t m_dwLastRecvTick = 0;
    uint32_t m_dwFileBytes = 0;  // bytes the file holds, buffered ones not included
    uint64_t m_highWater = 0;    // the most the file held (buffer included) since Init
    uint32_t m_retriesLeft = 0;
    uint32_t m_pauseMs = 0;  // the wait before the next attempt
    int m_fd = -1;
    CThreadWrapper* m_pNetThread = nullptr;
    CThreadWrapper* m_pUserThread = nullptr;
    std::atomic<bool> m_bDestroy{false};
    std::atomic<bool> m_running{false};  // from Init to the final report or Destroy
};
