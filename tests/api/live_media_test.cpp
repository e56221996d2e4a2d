// The RTMP live player through the exported entry points at the host's 10 ms heartbeat, with
// ffmpeg publishing one fixture (H.264 baseline 640x480, AAC 48 kHz mono) into the fake
// conference and into nginx-rtmp: pictures and PCM against ffmpeg's decode of the same file, the
// Annex-B frames of VideoRawType 255, the buffering report, and nginx stopped and restarted.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>

#include "api/offlineplayinstance.h"
#include "live/player/liveplayerwrapper.h"
#include "support/fixtures.h"
#include "support/httppeers.h"
#include "support/livehost.h"
#include "support/livepeers.h"
#include "support/peer.h"

namespace {

constexpr int kAudioType = 3;  // mono 48000 Hz, the fixture's own format
constexpr int kRate = 48000;
constexpr int kFps = 20;
constexpr int kGop = 20;
constexpr int kSeconds = 4;
constexpr int kVideoI420 = 3;  // a picture format the decoder hands over as I420

using Clock = std::chrono::steady_clock;

// A chirp: no two shifts of it look alike, so the alignment below has one answer.
std::string Fixture() {
    return mxtest::MakeFixture(
        "live_oracle_640x480.flv",
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=640x480:rate=20 -f "
        "lavfi -i \"aevalsrc=0.4*sin(2*PI*(200+300*t)*t):s=48000\" -t 4 -c:v libx264 -profile:v "
        "baseline -g 20 -pix_fmt yuv420p -c:a aac -ac 1 -ar 48000 -f flv \"$OUT\"");
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// ffmpeg's I420 pictures of the fixture, one MD5 each, in order.
std::vector<std::string> FfmpegPictureMd5s(const std::string& flv) {
    std::vector<std::string> out;
    for (const std::string& line : Lines(mxtest::ShellOutput(
             "ffmpeg -nostdin -v error -i '" + flv +
             "' -map 0:v -pix_fmt yuv420p -fps_mode passthrough -f framemd5 -"))) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t comma = line.rfind(',');
        if (comma != std::string::npos)
            out.push_back(line.substr(comma + 2));
    }
    return out;
}

// The NAL units of an Annex-B buffer without their start codes.
std::vector<std::string> NalUnits(const std::string& b) {
    std::vector<std::string> units;
    size_t start = std::string::npos;
    for (size_t i = 0; i + 3 <= b.size();) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            if (start != std::string::npos) {
                size_t end = i;
                while (end > start && b[end - 1] == 0) --end;
                units.push_back(b.substr(start, end - start));
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start != std::string::npos && start < b.size())
        units.push_back(b.substr(start));
    return units;
}

int NalType(const std::string& unit) {
    return unit.empty() ? -1 : uint8_t(unit[0]) & 0x1F;
}

// The slices of a stream in order (SEI, delimiters and repeated parameter sets left out, which
// the two re-framers treat apart).
std::vector<std::string> Slices(const std::vector<std::string>& units) {
    std::vector<std::string> out;
    for (const std::string& u : units)
        if (NalType(u) == 1 || NalType(u) == 5)
            out.push_back(u);
    return out;
}

// Our PCM against ffmpeg's decode of the same AAC frames: the best shift in whole frames, then in
// samples around it; the SNR in dB over `window` samples from there, skipping our first two
// frames (a decoder joining mid-stream has no overlap for them).
double AlignedSnr(const std::string& ours, const std::string& ref, size_t window, long* shiftOut) {
    const int16_t* a = reinterpret_cast<const int16_t*>(ours.data());
    const int16_t* b = reinterpret_cast<const int16_t*>(ref.data());
    const long na = long(ours.size() / 2), nb = long(ref.size() / 2);
    const long skip = 2048, probe = 4096;
    auto diff = [&](long shift, long len) {  // ours[skip + i] against ref[skip + shift + i]
        double d = 0;
        for (long i = 0; i < len; ++i) {
            const double e = double(a[skip + i]) - b[skip + shift + i];
            d += e * e;
        }
        return d;
    };
    auto fits = [&](long shift, long len) {
        return skip + len <= na && skip + shift >= 0 && skip + shift + len <= nb;
    };
    double best = -1;
    long bestShift = 0;
    auto consider = [&](long shift) {
        if (!fits(shift, probe))
            return;
        const double d = diff(shift, probe);
        if (best < 0 || d < best)
            best = d, bestShift = shift;
    };
    for (long s = -16 * 1024; s <= 64 * 1024; s += 1024) consider(s);
    const long coarse = bestShift;
    for (long s = coarse - 1024; s <= coarse + 1024; ++s) consider(s);
    *shiftOut = bestShift;
    if (best < 0 || !fits(bestShift, long(window)))
        return 0;
    double signal = 0;
    for (long i = 0; i < long(window); ++i)
        signal += double(b[skip + bestShift + i]) * b[skip + bestShift + i];
    return 10 * std::log10(signal / (diff(bestShift, long(window)) + 1));
}

// One host joined through CreateRtmpPlayer: the fake's balancer hands out `connectSvr`.
class LiveMedia : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!mxtest::LivePeersAvailable(&why))
            GTEST_SKIP() << why;
        m_flv = Fixture();
        ASSERT_FALSE(m_flv.empty());
        ASSERT_TRUE(m_fake.Start()) << m_fake.Output();
    }
    void TearDown() override {
        if (m_wrapper)
            DestroyRtmpPlayer(m_wrapper);
        m_publisher.Stop();
        mxtest::BeatUntil([] { return false; }, 200);
        ClearOfflinePlayEnv();
        LiveTimes() = CLiveTimes();
    }

    void Join(int videoType, const std::string& connectSvr) {
        ClearOfflinePlayEnv();
        InitOfflinePlayEnv(0, videoType, 0, kAudioType, 1);
        ASSERT_TRUE(m_fake
                        .Control("{\"cmd\":\"alb\",\"replies\":[],\"default\":{\"result\":"
                                 "\"succeeded\",\"connectsvr\":\"" +
                                 connectSvr + "\"}}")
                        .Valid());
        m_host.m_keepMedia = true;
        m_host.DrainInRealTime(kRate, 1);
        m_host.m_onLine = [this](const std::string& l) {
            if (l.rfind("OnAudioData", 0) == 0 || l.rfind("OnVideoData", 0) == 0)
                m_lastMedia = Clock::now();
        };
        m_wrapper = CreateRtmpPlayer(7, 8, "viewer", m_fake.AlbUrl(), "", 0);
        ASSERT_NE(nullptr, m_wrapper);
        ASSERT_EQ(0, m_wrapper->Join(&m_host, 0, "conf1", "", "", 0, IRtmpPlayer::RATE_NORMAL));
        ASSERT_TRUE(mxtest::BeatUntil([&] { return m_host.Count("OnJoin ") > 0; }));
        ASSERT_EQ("OnJoin 6 ", m_host.m_lines[0]);
    }

    // Publishes the fixture in real time and beats until it has all reached the host.
    void PlayAll(const std::string& url) {
        ASSERT_TRUE(m_publisher.Start(m_flv, url, "1.flv"));
        const size_t pictures = kFps * kSeconds;
        const size_t pcm = size_t(kRate) * 2 * (kSeconds - 1);
        mxtest::BeatUntil(
            [&] { return m_host.m_pictures.size() >= pictures && m_host.m_pcm.size() >= pcm; },
            (kSeconds + 6) * 1000);
        EXPECT_EQ(0, m_publisher.Wait(5000)) << m_publisher.Log();
        mxtest::BeatUntil([] { return false; }, 300);  // the tail of the buffer
    }

    void ExpectPicturesAsFfmpeg() {
        const std::vector<std::string> ref = FfmpegPictureMd5s(m_flv);
        ASSERT_EQ(size_t(kFps * kSeconds), ref.size());
        ASSERT_GE(m_host.m_pictures.size(), ref.size() / 2);
        size_t start = 0;
        while (start < ref.size() && ref[start] != m_host.m_pictures[0].md5) ++start;
        ASSERT_LT(start, ref.size()) << "the first picture is none of ffmpeg's";
        EXPECT_EQ(0u, start % kGop) << "the run starts at a key frame";
        for (size_t i = 0; i < m_host.m_pictures.size(); ++i) {
            const mxtest::CLiveHost::CPicture& p = m_host.m_pictures[i];
            ASSERT_LT(start + i, ref.size());
            ASSERT_EQ(ref[start + i], p.md5) << "picture " << i << " after " << start;
            ASSERT_EQ(640u, p.width);
            ASSERT_EQ(480u, p.height);
            ASSERT_EQ(640u * 480 * 3 / 2, p.len);
        }
        EXPECT_EQ(ref.size(), start + m_host.m_pictures.size()) << "pictures up to the last";
    }

    void ExpectPcmAsFfmpeg() {
        const std::string ref = mxtest::ShellOutput("ffmpeg -nostdin -v error -i '" + m_flv +
                                                    "' -map 0:a -ac 1 -ar 48000 -f s16le -");
        ASSERT_GT(ref.size(), size_t(kRate) * 2 * (kSeconds - 1));
        long shift = 0;
        const double snr = AlignedSnr(m_host.m_pcm, ref, size_t(kRate) * 2, &shift);
        EXPECT_GE(snr, 60.0) << "shift " << shift;
        RecordProperty("pcm_snr_db", int(snr));
    }

    std::string m_flv;
    mxtest::CFakeConference m_fake;
    mxtest::CFfmpegPublisher m_publisher;
    mxtest::CLiveHost m_host;
    CLivePlayerWrapper* m_wrapper = nullptr;
    Clock::time_point m_lastMedia;
};

}  // namespace

// The fake as the media server ("HOST:1935": the player waits for onJoinResult). After the
// publisher is done the host hears of the stall one second after the last media, and a
// presenter's video end reaches it once the buffered video has played.
TEST_F(LiveMedia, ThroughTheFakePicturesAndPcmEqualFfmpegs) {
    Join(kVideoI420, m_fake.Host() + ":1935");
    PlayAll(m_fake.RtmpUrl("conf1"));
    ExpectPicturesAsFfmpeg();
    ExpectPcmAsFfmpeg();
    ASSERT_TRUE(mxtest::BeatUntil([&] { return m_host.Has("OnBuffering 1"); }, 3000));
    EXPECT_GE(Clock::now() - m_lastMedia, std::chrono::milliseconds(1000));
    ASSERT_TRUE(m_fake.Send("[{\"kind\":\"notify\",\"name\":\"onShowVideo\",\"values\":[false]}]",
                            "\"players\""));
    EXPECT_TRUE(mxtest::BeatUntil([&] { return m_host.Has("OnVideoEnd"); }, 3000));
}

// nginx-rtmp as the media server, named by its bare address: the player plays after its 2 s wait.
TEST_F(LiveMedia, ThroughNginxPicturesAndPcmEqualFfmpegs) {
    mxtest::CNginxRtmp nginx;
    ASSERT_TRUE(nginx.Start());
    Join(kVideoI420, nginx.Host());
    PlayAll(nginx.RtmpUrl("conf1"));
    ExpectPicturesAsFfmpeg();
    ExpectPcmAsFfmpeg();
}

// VideoRawType 255: the frames as ffmpeg's h264_mp4toannexb gives them, slice for slice, the
// parameter sets ahead of the first key frame.
TEST_F(LiveMedia, PassThroughFramesAreFfmpegsAnnexB) {
    Join(255, m_fake.Host() + ":1935");
    m_host.m_keepBytes = true;
    PlayAll(m_fake.RtmpUrl("conf1"));
    const std::vector<std::string> ref =
        NalUnits(mxtest::ShellOutput("ffmpeg -nostdin -v error -i '" + m_flv +
                                     "' -map 0:v -c:v copy -bsf:v h264_mp4toannexb -f h264 -"));
    ASSERT_FALSE(m_host.m_pictures.empty());
    std::vector<std::string> ours;
    for (const mxtest::CLiveHost::CPicture& p : m_host.m_pictures) {
        EXPECT_EQ(0u, p.width);
        const std::vector<std::string> units = NalUnits(p.bytes);
        ours.insert(ours.end(), units.begin(), units.end());
    }
    ASSERT_GE(ours.size(), 3u);
    EXPECT_EQ(7, NalType(ours[0]));
    EXPECT_EQ(8, NalType(ours[1]));
    const std::vector<std::string> a = Slices(ours), b = Slices(ref);
    EXPECT_EQ(b.size(), a.size());
    EXPECT_TRUE(a == b) << "the slices differ";
}

// nginx stopped under a playing host and started again: the host is told it reconnects, joins
// again and gets media from the publisher's next run.
TEST_F(LiveMedia, NginxRestartedTheHostRejoinsAndPlaysAgain) {
    mxtest::CNginxRtmp nginx;
    ASSERT_TRUE(nginx.Start());
    Join(kVideoI420, nginx.Host());
    ASSERT_TRUE(m_publisher.Start(m_flv, nginx.RtmpUrl("conf1"), "1.flv"));
    ASSERT_TRUE(mxtest::BeatUntil([&] { return m_host.m_pictures.size() >= 10; }, 6000));
    nginx.Stop();
    m_publisher.Stop();
    ASSERT_TRUE(mxtest::BeatUntil([&] { return m_host.Has("OnReconnecting"); }, 5000));
    ASSERT_TRUE(nginx.Restart());
    ASSERT_TRUE(mxtest::BeatUntil([&] { return m_host.Count("OnJoin 6") == 2; }, 10000));
    const size_t before = m_host.m_pictures.size();
    ASSERT_TRUE(m_publisher.Start(m_flv, nginx.RtmpUrl("conf1"), "1.flv"));
    EXPECT_TRUE(mxtest::BeatUntil([&] { return m_host.m_pictures.size() >= before + 10; }, 6000));
    EXPECT_EQ(0u, m_host.Count("OnJoin 8"));
    EXPECT_EQ(0u, m_host.Count("OnStopped"));
}

// The host destroys the player inside each kind of report, as it may: nothing reaches it after,
// not even the pictures still on the decode thread. (Inside OnJoin(6): the player tests.)
TEST_F(LiveMedia, HostDestroysThePlayerInsideEachReport) {
    const std::string chat =
        "[{\"kind\":\"invoke\",\"name\":\"onEmsGroup\",\"tid\":0,\"values\":[null,12,0,\"<ems "
        "type=\\\"chat\\\" sender=\\\"Ann\\\" senderId=\\\"12\\\">hi</ems>\"]}]";
    const std::string eject =
        "[{\"kind\":\"invoke\",\"name\":\"onEms\",\"tid\":0,\"values\":[null,0,\"<ems "
        "type=\\\"ejectUser\\\"/>\"]}]";
    struct {
        const char* line;  // the report the host destroys the player in
        bool publish;      // needs media
        std::string send;  // what the fake sends to bring it ("drop": drops the connection)
    } rows[] = {
        {"OnBuffering 0", true, ""},   {"OnAudioData", true, ""},
        {"OnVideoData", true, ""},     {"OnPublicChat", false, chat},
        {"OnStopped 2", false, eject}, {"OnReconnecting", false, "drop"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        m_host.m_lines.clear();
        size_t after = 0;
        bool destroyed = false;
        Join(kVideoI420, m_fake.Host() + ":1935");
        m_host.m_onLine = [&](const std::string& l) {
            if (destroyed) {
                ++after;
            } else if (l.rfind(row.line, 0) == 0) {
                destroyed = true;
                DestroyRtmpPlayer(m_wrapper);
                m_wrapper = nullptr;
            }
        };
        if (row.publish) {
            ASSERT_TRUE(m_publisher.Start(m_flv, m_fake.RtmpUrl("conf1"), "1.flv"));
        }
        if (row.send == "drop") {
            ASSERT_TRUE(m_fake.Control("{\"cmd\":\"drop\",\"conn\":\"players\"}").Valid());
        } else if (!row.send.empty()) {
            ASSERT_TRUE(m_fake.Send(row.send, "\"players\""));
        }
        EXPECT_TRUE(mxtest::BeatUntil([&] { return destroyed; }, 5000));
        mxtest::BeatUntil([] { return false; }, 300);
        EXPECT_EQ(0u, after);
        m_publisher.Stop();
        if (m_wrapper) {
            DestroyRtmpPlayer(m_wrapper);
            m_wrapper = nullptr;
        }
    }
}

// The example host: liveplay joins through the balancer, plays the published fixture and, told
// to stop by SIGTERM, leaves a whole WAV file, PNG pictures and the events as JSON lines.
TEST_F(LiveMedia, LiveplayWritesWhatItHeardAndSaw) {
    const std::string out = mxtest::TempDir("liveplay");
    mxtest::CPeerProcess liveplay;
    ASSERT_TRUE(liveplay.Start(
        {std::string(MORVEX_BINARY_DIR) + "/examples/liveplay", "--alb", m_fake.AlbUrl(), "--conf",
         "conf1", "--out", out + "/play", "--png-every", "20", "--quiet"},
        out + "/liveplay.log"));
    ASSERT_FALSE(m_fake.Wait("{\"ev\":\"message\",\"name\":\"play\"}", 1, 10000).empty());
    ASSERT_TRUE(m_publisher.Start(m_flv, m_fake.RtmpUrl("conf1"), "1.flv"));
    EXPECT_EQ(0, m_publisher.Wait(15000)) << m_publisher.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the buffered tail plays
    ::kill(liveplay.Pid(), SIGTERM);
    EXPECT_EQ(0, liveplay.WaitExit(10000)) << "a clean exit, sanitizers quiet";
    liveplay.Stop();
    EXPECT_EQ(std::string::npos,
              mxtest::ReadWholeFile(out + "/play/library.log").find("Sanitizer"));

    const std::string events = mxtest::ReadWholeFile(out + "/play/events.jsonl");
    const std::vector<std::string> lines = Lines(events);
    ASSERT_FALSE(lines.empty()) << mxtest::ReadWholeFile(out + "/liveplay.log");
    EXPECT_EQ(0u, lines[0].find("{\"ev\":\"join\",")) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("\"code\":6"));
    size_t videoLines = 0;
    for (const std::string& l : lines)
        videoLines += l.find("\"ev\":\"video\"") != std::string::npos &&
                      l.find("\"width\":640,\"height\":480") != std::string::npos;
    EXPECT_GE(videoLines, size_t(kFps * (kSeconds - 1)));
    EXPECT_NE(std::string::npos, events.find("{\"ev\":\"beats\"")) << "a clean stop";
    // The WAV header is written last: whole, mono 48 kHz, the data length the file's.
    const std::string wav = mxtest::ReadWholeFile(out + "/play/audio.wav");
    ASSERT_GT(wav.size(), 44u);
    uint16_t channels = 0;
    uint32_t rate = 0, data = 0;
    memcpy(&channels, &wav[22], 2);
    memcpy(&rate, &wav[24], 4);
    memcpy(&data, &wav[40], 4);
    EXPECT_EQ(0, wav.compare(0, 4, "RIFF"));
    EXPECT_EQ(1, channels);
    EXPECT_EQ(uint32_t(kRate), rate);
    EXPECT_EQ(wav.size() - 44, data);
    EXPECT_GE(data, uint32_t(kRate) * 2 * (kSeconds - 1));
    // Every 20th picture as an RGB PNG of the picture's size.
    const std::vector<std::string> pngs =
        Lines(mxtest::ShellOutput("ls '" + out + "/play/frames'"));
    ASSERT_GE(pngs.size(), size_t(kSeconds - 1));
    const std::string png = mxtest::ReadWholeFile(out + "/play/frames/" + pngs[0]);
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(0, png.compare(0, 8, "\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(std::string("\x00\x00\x02\x80\x00\x00\x01\xe0", 8), png.substr(16, 8));  // 640x480
    mxtest::RunShell("rm -rf '" + out + "'");
}
