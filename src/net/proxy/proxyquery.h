// The application's TCP redirection hook: asked by the connectors before every connect, on the
// connecting network thread. Installed by the exported SetTcpProxy.
#pragma once

class IProxyQuery {
public:
    // Target host text (name or dotted quad) and port; non-zero with a non-zero *outPort
    // redirects the connect to outHost (a buffer of kHostBufferSize bytes) and *outPort.
    virtual int QueryTcpProxy(const char* inHost, unsigned short inPort, char* outHost,
                              unsigned short* outPort) = 0;

    static constexpr unsigned kHostBufferSize = 256;
    // Written once by the application, read by the connectors.
    static IProxyQuery* s_tcp_proxy;

protected:
    ~IProxyQuery() {}
};

class CNetAddress;
// Applies the hook to ioPeer; true when it was redirected. inWho names the caller in the log.
bool ApplyTcpProxyQuery(CNetAddress& ioPeer, const char* inWho, const void* inThis);
