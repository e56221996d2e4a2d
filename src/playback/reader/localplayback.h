// The data source of the local recording reader: one recording folder opened through its index,
// handed out as one time-ordered stream of timed records (main FLV or its parts, the sub-FLV,
// the index's data items), with its seek and time queries. Lives on the reader's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "base/buffer/refctl.h"
#include "base/loop/timerwrapper.h"
#include "base/rvresult.h"
#include "base/thread/threadctl.h"
#include "media/flvreader.h"
#include "media/ucflvtag.h"
#include "playback/index/flvdata.h"
#include "playback/index/xmlreader.h"

class CLocalPlayback : public CReferenceControlT<CSingleThreadMutexWrapper>,
                       public CTimerWrapperSink {
public:
    // An AVC sequence header of the main FLV and its time (relative to the main FLV).
    class CAVCConfigureTime {
    public:
        uint32_t m_dwTime = 0;
        CSmartPointer<CUCFlvTag> m_tag;
    };

    CLocalPlayback();
    ~CLocalPlayback() override;
    CLocalPlayback(const CLocalPlayback&) = delete;
    CLocalPlayback& operator=(const CLocalPlayback&) = delete;

    // Opens the recording whose index is strXMLFile. bRequireAllParts: every part of a
    // multi-record recording must be on disk (else RV_ERROR_WRONG_STATUS).
    RvResult Init(const std::string& strXMLFile, uint8_t bVOD, uint8_t bOnlyGetData, uint8_t unused,
                  uint8_t bDocBySWF, uint8_t bChatFileNamed, uint8_t bRequireAllParts);
    // Rewinds every stream to the start.
    void Reset();
    // The next record in time order; the end of the main FLV gives its read failure, and a file
    // still arriving that has no whole tag yet RV_ERROR_PARTIAL_DATA (call again later).
    RvResult GetNextDataPackage(CFlvData& record);
    // Tells which files of the recording (relative names) are still arriving: they open growing
    // and are read to their end once the query says they are whole. Set before Init.
    void SetArrivingQuery(std::function<bool(const std::string&)> query) {
        m_arriving = std::move(query);
    }
    // The next page of the page list as a page block when its time is at most dwLimit;
    // RV_ERROR_FAILURE when none is due (or its file cannot be read: the page is taken off the list
    // all the same).
    RvResult GetNextPagePackage(CFlvData& record, uint32_t dwLimit);
    // Whether the page list's next page lies at or before dwLimit.
    bool IsPageDue(uint32_t dwLimit) const;
    // The documents (the caller frees them); with `blocks`, a page block at time 0 for every page
    // whose file can be read.
    void GetDocuments(std::list<CDocumentInfo*>& docs, std::list<CFlvData>* blocks);

    // Seeks to dwTimeStamp (relative to the main FLV); dwRealTime gets the time delivery goes on
    // from. With `frames`: the AVC sequence header and the video frames up to the target.
    RvResult Skip(uint32_t dwTimeStamp, uint32_t& dwRealTime, CFlvData& unused,
                  std::list<CFlvData>* frames);
    RvResult QueryKeyFrameTimeStamp(uint32_t t, uint32_t& before, uint32_t& after);
    // Appends the page block, the page item and its annotations shown at t.
    RvResult GetPageAnnoByTimeStamp(uint32_t t, std::list<CFlvData>& records);

    void GetPageList(std::list<CPageTimeStampPair>& pages, uint32_t t) const {
        m_xml_reader.GetPageList(pages, t);
    }
    void GetDocXML(std::string& text, uint8_t wrapped) const {
        m_xml_reader.GetDocXML(text, wrapped);
    }
    uint16_t GetAudioNum() const;
    uint16_t GetVideoNum(uint32_t t) const;
    uint32_t GetVideoWidth(uint32_t t) const;
    uint32_t GetVideoHeight(uint32_t t) const;
    uint32_t GetTotalTimeStamp() const { return m_xml_reader.GetTotalTimeStamp(); }
    uint32_t GetAudioType() const { return m_xml_reader.GetAudioType(); }
    const CXmlReader& GetXmlReader() const { return m_xml_reader; }

    void SetAddAdtsHeader(uint8_t bAdd);
    void SetPagesAsData(uint8_t bPagesAsData) { m_bPagesAsData = bPagesAsData; }
    void SetPlaying(uint8_t bPlaying) { m_bPlaying = bPlaying; }

    // Builds the multi-record index again (the parts were not all on disk).
    void OnTimer(CTimerWrapper* timer) override;

private:
    void BuildAVIndex();
    void BuildAVIndex_MultiRecord();
    void BuildAVCConfigures();
    // Fills `record` from a tag's data; RV_ERROR_FAILURE for a record that is not handed out (an
    // AAC sequence header, which is kept as the stream's configuration).
    RvResult Assign(CFlvData& record, uint32_t time, TagType type, uint16_t source,
                    CDataPackage* data);
    // The same with the payload itself (a heap chain the record takes over).
    RvResult AssignTaken(CFlvData& record, uint32_t time, TagType type, uint16_t source,
                         CDataPackage* payload);
    RvResult DataChange(const CDataTimeStampPair& item, CFlvData& record);
    RvResult GetFileData(const std::string& path, CFlvData& record, uint32_t docId, uint32_t pageId,
                         uint32_t time);
    RvResult GetPageData(const std::string& path, std::string& bytes);
    void SeekData(uint32_t t);

    RvResult SeekAV(uint32_t t, uint32_t& keyTime, std::list<CFlvData>* frames);
    RvResult ScanAV(uint32_t t, uint32_t currentMainTime, bool audioMode, uint32_t& keyTime,
                    std::list<CFlvData>* frames);
    RvResult ScanFrom(uint32_t t, bool audioMode, bool mayRescan, uint32_t& keyTime,
                      std::list<CFlvData>* frames);
    // Seeks the main reader to a position of its tag space.
    RvResult SeekMain(uint32_t pos);
    void SeekSub(uint32_t t);
    const CAVCConfigureTime* GetAVCConfigure(uint32_t t);
    void FindAACConfigure();
    void AppendKeyFrame(uint32_t time, uint32_t pos, uint8_t flag);
    // One tag of the main reader at the current position, with the position before it.
    RvResult ReadMainTag(CSmartPointer<CUCFlvTag>& tag, uint32_t* posBefore = nullptr);
    bool IsArriving(const std::string& name) const;
    // A tag of a file that may still grow; RV_ERROR_PARTIAL_DATA while it waits for bytes.
    RvResult GetGrowingTag(CFlvReader& reader, const std::string& name, CUCFlvTag*& raw);
    bool IsMultiRecord() const { return m_xml_reader.IsNewVersion(); }
    bool HasSub() const;

    CXmlReader m_xml_reader;
    std::string m_strDir;
    std::string m_strXMLFile;
    CDataTimeStampPair* m_current_data = nullptr;
    std::vector<CVideoKeyTimeStampPos> m_videoKeyList;  // walked on every seek: contiguous
    uint32_t m_dwFlvStartTimeStamp = 0;
    std::unique_ptr<CFlvReader> m_reader;  // a CFlvReader, or a CFlvMultiReader for several parts
    CFlvReader m_subReader;
    uint32_t m_dwDataPos = 0xFFFFFFFF;
    uint32_t m_dwSubDataPos = 0xFFFFFFFF;
    uint32_t m_dwSubStartTimeStamp = 0xFFFFFFFF;
    uint32_t m_dwMainTime = 0;
    uint32_t m_dwSubTime = 0xFFFFFFFF;
    uint32_t m_dwDataTime = 0;
    CSmartPointer<CUCFlvTag> m_subTag;
    CSmartPointer<CUCFlvTag> m_mainTag;
    std::string m_strAACConfigure;
    std::string m_strSubAACConfigure;  // the sub-FLV's own
    uint8_t m_bAddAdtsHeader = 0;
    uint32_t m_nAudioKind = 1;
    uint8_t m_bVOD = 0;
    uint8_t m_bHaveVideo = 0;
    uint8_t m_bHaveAVIndex = 0;
    uint32_t m_dwLastPos = 0;
    uint32_t m_dwLastKeyTimeStamp = 0;
    std::list<CPageTimeStampPair> m_pageList;
    uint8_t m_bOnlyGetData = 0;
    uint8_t m_bWaitKeyFrame = 0;
    uint8_t m_bASStopPending = 0;
    uint8_t m_bASStartPending = 0;
    std::list<CAVCConfigureTime> m_avcConfigureList;
    CTimerWrapper m_timer;
    CSmartPointer<CUCFlvTag> m_avcTag;
    uint8_t m_bPagesAsData = 1;
    uint8_t m_bPlaying = 0;
    std::function<bool(const std::string&)> m_arriving;
    std::string m_strMainName;
    std::string m_strSubName;
};
