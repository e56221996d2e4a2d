// The recording index reader: reads an index XML (its "conf" header and "module" elements), the
// annotation file and the chat file into time-ordered data items and tables, and answers the
// recording readers' questions. Lives on its owner's thread (no lock).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "base/buffer/refctl.h"
#include "base/rvresult.h"
#include "base/thread/threadctl.h"
#include "playback/index/flvdata.h"

// An entry of a key-frame (or audio) index.
class CVideoKeyTimeStampPos {
public:
    uint32_t m_dwTimeStamp = 0;  // ms
    uint32_t m_dwPos = 0;        // byte position of the tag in its file
    uint8_t m_bConfig = 2;       // 0 key frame, 1 AVC configuration, 2 not stated
};

// One part of a recording made of several FLV files.
class CSubRecord : public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    CSubRecord(uint32_t start, uint32_t stop, const std::string& name, uint8_t hasVideo)
        : m_dwStart(start), m_dwStop(stop), m_strFlvName(name), m_bHaveVideo(hasVideo) {}
    ~CSubRecord() override = default;
    CSubRecord(const CSubRecord&) = delete;
    CSubRecord& operator=(const CSubRecord&) = delete;

    // Moves the entries of `keys`, in order, to the end of this part's list; `keys` ends empty.
    void SwapVideoKeys(std::list<CVideoKeyTimeStampPos>& keys) {
        m_videoKeys.splice(m_videoKeys.end(), keys);
    }

    uint32_t m_dwStart;
    uint32_t m_dwStop;
    std::string m_strFlvName;
    uint8_t m_bHaveVideo;
    std::list<CVideoKeyTimeStampPos> m_videoKeys;
};

class CXmlReader : public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    // An application-sharing window.
    struct CASTime {
        uint32_t m_dwStart;
        uint32_t m_dwStop;
        uint32_t m_dwWidth;
        uint32_t m_dwHeight;
    };
    // Key of the animation map: document id, then page id.
    struct CDocumentPageID {
        uint32_t m_dwDocID;
        uint32_t m_dwPageID;
        bool operator<(const CDocumentPageID& o) const {
            return m_dwDocID != o.m_dwDocID ? m_dwDocID < o.m_dwDocID : m_dwPageID < o.m_dwPageID;
        }
    };
    typedef std::map<uint32_t, CDataTimeStampPair> DataMap;

    CXmlReader();
    ~CXmlReader() override;
    CXmlReader(const CXmlReader&) = delete;
    CXmlReader& operator=(const CXmlReader&) = delete;

    // Reads and parses the index file at `path`. bVoteSurvey makes vote and survey items,
    // bDocBySWF takes page files from "content" (else "hls"), bChatFileNamed takes the chat file
    // name from the header (else the fixed "chat.xml", read only when present).
    RvResult Parse(const std::string& path, uint8_t bVoteSurvey, uint8_t bDocBySWF,
                   uint8_t bChatFileNamed);
    // A file of the recording has arrived: read when it is the annotation or the chat file.
    void NotifyFileDownload(const std::string& path);
    uint8_t IsNotifyFile(const std::string& path) const;
    void Clear();

    // Queries; none changes the items.
    uint32_t GetTotalTimeStamp() const { return m_dwDuration; }
    RvResult GetNextDataItem(CDataTimeStampPair*& item);
    void SetDataItemTimeStamp(uint32_t time, CDataTimeStampPair*& document);
    void MoveDataItem2(uint32_t key);
    void GetPageURL(std::list<std::string>& files, uint32_t from, uint32_t to) const;
    void GetPageURL(std::list<std::string>& files) const;
    void GetDocXML(std::string& text, uint8_t wrapped) const;
    // Appends new CDocumentInfo objects that the caller frees (FreeDocumentList).
    void GetDocs(std::list<CDocumentInfo*>& docs) const;
    void GetPageAnnoList(std::list<CDataTimeStampPair*>& items, uint32_t time,
                         uint32_t& documentId);
    RvResult GetLastPage(uint32_t time, std::string& file) const;
    void GetPageList(std::list<CPageTimeStampPair>& pages, uint32_t time) const;
    uint8_t IsInAS(uint32_t time, int what, uint32_t* value) const;
    uint8_t HaveVideo(uint8_t flag, uint32_t time) const;
    uint8_t SubHaveVideo(uint32_t time) const;
    CSubRecord* QuerySubRecordByTimeStamp(uint32_t time, int* index) const;
    void GetMultiMediaFiles(std::vector<std::string>& files) const;

    // Header values.
    const std::string& GetFlvFileName() const { return m_flvfilename; }
    const std::string& GetSubFlvFileName() const { return m_strSubFlvName; }
    const std::string& GetHeaderText() const { return m_strHeader; }
    uint32_t GetFlvStartTimeStamp() const { return m_dwFlvStartTimeStamp; }
    uint32_t GetSubFlvStartTimeStamp() const { return m_dwSubFlvStartTimeStamp; }
    uint8_t IsNoVideo() const { return m_bNoVideo; }
    uint32_t GetVideoHeight() const { return m_dwVideoHeight; }
    uint32_t GetVideoWidth() const { return m_dwVideoWidth; }
    uint8_t GetVersion() const { return m_byVersion; }
    bool IsNewVersion() const { return m_byVersion != 0; }
    uint32_t GetAudioType() const { return m_dwAudioCodec; }
    const std::string& GetAnnoFileName() const { return m_strAnnoFile; }
    const std::string& GetChatFileName() const { return m_strChatFile; }
    uint8_t IsChatFileNamed() const { return m_bChatFileNamed; }
    const std::string& GetRedirectName() const { return m_strRedirect; }
    long long GetStartTime() const { return m_llStartTime; }
    long long GetEndTime() const { return m_llEndTime; }
    const std::string& GetHlsFileName() const { return m_strHls; }
    const std::string& GetHlsAudioOnlyFileName() const { return m_strHlsAudioOnly; }
    uint8_t IsContinue() const { return m_bContinue; }
    const std::list<std::string>& GetExtraFiles() const { return m_extraFiles; }
    const std::list<CSmartPointer<CSubRecord>>& GetSubRecords() const { return m_subRecords; }
    const std::list<CVideoKeyTimeStampPos>& GetVideoKeys() const { return m_videoKeys; }
    const std::list<CASTime>& GetASTimes() const { return m_asTimes; }
    const DataMap& GetDataMap() const { return m_comm_datas; }
    uint16_t GetCurrentDocType() const { return m_wCurrentDocType; }

    // The scanner. GetAttribute takes a name only where an attribute starts (after white space),
    // then the first quoted value after "="; RV_ERROR_NOT_FOUND and `value` unchanged when none.
    static RvResult GetAttribute(const std::string& element, const std::string& name,
                                 std::string& value);
    // Modes: 0 ended by "/>", 1 by "</name>", 2 either. RV_ERROR_NOT_FOUND when none is found from
    // `from`.
    static RvResult GetElement(const std::string& text, size_t from, const std::string& name,
                               int mode, std::string& element, size_t& next);
    // Seconds since 1970 of "YYYY-MM-DD hh:mm:ss" read as local time; 0 for an empty text.
    static long long GetTime(const std::string& text);
    // The text of the first "conf" start tag without its ">" (to the end of `text` when it is not
    // closed); false when there is none. The header attributes are read from it alone.
    static bool GetConfStartTag(const std::string& text, std::string& tag,
                                size_t* tagEnd = nullptr);

private:
    RvResult ParseText(const std::string& text);
    RvResult ParseHeader(const std::string& text, size_t& scanFrom);
    RvResult ParseModules(const std::string& text, size_t from);
    RvResult ParseModule(const std::string& name, const std::string& text, size_t begin,
                         size_t end);
    void ReadFileAsModule(const std::string& path, const char* moduleName);

    // Module handlers over text[begin, end); `end` is the end of the module's "</module>".
    void ParseDocumentModule(const std::string& text, size_t begin, size_t end);
    void ParsePage(const std::string& element, uint32_t docId);
    void ParseASModule(const std::string& text, size_t begin, size_t end);
    void ParseVideoKeys(const std::string& text, size_t begin, size_t end, const char* elementName);
    void ParseAnimationModule(const std::string& text, size_t begin, size_t end);
    void ParsePhotoModule(const std::string& text, size_t begin, size_t end);
    void ParseLotteryModule(const std::string& text, size_t begin, size_t end);
    void ParseLayoutModule(const std::string& text, size_t begin, size_t end);
    void ParseVideoParamModule(const std::string& text, size_t begin, size_t end);
    void ParseMultiRecordModule(const std::string& text, size_t begin, size_t end);
    void ParseBrowserModule(const std::string& text, size_t begin, size_t end);
    RvResult ParseCommModule(const std::string& name, const std::string& text, size_t begin,
                             size_t end);
    RvResult CreateCommPdu(const std::string& name, const std::string& element, uint32_t timestamp);
    void ParseAnnotationCommand(const std::string& element, uint32_t timestamp);

    // Files the item under the first free key at or after `start`; the map takes `item`.
    CDataTimeStampPair& Insert2Map(CDataInfo* item, uint32_t start, uint32_t stop,
                                   const std::string& file = "");
    void FreePendingAnnotation();

    std::string m_flvfilename;
    std::string m_strSubFlvName;
    std::string m_strDocModule;
    std::string m_strHeader;
    uint32_t m_dwDuration = 0;
    uint32_t m_dwFlvStartTimeStamp = 0;
    uint32_t m_dwSubFlvStartTimeStamp = 0xFFFFFFFF;
    uint8_t m_bNoVideo = 1;
    uint32_t m_dwVideoHeight = 0;
    uint32_t m_dwVideoWidth = 0;
    uint8_t m_byVersion = 0;
    DataMap m_comm_datas;
    DataMap::iterator m_itCursor;
    // The runs of two or more consecutive keys of m_comm_datas, first key to last: filing passes
    // a whole run at once, so that items crowding one moment cost no walk along those before.
    std::map<uint32_t, uint32_t> m_keyRuns;
    std::list<CDataTimeStampPair> m_photos;
    std::list<CDataTimeStampPair> m_videoParams;
    CDataTimeStampPair* m_pPendingPhoto = nullptr;
    CDataTimeStampPair* m_pPendingVideoParam = nullptr;
    uint16_t m_wCurrentDocType = 0;
    std::list<CVideoKeyTimeStampPos> m_videoKeys;
    uint32_t m_dwAudioCodec = 2;
    std::map<CDocumentPageID, std::string> m_animations;
    std::list<CASTime> m_asTimes;
    std::list<std::string> m_extraFiles;
    std::string m_strAnnoFile;
    std::string m_strChatFile;
    uint8_t m_bChatFileNamed = 0;
    uint8_t m_bVoteSurvey = 0;
    std::list<CSmartPointer<CSubRecord>> m_subRecords;
    uint8_t m_bDocBySWF = 0;
    std::string m_strRedirect;
    CDataInfo* m_pPendingAnnotation = nullptr;
    long long m_llStartTime = 0;
    long long m_llEndTime = 0;
    std::string m_strHls;
    std::string m_strHlsAudioOnly;
    uint8_t m_bContinue = 1;
};
