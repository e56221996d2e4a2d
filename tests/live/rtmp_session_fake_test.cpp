// The RTMP client session against the scriptable fake conference server: what the client
// writes as the fake decodes it, each knob of the fake's wire, the server's commands and data
// messages to sink calls, and every failure reported once.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "base/buffer/datapackage.h"
#include "base/buffer/refctl.h"
#include "fakefixture.h"
#include "live/rtmp/rtmpclientsession.h"
#include "live/rtmp/rtmppdu.h"
#include "rtmp_test_support.h"
#include "support/livepeers.h"
#include "support/testhost.h"

using namespace rtmptest;

namespace {

// Several failure rows do nothing but run into the connect timeout, and each takes this long.
constexpr uint32_t kShortConnectTimeoutMs = 400;

// The calls every play brings whenever they arrive: the join result and the sample access.
void DropGreeting(std::vector<std::string>& lines) {
    // The sample access line is matched by its prefix alone, because its values follow the name.
    // The order of the remaining lines is kept.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& l) {
                                   return l == "OnJoinResult 0" ||
                                          l.rfind("OnMetaData |RtmpSampleAccess", 0) == 0;
                               }),
                lines.end());
}

// One session at a time, with a fresh log for each. The session and the fake only make progress
// together while the test pumps, so each wait for a sink call has to go through PumpUntil.
class RtmpSessionFake : public livetest::CFakeConferenceTest {
protected:
    void TearDown() override {
        // Stop comes before the release so that no call reaches the log any more. The pump then
        // lets deferred work finish while the log, a member of the fixture, still exists.
        if (m_session.Get())
            m_session->Stop();
        m_session = nullptr;
        mxtest::PumpUntil([] { return false; }, 200);
    }

    // The cast is unchecked and holds as long as CreateCliSession makes a CRtmpClientSession.
    CRtmpClientSession* Session() { return static_cast<CRtmpClientSession*>(m_session.Get()); }

    // A new session connecting to app; waits for OnConnect when `wait`.
    void Connect(const std::string& app = "conf1?fakeclient=true", bool wait = true,
                 uint32_t timeoutMs = kRtmpConnectTimeoutMs) {
        // The old session was given the address of the old log, so it must be stopped before the
        // next statement frees that log.
        if (m_session.Get())
            m_session->Stop();
        // Starting with an empty log lets callers compare the exact number of connects, plays and
        // stops of this session.
        m_log = std::make_unique<CSessionLog>();
        m_session = CreateCliSession();
        Session()->SetConnectTimeout(timeoutMs);
        ASSERT_EQ(RV_OK, m_session->Connect(m_fake.RtmpUrl(app), "http://page/", m_log.get()));
        if (wait) {
            // The wait is two seconds longer than the session's own timeout, so a connect that
            // times out is still seen as a result. With 400 ms the pump gives up after 2400 ms.
            ASSERT_TRUE(
                mxtest::PumpUntil([&] { return !m_log->m_connects.empty(); }, timeoutMs + 2000));
        }
    }
    // Waits for a play result of either kind; the caller checks its value.
    void ConnectAndPlay() {
        Connect();
        ASSERT_EQ(std::vector<int>{0}, m_log->m_connects);
        ASSERT_EQ(RV_OK, m_session->Play("1.flv"));
        ASSERT_TRUE(mxtest::PumpUntil([&] { return !m_log->m_plays.empty(); }));
    }
    // Beats the session's thread until the fake logged `count` events matching `match`.
    std::vector<mxtest::CJsonValue> PumpForEvents(const std::string& match, size_t count = 1,
                                                  unsigned timeoutMs = 5000) {
        std::vector<mxtest::CJsonValue> got;
        mxtest::PumpUntil(
            [&] {
                // The fake is asked again on each beat, as the session would not move on during a
                // plain wait. After a timeout the result holds what has arrived, possibly fewer
                // than count, so callers check the size.
                got = m_fake.Events(match);
                return got.size() >= count;
            },
            timeoutMs);
        return got;
    }
    // Lines from index `from` on, once `last` arrived.
    std::vector<std::string> LinesUntil(size_t from, const std::string& last) {
        // Take the index before sending, or an early line is missed. If the last line does not
        // come, the lines so far are returned and the caller's comparison shows what is absent.
        mxtest::PumpUntil([&] {
            for (size_t i = from; i < m_log->m_lines.size(); ++i)
                if (m_log->m_lines[i] == last)
                    return true;
            return false;
        });
        return std::vector<std::string>(m_log->m_lines.begin() + long(from), m_log->m_lines.end());
    }

    std::unique_ptr<CSessionLog> m_log;
    // Declared after the log, so it is released before the log is destroyed.
    CSmartPointer<IUCRtmpCliSession> m_session;
};

}  // namespace

TEST_F(RtmpSessionFake, HandshakeConnectCreateStreamAndPlayOnTheWire) {
    ConnectAndPlay();
    EXPECT_EQ(std::vector<int>{0}, m_log->m_plays);
    EXPECT_EQ(1u, Session()->GetStreamId());
    auto hs = m_fake.Wait("{\"ev\":\"handshake\"}");
    ASSERT_EQ(1u, hs.size());
    EXPECT_EQ(3, hs[0].Num("c0"));
    EXPECT_EQ(
        "0000000000000000"
        "0300000000000000",
        hs[0].Str("c1_head"));
    EXPECT_EQ(1, hs[0].Num("c1_nonzero"));
    auto c2 = m_fake.Wait("{\"ev\":\"c2\"}");
    ASSERT_EQ(1u, c2.size());
    EXPECT_EQ(0, c2[0].Num("nonzero"));

    // Three commands make up a play, numbered 1 to 3 in the order in which they are sent.
    auto cmds = m_fake.Wait("{\"ev\":\"message\",\"kind\":\"invoke\"}", 3);
    ASSERT_EQ(3u, cmds.size());
    const std::string tcUrl = m_fake.RtmpUrl("conf1?fakeclient=true");
    EXPECT_EQ("connect", cmds[0].Str("name"));
    EXPECT_EQ(1, cmds[0].Num("tid"));
    // The connect goes out as an AMF0 command (type 20) on chunk stream 2. Those after it are AMF3
    // commands (type 17) on chunk stream 3.
    EXPECT_EQ(20, cmds[0].Num("type"));
    EXPECT_EQ(2, cmds[0].Num("csid"));
    // The object is compared as text, so the order of its properties is fixed by this check too.
    EXPECT_EQ("{\"app\":\"conf1?fakeclient=true\",\"flashVer\":\"WIN 10,0,12,36\",\"tcUrl\":\"" +
                  tcUrl +
                  "\",\"fpad\":false,\"capabilities\":15,\"audioCodecs\":3191,\"videoCodecs\":"
                  "252,\"videoFunction\":1,\"objectEncoding\":3}",
              cmds[0].Json("values.0"));
    EXPECT_EQ(1u, cmds[0].Size("values"));
    EXPECT_EQ("createStream", cmds[1].Str("name"));
    EXPECT_EQ(2, cmds[1].Num("tid"));
    EXPECT_EQ(17, cmds[1].Num("type"));
    EXPECT_EQ(3, cmds[1].Num("csid"));
    // The leading null is the place of the command object, which these commands leave empty; the
    // arguments of play come after it.
    EXPECT_EQ("[null]", cmds[1].Json("values"));
    EXPECT_EQ("play", cmds[2].Str("name"));
    EXPECT_EQ(3, cmds[2].Num("tid"));
    EXPECT_EQ(17, cmds[2].Num("type"));
    EXPECT_EQ(1, cmds[2].Num("stream"));
    EXPECT_EQ("[null,\"1.flv\",\"live\"]", cmds[2].Json("values"));
    // The fake's chunk size is echoed; onJoinResult reaches the sink.
    auto echo = m_fake.Wait("{\"ev\":\"message\",\"kind\":\"chunk_size\"}");
    ASSERT_EQ(1u, echo.size());
    EXPECT_EQ(4096, echo[0].Num("value"));
    // The join result is a separate message and may come after the play result, so it gets a wait
    // of its own.
    EXPECT_TRUE(mxtest::PumpUntil([&] {
        return std::find(m_log->m_lines.begin(), m_log->m_lines.end(), "OnJoinResult 0") !=
               m_log->m_lines.end();
    }));

    // A port in the host part is used; the application is everything after the host.
    m_session->Stop();
    m_session = CreateCliSession();
    // A local log, so this session has to be stopped before the test returns.
    CSessionLog log;
    ASSERT_EQ(RV_OK,
              m_session->Connect("rtmp://" + m_fake.Host() + ":1935/conf1/room/7?x=1", "", &log));
    ASSERT_TRUE(mxtest::PumpUntil([&] { return !log.m_connects.empty(); }));
    EXPECT_EQ(0, log.m_connects[0]);
    // The path below the application and the query are kept as one name, not split up.
    EXPECT_EQ("conf1/room/7?x=1", Session()->GetAppName());
    // A session that is already connected refuses a second Connect and keeps its connection.
    EXPECT_EQ(RV_ERROR_WRONG_STATUS, m_session->Connect(m_fake.RtmpUrl("conf1"), "", &log));
    m_session->Stop();
}

// Each way the fake can cut, interleave and frame its messages gives the same sink calls.
TEST_F(RtmpSessionFake, EveryWireKnobGivesTheSameCalls) {
    // Long enough to span several chunks. At a chunk size of 128 the audio body of 2 + 300 bytes
    // takes three chunks (128, 128, 46) and the video body of 2 + 450 takes four (three of 128,
    // then 68).
    const std::string big(300, 'B');
    const std::string batch =
        "[{\"kind\":\"notify\",\"name\":\"onAnnoData\",\"values\":[\"<a/>\"],\"ts\":77,\"fmt\":0},"
        "{\"kind\":\"invoke\",\"name\":\"onEms\",\"tid\":9,\"values\":[null,5,\"<x/>\"]},"
        "{\"kind\":\"notify\",\"name\":\"onRosterInfolist\",\"values\":[\"" +
        big +
        "\"]},"
        "{\"kind\":\"audio\",\"hex\":\"af01" +
        std::string(600, 'a') +
        "\",\"ts\":40},"
        "{\"kind\":\"video\",\"hex\":\"2701" +
        std::string(900, 'c') +
        "\",\"ts\":40},"
        "{\"kind\":\"notify\",\"name\":\"onVoteData\",\"values\":[\"end\"]}]";
    // Audio and video are missing here because the log keeps them in m_media. The vote comes last
    // in the batch, so its arrival means that all before it has been handled.
    const std::vector<std::string> expect = {"OnAnnotation <a/> 77", "OnEms 5 <x/> 9 0",
                                             "OnRoster " + big, "OnVote end"};
    // The client answers a usable chunk size with the same size. It ignores 0 and 2147483648,
    // whose top bit must not be set, and cuts 16777217 down to 16777215, the largest message
    // length that 24 bits can hold. Rows that name no size get the fake's 4096.
    struct {
        const char* knobs;
        int echo;  // the chunk size the client answers with; 0: none
    } rows[] = {
        {"\"chunk_size\": 0", 0},
        {"\"chunk_size\": 1", 1},
        {"\"chunk_size\": 128", 128},
        {"\"chunk_size\": 65536", 65536},
        {"\"chunk_size\": 2147483648", 0},
        {"\"chunk_size\": 16777217", 16777215},
        {"\"chunk_size\": 128, \"interleave\": true", 128},
        {"\"chunk_size\": 128, \"split_at\": 7, \"split_pause_ms\": 5", 128},
        {"\"chunk_size\": 128, \"write_piece\": 1, \"split_pause_ms\": 0", 128},
        {"\"eager\": true", 4096},
        {"\"audio_csid\": 70, \"video_csid\": 400, \"data_csid\": 64, \"cmd_csid\": 319", 4096},
    };
    // The last row covers the longer chunk headers: ids from 64 to 319 fit the two-byte form,
    // while 400 needs the three-byte one.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.knobs);
        // Without the reset the knobs of earlier rows would still apply and add up.
        ASSERT_TRUE(m_fake.Control("{\"cmd\":\"reset\"}").Valid());
        ASSERT_TRUE(m_fake.Set(row.knobs));
        // Echoes and errors are looked up from this number on, so a row counts only its own.
        const long since = m_fake.NextSeq();
        ConnectAndPlay();
        ASSERT_EQ(std::vector<int>{0}, m_log->m_plays);
        const size_t from = m_log->m_lines.size();
        ASSERT_TRUE(m_fake.Send(batch));
        std::vector<std::string> lines = LinesUntil(from, "OnVote end");
        // The greeting can arrive at any point, even between the lines of the batch, so it is
        // taken out before the order is compared.
        DropGreeting(lines);
        EXPECT_EQ(expect, lines);
        ASSERT_EQ(2u, m_log->m_media.size());
        // Each body is compared byte for byte, which would show a chunk header left inside it or a
        // piece joined to the wrong message when the two are interleaved.
        EXPECT_EQ(Hex("af01" + std::string(600, 'a')), m_log->m_media[0].body);
        EXPECT_EQ(Hex("2701" + std::string(900, 'c')), m_log->m_media[1].body);
        auto echo = m_fake.Events("{\"ev\":\"message\",\"kind\":\"chunk_size\"}", since);
        if (row.echo) {
            ASSERT_EQ(1u, echo.size());
            EXPECT_EQ(row.echo, echo[0].Num("value"));
        } else {
            EXPECT_TRUE(echo.empty());
        }
        // The fake met nothing it could not read in what the client wrote, whatever the framing of
        // its own side.
        EXPECT_TRUE(m_fake.Events("{\"ev\":\"error\"}", since).empty());
    }
}

TEST_F(RtmpSessionFake, DataMessagesAndCommandsToSinkCalls) {
    ConnectAndPlay();
    // The rows share one session and run in turn. Some calls reorder or drop values: onQaSubmit
    // leaves out "x", onQaPublish passes 77 ahead of 1, onEmsGroup leaves out "skip" and ends in 1
    // where onEms ends in 0. An undefined value is left out of OnMetaData. Commands carry a
    // leading null that does not reach the sink.
    struct {
        const char* message;  // a fake MSG without its kind
        const char* line;     // "" when nothing reaches the sink
    } rows[] = {
        {"\"kind\":\"notify\",\"name\":\"onAnnoData\",\"values\":[\"<n/>\"]",
         "OnAnnotation <n/> 1234"},
        {"\"kind\":\"notify\",\"name\":\"onQaSubmit\",\"values\":[\"q1\",\"a1\",\"ans\",\"x\",1700,"
         "99]",
         "OnQaResponse q1|||a1|ans||0|1700|99|0"},
        {"\"kind\":\"notify\",\"name\":\"onQaPublish\",\"values\":[\"q1\",\"q\",\"qo\",\"a1\","
         "\"a\","
         "\"ao\",10,20,1,77]",
         "OnQaResponse q1|q|qo|a1|a|ao|10|20|77|1"},
        {"\"kind\":\"notify\",\"name\":\"onQaHistory\",\"values\":[\"<h/>\"]", "OnQaHistory <h/>"},
        {"\"kind\":\"notify\",\"name\":\"onDocumentSwitch\",\"values\":[3,4,\"doc\"]",
         "OnDocSwitch 3 4 doc"},
        {"\"kind\":\"notify\",\"name\":\"onDocumentSwitch\",\"values\":[3,4]", "OnDocSwitch 3 4 "},
        {"\"kind\":\"notify\",\"name\":\"onDocumentClear\",\"values\":[]", "OnDocSwitch 0 0 "},
        {"\"kind\":\"notify\",\"name\":\"onShowVideo\",\"values\":[true]", "OnShowVideo 1"},
        {"\"kind\":\"notify\",\"name\":\"onShowVideo\",\"values\":[false]", "OnShowVideo 0"},
        {"\"kind\":\"notify\",\"name\":\"onVoteData\",\"values\":[\"<v/>\"]", "OnVote <v/>"},
        {"\"kind\":\"notify\",\"name\":\"onOpenUrl\",\"values\":[\"u\"]", ""},
        {"\"kind\":\"notify\",\"name\":\"OnSendReport\",\"values\":[]", ""},
        {"\"kind\":\"notify\",\"name\":\"onStartInterval\",\"values\":[1]", ""},
        {"\"kind\":\"notify\",\"name\":\"onAVSetting\",\"values\":[0,0,640,480]",
         "OnVideoSize 640 480"},
        {"\"kind\":\"notify\",\"name\":\"onBroadStatusNotify\",\"values\":[2]",
         "OnBroadcastStatus 2"},
        {"\"kind\":\"notify\",\"name\":\"onResInfoNotify\",\"values\":[\"<r/>\"]",
         "OnResource <r/>"},
        {"\"kind\":\"notify\",\"name\":\"onRosterInfolist\",\"values\":[\"<ro/>\"]",
         "OnRoster <ro/>"},
        {"\"kind\":\"notify\",\"name\":\"onCustom\",\"values\":[\"a\",2,{\"$undefined\":true},"
         "true]",
         "OnMetaData onCustom 1234 a 2.000000 true"},
        {"\"kind\":\"invoke\",\"name\":\"onAnnoData\",\"tid\":0,\"values\":[null,\"<i/>\"]",
         "OnAnnotation <i/> 1234"},
        {"\"kind\":\"invoke3\",\"name\":\"onEms\",\"tid\":9,\"values\":[null,5,\"<x/>\"]",
         "OnEms 5 <x/> 9 0"},
        {"\"kind\":\"invoke\",\"name\":\"onEmsGroup\",\"tid\":4,\"values\":[null,6,\"skip\",\"<g/"
         ">\"]",
         "OnEms 6 <g/> 4 1"},
        {"\"kind\":\"invoke\",\"name\":\"onJoinResult\",\"tid\":0,\"values\":[null,3]",
         "OnJoinResult 3"},
        {"\"kind\":\"invoke\",\"name\":\"onJoinResult\",\"tid\":0,\"values\":[null]", ""},
        {"\"kind\":\"invoke\",\"name\":\"onCustom\",\"tid\":0,\"values\":[null,\"z\"]",
         "OnMetaData onCustom 1234 z"},
        // Status messages outside the connect: only onStatus with a code on a play stream.
        {"\"kind\":\"invoke\",\"name\":\"onStatus\",\"tid\":0,\"stream\":1,\"values\":[null,"
         "{\"code\":\"NetStream.Play.Reset\"}]",
         ""},
        {"\"kind\":\"invoke\",\"name\":\"_result\",\"tid\":0,\"values\":[null,7]", ""},
        {"\"kind\":\"invoke\",\"name\":\"onStatus\",\"tid\":0,\"stream\":1,\"values\":[null,"
         "{\"code\":\"NetStream.Play.Stop\"}]",
         "OnStop 0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        const size_t from = m_log->m_lines.size();
        // Full headers (fmt 0) carry an absolute timestamp, so 1234 appears in the lines that
        // print one. The vote behind the message is a sentinel: once it arrives, a row that
        // expects no call is known to have made none, without a fixed wait.
        ASSERT_TRUE(m_fake.Send(
            std::string("[{") + row.message + ",\"ts\":1234,\"fmt\":0}," +
            "{\"kind\":\"notify\",\"name\":\"onVoteData\",\"values\":[\"sentinel\"]}]"));
        std::vector<std::string> lines = LinesUntil(from, "OnVote sentinel");
        std::vector<std::string> expect;
        // An empty text means that the sentinel must be the only line.
        if (*row.line)
            expect.push_back(row.line);
        expect.push_back("OnVote sentinel");
        EXPECT_EQ(expect, lines);
    }
    EXPECT_EQ(1u, Session()->GetStreamId());  // the stray "_result" opened nothing
}

TEST_F(RtmpSessionFake, StatusCodesOfConnectPlayAndPublish) {
    // The status code decides, not just the kind of reply: a connect is refused with 10001 both
    // for an "_error" and for a code that reports the connection closed. Details sent with a
    // refused publish are passed on after the number, and without them the line ends in a space.
    struct {
        const char* knobs;
        bool publish;
        std::vector<std::string> lines;  // after OnConnect 0
        int connect;
    } rows[] = {
        {"\"play_code\": \"NetStream.Play.Failed\"", false, {"OnPlay 10001"}, 0},
        {"\"publish_code\": \"NetStream.Publish.BadName\", \"publish_details\": \"taken\"",
         true,
         {"OnPublish 10001 taken"},
         0},
        {"\"join_result\": null", true, {"OnPublish 0 "}, 0},
        {"\"connect_reply\": \"_error\", \"connect_code\": \"NetConnection.Connect.Rejected\"",
         false,
         {},
         10001},
        {"\"connect_code\": \"NetConnection.Connect.Closed\"", false, {}, 10001},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.knobs);
        ASSERT_TRUE(m_fake.Control("{\"cmd\":\"reset\"}").Valid());
        ASSERT_TRUE(m_fake.Set(row.knobs));
        Connect();
        ASSERT_EQ(std::vector<int>{row.connect}, m_log->m_connects);
        // A refused connect leaves the session in its initial state, so there is no stream to play
        // or publish on.
        if (row.connect) {
            EXPECT_EQ(RTMP_CLI_NONE, Session()->GetState());
            continue;
        }
        const size_t from = m_log->m_lines.size();
        ASSERT_EQ(RV_OK, row.publish ? m_session->Publish("1.flv") : m_session->Play("1.flv"));
        // First the command has to reach the fake, then 200 ms more are pumped. Waiting only for
        // the first result would hide a second one.
        PumpForEvents(std::string("{\"ev\":\"message\",\"name\":\"") +
                      (row.publish ? "publish" : "play") + "\"}");
        mxtest::PumpUntil([] { return false; }, 200);
        std::vector<std::string> lines(m_log->m_lines.begin() + long(from), m_log->m_lines.end());
        DropGreeting(lines);
        EXPECT_EQ(row.lines, lines);
    }
}

// Every way a connection can fail reaches the sink once: OnConnect before the connect was
// accepted, OnStop after.
TEST_F(RtmpSessionFake, FailuresAreReportedOnce) {
    // Rows with knobs fail before the connect is accepted; rows with a command fail after the
    // play. A message with fmt 2 takes its length and type from the preceding one on its chunk
    // stream, and chunk stream 40 has had none, so the session cannot read it and ends.
    struct {
        const char* knobs;
        const char* after;  // a fake command once played ("" none)
        int connect;        // OnConnect result (-1: any non-zero)
        int stop;           // OnStop result after a successful connect (0: none)
    } rows[] = {
        {"\"silent\": \"accept\"", "", int(RV_ERROR_TIMEOUT), 0},
        {"\"silent\": \"handshake\"", "", int(RV_ERROR_TIMEOUT), 0},
        {"\"connect_reply\": \"none\"", "", int(RV_ERROR_TIMEOUT), 0},
        {"\"listen\": false", "", -1, 0},
        {"\"drop_at\": 100", "", int(RV_ERROR_FAILURE), 0},
        {"\"drop_recv_at\": 1600", "", int(RV_ERROR_FAILURE), 0},
        {"", "{\"cmd\":\"drop\"}", 0, int(RV_ERROR_FAILURE)},
        {"",
         "{\"cmd\":\"send\",\"messages\":[{\"kind\":\"notify\",\"name\":\"x\",\"values\":[],"
         "\"csid\":40,\"fmt\":2}]}",
         0, int(RV_ERROR_FAILURE)},
        {"", "{\"cmd\":\"send\",\"messages\":[{\"kind\":\"raw\",\"hex\":\"c9\"}]}", 0,
         int(RV_ERROR_FAILURE)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.knobs) + " " + row.after);
        ASSERT_TRUE(m_fake.Control("{\"cmd\":\"reset\"}").Valid());
        if (*row.knobs) {
            ASSERT_TRUE(m_fake.Set(row.knobs));
        }
        // Returns at the first OnConnect, whatever its result, and within 2400 ms at most.
        Connect("conf1", true, kShortConnectTimeoutMs);
        ASSERT_EQ(1u, m_log->m_connects.size());
        // Where nothing listens, the exact code is left open; it only has to differ from success.
        if (row.connect == -1) {
            EXPECT_NE(0, m_log->m_connects[0]);
        } else {
            EXPECT_EQ(row.connect, m_log->m_connects[0]);
        }
        if (row.stop) {
            ASSERT_EQ(RV_OK, m_session->Play("1.flv"));
            ASSERT_TRUE(mxtest::PumpUntil([&] { return !m_log->m_plays.empty(); }));
            ASSERT_TRUE(m_fake.Control(row.after).Valid());
            ASSERT_TRUE(mxtest::PumpUntil([&] { return !m_log->m_stops.empty(); }));
            EXPECT_EQ(row.stop, m_log->m_stops[0]);
        }
        // Time for a second report to turn up, for instance when both the timeout and the closed
        // connection are noticed. The counts below then show one OnConnect in every row and an
        // OnStop only in those that had connected.
        mxtest::PumpUntil([] { return false; }, 150);
        EXPECT_EQ(1u, m_log->m_connects.size());
        EXPECT_EQ(row.stop ? 1u : 0u, m_log->m_stops.size());
    }
}

// The fake reads nothing for a while: every command waits behind the backlog and arrives in
// order; media meanwhile is refused rather than queued.
TEST_F(RtmpSessionFake, StalledReadsKeepEveryCommandInOrder) {
    // A small receive buffer at the fake fills soon, so the backlog builds up on the client's
    // side.
    ASSERT_TRUE(m_fake.Set("\"rcvbuf\": 16384"));
    ConnectAndPlay();
    ASSERT_TRUE(m_fake.Control("{\"cmd\":\"stall\",\"ms\":600}").Valid());
    // 200 commands of 3000 characters come to 600,000 bytes, far more than the 16384 asked for
    // above, so most of them have to wait in the session.
    const std::string filler(3000, 'f');
    constexpr int kCommands = 200;
    for (int i = 0; i < kCommands; ++i) {
        CRtmpInvoke invoke("cmd" + std::to_string(i), uint32_t(i), 1);
        // The null takes the first place, which makes the text values.1 in the fake's record. Both
        // parameters are passed by address and live on the stack, so they have to last until
        // SendInvoke returns.
        CAmfNull null;
        CAmfString text(filler, 0);
        invoke.SetParams(&null);
        invoke.SetParams(&text);
        // A command must be accepted even while nothing can be written, as a lost one would leave
        // a gap in the sequence.
        ASSERT_EQ(RV_OK, m_session->SendInvoke(invoke)) << i;
        // The bytes are a string literal, which must not be freed, hence DONT_DELETE.
        CDataPackage audio(4, "\xaf\x01\x00\x00", CDataPackage::DONT_DELETE, 4);
        // The result is not checked, since a refusal is a proper answer during the stall.
        m_session->SendAVData(audio, uint32_t(i * 20), 1);
    }
    // Type 20 on chunk stream 3 picks out the test's own commands: the connect uses chunk stream
    // 2, while createStream and play have type 17.
    auto got = PumpForEvents("{\"ev\":\"message\",\"kind\":\"invoke\",\"csid\":3,\"type\":20}",
                             kCommands, 10000);
    ASSERT_EQ(size_t(kCommands), got.size());
    for (int i = 0; i < kCommands; ++i) {
        // The number in each name shows that none was lost, doubled or overtaken, and the full
        // text shows that none was cut short.
        EXPECT_EQ("cmd" + std::to_string(i), got[size_t(i)].Str("name"));
        EXPECT_EQ(filler, got[size_t(i)].Str("values.1"));
        EXPECT_FALSE(got[size_t(i)].Has("bad"));
    }
    EXPECT_TRUE(m_fake.Events("{\"ev\":\"error\"}").empty());
    // A slow reader is not treated as a failure: the session is still up after the stall.
    EXPECT_TRUE(m_log->m_stops.empty());
}

// The host stops and releases the session inside a sink call: nothing more reaches the sink,
// and the session goes only after the call returned.
TEST_F(RtmpSessionFake, StopAndReleaseInsideASinkCall) {
    // The three points lie in the connect, in the play and in the handling of a data message; each
    // stops the session from a different depth of its own code.
    for (const char* at : {"OnConnect 0", "OnPlay 0", "OnAnnotation <a/> 0"}) {
        SCOPED_TRACE(at);
        // Connect returns without waiting, so the hook below is in place before the first event is
        // pumped.
        Connect("conf1", false);
        m_log->m_onEvent = [&](const std::string& line) {
            if (line == at) {
                // Stop and the release of the fixture's reference both happen while the session is
                // still making this call, so the object has to survive until the call has
                // returned.
                m_session->Stop();
                m_session = nullptr;
            }
        };
        ASSERT_TRUE(mxtest::PumpUntil([&] { return !m_log->m_connects.empty(); }));
        // In the first round the hook has already released the session, so there is nothing left
        // to play.
        if (m_session.Get()) {
            ASSERT_EQ(RV_OK, m_session->Play("1.flv"));
            ASSERT_TRUE(mxtest::PumpUntil([&] { return !m_log->m_plays.empty(); }));
        }
        if (m_session.Get()) {
            // Two messages in one block: the first stops the session.
            ASSERT_TRUE(m_fake.Send(
                "[{\"kind\":\"notify\",\"name\":\"onAnnoData\",\"values\":[\"<a/>\"],\"fmt\":0,"
                "\"ts\":0},{\"kind\":\"notify\",\"name\":\"onVoteData\",\"values\":[\"late\"]}]"));
            // The wait ends when the annotation has released the session. The vote in the same
            // block must then be dropped, although its bytes may already have been received.
            ASSERT_TRUE(mxtest::PumpUntil([&] { return !m_session.Get(); }));
        }
        const size_t lines = m_log->m_lines.size();
        ASSERT_FALSE(m_log->m_lines.empty());
        mxtest::PumpUntil([] { return false; }, 200);
        // Neither the number of lines nor the last one may change: the call that stopped the
        // session stays the final one.
        EXPECT_EQ(lines, m_log->m_lines.size());
        EXPECT_EQ(at, m_log->m_lines.back());
        // The log goes only after the pump above, so a late call would have been recorded and not
        // have met a freed sink. The hook, which refers to this round's variables, goes with it.
        m_log.reset();
    }
}
