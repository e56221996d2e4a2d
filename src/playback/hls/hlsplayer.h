// The recording reader of a recording published as HLS on the web: playlists and TS segments
// fetched over three channels into a cache folder, demultiplexed and delivered in real time.
// Lives on the thread that created it: every call, timer and request reply runs there.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/buffer/refctl.h"
#include "base/export.h"
#include "base/loop/timerwrapper.h"
#include "media/h264convert.h"
#include "media/tsreader.h"
#include "net/http/httpget.h"
#include "playback/chat/vodchat.h"
#include "playback/index/xmlreader.h"
#include "playback/reader/dflvreader.h"

// One segment of a playlist.
struct CM3u8SubInfo {
    uint32_t start = 0;  // ms from the beginning of the recording
    uint32_t stop = 0;   // ms, the start of the next segment
    std::string url;     // relative to a base URL: playlist prefix + segment line
};

// Parses a playlist (a complete file, or the first piece of one) and appends its segments to
// `list`; `targetMs` gets the target duration. 0, or RV_ERROR_FAILURE for a list without target
// duration, with a duration that is not a number of ms a uint32 holds, or whose times wrap.
uint32_t ParseM3u8(const std::string& text, const std::string& prefix, bool complete,
                   std::vector<CM3u8SubInfo>& list, uint32_t& targetMs);

class CHlsPlayer : public IDFlvReader,
                   public IVodChatGetSink,
                   public CTimerWrapperSink,
                   public IHttpRequestSink {
public:
    CHlsPlayer(IDFlvReaderSink* sink, std::vector<std::string> baseURLs, const std::string& xmlFile,
               const std::string& m3u8Path, const std::string& m3u8AudioOnlyPath,
               const std::string& cachePath, unsigned int bandwidth, unsigned char bAudioOnly,
               unsigned char bMobile, unsigned char bDocBySWF, const std::string& recordId);
    ~CHlsPlayer() override;
    CHlsPlayer(const CHlsPlayer&) = delete;
    CHlsPlayer& operator=(const CHlsPlayer&) = delete;

    uint32_t Init(unsigned int dwInitTime, unsigned char bDocByData,
                  unsigned char bDocBySwf) override;
    uint32_t Start(unsigned int dwStartTime, unsigned char bAddAdtsHeader,
                   unsigned char bForceGetAllDataInCall) override;
    uint32_t Pause(unsigned char bPause) override;
    uint32_t Stop() override;
    uint32_t Skip(unsigned int dwTimeStamp, unsigned int& dwRealTime) override;
    uint32_t QueryTimestamp(unsigned int, unsigned int&, unsigned int&) override;
    uint32_t QueryDocumentXML(std::string&, unsigned char) override;
    uint32_t SkipByGetGroupVideo(unsigned int dwTimeStamp, unsigned int& dwRealTime,
                                 std::list<CFlvData>& list) override;
    uint32_t GetPageAnnoByTimeStamp(unsigned int, std::list<CFlvData>&) override;
    uint32_t GetPageTimestampIndex(const CDocumentPageInfo*& pages, unsigned int& count) override;
    uint32_t Speed(float nSpeed) override;
    uint32_t NotifyXmlOK() override;

    // Changes the mode; nothing in the system calls it yet.
    uint32_t SwitchAudioOnly(unsigned char bAudioOnly);

    void OnTimer(CTimerWrapper* timer) override;
    void OnChatGetEnd(const std::string& path) override;
    void OnRequestEnd(int result, IHttpRequest* request, CDataPackage& data) override;

    // Rate bookkeeping and choice of base URL (public for their tables).
    void SetCdnBps(uint32_t index, uint32_t rate);
    uint32_t SelectCdnIndex(uint32_t current, std::string& text) const;
    const std::vector<uint32_t>& GetBpsList() const { return m_vectorBpsURL; }

    // Splits one AAC unit into its ADTS frames, spread evenly over `duration` (90 kHz).
    static void GetAudioPackage(const std::string& data, long long timestamp, long long duration,
                                std::list<CSmartPointer<CTsTag>>& out);

    // Test seams: the watchdog period, the retry wait after an error, the first-piece patience
    // of the first playlist.
    static void SetTimingsForTest(uint32_t watchdogMs, uint32_t retryMs, uint32_t firstPieceMs);
    // Test seam: what one segment may hold (0 restores the constant).
    static void SetSegmentCapForTest(uint32_t bytes);

private:
    friend class CHlsPlayerTestPeer;

    std::vector<CM3u8SubInfo>& CurList() { return m_bAudioOnly ? m_m3u8audios : m_m3u8s; }
    const std::string& CurM3u8Name() const {
        return m_bAudioOnly ? m_strM3u8AudioFileName : m_strM3u8FileName;
    }
    uint32_t GetTotalTimeByHls(uint8_t audioOnly) const;

    // playlists
    uint32_t ProsseM3u8(const std::string& source, uint8_t bFromFile, uint8_t audioOnly,
                        bool complete);
    uint32_t DownloadFirstM3u8();
    void OnFirstM3u8Reply(int result, CDataPackage& data);
    void SwitchFirstM3u8Cdn(bool refetch);
    void OnWholeM3u8(const std::string& name, const std::string& content);
    void RunPendingSeek(const char* logLine);

    // downloads and cache
    uint8_t IsDownloaded(const std::string& relName) const;
    uint32_t SaveFileData(const std::string& path, const std::string& data);
    void GetPageURL(uint32_t from, uint32_t to, std::string& text);
    void QueueFile(const std::string& name, bool other);
    std::string QueueText() const;
    void OnTimerDownload();
    void OnTimerChannel(bool other);
    void OnTimerWatchdog();
    void OnMainReply(int result, CDataPackage& data);
    void OnChannelReply(bool other, int result, CDataPackage& data);
    void StoreSegment(const std::string& body);
    // The segment being fetched will not be had: it is passed over, and what of it streamed in
    // plays out.
    void GiveUpSegment(const char* why);
    // One more attempt at the segment being fetched, which holds `held` bytes; once the attempts
    // that brought no byte more are spent it is given up (true).
    bool AttemptsSpent(uint32_t held);
    bool IsPlaylist(const std::string& name) const {
        return !name.empty() && (name == m_strM3u8FileName || name == m_strM3u8AudioFileName);
    }
    void AbandonSegmentDownload();
    void DropKept();
    void SwitchMainCdn();
    void ArmOnce(CTimerWrapper& timer, uint32_t ms);
    void PrintStatus();

    // timeline and delivery
    uint32_t Play();
    uint32_t GetAllTags(const std::string& name, CTSReader* reader, uint8_t bIsData,
                        uint8_t bFinished, uint8_t bNeedInit);
    void SplitAudio(std::list<CSmartPointer<CTsTag>>& units);
    uint32_t Assign(CFlvData& record, uint32_t time, TsTagType type, CDataPackage* data);
    uint32_t DataChange(const CDataTimeStampPair& item, CFlvData& record);
    void HandleTsData();
    void HandleDataItems(uint32_t now, std::list<CFlvData>& records);
    void ResetPacing();
    void StartPlayInDownload();
    void SegmentMissing(uint32_t index);
    void SegmentStored(uint32_t index);
    bool SegmentReadable(uint32_t index);
    uint32_t ReadSegment(uint32_t index);
    bool ItemFileOnItsWay(const std::string& file) const;

    // seek and index
    uint32_t Skip_i(uint32_t time, uint32_t& realTime, std::list<CFlvData>* list);
    void SeekAV(std::list<CFlvData>* list);
    uint8_t GetInfoByTimeStamp(uint32_t time, CM3u8SubInfo& segment, uint32_t& index,
                               uint8_t audioOnly) const;
    uint32_t ProsseRecordXml(const std::string& name);

    // settings
    IDFlvReaderSink* m_pSink;
    std::vector<std::string> m_vectorBaseURL;
    std::string m_strXmlFileName;
    std::string m_strM3u8FileName;
    std::string m_strM3u8AudioFileName;
    std::string m_strCachePath;
    uint32_t m_dwBandwidth;
    uint8_t m_bAudioOnly;
    uint8_t m_bMobile;
    uint8_t m_bDocBySWF;
    uint8_t m_bDocByData = 0;
    std::string m_strRecordId;
    uint8_t m_bRecordId;

    // playlists
    std::vector<CM3u8SubInfo> m_m3u8s;
    std::vector<CM3u8SubInfo> m_m3u8audios;
    uint32_t m_dwSegDuration = 0;
    uint8_t m_bM3u8OK = 0;
    uint8_t m_bM3u8AudioOnlyOK = 0;
    std::string m_strCacheM3u8;
    uint8_t m_bPendingAudioOnly = 0;
    uint8_t m_bPendingAudioVideo = 0;

    int32_t m_ps = 0;

    // rates and base cursors
    std::vector<uint32_t> m_vectorBpsURL;
    uint32_t m_dwCurUrlIndex_hls = 0;
    uint32_t m_dwCurUrlIndex_data = 0;
    uint32_t m_dwCurUrlIndex_other = 0;

    CTimerWrapper m_playTimer;
    CTimerWrapper m_downloadTimer;
    CTimerWrapper m_dataTimer;
    CTimerWrapper m_otherTimer;
    CTimerWrapper m_watchdogTimer;

    CSmartPointer<IHttpRequest> m_mainRequest;
    CSmartPointer<IHttpRequest> m_dataRequest;
    CSmartPointer<IHttpRequest> m_otherRequest;

    // downloads
    std::list<std::string> m_downloads;
    std::list<std::string> m_others;
    std::string m_strCurDownloadDataFile;
    std::string m_strCurDownloadOtherFile;
    std::string m_strCurDownloadTsFile;
    uint32_t m_dwCurDlIndex = 0;
    uint32_t m_dwEndDlIndex = 0;
    uint8_t m_bIsDownLoading = 0;
    uint8_t m_bPlayInDownload = 0;
    std::string m_strInDownload;
    uint32_t m_dwHandedOn = 0;
    uint32_t m_dwOffset_hls = 0;
    std::string m_strKept;                 // a restarted segment's bytes so far
    uint32_t m_dwKeptIndex = 0xFFFFFFFFu;  // the segment they belong to
    // segments the cache could not store, by name: a mode switch changes what an index means
    std::map<std::string, std::string> m_memSegments;
    std::set<std::string> m_givenUpSegments;  // by name: over the cap, or never more bytes
    std::string m_strTriedSegment;            // the segment the fruitless count is about
    uint32_t m_dwTriedBytes = 0;              // what it held after its last attempt
    uint32_t m_dwFruitless = 0;               // attempts since it last grew
    std::string m_strOtherBody;               // a playlist streaming in on the other channel
    uint8_t m_bFirstM3u8Retry = 0;
    uint32_t m_dwRequestStartTick = 0;
    uint32_t m_dwLastStatusTick = 0;

    // play position
    uint32_t m_dwCurIndex = 0;
    std::list<CSmartPointer<CTsTag>> m_tags;
    std::list<CSmartPointer<CTsTag>> m_tags_remain;
    uint32_t m_dwStartTsTime = 0;
    uint32_t m_dwStartTagTime = 0xFFFFFFFFu;
    uint32_t m_dwStartAdjustTime = 0xFFFFFFFFu;
    uint32_t m_dwPacingStartTick = 0xFFFFFFFFu;
    uint32_t m_dwLastTagTime = 0;
    float m_nSpeed = 1.0f;
    uint32_t m_dwSeekIndex = 0;
    uint32_t m_dwSeekTime = 0;
    uint32_t m_dwPendingSeekTime = 0xFFFFFFFFu;
    CDataTimeStampPair* m_pPendingItem = nullptr;
    uint8_t m_bFirstAudio = 0;
    uint8_t m_bFirstVideo = 0;
    uint32_t m_dwCreateTickAudio;
    uint32_t m_dwCreateTickVideo;
    uint8_t m_bBufferingReported = 0;

    // owned parts
    CTSReader m_tsReader;
    CTs2FlvH264 m_h264;
    CXmlReader m_xmlReader;
    uint8_t m_bXmlOK = 0;
    CSmartPointer<CVodChat> m_vodChat;
    CDocumentPageInfo* m_pPages = nullptr;
    uint32_t m_dwPageCount = 0;
    uint8_t m_bPagesBuilt = 0;
    std::string m_strAnnoFile;
    std::string m_strChatFile;
};

// The caller owns the reader: Stop, then DestroyDFlvReader.
MX_CAPI IDFlvReader* CreateHlsPlayer(IDFlvReaderSink* sink, std::vector<std::string> baseURLs,
                                     const std::string& xmlFile, const std::string& m3u8Path,
                                     const std::string& m3u8AudioOnlyPath,
                                     const std::string& cachePath, unsigned int bandwidth,
                                     unsigned char bAudioOnly, unsigned char bMobile,
                                     unsigned char bDocBySWF, const std::string& recordId);
