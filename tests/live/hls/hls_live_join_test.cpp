// The HLS live player joined over the fake conference's WebSocket side, its playlists served by
// nginx on the same loopback host: the JSONP join results, the low rate and the switches between
// renditions, the conference events of the metadata, the commands, the reconnects and the end
// of the broadcast.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "../fakefixture.h"
#include "../livesink.h"
#include "live/hls/hlsliveplayer.h"
#include "support/fixtures.h"
#include "support/httppeers.h"
#include "support/peer.h"
#include "support/testhost.h"

namespace {

// A JSON string literal of `s`.
std::string Json(const std::string& s) {
    // Only the quote and the backslash are escaped, so a"b becomes "a\"b". Text passed in must
    // hold no control characters such as line breaks, which JSON does not allow raw in a string.
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// "metadata({...})" with one message per XML content.
std::string MetaData(uint32_t timestamp, const std::vector<std::string>& contents) {
    std::string data;
    // The comma goes before each message but the first. Each content is escaped here as a JSON
    // string, and Send escapes the finished text once more for the fake's command, so quotes in
    // the XML are escaped twice on the way.
    for (const std::string& c : contents)
        data += (data.empty() ? "" : ",") + std::string("{\"type\":\"msg\",\"content\":") +
                Json(c) + "}";
    return "metadata({\"timestamp\":" + std::to_string(timestamp) + ",\"data\":[" + data + "]})";
}

class CRecordingWrapper : public CLivePlayerWrapper {
public:
    CRecordingWrapper() : CLivePlayerWrapper(3, 22, "viewer", "", 0, 0, 0, "", 0, 0) {}
    void OnJoin(RET_CODE code) override { m_log.push_back("OnJoin " + std::to_string(code)); }
    void OnJoin2() override { m_log.push_back("OnJoin2"); }
    void OnReconnecting() override { m_log.push_back("OnReconnecting"); }
    void SetUserStatus(UserStatus& s) override {
        m_log.push_back("SetUserStatus " + std::to_string(s.Get()));
    }
    // Searches the whole log regardless of position, so it proves that a report came at some time,
    // not when.
    bool Has(const std::string& line) const {
        return std::find(m_log.begin(), m_log.end(), line) != m_log.end();
    }
    std::vector<std::string> m_log;
};

// Pictures kept by size.
struct CSizeSink : livetest::CRecordingPlayerSink {
    void OnAudioData(uint32_t, const uint8_t*, uint32_t, uint16_t) override { ++m_audio; }
    // The picture size tells the renditions apart: 160x120 comes from "main" and 80x64 from "low".
    // The pictures themselves are not kept.
    void OnVideoData(uint32_t, const uint8_t*, uint32_t, uint32_t w, uint32_t h, int) override {
        m_sizes.push_back(std::to_string(w) + "x" + std::to_string(h));
    }
    size_t Count(const std::string& size, size_t from = 0) const {
        // The start is clamped to the list's length, so a mark past the end counts an empty range
        // instead of forming an invalid iterator.
        return size_t(std::count(m_sizes.begin() + long(std::min(from, m_sizes.size())),
                                 m_sizes.end(), size));
    }
    std::vector<std::string> m_sizes;
    size_t m_audio = 0;
};

// nginx serving `web` under /files/ on host:port of the fake's own loopback address.
class CHostNginx {
public:
    ~CHostNginx() {
        // nginx is stopped before its folder is removed, as it has its configuration and logs
        // there. The folder name is empty if Start never ran, and then there is nothing to delete.
        m_proc.Stop();
        if (!m_dir.empty())
            mxtest::RunShell("rm -rf " + m_dir);
    }
    bool Start(const std::string& host, const std::string& web) {
        m_dir = mxtest::TempDir("hlsnginx");
        m_port = mxtest::FreePort();
        // The access log is placed in the server's own folder because Served reads it back to
        // learn which segments the player fetched.
        std::string conf =
            mxtest::NginxConfig(m_port, m_dir, web, "    access_log " + m_dir + "/access.log;\n");
        const std::string from = "listen 127.0.0.1:";
        // The searched text must match the listen line that NginxConfig writes. If it were not
        // found, replace would throw out_of_range.
        conf.replace(conf.find(from), from.size(), "listen " + host + ":");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before nginx reads it.
        std::ofstream(m_dir + "/nginx.conf") << conf;
        if (!m_proc.Start({"nginx", "-c", m_dir + "/nginx.conf", "-p", m_dir},
                          m_dir + "/stderr.log"))
            return false;
        // A started process is not yet a listening one, so success is reported only once the port
        // answers on this host.
        return mxtest::WaitForPort(m_port, 5000, host.c_str());
    }
    int Port() const { return m_port; }
    // The segment files served, in order.
    std::vector<std::string> Served() const {
        std::vector<std::string> out;
        std::istringstream log(mxtest::ReadWholeFile(m_dir + "/access.log"));
        for (std::string line; std::getline(log, line);) {
            const size_t at = line.find("GET /files/");
            // The space after ".ts" ties the match to the end of the requested path, which leaves
            // out the playlists.
            if (at == std::string::npos || line.find(".ts ", at) == std::string::npos)
                continue;
            // "GET /files/" is 11 characters long, so "GET /files/low/6.ts HTTP/1.1" yields
            // "low/6.ts".
            out.push_back(line.substr(at + 11, line.find(' ', at + 11) - at - 11));
        }
        return out;
    }

private:
    mxtest::CPeerProcess m_proc;
    std::string m_dir;
    int m_port = 0;
};

// Two servers share one loopback host: the fake answers the WebSocket side and the balancer, nginx
// serves playlists and segments. The tests choose the join reply with AnswerJoins, or send it
// themselves, and read the results from the sink, the wrapper's log and nginx's access log.
class HlsLiveJoin : public livetest::CFakeConferenceTest {
protected:
    void SetUp() override {
        livetest::CFakeConferenceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Two renditions of the same conference, one second a segment, a key frame each.
        const std::string set = mxtest::MakeFixture(
            "hlslive_renditions",
            "mkdir -p \"$OUT/main\" \"$OUT/low\" && for r in main:160x120 low:80x64; do "
            "ffmpeg -v error -f lavfi -i testsrc2=size=${r#*:}:rate=25 -f lavfi -i "
            "sine=frequency=440:sample_rate=48000 -t 8 -c:v libx264 -profile:v baseline -g 25 "
            "-pix_fmt yuv420p -c:a aac -ac 2 -ar 48000 -f hls -hls_time 1 -hls_list_size 0 "
            "-hls_segment_filename \"$OUT/${r%%:*}/%d.ts\" \"$OUT/${r%%:*}/all.m3u8\" || exit 1; "
            "done");
        ASSERT_FALSE(set.empty());
        // The tests write playlists and downloaded files next to the segments, so they work on a
        // copy and leave the fixture as it was made.
        m_web = mxtest::TempDir("hlsweb");
        ASSERT_EQ(0, mxtest::RunShell("cp -r " + set + "/main " + set + "/low " + m_web));
        Publish("main/1.m3u8", 7);
        Publish("low/1_low.m3u8", 7);
        ASSERT_TRUE(m_nginx.Start(m_fake.Host(), m_web));
        ASSERT_EQ(1, m_fake.Control("{\"cmd\":\"ws_listen\"}").Num("ok")) << m_fake.Output();
        // The fake's own greeting and join result are switched off, so the only join reply a
        // player sees is the JSONP text a test supplies.
        ASSERT_TRUE(m_fake.Set("\"ws_ok\":\"never\",\"ws_join\":null"));
        m_times = ControlTimes();
        // Replies that cannot be read are only reported when this limit runs out, so it is kept
        // well below the 5000 ms that WaitLog allows.
        ControlTimes().m_connectLimitMs = 600;
        ControlTimes().m_reconnectPaceMs = 300;
    }
    void TearDown() override {
        // The player reports to the wrapper through a plain pointer and so has to go first. The
        // web folder is removed last, after the closing work has been pumped.
        m_player.reset();
        m_wrapper.reset();
        mxtest::PumpUntil([] { return false; }, 100);
        ControlTimes() = m_times;
        if (!m_web.empty())
            mxtest::RunShell("rm -rf " + m_web);
    }
    void Publish(const std::string& name, int last) {
        std::ostringstream list;
        // The list has no end tag, so by the HLS rules it is a live one that may still grow.
        // Segment names are relative: "6.ts" in "low/1_low.m3u8" is fetched as "low/6.ts".
        list << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n";
        for (int i = 0; i <= last; ++i) list << "#EXTINF:1.0,\n" << i << ".ts\n";
        std::ofstream(m_web + "/" + name) << list.str();
    }
    // Every "open/" is answered with `reply` (a JSONP text).
    void AnswerJoins(const std::string& reply) {
        // The rule stays in force after its first match, so reconnects get the same reply as the
        // first join. "last" addresses the connection that was opened most recently.
        ASSERT_EQ(1, m_fake
                         .Control("{\"cmd\":\"on\",\"once\":false,\"match\":{\"ev\":\"ws_open\"},"
                                  "\"do\":[{\"cmd\":\"ws_send\",\"conn\":\"last\",\"text\":" +
                                  Json(reply) + "}]}")
                         .Num("ok"));
    }
    std::string JoinReply(bool low, uint32_t session = 12) const {
        // The stream addresses have no host; the player completes them from the connect server.
        // The low playlist is left out entirely when it is not offered, and the session number
        // comes back in the "play/" query.
        return "joinresult({\"result\":0,\"sessionid\":" + std::to_string(session) +
               ",\"userid\":5,\"streamurl\":\"/files/main/1.m3u8\",\"audioonlyurl\":\"/files/a/"
               "1.m3u8\"" +
               (low ? ",\"lowvideourl\":\"/files/low/1_low.m3u8\"" : "") + "})";
    }
    void Send(const std::string& text) {
        ASSERT_EQ(1, m_fake.Control("{\"cmd\":\"ws_send\",\"text\":" + Json(text) + "}").Num("ok"));
    }
    // A player built and joined as the wrapper does it; the connect server carries nginx's port.
    void Join(IRtmpPlayer::RateValue rate, int videoType = 3) {
        // The wrapper is replaced before the player, so a test that joins twice must reset the
        // player first.
        m_wrapper = std::make_unique<CRecordingWrapper>();
        CLivePlayerSettings settings;
        settings.m_siteId = 3;
        settings.m_userId = 22;
        settings.m_userName = "view er";
        settings.m_videoType = videoType;
        settings.m_audioType = 7;
        m_player = std::make_unique<CHlsLivePlayer>(settings, rate);
        // One address leads to both servers: the control channel drops the port for its WebSocket
        // URL, while the playlist URL keeps it and reaches nginx.
        std::string connect = m_fake.Host() + ":" + std::to_string(m_nginx.Port());
        std::string top = "top:1";
        UserStatus status;
        m_player->RegisterWrapper(m_wrapper.get(), connect, top, 0, status);
        ASSERT_EQ(0, m_player->Join(&m_sink, 2, "conf1", "", "app", 0, rate));
    }
    bool WaitLog(const std::string& line, unsigned ms = 5000) {
        return mxtest::PumpUntil([&] { return m_wrapper->Has(line); }, ms);
    }
    std::vector<mxtest::CJsonValue> WaitEvents(const std::string& match, size_t n = 1,
                                               long since = 0, unsigned ms = 5000) {
        std::vector<mxtest::CJsonValue> got;
        // When the time runs out, the last answer is returned as it is, so the callers check its
        // size before using an element.
        mxtest::PumpUntil(
            [&] {
                got = m_fake.Events(match, since);
                return got.size() >= n;
            },
            ms);
        return got;
    }
    // The balancer names the HLS host; `wrapper` joins at the low rate through it.
    void JoinLowThroughTheBalancer(CLivePlayerWrapper& wrapper) {
        // The balancer's answer must be in place before Join, which asks for it. The assertions
        // return only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(1, m_fake
                         .Control("{\"cmd\":\"alb\",\"default\":{\"result\":\"succeeded\","
                                  "\"connectsvr\":\"" +
                                  m_fake.Host() + ":" + std::to_string(m_nginx.Port()) + "\"}}")
                         .Num("ok"));
        ASSERT_EQ(0, wrapper.Join(&m_sink, 2, "conf1", "Conf", "", 0, IRtmpPlayer::RATE_LOW));
        // SinkCount compares whole lines, so the trailing space of the recorded line is needed
        // here.
        ASSERT_TRUE(mxtest::PumpUntil([&] { return SinkCount("OnJoin 6 ") == 1; }, 8000))
            << m_fake.Output();
    }
    size_t SinkCount(const std::string& line) const {
        return size_t(std::count(m_sink.m_lines.begin(), m_sink.m_lines.end(), line));
    }

    std::string m_web;
    CHostNginx m_nginx;
    CControlTimes m_times;
    // Declared before the player and therefore destroyed after it, since the player keeps calling
    // the sink for as long as it lives.
    CSizeSink m_sink;
    std::unique_ptr<CRecordingWrapper> m_wrapper;
    std::unique_ptr<CHlsLivePlayer> m_player;
};

TEST_F(HlsLiveJoin, LowRateJoinAndSwitchesBetweenRenditions) {
    AnswerJoins(JoinReply(true));
    Join(IRtmpPlayer::RATE_LOW);
    ASSERT_TRUE(WaitLog("OnJoin 6")) << m_fake.Output();
    auto open = WaitEvents("{\"ev\":\"ws_open\"}");
    ASSERT_EQ(1u, open.size());
    EXPECT_EQ("4", open[0].Str("fields.jointype"));
    EXPECT_EQ("false", open[0].Str("fields.failover"));
    EXPECT_EQ("view er", open[0].Str("fields.username"));
    auto play = WaitEvents("{\"ev\":\"ws_play\"}");
    ASSERT_EQ(1u, play.size());
    EXPECT_EQ("conf1", play[0].Str("conf"));
    // Only the beginning is compared, because the value after "t=" changes from run to run.
    EXPECT_EQ(0u, play[0].Str("query").find("sessionid=12&t="));
    EXPECT_NE(std::string::npos, play[0].Str("query").find("&callback=?"));
    EXPECT_EQ(
        "http://" + m_fake.Host() + ":" + std::to_string(m_nginx.Port()) + "/files/low/1_low.m3u8",
        m_player->PlaylistUrl());
    ASSERT_TRUE(mxtest::PumpUntil([&] { return m_sink.Count("80x64") >= 10; }, 8000));
    EXPECT_EQ(0u, m_sink.Count("160x120"));
    // Of the eight segments listed, only the last two are fetched: play starts near the live edge,
    // not at 0.ts.
    EXPECT_EQ((std::vector<std::string>{"low/6.ts", "low/7.ts"}), m_nginx.Served());
    uint8_t aac = 0;
    EXPECT_EQ(0, m_player->GetAudioType(aac));
    EXPECT_EQ(1, aac);

    // To the normal rendition and back, each from its live edge.
    EXPECT_EQ(0, m_player->SwitchRate(IRtmpPlayer::RATE_NORMAL));
    // Asking for the rate in use succeeds without a new switch; the list of served files below
    // holds main/6.ts and main/7.ts only once.
    EXPECT_EQ(0, m_player->SwitchRate(IRtmpPlayer::RATE_NORMAL));  // the rate in use
    size_t mark = m_sink.m_sizes.size();
    ASSERT_TRUE(mxtest::PumpUntil([&] { return m_sink.Count("160x120", mark) >= 10; }, 8000));
    EXPECT_EQ(0, m_player->SwitchRate(IRtmpPlayer::RATE_LOW));
    // Pictures of this size were already counted before the first switch. The mark limits the
    // count to those that arrive after switching back.
    mark = m_sink.m_sizes.size();
    ASSERT_TRUE(mxtest::PumpUntil([&] { return m_sink.Count("80x64", mark) >= 10; }, 8000));
    // Each switch starts again at the live edge, so the low segments are fetched a second time
    // instead of being kept from the first visit.
    EXPECT_EQ((std::vector<std::string>{"low/6.ts", "low/7.ts", "main/6.ts", "main/7.ts",
                                        "low/6.ts", "low/7.ts"}),
              m_nginx.Served());
    EXPECT_GT(m_sink.m_audio, 20u);
}

// The host's path: the wrapper asks the balancer, builds this player for the low rate and passes
// its join on; its SwitchRate goes to the player.
TEST_F(HlsLiveJoin, ThroughTheWrapper) {
    AnswerJoins(JoinReply(true));
    CLivePlayerWrapper wrapper(3, 22, "viewer", m_fake.AlbUrl(), 3, 7, 0, "", 0, 0);
    ASSERT_NO_FATAL_FAILURE(JoinLowThroughTheBalancer(wrapper));
    // Play type 2 shows that the wrapper chose the HLS player for the low rate.
    EXPECT_EQ(2, wrapper.GetPlayType());
    ASSERT_TRUE(mxtest::PumpUntil([&] { return m_sink.Count("80x64") >= 5; }, 8000));
    EXPECT_EQ(0, wrapper.SwitchRate(IRtmpPlayer::RATE_NORMAL));
    const size_t mark = m_sink.m_sizes.size();
    ASSERT_TRUE(mxtest::PumpUntil([&] { return m_sink.Count("160x120", mark) >= 5; }, 8000));
    wrapper.Leave(0);
    // The count is still one after a switch of renditions and a leave, so the host sees the switch
    // as part of the same join.
    EXPECT_EQ(1u, SinkCount("OnJoin 6 "));
}

// The attached speaker on an HLS join: the conference's audio is AAC, which the speaker cannot
// send, so OpenSpeakerQuick (what CreateSpeakerQuick calls) gives the host no speaker.
TEST_F(HlsLiveJoin, SpeakerOnAnHlsJoinGivesNull) {
    struct CPublishSink : IMxRtmpPublishSink {
        std::vector<int> inits;
        void OnPublishInit(int code, uint8_t) override { inits.push_back(code); }
        void OnPublishLeave(int) override {}
        void OnMixedAudio(const uint8_t*, uint32_t, uint32_t) override {}
        int GetAppAudioLen() override { return 0; }
    } speaker;
    AnswerJoins(JoinReply(false));
    CLivePlayerWrapper wrapper(3, 22, "viewer", m_fake.AlbUrl(), 3, 7, 0, "", 0, 0);
    ASSERT_NO_FATAL_FAILURE(JoinLowThroughTheBalancer(wrapper));
    ASSERT_EQ(2, wrapper.GetPlayType());
    // Sound has to arrive before the speaker is asked for. Otherwise the refusal could come from
    // an audio type that is not known yet instead of from AAC.
    ASSERT_TRUE(mxtest::PumpUntil([&] { return m_sink.m_audio > 0; }, 8000));
    const long since = m_fake.NextSeq();
    EXPECT_EQ(nullptr, wrapper.OpenSpeakerQuick(&speaker, 3, 1));
    // Gives a connection that was wrongly started time to reach the fake before its absence is
    // checked.
    mxtest::PumpUntil([] { return false; }, 200);
    EXPECT_TRUE(speaker.inits.empty());
    EXPECT_TRUE(m_fake.Events("{\"ev\":\"accept\"}", since).empty()) << "no speaker connects";
    wrapper.Leave(0);
}

TEST_F(HlsLiveJoin, NoLowRatePlaylistKeepsTheNormalStream) {
    AnswerJoins(JoinReply(false));
    Join(IRtmpPlayer::RATE_LOW);  // asked for, not offered: the normal stream plays
    ASSERT_TRUE(WaitLog("OnJoin 6"));
    EXPECT_NE(std::string::npos, m_player->PlaylistUrl().find("/files/main/1.m3u8"));
    // Join replaces the wrapper first, so the old player must be gone by then.
    m_player.reset();
    Join(IRtmpPlayer::RATE_NORMAL);
    ASSERT_TRUE(WaitLog("OnJoin 6"));
    ASSERT_TRUE(mxtest::PumpUntil([&] { return m_sink.Count("160x120") >= 3; }, 8000));
    const size_t tags = m_player->Tags().size();
    // Tags are queued at this point, so the refused switch comes while there is something to
    // interrupt. The pictures counted after the mark show that play went on.
    ASSERT_GT(tags, 0u);
    EXPECT_EQ(10001, m_player->SwitchRate(IRtmpPlayer::RATE_LOW));
    // A refusal must not leave a pending switch behind, and the playlist stays the normal one.
    EXPECT_FALSE(m_player->IsRateSwitching());
    EXPECT_NE(std::string::npos, m_player->PlaylistUrl().find("/files/main/1.m3u8"));
    const size_t mark = m_sink.m_sizes.size();
    ASSERT_TRUE(mxtest::PumpUntil([&] { return m_sink.Count("160x120", mark) >= 10; }, 8000));
}

TEST_F(HlsLiveJoin, JoinResultsToCodes) {
    // A reply that can be read but offers no usable join is refused at once with 10; a missing
    // result does not pass for 0. A reply that cannot be read is ignored, so the player keeps
    // waiting until the 600 ms limit reports 9.
    const struct {
        const char* reply;
        const char* report;
    } cases[] = {
        {"joinresult({})", "OnJoin 10"},                              // no result: 0xFFFFFFFF
        {"joinresult({\"result\":0,\"sessionid\":3})", "OnJoin 10"},  // joined without a stream
        {"joinresult({\"result\":2,\"streamurl\":\"/files/main/1.m3u8\"})", "OnJoin 10"},
        {"joinresult({\"result\":0,})", "OnJoin 9"},  // no JSON: the connect limit decides
        {"joinresultabc", "OnJoin 9"},                // too short: dropped
        {"joinresult[{\"result\":0}]", "OnJoin 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        ASSERT_TRUE(m_fake.Control("{\"cmd\":\"reset\"}").Valid());
        // The settings made in SetUp are applied again after the reset, and the case's reply is
        // registered after them.
        ASSERT_TRUE(m_fake.Set("\"ws_ok\":\"never\",\"ws_join\":null"));
        AnswerJoins(c.reply);
        Join(IRtmpPlayer::RATE_NORMAL);
        EXPECT_TRUE(WaitLog(c.report));
        mxtest::PumpUntil([] { return false; }, 50);
        EXPECT_FALSE(m_wrapper->Has("OnJoin 6"));
        EXPECT_TRUE(m_wrapper->Has("SetUserStatus 0"));  // left
        m_player.reset();
    }
}

TEST_F(HlsLiveJoin, MetadataToSinkCalls) {
    Join(IRtmpPlayer::RATE_NORMAL);
    // No automatic reply is registered in this test, so it decides when the join result comes. The
    // open event must be there first, as Send needs a connection.
    ASSERT_EQ(1u, WaitEvents("{\"ev\":\"ws_open\"}").size());
    // Before the join result: dropped.
    Send(MetaData(7, {"<module name=\"usernum\"><usernum num=\"9\"/></module>"}));
    mxtest::PumpUntil([] { return false; }, 200);
    EXPECT_EQ(0u, SinkCount("OnUserCount 9"));
    Send(JoinReply(false));
    ASSERT_TRUE(WaitLog("OnJoin 6"));
    struct Case {
        std::vector<std::string> contents;
        std::vector<std::string> lines;
    };
    // The prefix ends inside the senderId value, and each message adds its own. The viewer's own
    // 22 is dropped. A groupid makes the chat public, and without rich text the plain text is
    // given twice, as in "hi hi". An empty senderId is replaced by senderid, so the third message
    // is reported from 9.
    const std::string chat = "<module name=\"chat\"><ems type=\"chat\" sender=\"bo\" senderId=\"";
    // Repeated values are reported once: user counts 5, 5, 6 give two lines, and so do the screen
    // share values true, true, false. Each annotation command becomes its own report with the
    // timestamp 1500. Messages the sink has no report for yield an empty list, and two modules in
    // one content are both read.
    const Case cases[] = {
        {{"<module name=\"usernum\"><usernum num=\"5\"/></module>",
          "<module name=\"usernum\"><usernum num=\"5\"/></module>",
          "<module name=\"usernum\"><usernum num=\"6\"/></module>"},
         {"OnUserCount 5", "OnUserCount 6"}},
        {{"<module name=\"videoparam\"><videoparam width=\"1\" height=\"2\" isas=\"true\"/>"
          "</module>",
          "<module name=\"videoparam\"><videoparam isas=\"true\"/></module>",
          "<module name=\"videoparam\"><videoparam isas=\"false\"/></module>"},
         {"OnScreenShare 1", "OnScreenShare 0"}},
        {{"<module name=\"ems\"><ems type=\"pause\"/></module>",
          "<module name=\"ems\"><ems type=\"resume\"/></module>"},
         {"OnBroadcastStatus 0", "OnBroadcastStatus 1"}},
        {{chat + "22\">mine</ems></module>",
          chat + "7\" senderid=\"8\" groupid=\"1\">hi</ems></module>",
          chat + "\" senderid=\"9\">pst<richtext>rich</richtext></ems></module>"},
         {"OnPublicChat 7 bo 0 hi hi 8", "OnPrivateChat 9 bo 0 pst rich 9"}},
        {{"<module name=\"annotation\"><command a=\"1\"/><command b=\"2\"/></module>"},
         {"OnAnnotation 1500 <command a=\"1\" />\n", "OnAnnotation 1500 <command b=\"2\" />\n"}},
        {{"<module name=\"document\"><page content=\"1_1.swf\"/></module>",
          "<module name=\"ems\"><ems type=\"fetchPage\" docId=\"1\" pageId=\"2\"/></module>",
          "<module name=\"null\"/>", "<other/>"},
         {}},
        {{"<module name=\"layout\"><layout type=\"3\"/></module><module name=\"lottery\">"
          "<lottery cmd=\"2\" info=\"x\"/></module>"},
         {"OnLayout 3", "OnLottery 2 x"}},
    };
    for (const Case& c : cases) {
        const size_t before = m_sink.m_lines.size();
        Send(MetaData(1500, c.contents));
        // This is the case's index, found by pointer difference. It makes each marker text unique,
        // so an earlier marker cannot end the wait.
        const size_t since = &c - cases;
        // A marker behind the case: everything before it has been read.
        Send(MetaData(1, {"<module name=\"livetext\"><LiveTextItem lang=\"m\">" +
                          std::to_string(since) + "</LiveTextItem></module>"}));
        const std::string marker = "OnLiveText m " + std::to_string(since);
        ASSERT_TRUE(mxtest::PumpUntil([&] { return SinkCount(marker) == 1; }))
            << marker << " lines: " << ::testing::PrintToString(m_sink.m_lines);
        // Takes what was added since the case began, without the marker at the end. The lists are
        // compared in full, so an unexpected extra report fails the case as well.
        std::vector<std::string> lines(m_sink.m_lines.begin() + long(before),
                                       m_sink.m_lines.end() - 1);
        EXPECT_EQ(c.lines, lines) << c.contents[0];
    }
}

TEST_F(HlsLiveJoin, CommandsAsTheServerReadsThem) {
    AnswerJoins(JoinReply(false, 77));
    uint8_t aac = 0;
    Join(IRtmpPlayer::RATE_NORMAL);
    EXPECT_EQ(10001, m_player->GetAudioType(aac));  // before the join result
    ASSERT_TRUE(WaitLog("OnJoin 6"));
    // The status after "play/" must have arrived before the sequence number is taken, or it would
    // be counted among the six commands below.
    ASSERT_EQ(1u, WaitEvents("{\"ev\":\"ws_cmd\"}").size());  // the status after "play/"
    const long since = m_fake.NextSeq();
    EXPECT_EQ(0, m_player->ChatToAll("a<b & c", "r"));  // no public chat id yet: 0
    Send(MetaData(1, {"<module name=\"ems\"><ems type=\"onResInfoNotify\"><ResourceInfo>"
                      "<Resource name=\"PUBLIC_CHAT_ID\" value=\"41\"/></ResourceInfo></ems>"
                      "</module>",
                      "<module name=\"ems\"><ems type=\"rollCall2\" timeout=\"30\"/></module>"}));
    // The chat id stands before the roll call in the same metadata, so once the roll call is
    // reported the id 41 is in place for the next ChatToAll.
    ASSERT_TRUE(mxtest::PumpUntil([&] { return SinkCount("OnRollCall 30") == 1; }));
    EXPECT_EQ(0, m_player->Chat("x", "y", 5));
    EXPECT_EQ(0, m_player->ChatToAll("z", ""));
    EXPECT_EQ(0, m_player->HandleRollCall(1));
    // Four calls lead to six commands. The player itself sends the two with status 1024 when the
    // roll call arrives, which puts them between the first ChatToAll and the Chat.
    const auto cmds = WaitEvents("{\"ev\":\"ws_cmd\"}", 6, since);
    ASSERT_EQ(6u, cmds.size());
    const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    // The plain text is escaped as XML here, while the rich text travels in CDATA. The group id is
    // 0 because no public chat id had been received when this was sent.
    EXPECT_EQ(head +
                  "<module name=\"groupchat\" userid=\"0\"><ems type=\"chat\" sender=\"view "
                  "er\" senderId=\"22\">a&lt;b &amp; c<richtext><![CDATA[r]]></richtext></ems>"
                  "</module>",
              cmds[0].Str("data"));
    EXPECT_EQ(head + "<module name='ems'><rollcall userstatus='1024' /></module>",
              cmds[1].Str("data"));
    EXPECT_EQ(head + "<module name='ems'><focus userstatus='1024' /></module>",
              cmds[2].Str("data"));
    EXPECT_NE(std::string::npos, cmds[3].Str("data").find("<module name=\"chat\" userid=\"5\">"));
    EXPECT_NE(std::string::npos,
              cmds[4].Str("data").find("<module name=\"groupchat\" userid=\"41\">"));
    EXPECT_EQ(head + "<module name='ems'><rollcall userstatus='512' /></module>",
              cmds[5].Str("data"));
    for (const auto& c : cmds) EXPECT_EQ("conf1", c.Str("conf"));
    // Muted: chat and questions refused, the vote still goes.
    Send(MetaData(1, {"<module name=\"ems\"><ems type=\"muteChat\" on=\"1\"/></module>"}));
    ASSERT_TRUE(mxtest::PumpUntil([&] { return SinkCount("OnChatMuted 1 0") == 1; }));
    EXPECT_EQ(10001, m_player->Chat("x", "", 5));
    EXPECT_EQ(10001, m_player->Question("q1", "why"));
    EXPECT_EQ(0, m_player->VoteSubmit("<vote/>"));
    // The match includes the text itself, so the vote is found whatever else was sent after the
    // mark.
    EXPECT_EQ(1u, WaitEvents("{\"ev\":\"ws_cmd\",\"data\":\"<vote/>\"}", 1, since).size());
}

TEST_F(HlsLiveJoin, SharedFilesOneAtATime) {
    AnswerJoins(JoinReply(false));
    Join(IRtmpPlayer::RATE_NORMAL);
    ASSERT_TRUE(WaitLog("OnJoin 6"));
    // An ordinary segment on nginx serves as the shared file, so the download can be compared with
    // the original byte by byte.
    const std::string url =
        "http://" + m_fake.Host() + ":" + std::to_string(m_nginx.Port()) + "/files/main/0.ts";
    const std::string path = m_web + "/shared.bin", other = m_web + "/other.bin";
    EXPECT_EQ(0, m_player->DlFileShare(url, path));
    EXPECT_EQ(0, m_player->DlFileShare(url, other));  // one at a time: refused at once
    // Nothing is pumped between the call and this check, so the refusal must be reported from
    // within DlFileShare. Its return value is 0 all the same; the outcome is only in the report.
    EXPECT_EQ(1u, SinkCount("OnFileShareDownloaded 0 " + url + " " + other));
    ASSERT_TRUE(mxtest::PumpUntil(
        [&] { return SinkCount("OnFileShareDownloaded 1 " + url + " " + path) == 1; }));
    EXPECT_EQ(mxtest::ReadWholeFile(m_web + "/main/0.ts"), mxtest::ReadWholeFile(path));
    // The folder does not exist, so the file cannot be written and the failure comes as a report.
    // That this download is tried at all shows that the finished one has freed the place.
    const std::string nowhere = m_web + "/no/such/folder/x";
    EXPECT_EQ(0, m_player->DlFileShare(url, nowhere));
    ASSERT_TRUE(mxtest::PumpUntil(
        [&] { return SinkCount("OnFileShareDownloaded 0 " + url + " " + nowhere) == 1; }));
}

TEST_F(HlsLiveJoin, LostChannelReconnectsWhilePlayingElseHandsOver) {
    AnswerJoins(JoinReply(false));
    Join(IRtmpPlayer::RATE_NORMAL);
    ASSERT_TRUE(WaitLog("OnJoin 6"));
    // Queued tags are what make the player count as still playing, so the drop must not come
    // before there are some.
    ASSERT_TRUE(mxtest::PumpUntil([&] { return !m_player->Tags().empty(); }, 8000));
    m_fake.Control("{\"cmd\":\"ws_drop\"}");
    ASSERT_TRUE(WaitLog("OnJoin2"));  // rejoined while the tags played on
    auto opens = WaitEvents("{\"ev\":\"ws_open\"}", 2);
    ASSERT_EQ(2u, opens.size());
    EXPECT_EQ("true", opens[1].Str("fields.failover"));
    // Counting from here shows that pictures keep arriving after the rejoin, not only before it.
    const size_t mark = m_sink.m_sizes.size();
    ASSERT_TRUE(mxtest::PumpUntil([&] { return m_sink.Count("160x120", mark) > 0; }, 5000));
    // Played out: a loss now goes to the wrapper.
    ASSERT_TRUE(mxtest::PumpUntil(
        [&] { return m_player->Tags().empty() && m_player->Waiting().empty(); }, 10000));
    // The playlist never grows, so once both queues are empty no more media can come and the
    // player does not reconnect by itself.
    m_fake.Control("{\"cmd\":\"ws_drop\"}");
    ASSERT_TRUE(WaitLog("OnReconnecting"));
}

TEST_F(HlsLiveJoin, CloseEndsOnceTheTagsPlayed) {
    AnswerJoins(JoinReply(false));
    Join(IRtmpPlayer::RATE_NORMAL);
    ASSERT_TRUE(WaitLog("OnJoin 6"));
    ASSERT_TRUE(mxtest::PumpUntil([&] { return !m_player->Tags().empty(); }, 8000));
    // The close is sent while tags are queued. The two segments at the live edge last about two
    // seconds, so the check after 300 ms falls well within the remaining play.
    Send(MetaData(1, {"<module name=\"ems\"><ems type=\"close\" reason=\"end\"/></module>"}));
    mxtest::PumpUntil([] { return false; }, 300);
    EXPECT_EQ(0u, SinkCount("OnStopped 4"));  // tags still to play
    // The stop is reported only after the rest has played, and exactly once. By then the queue is
    // empty, the status is ST_ENDED and the wrapper has its status back.
    ASSERT_TRUE(mxtest::PumpUntil([&] { return SinkCount("OnStopped 4") == 1; }, 10000));
    EXPECT_TRUE(m_player->Tags().empty());
    EXPECT_EQ(CLiveControl::ST_ENDED, m_player->GetPlayStatus());
    EXPECT_TRUE(m_wrapper->Has("SetUserStatus 0"));
}

}  // namespace
