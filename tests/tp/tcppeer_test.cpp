// TP over TCP against socat peers speaking bytes written by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "base/thread/msgqueue.h"
#include "base/thread/threadwrapper.h"
#include "net/transport/tpmgr.h"
#include "support/peer.h"
#include "tcprig.h"
#include "tp/tpmakers.h"

using namespace tptest;

namespace {

// Checks TP over TCP against fixed bytes instead of the program's own encoder: socat replays or
// records files while the real connector or acceptor runs. CLockedSink gathers what the callbacks
// report, and the tests poll it through With inside PumpUntil, because callbacks may come on
// another thread. The tests cover a peer that accepts but stays silent, the client's side of the
// handshake and data, and the server's side. The fixture gives each test a temporary directory for
// its byte files.
class CLockedSink : public ITransportSink, public IAcceptorConnectorSink {
public:
    void OnReceive(CDataPackage& inData, ITransport*) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received += inData.FlattenPackage();
    }
    void OnSend(ITransport*) override {}
    void OnDisconnect(int inReason, ITransport*) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reasons.push_back(inReason);
    }
    void OnConnectIndication(int inResult, ITransport* inTransport,
                             IAcceptorConnectorId*) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_results.push_back(inResult);
        m_transport = inTransport;
        if (inTransport) {
            // Both calls run with m_mutex held, which is not recursive, so neither may call this
            // sink back on the same thread. The same holds for a function given to With.
            inTransport->OpenWithSink(this);
            inTransport->GetOption(TP_OPT_TRANSPORT_GROUP_ID, &m_groupId);
        }
    }
    template <class F>
    auto With(F inFn) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return inFn();
    }
    std::mutex m_mutex;
    std::string m_received;
    std::string m_groupId;
    std::vector<int> m_reasons;
    std::vector<int> m_results;
    CSmartPointer<ITransport> m_transport;
};

// A file that does not exist yet gives an empty string, so a test can poll for output before socat
// has created it.
std::string ReadFile(const std::string& inPath) {
    std::ifstream in(inPath, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& inPath, const std::string& inBytes) {
    std::ofstream(inPath, std::ios::binary) << inBytes;
}

CSmartPointer<IConnector> MakeConnector(ThreadStrategy inStrategy) {
    IConnector* raw = nullptr;
    EXPECT_EQ(RV_OK, CTPMgr::Instance()->Connect(CT_TP_TCP, raw, inStrategy));
    CSmartPointer<IConnector> connector(raw);
    // The smart pointer holds its own reference, so the one that came with raw is given back here;
    // otherwise the count would never reach zero.
    raw->ReleaseReference();
    return connector;
}

class TcpTPPeer : public CTPTest {
protected:
    void SetUp() override {
        CTPTest::SetUp();
        RegisterTransportProtocol();
        m_dir = mxtest::TempDir("tppeer");
    }
    void TearDown() override {
        CTPTest::TearDown();
        std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    std::string m_dir;
};

}  // namespace

TEST_F(TcpTPPeer, AListenerThatNeverSpeaksEndsByTheCallersTimeout) {
    mxtest::CPeerProcess socat;
    int port = mxtest::FreePort();
    ASSERT_TRUE(socat.Start(
        {"socat", "TCP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
         "SYSTEM:sleep 30"}));
    ASSERT_TRUE(mxtest::WaitForPort(port));
    CSmartPointer<IConnector> connector = MakeConnector(0);
    CLockedSink sink;
    CTimeValueWrapper timeout(0, 400000);
    connector->AsyncConnect(&sink, CNetAddress("127.0.0.1", static_cast<unsigned short>(port)),
                            &timeout, "g");
    ASSERT_TRUE(
        mxtest::PumpUntil([&] { return sink.With([&] { return !sink.m_results.empty(); }); }));
    // Pumps on for 200 ms so that a second indication, if one came, would show in m_results, which
    // must hold exactly one.
    mxtest::PumpUntil([] { return false; }, 200);
    EXPECT_EQ((std::vector<int>{static_cast<int>(RV_ERROR_NETWORK_CONNECT_TIMEOUT)}),
              sink.m_results);
}

TEST_F(TcpTPPeer, AClientReadsAPeerPlayingHandWrittenPdus) {
    // ConnResp, Keepalive, Data "hi", RTT request, type-5 Data of 256 x 'A'.
    std::string played = Unhex("01 00 00 00 00 03 04 02 68 69 06 01 02 03 04 05 00 01 00 00") +
                         std::string(256, 'A');
    // In the type-5 header 00 01 00 00 is the length 256, low byte first, while the 04 PDU before
    // it has a one-byte length of 2.
    WriteFile(m_dir + "/played.bin", played);
    mxtest::CPeerProcess socat;
    int port = mxtest::FreePort();
    ASSERT_TRUE(
        socat.Start({"socat", "TCP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                     "SYSTEM:cat " + m_dir + "/played.bin; cat > " + m_dir + "/heard.bin"}));
    // Without fork socat takes a single connection, so a probing connect would use it up; the test
    // waits by time instead.
    mxtest::PumpUntil([] { return false; }, 300);
    CSmartPointer<IConnector> connector = MakeConnector(0);
    CLockedSink sink;
    connector->AsyncConnect(&sink, CNetAddress("127.0.0.1", static_cast<unsigned short>(port)),
                            nullptr, "room");
    ASSERT_TRUE(mxtest::PumpUntil(
        [&] { return sink.With([&] { return sink.m_received.size() == 2 + 256; }); }));
    EXPECT_EQ((std::vector<int>{0}), sink.m_results);
    EXPECT_EQ("hi" + std::string(256, 'A'), sink.m_received);
    // The 11 bytes are 6 of ConnReq (type, length 4, "room") and 5 of RTT reply.
    mxtest::PumpUntil([&] { return ReadFile(m_dir + "/heard.bin").size() >= 11; });
    // The ConnReq, then the RTT reply echoing the tick.
    EXPECT_EQ("00 04 72 6F 6F 6D 07 01 02 03 04", Hex(ReadFile(m_dir + "/heard.bin")));
    sink.m_transport->Disconnect(0);
    sink.m_transport = nullptr;
}

TEST_F(TcpTPPeer, AServerAnswersAHandWrittenConnReq) {
    IAcceptor* raw = nullptr;
    ASSERT_EQ(RV_OK, CTPMgr::Instance()->Listen(CT_TP_TCP, raw, 1));
    CSmartPointer<IAcceptor> acceptor(raw);
    raw->ReleaseReference();
    CLockedSink sink;
    int port = mxtest::FreePort();
    ASSERT_EQ(RV_OK, acceptor->StartListen(
                         &sink, CNetAddress("127.0.0.1", static_cast<unsigned short>(port))));
    WriteFile(m_dir + "/req.bin", Unhex("00 03 61 62 63 04 03 78 79 7A"));
    std::string cmd = "socat -t 1 - TCP:127.0.0.1:" + std::to_string(port) + " < " + m_dir +
                      "/req.bin > " + m_dir + "/resp.bin";
    // Blocks the test's thread until socat exits, so the answer in resp.bin has to come from
    // another thread. The request file holds the ConnReq for "abc" and the Data "xyz" together, so
    // the data does not wait for the answer.
    ASSERT_EQ(0, std::system(cmd.c_str()));
    EXPECT_EQ("01 00 00 00 00", Hex(ReadFile(m_dir + "/resp.bin")));
    ASSERT_TRUE(
        mxtest::PumpUntil([&] { return sink.With([&] { return sink.m_received == "xyz"; }); }));
    EXPECT_EQ("abc", sink.m_groupId);
    EXPECT_EQ((std::vector<int>{0}), sink.m_results);
    struct CMsg : IMsg {
        std::function<void()> m_fn;
        RvResult OnMsgHandled() override {
            m_fn();
            return RV_OK;
        }
    };
    CMsg* msg = new CMsg();
    // The lambda refers to the local sink, so it must run before the test returns. It drops the
    // sink's transport reference on the network thread.
    msg->m_fn = [&] { sink.m_transport = nullptr; };
    CThreadManager::Instance()->GetDefaultNetworkThread()->GetMsgQueue()->Send(msg);
    acceptor->StopListen(0);
}
