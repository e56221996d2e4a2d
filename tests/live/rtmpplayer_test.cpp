// The RTMP live player behind a real wrapper against the fake conference: join results, the
// commands as the fake decodes them, the replies to conference messages, connect failures,
// lost connections and the keep-alive.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "fakefixture.h"
#include "live/player/liveplayerwrapper.h"
#include "live/player/rtmpplayer.h"
#include "livesink.h"
#include "support/fixtures.h"
#include "support/peer.h"

using livetest::CRecordingPlayerSink;

namespace {

// MakeHttp is a free function with no access to the fixture, so its count has to be global. SetUp
// zeroes it so that one test's fallback doesn't show in the next.
int g_httpMade = 0;  // HTTP-FLV players asked for (the fallback)

ILivePlayer* MakeRtmp(const CLivePlayerSettings& s) {
    return new CRtmpPlayer(s);
}
ILivePlayer* MakeHttp(const CLivePlayerSettings&) {
    ++g_httpMade;
    return nullptr;  // none in this build: the wrapper reports 8
}

// A test scripts the balancer's reply and joins through JoinWith, then looks at both ends:
// WaitLine reads what the host was told from m_sink, and Commands reads what the fake decoded from
// the client. The player makers and LiveTimes are shared by the whole process, so SetUp saves them
// before changing them and TearDown puts them back.
class RtmpPlayerTest : public livetest::CFakeConferenceTest {
protected:
    void SetUp() override {
        livetest::CFakeConferenceTest::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so this one
        // has to check for it before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        m_makers = CLivePlayerWrapper::SetPlayerMakers({&MakeRtmp, &MakeHttp, nullptr});
        // The copy must be taken before the lines below shorten the waits, or TearDown would
        // restore the short ones.
        m_times = LiveTimes();
        LiveTimes().m_connectRetryMs = 30;
        // This has to stay well below the 400 ms join_delay_ms of
        // NumericServerPlaysAfterTheWaitAndOnlyOnce, where the wait must run out before the join
        // result comes.
        LiveTimes().m_joinWaitMs = 150;
        LiveTimes().m_reconnectMs = 30;
        LiveTimes().m_ejectLeaveMs = 30;
        g_httpMade = 0;
    }
    void TearDown() override {
        m_wrapper.reset();
        // The condition is never true, so this simply pumps for 150 ms. Work still queued once the
        // wrapper is gone runs here, before the makers and times change back.
        mxtest::PumpUntil([] { return false; }, 150);
        CLivePlayerWrapper::SetPlayerMakers(m_makers);
        LiveTimes() = m_times;
    }
    // Starts a join against a balancer that gives pingReply. A failed ASSERT in here leaves only
    // JoinWith, not the test that called it.
    void JoinWith(
        const std::string& pingReply = "{\"result\":\"succeeded\",\"connectsvr\":\"HOST:1935\"}") {
        std::string reply = pingReply;
        // Just the first HOST is replaced, and a reply without one goes out as it is. The 4 below
        // is the length of that word.
        const size_t at = reply.find("HOST");
        if (at != std::string::npos)
            reply.replace(at, 4, m_fake.Host());
        // There are no one-off replies, only a default, so a test that makes the player ping twice
        // gets the same answer both times.
        ASSERT_TRUE(
            m_fake.Control("{\"cmd\":\"alb\",\"replies\":[],\"default\":" + reply + "}").Valid());
        // The 7, the 8 and the name come back in the tests' expectations as siteid, userid or
        // senderId, and username or sender.
        m_wrapper = std::make_unique<CLivePlayerWrapper>(7, 8, "viewer", m_fake.AlbUrl(), 0, 0, 0,
                                                         "", 0, 1);
        // A 0 says only that the join has begun. Its result arrives later as an OnJoin line in
        // m_sink, which is why the tests wait with WaitLine.
        ASSERT_EQ(0, m_wrapper->Join(&m_sink, 3, "conf1", "Call", "app", 0, {}));
    }
    // Looks for an exact match, trailing space included, anywhere in the log since it was last
    // cleared. A line that is already there satisfies it at once, so a test expecting the same
    // line a second time must clear m_lines first.
    bool WaitLine(const std::string& line, unsigned ms = 5000) {
        return mxtest::PumpUntil(
            [&] {
                return std::find(m_sink.m_lines.begin(), m_sink.m_lines.end(), line) !=
                       m_sink.m_lines.end();
            },
            ms);
    }
    // Invokes the fake decoded from the client, by name.
    std::vector<mxtest::CJsonValue> Commands(const std::string& name, size_t count = 1) {
        // The result holds all matching commands since the fake's log began, not just new ones, so
        // a later call has to ask for a higher count. On a timeout it returns what there is, so
        // callers check the size themselves.
        std::vector<mxtest::CJsonValue> got;
        const std::string match =
            "{\"ev\":\"message\",\"kind\":\"invoke\",\"name\":\"" + name + "\"}";
        mxtest::PumpUntil([&] {
            got = m_fake.Events(match);
            return got.size() >= count;
        });
        return got;
    }
    // The cast holds because MakeRtmp is the only maker installed here that returns a player. A
    // null player stays null.
    CRtmpPlayer* Player() { return static_cast<CRtmpPlayer*>(m_wrapper->GetPlayer()); }

    // Declared before m_wrapper, which was given its address in Join: members are destroyed in
    // reverse order, so the sink outlives the wrapper.
    CRecordingPlayerSink m_sink;
    std::unique_ptr<CLivePlayerWrapper> m_wrapper;
    CLivePlayerMakers m_makers;
    CLiveTimes m_times;
};

}  // namespace

TEST_F(RtmpPlayerTest, JoinsPlaysAndReportsItsStatus) {
    JoinWith();
    ASSERT_TRUE(WaitLine("OnJoin 6 "));
    auto connect = Commands("connect");
    ASSERT_EQ(1u, connect.size());
    EXPECT_EQ(
        "conf1?fakeclient=true&new=true&servicetype=3&topsvr=&siteid=7&userid=8&username="
        "viewer&jointype=16&userappdata=app&failover=false",
        connect[0].Str("values.0.app"));
    auto play = Commands("play");
    ASSERT_EQ(1u, play.size());
    // Value 0 of a command is the null seen in the status below, so the first argument is
    // values.1.
    EXPECT_EQ("1.flv", play[0].Str("values.1"));
    auto status = Commands("userStatus");
    ASSERT_EQ(1u, status.size());
    EXPECT_EQ("[null,0]", status[0].Json("values"));
    // Type 20 is RTMP's AMF0 command message. RepliesToConferenceMessages sees the same command as
    // type 17, the AMF3 one, when the mute bit is set.
    EXPECT_EQ(20, status[0].Num("type"));
    EXPECT_EQ(CRtmpPlayer::PLAY_PLAYING, Player()->GetPlayStatus());
    uint8_t aac = 9;
    EXPECT_EQ(0, Player()->GetAudioType(aac));
}

// Each row sets one knob of the fake and names the line the host must get. Result 4 leads to a
// reconnect instead of a code, and a refused play gives the same 10 as join result 5.
TEST_F(RtmpPlayerTest, JoinResultsToCodes) {
    struct {
        const char* knobs;
        const char* line;
    } rows[] = {
        {"\"join_result\": 1", "OnJoin 12 "},
        {"\"join_result\": 2", "OnJoin 16 "},
        {"\"join_result\": 3", "OnJoin 17 "},
        {"\"join_result\": 5", "OnJoin 10 "},
        {"\"join_result\": 4", "OnReconnecting"},
        {"\"play_code\": \"NetStream.Play.Failed\"", "OnJoin 10 "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.knobs);
        // The previous row's wrapper goes before the log is cleared, so nothing it reports on its
        // way out can land in this row's log.
        m_wrapper.reset();
        m_sink.m_lines.clear();
        ASSERT_TRUE(m_fake.Control("{\"cmd\":\"reset\"}").Valid());
        ASSERT_TRUE(m_fake.Set(row.knobs));
        JoinWith();
        // On failure the first line the host did get is printed, with a guard for an empty log.
        EXPECT_TRUE(WaitLine(row.line)) << (m_sink.m_lines.empty() ? "" : m_sink.m_lines[0]);
        EXPECT_TRUE(std::find(m_sink.m_lines.begin(), m_sink.m_lines.end(), "OnJoin 6 ") ==
                    m_sink.m_lines.end());
    }
}

TEST_F(RtmpPlayerTest, NumericServerPlaysAfterTheWaitAndOnlyOnce) {
    // No port, digits and dots: no join result needed; a late one plays nothing again.
    ASSERT_TRUE(m_fake.Set("\"join_delay_ms\": 400"));
    // The reply has no port, unlike JoinWith's default. The play is therefore due after the 150 ms
    // join wait, while the join result comes only at 400 ms.
    JoinWith("{\"result\":\"succeeded\",\"connectsvr\":\"HOST\"}");
    ASSERT_TRUE(WaitLine("OnJoin 6 "));
    // The late result must really have been sent, and the pump below gives the client time to read
    // it. Without both, the counts could be taken before a second play had its chance.
    ASSERT_FALSE(m_fake.Wait("{\"ev\":\"sent\",\"name\":\"onJoinResult\"}").empty());
    mxtest::PumpUntil([] { return false; }, 300);
    EXPECT_EQ(1u, Commands("play").size());
    EXPECT_EQ(1, std::count(m_sink.m_lines.begin(), m_sink.m_lines.end(), "OnJoin 6 "));
}

TEST_F(RtmpPlayerTest, CommandsAsTheServerReadsThem) {
    JoinWith();
    ASSERT_TRUE(WaitLine("OnJoin 6 "));
    ASSERT_EQ(0, m_wrapper->ChatToAll("hi ]]> there", "<b/>"));
    auto chat = Commands("sendEmsGroup");
    ASSERT_EQ(1u, chat.size());
    EXPECT_EQ(0, chat[0].Num("values.1"));  // no public chat id yet
    // The text holds ]]>, which would end a CDATA section early. It is cut between ]] and >, so
    // the first section carries "hi ]]" and a second one "> there".
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><ems type=\"chat\" group=\"1\" "
        "sender=\"viewer\" senderId=\"8\"><![CDATA[hi ]]]]><![CDATA[> there]]><richtext>"
        "<![CDATA[<b/>]]></richtext></ems>",
        chat[0].Str("values.2"));
    // The resource list names the public chat receiver.
    ASSERT_TRUE(
        m_fake.Send("[{\"kind\":\"notify\",\"name\":\"onResInfoNotify\",\"values\":[\""
                    "<ResourceInfo><Resource name=\\\"PUBLIC_CHAT_ID\\\" value=\\\"42\\\"/>"
                    "</ResourceInfo>\"]},{\"kind\":\"notify\",\"name\":\"onVoteData\","
                    "\"values\":[\"v\"]}]"));
    // The vote follows the resource list in the same batch, so its line shows that the list has
    // been handled. Without this wait the next chat could still go to receiver 0.
    ASSERT_TRUE(WaitLine("OnVote v"));
    m_wrapper->ChatToAll("again", "");
    ASSERT_EQ(2u, Commands("sendEmsGroup", 2).size());
    EXPECT_EQ(42, Commands("sendEmsGroup", 2)[1].Num("values.1"));
    m_wrapper->Chat("psst", "", 9);
    auto priv = Commands("sendEms");
    ASSERT_EQ(1u, priv.size());
    EXPECT_EQ(9, priv[0].Num("values.1"));
    m_wrapper->Question("q1", "why");
    auto qa = Commands("qaSubmit");
    ASSERT_EQ(1u, qa.size());
    EXPECT_EQ("[null,\"q1\",\"why\",\"8\",\"viewer\"]", qa[0].Json("values"));
    m_wrapper->VoteSubmit("<vote/>");
    auto vote = Commands("voteSubmit");
    ASSERT_EQ(1u, vote.size());
    EXPECT_EQ(17, vote[0].Num("type"));
    m_wrapper->CloseVideo(1);
    auto video = Commands("disableVideo");
    ASSERT_EQ(1u, video.size());
    // CloseVideo(1) names the stream that the player plays after joining, 1.flv, and true disables
    // it.
    EXPECT_EQ("[null,\"1.flv\",true]", video[0].Json("values"));
    m_wrapper->HandUp(1);
    // Two are expected because the player already sent one status, with value 0, when it joined.
    auto status = Commands("userStatus", 2);
    ASSERT_EQ(2u, status.size());
    EXPECT_EQ(0x8000, status[1].Num("values.1"));
}

TEST_F(RtmpPlayerTest, RepliesToConferenceMessages) {
    JoinWith();
    ASSERT_TRUE(WaitLine("OnJoin 6 "));
    // A roll call of the second kind from sender 42, answered.
    ASSERT_TRUE(
        m_fake.Send("[{\"kind\":\"invoke\",\"name\":\"onEms\",\"tid\":5,\"values\":[null,"
                    "42,\"<ems type=\\\"rollCall2\\\" timeout=\\\"30\\\"/>\"]}]"));
    ASSERT_TRUE(WaitLine("OnRollCall 30"));
    auto acks = Commands("_result");
    ASSERT_EQ(1u, acks.size());
    EXPECT_EQ("[null,{\"$undefined\":true}]", acks[0].Json("values"));
    EXPECT_EQ(17, acks[0].Num("type"));
    // The host passes only its answer. The receiver, 42, is the sender the player kept from the
    // roll call.
    m_wrapper->HandleRollCall(1);
    auto answer = Commands("sendEms");
    ASSERT_EQ(1u, answer.size());
    EXPECT_EQ(42, answer[0].Num("values.1"));
    // Finding the text at position 0 compares the beginning alone, since the time that follows
    // differs from run to run.
    EXPECT_EQ(0u,
              answer[0].Str("values.2").find("<ems type=\"rollCall2Ack\" senderId=\"8\" time=\""));
    // Chat muted: status with the mute bit (0x00 form), its acknowledgement, chat refused.
    ASSERT_TRUE(
        m_fake.Send("[{\"kind\":\"invoke\",\"name\":\"onEms\",\"tid\":6,\"values\":[null,"
                    "0,\"<ems type=\\\"muteChat\\\" on=\\\"1\\\"/>\"]}]"));
    ASSERT_TRUE(WaitLine("OnChatMuted 1 6"));
    auto status = Commands("userStatus", 2);
    ASSERT_EQ(2u, status.size());
    EXPECT_EQ(17, status[1].Num("type"));
    EXPECT_EQ(0x80, status[1].Num("values.1"));
    auto muteAck = Commands("_result", 2);
    ASSERT_EQ(2u, muteAck.size());
    // The 6 is the tid of the muteChat message. This acknowledgement carries it among its values,
    // while the roll call's starts with null.
    EXPECT_EQ("[6,null,{\"$undefined\":true}]", muteAck[1].Json("values"));
    // While muted, chat and questions fail in the call itself, so the host learns of it from the
    // return value.
    EXPECT_EQ(int(RV_ERROR_FAILURE), m_wrapper->ChatToAll("x", ""));
    EXPECT_EQ(int(RV_ERROR_FAILURE), m_wrapper->Question("q", "x"));
    // Ejected: the host hears it and the player leaves a moment later.
    ASSERT_TRUE(
        m_fake.Send("[{\"kind\":\"invoke\",\"name\":\"onEms\",\"tid\":7,\"values\":[null,"
                    "0,\"<ems type=\\\"ejectUser\\\"/>\"]}]"));
    ASSERT_TRUE(WaitLine("OnStopped 2"));
    // SetUp cut m_ejectLeaveMs to 30, so the close comes soon after the report.
    EXPECT_TRUE(mxtest::PumpUntil([&] { return !m_fake.Events("{\"ev\":\"close\"}").empty(); }));
}

TEST_F(RtmpPlayerTest, FourFailedConnectsFallBackToHttpFlv) {
    ASSERT_TRUE(m_fake.Set("\"listen\": false"));
    JoinWith();
    ASSERT_TRUE(mxtest::PumpUntil([] { return g_httpMade > 0; }));
    // The host never hears the RTMP player's 8; the wrapper's own 8 comes from the missing
    // HTTP-FLV player of this build.
    ASSERT_TRUE(WaitLine("OnJoin 8 "));
    // A second line would mean that the RTMP player's own failure had leaked through to the host.
    EXPECT_EQ(1, std::count(m_sink.m_lines.begin(), m_sink.m_lines.end(), "OnJoin 8 "));
    auto pings = m_fake.Events("{\"ev\":\"alb\"}");
    ASSERT_EQ(2u, pings.size());
    // The fallback pings the balancer again, but failover stays false. It is true only in the
    // reconnect after a lost connection, in the next test.
    EXPECT_EQ("false", pings[1].Str("fields.failover"));
}

TEST_F(RtmpPlayerTest, LostConnectionsReconnectThroughTheWrapper) {
    JoinWith();
    ASSERT_TRUE(WaitLine("OnJoin 6 "));
    // The first OnJoin 6 must go from the log, or the wait for the second would succeed at once.
    m_sink.m_lines.clear();
    ASSERT_TRUE(m_fake.Control("{\"cmd\":\"drop\"}").Valid());
    ASSERT_TRUE(WaitLine("OnReconnecting"));
    ASSERT_TRUE(WaitLine("OnJoin 6 "));
    auto pings = m_fake.Events("{\"ev\":\"alb\"}");
    ASSERT_EQ(2u, pings.size());
    EXPECT_EQ("true", pings[1].Str("fields.failover"));
    // One play for each of the two connections.
    EXPECT_EQ(2u, Commands("play", 2).size());
    // The server stops the stream: the host hears 4 and the player leaves.
    ASSERT_TRUE(
        m_fake.Send("[{\"kind\":\"invoke\",\"name\":\"onStatus\",\"tid\":0,\"stream\":1,"
                    "\"values\":[null,{\"code\":\"NetStream.Play.Stop\"}]}]"));
    ASSERT_TRUE(WaitLine("OnStopped 4"));
    // The wrapper may have no player at this moment, so the pointer is checked on each pass.
    EXPECT_TRUE(mxtest::PumpUntil(
        [&] { return Player() && Player()->GetPlayStatus() == CRtmpPlayer::PLAY_STOPPED; }));
}

TEST_F(RtmpPlayerTest, SilenceSendsOneKeepAliveThenReconnects) {
    // Set before the join so that the player runs with them from the start; TearDown restores the
    // old values.
    LiveTimes().m_keepAliveIdleMs = 150;
    LiveTimes().m_keepAliveAnswerMs = 150;
    JoinWith();
    ASSERT_TRUE(WaitLine("OnJoin 6 "));
    auto keep = Commands("keepAlive");
    ASSERT_EQ(1u, keep.size());
    EXPECT_EQ("[null,0,0,0,0]", keep[0].Json("values"));
    ASSERT_TRUE(WaitLine("OnReconnecting"));
    // Only the first connection is counted, because the one made by the reconnect can fall silent
    // too and send its own keepAlive. The number is cast to int since to_string would print a
    // double with decimals.
    EXPECT_EQ(1u, m_fake
                      .Events("{\"ev\":\"message\",\"name\":\"keepAlive\",\"conn\":" +
                              std::to_string(int(keep[0].Num("conn"))) + "}")
                      .size());
}

TEST_F(RtmpPlayerTest, SharedFileDownloads) {
    // The join must come first: JoinWith sets the balancer's answers itself and would overwrite
    // the ones below.
    JoinWith();
    ASSERT_TRUE(WaitLine("OnJoin 6 "));
    // The balancer port answers any path: a slow file, and a second request meanwhile.
    ASSERT_TRUE(m_fake
                    .Control("{\"cmd\":\"alb\",\"replies\":[{\"body\":\"file bytes\","
                             "\"delay_ms\":300}],\"default\":{\"body\":\"other\"}}")
                    .Valid());
    const std::string dir = mxtest::TempDir("share");
    const std::string url = m_fake.AlbUrl() + "/a.pdf";
    m_wrapper->DlFileShare(url, dir + "/a.pdf");
    // The first answer is held back for 300 ms, so this request meets a download still running and
    // is refused with 0.
    m_wrapper->DlFileShare(m_fake.AlbUrl() + "/b.pdf", dir + "/b.pdf");
    ASSERT_TRUE(WaitLine("OnFileShareDownloaded 1 " + url + " " + dir + "/a.pdf"));
    // WaitLine searches the whole log, so it doesn't matter which of the two reports came first.
    EXPECT_TRUE(
        WaitLine("OnFileShareDownloaded 0 " + m_fake.AlbUrl() + "/b.pdf " + dir + "/b.pdf"));
    std::ifstream in(dir + "/a.pdf");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ("file bytes", text.str());
    // A target that can't be created is reported with the same 0 as a refused request.
    m_wrapper->DlFileShare(url, "/nonexistent-dir/x.pdf");
    EXPECT_TRUE(WaitLine("OnFileShareDownloaded 0 " + url + " /nonexistent-dir/x.pdf"));
    std::string cmd = "rm -rf " + dir;
    EXPECT_EQ(0, system(cmd.c_str()));
}

TEST_F(RtmpPlayerTest, HostDestroysTheWrapperInsideTheJoinReport) {
    // The wrapper is destroyed while its own report is still on the stack, so nothing may touch it
    // once the callback returns.
    m_sink.m_onLine = [&](const std::string& line) {
        if (line == "OnJoin 6 ")
            m_wrapper.reset();
    };
    JoinWith();
    ASSERT_TRUE(mxtest::PumpUntil([&] { return !m_wrapper; }));
    m_sink.m_onLine = nullptr;
    // Gives anything the dead wrapper left queued the time to run. The join line must still be the
    // last one afterwards.
    mxtest::PumpUntil([] { return false; }, 150);
    EXPECT_EQ("OnJoin 6 ", m_sink.m_lines.back());
}

// The attached speaker on the real player: while it speaks the player tells the conference its
// microphone is on (status bits 0x800 and 0x1000) and plays no conference audio; closed, the bits
// go and the audio comes back.
TEST_F(RtmpPlayerTest, SpeakingSetsTheStatusBitsAndMutesThePlayersAudio) {
    struct CPublishSink : IMxRtmpPublishSink {
        std::vector<int> inits;
        void OnPublishInit(int code, uint8_t) override { inits.push_back(code); }
        void OnPublishLeave(int) override {}
        void OnMixedAudio(const uint8_t*, uint32_t, uint32_t) override {}
        int GetAppAudioLen() override { return 0; }
    } speaker;
    // Speex: the speaker has no AAC encoder.
    const std::string flv = mxtest::MakeFixture(
        "rtmpplayer_speex.flv",
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=300:sample_rate=16000 "
        "-t 8 -c:a libspeex -frames_per_packet 3 -ar 16000 -ac 1 -f flv \"$OUT\"");
    ASSERT_FALSE(flv.empty());
    JoinWith();
    ASSERT_TRUE(WaitLine("OnJoin 6 "));
    mxtest::CFfmpegPublisher publisher;
    ASSERT_TRUE(publisher.Start(flv, m_fake.RtmpUrl("conf1"), "1.flv"));
    // Audio has to be flowing before the speaker opens, or the silence checked below would prove
    // nothing.
    ASSERT_TRUE(mxtest::PumpUntil([&] { return m_sink.Count("OnAudioData") >= 5; }, 5000));
    ASSERT_EQ(1u, Commands("userStatus").size());

    ASSERT_NE(nullptr, m_wrapper->OpenSpeakerQuick(&speaker, 3, 1));  // audio only
    ASSERT_TRUE(mxtest::PumpUntil([&] { return !speaker.inits.empty(); }, 8000));
    EXPECT_EQ(std::vector<int>{6}, speaker.inits);
    auto status = Commands("userStatus", 2);
    ASSERT_EQ(2u, status.size());
    // 0x800 and 0x1000 together.
    EXPECT_EQ(0x1800, status[1].Num("values.1"));
    // Taken after the new status has arrived, so that packets delivered before the mute are
    // already in the count.
    const size_t heard = m_sink.Count("OnAudioData");
    mxtest::PumpUntil([] { return false; }, 600);  // ten 60 ms Speex packets arrive meanwhile
    EXPECT_EQ(heard, m_sink.Count("OnAudioData"));

    m_wrapper->CloseSpeaker();
    status = Commands("userStatus", 3);
    ASSERT_EQ(3u, status.size());
    EXPECT_EQ(0, status[2].Num("values.1"));
    // Audio coming back also shows that the publisher was still sending during the silent stretch.
    EXPECT_TRUE(mxtest::PumpUntil([&] { return m_sink.Count("OnAudioData") > heard + 5; }, 3000));
    publisher.Stop();
}
