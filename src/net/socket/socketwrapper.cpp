/*
 * Wraps the socket system calls around one stored handle, where OS_INVALID_HANDLE means closed.
 * The TCP and UDP sockets open through CSocketWrapper and then bind to the local address. When a
 * step after socket() fails, the handle is closed again and the caller gets -1 with the errno of
 * the failed step.
 */
#include "net/socket/socketwrapper.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "base/log/log.h"
#include "net/socket/netaddress.h"

void CIPCSap::SetHandle(int inNew) {
    // A handle may fill an empty slot or be cleared, but not replace another, whose descriptor
    // would be lost unclosed.
    MX_ASSERT(m_handle == OS_INVALID_HANDLE || inNew == OS_INVALID_HANDLE);
    m_handle = inNew;
}

int CIPCSap::Enable(int inValue) const {
    if (inValue != NON_BLOCK) {
        MX_ERROR_TRACE("CIPCSap::Enable, inValue=" << inValue);
        return -1;
    }
    // The current flags are read first so that the other status flags survive the write.
    int flags = fcntl(m_handle, F_GETFL, 0);
    if (flags == -1 || fcntl(m_handle, F_SETFL, flags | O_NONBLOCK) == -1) {
        return -1;
    }
    return 0;
}

int CIPCSap::Disable(int inValue) const {
    if (inValue != NON_BLOCK) {
        MX_ERROR_TRACE("CIPCSap::Disable, inValue=" << inValue);
        return -1;
    }
    int flags = fcntl(m_handle, F_GETFL, 0);
    if (flags == -1 || fcntl(m_handle, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        return -1;
    }
    return 0;
}

int CIPCSap::Control(int inCmd, void* inArg) const {
    return ioctl(m_handle, inCmd, inArg);
}

int CSocketWrapper::Open(int inFamily, int inType, int inProtocol, unsigned char inReuse) {
    // Reopening closes the descriptor held before, which would otherwise leak.
    if (m_handle != OS_INVALID_HANDLE) {
        Close();
    }
    m_handle = socket(inFamily, inType | SOCK_CLOEXEC, inProtocol);
    if (m_handle == OS_INVALID_HANDLE) {
        return -1;
    }
    if (inFamily != AF_UNIX && inReuse) {
        int one = 1;
        if (SetOption(SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) == -1) {
            // Declared before Close, so that its destructor puts back the errno of setsockopt
            // after close() may have changed it.
            CErrnoNo keep;
            Close();
            return -1;
        }
    }
    return 0;
}

int CSocketWrapper::Close(int) {
    if (m_handle == OS_INVALID_HANDLE) {
        return 0;
    }
    int rc = ::close(m_handle);
    // Cleared even when close() fails: the system may reuse the number, and a second close would
    // hit another descriptor.
    m_handle = OS_INVALID_HANDLE;
    return rc;
}

namespace {
// getpeername and getsockname fill the address the same way.
int QueryAddr(int (*query)(int, sockaddr*, socklen_t*), int handle, CNetAddress& outAddr) {
    socklen_t len = CNetAddress::GetSize();
    int rc = query(handle, reinterpret_cast<sockaddr*>(outAddr.GetWritablePtr()), &len);
    if (rc == 0) {
        // Writing the same word back clears the host name. The system call filled the sockaddr
        // directly, and with an old name left in place the address would still count as
        // unresolved.
        outAddr.SetIpNetOrder(outAddr.GetIpNetOrder());
    }
    return rc;
}
}  // namespace

int CSocketWrapper::GetRemoteAddr(CNetAddress& outAddr) const {
    return QueryAddr(::getpeername, m_handle, outAddr);
}

int CSocketWrapper::GetLocalAddr(CNetAddress& outAddr) const {
    return QueryAddr(::getsockname, m_handle, outAddr);
}

int CSocketWrapper::SetOption(int inLevel, int inOption, const void* inValue,
                              socklen_t inLen) const {
    return setsockopt(m_handle, inLevel, inOption, inValue, inLen);
}

int CSocketWrapper::GetOption(int inLevel, int inOption, void* outValue, socklen_t* ioLen) const {
    return getsockopt(m_handle, inLevel, inOption, outValue, ioLen);
}

int CTcpSocket::Open(unsigned char inReuse, const CNetAddress& inLocal) {
    if (m_socket.Open(AF_INET, SOCK_STREAM, 0, inReuse) == -1) {
        return -1;
    }
    if (bind(m_socket.GetHandle(), reinterpret_cast<const sockaddr*>(inLocal.GetPtr()),
             CNetAddress::GetSize()) == -1) {
        CErrnoNo keep;
        m_socket.Close();
        return -1;
    }
    return 0;
}

int CUdpSocket::Open(const CNetAddress& inLocal) {
    if (m_socket.Open(AF_INET, SOCK_DGRAM, 0, 0) == -1) {
        return -1;
    }
    if (bind(m_socket.GetHandle(), reinterpret_cast<const sockaddr*>(inLocal.GetPtr()),
             CNetAddress::GetSize()) == -1) {
        CErrnoNo keep;
        m_socket.Close();
        return -1;
    }
    return 0;
}
