/*
 * Collects bytes in one malloc block that grows by realloc, then copies the range between the two
 * offsets out as a package or string. Growth may move the block, so a pointer from GetData holds
 * only until the next Write.
 */
#include "base/buffer/ucautobuf.h"

#include <cstdlib>
#include <cstring>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"

namespace {

// The least step the buffer grows by, and its first size.
constexpr uint32_t kGrowStep = 1024;

}  // namespace

// If this allocation fails, capacity is 0 and the first non-empty Write allocates through realloc
// on null.
CUCAutoBuf::CUCAutoBuf()
    : m_pBuffer(static_cast<char*>(std::malloc(kGrowStep))),
      m_nCapacity(m_pBuffer ? kGrowStep : 0),
      m_nReadOffset(0),
      m_nWriteOffset(0) {}

CUCAutoBuf::~CUCAutoBuf() {
    std::free(m_pBuffer);
}

RvResult CUCAutoBuf::Write(const void* src, uint32_t count, uint32_t* out) {
    if (out)
        *out = 0;
    const uint64_t needed = uint64_t(m_nWriteOffset) + count;
    if (needed > m_nCapacity) {
        // Adding at least count suffices, as the write offset never exceeds capacity: from 1024
        // with 1000 used, 100 bytes give 2048, 3000 give 4024.
        const uint64_t capacity = uint64_t(m_nCapacity) + (count <= kGrowStep ? kGrowStep : count);
        if (capacity > UINT32_MAX)
            return RV_ERROR_OUT_OF_MEMORY;
        char* grown = static_cast<char*>(std::realloc(m_pBuffer, static_cast<size_t>(capacity)));
        if (!grown) {
            MX_ERROR_TRACE("CUCAutoBuf::Write, out of memory, capacity=" << capacity);
            return RV_ERROR_OUT_OF_MEMORY;
        }
        m_pBuffer = grown;
        m_nCapacity = static_cast<uint32_t>(capacity);
    }
    if (count) {
        // With a null source the bytes still count as written, but their contents are not set.
        if (src)
            std::memcpy(m_pBuffer + m_nWriteOffset, src, count);
        m_nWriteOffset += count;
    }
    if (out)
        *out = count;
    return RV_OK;
}

RvResult CUCAutoBuf::Read(void*, uint32_t, uint32_t*, uint8_t) {
    MX_ASSERT(FALSE);
    return RV_ERROR_NOT_IMPLEMENTED;
}

CDataPackage* CUCAutoBuf::Change2Package() const {
    MX_ASSERT_RETURN(m_nWriteOffset >= m_nReadOffset, nullptr);
    const uint32_t length = m_nWriteOffset - m_nReadOffset;
    if (length == 0)
        return nullptr;
    // The stack wrapper only borrows the buffer; duplicating it copies the bytes, so the result
    // outlives both.
    CDataPackage wrapped(length, m_pBuffer + m_nReadOffset, CDataPackage::DONT_DELETE, length);
    return wrapped.DuplicatePackage();
}

std::string CUCAutoBuf::Change2String() const {
    MX_ASSERT_RETURN(m_nWriteOffset >= m_nReadOffset, std::string());
    return std::string(m_pBuffer + m_nReadOffset, m_nWriteOffset - m_nReadOffset);
}
