/*
 * Lets bytes in memory be read with file-style calls and handed out as packages. The bytes come
 * either from a string, copied into m_copy and wrapped, or from a package, which is duplicated;
 * both ways set the same pointer, size and position, so reading and seeking need not know which
 * was used. Opening closes what was held before, and m_wrapsCopy tells how m_data must be
 * released.
 */
#include "media/packagefile.h"

#include <cstring>
#include <new>

#include "base/buffer/datapackage.h"

CPackageFile::~CPackageFile() {
    fclose();
}

RvResult CPackageFile::fopen(const std::string& content, const std::string& mode) {
    if (mode.empty())
        return RV_ERROR_INVALID_ARG;
    // Refused before the close below, so a wrong mode leaves the current content open.
    if (mode[0] == 'w' || mode[0] == 'a')
        return RV_ERROR_NOT_IMPLEMENTED;
    fclose();
    m_copy.assign(content);  // reuses the capacity of an earlier open
    // Wrapped rather than owned: whoever shares Data() copies these bytes, which change on the
    // next open.
    m_data = new (std::nothrow) CDataPackage(uint32_t(m_copy.size()), m_copy.data(),
                                             CDataPackage::DONT_DELETE, uint32_t(m_copy.size()));
    if (!m_data)
        return RV_ERROR_OUT_OF_MEMORY;
    m_wrapsCopy = true;
    m_bytes = reinterpret_cast<const uint8_t*>(m_copy.data());
    m_size = uint32_t(m_copy.size());
    m_pos = 0;
    return RV_OK;
}

RvResult CPackageFile::Open(CDataPackage& data) {
    fclose();
    CDataPackage* dup = nullptr;
    // m_bytes has to be one contiguous run, so a chain with data beyond its first block is
    // flattened.
    if (data.GetNext() && data.GetPackageLength() > data.GetTopLevelLength()) {
        const std::string flat = data.FlattenPackage();
        CDataPackage wrap(uint32_t(flat.size()), flat.data(), CDataPackage::DONT_DELETE,
                          uint32_t(flat.size()));
        dup = wrap.DuplicateTopLevel();
    } else {
        dup = data.DuplicateTopLevel();
    }
    if (!dup)
        return RV_ERROR_OUT_OF_MEMORY;
    m_data = dup;
    m_bytes = reinterpret_cast<const uint8_t*>(dup->GetTopLevelReadPtr());
    m_size = dup->GetTopLevelLength();
    m_pos = 0;
    return RV_OK;
}

RvResult CPackageFile::fclose() {
    // The wrapper was made with new here; a duplicate goes back through DestroyPackage.
    if (m_wrapsCopy)
        delete m_data;
    else if (m_data)
        m_data->DestroyPackage();
    m_data = nullptr;
    m_wrapsCopy = false;
    m_bytes = nullptr;
    m_size = 0;
    m_pos = 0;
    return RV_OK;
}

RvResult CPackageFile::fseek(int64_t offset, int whence) {
    int64_t to;
    switch (whence) {
        case SEEK_SET:
            to = offset;
            break;
        case SEEK_CUR:
            to = m_pos + offset;
            break;
        case SEEK_END:
            to = int64_t(m_size) + offset;
            break;
        default:
            return RV_ERROR_INVALID_ARG;
    }
    // A negative target leaves the position alone. One past the end is accepted, and fread then
    // returns 0.
    if (to < 0)
        return RV_ERROR_FAILURE;
    m_pos = to;
    return RV_OK;
}

unsigned long CPackageFile::fread(void* buffer, unsigned long size) {
    if (!buffer || m_pos >= int64_t(m_size))
        return 0;
    // The check above keeps m_pos below m_size, so this cannot wrap. At 90 of 100, asking for 20
    // gives 10.
    const uint64_t left = m_size - uint64_t(m_pos);
    const unsigned long n = size < left ? size : (unsigned long)left;
    std::memcpy(buffer, m_bytes + m_pos, n);
    m_pos += int64_t(n);
    return n;
}

CDataPackage* CPackageFile::Share(uint32_t len) {
    // Bytes of m_copy change on the next open: a wrap of them is copied, not shared.
    return Window(len) ? m_data->ShareTopLevel(uint32_t(m_pos), len) : nullptr;
}
