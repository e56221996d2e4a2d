// The live control channel against the fake conference's WebSocket side: the URL, "open/" as
// the server decodes it, the greeting, the join results and their codes, lost channels with and
// without media left, the reconnect pacing, and the commands with their texts.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fakefixture.h"
#include "hostilews.h"
#include "live/control/livecontrol.h"
#include "live/player/liveplayerwrapper.h"
#include "livesink.h"
#include "net/http/websockettransport.h"
#include "support/testhost.h"

namespace {

// The wrapper's reports, recorded.
class CRecordingWrapper : public CLivePlayerWrapper {
public:
    // The overrides below replace the base class's reports with log entries, so a test can check
    // both which reports came and in what order.
    CRecordingWrapper() : CLivePlayerWrapper(3, 4, "viewer", "", 0, 0, 0, "", 0, 0) {}
    void OnJoin(RET_CODE code) override { m_log.push_back("OnJoin " + std::to_string(code)); }
    void OnJoin2() override { m_log.push_back("OnJoin2"); }
    void OnReconnecting() override { m_log.push_back("OnReconnecting"); }
    void SetUserStatus(UserStatus& s) override {
        m_log.push_back("SetUserStatus " + std::to_string(s.Get()));
    }
    std::vector<std::string> m_log;
};

// A player around the channel: reads the join result as the HTTP-FLV player does.
class CTestPlayer : public ILiveControlHost {
public:
    // SetViewer runs in the body, after the default initializer below has built m_ctl. The 11 and
    // 22 come back as siteid and userid in the fake's "ws_open" event.
    explicit CTestPlayer(const std::string& name) : m_name(name) { m_ctl.SetViewer(11, 22, name); }
    // Every text is kept before it is judged, so m_texts also counts texts that cause no action.
    // The flood test measures reading by that count.
    void OnControlText(const std::string& text) override {
        m_texts.push_back(text);
        TiXmlDocument doc;
        doc.Parse(text.c_str());
        const TiXmlElement* m = doc.FirstChildElement("module");
        const TiXmlElement* j = m ? m->FirstChildElement("JoinResult") : nullptr;
        // A join result counts only between the opening and the join. Once JoinAccepted has moved
        // the status on, further join texts are recorded and otherwise ignored.
        if (!j || m_ctl.GetPlayStatus() != CLiveControl::ST_OPENED)
            return;
        const char* result = j->Attribute("result");
        // A join result without a "result" attribute is refused just like a non-zero one. The "3"
        // of the failure cases takes this path and ends in "OnJoin 10".
        if (!result || std::string(result) != "0") {
            m_ctl.JoinRefused();
            return;
        }
        // The session must be set before JoinAccepted, because the "play/" text below is built
        // from GetSessionId. The 5 appears later as senderid in the chat commands, beside the
        // viewer's own 22 as senderId.
        m_ctl.SetSession(j->Attribute("sessionid"), 5);
        m_ctl.JoinAccepted("play/" + m_ctl.GetConfId() + "?sessionid=" + m_ctl.GetSessionId(),
                           true);
    }
    // This answer decides what a lost channel does: true makes the control reconnect by itself,
    // false makes it hand over to the wrapper.
    bool HasMediaToPlay() override { return m_media; }
    void OnControlReconnect() override { ++m_reconnects; }
    void OnControlJoined() override { ++m_joined; }
    // Leaving from inside the callback is what gives the wrapper its status back, so a failed join
    // logs the "OnJoin" code first and "SetUserStatus" second.
    void OnControlLeave() override {
        ++m_left;
        m_ctl.Leave();
    }
    IRtmpPlayerSink* GetControlSink() override { return &m_sink; }

    std::string m_name;
    // The control gets its host by pointer, so the player must stay at one address for as long as
    // it lives. The 16 is what the open test expects as jointype.
    CLiveControl m_ctl{this, "CHttpPlayer", 16, true};
    livetest::CRecordingPlayerSink m_sink;
    std::vector<std::string> m_texts;
    bool m_media = false;
    int m_reconnects = 0;
    int m_joined = 0;
    int m_left = 0;
};

// Each test gets a fake with its WebSocket side listening and shortened control times. Open then
// builds a fresh wrapper and player, and everything runs on the test's own thread, so nothing
// advances unless a wait pumps.
class ControlChannelTest : public livetest::CFakeConferenceTest {
protected:
    void SetUp() override {
        livetest::CFakeConferenceTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function. Without this
        // check the code below would talk to a fake that never started.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(1, m_fake.Control("{\"cmd\":\"ws_listen\"}").Num("ok")) << m_fake.Output();
        // ControlTimes() is shared by the whole process, so the old values are copied here and
        // written back in TearDown. Otherwise the short limits would leak into later tests.
        m_times = ControlTimes();
        ControlTimes().m_connectLimitMs = 400;
        ControlTimes().m_reconnectPaceMs = 300;
    }
    void TearDown() override {
        // The player goes before the wrapper, because its control holds the wrapper as a plain
        // pointer. The pumping that follows still runs under the short times, which are restored
        // last.
        m_player.reset();
        m_wrapper.reset();
        mxtest::PumpUntil([] { return false; }, 100);
        ControlTimes() = m_times;
    }
    // Registers and opens; the connect server carries a scheme and a port that the channel drops.
    void Open(const std::string& name = "viewer", uint8_t failover = 0) {
        m_wrapper = std::make_unique<CRecordingWrapper>();
        m_player = std::make_unique<CTestPlayer>(name);
        std::string connect = "http://" + m_fake.Host() + ":8081";
        std::string top = "top.example:9000";
        UserStatus status;
        m_player->m_ctl.RegisterWrapper(m_wrapper.get(), connect, top, failover, status);
        // The conference id carries a space and an "&", and the application data a "=", so the
        // fields only come back intact if they were encoded. A failed assertion here returns from
        // Open alone, not from the calling test.
        ASSERT_EQ(0, m_player->m_ctl.Open("conf 1&x", 2, "app=data"));
    }
    // The whole log is searched, so a line that was already reported satisfies the wait at once.
    // Waiting for a second report of the same text needs another condition.
    bool WaitLog(const std::string& line, unsigned ms = 3000) {
        return mxtest::PumpUntil(
            [&] {
                for (const auto& l : m_wrapper->m_log)
                    if (l == line)
                        return true;
                return false;
            },
            ms);
    }
    // Polls while pumping: the channel lives on this thread.
    std::vector<mxtest::CJsonValue> WaitEvents(const std::string& match, size_t n = 1,
                                               long since = 0) {
        // On a timeout the last answer is returned, however short, so callers check the size. It
        // may also hold more than n events, which is why they compare for equality.
        std::vector<mxtest::CJsonValue> got;
        mxtest::PumpUntil([&] {
            got = m_fake.Events(match, since);
            return got.size() >= n;
        });
        return got;
    }

    CControlTimes m_times;
    std::unique_ptr<CRecordingWrapper> m_wrapper;
    std::unique_ptr<CTestPlayer> m_player;
};

TEST(ControlChannelUrl, SchemeAndPortDropped) {
    const struct {
        const char* connect;
        const char* url;
    } cases[] = {
        {"http://10.1.2.3:8080", "ws://10.1.2.3/morvex_websocket"},
        {"10.1.2.3:8080", "ws://10.1.2.3/morvex_websocket"},
        {"conf.example.com", "ws://conf.example.com/morvex_websocket"},
        {"rtmp://conf.example.com/live", "ws://conf.example.com/live/morvex_websocket"},
    };
    // Only the scheme and the port go; a path stays in front of the endpoint name, as "/live" does
    // in the last case.
    for (const auto& c : cases) EXPECT_EQ(c.url, CLiveControl::WsUrl(c.connect)) << c.connect;
}

TEST_F(ControlChannelTest, OpenAsTheServerReadsItThenJoins) {
    const std::string name = "a b&c#\xED\x95\x9C\xEA\xB5\xAD";  // space, "&", "#", Korean
    Open(name);
    ASSERT_TRUE(WaitLog("OnJoin 6")) << m_fake.Output();
    auto open = WaitEvents("{\"ev\":\"ws_open\"}");
    ASSERT_EQ(1u, open.size());
    EXPECT_EQ("conf 1&x", open[0].Str("conf"));
    EXPECT_EQ("2", open[0].Str("fields.servicetype"));
    EXPECT_EQ("top.example:9000", open[0].Str("fields.topsvr"));
    EXPECT_EQ("11", open[0].Str("fields.siteid"));
    EXPECT_EQ("22", open[0].Str("fields.userid"));
    EXPECT_EQ(name, open[0].Str("fields.username"));
    EXPECT_EQ("app=data", open[0].Str("fields.userappdata"));
    EXPECT_EQ("false", open[0].Str("fields.failover"));
    EXPECT_EQ("16", open[0].Str("fields.jointype"));
    // The lookups above go by name and would miss a changed order or an added field. The key list
    // pins both.
    EXPECT_EQ(
        "[\"servicetype\",\"topsvr\",\"siteid\",\"userid\",\"username\",\"userappdata\","
        "\"failover\",\"jointype\"]",
        open[0].Json("keys"));
    EXPECT_EQ(1, m_player->m_joined);
    EXPECT_EQ(CLiveControl::ST_PLAYING, m_player->m_ctl.GetPlayStatus());
    // The first "open/" said failover=false, but a successful join sets the flag, so a later
    // reconnect announces itself with failover=true.
    EXPECT_EQ(1, m_player->m_ctl.GetFailover());
    // "play/" with the session, then the user status.
    auto play = WaitEvents("{\"ev\":\"ws_play\"}");
    ASSERT_EQ(1u, play.size());
    EXPECT_EQ("sessionid=s1", play[0].Str("query"));
    auto status = WaitEvents("{\"ev\":\"ws_cmd\"}");
    ASSERT_EQ(1u, status.size());
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><module name='ems'><focus userstatus='0' "
        "/></module>",
        status[0].Str("data"));
    // The two events were fetched separately, so the fake's sequence numbers are what prove that
    // "play/" went out before the status.
    EXPECT_LT(play[0].Num("seq"), status[0].Num("seq"));
}

TEST_F(ControlChannelTest, JoinFailuresToCodes) {
    // The codes separate three endings: 10 for an answer that refuses, 9 for no usable answer
    // within the connect limit of 400 ms, 8 for a connection lost before the greeting.
    const struct {
        const char* knobs;
        const char* drop;  // dropped by the fake once "open/" arrived
        const char* report;
    } cases[] = {
        {"\"ws_ok\":\"none\"", "", "OnJoin 10"},  // no "websocketok": refused
        {"\"ws_join\":{\"result\":\"3\"}", "", "OnJoin 10"},
        {"\"ws_ok\":\"never\"", "", "OnJoin 9"},  // silence past the connect limit
        // "websocketok" inside other text: the join result beside it is not read.
        {"\"ws_ok\":\"inside\"", "", "OnJoin 9"},
        {"\"ws_ok\":\"never\"", "drop", "OnJoin 8"},  // lost before the greeting
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.knobs);
        ASSERT_TRUE(m_fake.Control("{\"cmd\":\"reset\"}").Valid());
        ASSERT_TRUE(m_fake.Set(c.knobs));
        // Taken before Open, so the wait for "ws_open" below cannot be satisfied by an event of an
        // earlier case.
        const long since = m_fake.NextSeq();
        Open();
        // Only whether the text is empty matters. The drop waits for "ws_open", since the case is
        // about losing a connection that is already up.
        if (*c.drop) {
            ASSERT_EQ(1u, WaitEvents("{\"ev\":\"ws_open\"}", 1, since).size());
            m_fake.Control("{\"cmd\":\"ws_drop\"}");
        }
        EXPECT_TRUE(WaitLog(c.report));
        EXPECT_EQ(1, m_player->m_left);
        EXPECT_EQ(0, m_player->m_joined);
        // Reported once, then left: the wrapper got the status back.
        mxtest::PumpUntil([] { return false; }, 50);
        ASSERT_EQ(2u, m_wrapper->m_log.size()) << m_wrapper->m_log.back();
        EXPECT_EQ("SetUserStatus 0", m_wrapper->m_log[1]);
        // Both are cleared before the next Open, which replaces the wrapper first and would leave
        // an old player pointing at a destroyed one.
        m_player.reset();
        m_wrapper.reset();
    }
}

TEST_F(ControlChannelTest, LostWhilePlayingRejoinsWithFailoverAndIsPaced) {
    Open();
    ASSERT_TRUE(WaitLog("OnJoin 6"));
    // Must be set before the drop, because the control asks HasMediaToPlay when the channel is
    // lost.
    m_player->m_media = true;  // segments still to play
    m_fake.Control("{\"cmd\":\"ws_drop\"}");
    ASSERT_TRUE(WaitLog("OnJoin2"));
    EXPECT_EQ(1, m_player->m_reconnects);
    EXPECT_EQ(CLiveControl::ST_PLAYING, m_player->m_ctl.GetPlayStatus());
    EXPECT_FALSE(m_player->m_ctl.IsReconnectPlaying());
    auto opens = WaitEvents("{\"ev\":\"ws_open\"}", 2);
    ASSERT_EQ(2u, opens.size());
    EXPECT_EQ("true", opens[1].Str("fields.failover"));
    // A second loss within the pace waits for it before reconnecting.
    m_fake.Control("{\"cmd\":\"ws_drop\"}");
    opens = WaitEvents("{\"ev\":\"ws_open\"}", 3);
    ASSERT_EQ(3u, opens.size());
    const auto drops = m_fake.Events("{\"ev\":\"ws_drop\"}");
    ASSERT_EQ(2u, drops.size());
    // The gap is measured between the fake's own arrival times, with 5 ms allowed for rounding. If
    // the second open came at 1000 and its drop at 1020, the third may not come before 1295.
    EXPECT_GE(opens[2].Num("t") - opens[1].Num("t"), 300 - 5);
    // "OnJoin2" is in the log since the first rejoin, so WaitLog would return at once; the status
    // is polled instead.
    ASSERT_TRUE(mxtest::PumpUntil(
        [&] { return m_player->m_ctl.GetPlayStatus() == CLiveControl::ST_PLAYING; }));
    EXPECT_EQ(2, m_player->m_reconnects);
    EXPECT_EQ(1, m_player->m_joined);  // the play timer was never restarted
}

TEST_F(ControlChannelTest, LostWithNothingLeftHandsOverToTheWrapper) {
    Open();
    ASSERT_TRUE(WaitLog("OnJoin 6"));
    // No media is set in this test, so the loss goes to the wrapper. The raised hand gives the
    // status a value that differs from the plain one sent after the join.
    m_player->m_ctl.HandUp(1);
    m_fake.Control("{\"cmd\":\"ws_drop\"}");
    ASSERT_TRUE(WaitLog("OnReconnecting"));
    const auto& log = m_wrapper->m_log;
    ASSERT_GE(log.size(), 3u);
    // The status must be the entry directly before "OnReconnecting", so the wrapper already has
    // the raised hand when it is told to reconnect.
    EXPECT_EQ("SetUserStatus " + std::to_string(UserStatus{{0, 1}, 0}.Get()), log[log.size() - 2]);
}

TEST_F(ControlChannelTest, CommandsAsTheServerReadsThem) {
    Open("Kim <&>");
    ASSERT_TRUE(WaitLog("OnJoin 6"));
    CLiveControl& ctl = m_player->m_ctl;
    // The status sent after the join has to arrive before the sequence number is taken, or it
    // could shift the list of expected commands by one.
    ASSERT_EQ(1u, WaitEvents("{\"ev\":\"ws_cmd\"}").size());  // the status after the join
    const long since = m_fake.NextSeq();
    ctl.SetPublicChatId(77);
    // CDATA cannot contain "]]>", so the text is split inside it: "hi ]]" closes one section and
    // "> there" opens the next. The question below checks the same with the mark in another place.
    EXPECT_EQ(0, ctl.ChatToAll("hi ]]> there", "<b>rich</b>"));
    EXPECT_EQ(0, ctl.Chat("private", "", 9));
    EXPECT_EQ(0, ctl.Question("q\"1", "why]]>?"));
    EXPECT_EQ(0, ctl.VoteSubmit("<vote id='1'/>"));
    ctl.OnRollCall("rollCall", "31");
    EXPECT_EQ(0, ctl.HandleRollCall(0));
    ctl.OnRollCall("rollCall2", "31");
    // The return value is 0 here although nothing is sent, so only the list of received commands
    // shows what each call did.
    EXPECT_EQ(0, ctl.HandleRollCall(0));  // nothing sent
    EXPECT_EQ(0, ctl.HandleRollCall(1));
    // The acknowledgement writes destid without quotes, so an id with spaces in it would break the
    // XML.
    ctl.OnRollCall("rollCall2", "31 or 1=1");
    EXPECT_EQ(0, ctl.HandleRollCall(1));  // not a number: not sent
    ctl.OnMuteChat(true);
    EXPECT_EQ(10001, ctl.Chat("muted", "", 9));
    EXPECT_EQ(10001, ctl.Question("q", "muted"));
    EXPECT_EQ(0, ctl.VoteSubmit("<vote id='2'/>"));
    EXPECT_EQ(10001, ctl.HandleInvite(4, 1));
    EXPECT_EQ(0, ctl.HandleInvite(1, 0));
    ctl.SetSpeaking(1, 3);

    const char* head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    const std::string st = std::string(head) + "<module name='ems'><focus userstatus='";
    // The commands in the order sent. "ACK" stands for the roll call acknowledgement, which
    // carries a time and can only be compared up to that attribute.
    const std::vector<std::string> want = {
        std::string(head) +
            "<module name=\"groupchat\" userid=\"77\"><ems type=\"chat\" group=\"1\" "
            "groupid=\"77\" sender=\"Kim &lt;&amp;&gt;\" senderid=\"5\" senderId=\"22\">"
            "<![CDATA[hi ]]]]><![CDATA[> there]]><richtext><![CDATA[<b>rich</b>]]></richtext>"
            "</ems></module>",
        std::string(head) +
            "<module name=\"chat\" userid=\"9\"><ems type=\"chat\" group=\"0\" sender=\"Kim "
            "&lt;&amp;&gt;\" senderid=\"5\" senderId=\"22\"><![CDATA[private]]><richtext>"
            "<![CDATA[]]></richtext></ems></module>",
        std::string(head) +
            "<module name=\"qa\" userid=\"22\"><qamsg id=\"q&quot;1\" name=\"Kim &lt;&amp;&gt;\">"
            "<![CDATA[why]]]]><![CDATA[>?]]></qamsg></module>",
        "<vote id='1'/>",
        std::string(head) + "<module name='ems'><rollcall userstatus='" +
            std::to_string(UserStatus{{}, 1024}.Get()) + "' /></module>",
        st + std::to_string(UserStatus{{}, 1024}.Get()) + "' /></module>",
        std::string(head) + "<module name='ems'><rollcall userstatus='" +
            std::to_string(UserStatus{{}, 1536}.Get()) + "' /></module>",
        "ACK",
        st + std::to_string(UserStatus{{1}, 1536}.Get()) + "' /></module>",
        "<vote id='2'/>",
        st + std::to_string(UserStatus{{1}, 1536}.Get()) + "' /></module>",
        st + std::to_string(UserStatus{{1, 0, 1, 1, 1}, 1536}.Get()) + "' /></module>",
    };
    std::vector<mxtest::CJsonValue> got;
    // Calls that must send nothing are covered by this comparison too: an unwanted command would
    // arrive ahead of the last wanted one and shift the list.
    mxtest::PumpUntil([&] {
        got = m_fake.Events("{\"ev\":\"ws_cmd\"}", since);
        return got.size() >= want.size();
    });
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i] == "ACK") {
            const std::string d = got[i].Str("data");
            EXPECT_EQ(0u, d.find(std::string(head) +
                                 "<module name=\"rollCall2Ack\"><ems type=\"rollCall2Ack\" "
                                 "senderId=\"22\" destid=31 time=\""))
                << d;
            continue;
        }
        // Chats travel URL-encoded; the other commands as they stand.
        EXPECT_EQ(want[i], i < 2 ? got[i].Str("decoded") : got[i].Str("data")) << i;
    }
}

// A server that floods the joined channel with join texts is read a bounded number of texts per
// heartbeat, the rest waiting in its own socket: the host's beats stay short, and its leave
// ends the reading at once.
TEST_F(ControlChannelTest, AJoinTextFloodIsReadABoundedTurnAtATime) {
    ASSERT_EQ(1, m_fake.Control("{\"cmd\":\"ws_listen\",\"on\":false}").Num("ok"));
    livetest::CHostileWs server;
    ASSERT_TRUE(server.Start(m_fake.Host(), "flood"));
    Open();
    ASSERT_TRUE(WaitLog("OnJoin 6"));
    size_t seen = m_player->m_texts.size(), mostInABeat = 0;
    mxtest::PumpUntil(
        [&] {
            // The condition is evaluated once per beat, so the growth since its last call is what
            // one beat read: 100 texts before and 130 now make 30. Returning false keeps this
            // going for the full 2000 ms.
            mostInABeat = std::max(mostInABeat, m_player->m_texts.size() - seen);
            seen = m_player->m_texts.size();
            return false;
        },
        2000);
    EXPECT_GT(seen, size_t(CWebSocketTransport::kFramesPerTurn));  // reading goes on
    // Two turns are allowed because two heartbeats may fall between two evaluations of the
    // condition.
    EXPECT_LE(mostInABeat, size_t(2 * CWebSocketTransport::kFramesPerTurn));
    // What was sent and not yet handled: socket buffers and one read-ahead.
    constexpr long long kJoinFrame = 94;
    // The difference is bytes sent minus bytes handled, at 94 bytes a frame; 1000 texts read
    // account for 94000. The limit of 64 MiB is about 714000 such frames.
    EXPECT_LT(server.Number("sent") - static_cast<long long>(seen) * kJoinFrame, 64ll << 20);
    m_player->m_ctl.Leave();
    const size_t atLeave = m_player->m_texts.size();
    mxtest::PumpUntil([] { return false; }, 300);
    // The server is still sending, so an unchanged count after 300 ms shows that Leave stopped the
    // reading, not a lack of texts.
    EXPECT_EQ(atLeave, m_player->m_texts.size());
}

}  // namespace
