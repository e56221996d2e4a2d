// The live player wrapper against the fake conference's balancer, with scripted players: the
// ping, the player chosen, the fallback, the reconnect, the rate switch, the IDC id.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "fakefixture.h"
#include "live/player/liveplayerwrapper.h"
#include "livesink.h"
#include "support/livepeers.h"
#include "support/testhost.h"

using livetest::CRecordingPlayerSink;

namespace {

// The makers are free functions with no fixture to reach, so the scripted players share this
// global. SetUp clears it before each test. Players append from construction to deletion, so a
// check of the last line depends on no other player going away in between.
std::vector<std::string> g_log;  // what the scripted players were asked, in order

// A player that records what it is asked and reports only when the test says.
struct CScriptedPlayer : public ILivePlayer {
    // The kind opens each log line and tells the players apart: "rtmp", "http", or "hls" followed
    // by the rate.
    std::string m_kind;
    CLivePlayerWrapper* m_wrapper = nullptr;
    CLivePlayerSettings m_settings;
    // The player made most recently, or null once that one is deleted. Tests reach the wrapper
    // through it to report as the player would.
    static CScriptedPlayer* s_last;

    CScriptedPlayer(const std::string& kind, const CLivePlayerSettings& s)
        : m_kind(kind), m_settings(s) {
        s_last = this;
        g_log.push_back(kind + " made user=" + s.m_userName);
    }
    ~CScriptedPlayer() override {
        g_log.push_back(m_kind + " deleted");
        // During a switch the new player may be made before the old one is deleted. Without this
        // test the old player's destructor would wipe the pointer to its successor.
        if (s_last == this)
            s_last = nullptr;
    }
    // Returning 0 lets each forwarded call record itself and report success in one statement.
    int Log(const std::string& what) {
        g_log.push_back(m_kind + " " + what);
        return 0;
    }
    void RegisterWrapper(CLivePlayerWrapper* w, std::string& connect, std::string& top,
                         uint8_t failover, UserStatus& status) override {
        m_wrapper = w;
        Log("register " + connect + " " + top + " " + std::to_string(failover) + " " +
            std::to_string(status.Get()));
    }
    int StartSpeaker(uint8_t, uint32_t) override { return Log("StartSpeaker"); }
    // Fails and leaves no line, so a query for the audio type cannot disturb a check of the last
    // line.
    int GetAudioType(uint8_t&) override { return int(RV_ERROR_FAILURE); }
    // The sink and the rate are left out of the line. "rtmp join 3 conf1 Weekly+call app 0" is
    // service type, conference, name, data and the HTTP flag.
    int Join(IRtmpPlayerSink*, ServiceType type, const std::string& conf, const std::string& name,
             const std::string& data, uint8_t http, RateValue) override {
        return Log("join " + std::to_string(type) + " " + conf + " " + name + " " + data + " " +
                   std::to_string(http));
    }
    int SwitchRate(RateValue r) override { return Log("SwitchRate " + std::to_string(r)); }
    int Leave(int) override { return Log("Leave"); }
    int ChatToAll(const std::string& t, const std::string& r) override {
        return Log("ChatToAll " + t + " " + r);
    }
    int Chat(const std::string& t, const std::string&, uint32_t to) override {
        return Log("Chat " + t + " " + std::to_string(to));
    }
    int Question(const std::string& id, const std::string& t) override {
        return Log("Question " + id + " " + t);
    }
    int VoteSubmit(const std::string& x) override { return Log("VoteSubmit " + x); }
    int CloseAudio(uint8_t c) override { return Log("CloseAudio " + std::to_string(c)); }
    int CloseVideo(uint8_t c) override { return Log("CloseVideo " + std::to_string(c)); }
    int HandleInvite(uint32_t, uint8_t) override { return Log("HandleInvite"); }
    int HandleRollCall(uint8_t) override { return Log("HandleRollCall"); }
    int HandUp(uint8_t) override { return Log("HandUp"); }
    int DlFileShare(const std::string&, const std::string&) override { return Log("DlFileShare"); }
    int SetIdcId(const std::string&) override { return Log("SetIdcId"); }
};
CScriptedPlayer* CScriptedPlayer::s_last = nullptr;

ILivePlayer* MakeRtmp(const CLivePlayerSettings& s) {
    return new CScriptedPlayer("rtmp", s);
}
ILivePlayer* MakeHttp(const CLivePlayerSettings& s) {
    return new CScriptedPlayer("http", s);
}
// The rate is part of the kind, so a player made for RATE_LOW logs as "hls1".
ILivePlayer* MakeHls(const CLivePlayerSettings& s, IRtmpPlayer::RateValue r) {
    return new CScriptedPlayer("hls" + std::to_string(r), s);
}

// The balancer's pings are real requests to the fake, while the players they lead to are scripted.
// A test therefore controls both ends: the reply that picks a player, and what that player then
// reports.
class LivePlayerWrapper : public livetest::CFakeConferenceTest {
protected:
    void SetUp() override {
        livetest::CFakeConferenceTest::SetUp();
        // A skip or fatal failure in the base only returns from the base's SetUp, so it has to be
        // looked at here before the rest is set up.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Setting the makers returns the former ones, which TearDown puts back. The makers and the
        // times are shared by the whole process, so a change left behind would reach later tests.
        m_makers = CLivePlayerWrapper::SetPlayerMakers({&MakeRtmp, &MakeHttp, &MakeHls});
        m_times = LiveTimes();
        // Retries start 20 ms apart and stay within 80 ms, which keeps a test with a failing
        // balancer short.
        LiveTimes().m_pingRetryMs = 20;
        LiveTimes().m_pingRetryMaxMs = 80;
        g_log.clear();
    }
    void TearDown() override {
        // The wrapper goes first, while the scripted makers and short times still apply. The
        // condition below is never true, so the pump runs its full 100 ms and lets deferred work,
        // such as the deletion of a player, finish before the shared settings change back.
        m_wrapper.reset();
        mxtest::PumpUntil([] { return false; }, 100);
        CLivePlayerWrapper::SetPlayerMakers(m_makers);
        LiveTimes() = m_times;
    }
    // Site 7 and user 8 come back in the ping as siteid=7 and userid=8. On a second call the new
    // wrapper is built before the old one is destroyed.
    void NewWrapper(const std::string& alb, const std::string& user = "viewer") {
        m_wrapper = std::make_unique<CLivePlayerWrapper>(7, 8, user, alb, 0, 0, 0, "", 0, 1);
    }
    // The replies are used up in turn, one for each ping; later pings get the default.
    void Alb(const std::string& replies, const std::string& def = "{}") {
        ASSERT_TRUE(
            m_fake.Control("{\"cmd\":\"alb\",\"replies\":" + replies + ",\"default\":" + def + "}")
                .Valid());
    }
    // Beats until the log holds `line`.
    bool WaitLog(const std::string& line, unsigned ms = 5000) {
        // The whole log is searched, from its start and for an equal line. A line that was already
        // logged satisfies the wait at once, so wait for one that only the awaited step can write.
        return mxtest::PumpUntil(
            [&] { return std::find(g_log.begin(), g_log.end(), line) != g_log.end(); }, ms);
    }
    // The count is a running total for the test, not the number of new pings: after Pings(1), the
    // next one is awaited with Pings(2). On a timeout the list is shorter, so callers assert its
    // size before they index it.
    std::vector<mxtest::CJsonValue> Pings(size_t count) {
        std::vector<mxtest::CJsonValue> got;
        mxtest::PumpUntil([&] {
            got = m_fake.Events("{\"ev\":\"alb\"}");
            return got.size() >= count;
        });
        return got;
    }
    // The space in the name is deliberate: the ping and the player's join line both carry
    // "Weekly+call".
    int Join(uint8_t http = 0, IRtmpPlayer::RateValue rate = IRtmpPlayer::RATE_NORMAL) {
        return m_wrapper->Join(&m_sink, 3, "conf1", "Weekly call", "app", http, rate);
    }

    // Declared before the wrapper and so destroyed after it, since the wrapper is given its
    // address.
    CRecordingPlayerSink m_sink;
    std::unique_ptr<CLivePlayerWrapper> m_wrapper;
    CLivePlayerMakers m_makers;
    CLiveTimes m_times;
};

}  // namespace

TEST_F(LivePlayerWrapper, PingQueryAndTheSlashBeforeIt) {
    NewWrapper(m_fake.AlbUrl());
    const std::string noSlash = m_wrapper->PingUrl();
    NewWrapper(m_fake.AlbUrl() + "/");
    EXPECT_EQ(noSlash, m_wrapper->PingUrl());
    EXPECT_NE(std::string::npos, noSlash.find(":8090/albcmd/ping?siteid=7&"));
    // A null sink and an empty conference id are refused before anything is sent: the single ping
    // counted below belongs to the valid join.
    EXPECT_EQ(int(RV_ERROR_FAILURE), m_wrapper->Join(nullptr, 3, "c", "", "", 0, {}));
    EXPECT_EQ(int(RV_ERROR_FAILURE), m_wrapper->Join(&m_sink, 3, "", "", "", 0, {}));
    ASSERT_EQ(0, Join());
    auto pings = Pings(1);
    ASSERT_EQ(1u, pings.size());
    EXPECT_EQ("/albcmd/ping", pings[0].Str("path"));
    EXPECT_EQ(
        "[\"siteid\",\"confid\",\"servicetype\",\"userid\",\"confname\",\"failover\","
        "\"public\",\"idc\"]",
        pings[0].Json("keys"));
    // A parameter without a value is still written, as the empty idc at the end shows.
    EXPECT_EQ(
        "siteid=7&confid=conf1&servicetype=3&userid=8&confname=Weekly+call&failover="
        "false&public=true&idc=",
        pings[0].Str("query"));
    // Bytes that would change a query are encoded in the conference and IDC ids.
    NewWrapper(m_fake.AlbUrl());
    m_wrapper->SetIdcId("x=y&z");
    m_wrapper->Join(&m_sink, 3, "a&b c#1", "", "", 0, {});
    // The ids write a space as %20, unlike the conference name, which writes it as a plus sign.
    EXPECT_NE(std::string::npos, m_wrapper->PingUrl().find("confid=a%26b%20c%231&"));
    EXPECT_NE(std::string::npos, m_wrapper->PingUrl().find("&idc=x%3Dy%26z"));
    pings = Pings(2);
    ASSERT_EQ(2u, pings.size());
    // The fake decodes the query, so getting the original text back shows that the separators
    // inside the ids did not split a field.
    EXPECT_EQ("a&b c#1", pings[1].Str("fields.confid"));
    EXPECT_EQ("x=y&z", pings[1].Str("fields.idc"));
}

TEST_F(LivePlayerWrapper, RefusalsToJoinCodes) {
    // A refusal that would give 12, nested past the parsers' depth: refused whole.
    std::string deep = "{\"body\":\"<PingResult result='failed' reason='5'>";
    for (int i = 0; i < 5000; ++i) deep += "<a>";
    for (int i = 0; i < 5000; ++i) deep += "</a>";
    deep += "</PingResult>\"}";
    // Reason 5 gives 12, reasons 3 and 6 give 11. Any other reason, a missing one, or a body that
    // cannot be read as a ping result gives 8.
    struct {
        std::string reply;
        int code;
    } rows[] = {
        {"{\"result\":\"failed\",\"reason\":\"5\"}", 12},
        {"{\"result\":\"failed\",\"reason\":\"3\"}", 11},
        {"{\"result\":\"failed\",\"reason\":\"6\"}", 11},
        {"{\"result\":\"failed\",\"reason\":\"4\"}", 8},
        {"{\"result\":\"failed\",\"reason\":\"7\"}", 8},
        {"{\"result\":\"failed\"}", 8},
        {"{\"body\":\"<other/>\"}", 8},
        {"{\"body\":\"\\u00ff\"}", 8},
        {deep, 8},
    };
    for (const auto& row : rows) {
        // Only the start of the reply is traced, because the nested one is over 35,000 characters
        // long.
        SCOPED_TRACE(row.reply.substr(0, 80));
        // The sink outlives the wrapper of each row, so lines of the row before would end the wait
        // below too early.
        m_sink.m_lines.clear();
        Alb("[" + row.reply + "]");
        NewWrapper(m_fake.AlbUrl());
        ASSERT_EQ(0, Join());
        ASSERT_TRUE(mxtest::PumpUntil([&] { return !m_sink.m_lines.empty(); }));
        // The text after the code is the IDC id, empty here, which is why the line ends in a
        // space.
        EXPECT_EQ(std::vector<std::string>{"OnJoin " + std::to_string(row.code) + " "},
                  m_sink.m_lines);
        EXPECT_EQ(nullptr, m_wrapper->GetPlayer());
    }
    // Not one row made a player, not even for a moment: making one would have logged a line.
    EXPECT_TRUE(g_log.empty());
    // The host may destroy the wrapper inside that report.
    Alb("[{\"result\":\"failed\",\"reason\":\"5\"}]");
    NewWrapper(m_fake.AlbUrl());
    // The wrapper is destroyed while its own report is still running, so nothing after that report
    // may touch its members.
    m_sink.m_onLine = [&](const std::string&) { m_wrapper.reset(); };
    ASSERT_EQ(0, Join());
    EXPECT_TRUE(mxtest::PumpUntil([&] { return !m_wrapper; }));
    m_sink.m_onLine = nullptr;
}

TEST_F(LivePlayerWrapper, PlayerChosenByTheReplyAndTheHost) {
    // The forcehttp value counts only in lower case: "true" selects HTTP, "TRUE" leaves RTMP. The
    // host's flag selects HTTP by itself, and a low rate selects HLS even when the reply forces
    // HTTP.
    struct {
        const char* reply;
        uint8_t http;
        IRtmpPlayer::RateValue rate;
        const char* kind;
    } rows[] = {
        {"{\"result\":\"succeeded\",\"connectsvr\":\"10.0.0.5\",\"topsvr\":\"t1\"}", 0,
         IRtmpPlayer::RATE_NORMAL, "rtmp"},
        {"{\"result\":\"succeeded\",\"forcehttp\":\"true\"}", 0, IRtmpPlayer::RATE_NORMAL, "http"},
        {"{\"result\":\"succeeded\",\"forcehttp\":\"TRUE\"}", 0, IRtmpPlayer::RATE_NORMAL, "rtmp"},
        {"{\"result\":\"succeeded\"}", 1, IRtmpPlayer::RATE_NORMAL, "http"},
        {"{\"result\":\"succeeded\",\"forcehttp\":\"true\"}", 0, IRtmpPlayer::RATE_LOW, "hls1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reply);
        // The former row's player may be deleted a little after its wrapper. Pumping before the
        // log is cleared keeps its "deleted" line out of this row, so index 0 is the new player's
        // first line.
        m_wrapper.reset();
        mxtest::PumpUntil([] { return false; }, 20);
        g_log.clear();
        Alb(std::string("[") + row.reply + "]");
        NewWrapper(m_fake.AlbUrl(), "ann\xED\xA0\xBD\xED\xB8\x80");
        ASSERT_EQ(0, Join(row.http, row.rate));
        const std::string kind = row.kind;
        // The flag passed on is the host's own: a player forced to HTTP by the reply still gets 0
        // here.
        ASSERT_TRUE(WaitLog(kind + " join 3 conf1 Weekly+call app " + std::to_string(row.http)));
        // In a user name the emoji becomes a single "*", whereas chat text gets "[Emoji]".
        EXPECT_EQ(kind + " made user=ann*", g_log[0]);
        if (kind == "rtmp" && std::string(row.reply).find("10.0.0.5") != std::string::npos) {
            EXPECT_EQ("rtmp register 10.0.0.5 t1 0 0", g_log[1]);
        }
    }
}

TEST_F(LivePlayerWrapper, FallbackReconnectAndStatus) {
    NewWrapper(m_fake.AlbUrl());
    m_wrapper->CloseAudio(1);  // before the join: applied once the player plays
    ASSERT_EQ(0, Join());
    ASSERT_TRUE(WaitLog("rtmp join 3 conf1 Weekly+call app 0"));
    // Kept in a local because s_last moves on as soon as the next player is made.
    CScriptedPlayer* rtmp = CScriptedPlayer::s_last;
    ASSERT_TRUE(rtmp);
    // The RTMP player gives up: HTTP-FLV without failover; the host hears nothing of it, and the
    // RTMP player goes only after its own call returned.
    rtmp->m_wrapper->OnJoin(RET_CONNECT_FAILED);
    EXPECT_EQ("rtmp Leave", g_log.back());
    ASSERT_TRUE(WaitLog("rtmp deleted"));
    // The fallback passes 1 although the host joined with 0.
    ASSERT_TRUE(WaitLog("http join 3 conf1 Weekly+call app 1"));
    auto pings = Pings(2);
    ASSERT_EQ(2u, pings.size());
    EXPECT_EQ("false", pings[1].Str("fields.failover"));
    EXPECT_TRUE(m_sink.m_lines.empty());

    CScriptedPlayer* http = CScriptedPlayer::s_last;
    http->m_wrapper->OnJoin(RET_JOINED);
    // The call made before any player existed was held back and is the last thing asked of the
    // player once it has joined.
    EXPECT_EQ("http CloseAudio 1", g_log.back());
    EXPECT_EQ(std::vector<std::string>{"OnJoin 6 "}, m_sink.m_lines);
    // It loses its server: the host hears it, the next ping has failover and the host's own
    // choice (RTMP), and the next player gets the status the last one reported.
    UserStatus status;
    status.m_flags[1] = 1;
    // Flag 1 of the status shows up as 32768 in the next player's register line.
    http->m_wrapper->SetUserStatus(status);
    http->m_wrapper->OnReconnecting();
    EXPECT_EQ("OnReconnecting", m_sink.m_lines.back());
    // The new RTMP player: failover set, the status the last player reported.
    ASSERT_TRUE(mxtest::PumpUntil([] {
        // The first RTMP player also logged a register line, ending in " 0 0", so the search needs
        // the failover and status at the end as well as the prefix.
        return std::any_of(g_log.begin(), g_log.end(), [](const std::string& l) {
            return l.rfind("rtmp register", 0) == 0 && l.find(" 1 32768") != std::string::npos;
        });
    }));
    pings = Pings(3);
    ASSERT_EQ(3u, pings.size());
    EXPECT_EQ("true", pings[2].Str("fields.failover"));
    ASSERT_TRUE(WaitLog("http deleted"));

    // A rate switch moves to HLS, whose join results the host no longer hears.
    ASSERT_EQ(0, m_wrapper->SwitchRate(IRtmpPlayer::RATE_LOW));
    ASSERT_TRUE(WaitLog("hls1 join 3 conf1 Weekly+call app 0"));
    const size_t heard = m_sink.m_lines.size();
    CScriptedPlayer::s_last->m_wrapper->OnJoin(RET_JOINED);
    EXPECT_EQ(heard, m_sink.m_lines.size());
    // HLS handles every further switch itself: going back to RATE_NORMAL is passed to the running
    // player and makes no new one.
    EXPECT_EQ(0, m_wrapper->SwitchRate(IRtmpPlayer::RATE_NORMAL));
    EXPECT_EQ("hls1 SwitchRate 0", g_log.back());
}

TEST_F(LivePlayerWrapper, IdcIdAndNetworkChanges) {
    NewWrapper(m_fake.AlbUrl());
    m_wrapper->ClearIdcId();  // no join: only the id goes
    m_wrapper->SetIdcId("idc1");
    // Only the first ping is answered with an id; later ones get the default, which names none.
    Alb("[{\"result\":\"succeeded\",\"idcid\":\"idc2\"}]", "{\"result\":\"succeeded\"}");
    ASSERT_EQ(0, Join());
    ASSERT_TRUE(WaitLog("rtmp join 3 conf1 Weekly+call app 0"));
    auto pings = Pings(1);
    ASSERT_EQ(1u, pings.size());
    EXPECT_EQ("idc1", pings[0].Str("fields.idc"));
    CScriptedPlayer::s_last->m_wrapper->OnJoin(RET_JOINED);
    // The id from the reply has replaced "idc1" and reaches the host with the join result.
    EXPECT_EQ("OnJoin 6 idc2", m_sink.m_lines.back());
    // Neither an empty id nor the one already in use causes a ping, so the total stays at 1 after
    // the wait. A different id, or clearing it while joined, asks the balancer again.
    m_wrapper->SetIdcId("");
    m_wrapper->SetIdcId("idc2");
    mxtest::PumpUntil([] { return false; }, 100);
    EXPECT_EQ(1u, m_fake.Events("{\"ev\":\"alb\"}").size());
    m_wrapper->SetIdcId("idc3");
    pings = Pings(2);
    ASSERT_EQ(2u, pings.size());
    EXPECT_EQ("idc3", pings[1].Str("fields.idc"));
    m_wrapper->ClearIdcId();
    pings = Pings(3);
    ASSERT_EQ(3u, pings.size());
    EXPECT_EQ("", pings[2].Str("fields.idc"));
    // After Leave a network change only clears the id.
    m_wrapper->Leave(0);
    m_wrapper->ClearIdcId();
    mxtest::PumpUntil([] { return false; }, 100);
    EXPECT_EQ(3u, m_fake.Events("{\"ev\":\"alb\"}").size());
}

TEST_F(LivePlayerWrapper, AnUnreachableBalancerIsAskedAgainLessOften) {
    LiveTimes().m_pingRetryMs = 50;  // far enough apart to tell under a loaded machine
    LiveTimes().m_pingRetryMaxMs = 400;
    // Three failures and then the default make exactly four pings, which leaves three gaps to
    // compare.
    Alb("[{\"status\":500},{\"status\":500},{\"status\":500}]", "{\"result\":\"succeeded\"}");
    NewWrapper(m_fake.AlbUrl());
    ASSERT_EQ(0, Join());
    ASSERT_TRUE(WaitLog("rtmp join 3 conf1 Weekly+call app 0"));
    auto pings = m_fake.Events("{\"ev\":\"alb\"}");
    ASSERT_EQ(4u, pings.size());
    // The first gap is compared with the third, not with fixed lengths: 50 ms against 200 ms
    // leaves room for delays of the machine.
    const double first = pings[1].Num("t") - pings[0].Num("t");
    const double third = pings[3].Num("t") - pings[2].Num("t");
    EXPECT_GT(third, first);  // 50, 100, 200 ms apart
    EXPECT_TRUE(m_sink.m_lines.empty());
}

TEST_F(LivePlayerWrapper, ForwardedCallsStripEmoji) {
    const std::string smile = "\xED\xA0\xBD\xED\xB8\x80";
    NewWrapper(m_fake.AlbUrl());
    // With no player to pass it to, the call fails and logs nothing.
    EXPECT_EQ(int(RV_ERROR_FAILURE), m_wrapper->ChatToAll("x", ""));
    ASSERT_EQ(0, Join());
    ASSERT_TRUE(WaitLog("rtmp join 3 conf1 Weekly+call app 0"));
    m_wrapper->ChatToAll("hi" + smile, "r");
    m_wrapper->Chat("a" + smile, "", 9);
    m_wrapper->Question("q" + smile, "why" + smile);
    m_wrapper->VoteSubmit("<v>" + smile + "</v>");
    // The log already holds the player's making, registration and join, so only its last four
    // lines belong to these calls. The question's id passes through unchanged; only its text is
    // altered.
    const std::vector<std::string> tail(g_log.end() - 4, g_log.end());
    const std::vector<std::string> expect = {"rtmp ChatToAll hi[Emoji] r", "rtmp Chat a[Emoji] 9",
                                             "rtmp Question q" + smile + " why[Emoji]",
                                             "rtmp VoteSubmit <v>[Emoji]</v>"};
    EXPECT_EQ(expect, tail);
}

// The wrapper's speaker: stand-alone (its own ping, reports to its sink) and attached to the
// joined player (the player's server, reports through the wrapper, restarted after a drop).
TEST_F(LivePlayerWrapper, SpeakerStandAloneAndAttached) {
    struct CPublishSink : IMxRtmpPublishSink {
        std::vector<int> inits, leaves;
        void OnPublishInit(int code, uint8_t) override { inits.push_back(code); }
        void OnPublishLeave(int reason) override { leaves.push_back(reason); }
        void OnMixedAudio(const uint8_t*, uint32_t, uint32_t) override {}
        int GetAppAudioLen() override { return 0; }
    } standAlone, attached;
    // A short pause before the restart, so that the drop below is followed quickly by the second
    // start.
    LiveTimes().m_speakerRestartMs = 100;
    NewWrapper(m_fake.AlbUrl());
    EXPECT_EQ(nullptr, m_wrapper->OpenSpeaker(nullptr, 1, 2, "s", m_fake.AlbUrl(), 3, 1));
    EXPECT_EQ(nullptr, m_wrapper->OpenSpeakerQuick(&attached, 3, 1));  // no player yet
    ASSERT_NE(nullptr, m_wrapper->OpenSpeaker(&standAlone, 1, 2, "s", m_fake.AlbUrl(), 3, 1));
    ASSERT_TRUE(mxtest::PumpUntil([&] { return !standAlone.inits.empty(); }, 8000));
    EXPECT_EQ(std::vector<int>{6}, standAlone.inits);
    // One ping in total means that the two refused calls above sent none.
    EXPECT_EQ(1u, m_fake.Events(R"({"ev":"alb"})").size());  // the speaker's own ping
    m_wrapper->CloseSpeaker();

    ASSERT_EQ(0, Join());
    ASSERT_TRUE(WaitLog("rtmp join 3 conf1 Weekly+call app 0"));
    m_wrapper->OnJoin(RET_JOINED);  // as the player reports it
    ASSERT_NE(nullptr, m_wrapper->OpenSpeakerQuick(&attached, 3, 1));
    ASSERT_TRUE(mxtest::PumpUntil([&] { return !attached.inits.empty(); }, 8000));
    EXPECT_EQ(std::vector<int>{6}, attached.inits);
    EXPECT_TRUE(WaitLog("rtmp StartSpeaker"));
    // On the player's server, in the conference's voice application.
    auto connects = m_fake.Events(R"({"ev":"message","name":"connect"})");
    // The first connect was the stand-alone speaker's, the second is the attached one's. The
    // scripted player opens no connection, so it adds none.
    ASSERT_EQ(2u, connects.size());
    EXPECT_EQ("conf1_webvoice?", connects[1].Str("values.0.app").substr(0, 15));
    // A drop: the wrapper stops the speaker and starts it again a moment later.
    ASSERT_TRUE(m_fake.Control(R"({"cmd":"drop","conn":"all"})").Num("ok"));
    ASSERT_TRUE(mxtest::PumpUntil([&] { return attached.inits.size() == 2; }, 5000));
    EXPECT_EQ((std::vector<int>{6, 6}), attached.inits);
    EXPECT_EQ(3u, m_fake.Events(R"({"ev":"message","name":"connect"})").size());
    // The player joined again (after its own reconnect): the speaker is started anew.
    m_wrapper->OnJoin(RET_JOINED);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return attached.inits.size() == 3; }, 5000));
    EXPECT_EQ(4u, m_fake.Events(R"({"ev":"message","name":"connect"})").size());
    m_wrapper->CloseSpeaker();
    EXPECT_EQ("rtmp StartSpeaker", g_log.back());
}
