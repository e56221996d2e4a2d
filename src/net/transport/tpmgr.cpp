#include "net/transport/tpmgr.h"

#include <mutex>

#include "base/buffer/datapackage.h"
#include "base/buffer/refctl.h"
#include "base/log/log.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "net/proxy/proxymgr.h"
#include "net/socket/netinternal.h"
#include "net/transport/acceptimp.h"
#include "net/transport/connectorimp.h"

namespace {

std::mutex s_makersMutex;
CTPMakers s_makers;

CTPMakers Makers() {
    std::lock_guard<std::mutex> lock(s_makersMutex);
    return s_makers;
}

bool OnNetworkThread() {
    CThreadWrapper* thread = CThreadManager::Instance()->GetCurrentThread();
    return thread && thread->GetType() == CThreadManager::TT_NETWORK;
}

}  // namespace

CTPMgr* CTPMgr::Instance() {
    // The load balancer first, so that it outlives the factory at shutdown.
    CSingletonT<CNetworkThreadManager>::Instance();
    return CSingletonT<CTPMgr>::Instance();
}

void CTPMgr::RegisterTPMakers(const CTPMakers& inMakers) {
    std::lock_guard<std::mutex> lock(s_makersMutex);
    s_makers = inMakers;
}

RvResult CTPMgr::Connect(uint32_t inType, IConnector*& outConnector,
                         ThreadStrategy inThreadStrategy) {
    MX_ASSERT(outConnector == NULL);
    IConnector* real = nullptr;
    RvResult rv =
        inType < 0x10000 ? CreateBaseConnector(inType, real) : CreateTPConnector(inType, real);
    if (rv != RV_OK) {
        if (real) {
            real->ReleaseReference();
        }
        return rv;
    }
    CThreadProxyConnector* proxy = new CThreadProxyConnector(inType, inThreadStrategy, real);
    proxy->AddReference();
    real->ReleaseReference();
    outConnector = proxy;
    return RV_OK;
}

RvResult CTPMgr::CreateBaseConnector(uint32_t inType, IConnector*& outConnector) {
    MX_ASSERT(OS_BIT_DISABLED(inType, CT_ATTR_MASK));
    switch (inType) {
        case CT_TCP:
        case CT_UDP:
        case CT_TCP_PROXY: {
            CConnectorWrapper* wrapper = new CConnectorWrapper();
            RvResult rv = wrapper->Initialize(inType);
            if (rv != RV_OK) {
                delete wrapper;
                return rv;
            }
            wrapper->AddReference();
            outConnector = wrapper;
            return RV_OK;
        }
        case CT_TCP_DETECT: {
            // Its first candidate goes through the proxy connectors.
            if (!CConnectorWrapper::HasProxyConnectorMaker()) {
                return RV_ERROR_NOT_IMPLEMENTED;
            }
            CDetectionConnector* detect = new CDetectionConnector();
            detect->AddReference();
            CNetAddress empty;
            detect->AddConnection(CT_TCP_PROXY, empty, nullptr);
            detect->AddConnection(CT_TCP, empty, nullptr);
            outConnector = detect;
            return RV_OK;
        }
        default:
            MX_ERROR_TRACE("CTPMgr::CreateBaseConnector, invalid type=" << inType);
            return RV_ERROR_INVALID_ARG;
    }
}

RvResult CTPMgr::CreateTPConnector(uint32_t inType, IConnector*& outConnector) {
    IConnector* base = nullptr;
    RvResult rv = CreateBaseConnector(inType & 0xFFFF, base);
    if (rv != RV_OK) {
        return rv;
    }
    bool tcp = (inType & 0x10001) == 0x10001;
    bool udp = !tcp && (inType & 0x40002) == 0x40002;
    if (!tcp && !udp) {
        MX_ERROR_TRACE("CTPMgr::CreateTPConnector, can't create the connector, type=" << inType);
        rv = RV_ERROR_INVALID_ARG;
    } else {
        CTPMakers makers = Makers();
        rv = makers.m_makeConnector ? makers.m_makeConnector(base, inType, outConnector)
                                    : RV_ERROR_NOT_IMPLEMENTED;
    }
    base->ReleaseReference();
    return rv;
}

RvResult CTPMgr::Listen(uint32_t inType, IAcceptor*& outAcceptor, ThreadStrategy inThreadStrategy,
                        LBStrategy inLBStrategy) {
    MX_INFO_TRACE("CTPMgr::Listen, type=" << inType << ", inThreadStrategy=" << inThreadStrategy
                                          << ", inLBStrategy=" << static_cast<int>(inLBStrategy));
    MX_ASSERT(outAcceptor == NULL);
    IAcceptor* real = nullptr;
    RvResult rv = inType < 0x10000 ? CreateBaseAcceptor(inType, real)
                                   : CreateTPAcceptor(inType, inLBStrategy, real);
    if (rv != RV_OK) {
        return rv;
    }
    CThreadProxyAcceptor* proxy =
        new CThreadProxyAcceptor(inType, inThreadStrategy, inLBStrategy, real);
    proxy->AddReference();
    real->ReleaseReference();
    outAcceptor = proxy;
    return RV_OK;
}

RvResult CTPMgr::CreateBaseAcceptor(uint32_t inType, IAcceptor*& outAcceptor) {
    MX_ASSERT(OS_BIT_DISABLED(inType, CT_ATTR_MASK));
    CAcceptorBase* acceptor = nullptr;
    if (inType == CT_TCP) {
        acceptor = new CTcpAcceptor();
    } else if (inType == CT_UDP) {
        acceptor = new CUdpAcceptor();
    } else {
        MX_ERROR_TRACE("CTPMgr::CreateBaseAcceptor, invalid type=" << inType);
        return RV_ERROR_INVALID_ARG;
    }
    acceptor->AddReference();
    outAcceptor = acceptor;
    return RV_OK;
}

RvResult CTPMgr::CreateTPAcceptor(uint32_t inType, LBStrategy inLBStrategy,
                                  IAcceptor*& outAcceptor) {
    IAcceptor* base = nullptr;
    RvResult rv = CreateBaseAcceptor(inType & 0xFFFF, base);
    if (rv != RV_OK) {
        return rv;
    }
    bool tcp = (inType & 0x10001) == 0x10001;
    bool udp = !tcp && (inType & 0x40002) == 0x40002;
    if (!tcp && !udp) {
        MX_ERROR_TRACE("CTPMgr::CreateTPAcceptor, invalid type=" << inType);
        rv = RV_ERROR_INVALID_ARG;
    } else {
        CTPMakers makers = Makers();
        rv = makers.m_makeAcceptor ? makers.m_makeAcceptor(base, inType, inLBStrategy, outAcceptor)
                                   : RV_ERROR_NOT_IMPLEMENTED;
    }
    base->ReleaseReference();
    return rv;
}

RvResult CTPMgr::MConnect(IDetectionConnector*& outConnector) {
    CDetectionConnector* detect = new CDetectionConnector();
    detect->AddReference();
    outConnector = detect;
    return RV_OK;
}

RvResult CTPMgr::GetBindThreadId(ITransport& inTransport, pthread_t& outThreadId) {
    return inTransport.GetOption(TP_OPT_BIND_THREAD, &outThreadId);
}

RvResult CTPMgr::Rebind(ITransport& inTransport, pthread_t inThreadId, IMsg* inMsg) {
    pthread_t current{};
    RvResult rv = GetBindThreadId(inTransport, current);
    if (rv != RV_OK) {
        MX_WARNING_TRACE("CTPMgr::Rebind, GetBindThreadId failed! rv="
                         << rv << " trpt=" << static_cast<const void*>(&inTransport));
        return rv;
    }
    if (IsThreadEqual(current, inThreadId)) {
        return RV_OK;
    }
    int strategy = 0;
    if (inTransport.GetOption(TP_OPT_TRANSPORT_LB_STRATEGY, &strategy) != RV_OK) {
        strategy = 0;
    }
    std::string groupId;
    if (inTransport.GetOption(TP_OPT_TRANSPORT_GROUP_ID, &groupId) != RV_OK) {
        groupId.clear();
    }
    CThreadWrapper* thread = CThreadManager::Instance()->GetNetworkThread(inThreadId);
    if (!thread) {
        MX_WARNING_TRACE("CTPMgr::RebindTransportWithThread, network thread not found! threadid="
                         << static_cast<const void*>(reinterpret_cast<void*>(inThreadId)));
        return RV_ERROR_NOT_FOUND;
    }
    CBindThreadOptParam param(thread, static_cast<LBStrategy>(strategy), groupId);
    param.AddMsg(inMsg);
    rv = inTransport.SetOption(TP_OPT_BIND_THREAD, &param);
    for (IMsg* msg : param.m_msgs) {
        msg->OnDestory();  // not taken by a move
    }
    return rv;
}

RvResult CTPMgr::GetThreadLoad(pthread_t inThreadId, uint32_t& outLoad) {
    return CSingletonT<CNetworkThreadManager>::Instance()->GetThreadLoad(inThreadId, outLoad);
}

RvResult CTPMgr::GetThreadOfLeastLoad(pthread_t& outThreadId, uint32_t* outLoad) {
    return CSingletonT<CNetworkThreadManager>::Instance()->GetThreadOfLeastLoad(outThreadId,
                                                                                outLoad);
}

RvResult CTPMgr::GetThreadOfLeastLeadWithGroupID(const std::string& inGroupId,
                                                 pthread_t& outThreadId, unsigned char inCount,
                                                 uint32_t* outLoad) {
    if (!OnNetworkThread()) {
        MX_ASSERT(OnNetworkThread());
        return RV_ERROR_WRONG_STATUS;
    }
    CSingletonT<CNetworkThreadManager>::Instance()->GetThreadOfLeastLeadWithGroupID(
        inGroupId, outThreadId, inCount != 0, outLoad);
    return RV_OK;
}

RvResult CTPMgr::ResetGroupIDWithThread(const std::string& inGroupId) {
    if (!OnNetworkThread()) {
        MX_ASSERT(OnNetworkThread());
        return RV_ERROR_WRONG_STATUS;
    }
    CSingletonT<CNetworkThreadManager>::Instance()->ResetGroupIDWithThread(inGroupId);
    return RV_OK;
}

RvResult CTPMgr::GetLocalIPList(std::vector<std::string>&) {
    return RV_OK;
}

RvResult CTPMgr::SetProxyInfo(const std::string& inHost, uint16_t inPort, const std::string& inUser,
                              const std::string& inPassword) {
    return CProxyManager::Instance()->SetApplicationProxy(inHost, inPort, inUser, inPassword);
}

bool CTPMgr::HaveProxy() {
    return CProxyManager::Instance()->HaveProxy();
}
