/*
 * Provides the unbuffered file types, the lock helper they share with CUCBufferFile, and the
 * factory that creates an object by type. CUCFileSimple hands each call to a stdio stream and
 * answers calls on a closed file with an error, zero or end of file. CUCFileMemory offers reading
 * and seeking over a string it holds, with m_position as its only cursor. In both, fopen has to
 * come before the other calls give useful results.
 */
#include "base/file/ucfilesimple.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file/ucbufferfile.h"
#include "base/log/log.h"

RvResult LockWholeFile(FILE* fp, uint8_t lock, uint8_t retry) {
    struct flock fl = {};
    // Any non-zero value asks for an exclusive lock, for which fcntl needs a descriptor open for
    // writing; 0 releases it.
    fl.l_type = lock ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;  // to the end, however long the file grows
    const int fd = fileno(fp);
    // F_SETLKW waits until the lock is free. A signal can end the wait early, and then retry
    // decides whether to wait again; it is a yes or no, not a number of attempts. The lock belongs
    // to the process, so it does not keep its own threads apart.
    int rv = fcntl(fd, F_SETLKW, &fl);
    while (retry && rv != 0 && (errno == EINTR || errno == EAGAIN)) rv = fcntl(fd, F_SETLKW, &fl);
    return rv == 0 ? RV_OK : RV_ERROR_FAILURE;
}

// ---- plain file

CUCFileSimple::~CUCFileSimple() {
    if (m_fp)
        ::fclose(m_fp);
}

RvResult CUCFileSimple::fopen(const std::string& name, const std::string& mode) {
    MX_ASSERT_RETURN(!m_fp, RV_ERROR_ALREADY_INITIALIZED);
    // Set before the attempt, so the name is kept even when opening fails.
    m_name = name;
    m_fp = ::fopen(name.c_str(), mode.c_str());
    if (!m_fp) {
        MX_WARNING_TRACE("CUCFileSimple::fopen,file=" << name << ",flag=" << mode
                                                      << ",err=" << strerror(errno));
        return RV_ERROR_OPEN_FAILED;
    }
    return RV_OK;
}

RvResult CUCFileSimple::fclose() {
    if (m_fp) {
        ::fclose(m_fp);
        // Clearing the pointer makes a second fclose harmless, keeps the destructor from closing
        // again and allows another fopen.
        m_fp = nullptr;
    }
    return RV_OK;
}

RvResult CUCFileSimple::fseek(int64_t offset, int whence) {
    if (!m_fp)
        return RV_ERROR_WRONG_STATUS;
    // The stream's own answer is not passed on: callers judge by what they then read.
    fseeko(m_fp, static_cast<off_t>(offset), whence);
    return RV_OK;
}

RvResult CUCFileSimple::fflush() {
    if (!m_fp)
        return RV_ERROR_WRONG_STATUS;
    ::fflush(m_fp);  // as for fseek: short writes show in the byte counts, not here
    return RV_OK;
}

unsigned long CUCFileSimple::fwrite(const void* data, unsigned long size) {
    if (!m_fp || !data)
        return 0;
    // The item size is 1, so the result is a number of bytes, and a short write shows as a smaller
    // number.
    return ::fwrite(data, 1, size, m_fp);
}

unsigned long CUCFileSimple::fread(void* buffer, unsigned long size) {
    if (!m_fp || !buffer)
        return 0;
    return ::fread(buffer, 1, size, m_fp);
}

int64_t CUCFileSimple::ftell() {
    if (!m_fp)
        return kClosedPosition;
    return ftello(m_fp);
}

int CUCFileSimple::fEof() {
    // A closed file counts as ended, so a loop that reads until the end stops.
    if (!m_fp)
        return 1;
    // feof turns true only after a read has run into the end, not when the last byte has just been
    // delivered.
    return feof(m_fp) ? 1 : 0;
}

RvResult CUCFileSimple::Lock(uint8_t lock, uint8_t retry) {
    MX_ASSERT_RETURN(m_fp, RV_ERROR_INVALID_ARG);
    return LockWholeFile(m_fp, lock, retry);
}

// ---- memory file

RvResult CUCFileMemory::fopen(const std::string& content, const std::string& flag) {
    MX_ASSERT_RETURN(!flag.empty(), RV_ERROR_INVALID_ARG);
    // The first argument is the content itself, not a file name. Only the first letter of the flag
    // is checked, so "r+" is accepted.
    if (flag[0] == 'a' || flag[0] == 'w')
        return RV_ERROR_NOT_IMPLEMENTED;
    m_content = content;
    // Opening again replaces the content and starts from the beginning.
    m_position = 0;
    return RV_OK;
}

RvResult CUCFileMemory::fseek(int64_t offset, int whence) {
    switch (whence) {
        case SEEK_SET:
            // The position is not checked against the content here; fread deals with one outside
            // it.
            m_position = offset;
            break;
        case SEEK_CUR:
            m_position += offset;
            break;
        case SEEK_END:
            // With 10 bytes of content, an offset of -4 gives position 6, and a read of 10 then
            // returns 4 bytes.
            m_position = static_cast<int64_t>(m_content.size()) + offset;
            break;
        default:
            return RV_ERROR_INVALID_ARG;
    }
    return RV_OK;
}

unsigned long CUCFileMemory::fread(void* buffer, unsigned long size) {
    // A position before the start reads nothing, like one past the end.
    if (!buffer || m_position < 0 || m_position >= static_cast<int64_t>(m_content.size()))
        return 0;
    // Negative positions have been turned away above, so the cast cannot wrap and left is at least
    // 1.
    size_t left = m_content.size() - static_cast<size_t>(m_position);
    size_t n = size < left ? size : left;
    memcpy(buffer, m_content.data() + m_position, n);
    m_position += static_cast<int64_t>(n);
    return n;
}

// ---- factory

IUCFile* CUCFileFactory::CreateUCFile(UC_FILE_TYPE type) {
    // The new object is not open yet and nothing here keeps hold of it: the caller takes it over
    // and calls fopen first.
    switch (type) {
        case UC_FILE_SIMPLE:
            return new CUCFileSimple;
        case UC_FILE_BUFFER:
            return new CUCBufferFile;
        case UC_FILE_MEMORY:
            return new CUCFileMemory;
    }
    // Reached when the value matches no case, so callers that pass on a number from elsewhere must
    // check for null.
    return nullptr;
}
