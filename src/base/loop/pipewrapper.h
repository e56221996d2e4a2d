// A connected pair of local stream sockets: read end, write end. Owned by one reactor.
#pragma once

#include <cstdint>

#include "base/rvresult.h"

#define OS_INVALID_HANDLE (-1)

class CPipeWrapper {
public:
    CPipeWrapper() = default;
    ~CPipeWrapper() { Close(); }
    CPipeWrapper(const CPipeWrapper&) = delete;
    CPipeWrapper& operator=(const CPipeWrapper&) = delete;

    // bufferSize (at most 65535) becomes the read end's receive and the write end's send buffer.
    RvResult Open(uint32_t bufferSize);
    RvResult Close();
    int GetReadHandle() const { return m_handles[0]; }
    int GetWriteHandle() const { return m_handles[1]; }

private:
    int m_handles[2] = {OS_INVALID_HANDLE, OS_INVALID_HANDLE};
};
