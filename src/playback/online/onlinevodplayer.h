// The recording reader of a recording played from the web in FLV mode: fetches the index into a
// cache folder, then the recording's FLV parts one at a time (the one play needs, then the next
// ahead) and the page, annotation and chat files of each part's window, and paces the parts from
// the cache to its sink. Lives on the thread that created it: every call, timer and download
// report runs there.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "base/buffer/refctl.h"
#include "base/export.h"
#include "base/loop/timerwrapper.h"
#include "media/flvreader.h"
#include "media/ucflvtag.h"
#include "net/http/httprequest.h"
#include "playback/chat/vodchat.h"
#include "playback/index/xmlreader.h"
#include "playback/reader/dflvreader.h"

class COnlineVodPlayer : public IDFlvReader,
                         public IHttpSimpleGetSink,
                         public IVodChatGetSink,
                         public CTimerWrapperSink {
public:
    enum PlayState : uint32_t { PS_NONE = 0, PS_INIT = 1, PS_PLAY = 2, PS_PAUSE = 3 };

    explicit COnlineVodPlayer(unsigned char bIndexCached);
    ~COnlineVodPlayer() override;
    COnlineVodPlayer(const COnlineVodPlayer&) = delete;
    COnlineVodPlayer& operator=(const COnlineVodPlayer&) = delete;

    // Preparation (the arguments of CreateOnlineVodReader); the index fetch starts here.
    RvResult InitPrepare(IDFlvReaderSink* pSink, const std::string& strRequestFile,
                         const std::string& strCachePath, unsigned char bIsMobile,
                         unsigned char bDocBySWF, const std::string& strRecordId);

    uint32_t Init(unsigned int t, unsigned char bPagesAsData, unsigned char bDocBySWF) override;
    uint32_t Start(unsigned int dwStartTime, unsigned char bAddAdtsHeader,
                   unsigned char bGetAll) override;
    uint32_t Pause(unsigned char bPause) override;
    uint32_t Stop() override;
    uint32_t Skip(unsigned int dwTimeStamp, unsigned int& dwReal) override;
    uint32_t QueryTimestamp(unsigned int, unsigned int&, unsigned int&) override;
    uint32_t QueryDocumentXML(std::string&, unsigned char) override;
    uint32_t SkipByGetGroupVideo(unsigned int dwTimeStamp, unsigned int& dwReal,
                                 std::list<CFlvData>& frames) override;
    uint32_t GetPageAnnoByTimeStamp(unsigned int, std::list<CFlvData>&) override;
    uint32_t GetPageTimestampIndex(const CDocumentPageInfo*& pInfo, unsigned int& count) override;
    uint32_t Speed(float fSpeed) override;

    void OnTimer(CTimerWrapper* timer) override;
    void OnInit(int result, CHttpSimpleGet* request) override;
    void OnEnd(int result, CHttpSimpleGet* request) override;
    void OnChatGetEnd(const std::string& path) override;

    PlayState GetState() const { return static_cast<PlayState>(m_ps); }

    // For tests: the wait before a part is fetched again, and the open timer's waits (a part not
    // yet asked for, then each retry while too little has arrived). 0 restores each.
    static void SetWaitsForTest(uint32_t retryMs, uint32_t firstOpenMs, uint32_t reopenMs);

private:
    friend class COnlineVodPlayerTestPeer;
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    // index, parts and files
    void GetXML(const std::string& path);
    void EndIndexStage(int result);
    void ReportInit(int result);
    // The first part has answered (or failed): the index stage ends, failed only when a single
    // FLV was given up.
    void EndFirstPart(int failure);
    // A part's download has ended with its file as it stands.
    void PartFetched(const std::string& path);
    void Download(uint32_t n);
    void ReorderQueue();
    void StartNextData(bool onlyWhenIdle);
    void OnRequestFailed(bool init, int result, CHttpSimpleGet* request);
    void StartChatHistory();
    bool IsDownloaded(const std::string& name) const;
    // Queued for the data request or in flight on it: a page item waits for it.
    bool IsOnItsWay(const std::string& name) const;
    uint32_t DataChange(const CDataTimeStampPair& item, CFlvData& record);
    uint32_t GetPageData(const std::string& path, CFlvData& record);
    static void DropRequest(CSmartPointer<CHttpSimpleGet>& request);
    bool IsMulti() const { return m_parts != nullptr; }
    std::string PartName(uint32_t n) const;
    uint32_t PartIndexOf(const std::string& name) const;

    // pacing, parts and seek
    void OnPlayTimer();
    void OnOpenTimer();
    void PartArrived(const std::string& path);
    // A part that could not be fetched: play goes on with the next one, or ends.
    void PartGivenUp(const std::string& name);
    uint32_t Play(uint32_t t, const std::string& current, bool seek);
    bool GetSubFlvInfo(uint32_t t, const std::string& current, std::string& name, uint32_t& start,
                       uint32_t& end, uint32_t& index) const;
    uint32_t GetLastTimeStampOfSub(uint32_t n) const;
    uint32_t Assign(CFlvData& record, uint32_t time, uint32_t type, uint16_t source,
                    const std::string& payload);
    uint32_t SeekAV();
    uint32_t Skip_i(uint32_t t, uint32_t& realTime, const char* who);
    bool TagDue(uint32_t t, uint32_t now) const;
    bool ItemDue(uint32_t t, uint32_t now) const;
    RvResult OpenPart(const std::string& name, bool growing);
    void TakeDataItems(uint32_t now, bool haveMedia, uint32_t last, std::list<CFlvData>& batch);
    // The end of play: the sink's OnStop once.
    void EndOfRecording(uint32_t t);
    void ArmOnce(CTimerWrapper& timer, uint32_t ms);

    std::string m_strCachePath;  // ends in "/"
    IDFlvReaderSink* m_pSink = nullptr;
    CSmartPointer<CHttpSimpleGet> m_main_request;
    CSmartPointer<CHttpSimpleGet> m_data_request;
    uint32_t m_ps = PS_NONE;
    std::string m_strBaseAddress;
    std::string m_strIndexUrl;
    std::string m_strIndexName;
    CXmlReader m_xmlReader;
    uint8_t m_bInitReported = 0;
    int m_nInitResult = 0;
    std::string m_strDownloadFLV;
    std::list<std::string> m_dataQueue;
    const std::list<CSmartPointer<CSubRecord>>* m_parts = nullptr;
    uint32_t m_nIndex = kNone;
    std::unique_ptr<CFlvReader> m_reader;
    std::set<std::string> m_completed;  // local paths of requests that ended
    CTimerWrapper m_playTimer;
    CTimerWrapper m_retryTimer;
    CTimerWrapper m_openTimer;
    CTimerWrapper m_rangeTimer;
    CSmartPointer<CUCFlvTag> m_heldTag;
    uint32_t m_dwStartTime = 0;
    uint32_t m_dwFlvOffSetTime = 0;
    uint32_t m_dwOffsetTimeStamp = 0;
    uint8_t m_bAddAdts = 0;
    uint8_t m_byAudioKind = 1;
    std::string m_strAACConfigure;
    uint8_t m_bPagesAsData = 0;
    uint8_t m_bDocBySWF = 0;
    CDataTimeStampPair* m_pPendingItem = nullptr;
    uint32_t m_dwSeekTarget = 0;
    uint32_t m_dwLastTagTimeStamp = 0;
    std::string m_strDownloadingPart;
    float m_fSpeed = 1.0f;
    CDocumentPageInfo* m_pPageIndex = nullptr;
    uint32_t m_dwPageIndexNum = 0;
    bool m_bPageIndexBuilt = false;
    std::string m_strAnnoFile;
    std::string m_strChatFile;
    uint8_t m_bChatHistory = 0;
    std::string m_strRecordId;
    const uint8_t m_bIndexCached;
    CSmartPointer<CVodChat> m_vodChat;

    // Beyond the listed members: what the mends need.
    std::set<std::string> m_givenUp;  // parts answered with an HTTP error
    std::string m_strDataFile;        // the name in flight on the data request
    uint32_t m_nRetryIndex = kNone;   // the part the retry timer asks for
    uint32_t m_nPlayIndex = 0;        // the part being played
    uint32_t m_nRedirects = 0;
    uint32_t m_dwStopTime = 0;         // what the range timer reports
    bool m_bStopped = false;           // OnStop was given
    bool m_bQueuedAll = false;         // a single FLV's files were queued
    bool m_bFirstPartPending = false;  // the start waits for the first part's answer

    static uint32_t s_retryMs;      // a part fetched again
    static uint32_t s_firstOpenMs;  // a part asked for just now
    static uint32_t s_reopenMs;     // a part with too little arrived to open
};

// Makes the reader and prepares it; null when preparation fails. Given back to DestroyDFlvReader.
MX_CAPI IDFlvReader* CreateOnlineVodReader(IDFlvReaderSink* pSink,
                                           const std::string& strRequestFile,
                                           const std::string& strCachePath, unsigned char bIsMobile,
                                           unsigned char bDocBySWF, const std::string& strRecordId,
                                           unsigned char bIndexCached);
