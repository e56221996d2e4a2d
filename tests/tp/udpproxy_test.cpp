// The thread proxy over a datagram connection: a datagram the socket refused is not queued
// (it is gone), while a refused reliable message waits for its OnSend.
#include <gtest/gtest.h>

#include "base/thread/threadmgr.h"
#include "net/transport/tpmgr.h"
#include "net/transport/transportimp.h"
#include "tcprig.h"

using namespace tptest;

class UdpThreadProxy : public CTPTest {};

TEST_F(UdpThreadProxy, RefusedDatagramsReturnUnqueued) {
    CThreadWrapper* here = CThreadManager::Instance()->GetCurrentThread();
    CSmartPointer<CFakeLower> lower(new CFakeLower());
    CSmartPointer<CThreadProxyTransport> proxy(
        new CThreadProxyTransport(CT_TP_UDP, lower.Get(), here, here));
    lower->OpenWithSink(proxy.Get());
    CEventSink sink;
    proxy->OpenWithSink(&sink);
    auto send = [&](DataFlag inFlag, unsigned char inChannel) {
        std::string bytes = "d";
        CDataPackage pkg(1, bytes.data(), CDataPackage::DONT_DELETE, 1);
        return proxy->SendDataByUDP(pkg, inFlag, 1, inChannel);
    };
    lower->Block();
    EXPECT_EQ(RV_ERROR_PARTIAL_DATA, send(DATA_FLAG_NORMAL, 0));
    EXPECT_EQ(RV_ERROR_PARTIAL_DATA, send(static_cast<DataFlag>(1), 1));
    lower->m_blocked = false;
    // Nothing waits for an OnSend: the next datagrams go.
    EXPECT_EQ(RV_OK, send(DATA_FLAG_NORMAL, 0));
    EXPECT_EQ(RV_OK, send(static_cast<DataFlag>(1), 1));
    EXPECT_EQ(2u, lower->m_sends.size());
    // A refused reliable message is kept and owes an OnSend.
    lower->Block();
    EXPECT_EQ(RV_OK, send(DATA_FLAG_RELIABLE, 0));
    EXPECT_EQ(RV_ERROR_PARTIAL_DATA, send(DATA_FLAG_RELIABLE, 0));
    lower->Unblock();
    Settle(20);
    EXPECT_EQ(3u, lower->m_sends.size());
    EXPECT_EQ(1, sink.m_onSend);
    proxy->Disconnect(0);
}

TEST_F(UdpThreadProxy, StreamsThroughProxiesKeepRefusedData) {
    // An even type that is still a stream: TCP through the configured proxies.
    CThreadWrapper* here = CThreadManager::Instance()->GetCurrentThread();
    CSmartPointer<CFakeLower> lower(new CFakeLower());
    CSmartPointer<CThreadProxyTransport> proxy(
        new CThreadProxyTransport(CT_TCP_PROXY, lower.Get(), here, here));
    lower->OpenWithSink(proxy.Get());
    CEventSink sink;
    proxy->OpenWithSink(&sink);
    lower->Block();
    EXPECT_EQ(RV_OK, Send(proxy.Get(), "kept"));
    EXPECT_EQ(RV_ERROR_PARTIAL_DATA, Send(proxy.Get(), "later"));
    lower->Unblock();
    Settle(20);
    ASSERT_EQ(1u, lower->m_sends.size());
    EXPECT_EQ("kept", lower->m_sends[0]);
    EXPECT_EQ(1, sink.m_onSend);
    proxy->Disconnect(0);
}
