// The recording mirror: copies one recording from the web (index, media, pages, annotation and
// chat files) into a save folder over resumable downloads, with bookkeeping files that let a
// later mirror of the same folder continue. Reports no events: its owner polls the state and
// the progress. Lives on the thread that called Init; every request reports there.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "base/buffer/refctl.h"
#include "base/loop/timerwrapper.h"
#include "base/thread/threadctl.h"
#include "net/http/httprequest.h"
#include "playback/chat/vodchat.h"
#include "playback/index/xmlreader.h"

class CRemotePlayback : public CReferenceControlT<CSingleThreadMutexWrapper>,
                        public IHttpSimpleGetSink,
                        public IVodChatGetSink {
public:
    enum State : uint32_t {
        kFetching = 0,     // the index is fetched or read, or the main media has no response yet
        kMediaComing = 1,  // the main media request answered, or media are pending at resume
        kNoMediaWaiting = 2,
        kFailed = 3,
    };
    static constexpr uint32_t kMaxRedirects = 5;    // "normal" hops before the index counts as bad
    static constexpr uint32_t kMaxPathLine = 255;   // the saved redirect folder's one line
    static constexpr uint32_t kMaxNameLen = 32766;  // a pending name's record

    CRemotePlayback();
    ~CRemotePlayback() override;
    CRemotePlayback(const CRemotePlayback&) = delete;
    CRemotePlayback& operator=(const CRemotePlayback&) = delete;

    // bGetIndex: the index is saved already, resume from the bookkeeping files. Page mode 2
    // means picture pages. An empty record id fetches no chat history.
    RvResult Init(const std::string& strXMLURL, const std::string& strSaveXMLFilename,
                  const std::string& strSavePath, uint8_t bGetIndex, int nPageMode,
                  const std::string& strRecordId);
    // 0 to 100, 255 for failure.
    uint8_t DownloadPercent();
    // Ends every request at once and persists what is pending; the destructor does the same.
    void Stop();

    void OnInit(int result, CHttpSimpleGet* pRequest) override;
    void OnEnd(int result, CHttpSimpleGet* pRequest) override;
    void OnChatGetEnd(const std::string& strChatFile) override;

    uint32_t GetState() const { return m_state; }
    const std::string& GetIndexFileName() const { return m_strXmlFile; }
    const std::string& GetBaseURL() const { return m_strProxyURL; }
    long long GetBytes() const { return m_llBytes; }
    // True while `name` (relative to the save folder) is still to be fetched.
    bool IsPending(const std::string& name) const;
    // Whether the media read so far can be opened while the rest arrives: each single FLV still
    // arriving holds `minBytes`, and the parts of a multi-record recording have all arrived.
    bool IsReadyToPlay(uint32_t minBytes) const;

    // What the progress is computed from.
    struct CProgress {
        uint32_t state = kFailed;
        uint16_t mediaCount = 0;
        size_t mediaQueue = 0;
        size_t fileQueue = 0;
        bool busy = false;        // a request or the chat history download is under way
        bool incomplete = false;  // names are still pending (a file failed when all is over)
        bool haveMain = false;
        uint32_t mainRecved = 0;
        uint32_t mainTotal = CHttpSimpleGet::kUnknown;
    };
    // 0 to 100, 255 for failure: a media file counts as done once its request started; the
    // byte fraction serves single-file recordings; waiting files pull the figure down by one
    // point per three, never below the band reached. A run that is over with files still
    // pending failed: it is no copy to play offline, and the bookkeeping files keep the rest.
    static uint8_t ComputePercent(const CProgress& p);

private:
    // A request slot: the request and the relative name it fetches.
    struct CSlot {
        CSmartPointer<CHttpSimpleGet> request;
        std::string name;
    };

    CHttpSimpleGet* NewIndexRequest() const;
    RvResult StartSlot(CSlot& slot, const std::string& name, uint8_t bforce2Get);
    // Starts a media file; false when it cannot start (the first media's failure fails all).
    bool StartMediaSlot(CSlot& slot, const std::string& name);
    // Starts the media queue's next file that can start on `slot`; false (slot freed) if none.
    bool NextMedia(CSlot& slot);
    void FileFailed(CSlot& slot, int result, CHttpSimpleGet* pRequest);
    CSlot* SlotOf(CHttpSimpleGet* request);
    void StartDown();
    void SaveDownloadInfo(uint8_t bWrite, const std::string& strRemoveFile);
    void WriteBookkeeping(const char* file, const std::string& bytes);
    void RebuildDownloadInfo(std::string& first, std::string& second);
    void StartChatHistory();
    void IndexFailed(const char* why);
    void IndexRead(CSlot& slot);
    void ScheduleMedia();
    void StartMedia(const std::string& name);
    void MediaDone(CSlot& slot);
    void OtherDone(CSlot& slot);
    void ReadSavedIndex();
    std::string LocalName(const std::string& name) const;
    std::string Bookkeeping(const char* file) const { return m_strSavePath + file; }

    CSlot m_data;  // the index, then the current other file
    CSlot m_main;
    CSlot m_sub;
    CSmartPointer<CXmlReader> m_xml;
    std::string m_strProxyURL;
    std::string m_strSavePath;
    std::string m_strXmlFile;
    std::string m_strRedirectDir;  // every redirect's folder so far, relative to the first base
    uint8_t m_bIndexKnown = 0;
    uint32_t m_state = kFailed;
    uint16_t m_wMediaCount = 0;
    std::list<std::string> m_fileQueue;
    std::list<std::string> m_pending;
    std::list<std::string> m_mediaQueue;
    long long m_llBytes = 0;
    int m_nPageMode = 0;
    std::string m_strAnnoFile;
    std::string m_strChatFile;
    std::string m_strFirstMedia;  // the main FLV, or a multi-record index's first part
    std::string m_strSubMedia;
    bool m_bMultiRecord = false;
    uint8_t m_bChatHistory = 0;
    CSmartPointer<CVodChat> m_chat;
    bool m_bChatRunning = false;
    std::string m_strRecordId;
    uint32_t m_nRedirects = 0;
};
