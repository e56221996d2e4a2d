/*
 * Writes and reads fixed-width numbers and raw bytes at the positions a CDataPackage keeps, so
 * values lie back to back in call order. The public puts and gets first check that there is a
 * package with enough free space or unread bytes, and only then hand over to Put or Get, which
 * check nothing themselves. Numbers are taken apart and rebuilt with shifts, so the result does
 * not depend on the machine's byte order. The constructor used decides whether the package is
 * owned or borrowed, and the destructor acts on that.
 */
#include "media/flashstream.h"

#include <cstring>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"

CFlashStream::CFlashStream(uint32_t capacity) {
    if (capacity == 0)
        return;  // no room: every put fails, as with a full package
    // This local package ends with the constructor, so the stream keeps a duplicate and has to
    // destroy it later.
    CDataPackage fresh(capacity, nullptr, 0, 0);
    m_data = fresh.DuplicatePackage();
    m_owned = 1;
}

CFlashStream::CFlashStream(CDataPackage& data, uint8_t duplicate) {
    if (duplicate) {
        m_data = data.DuplicatePackage();
        m_owned = 1;
    } else {
        // Borrowed: the caller's package must outlive the stream, and m_owned stays 0 so that the
        // destructor leaves it alone.
        m_data = &data;
    }
}

CFlashStream::~CFlashStream() {
    if (m_owned && m_data)
        m_data->DestroyPackage();
}

// Needs a non-null m_data; the public puts check that, and the space, before they come here.
RvResult CFlashStream::Put(const void* bytes, uint32_t len) {
    return m_data->Write(bytes, len);
}

RvResult CFlashStream::Get(void* bytes, uint32_t len) {
    return m_data->Read(bytes, len);
}

RvResult CFlashStream::PutUI8(UI8 value) {
    MX_ASSERT_RETURN(m_data && m_data->GetPackageSpace() >= sizeof(UI8), RV_ERROR_WRONG_STATUS);
    return Put(&value, 1);
}

RvResult CFlashStream::PutUI16(UI16 value, uint8_t bigEndian) {
    MX_ASSERT_RETURN(m_data && m_data->GetPackageSpace() >= sizeof(UI16), RV_ERROR_WRONG_STATUS);
    uint8_t b[2];
    // 0x1234 goes out as 12 34 with bigEndian set and as 34 12 without.
    if (bigEndian) {
        b[0] = uint8_t(value >> 8);
        b[1] = uint8_t(value);
    } else {
        b[0] = uint8_t(value);
        b[1] = uint8_t(value >> 8);
    }
    return Put(b, 2);
}

RvResult CFlashStream::PutUI24(UI32 value, uint8_t) {
    MX_ASSERT_RETURN(m_data && m_data->GetPackageSpace() >= 3, RV_ERROR_WRONG_STATUS);
    const uint8_t b[3] = {uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    return Put(b, 3);
}

RvResult CFlashStream::PutUI32(UI32 value, uint8_t bigEndian) {
    MX_ASSERT_RETURN(m_data && m_data->GetPackageSpace() >= sizeof(UI32), RV_ERROR_WRONG_STATUS);
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) {
        // As i runs from 0 to 3 the shift is 24, 16, 8, 0 for big-endian and 0, 8, 16, 24
        // otherwise.
        const int shift = bigEndian ? 24 - 8 * i : 8 * i;
        b[i] = uint8_t(value >> shift);
    }
    return Put(b, 4);
}

RvResult CFlashStream::PutDouble(double value) {
    MX_ASSERT_RETURN(m_data && m_data->GetPackageSpace() >= 8, RV_ERROR_WRONG_STATUS);
    uint64_t bits;
    // The bit pattern is copied, not converted, and then sent highest byte first: 1.0 becomes 3F
    // F0 and six zero bytes.
    std::memcpy(&bits, &value, 8);
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(bits >> (56 - 8 * i));
    return Put(b, 8);
}

RvResult CFlashStream::PutData(const void* data, uint32_t len) {
    MX_ASSERT_RETURN(m_data && m_data->GetPackageSpace() >= len, RV_ERROR_WRONG_STATUS);
    return Put(data, len);
}

RvResult CFlashStream::GetUI8(UI8& value) {
    MX_ASSERT_RETURN(m_data && m_data->GetPackageLength() >= sizeof(UI8), RV_ERROR_WRONG_STATUS);
    return Get(&value, 1);
}

RvResult CFlashStream::GetUI16(UI16& value, uint8_t bigEndian) {
    MX_ASSERT_RETURN(m_data && m_data->GetPackageLength() >= sizeof(UI16), RV_ERROR_WRONG_STATUS);
    uint8_t b[2];
    // The bytes land in a local array first, so value keeps its old content if the read fails.
    RvResult rv = Get(b, 2);
    if (RV_SUCCEEDED(rv))
        value = bigEndian ? UI16(b[0] << 8 | b[1]) : UI16(b[1] << 8 | b[0]);
    return rv;
}

RvResult CFlashStream::GetUI24(UI32& value, uint8_t) {
    MX_ASSERT_RETURN(m_data && m_data->GetPackageLength() >= 3, RV_ERROR_WRONG_STATUS);
    uint8_t b[3];
    RvResult rv = Get(b, 3);
    if (RV_SUCCEEDED(rv))
        value = UI32(b[0]) << 16 | UI32(b[1]) << 8 | b[2];
    return rv;
}

RvResult CFlashStream::GetUI32(UI32& value, uint8_t bigEndian) {
    MX_ASSERT_RETURN(m_data && m_data->GetPackageLength() >= sizeof(UI32), RV_ERROR_WRONG_STATUS);
    uint8_t b[4];
    RvResult rv = Get(b, 4);
    if (RV_SUCCEEDED(rv)) {
        value = bigEndian ? UI32(b[0]) << 24 | UI32(b[1]) << 16 | UI32(b[2]) << 8 | b[3]
                          : UI32(b[3]) << 24 | UI32(b[2]) << 16 | UI32(b[1]) << 8 | b[0];
    }
    return rv;
}

RvResult CFlashStream::GetDouble(double& value) {
    MX_ASSERT_RETURN(m_data && m_data->GetPackageLength() >= 8, RV_ERROR_WRONG_STATUS);
    uint8_t b[8];
    RvResult rv = Get(b, 8);
    if (RV_SUCCEEDED(rv)) {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = bits << 8 | b[i];
        std::memcpy(&value, &bits, 8);
    }
    return rv;
}

RvResult CFlashStream::GetData(void* buf, uint32_t len) {
    MX_ASSERT_RETURN(m_data && m_data->GetPackageLength() >= len, RV_ERROR_WRONG_STATUS);
    return Get(buf, len);
}

RvResult CFlashStream::Peek(void* buf, uint32_t len) {
    MX_ASSERT_RETURN(m_data && m_data->GetPackageLength() >= len, RV_ERROR_WRONG_STATUS);
    return m_data->Peek(buf, len);
}

bool CFlashStream::Eof(uint8_t read) const {
    if (!m_data)
        return true;
    return read ? m_data->GetPackageLength() == 0 : m_data->GetPackageSpace() == 0;
}
