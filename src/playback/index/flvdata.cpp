/*
 * Turns timed records, their data items and documents into little-endian bytes and back, and
 * builds the page index array given to the host. An outer Encode or Decode opens a stream on the
 * package and passes that same package to the nested object, so the order of calls fixes the byte
 * layout. The GetLength methods add up the same field widths by hand and have to change together
 * with Encode. A record owns raw pointers: its payload is released through DestroyPackage, its
 * item through delete. An index from BuildPageTimestampIndex goes back through
 * FreePageTimestampIndex with the count it came with.
 */
#include "playback/index/flvdata.h"

#include <cstring>

#include "base/buffer/bytestream.h"
#include "base/buffer/datapackage.h"

namespace {

typedef CByteStreamT<CDataPackage, CLittleEndianConvertor> CLittleStream;

constexpr uint32_t kStringHead = 2;  // the 16-bit length before each text

// The size WriteText adds to the package: "abc" takes 2 + 3 = 5 bytes, an empty text still 2.
uint32_t TextLength(const std::string& s) {
    return kStringHead + static_cast<uint32_t>(s.size());
}

void WriteText(CLittleStream& os, const std::string& s) {
    os.WriteString(s.data(), static_cast<uint32_t>(s.size()));
}

RvResult StreamResult(const CLittleStream& s) {
    return s.IsGood() ? RV_OK : RV_ERROR_INVALID_OPERATION;
}

CDataPackage* CopyPackage(const CDataPackage* p) {
    return p ? p->DuplicatePackage() : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- data items

CDataInfo* CopyDataInfo(const CDataInfo* item) {
    return item ? item->Clone() : nullptr;
}

RvResult CDataInfo::Encode(CDataPackage& out) const {
    CLittleStream os(out);
    // The kind is an int in memory but 16 bits in the stream, so only 0 to 65535 survive a round
    // trip; -1 would come back as 65535.
    os << static_cast<uint16_t>(m_nDataType) << m_dwID;
    WriteText(os, m_strInfo);
    return StreamResult(os);
}

RvResult CDataInfo::Decode(CDataPackage& in) {
    CLittleStream is(in);
    uint16_t type = 0;
    is >> type >> m_dwID >> m_strInfo;
    m_nDataType = type;
    return StreamResult(is);
}

uint32_t CDataInfo::GetLength() const {
    // Kind, id and text: an item with the text "Intro" takes 2 + 4 + (2 + 5) = 13 bytes.
    return 2 + 4 + TextLength(m_strInfo);
}

RvResult CPageDataInfo::Encode(CDataPackage& out) const {
    RvResult rv = CDataInfo::Encode(out);
    if (RV_FAILED(rv))
        return rv;
    CLittleStream os(out);
    os << m_dwHeight << m_dwWidth;
    WriteText(os, m_strThumb);
    WriteText(os, m_strAnimation);
    os << static_cast<uint8_t>(m_bSpeedUp ? 1 : 0) << m_wStep;
    return StreamResult(os);
}

// Fields are read straight into the object, so a failure part way leaves it partly overwritten.
// The URL and the further text keep their earlier values, as they are not in the stream.
RvResult CPageDataInfo::Decode(CDataPackage& in) {
    RvResult rv = CDataInfo::Decode(in);
    if (RV_FAILED(rv))
        return rv;
    CLittleStream is(in);
    uint8_t speedUp = 0;
    is >> m_dwHeight >> m_dwWidth >> m_strThumb >> m_strAnimation >> speedUp >> m_wStep;
    // Any non-zero byte counts as set and is stored as 1.
    m_bSpeedUp = speedUp ? 1 : 0;
    return StreamResult(is);
}

uint32_t CPageDataInfo::GetLength() const {
    // With all three texts empty this is 8 for the base part, 8 for the sizes, 4 for two text
    // heads and 3 for flag and step: 23 bytes.
    return CDataInfo::GetLength() + 4 + 4 + TextLength(m_strThumb) + TextLength(m_strAnimation) +
           1 + 2;
}

// ---------------------------------------------------------------- records

CFlvData::CFlvData(uint32_t timestamp, TagType type, uint16_t source, CDataPackage* data,
                   bool duplicate)
    : m_dwTimeStamp(timestamp),
      m_type(type),
      m_wSource(source),
      m_pData(duplicate ? CopyPackage(data) : data) {}

CFlvData::CFlvData(const CDataInfo* item, uint32_t timestamp)
    : m_dwTimeStamp(timestamp),
      m_type(kFlvTagData),
      m_wSource(kFlvSourceMain),
      m_pDataInfo(CopyDataInfo(item)) {}

CFlvData::CFlvData(const CFlvData& other)
    : m_dwTimeStamp(other.m_dwTimeStamp),
      m_type(other.m_type),
      m_wSource(other.m_wSource),
      m_pData(CopyPackage(other.m_pData)),
      m_pDataInfo(CopyDataInfo(other.m_pDataInfo)) {}

CFlvData& CFlvData::operator=(const CFlvData& other) {
    if (this == &other)
        return *this;
    // Both copies are made before the old contents are released, so a copy that throws leaves this
    // record as it was.
    CDataPackage* data = CopyPackage(other.m_pData);
    CDataInfo* item = CopyDataInfo(other.m_pDataInfo);
    ClearPayload();
    delete m_pDataInfo;
    m_dwTimeStamp = other.m_dwTimeStamp;
    m_type = other.m_type;
    m_wSource = other.m_wSource;
    m_pData = data;
    m_pDataInfo = item;
    return *this;
}

CFlvData::CFlvData(CFlvData&& other) noexcept
    : m_dwTimeStamp(other.m_dwTimeStamp),
      m_type(other.m_type),
      m_wSource(other.m_wSource),
      m_pData(other.m_pData),
      m_pDataInfo(other.m_pDataInfo) {
    // Both pointers now belong to this record; left set, the destructor of `other` would release
    // the same objects again.
    other.m_pData = nullptr;
    other.m_pDataInfo = nullptr;
}

CFlvData& CFlvData::operator=(CFlvData&& other) noexcept {
    // Without this test a self-move would release the payload and item and end with neither.
    if (this == &other)
        return *this;
    ClearPayload();
    delete m_pDataInfo;
    m_dwTimeStamp = other.m_dwTimeStamp;
    m_type = other.m_type;
    m_wSource = other.m_wSource;
    m_pData = other.m_pData;
    m_pDataInfo = other.m_pDataInfo;
    other.m_pData = nullptr;
    other.m_pDataInfo = nullptr;
    return *this;
}

CFlvData::~CFlvData() {
    ClearPayload();
    delete m_pDataInfo;
}

void CFlvData::ClearPayload() {
    if (m_pData)
        m_pData->DestroyPackage();
    m_pData = nullptr;
}

void CFlvData::SetPayload(const std::string& bytes) {
    ClearPayload();
    if (bytes.empty())
        return;
    // The wrapper only borrows the string's buffer and goes out of scope here, so the record keeps
    // a duplicate.
    CDataPackage wrap(static_cast<uint32_t>(bytes.size()), bytes.data(), CDataPackage::DONT_DELETE,
                      static_cast<uint32_t>(bytes.size()));
    m_pData = wrap.DuplicatePackage();
}

std::string CFlvData::GetPayload() const {
    return m_pData ? m_pData->FlattenPackage() : std::string();
}

RvResult CFlvData::Encode(CDataPackage& out) const {
    CLittleStream os(out);
    os << m_dwTimeStamp << static_cast<uint16_t>(m_type) << m_wSource;
    if (!os.IsGood())
        return RV_ERROR_INVALID_OPERATION;
    // Only the CDataInfo part of an item is written, whatever its kind.
    if (m_type == kFlvTagData && m_pDataInfo) {
        // The qualified name switches off virtual dispatch. A page item would otherwise add its
        // own fields, which Decode, working with a plain CDataInfo, would not read.
        RvResult rv = m_pDataInfo->CDataInfo::Encode(out);
        if (RV_FAILED(rv))
            return rv;
    }
    if (m_pData) {
        const std::string bytes = m_pData->FlattenPackage();
        // No length is written before the payload. Decode takes all remaining bytes for it, so a
        // record with a payload has to be the last thing in its package.
        os.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    return StreamResult(os);
}

RvResult CFlvData::Decode(CDataPackage& in) {
    CLittleStream is(in);
    uint16_t type = 0;
    is >> m_dwTimeStamp >> type >> m_wSource;
    // Checked before anything is released: a header that is too short leaves the kind, payload and
    // item alone, though the timestamp and source may already have changed.
    if (!is.IsGood())
        return RV_ERROR_INVALID_OPERATION;
    m_type = TagType(type);
    ClearPayload();
    delete m_pDataInfo;
    m_pDataInfo = nullptr;
    if (m_type == kFlvTagData) {
        m_pDataInfo = new CDataInfo;
        return m_pDataInfo->Decode(in);
    }
    const std::string rest = in.FlattenPackage();
    // Flattening does not move the read position, so the bytes taken are skipped here and the
    // caller finds the package consumed.
    in.AdvancePackageReadPtr(static_cast<uint32_t>(rest.size()));
    SetPayload(rest);
    return RV_OK;
}

uint32_t CFlvData::GetLength() const {
    // The header is 8 bytes, so a video record with a 100-byte payload gives 108. The item is
    // measured with the same qualified call that Encode uses.
    uint32_t len = 4 + 2 + 2;
    if (m_type == kFlvTagData && m_pDataInfo)
        len += m_pDataInfo->CDataInfo::GetLength();
    if (m_pData)
        len += m_pData->GetPackageLength();
    return len;
}

// ---------------------------------------------------------------- documents

void CDocumentInfo::AddPage(const CPageDataInfo& page) {
    m_pages.push_back(page);
    // Encode writes this counter, not the vector's size, so pages pushed into m_pages directly
    // would be missing from the count.
    ++m_wPageNum;
}

RvResult CDocumentInfo::Encode(CDataPackage& out) const {
    CLittleStream os(out);
    os << m_dwDocID << static_cast<uint32_t>(m_nType);
    WriteText(os, m_strName);
    os << m_wPageNum;
    if (!os.IsGood())
        return RV_ERROR_INVALID_OPERATION;
    for (const CPageDataInfo& page : m_pages) {
        RvResult rv = page.Encode(out);
        if (RV_FAILED(rv))
            return rv;
    }
    return RV_OK;
}

RvResult CDocumentInfo::Decode(CDataPackage& in) {
    CLittleStream is(in);
    uint32_t type = 0;
    uint16_t count = 0;
    is >> m_dwDocID >> type >> m_strName >> count;
    if (!is.IsGood())
        return RV_ERROR_INVALID_OPERATION;
    m_nType = static_cast<int>(type);
    m_pages.clear();
    // Starts from zero because AddPage counts the pages that were really read.
    m_wPageNum = 0;
    for (uint16_t i = 0; i < count; ++i) {
        CPageDataInfo page;
        // A bad page ends the list but not the document: with a count of 5 and a failing third
        // page, the result is RV_OK with two pages and m_wPageNum 2.
        if (RV_FAILED(page.Decode(in)))
            break;
        AddPage(page);
    }
    return RV_OK;
}

uint32_t CDocumentInfo::GetLength() const {
    uint32_t len = 4 + 4 + TextLength(m_strName) + 2;
    for (const CPageDataInfo& page : m_pages) len += page.GetLength();
    return len;
}

void FreeDocumentList(std::list<CDocumentInfo*>& docs) {
    // The list holds plain pointers, so clearing it alone would leak the documents.
    for (CDocumentInfo* d : docs) delete d;
    docs.clear();
}

// ---------------------------------------------------------------- page index

void CopyPageIndexText(char (&field)[kPageIndexTextSize], const std::string& text) {
    // Leaves room for the terminator: a 2000-byte text is cut to 1023. The cut counts bytes and
    // may split a multi-byte character.
    const size_t n = text.size() < kPageIndexTextSize - 1 ? text.size() : kPageIndexTextSize - 1;
    memcpy(field, text.data(), n);
    field[n] = '\0';
}

void BuildPageTimestampIndex(const std::list<CDocumentInfo*>& docs,
                             const std::list<CPageTimeStampPair>& pages, CDocumentPageInfo*& index,
                             uint32_t& count) {
    // The outputs are reset first so that every early return means "no index". An array still held
    // in `index` is not freed, so the caller has to free it before.
    index = nullptr;
    count = 0;
    if (pages.empty())
        return;
    // Sized for the case that every page has its document. With 5 pages, 2 of them of unknown
    // documents, the array has 5 elements and `count` is 3.
    CDocumentPageInfo* entries = new CDocumentPageInfo[pages.size()];
    for (const CPageTimeStampPair& page : pages) {
        const CDocumentInfo* doc = nullptr;
        for (const CDocumentInfo* d : docs)
            if (d->m_dwDocID == page.m_dwDocID) {
                // The first document with the id wins if several share it.
                doc = d;
                break;
            }
        if (!doc)
            continue;
        CDocumentPageInfo& e = entries[count++];
        CopyPageIndexText(e.m_szDocName, doc->m_strName);
        e.m_nDocType = doc->m_nType;
        e.m_dwDocID = doc->m_dwDocID;
        // An entry stands for one page, so a document with three listed pages appears three times.
        e.m_nPageNum = 1;
        e.m_pPages = new CPageTimeInfo;
        e.m_pPages->m_dwTimeStamp = page.m_dwStart;
        // Stays empty when the document has no page with this id.
        e.m_pPages->m_szTitle[0] = '\0';
        for (const CPageDataInfo& p : doc->m_pages)
            if (p.m_dwID == page.m_dwPageID) {
                CopyPageIndexText(e.m_pPages->m_szTitle, p.m_strInfo);
                break;
            }
    }
    if (count == 0) {
        delete[] entries;
        return;
    }
    index = entries;
}

void FreePageTimestampIndex(CDocumentPageInfo*& index, uint32_t& count) {
    if (index) {
        // Only the first `count` entries were given a CPageTimeInfo, so the loop must not run over
        // the whole array.
        for (uint32_t i = 0; i < count; ++i) delete index[i].m_pPages;
        delete[] index;
    }
    // Cleared so that a second call does nothing.
    index = nullptr;
    count = 0;
}
