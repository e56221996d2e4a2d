/*
 * Connects the TCP and UDP transport templates to CTPMgr through two function pointers held in a
 * CTPMakers. Both makers pick the transport from the type bits and hand back an object that
 * already carries one reference, taken for the caller.
 */
#include "tp/tpmakers.h"

#include "net/transport/tpmgr.h"
#include "tp/tcp/tcptp.h"
#include "tp/udp/udptp.h"

namespace {

bool IsTcpType(uint32_t inType) {
    return (inType & TP_CONN_TYPE_TCP) == TP_CONN_TYPE_TCP;
}

// A type without all the TCP bits falls to UDP, so no type is refused here and RV_OK is the only
// result.
RvResult MakeConnector(IConnector* inBase, uint32_t inType, IConnector*& outConnector) {
    if (!IsTcpType(inType)) {
        CTPConnectorT<CUdpTPClient>* udp = new CTPConnectorT<CUdpTPClient>(inBase, inType);
        udp->AddReference();
        outConnector = udp;
        return RV_OK;
    }
    CTPConnectorT<CTcpTPClient>* connector = new CTPConnectorT<CTcpTPClient>(inBase, inType);
    connector->AddReference();
    outConnector = connector;
    return RV_OK;
}

RvResult MakeAcceptor(IAcceptor* inBase, uint32_t inType, LBStrategy inLBStrategy,
                      IAcceptor*& outAcceptor) {
    if (!IsTcpType(inType)) {
        // The local smart pointer holds the sink while the acceptor is built from the raw pointer;
        // after return the sink lives only by references others took.
        CSmartPointer<CTPAcceptorSinkT<CUdpTPServer>> udpSink(new CUdpTPAcceptorSink());
        CTPAcceptorT<CUdpTPServer>* udp =
            new CTPAcceptorT<CUdpTPServer>(inBase, udpSink.Get(), inType, inLBStrategy);
        udp->AddReference();
        outAcceptor = udp;
        return RV_OK;
    }
    CSmartPointer<CTPAcceptorSinkT<CTcpTPServer>> sink(new CTPAcceptorSinkT<CTcpTPServer>());
    CTPAcceptorT<CTcpTPServer>* acceptor =
        new CTPAcceptorT<CTcpTPServer>(inBase, sink.Get(), inType, inLBStrategy);
    acceptor->AddReference();
    outAcceptor = acceptor;
    return RV_OK;
}

}  // namespace

bool RegisterTransportProtocol() {
    CTPMakers makers;
    makers.m_makeConnector = &MakeConnector;
    makers.m_makeAcceptor = &MakeAcceptor;
    CTPMgr::RegisterTPMakers(makers);
    return true;
}

namespace {
const bool s_registered = RegisterTransportProtocol();
}  // namespace
