// Timed records of a recording (CFlvData), the data items inside them (CDataInfo and its kinds),
// documents and the page index handed to the host. Plain values; used on one thread at a time.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "base/rvresult.h"
#include "morvex/offlineplayer.h"  // the page index handed to the host

class CDataPackage;

// The FLV tag type of the media layer (8 audio, 9 video, 18 script data).
enum TagType : uint32_t;
constexpr TagType kFlvTagAudio = TagType(8);  // an audio record
constexpr TagType kFlvTagData = TagType(18);  // a data item record

// Kinds of CFlvData records beyond the FLV tag types (8 audio, 9 video, 18 data item).
constexpr TagType TAG_AVC_CONFIG = TagType(201);   // the AVC decoder configuration record
constexpr TagType TAG_VIDEO_KEY = TagType(217);    // an H.264 key frame, FLV form
constexpr TagType TAG_VIDEO_INTER = TagType(233);  // an H.264 inter frame, FLV form

// Sources of CFlvData records.
constexpr uint16_t kFlvSourceMain = 1;  // main media stream and data items
constexpr uint16_t kFlvSourceSub = 2;   // second audio stream (sub-FLV)

// Kinds of data items (CDataInfo::m_nDataType).
enum DataType : int {
    DATA_DOCUMENT = 0,
    DATA_PAGE = 1,
    DATA_ANNOTATION = 2,
    DATA_VOTE = 3,
    DATA_SURVEY = 4,
    DATA_ACTION = 5,
    DATA_AS_START = 6,
    DATA_AS_STOP = 7,
    DATA_PHOTO = 10,
    DATA_LOTTERY = 11,
    DATA_VIDEO_PARAM = 12,
    DATA_LAYOUT = 13,
    DATA_CHAT = 18,
    DATA_BROWSER = 253,
    DATA_PAGE_BLOCK = 254,
};

// A data item of the recording. The kinds with further fields are the classes below.
class CDataInfo {
public:
    CDataInfo() = default;
    CDataInfo(int type, uint32_t id, const std::string& info)
        : m_nDataType(type), m_dwID(id), m_strInfo(info) {}
    virtual ~CDataInfo() = default;

    // A new object of the same kind with every field copied.
    virtual CDataInfo* Clone() const { return new CDataInfo(*this); }

    // Little-endian serialised form: kind (u16), id (u32), text. 0, or RV_ERROR_INVALID_OPERATION
    // when the stream failed.
    virtual RvResult Encode(CDataPackage& out) const;
    virtual RvResult Decode(CDataPackage& in);
    virtual uint32_t GetLength() const;

    int m_nDataType = DATA_DOCUMENT;
    uint32_t m_dwID = 0;
    std::string m_strInfo;

protected:
    CDataInfo(const CDataInfo&) = default;
    CDataInfo& operator=(const CDataInfo&) = default;
};

// The deep copy of an item: the object of the item's kind with every field it has (null for null).
CDataInfo* CopyDataInfo(const CDataInfo* item);

// DATA_DOCUMENT: id = document id, text = document name.
class CDocDataInfo : public CDataInfo {
public:
    CDocDataInfo() { m_nDataType = DATA_DOCUMENT; }
    CDataInfo* Clone() const override { return new CDocDataInfo(*this); }

    uint16_t m_wDocType = 0;
};

// DATA_AS_START and DATA_VIDEO_PARAM: a picture size and frame rate.
class CVideoDataInfo : public CDataInfo {
public:
    explicit CVideoDataInfo(int type = DATA_VIDEO_PARAM) { m_nDataType = type; }
    CDataInfo* Clone() const override { return new CVideoDataInfo(*this); }

    uint32_t m_dwWidth = 0;
    uint32_t m_dwHeight = 0;
    uint32_t m_dwFrameRate = 0;
};

// DATA_PHOTO: text = the photo's file.
class CPhotoDataInfo : public CDataInfo {
public:
    CPhotoDataInfo() { m_nDataType = DATA_PHOTO; }
    CDataInfo* Clone() const override { return new CPhotoDataInfo(*this); }

    uint16_t m_wWidth = 0;
    uint16_t m_wHeight = 0;
};

// DATA_PAGE_BLOCK: id = page id (block id), file handle = the document id; text = path or bytes.
class CPageBlockDataInfo : public CDataInfo {
public:
    CPageBlockDataInfo() { m_nDataType = DATA_PAGE_BLOCK; }
    CDataInfo* Clone() const override { return new CPageBlockDataInfo(*this); }

    uint32_t m_dwFileHandle = 0;
};

// DATA_PAGE: id = page id, text = page title.
class CPageDataInfo : public CDataInfo {
public:
    CPageDataInfo() { m_nDataType = DATA_PAGE; }
    CPageDataInfo(const CPageDataInfo&) = default;
    CPageDataInfo& operator=(const CPageDataInfo&) = default;
    CDataInfo* Clone() const override { return new CPageDataInfo(*this); }

    // The CDataInfo part, height, width, thumbnail, animation XML, speed-up flag (u8), step
    // count (u16); the page URL and the further text are not written.
    RvResult Encode(CDataPackage& out) const override;
    RvResult Decode(CDataPackage& in) override;
    uint32_t GetLength() const override;

    std::string m_strThumb;
    uint32_t m_dwHeight = 0;
    uint32_t m_dwWidth = 0;
    std::string m_strURL;
    std::string m_strText;       // left empty by the index reader
    std::string m_strAnimation;  // the page's animation XML, empty when it has none
    uint8_t m_bSpeedUp = 0;
    uint16_t m_wStep = 0;
};

// One timed record of a recording. Owns its payload and its data item.
class CFlvData {
public:
    CFlvData() = default;
    // Keeps `data`, or with `duplicate` set a DuplicatePackage copy of it (null allowed).
    CFlvData(uint32_t timestamp, TagType type, uint16_t source, CDataPackage* data, bool duplicate);
    // A kind-18 record, source 1, holding a deep copy of `item`.
    CFlvData(const CDataInfo* item, uint32_t timestamp);
    CFlvData(const CFlvData& other);
    CFlvData& operator=(const CFlvData& other);
    // Hands the payload and the item over; `other` is left without them.
    CFlvData(CFlvData&& other) noexcept;
    CFlvData& operator=(CFlvData&& other) noexcept;
    ~CFlvData();

    // Timestamp (u32), kind (u16), source (u16), for kind 18 the item's CDataInfo part, then the
    // payload bytes. Decode of kind 18 makes a plain CDataInfo; any other kind takes the rest as
    // payload. 0, or RV_ERROR_INVALID_OPERATION when the stream failed.
    RvResult Encode(CDataPackage& out) const;
    RvResult Decode(CDataPackage& in);
    uint32_t GetLength() const;

    // Replaces the payload with a copy of `bytes` (null clears it).
    void SetPayload(const std::string& bytes);
    void ClearPayload();
    // The payload's unread bytes, "" without one.
    std::string GetPayload() const;

    uint32_t m_dwTimeStamp = 0;
    TagType m_type = kFlvTagData;
    uint16_t m_wSource = kFlvSourceMain;
    CDataPackage* m_pData = nullptr;
    CDataInfo* m_pDataInfo = nullptr;
};

// One document with copies of its pages.
class CDocumentInfo {
public:
    CDocumentInfo() = default;
    CDocumentInfo(uint32_t id, const std::string& name, int type)
        : m_dwDocID(id), m_strName(name), m_nType(type) {}

    // Appends a copy of `page` and counts it.
    void AddPage(const CPageDataInfo& page);

    // Id (u32), type (u32), name, page count (u16), then each page; Decode stops at the first
    // page that fails. 0, or RV_ERROR_INVALID_OPERATION when the stream failed.
    RvResult Encode(CDataPackage& out) const;
    RvResult Decode(CDataPackage& in);
    uint32_t GetLength() const;

    uint32_t m_dwDocID = 0;
    std::string m_strName;
    int m_nType = 0;
    std::vector<CPageDataInfo> m_pages;
    uint16_t m_wPageNum = 0;
};

// The index reader's item entry. The item belongs to the index reader, not to copies of the pair.
class CDataTimeStampPair {
public:
    CDataInfo* m_dataInfo = nullptr;
    uint32_t m_dwStart = 0;
    uint32_t m_dwStop = 0;
    std::string m_strFile;  // pages and photos: the file name
};

// An entry of an index reader's page list.
class CPageTimeStampPair {
public:
    uint32_t m_dwDocID = 0;
    uint32_t m_dwPageID = 0;
    uint32_t m_dwStart = 0;
    std::string m_strFile;
};

// Copies `text` into a page-index field: at most 1023 bytes and a terminating zero.
void CopyPageIndexText(char (&field)[kPageIndexTextSize], const std::string& text);

// Builds the page index the readers hand out: one entry per page of `pages` whose document is in
// `docs`, in list order, each with the document's name, type and id and one CPageTimeInfo (the
// page's time and the title of the document's page with that id, else empty). `count` is the
// number of entries; no entry gives a null array. Free it with FreePageTimestampIndex.
void BuildPageTimestampIndex(const std::list<CDocumentInfo*>& docs,
                             const std::list<CPageTimeStampPair>& pages, CDocumentPageInfo*& index,
                             uint32_t& count);
void FreePageTimestampIndex(CDocumentPageInfo*& index, uint32_t& count);

// Frees the documents of a list made by GetDocs and empties it.
void FreeDocumentList(std::list<CDocumentInfo*>& docs);
