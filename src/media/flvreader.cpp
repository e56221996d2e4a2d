/*
 * Reads FLV tags one after another from a finished file, a file that is still growing, a package
 * in memory, or a list of part files played as one recording. Finished files and packages go
 * through a window onto the file's storage, which tags share instead of copying; growing files go
 * through plain reads that return to the last good position until a whole tag is there. The
 * multi-part reader keeps one part open at a time through the single-file reader, moves on when a
 * part ends, and can shift timestamps by the part's start. A file has to be opened and its header
 * read before tags are asked for in sequence.
 */
#include "media/flvreader.h"

#include <sys/stat.h>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "media/flashstream.h"
#include "media/packagefile.h"
#include "media/ucflvtag.h"

namespace {

constexpr uint32_t kMinGrowingLen = 16384;  // a growing file is read once it holds 16 KB
constexpr uint32_t kNoPos = 0xFFFFFFFF;

// Copies the header fields only; the data is attached separately, once the tag is known to be
// wanted.
void CopyHeader(const CUCFlvTag& from, CUCFlvTag& to) {
    to.m_tagType = from.m_tagType;
    to.m_dwDataSize = from.m_dwDataSize;
    to.m_dwTimeStamp = from.m_dwTimeStamp;
    to.m_byTimeStampExt = from.m_byTimeStampExt;
    to.m_dwStreamId = from.m_dwStreamId;
}

uint32_t ReadBE32(const uint8_t* p) {
    // Each byte is widened before the shift, since a first byte of 0x80 or more would not fit a
    // signed int when shifted by 24.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// On failure size keeps its value, so callers start it at 0 and a missing file then counts as
// empty. Directories and other non-regular files are refused too.
bool StatSize(const std::string& path, uint32_t& size) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    size = uint32_t(st.st_size);
    return true;
}

// Part names come from a downloaded index: they must stay inside the recording's directory.
bool IsSafePartName(const std::string& name) {
    if (name.empty() || name[0] == '/')
        return false;
    size_t start = 0;
    // Checks the name piece by piece between slashes: "a/../b" is refused because of its middle
    // piece, while "a..b" passes because no piece is exactly two dots.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2)
            return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

CFlvReader::~CFlvReader() {
    CFlvReader::Clear();
}

// Opens one file at a time: Clear must come before a second Init. The finished flag also picks the
// read path for the life of this file, because only a finished one gets an m_window, and
// GetNextTag chooses by that pointer.
RvResult CFlvReader::Init(const std::string& path, uint8_t plain, uint8_t, uint8_t finished) {
    if (m_flvFile.Get())
        return RV_ERROR_WRONG_STATUS;
    m_bPlain = plain;
    m_bFinished = finished;
    m_strFileName = path;
    m_window = nullptr;
    m_bHitEnd = 0;
    m_dwLastGoodPos = 0;
    // A growing file reads straight from stdio (reopened to see what was appended); a finished
    // one in blocks that its tags share.
    CBlockFile* block = finished ? new CBlockFile() : nullptr;
    if (block)
        m_flvFile = block;
    else
        m_flvFile = CUCFileFactory::CreateUCFile(UC_FILE_SIMPLE);
    RvResult rv = m_flvFile->fopen(path, "rb");
    if (RV_FAILED(rv))
        m_flvFile = nullptr;
    else
        m_window = block;
    return rv;
}

RvResult CFlvReader::Init(CDataPackage& data) {
    if (m_flvFile.Get())
        return RV_ERROR_WRONG_STATUS;
    // The memory file shares the package's storage, so tags need not copy their bytes.
    CPackageFile* file = new CPackageFile();
    m_flvFile = file;
    RvResult rv = file->Open(data);
    if (RV_FAILED(rv)) {
        m_flvFile = nullptr;
        return rv;
    }
    m_window = file;
    m_bPlain = 1;
    m_bFinished = 1;
    m_bHitEnd = 0;
    m_dwLastGoodPos = 0;
    m_strFileName.clear();
    return RV_OK;
}

// May be called with nothing open. m_window goes first so that it never points to a file already
// let go.
RvResult CFlvReader::Clear() {
    m_window = nullptr;
    if (m_flvFile.Get()) {
        m_flvFile->fclose();
        m_flvFile = nullptr;
    }
    return RV_OK;
}

uint32_t CFlvReader::ReadFile(void* buf, uint32_t len) {
    const unsigned long n = m_flvFile->fread(buf, len);
    return n > len ? 0 : uint32_t(n);  // a closed file answers all bits set
}

// Closes and opens the file again by name, then returns to the end of the last whole tag, so a
// partly read tag is read again from its start.
RvResult CFlvReader::Reopen() {
    m_flvFile->fclose();
    RvResult rv = m_flvFile->fopen(m_strFileName, "rb");
    if (RV_SUCCEEDED(rv))
        rv = m_flvFile->fseek(long(m_dwLastGoodPos), 0);
    return rv;
}

RvResult CFlvReader::ReadHeader(CUCFlvHeader& header) {
    MX_ASSERT_RETURN(m_flvFile.Get(), RV_ERROR_FAILURE);
    if (!m_bFinished) {
        uint32_t nFileLen = 0;
        StatSize(m_strFileName, nFileLen);
        // A file that cannot be measured leaves 0 here and counts as too small. Nothing has been
        // read yet, so the caller can simply try again later.
        if (nFileLen < kMinGrowingLen) {
            MX_INFO_TRACE("CFlvReader::ReadHeader,too small,nFileLen=" << nFileLen << ",file="
                                                                       << m_strFileName);
            return RV_ERROR_FAILURE;
        }
    }
    uint8_t buf[kFlvHeaderLen];
    if (ReadFile(buf, kFlvHeaderLen) < kFlvHeaderLen)
        return RV_ERROR_FAILURE;
    // The package only wraps the stack buffer, hence DONT_DELETE.
    CDataPackage pkg(kFlvHeaderLen, buf, CDataPackage::DONT_DELETE, kFlvHeaderLen);
    CFlashStream stream(pkg, 0);
    RvResult rv = header.Decode(stream);
    if (RV_FAILED(rv))
        return rv;
    if (!m_bPlain) {
        // A file that is not plain has extra bytes after the header: a count byte, a byte that
        // must be 0, then that many bytes to pass over. The count is at most 255, so it fits the
        // array.
        uint8_t extra[256];
        if (ReadFile(extra, 2) < 2)
            return RV_ERROR_FAILURE;
        uint8_t* buf = extra;
        MX_ASSERT_RETURN(buf[1] == 0, RV_ERROR_FAILURE);
        // Taken out now, because the next read overwrites the same array.
        const uint32_t skip = buf[0];
        if (skip && ReadFile(extra, skip) < skip)
            return RV_ERROR_FAILURE;
    }
    // From here on this marks where the first tag starts, the point a growing file returns to.
    m_dwLastGoodPos = uint32_t(m_flvFile->ftell());
    return RV_OK;
}

// Hands out the next tag whose type is not in m_skippedTypes, together with the reference taken
// when it was built, which the caller must release. RV_OK without a tag means a growing file has
// no whole tag yet; tag is then left untouched, so a caller must set it to null beforehand to
// notice.
RvResult CFlvReader::GetNextTag(CUCFlvTag*& tag) {
    MX_ASSERT_RETURN(m_flvFile.Get(), RV_ERROR_FAILURE);
    for (;;) {
        CUCFlvTag* next = nullptr;
        RvResult rv = m_window ? ReadWindowTag(next) : ReadStreamTag(next);
        if (RV_FAILED(rv) || !next)
            return rv;
        if (!(m_skippedTypes & TagBit(next->m_tagType))) {
            tag = next;
            return RV_OK;
        }
        // Reached for tags from ReadStreamTag, which builds every tag before its type is checked.
        next->ReleaseReference();
    }
}

// Reads header, data and trailing size in place. The first meeting with the end returns
// RV_ERROR_FAILURE and sets m_bHitEnd; later calls return RV_ERROR_WRONG_STATUS until a seek
// clears it.
RvResult CFlvReader::ReadWindowTag(CUCFlvTag*& tag) {
    for (;;) {
        if (m_bHitEnd)
            return RV_ERROR_WRONG_STATUS;
        const uint8_t* at = m_window->Window(kFlvTagHeaderLen);
        if (!at) {
            uint8_t buf[kFlvTagHeaderLen];
            const uint32_t nRead = ReadFile(buf, kFlvTagHeaderLen);
            MX_INFO_TRACE("CFlvReader::GetNextTag, nRead="
                          << nRead << ", dwLen=" << kFlvTagHeaderLen << ", ptr="
                          << static_cast<const void*>(buf) << ", file end=\t" << m_flvFile->fEof());
            m_bHitEnd = 1;
            return RV_ERROR_FAILURE;
        }
        // Decoded into a stack object, so a tag of a skipped type costs no allocation.
        CUCFlvTag head;
        RvResult rv = head.DecodeHeader(at);
        m_window->Skip(kFlvTagHeaderLen);
        if (RV_FAILED(rv))
            return DecodeError(rv);

        const uint32_t dwLen = head.m_dwDataSize + kFlvTagTrailerLen;
        const uint8_t* body = m_window->Window(dwLen);
        if (!body) {
            // The distance from here to the end of the file tells the trace how many bytes were
            // left.
            const int64_t pos = m_flvFile->ftell();  // a short read takes what is left
            m_flvFile->fseek(0, 2);
            const uint32_t got = uint32_t(m_flvFile->ftell() - pos);
            uint8_t probe;
            ReadFile(&probe, 1);  // meets the end, as reading what is left would have
            MX_INFO_TRACE("CFlvReader::GetNextTag, nRead=" << got << ", dwLen=" << dwLen << ", ptr="
                                                           << static_cast<const void*>(body)
                                                           << ", file end?=\t" << m_flvFile->fEof()
                                                           << ",m_bFinished=" << int(m_bFinished));
            m_bHitEnd = 1;
            return RV_ERROR_FAILURE;
        }
        // The trailing size must equal the data size plus the 11-byte tag header: 100 bytes of
        // data need a trailer of 111.
        const bool whole =
            ReadBE32(body + head.m_dwDataSize) == head.m_dwDataSize + kFlvTagHeaderLen;
        // The data shares the file's storage; a tag read past is never built.
        CUCFlvTag* next = nullptr;
        if (whole && !(m_skippedTypes & TagBit(head.m_tagType))) {
            next = new CUCFlvTag();
            next->AddReference();
            CopyHeader(head, *next);
            // Must come before the Skip below, while the window still stands at the data.
            next->m_data = m_window->Share(head.m_dwDataSize);
            if (!next->m_data) {
                next->ReleaseReference();
                return RV_ERROR_OUT_OF_MEMORY;
            }
        }
        m_window->Skip(dwLen);
        m_dwLastGoodPos = uint32_t(m_flvFile->ftell());
        // The position is already behind this tag and m_bHitEnd is still 0, so another call goes
        // on with what follows.
        if (!whole) {
            MX_WARNING_TRACE("CFlvReader::GetNextTag, can't read, file pos="
                             << m_dwLastGoodPos << " this=" << static_cast<const void*>(this));
            return RV_ERROR_FAILURE;
        }
        if (next) {
            tag = next;
            return RV_OK;
        }
    }
}

RvResult CFlvReader::DecodeError(RvResult rv) {
    MX_INFO_TRACE("CFlvReader::GetNextTag, decode error, rv="
                  << rv << ", dwLen=" << kFlvTagHeaderLen << ", filepos="
                  << uint32_t(m_flvFile->ftell()) << ",m_bFinished=" << int(m_bFinished));
    // In a growing file this counts as "no tag yet", and the next call starts again at
    // m_dwLastGoodPos. In a finished file it is a distinct error, which the multi-part reader
    // passes on instead of moving to the next part.
    return m_bFinished ? RV_ERROR_DECODE_FAILED : RV_OK;
}

// Serves files opened as growing, also after SetFinish, since m_window stays null for them. While
// the file grows, a short read returns RV_OK without a tag; once finished, it is the end.
RvResult CFlvReader::ReadStreamTag(CUCFlvTag*& tag) {
    if (m_bFinished) {
        if (m_bHitEnd)
            return RV_ERROR_WRONG_STATUS;
    } else if (m_flvFile->fEof()) {
        // Reopening lets stdio see what the download appended since.
        RvResult rv = Reopen();
        if (RV_FAILED(rv))
            return RV_OK;
    } else {
        // A header that failed to decode leaves the position behind it, so go back to where that
        // tag starts.
        m_flvFile->fseek(long(m_dwLastGoodPos), 0);
    }

    uint8_t buf[kFlvTagHeaderLen];
    const uint32_t nRead = ReadFile(buf, kFlvTagHeaderLen);
    if (nRead < kFlvTagHeaderLen) {
        MX_INFO_TRACE("CFlvReader::GetNextTag, nRead=" << nRead << ", dwLen=" << kFlvTagHeaderLen
                                                       << ", ptr=" << static_cast<const void*>(buf)
                                                       << ", file end=\t" << m_flvFile->fEof());
        if (!m_bFinished)
            return RV_OK;
        m_bHitEnd = 1;
        return RV_ERROR_FAILURE;
    }
    CUCFlvTag* next = new CUCFlvTag();
    // This reference goes to the caller on success; each failure path below has to release it.
    next->AddReference();
    RvResult rv = next->DecodeHeader(buf);
    if (RV_FAILED(rv)) {
        next->ReleaseReference();
        return DecodeError(rv);
    }

    // Data and trailing size in one read, into storage the tag then shares.
    const uint32_t dwLen = next->m_dwDataSize + kFlvTagTrailerLen;
    // The duplicate outlives this local package and must be destroyed on each way out, separately
    // from the tag.
    CDataPackage fresh(dwLen, nullptr, 0, 0);
    CDataPackage* body = fresh.DuplicatePackage();
    const uint32_t got = ReadFile(body->GetTopLevelWritePtr(), dwLen);
    if (got < dwLen) {
        MX_INFO_TRACE("CFlvReader::GetNextTag, nRead=" << got << ", dwLen=" << dwLen
                                                       << ", ptr=" << static_cast<const void*>(body)
                                                       << ", file end?=\t" << m_flvFile->fEof()
                                                       << ",m_bFinished=" << int(m_bFinished));
        body->DestroyPackage();
        next->ReleaseReference();
        if (!m_bFinished)
            return RV_OK;
        m_bHitEnd = 1;
        return RV_ERROR_FAILURE;
    }
    // The read wrote straight into the storage, so the package has to be told that these bytes are
    // filled; otherwise the decoder would find it empty.
    body->AdvanceTopLevelWritePtr(dwLen);
    // Moved only once the tag has been read in full. A decode failure after this point is
    // therefore not retried, even in a growing file, and its error goes to the caller.
    m_dwLastGoodPos = uint32_t(m_flvFile->ftell());

    {
        // The inner scope ends the stream before the package it borrows is destroyed.
        CFlashStream bodyStream(*body, 0);
        rv = next->DecodeNoHeader(bodyStream);
    }
    body->DestroyPackage();
    if (RV_FAILED(rv)) {
        MX_WARNING_TRACE("CFlvReader::GetNextTag, can't read, file pos="
                         << m_dwLastGoodPos << " this=" << static_cast<const void*>(this));
        next->ReleaseReference();
        return rv;
    }
    tag = next;
    return RV_OK;
}

bool CFlvReader::IsEof() {
    MX_ASSERT_RETURN(m_flvFile.Get(), true);
    return m_flvFile->fEof() != 0;
}

uint32_t CFlvReader::GetPos() {
    if (!m_flvFile.Get())
        return kNoPos;
    return uint32_t(m_flvFile->ftell());
}

// Takes fseek's origins in bytes. Origin -1, a seek by time, is served only by the multi-part
// reader.
RvResult CFlvReader::Seek(int64_t offset, int origin) {
    if (origin == -1)
        MX_ASSERT_RETURN(FALSE, RV_ERROR_FAILURE);
    if (!m_flvFile.Get())
        return RV_ERROR_WRONG_STATUS;
    // Lets reading start again after the end was met.
    m_bHitEnd = 0;
    RvResult rv = m_flvFile->fseek(long(offset), origin);
    // A growing file reads each tag from the last good position: a seek moves it.
    if (RV_SUCCEEDED(rv) && !m_bFinished)
        m_dwLastGoodPos = uint32_t(m_flvFile->ftell());
    return rv;
}

// Steps back one tag: the four bytes before the current position hold the size of the tag that
// ends there. At position 1000 with a stored size of 111, the tag starts at 1000 - 111 - 4 = 885.
// The position must be on a tag boundary. GetNextTag leaves it behind the tag it reads, so going
// further back takes a Seek to offset first.
RvResult CFlvReader::GetRTag(CUCFlvTag*& tag, uint32_t& offset) {
    MX_ASSERT_RETURN(m_flvFile.Get(), RV_ERROR_FAILURE);
    const uint32_t pos = uint32_t(m_flvFile->ftell());
    // Offsets come from the file: stay inside it.
    RvResult rv = pos >= kFlvTagTrailerLen ? m_flvFile->fseek(long(pos - kFlvTagTrailerLen), 0)
                                           : RV_ERROR_FAILURE;
    if (RV_FAILED(rv)) {
        MX_INFO_TRACE("CFlvReader::GetRTag, SEEK wrong, rv=" << rv << " this="
                                                             << static_cast<const void*>(this));
        return rv;
    }
    uint8_t b[4] = {0, 0, 0, 0};
    const uint32_t nRead = ReadFile(b, 4);
    MX_ASSERT(nRead == 4);
    const uint32_t size = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    // The sum is made in 64 bits because a size near the 32-bit limit would wrap to a small number
    // and pass the test.
    if (nRead != 4 || size < kFlvTagHeaderLen || uint64_t(size) + kFlvTagTrailerLen > pos)
        return RV_ERROR_FAILURE;
    const uint32_t start = pos - size - kFlvTagTrailerLen;
    rv = m_flvFile->fseek(long(start), 0);
    if (RV_FAILED(rv))
        return rv;
    m_bHitEnd = 0;
    offset = start;
    return GetNextTag(tag);
}

// Tells the reader that the file has stopped growing, so short reads become errors instead of
// waits. The reopened file starts at the last good position and picks up what was appended.
RvResult CFlvReader::SetFinish() {
    m_bFinished = 1;
    if (!m_flvFile.Get())
        return RV_ERROR_WRONG_STATUS;
    m_bHitEnd = 0;
    return Reopen();
}

CFlvMultiReader::~CFlvMultiReader() {
    DeleteParts();
}

void CFlvMultiReader::DeleteParts() {
    for (CFlvInfo* info : m_flvs) delete info;
    m_flvs.clear();
}

// Only stores the settings; the first AddFlv opens a file. Part names are appended to strPath as
// they are, so it must end with the separator.
RvResult CFlvMultiReader::Init(const std::string& strPath, uint8_t plain, uint8_t shift, uint8_t) {
    MX_ASSERT_RETURN(strPath.length() > 0, RV_ERROR_INVALID_ARG);
    m_strPath = strPath;
    m_bPlain = plain;
    m_bShift = shift;
    m_currentIndex = -1;
    m_bAllFiles = 0;
    return RV_OK;
}

RvResult CFlvMultiReader::Init(CDataPackage&) {
    return RV_ERROR_NOT_IMPLEMENTED;
}

RvResult CFlvMultiReader::Clear() {
    DeleteParts();
    m_currentIndex = -1;
    return CFlvReader::Clear();
}

// A size of 0 stands for "not there yet" throughout this class, which also covers an empty file
// and a refused name.
uint32_t CFlvMultiReader::MeasurePart(const CFlvInfo& info) const {
    uint32_t size = 0;
    if (!IsSafePartName(info.m_strName))
        return 0;  // counts as missing
    StatSize(m_strPath + info.m_strName, size);
    return size;
}

// Closes the current part and opens the given one, which must be a valid index. The part is opened
// as finished and stands at byte 0, so the caller still has to read its header or seek.
RvResult CFlvMultiReader::OpenPart(int index) {
    CFlvReader::Clear();
    m_currentIndex = index;
    const CFlvInfo& info = *m_flvs[index];
    if (!IsSafePartName(info.m_strName))
        return RV_ERROR_OPEN_FAILED;
    return CFlvReader::Init(m_strPath + info.m_strName, m_bPlain, 0, 1);
}

void CFlvMultiReader::ShiftTimeStamp(CUCFlvTag* tag) const {
    if (!m_bShift || !tag || m_currentIndex < 0)
        return;
    // With a part starting at 60000, its tag at 40 comes out as 60040.
    tag->SetTimeStampAll(tag->GetTimeStampAll() + m_flvs[m_currentIndex]->m_dwStartTimeStamp);
}

// Add parts in playing order with rising start times, since the seek by time stops at the first
// later one. A part that is still missing keeps its place with size 0 and is measured again by
// IsGetAllFiles.
RvResult CFlvMultiReader::AddFlv(const std::string& name, uint32_t startTimeStamp) {
    CFlvInfo* info = new CFlvInfo{name, startTimeStamp, 0};
    info->m_FileSize = MeasurePart(*info);
    m_flvs.push_back(info);
    MX_INFO_TRACE("CFlvMultiReader::AddFlv, FILENAME="
                  << name << ", dwStartTimeStamp=" << startTimeStamp << ", file len="
                  << info->m_FileSize << " this=" << static_cast<const void*>(this));
    if (m_flvs.size() == 1) {
        RvResult rv = OpenPart(0);
        MX_ASSERT(RV_SUCCEEDED(rv));
    }
    return RV_OK;
}

// Gives the header of the first part whichever part is open, so reading starts over from the
// beginning.
RvResult CFlvMultiReader::ReadHeader(CUCFlvHeader& header) {
    MX_ASSERT_RETURN(m_currentIndex >= 0, RV_ERROR_FAILURE);
    if (m_currentIndex == 0 && m_flvFile.Get()) {
        CFlvReader::Seek(0, 0);
    } else {
        RvResult rv = OpenPart(0);
        if (RV_FAILED(rv))
            return rv;
    }
    return CFlvReader::ReadHeader(header);
}

RvResult CFlvMultiReader::GetNextTag(CUCFlvTag*& tag) {
    CUCFlvTag* next = nullptr;
    RvResult rv = CFlvReader::GetNextTag(next);
    // Damaged data stops here; other failures are taken as the end of this part and lead on to the
    // next one, if there is one.
    if (rv == RV_ERROR_DECODE_FAILED)
        return rv;
    if (RV_SUCCEEDED(rv)) {
        ShiftTimeStamp(next);
        if (next)
            tag = next;
        return RV_OK;
    }
    if (m_currentIndex + 1 >= int(m_flvs.size()))
        return rv;

    CFlvReader::Clear();
    ++m_currentIndex;
    const std::string path = m_strPath + m_flvs[m_currentIndex]->m_strName;
    if (m_flvs[m_currentIndex]->m_FileSize == 0) {
        // The part may have arrived since it was last measured.
        IsGetAllFiles();
        if (m_flvs[m_currentIndex]->m_FileSize == 0) {
            MX_WARNING_TRACE("CFlvMultiReader::GetNextTag,file still don't download,file ="
                             << path << " this=" << static_cast<const void*>(this));
            return RV_ERROR_FAILURE;
        }
    }
    rv = OpenPart(m_currentIndex);
    MX_INFO_TRACE("CFlvMultiReader::GetNextTag, FILE=" << path << ", INDEX=" << m_currentIndex
                                                       << " this="
                                                       << static_cast<const void*>(this));
    if (RV_FAILED(rv))
        return rv;
    // Read only to move past the header to the first tag; its content is not used.
    CUCFlvHeader header(1, 1);
    rv = CFlvReader::ReadHeader(header);
    MX_ASSERT(RV_SUCCEEDED(rv));
    next = nullptr;
    rv = CFlvReader::GetNextTag(next);
    ShiftTimeStamp(next);
    if (RV_SUCCEEDED(rv) && next)
        tag = next;
    return rv;
}

bool CFlvMultiReader::IsEof() {
    if (m_currentIndex + 1 < int(m_flvs.size()))
        return false;
    return CFlvReader::IsEof();
}

// The position within the whole recording, counted as Seek with origin 0 expects it: 200 bytes
// into the second part, after a first part of 5000, gives 5200.
uint32_t CFlvMultiReader::GetPos() {
    uint32_t pos = 0;
    for (int i = 0; i < m_currentIndex && i < int(m_flvs.size()); ++i) pos += m_flvs[i]->m_FileSize;
    return pos + CFlvReader::GetPos();
}

RvResult CFlvMultiReader::Seek(int64_t offset, int origin) {
    MX_INFO_TRACE("CFlvMultiReader::Seek, offset=" << (long long)offset << ", origin=" << origin
                                                   << " this=" << static_cast<const void*>(this));
    if (origin == 2) {
        MX_ASSERT(offset == 0);
        if (m_flvs.empty())
            return RV_ERROR_FAILURE;
        RvResult rv = OpenPart(int(m_flvs.size()) - 1);
        MX_ASSERT(RV_SUCCEEDED(rv));
        MX_INFO_TRACE("CFlvMultiReader::Seek, file=" << m_flvs.back()->m_strName
                                                     << ", real offset=" << (long long)offset
                                                     << " this=" << static_cast<const void*>(this));
        return CFlvReader::Seek(offset, 2);
    }
    if (origin == 0) {
        // Sizes must be up to date, since the whole offset is turned into a part and a rest by
        // subtracting them.
        IsGetAllFiles();
        int64_t remaining = offset;
        int chosen = -1;
        for (size_t i = 0; i < m_flvs.size(); ++i) {
            // Without this size the start of the later parts is unknown, so the search cannot go
            // on.
            if (m_flvs[i]->m_FileSize == 0) {
                MX_WARNING_TRACE("CFlvMultiReader::Seek,file still don't download,file ="
                                 << m_strPath << m_flvs[i]->m_strName
                                 << " this=" << static_cast<const void*>(this));
                return RV_ERROR_FAILURE;
            }
            // With parts of 5000 and 3000 bytes, offset 5200 gives the second part at 200, and
            // 5000 gives its byte 0. Offset 8000, the very end, matches no part and fails below; a
            // negative one stops at the first part and is refused there too.
            if (remaining < int64_t(m_flvs[i]->m_FileSize)) {
                chosen = int(i);
                break;
            }
            remaining -= m_flvs[i]->m_FileSize;
        }
        if (chosen < 0 || remaining < 0)
            MX_ASSERT_RETURN(FALSE, RV_ERROR_FAILURE);
        RvResult rv = OpenPart(chosen);
        MX_ASSERT(RV_SUCCEEDED(rv));
        MX_INFO_TRACE("CFlvMultiReader::Seek, file=" << m_flvs[chosen]->m_strName
                                                     << ", real offset=" << (long long)remaining
                                                     << ", m_currentIndex=" << m_currentIndex
                                                     << " this=" << static_cast<const void*>(this));
        return CFlvReader::Seek(remaining, 0);
    }
    // Here offset is a timestamp. The seek goes to the first tag of the part that covers it, not
    // to the exact time, so the caller has to read on from there.
    if (origin == -1) {
        if (m_flvs.empty())
            return RV_ERROR_FAILURE;
        size_t later = 0;
        while (later < m_flvs.size() && int64_t(m_flvs[later]->m_dwStartTimeStamp) <= offset)
            ++later;
        // With starts at 0, 60000 and 120000, a time of 75000 leaves later at 2 and picks index 1.
        // A time before the first start picks the first part.
        const int index = later == 0 ? 0 : int(later) - 1;
        RvResult rv = OpenPart(index);
        MX_ASSERT(RV_SUCCEEDED(rv));
        CUCFlvHeader header(1, 1);
        rv = CFlvReader::ReadHeader(header);
        MX_ASSERT(RV_SUCCEEDED(rv));
        return rv;
    }
    return RV_ERROR_NOT_IMPLEMENTED;
}

RvResult CFlvMultiReader::GetRTag(CUCFlvTag*&, uint32_t&) {
    MX_ASSERT_RETURN(FALSE, RV_ERROR_NOT_IMPLEMENTED);
}

// Adds up the first count parts, which is the offset where part number count begins. The count
// must be below the number of parts: with three, 2 gives the start of the last one, while 3
// returns 0.
uint32_t CFlvMultiReader::GetRecordFullLen(int count) {
    if (count <= 0)
        return 0;
    const size_t nNum = size_t(count);
    MX_ASSERT_RETURN(nNum < m_flvs.size(), 0);
    uint32_t len = 0;
    for (size_t i = 0; i < nNum; ++i) {
        MX_ASSERT(m_flvs[i]->m_FileSize != 0);
        len += m_flvs[i]->m_FileSize;
    }
    return len;
}

// Measures the parts whose size is still 0, stopping at the first that stays 0. Once all have a
// size, the answer is kept and the files are not looked at again.
bool CFlvMultiReader::IsGetAllFiles() {
    if (m_bAllFiles)
        return true;
    for (size_t i = 0; i < m_flvs.size(); ++i) {
        if (m_flvs[i]->m_FileSize != 0)
            continue;
        uint32_t size = 0;
        const bool exists = IsSafePartName(m_flvs[i]->m_strName) &&
                            StatSize(m_strPath + m_flvs[i]->m_strName, size);
        if (exists) {
            m_flvs[i]->m_FileSize = size;
        } else if (i > 0) {
            // The part before a missing one may still be downloading: measure it again later.
            m_flvs[i - 1]->m_FileSize = 0;
        }
        if (m_flvs[i]->m_FileSize == 0)
            return false;
    }
    m_bAllFiles = 1;
    return true;
}
