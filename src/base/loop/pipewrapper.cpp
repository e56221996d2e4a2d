/*
 * Opens and closes a connected pair of local sockets: Open leaves either both ends ready or, on
 * failure, both handles invalid, and Close may be called repeatedly.
 */
#include "base/loop/pipewrapper.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log/log.h"

namespace {
constexpr uint32_t kMaxBuffer = 65535;
}

RvResult CPipeWrapper::Open(uint32_t bufferSize) {
    MX_ASSERT(m_handles[0] == OS_INVALID_HANDLE && m_handles[1] == OS_INVALID_HANDLE);
    // Non-blocking: a poster never waits on a full pair, and the reactor never blocks reading it.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_handles) != 0) {
        const int err = errno;
        m_handles[0] = m_handles[1] = OS_INVALID_HANDLE;
        MX_ERROR_TRACE("CPipeWrapper::Open, socketpair() failed! err="
                       << err << ", reason=" << strerror(err)
                       << " this=" << static_cast<const void*>(this));
        return static_cast<RvResult>(-1);
    }
    // Capped while still unsigned, so a huge request cannot turn negative in the cast: 100000
    // becomes 65535, 4096 stays.
    int size = static_cast<int>(bufferSize > kMaxBuffer ? kMaxBuffer : bufferSize);
    if (::setsockopt(m_handles[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
        MX_ERROR_TRACE("CPipeWrapper::Open, setsockopt(0) failde! err="
                       << errno << " this=" << static_cast<const void*>(this));
        MX_ERROR_TRACE("CPipeWrapper::Open,failed"
                       << " this=" << static_cast<const void*>(this));
        // Comes after the trace, since close() may overwrite errno; it gives back both
        // descriptors, so a half-configured pair is not left open.
        Close();
        return RV_ERROR_INVALID_OPERATION;
    }
    if (::setsockopt(m_handles[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0) {
        MX_ERROR_TRACE("CPipeWrapper::Open, setsockopt(1) failde! err="
                       << errno << " this=" << static_cast<const void*>(this));
        MX_ERROR_TRACE("CPipeWrapper::Open,failed"
                       << " this=" << static_cast<const void*>(this));
        Close();
        return RV_ERROR_INVALID_OPERATION;
    }
    return RV_OK;
}

// A failing close() does not keep the other end open; the result then reports the failure. Each
// handle is marked invalid even so, because a second close() of the same number could hit a
// descriptor opened since.
RvResult CPipeWrapper::Close() {
    RvResult rv = RV_OK;
    for (int& fd : m_handles) {
        if (fd == OS_INVALID_HANDLE)
            continue;
        if (::close(fd) != 0)
            rv = RV_ERROR_NETWORK_SOCKET;
        fd = OS_INVALID_HANDLE;
    }
    return rv;
}
