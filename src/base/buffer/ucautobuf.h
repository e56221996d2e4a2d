// A growable write-only byte buffer, for serialising through CByteStreamT before the bytes
// go to a file. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "base/rvresult.h"

class CDataPackage;

class CUCAutoBuf {
public:
    CUCAutoBuf();
    ~CUCAutoBuf();
    CUCAutoBuf(const CUCAutoBuf&) = delete;
    CUCAutoBuf& operator=(const CUCAutoBuf&) = delete;

    // Appends `count` bytes, growing by at least 1024 bytes at a time. RV_ERROR_OUT_OF_MEMORY with
    // nothing changed when the memory cannot grow.
    RvResult Write(const void* src, uint32_t count, uint32_t* out = nullptr);
    // Not offered: the buffer is only written. RV_ERROR_NOT_IMPLEMENTED.
    RvResult Read(void* dst, uint32_t count, uint32_t* out = nullptr, uint8_t advance = 1);

    // A copy of the data as a DUPLICATED chain that the caller frees with DestroyPackage;
    // null when there are no data.
    CDataPackage* Change2Package() const;
    // The data as a byte string.
    std::string Change2String() const;

    // The data written so far: GetLength() bytes from GetData().
    const char* GetData() const { return m_pBuffer + m_nReadOffset; }
    uint32_t GetLength() const { return m_nWriteOffset - m_nReadOffset; }
    uint32_t GetCapacity() const { return m_nCapacity; }

private:
    char* m_pBuffer;
    uint32_t m_nCapacity;
    uint32_t m_nReadOffset;  // nothing moves it: the data start at 0
    uint32_t m_nWriteOffset;
};
