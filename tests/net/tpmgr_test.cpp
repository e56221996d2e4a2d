// The factory's table of connection types, its makers, and the detection connector.
#include <gtest/gtest.h>

#include <memory>

#include "net/transport/connectorimp.h"
#include "net/transport/tpmgr.h"
#include "net/tunnel/proxyconnector.h"
#include "net_test_support.h"

using namespace nettest;

class TPMgr : public nettest::CNetTest {};
class DetectionConnector : public nettest::CNetTest {};

TEST_F(TPMgr, ConnectionTypeTable) {
    mxtest::PumpUntil([] { return true; });
    RegisterProxyConnectors();  // done at load by the library; here the call also links them in
    struct CCase {
        uint32_t m_type;
        RvResult m_connect;
        RvResult m_listen;
    } cases[] = {
        {CT_TCP, RV_OK, RV_OK},
        {CT_UDP, RV_OK, RV_OK},
        {3, RV_ERROR_INVALID_ARG, RV_ERROR_INVALID_ARG},
        // The proxy connectors of this layer are registered; the transport protocol registers
        // its makers from the layer that owns it.
        {CT_TCP_PROXY, RV_OK, RV_ERROR_INVALID_ARG},
        {CT_TCP_DETECT, RV_OK, RV_ERROR_INVALID_ARG},
        {CT_TP_TCP, RV_ERROR_NOT_IMPLEMENTED, RV_ERROR_NOT_IMPLEMENTED},
        {CT_TP_UDP, RV_ERROR_NOT_IMPLEMENTED, RV_ERROR_NOT_IMPLEMENTED},
        {0x10002, RV_ERROR_INVALID_ARG,
         RV_ERROR_INVALID_ARG},  // UDP base without the UDP attribute
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.m_type);
        IConnector* connector = nullptr;
        EXPECT_EQ(c.m_connect, CTPMgr::Instance()->Connect(c.m_type, connector, 0));
        EXPECT_EQ(c.m_connect == RV_OK, connector != nullptr);
        if (connector)
            connector->ReleaseReference();
        IAcceptor* acceptor = nullptr;
        EXPECT_EQ(c.m_listen, CTPMgr::Instance()->Listen(c.m_type, acceptor, 0, LB_CALLING_THREAD));
        EXPECT_EQ(c.m_listen == RV_OK, acceptor != nullptr);
        if (acceptor)
            acceptor->ReleaseReference();
    }
    std::vector<std::string> ips{"kept"};
    EXPECT_EQ(RV_OK, CTPMgr::Instance()->GetLocalIPList(ips));
    EXPECT_EQ(1u, ips.size());
}

namespace {
int s_tpConnectorCalls = 0;
uint32_t s_tpType = 0;
RvResult MakeTPConnector(IConnector* inBase, uint32_t inType, IConnector*& outConnector) {
    ++s_tpConnectorCalls;
    s_tpType = inType;
    inBase->AddReference();  // the product holds its base
    outConnector = inBase;
    return RV_OK;
}
}  // namespace

TEST_F(TPMgr, TransportProtocolTypesGoThroughTheRegisteredMaker) {
    mxtest::PumpUntil([] { return true; });
    CTPMakers makers;
    makers.m_makeConnector = MakeTPConnector;
    CTPMgr::RegisterTPMakers(makers);
    IConnector* connector = nullptr;
    EXPECT_EQ(RV_OK, CTPMgr::Instance()->Connect(CT_TP_TCP, connector, 0));
    EXPECT_EQ(1, s_tpConnectorCalls);
    EXPECT_EQ(static_cast<uint32_t>(CT_TP_TCP), s_tpType);
    ASSERT_NE(nullptr, connector);
    connector->ReleaseReference();
    IAcceptor* acceptor = nullptr;
    EXPECT_EQ(RV_ERROR_NOT_IMPLEMENTED,
              CTPMgr::Instance()->Listen(CT_TP_TCP, acceptor, 0, LB_CALLING_THREAD));
    CTPMgr::RegisterTPMakers(CTPMakers());
}

TEST_F(DetectionConnector, CandidatesInTurnAndOneReport) {
    CSocatPeer echo;
    ASSERT_TRUE(echo.StartTcp(",fork", "PIPE"));
    const CNetAddress refused("127.0.0.1", static_cast<unsigned short>(mxtest::FreePort()));
    struct CCase {
        std::vector<std::pair<uint32_t, CNetAddress>> m_candidates;
        int m_result;
    } cases[] = {
        {{{CT_TCP, refused}, {CT_TCP, echo.Address()}}, RV_OK},
        {{{CT_TCP, refused}, {CT_TCP, CNetAddress("127.0.0.1", 0)}}, RV_ERROR_NETWORK_CONNECT},
        {{}, RV_ERROR_NOT_FOUND},                       // no candidate: reported, not silent
        {{{3, echo.Address()}}, RV_ERROR_INVALID_ARG},  // refused by the factory: its code
    };
    for (const CCase& c : cases) {
        IDetectionConnector* raw = nullptr;
        ASSERT_EQ(RV_OK, CTPMgr::Instance()->MConnect(raw));
        CSmartPointer<IDetectionConnector> detect(raw);
        raw->ReleaseReference();
        for (auto& candidate : c.m_candidates)
            detect->AddConnection(candidate.first, candidate.second, nullptr);
        CIndicationSink indications;
        detect->StartDetectionConnect(&indications, nullptr, std::string());
        EXPECT_EQ(0u, indications.Count());
        ASSERT_TRUE(mxtest::PumpUntil([&] { return indications.Count() == 1; }));
        mxtest::PumpUntil([] { return false; }, 150);
        ASSERT_EQ(1u, indications.Count());
        EXPECT_EQ(c.m_result, indications.m_results[0]);
        EXPECT_EQ(c.m_result == RV_OK, indications.m_transports[0].Get() != nullptr);
        EXPECT_EQ(detect.Get(), indications.m_ids[0]);
        if (indications.m_transports[0].Get())
            indications.m_transports[0]->Disconnect(0);
    }
}

TEST_F(DetectionConnector, TotalTimeoutIsSharedAndCancelStopsEverything) {
    mxtest::PumpUntil([] { return true; });
    IDetectionConnector* raw = nullptr;
    ASSERT_EQ(RV_OK, CTPMgr::Instance()->MConnect(raw));
    CSmartPointer<IDetectionConnector> detect(raw);
    raw->ReleaseReference();
    CSocatPeer echo;
    ASSERT_TRUE(echo.StartTcp(",fork", "PIPE"));
    for (int i = 0; i < 3; ++i) detect->AddConnection(CT_TCP, echo.Address(), nullptr);
    CIndicationSink indications;
    CTimeValueWrapper total(1, 0);
    detect->StartDetectionConnect(&indications, &total, std::string());
    EXPECT_EQ(333,
              static_cast<CDetectionConnector*>(detect.Get())->GetPerTimeout().GetTotalInMsec());
    detect->CancelConnect();
    mxtest::PumpUntil([] { return false; }, 300);
    EXPECT_EQ(0u, indications.Count());
}
