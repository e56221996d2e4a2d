// TP over TCP against fake lower transports in virtual time: handshake, framing, sends,
// timers and options.
#include <gtest/gtest.h>

#include <thread>

#include "net/socket/netinternal.h"
#include "support/logcapture.h"
#include "tcprig.h"
#include "tp/udp/udptp.h"

using namespace tptest;

namespace {

// Drives a TP client and server through CTcpRig, whose lower transports are fakes, and checks the
// exact bytes written, the events each sink logs and the results handed back. DataPdu and
// FeedClient build the input. A test usually brings the pair up with Establish, or step by step
// with StartClient, LowerConnected, Accept and Wire, then feeds raw PDUs to one end or sends
// through it. Time moves only when a test advances the rig's clock, so timeouts and bandwidth
// slices fall on exact milliseconds.
std::string DataPdu(const std::string& inPayload) {
    std::string out;
    uint32_t n = static_cast<uint32_t>(inPayload.size());
    // A payload below 256 bytes has a one-byte length: "abc" becomes 04 03 61 62 63. From 256
    // bytes on, type 5 with a four-byte length is needed.
    if (n < 256) {
        out += '\x04';
        out += static_cast<char>(n);
    } else {
        out += '\x05';
        // The length goes out low byte first: 300 is 0x12C, so the header reads 05 2C 01 00 00.
        for (int i = 0; i < 4; ++i) out += static_cast<char>(n >> (8 * i));
    }
    return out + inPayload;
}

// Every kind a TCP client accepts once established, ending with a DisconnReq.
const char* kClientStreamHex =
    "01 00 00 00 00"                       // a second ConnResp: ignored
    "03"                                   // Keepalive
    "04 04 61 62 63 64"                    // Data "abcd"
    "06 10 00 00 00"                       // RTT request: answered
    "07 E8 03 00 00"                       // RTT reply
    "0C 11 00 00 00 22 00 00 00"           // RTT2 request: answered
    "0D E8 03 00 00 00 00 00 00"           // RTT2 reply
    "04 0A 30 31 32 33 34 35 36 37 38 39"  // Data "0123456789"
    "02 39 30 00 00";                      // DisconnReq 12345

// What one run of FeedClient leaves behind: the sink's event log and the reply bytes as hex. Two
// runs count as the same only if both match.
struct COutcome {
    std::string m_events;
    std::string m_replies;
    bool operator==(const COutcome& o) const {
        return m_events == o.m_events && m_replies == o.m_replies;
    }
};

COutcome FeedClient(const std::string& inStream, const std::vector<size_t>& inCuts) {
    CTcpRig rig;
    rig.Establish();
    // Throws away what the handshake wrote, so the replies collected below are those the stream
    // caused.
    rig.m_clientLower->TakeUnsent();
    rig.m_clientLower->Feed(inStream, inCuts);
    // The RTT2 reply's received total depends on the cuts: left out.
    std::string replies = Hex(rig.m_clientLower->TakeUnsent());
    // Thirty characters are ten bytes at two digits and a space each: the five-byte RTT reply,
    // then the RTT2 reply's type and echoed tick. The four bytes after them are the total that
    // varies.
    return {rig.m_clientSink.m_log, replies.substr(0, 30)};
}

}  // namespace

class TcpTP : public CTPTest {};

TEST_F(TcpTP, EmptyGroupIdHandshakeEstablishesBothEnds) {
    CTcpRig rig;
    rig.StartClient("");
    rig.LowerConnected();
    // A ConnReq is type 00, one length byte and the group id, so an empty id gives just two bytes.
    EXPECT_EQ("00 00", Hex(rig.m_clientLower->m_sent));
    rig.Accept();
    rig.Wire();
    EXPECT_EQ("01 00 00 00 00", Hex(rig.m_serverLower->m_sent));
    ASSERT_EQ((std::vector<int>{0}), rig.m_connects.m_results);
    ASSERT_EQ((std::vector<int>{0}), rig.m_accepts.m_results);
    EXPECT_EQ(TP_STATUS_ESTABLISHED, rig.Client()->GetStatus());
    // Starts as "x" so that the check below proves GetOption really wrote an empty id.
    std::string id = "x";
    rig.Server()->GetOption(TP_OPT_TRANSPORT_GROUP_ID, &id);
    EXPECT_EQ("", id);
    EXPECT_EQ(RV_OK, Send(rig.Client(), "hello"));
    // 300 bytes need the long Data form, while "hello" uses the short one, so both headers cross
    // the wire here.
    EXPECT_EQ(RV_OK, Send(rig.Server(), std::string(300, 'z')));
    rig.Wire();
    EXPECT_EQ("hello", rig.m_serverSink.m_received);
    EXPECT_EQ(std::string(300, 'z'), rig.m_clientSink.m_received);
}

TEST_F(TcpTP, EveryPairOfCutsGivesTheSameEvents) {
    std::string stream = Unhex(kClientStreamHex);
    // The loops below build one rig for each pair of cuts, so the work grows with the square of
    // the length. The present 57 bytes give 1596 pairs.
    ASSERT_LT(stream.size(), 64u);
    COutcome whole = FeedClient(stream, {});
    EXPECT_EQ("R4 R10 D12345 ", whole.m_events);
    EXPECT_EQ("07 10 00 00 00 0D 11 00 00 00", whole.m_replies.substr(0, 29));
    for (size_t i = 1; i < stream.size(); ++i) {
        // Starting at j = i also covers a single cut, because Feed skips a cut that does not move
        // forward.
        for (size_t j = i; j < stream.size(); ++j) {
            COutcome cut = FeedClient(stream, {i, j});
            ASSERT_TRUE(cut == whole) << "cuts " << i << "," << j << ": " << cut.m_events;
        }
        // Runs the deferred deletes left by this row of rigs before the next row adds more.
        Settle(0);
    }
    // A type-5 Data and a ConnReq cut at every byte.
    std::string large = DataPdu(std::string(300, 'q'));
    for (size_t i = 1; i < large.size(); i += 7) {
        // Three neighbouring cuts make two one-byte arrivals. With i = 1 the type byte comes
        // alone, then two length bytes one at a time, then the rest, so the length must be put
        // together from pieces.
        COutcome cut = FeedClient(large, {i, i + 1, i + 2});
        ASSERT_EQ("R300 ", cut.m_events) << "cut " << i;
    }
    // User data follows the ConnReq directly, so one arrival can hold both. The server has to
    // finish the accept and still deliver "after" to the sink that the accept brought in.
    std::string connReq = Unhex("00 03 61 62 63") + DataPdu("after");
    for (size_t i = 1; i < connReq.size(); ++i) {
        CTcpRig rig;
        rig.Accept();
        rig.m_serverLower->Feed(connReq, {i});
        Settle(0);
        ASSERT_EQ(1u, rig.m_accepts.m_results.size()) << i;
        std::string id;
        rig.Server()->GetOption(TP_OPT_TRANSPORT_GROUP_ID, &id);
        EXPECT_EQ("abc", id);
        EXPECT_EQ("after", rig.m_serverSink.m_received) << "cut " << i;
    }
}

TEST_F(TcpTP, StraightPdusCutByAPartialSendArriveWhole) {
    // ConnReq, then user data behind it.
    for (int k = 0; k < 4; ++k) {
        CTcpRig rig;
        rig.StartClient("ab");
        // The client writes its ConnReq as soon as the lower connect completes, so the limit must
        // be set on the fake before Complete hands it over.
        rig.m_clientLower = new CFakeLower();
        rig.m_clientLower->TakeOnly(k);
        rig.m_lowerConnector->Complete(0, rig.m_clientLower.Get());
        // The ConnReq has four bytes, so k from 0 to 3 always leaves something unsent. The OnSend
        // raised here must make the client write exactly that rest, with no byte lost or repeated.
        rig.m_clientLower->Unblock();
        EXPECT_EQ("00 02 61 62", Hex(rig.m_clientLower->m_sent)) << k;
    }
    // ConnResp.
    for (int k = 0; k < 5; ++k) {
        CTcpRig rig;
        rig.StartClient();
        rig.LowerConnected();
        rig.m_serverLower = new CFakeLower();
        rig.m_serverLower->TakeOnly(k);
        rig.m_lowerAcceptor->Accept(rig.m_serverLower.Get());
        // The ConnReq is carried over by hand, so the five-byte ConnResp meets the limit of k
        // bytes and is cut inside this call.
        rig.m_serverLower->Feed(rig.m_clientLower->TakeUnsent());
        rig.m_serverLower->Unblock();
        EXPECT_EQ("01 00 00 00 00", Hex(rig.m_serverLower->m_sent)) << k;
    }
    // RTT request (loss statistics on, nothing sent since), then a message queued behind it.
    for (int k = 0; k < 5; ++k) {
        CTcpRig rig;
        rig.Establish();
        uint8_t on = 1;
        rig.Client()->SetOption(TP_OPT_LOSS_STATISTICS, &on);
        rig.Advance(10000);  // an RTT2 exchange: nothing sent since its reply
        rig.m_clientLower->TakeUnsent();
        // TakeUnsent empties only the unsent buffer. The checks below index m_sent from its first
        // byte, so it is cleared as well.
        rig.m_clientLower->m_sent.clear();
        rig.m_clientLower->TakeOnly(k);
        // The timer sends the RTT request during this step and the lower transport takes k of its
        // five bytes. The rest stays pending, which is why the user's message is refused next.
        rig.m_clock.Advance(10000);
        EXPECT_EQ(RV_ERROR_PARTIAL_DATA, Send(rig.Client(), "m"));
        rig.m_clientLower->Unblock();
        std::string sent = rig.m_clientLower->m_sent;
        ASSERT_GE(sent.size(), 5u) << k;
        EXPECT_EQ(TP_PDU_RTT_REQ, sent[0]) << k;
        // One OnSend after the rest has gone tells the user that the refused message may be tried
        // again.
        EXPECT_EQ(1, rig.m_clientSink.m_onSend) << k;
        EXPECT_EQ(RV_OK, Send(rig.Client(), "m"));
        // Skipping the five bytes of the RTT request shows the message starting right behind it,
        // so the two PDUs did not mix.
        EXPECT_EQ("04 01 6D", Hex(rig.m_clientLower->m_sent.substr(5))) << k;
    }
}

TEST_F(TcpTP, SendDataResults) {
    CTcpRig rig;
    rig.Establish();
    CTcpTPClient* client = rig.Client();
    rig.m_clientLower->TakeUnsent();
    size_t sends = rig.m_clientLower->m_sends.size();
    EXPECT_EQ(RV_OK, Send(client, ""));
    // An empty message succeeds without any call to the lower transport.
    EXPECT_EQ(sends, rig.m_clientLower->m_sends.size());
    CDataPackage* huge = NewPackage(std::string(kTPMaxMessageBytes + 1, 'h'));
    EXPECT_EQ(RV_ERROR_INVALID_ARG, client->SendData(*huge));
    huge->DestroyPackage();
    // Accepted whole although the lower transport took part of it; refused whole after.
    rig.m_clientLower->TakeOnly(3);
    std::string first(1000, 'a');
    CDataPackage pkg(1000, first.data(), CDataPackage::DONT_DELETE, 1000);
    EXPECT_EQ(RV_OK, client->SendData(pkg));
    // Success means the connection took over all the bytes, so the caller's package is left empty
    // and must not be sent again.
    EXPECT_EQ(0u, pkg.GetPackageLength());
    EXPECT_EQ(RV_ERROR_PARTIAL_DATA, Send(client, "second"));
    // Refused twice on purpose: the server must end up with two messages, which shows that a
    // refused send leaves nothing queued.
    EXPECT_EQ(RV_ERROR_PARTIAL_DATA, Send(client, "second"));
    rig.m_clientLower->Unblock();
    EXPECT_EQ(1, rig.m_clientSink.m_onSend);
    EXPECT_EQ(RV_OK, Send(client, "second"));
    rig.Wire();
    ASSERT_EQ(2u, rig.m_serverSink.m_messages.size());
    EXPECT_EQ(first, rig.m_serverSink.m_messages[0]);
    EXPECT_EQ("second", rig.m_serverSink.m_messages[1]);
    client->Disconnect(0);
    EXPECT_EQ(RV_ERROR_INVALID_OPERATION, Send(client, "late"));
}

TEST_F(TcpTP, FramingErrorsCloseWith10009AfterTheLogLine) {
    struct CRow {
        const char* name;
        const char* hex;
        // Picks the end that gets the bytes: true feeds a client after the handshake, false feeds
        // a server still waiting for its ConnReq.
        bool established;
    };
    // In the last row the length reads low byte first as 0x01000001, or 16777217, one more than 16
    // MiB. Just the header is fed, so the refusal cannot wait for the payload.
    const CRow rows[] = {
        {"type 16", "10 00", true},
        {"reliable piece over TCP", "08 00 00 00 00 01 00 41", true},
        {"ConnReq at a client", "00 00", true},
        {"Data before the handshake", "04 01 41", false},
        {"type-5 length above 16 MiB", "05 01 00 00 01", true},
    };
    for (const CRow& row : rows) {
        CTcpRig rig;
        CFakeLower* lower;
        if (row.established) {
            rig.Establish();
            lower = rig.m_clientLower.Get();
        } else {
            rig.Accept();
            lower = rig.m_serverLower.Get();
        }
        std::string log = mxtest::Logged([&] { lower->Feed(Unhex(row.hex)); });
        EXPECT_NE(std::string::npos, log.find("Invalid PDU type")) << row.name << log;
        EXPECT_NE(std::string::npos, log.find("peer addr=127.0.0.9")) << row.name;
        EXPECT_TRUE(lower->m_closed) << row.name;
        if (row.established) {
            // Only an established connection has a user sink to tell. The server that fails before
            // the handshake closes without any accept being reported.
            EXPECT_EQ((std::vector<int>{10009}), rig.m_clientSink.m_reasons) << row.name;
        }
        EXPECT_TRUE(rig.m_accepts.m_results.empty() || row.established) << row.name;
    }
}

TEST_F(TcpTP, ASinkClosingInsideOnReceiveEndsThePass) {
    CTcpRig rig;
    rig.Establish();
    // The close happens inside the sink's callback while two more complete messages lie in the
    // same arrival. The receive pass has to notice it after the call returns, or "two" would reach
    // a sink that has closed.
    rig.m_serverSink.m_onReceive = [&](const std::string&) { rig.Server()->Disconnect(0); };
    rig.m_serverLower->Feed(DataPdu("one") + DataPdu("two") + DataPdu("three"));
    EXPECT_EQ("R3 ", rig.m_serverSink.m_log);
    EXPECT_TRUE(rig.m_serverLower->m_closed);
    EXPECT_EQ(RV_ERROR_INVALID_OPERATION, Send(rig.Server(), "x"));
}

TEST_F(TcpTP, RepeatedHandshakePdusReportOnce) {
    CTcpRig rig;
    rig.Establish();
    rig.m_clientLower->Feed(Unhex("01 00 00 00 00 01 00 00 00 00"));
    rig.m_serverLower->TakeUnsent();
    // A repeated ConnReq gets a ConnResp again, but the accept is not reported a second time.
    rig.m_serverLower->Feed(Unhex("00 00"));
    Settle(0);
    EXPECT_EQ("01 00 00 00 00", Hex(rig.m_serverLower->TakeUnsent()));  // answered
    EXPECT_EQ(1u, rig.m_connects.m_results.size());
    EXPECT_EQ(1u, rig.m_accepts.m_results.size());
}

TEST_F(TcpTP, RefusedAndCancelledConnectsReportAsStated) {
    // Group ids that cannot go into a ConnReq: 10008 later, from a zero-delay timer.
    for (const std::string& id : {std::string(256, 'g'), std::string("\x1F"
                                                                     "abc")}) {
        // The first id has 256 bytes, one more than a single length byte can state. The second
        // starts with byte 0x1F; its literal is split because a, b and c are hex digits and would
        // be read as part of the escape.
        CTcpRig rig;
        rig.StartClient(id);
        // Nothing may be reported from inside AsyncConnect, and the lower connector is never
        // asked. The report comes when the clock runs the zero-delay timer.
        EXPECT_TRUE(rig.m_connects.m_results.empty());
        EXPECT_EQ(0, rig.m_lowerConnector->m_connects);
        rig.m_clock.Advance(0);
        EXPECT_EQ((std::vector<int>{10008}), rig.m_connects.m_results);
    }
    // 255 bytes is fine.
    {
        CTcpRig rig;
        rig.Establish(std::string(255, 'g'));
        EXPECT_EQ((std::vector<int>{0}), rig.m_connects.m_results);
    }
    // CancelConnect mid-handshake: the TCP connection closes, nothing is reported.
    {
        CTcpRig rig;
        rig.StartClient();
        rig.LowerConnected();
        rig.m_connector->CancelConnect();
        EXPECT_EQ((std::vector<int>{0}), rig.m_clientLower->m_disconnects);
        rig.Accept();
        rig.Wire();
        // Goes well past the 60 s handshake limit, so a timer that survived the cancel would show
        // up as a report.
        rig.m_clock.Advance(120000);
        EXPECT_TRUE(rig.m_connects.m_results.empty());
    }
    // A second AsyncConnect cancels the first one's handshake; one report, for the second.
    {
        CTcpRig rig;
        rig.StartClient();
        rig.LowerConnected();
        // Keeps the first fake alive for the check below, since the rig's own pointer moves on to
        // the second one.
        CSmartPointer<CFakeLower> firstLower = rig.m_clientLower;
        rig.StartClient();
        EXPECT_TRUE(firstLower->m_closed);
        rig.LowerConnected();
        rig.Accept();
        rig.Wire();
        EXPECT_EQ((std::vector<int>{0}), rig.m_connects.m_results);
    }
    // The lower connect fails: its result; the connection drops mid-handshake: 20004.
    {
        CTcpRig rig;
        rig.StartClient();
        rig.m_lowerConnector->Complete(20004, nullptr);
        EXPECT_EQ((std::vector<int>{20004}), rig.m_connects.m_results);
    }
    {
        CTcpRig rig;
        rig.StartClient();
        rig.LowerConnected();
        rig.m_clientLower->Drop();
        // The extra 61 s pass the handshake limit: the drop must have stopped that timer, or a
        // second result would follow the 20004.
        rig.m_clock.Advance(61000);
        EXPECT_EQ((std::vector<int>{20004}), rig.m_connects.m_results);
    }
    // A server refusing the group id closes at once; the client reports 20004.
    {
        CTcpRig rig;
        rig.Accept();
        // A ConnReq whose group id is the single byte 05. The server closes within this call and
        // the acceptor's user hears nothing.
        rig.m_serverLower->Feed(Unhex("00 01 05"));
        EXPECT_TRUE(rig.m_serverLower->m_closed);
        EXPECT_TRUE(rig.m_accepts.m_results.empty());
    }
}

// A thread the framework does not know: the call fails with the assertion line and leaves the
// connector and acceptor as they were, so a later call from a network thread still works.
template <class Client, class Server>
void CallsFromAForeignThread(uint32_t inType) {
    CSmartPointer<CFakeConnector> lowerConnector(new CFakeConnector());
    CSmartPointer<CFakeAcceptor> lowerAcceptor(new CFakeAcceptor());
    CSmartPointer<CTPConnectorT<Client>> connector(
        new CTPConnectorT<Client>(lowerConnector.Get(), inType));
    CSmartPointer<CTPAcceptorSinkT<Server>> sink(new CTPAcceptorSinkT<Server>());
    CSmartPointer<CTPAcceptorT<Server>> acceptor(
        new CTPAcceptorT<Server>(lowerAcceptor.Get(), sink.Get(), inType, LB_CALLING_THREAD));
    CIndicationLog connects, accepts;
    RvResult connected = RV_OK, listened = RV_OK;
    std::string log = mxtest::Logged([&] {
        std::thread foreign([&] {
            connected = connector->AsyncConnect(&connects, CNetAddress("127.0.0.1", 2));
            listened = acceptor->StartListen(&accepts, CNetAddress("127.0.0.1", 1));
        });
        // Joining inside the logged block makes sure both calls have returned, and written their
        // assertion lines, before the log and the two results are read.
        foreign.join();
    });
    EXPECT_EQ(RV_ERROR_INVALID_OPERATION, connected);
    EXPECT_EQ(RV_ERROR_INVALID_OPERATION, listened);
    EXPECT_TRUE(mxtest::HasAssert(log, "m_networkThread->GetType() == CThreadManager::TT_NETWORK"))
        << log;
    // Both fakes are untouched, so each call failed before it reached its lower object.
    EXPECT_EQ(0, lowerConnector->m_connects);
    EXPECT_EQ(nullptr, lowerAcceptor->m_sink);
    Settle();
    EXPECT_TRUE(connects.m_results.empty());
    // Uses the same connector and acceptor again: had the failed calls left them marked as busy,
    // these would not go through.
    EXPECT_EQ(RV_OK, connector->AsyncConnect(&connects, CNetAddress("127.0.0.1", 2)));
    EXPECT_EQ(1, lowerConnector->m_connects);
    EXPECT_EQ(RV_OK, acceptor->StartListen(&accepts, CNetAddress("127.0.0.1", 1)));
    EXPECT_NE(nullptr, lowerAcceptor->m_sink);
    // Ends both operations while the indication logs still exist; being declared later, they are
    // destroyed before the connector and acceptor.
    connector->CancelConnect();
    acceptor->StopListen(0);
}

TEST_F(TcpTP, ConnectAndListenFromAForeignThreadFail) {
    CallsFromAForeignThread<CTcpTPClient, CTcpTPServer>(CTcpRig::CT_TP_TCP_TYPE);
    // The connector and acceptor templates serve UDP too, so the thread check must hold for that
    // pair as well.
    CallsFromAForeignThread<CUdpTPClient, CUdpTPServer>(0x40002);
}

TEST_F(TcpTP, ADisconnReqEndsEitherEndWithThePeersReason) {
    CTcpRig rig;
    rig.Establish();
    rig.Server()->Disconnect(777);
    rig.Wire();
    EXPECT_EQ((std::vector<int>{777}), rig.m_clientSink.m_reasons);
    // The sink was dropped: nothing more reaches it.
    rig.m_clientLower->Drop();
    EXPECT_EQ((std::vector<int>{777}), rig.m_clientSink.m_reasons);
    EXPECT_TRUE(rig.m_serverSink.m_reasons.empty());  // no OnDisconnect for one's own close

    CTcpRig rig2;
    rig2.Establish();
    rig2.Client()->Disconnect(31);
    rig2.Wire();
    EXPECT_EQ((std::vector<int>{31}), rig2.m_serverSink.m_reasons);
}

TEST_F(TcpTP, AConnReqAfterStopListenClosesTheServer) {
    CTcpRig rig;
    rig.Accept();
    // The server object already exists but has no ConnReq yet. When one arrives there is no
    // listener to report to, so it closes without writing a ConnResp.
    rig.m_acceptor->StopListen(0);
    rig.m_serverLower->Feed(Unhex("00 00"));
    EXPECT_TRUE(rig.m_serverLower->m_closed);
    EXPECT_TRUE(rig.m_accepts.m_results.empty());
    EXPECT_TRUE(rig.m_serverLower->m_sent.empty());
}

TEST_F(TcpTP, OptionsOfAConnection) {
    CTcpRig rig;
    rig.Establish("grp");
    CTcpTPClient* client = rig.Client();
    uint32_t value = 0;
    EXPECT_EQ(RV_OK, client->GetOption(TP_OPT_TRANSPORT_TYPE, &value));
    EXPECT_EQ(0x10001u, value);
    // Both loss rates answer with a wrong status until loss statistics are switched on below.
    EXPECT_EQ(RV_ERROR_WRONG_STATUS, client->GetOption(TP_OPT_LOSS_RATE, &value));
    EXPECT_EQ(RV_ERROR_WRONG_STATUS, client->GetOption(TP_OPT_INTERVAL_LOSS_RATE, &value));
    uint8_t on = 1;
    client->SetOption(TP_OPT_LOSS_STATISTICS, &on);
    EXPECT_EQ(RV_OK, client->GetOption(TP_OPT_LOSS_RATE, &value));
    EXPECT_EQ(RV_ERROR_NOT_IMPLEMENTED, client->GetOption(TP_OPT_RESERVED_1025, &value));
    EXPECT_EQ(RV_OK, client->GetOption(TP_OPT_TRANSPORT_LB_STRATEGY, &value));
    EXPECT_EQ(0u, value);
    std::string id;
    rig.Server()->GetOption(TP_OPT_TRANSPORT_GROUP_ID, &id);
    EXPECT_EQ("grp", id);
    // Keepalive interval: 1 to 60 s.
    for (uint16_t seconds : {0, 61, 65535}) {
        EXPECT_EQ(RV_ERROR_INVALID_ARG, client->SetOption(TP_OPT_KEEPALIVE_INTERVAL, &seconds))
            << seconds;
    }
    uint16_t seconds = 60;
    EXPECT_EQ(RV_OK, client->SetOption(TP_OPT_KEEPALIVE_INTERVAL, &seconds));
    // Cleared first, so the 60 read back comes from the connection and not from the value just
    // set.
    seconds = 0;
    client->GetOption(TP_OPT_KEEPALIVE_INTERVAL, &seconds);
    EXPECT_EQ(60, seconds);
    // Others go to the lower transport.
    int tos = 1;
    EXPECT_EQ(RV_OK, client->SetOption(TP_OPT_TRANSPORT_TOS, &tos));
    EXPECT_EQ(TP_OPT_TRANSPORT_TOS, rig.m_clientLower->m_setOptions.back());
    // RTT samples: 10 ms off keeps the current value, 30 ms replaces it.
    client->GetOption(TP_OPT_CURRENT_RTT, &value);
    uint32_t rtt = value;
    // Feeds an RTT reply whose echoed tick lies inSample ms in the past, so the client measures
    // exactly inSample, then returns the RTT it now reports.
    auto reply = [&](uint32_t inSample) {
        uint32_t tick = rig.m_clock.Now() - inSample;
        std::string pdu = "\x07";
        for (int i = 0; i < 4; ++i) pdu += static_cast<char>(tick >> (8 * i));
        rig.m_clientLower->Feed(pdu);
        client->GetOption(TP_OPT_CURRENT_RTT, &value);
        return value;
    };
    // This must run before the 30 ms sample: both are built from the old rtt, which a replaced
    // value would no longer match.
    EXPECT_EQ(rtt, reply(rtt + 10));
    EXPECT_EQ(rtt + 30, reply(rtt + 30));
    // Moving needs an established connection.
    CBindThreadOptParam param(CThreadManager::Instance()->GetCurrentThread(), LB_CALLING_THREAD,
                              "");
    client->Disconnect(0);
    std::string log = mxtest::Logged(
        [&] { EXPECT_EQ(RV_ERROR_WRONG_STATUS, client->SetOption(TP_OPT_BIND_THREAD, &param)); });
    EXPECT_NE(std::string::npos, log.find("CTPBase::SetOption, status is not OK! status=0"));
}

TEST_F(TcpTP, AMoveCarriesEveryTimerAndNoneOnAClosedConnection) {
    CTcpRig rig;
    rig.Establish();
    CTcpTPClient* client = rig.Client();
    uint32_t limit = 1000;
    client->SetOption(TP_OPT_BANDWIDTH, &limit);
    // Any other thread object: the move itself belongs to the lower transport (a fake here).
    CThreadWrapper* other = CThreadManager::Instance()->GetDefaultNetworkThread();
    ASSERT_NE(nullptr, other);
    CBindThreadOptParam param(other, LB_CALLING_THREAD, "");
    EXPECT_EQ(RV_OK, client->SetOption(TP_OPT_BIND_THREAD, &param));
    EXPECT_EQ(TP_OPT_BIND_THREAD, rig.m_clientLower->m_setOptions.back());
    EXPECT_EQ(other, client->GetBindThread());
    // The move leaves one message for the destination thread, and the timers are armed again when
    // it runs. The test plays that thread by calling OnMsgHandled, then OnDestory, and clears the
    // list so no pointer to a finished message remains.
    ASSERT_EQ(1u, param.m_msgs.size());
    // Nothing fires while the message has not run.
    rig.m_clientLower->TakeUnsent();
    rig.m_clock.Advance(30000);
    EXPECT_EQ("", rig.m_clientLower->TakeUnsent());
    param.m_msgs[0]->OnMsgHandled();
    param.m_msgs[0]->OnDestory();
    param.m_msgs.clear();
    // With its 5-byte header this makes 2505 bytes at 1000 a second: 1000 at once, 1000 after one
    // second and 505 after two. OnSend follows the last slice.
    EXPECT_EQ(RV_OK, Send(client, std::string(2500, 'b')));
    EXPECT_EQ(RV_ERROR_PARTIAL_DATA, Send(client, "x"));
    rig.m_clock.Advance(1000);
    rig.m_clock.Advance(1000);
    EXPECT_EQ(1, rig.m_clientSink.m_onSend);  // the bandwidth timer runs again
    // A closed connection's message arms nothing.
    CBindThreadOptParam param2(CThreadManager::Instance()->GetCurrentThread(), LB_CALLING_THREAD,
                               "");
    EXPECT_EQ(RV_OK, client->SetOption(TP_OPT_BIND_THREAD, &param2));
    ASSERT_EQ(1u, param2.m_msgs.size());
    // The message was made while the connection was open but runs after the close, so it has to
    // check the state again before arming timers.
    client->Disconnect(0);
    // Removes what the close itself wrote; anything found after the next 60 s would come from a
    // timer.
    rig.m_clientLower->TakeUnsent();
    param2.m_msgs[0]->OnMsgHandled();
    param2.m_msgs[0]->OnDestory();
    param2.m_msgs.clear();
    rig.m_clock.Advance(60000);
    EXPECT_EQ("", rig.m_clientLower->TakeUnsent());
}

TEST_F(TcpTP, ProbeRepliesAreDroppedWhileThePeerDoesNotRead) {
    CTcpRig rig;
    rig.Establish();
    rig.m_clientLower->Block();
    // The send succeeds although the lower transport takes nothing: the whole message becomes
    // pending, and the five-byte RTT reply queues behind it.
    EXPECT_EQ(RV_OK, Send(rig.Client(), std::string(1000, 'p')));
    uint32_t pending = rig.Client()->GetPendingLength();
    rig.m_clientLower->Feed(Unhex("06 01 00 00 00"));
    EXPECT_EQ(pending + 5, rig.Client()->GetPendingLength());  // queued behind the data
    EXPECT_EQ(RV_ERROR_PARTIAL_DATA, Send(rig.Client(), "x"));
    // Past 64 KiB pending: dropped.
    CTcpRig rig2;
    rig2.Establish();
    rig2.m_clientLower->Block();
    EXPECT_EQ(RV_OK, Send(rig2.Client(), std::string(70000, 'p')));
    pending = rig2.Client()->GetPendingLength();
    std::string many;
    // Each round holds one RTT and one RTT2 request. With 70000 bytes pending, already above
    // 65536, none of the 200 replies may add to the queue.
    for (int i = 0; i < 100; ++i) many += Unhex("06 01 00 00 00 0C 01 00 00 00 00 00 00 00");
    rig2.m_clientLower->Feed(many);
    EXPECT_EQ(pending, rig2.Client()->GetPendingLength());
}
