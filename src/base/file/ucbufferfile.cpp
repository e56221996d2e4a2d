/*
 * Puts a buffer between the caller and a stdio stream: fread delivers from a block read ahead, and
 * fwrite collects bytes until the buffer is full or a few seconds have passed. The mode given to
 * fopen decides which of the two m_buffer serves. In read mode m_position and m_count bound the
 * bytes still to deliver; in write mode m_count bytes wait for WriteOut. Since the stream's own
 * position is therefore ahead of or behind the caller's, fseek, ftell and fEof correct for the
 * buffered bytes.
 */
#include "base/file/ucbufferfile.h"

#include <sys/types.h>

#include <cerrno>
#include <cstring>

#include "base/log/log.h"
#include "base/thread/threadctl.h"

namespace {
int64_t NowSeconds() {
    return CTimeValueWrapper::GetTimeOfDay().GetSec();
}
}  // namespace

CUCBufferFile::~CUCBufferFile() {
    // Without "::" the names in this class are its own methods, so buffered bytes are still
    // written out here.
    fclose();
}

RvResult CUCBufferFile::fopen(const std::string& name, const std::string& mode) {
    MX_ASSERT_RETURN(!m_fp, RV_ERROR_WRONG_STATUS);
    m_fp = ::fopen(name.c_str(), mode.c_str());
    if (!m_fp)
        return RV_ERROR_OPEN_FAILED;
    // An "r" anywhere in the mode selects read mode, so "r+" does too.
    m_readMode = mode.find('r') != std::string::npos;
    // Our buffer is the only one when writing, so a failed write-out shows at once.
    if (!m_readMode)
        setvbuf(m_fp, nullptr, _IONBF, 0);
    m_name = name;
    m_position = m_count = 0;
    m_lastWriteOut = NowSeconds();
    return RV_OK;
}

bool CUCBufferFile::WriteOut() {
    if (m_readMode || m_count == 0)
        return true;
    size_t written = ::fwrite(m_buffer, 1, m_count, m_fp);
    // After a short write the rest moves to the front: with 1000 bytes buffered and 600 written,
    // 400 remain for the next attempt in their order.
    if (written < m_count)
        memmove(m_buffer, m_buffer + written, m_count - written);
    m_count -= static_cast<uint32_t>(written);
    m_lastWriteOut = NowSeconds();
    return m_count == 0;
}

RvResult CUCBufferFile::fclose() {
    if (!m_fp)
        return RV_OK;
    // Must come before the stream is closed. Bytes that still cannot be written are dropped below,
    // and the result reports it.
    bool ok = WriteOut();
    if (::fclose(m_fp) != 0)
        ok = false;
    m_fp = nullptr;
    m_position = m_count = 0;
    return ok ? RV_OK : RV_ERROR_FAILURE;
}

RvResult CUCBufferFile::fflush() {
    MX_ASSERT_RETURN(m_fp, RV_ERROR_WRONG_STATUS);
    bool ok = WriteOut();
    if (::fflush(m_fp) != 0)
        ok = false;
    return ok ? RV_OK : RV_ERROR_FAILURE;
}

RvResult CUCBufferFile::fseek(int64_t offset, int whence) {
    MX_ASSERT_RETURN(m_fp, RV_ERROR_WRONG_STATUS);
    // A relative move counts from the position ftell reports, not from the read-ahead.
    if (whence == SEEK_CUR && m_readMode)
        offset -= static_cast<int64_t>(m_count - m_position);
    RvResult rv = RV_OK;
    // Pending bytes belong at the old position, so they go out before the stream moves.
    if (m_count > 0)
        rv = fflush();
    m_position = m_count = 0;
    if (fseeko(m_fp, static_cast<off_t>(offset), whence) != 0) {
        MX_INFO_TRACE("CUCBufferFile::fseek, offset=" << static_cast<long long>(offset)
                                                      << ", errrason=" << strerror(errno)
                                                      << " this=" << static_cast<void*>(this));
        return RV_ERROR_FAILURE;
    }
    return rv;
}

unsigned long CUCBufferFile::fwrite(const void* data, unsigned long size) {
    MX_ASSERT_RETURN(m_fp, static_cast<unsigned long>(-1));
    if (!data)
        return 0;
    if (m_readMode)
        return ::fwrite(data, 1, size, m_fp);
    const int64_t now = NowSeconds();
    const unsigned char* src = static_cast<const unsigned char*>(data);
    unsigned long taken = 0;
    while (taken < size) {
        // With a 1024-byte buffer, 2500 bytes go out as two blocks of 1024, and 452 stay buffered.
        if (m_count >= m_bufferSize && !WriteOut())
            return taken;  // the disk refused: stop here
        uint32_t room = m_count < m_bufferSize ? m_bufferSize - m_count : 0;
        uint32_t n = size - taken < room ? static_cast<uint32_t>(size - taken) : room;
        memcpy(m_buffer + m_count, src + taken, n);
        m_count += n;
        taken += n;
    }
    // The age is checked only during a call, as no timer runs. If this write-out fails, the bytes
    // stay buffered and still count as taken; a later fwrite, fflush or fclose tries them again.
    if (m_count >= m_bufferSize || (m_count > 0 && now - m_lastWriteOut > kWriteOutSeconds))
        WriteOut();
    return taken;
}

unsigned long CUCBufferFile::fread(void* buffer, unsigned long size) {
    MX_ASSERT_RETURN(m_fp, static_cast<unsigned long>(-1));
    if (!buffer)
        return 0;
    if (!m_readMode)
        return ::fread(buffer, 1, size, m_fp);
    unsigned char* dst = static_cast<unsigned char*>(buffer);
    unsigned long done = 0;
    while (done < size) {
        if (m_position >= m_count) {
            if (feof(m_fp))
                break;
            // Refills only once the block is used up, so no undelivered byte is overwritten.
            m_count = static_cast<uint32_t>(::fread(m_buffer, 1, m_bufferSize, m_fp));
            m_position = 0;
            if (m_count == 0)
                break;  // end of data or a read error
        }
        uint32_t avail = m_count - m_position;
        uint32_t n = size - done < avail ? static_cast<uint32_t>(size - done) : avail;
        memcpy(dst + done, m_buffer + m_position, n);
        m_position += n;
        done += n;
    }
    return done;
}

int64_t CUCBufferFile::ftell() {
    MX_ASSERT_RETURN(m_fp, kClosedPosition);
    int64_t pos = ftello(m_fp);
    if (pos < 0)
        return pos;
    // Reading: stream at 1000 with 800 undelivered gives 200. Writing: the buffered bytes count as
    // already in the file.
    return m_readMode ? pos - static_cast<int64_t>(m_count - m_position) : pos + m_count;
}

int CUCBufferFile::fEof() {
    MX_ASSERT_RETURN(m_fp, 1);
    if (!feof(m_fp))
        return 0;
    // A small file reaches the stream's end with the first refill, so the end is reported only
    // after the buffered bytes are delivered too.
    if (m_readMode)
        return m_position >= m_count ? 1 : 0;
    MX_ASSERT(FALSE);
    return 1;
}

RvResult CUCBufferFile::Lock(uint8_t lock, uint8_t retry) {
    MX_ASSERT_RETURN(m_fp, RV_ERROR_INVALID_ARG);
    return LockWholeFile(m_fp, lock, retry);
}

void CUCBufferFile::SetBufferSize(int size) {
    if (size < static_cast<int>(kMinBufferSize))
        size = kMinBufferSize;
    // m_buffer has a fixed size of kBufferSize, so a larger limit would let fwrite and fread run
    // past it.
    if (size > static_cast<int>(kBufferSize))
        size = kBufferSize;
    m_bufferSize = static_cast<uint32_t>(size);
}
