// The connection factory: every connector and acceptor of the system comes from here, wrapped
// in a thread proxy. Any framework thread; products belong to the calling thread.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "base/loop/netthreadmgr.h"
#include "net/transport/netinterface.h"

class IMsg;
class IDetectionConnector;

// Connection types: the low 16 bits are the base type, the bits of CT_ATTR_MASK attributes.
enum : uint32_t {
    CT_TCP = 1,
    CT_UDP = 2,
    CT_TCP_PROXY = 32,   // through the configured HTTP or SOCKS proxies
    CT_TCP_DETECT = 33,  // proxies first, then direct TCP
    CT_ATTR_MASK = 0xFFFF0000u,
    CT_ATTR_TP_TCP = 0x10000,
    CT_ATTR_TP_UDP = 0x40000,
    CT_TP_TCP = CT_ATTR_TP_TCP | CT_TCP,
    CT_TP_UDP = CT_ATTR_TP_UDP | CT_UDP,
};

// Makers the transport-protocol layer registers at start-up, so this layer never links upwards.
// Each takes a referenced base connector or acceptor (it adds its own reference) and returns its
// product with one reference for the caller. Until they are registered the transport-protocol
// types answer RV_ERROR_NOT_IMPLEMENTED.
struct CTPMakers {
    RvResult (*m_makeConnector)(IConnector* inBase, uint32_t inType,
                                IConnector*& outConnector) = nullptr;
    RvResult (*m_makeAcceptor)(IAcceptor* inBase, uint32_t inType, LBStrategy inLBStrategy,
                               IAcceptor*& outAcceptor) = nullptr;
};

class CTPMgr {
public:
    static CTPMgr* Instance();
    static void RegisterTPMakers(const CTPMakers& inMakers);

    RvResult Connect(uint32_t inType, IConnector*& outConnector,
                     ThreadStrategy inThreadStrategy = 0);
    RvResult Listen(uint32_t inType, IAcceptor*& outAcceptor, ThreadStrategy inThreadStrategy = 0,
                    LBStrategy inLBStrategy = LB_CALLING_THREAD);
    RvResult MConnect(IDetectionConnector*& outConnector);
    RvResult Rebind(ITransport& inTransport, pthread_t inThreadId, IMsg* inMsg);
    RvResult GetBindThreadId(ITransport& inTransport, pthread_t& outThreadId);
    RvResult GetThreadLoad(pthread_t inThreadId, uint32_t& outLoad);
    RvResult GetThreadOfLeastLoad(pthread_t& outThreadId, uint32_t* outLoad);
    RvResult GetThreadOfLeastLeadWithGroupID(const std::string& inGroupId, pthread_t& outThreadId,
                                             unsigned char inCount, uint32_t* outLoad);
    RvResult ResetGroupIDWithThread(const std::string& inGroupId);
    RvResult GetLocalIPList(std::vector<std::string>& outList);
    // The application proxy of the proxy manager.
    RvResult SetProxyInfo(const std::string& inHost, uint16_t inPort, const std::string& inUser,
                          const std::string& inPassword);
    bool HaveProxy();

private:
    RvResult CreateBaseConnector(uint32_t inType, IConnector*& outConnector);
    RvResult CreateTPConnector(uint32_t inType, IConnector*& outConnector);
    RvResult CreateBaseAcceptor(uint32_t inType, IAcceptor*& outAcceptor);
    RvResult CreateTPAcceptor(uint32_t inType, LBStrategy inLBStrategy, IAcceptor*& outAcceptor);
};
