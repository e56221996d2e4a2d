/*
 * Serves reads of a finished file from one shared block loaded with pread, so that tags cut from
 * it need no copy. Window makes the wanted bytes contiguous and calls Fill when the block does not
 * cover them; Share wraps the same bytes in a package over the block, and Skip then moves the
 * position. They all work from m_pos and the range that m_blockPos and m_blockLen describe. fseek
 * leaves the block alone, and the next read checks whether it still fits.
 */
#include "media/windowfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"

CBlockFile::~CBlockFile() {
    fclose();
}

// A file still open is refused, so its descriptor is not lost; after fclose the object can open
// another. "r" and "rb" pass, "w" and "r+" do not.
RvResult CBlockFile::fopen(const std::string& name, const std::string& mode) {
    MX_ASSERT_RETURN(m_fd < 0, RV_ERROR_WRONG_STATUS);
    if (mode.empty() || mode[0] != 'r' || mode.find('+') != std::string::npos)
        return RV_ERROR_NOT_IMPLEMENTED;
    m_fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return RV_ERROR_OPEN_FAILED;
    m_name = name;
    m_pos = 0;
    // An empty range sends the first read to Fill, whatever the storage held before.
    m_blockPos = 0;
    m_blockLen = 0;
    m_eof = false;
    return RV_OK;
}

RvResult CBlockFile::fclose() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_block = nullptr;
    m_spare = nullptr;
    m_blockLen = 0;
    return RV_OK;
}

RvResult CBlockFile::fseek(int64_t offset, int whence) {
    if (m_fd < 0)
        return RV_ERROR_WRONG_STATUS;
    int64_t to = offset;
    if (whence == SEEK_CUR) {
        to += m_pos;
    } else if (whence == SEEK_END) {
        struct stat st;
        if (::fstat(m_fd, &st) != 0)
            return RV_ERROR_FAILURE;
        to += st.st_size;
    } else if (whence != SEEK_SET) {
        return RV_ERROR_INVALID_ARG;
    }
    // A target past the end is accepted; the next read finds no bytes there and sets m_eof.
    if (to < 0)
        return RV_ERROR_FAILURE;
    m_pos = to;
    m_eof = false;
    return RV_OK;
}

bool CBlockFile::Fill(uint32_t len) {
    if (m_fd < 0)
        return false;
    // The part of the block from the position on stays: a tag that straddles its end.
    const int64_t blockEnd = m_blockPos + m_blockLen;
    const bool inside = m_block.Get() && m_pos >= m_blockPos && m_pos < blockEnd;
    // With 32768 bytes from offset 0 in the block, a position of 32760 and a len of 11, the last 8
    // bytes are kept, the block restarts at 32760 and reading goes on from 32768.
    const uint32_t keep = inside ? uint32_t(blockEnd - m_pos) : 0;
    const uint32_t size = len > kBlockSize ? len : kBlockSize;
    if (size > kBlockSize) {
        // A length from the input: no storage for bytes the file does not hold.
        struct stat st;
        if (::fstat(m_fd, &st) != 0 || m_pos + int64_t(len) > int64_t(st.st_size)) {
            m_eof = true;
            return false;
        }
    }
    // A block is filled again only while no tag shares it, and only at the usual size, so that
    // an outsized tag's storage goes with that tag. The block before stays as the spare: its
    // tags are usually gone by the next fill.
    auto idle = [size](const CSmartPointer<CBlobData>& b) {
        return b.Get() && b->GetSize() == size && b->GetReferenceCount() == 1;
    };
    CSmartPointer<CBlobData> target;
    if (idle(m_block)) {
        target = m_block;
    } else if (idle(m_spare)) {
        target = m_spare;
    } else {
        CBlobData* fresh = nullptr;
        if (RV_FAILED(CBlobData::CreateBlobData(fresh, size)))
            return false;
        target = fresh;
        fresh->ReleaseReference();  // the smart pointer holds it now
    }
    if (keep) {
        const char* from = m_block->GetData() + (m_pos - m_blockPos);
        // Within one block the kept bytes may overlap their new place, which memcpy does not
        // allow.
        if (target.Get() == m_block.Get())
            std::memmove(target->GetData(), from, keep);
        else
            std::memcpy(target->GetData(), from, keep);
    }
    // When the spare becomes the target, its slot must be overwritten or emptied: held by both
    // members, the block would count two references and never look idle.
    if (target.Get() != m_block.Get()) {
        if (m_block.Get() && m_block->GetSize() == kBlockSize)
            m_spare = m_block;
        else if (target.Get() == m_spare.Get())
            m_spare = nullptr;
    }
    uint32_t got = keep;
    // pread may return less than asked, so reading repeats until the block is full, the file ends
    // or a read fails.
    while (got < size) {
        const ssize_t n = ::pread(m_fd, target->GetData() + got, size - got, m_pos + got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += uint32_t(n);
    }
    m_block = target;
    m_blockPos = m_pos;
    m_blockLen = got;
    // A block that is not full is normal near the end of the file; it is a failure just when `len`
    // is not covered.
    if (got < len) {
        m_eof = true;
        return false;
    }
    return true;
}

const uint8_t* CBlockFile::Window(uint32_t len) {
    if (m_pos < m_blockPos || m_pos + len > m_blockPos + m_blockLen) {
        if (!Fill(len))
            return nullptr;
    }
    return reinterpret_cast<const uint8_t*>(m_block->GetData()) + (m_pos - m_blockPos);
}

CDataPackage* CBlockFile::Share(uint32_t len) {
    if (!Window(len))
        return nullptr;
    CDataPackage* part = new (std::nothrow) CDataPackage(m_block.Get(), CDataPackage::DUPLICATED);
    if (!part)
        return nullptr;
    // Taken after Window, since Fill may move m_blockPos. An offset of 100 and a len of 50 put the
    // write end at 150 and the read start at 100.
    const uint32_t offset = uint32_t(m_pos - m_blockPos);
    part->AdvanceTopLevelWritePtr(offset + len);
    part->AdvanceTopLevelReadPtr(offset);
    return part;
}

unsigned long CBlockFile::fread(void* buffer, unsigned long size) {
    if (m_fd < 0)
        return static_cast<unsigned long>(-1);
    if (!buffer)
        return 0;
    uint8_t* to = static_cast<uint8_t*>(buffer);
    unsigned long done = 0;
    while (done < size) {
        const int64_t blockEnd = m_blockPos + m_blockLen;
        // Asking for one byte still loads a whole block. With 100 bytes left in the block and a
        // size of 150, the loop copies 100, fills, then copies 50.
        if (m_pos < m_blockPos || m_pos >= blockEnd) {
            if (!Fill(1))
                break;
            continue;
        }
        const uint64_t here = uint64_t(blockEnd - m_pos);
        const unsigned long n = size - done < here ? size - done : (unsigned long)here;
        std::memcpy(to + done, m_block->GetData() + (m_pos - m_blockPos), n);
        m_pos += int64_t(n);
        done += n;
    }
    return done;
}
