// Thin socket handles beneath the transports; used on the owner's thread only. None closes its
// handle on destruction: the owner calls Close.
#pragma once

#include <errno.h>
#include <sys/socket.h>

#include "base/rvresult.h"

class CNetAddress;

#define OS_INVALID_HANDLE (-1)

// Keeps errno across clean-up calls made after a failure.
class CErrnoNo {
public:
    CErrnoNo() : m_errno(errno) {}
    ~CErrnoNo() { errno = m_errno; }
    CErrnoNo(const CErrnoNo&) = delete;
    CErrnoNo& operator=(const CErrnoNo&) = delete;

private:
    int m_errno;
};

class CIPCSap {
public:
    enum { NON_BLOCK = 0 };

    int GetHandle() const { return m_handle; }
    void SetHandle(int inNew);
    // Only NON_BLOCK is a property; 0 on success, -1 otherwise.
    int Enable(int inValue) const;
    int Disable(int inValue) const;
    int Control(int inCmd, void* inArg) const;

protected:
    int m_handle = OS_INVALID_HANDLE;
};

class CSocketWrapper : public CIPCSap {
public:
    // Close-on-exec; SO_REUSEADDR when asked (not for AF_UNIX). 0, or -1 with errno kept.
    int Open(int inFamily, int inType, int inProtocol, unsigned char inReuse);
    int Close(int inReason = 0);
    int GetRemoteAddr(CNetAddress& outAddr) const;
    int GetLocalAddr(CNetAddress& outAddr) const;
    int SetOption(int inLevel, int inOption, const void* inValue, socklen_t inLen) const;
    int GetOption(int inLevel, int inOption, void* outValue, socklen_t* ioLen) const;
};

class CTcpSocket {
public:
    // An IPv4 stream socket bound to inLocal (also 0.0.0.0:0).
    int Open(unsigned char inReuse, const CNetAddress& inLocal);
    CSocketWrapper& GetSocket() { return m_socket; }
    int GetHandle() const { return m_socket.GetHandle(); }
    int Close() { return m_socket.Close(); }

private:
    CSocketWrapper m_socket;
};

class CUdpSocket {
public:
    // An IPv4 datagram socket bound to inLocal, without address reuse.
    int Open(const CNetAddress& inLocal);
    CSocketWrapper& GetSocket() { return m_socket; }
    int GetHandle() const { return m_socket.GetHandle(); }
    int Close() { return m_socket.Close(); }

private:
    CSocketWrapper m_socket;
};
