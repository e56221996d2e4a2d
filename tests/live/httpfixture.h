// The HTTP-FLV live player's tests: the fake conference (balancer forcing HTTP, WebSocket side)
// and nginx as the connect server on the fake's host, a sink that keeps the media and plays the
// host's audio queue in real time, and helpers for the texts the server sends. Used from the
// test's own thread.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/util/util.h"
#include "fakefixture.h"
#include "live/http/httpplayer.h"
#include "live/player/liveplayerwrapper.h"
#include "livesink.h"
#include "support/fixtures.h"
#include "support/livepeers.h"
#include "support/testhost.h"

namespace livetest {

// Keeps PCM and pictures; its audio queue drains at the rate of the PCM given (48 kHz mono).
struct CMediaSink : public CRecordingPlayerSink {
    struct CPicture {
        uint32_t ts;
        std::string bytes;
    };
    std::string m_pcm;
    std::vector<uint32_t> m_audioTs;
    std::vector<uint32_t> m_audioTick;  // when each frame came
    std::vector<CPicture> m_pictures;
    uint64_t m_queuedMs = 0;  // queued audio at m_queueTick
    uint32_t m_queueTick = 0;
    bool m_realQueue = true;

    int GetAppAudioLen() override {
        if (!m_realQueue)
            return m_appAudioLen;
        Drain();
        return int(m_queuedMs / 21);  // AAC frames of 1024 samples at 48 kHz
    }
    void Drain() {
        const uint32_t now = get_tick_count();
        const uint32_t gone = now - m_queueTick;
        m_queuedMs = m_queuedMs > gone ? m_queuedMs - gone : 0;
        m_queueTick = now;
    }
    void OnAudioData(uint32_t ts, const uint8_t* pcm, uint32_t len, uint16_t level) override {
        m_pcm.append(reinterpret_cast<const char*>(pcm), len);
        m_audioTs.push_back(ts);
        m_audioTick.push_back(get_tick_count());
        Drain();
        m_queuedMs += len / 96;  // 48 samples of 2 bytes a millisecond
        CRecordingPlayerSink::OnAudioData(ts, pcm, len, level);
    }
    void OnVideoData(uint32_t ts, const uint8_t* data, uint32_t len, uint32_t w, uint32_t h,
                     int r) override {
        m_pictures.push_back({ts, std::string(reinterpret_cast<const char*>(data), len)});
        CRecordingPlayerSink::OnVideoData(ts, data, len, w, h, r);
    }
    size_t Count(const std::string& prefix) const {
        return size_t(std::count_if(m_lines.begin(), m_lines.end(),
                                    [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
    bool Has(const std::string& line) const {
        return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
    }
};

// A JSON string literal of `s` (UTF-8 kept).
inline std::string JsonStr(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// One "recordfiles" module: records of (name, status, filesize), 2000 ms each.
struct CRecord {
    std::string name;
    std::string status;
    uint32_t size;
};
inline std::string RecordFiles(const std::vector<CRecord>& records, const std::string& url = "") {
    std::string text = "<module name=\"recordfiles\"><recordfiles totaltime=\"0\" url=\"" + url +
                       "\" backurl=\"\">";
    for (const CRecord& r : records)
        text += "<record name=\"" + r.name + "\" duration=\"2000\" newstream=\"0\" status=\"" +
                r.status + "\" filesize=\"" + std::to_string(r.size) + "\"/>";
    return text + "</recordfiles></module>";
}

// The fixture of the live tests (4 s, 320x240 at 20 fps, a key frame each second, AAC 48 kHz
// mono) and its 2-second FLV segments (seg0.flv, seg1.flv, list.csv).
inline std::string LiveFixture() {
    return mxtest::MakeFixture(
        "rtmpplayer_main.flv",
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=20 -f "
        "lavfi -i sine=frequency=440:sample_rate=48000 -t 4 -c:v libx264 -profile:v baseline "
        "-g 20 -pix_fmt yuv420p -c:a aac -ac 1 -f flv \"$OUT\"");
}
inline std::string LiveSegments() {
    const std::string flv = LiveFixture();
    if (flv.empty())
        return "";
    return mxtest::MakeFixture(
        "httpflv_segments",
        "mkdir -p \"$OUT\" && ffmpeg -hide_banner -loglevel error -i '" + flv +
            "' -c copy -f segment -segment_format flv -segment_time 2 -segment_list_type csv "
            "-segment_list \"$OUT/list.csv\" \"$OUT/seg%d.flv\"");
}

class CHttpPlayerTest : public CFakeConferenceTest {
protected:
    static constexpr int kWebPort = 8081;

    void SetUp() override {
        CFakeConferenceTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(1, m_fake.Control("{\"cmd\":\"ws_listen\"}").Num("ok")) << m_fake.Output();
        ASSERT_TRUE(m_web.Start(m_fake.Host(), kWebPort));
        m_streamDir = m_web.Root() + "/live/conf1/";
        mxtest::RunShell("mkdir -p '" + m_streamDir + "'");
        m_makers = CLivePlayerWrapper::SetPlayerMakers({nullptr, &MakeHttpPlayer, nullptr});
        m_times = ControlTimes();
        m_liveTimes = LiveTimes();
        m_pageDir = mxtest::FixtureDir() + "/httpplayer-pages-" + std::to_string(getpid()) + "/";
        mxtest::RunShell("mkdir -p '" + m_pageDir + "'");
        SetBalancer("{\"result\":\"succeeded\",\"connectsvr\":\"" + m_web.Server() +
                    "\",\"topsvr\":\"top.example:9000\",\"forcehttp\":\"true\"}");
    }
    void TearDown() override {
        if (m_wrapper)
            m_wrapper->Leave(0);
        m_wrapper.reset();
        mxtest::PumpUntil([] { return false; }, 100);
        CLivePlayerWrapper::SetPlayerMakers(m_makers);
        ControlTimes() = m_times;
        LiveTimes() = m_liveTimes;
        if (!m_pageDir.empty())
            mxtest::RunShell("rm -rf '" + m_pageDir + "'");
    }
    void SetBalancer(const std::string& reply) {
        ASSERT_TRUE(
            m_fake.Control("{\"cmd\":\"alb\",\"replies\":[],\"default\":" + reply + "}").Valid());
    }
    // Joins through the wrapper and waits for OnJoin 6 (unless `wait` is false).
    void Join(int videoType = 3, bool wait = true, uint8_t useHttp = 0) {
        m_wrapper = std::make_unique<CLivePlayerWrapper>(7, 8, "viewer", m_fake.AlbUrl(), videoType,
                                                         3, 0, m_pageDir, 0, 1);
        ASSERT_EQ(0,
                  m_wrapper->Join(&m_sink, 0, "conf1", "", "", useHttp, IRtmpPlayer::RATE_NORMAL));
        if (wait) {
            ASSERT_TRUE(WaitLine("OnJoin 6 ")) << m_fake.Output();
        }
    }
    CHttpPlayer* Player() { return static_cast<CHttpPlayer*>(m_wrapper->GetPlayer()); }
    bool WaitLine(const std::string& line, unsigned ms = 8000) {
        return mxtest::PumpUntil([&] { return m_sink.Has(line); }, ms);
    }
    bool WaitCount(const std::string& prefix, size_t n, unsigned ms = 8000) {
        return mxtest::PumpUntil([&] { return m_sink.Count(prefix) >= n; }, ms);
    }
    bool Ws(const std::string& text) {
        return m_fake.Control("{\"cmd\":\"ws_send\",\"texts\":[" + JsonStr(text) + "]}")
                   .Num("ok") != 0;
    }
    // Polls while pumping: the player lives on this thread.
    std::vector<mxtest::CJsonValue> WaitEvents(const std::string& match, size_t n = 1,
                                               long since = 0, unsigned ms = 5000) {
        std::vector<mxtest::CJsonValue> got;
        mxtest::PumpUntil(
            [&] {
                got = m_fake.Events(match, since);
                return got.size() >= n;
            },
            ms);
        return got;
    }
    void Copy(const std::string& from, const std::string& to) {
        mxtest::RunShell("cp '" + from + "' '" + to + "'");
    }

    mxtest::CLiveWeb m_web;
    std::string m_streamDir;
    std::string m_pageDir;
    CMediaSink m_sink;
    std::unique_ptr<CLivePlayerWrapper> m_wrapper;
    CLivePlayerMakers m_makers;
    CControlTimes m_times;
    CLiveTimes m_liveTimes;
};

}  // namespace livetest
