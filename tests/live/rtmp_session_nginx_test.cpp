// The RTMP client session against nginx-rtmp, with ffmpeg publishing a fixture FLV into it:
// what arrives is compared with the file's own tags.
#include <gtest/gtest.h>

#include <fstream>

#include "base/buffer/refctl.h"
#include "live/rtmp/rtmpclientsession.h"
#include "rtmp_test_support.h"
#include "support/fixtures.h"
#include "support/httppeers.h"
#include "support/livepeers.h"
#include "support/peer.h"
#include "support/testhost.h"

using namespace rtmptest;

namespace {

// A three-second H.264 + AAC fixture, one key frame a second.
std::string FixtureFlv() {
    // The 320x240 size is looked up again in the metadata checks below, so changing it here means
    // changing both places.
    return mxtest::MakeFixture(
        "rtmp_main.flv",
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=20 -f "
        "lavfi -i sine=frequency=440:sample_rate=44100 -t 3 -c:v libx264 -profile:v baseline "
        "-g 20 -pix_fmt yuv420p -c:a aac -ac 2 -f flv \"$OUT\"");
}

// The parameters are the chunk size nginx is started with and the milliseconds added to the
// publisher's clock.
class RtmpSessionNginx : public ::testing::TestWithParam<std::tuple<int, uint32_t>> {
protected:
    void SetUp() override {
        mxtest::PumpUntil([] { return true; });
    }
    void TearDown() override {
        // The condition never holds, so the pump runs to its limit and leftover events get a
        // chance to run.
        mxtest::PumpUntil([] { return false; }, 300);
    }
};

}  // namespace

// The session plays before ffmpeg publishes. Started the other way round, tags sent before the
// play could be missed and the counts would differ.
TEST_P(RtmpSessionNginx, PlaysThePublishedFileTagForTag) {
    const int chunkSize = std::get<0>(GetParam());
    const uint32_t offsetMs = std::get<1>(GetParam());
    const std::string flv = FixtureFlv();
    ASSERT_FALSE(flv.empty()) << "ffmpeg could not make the fixture";
    std::string why;
    if (!mxtest::LivePeersAvailable(&why))
        GTEST_SKIP() << why;
    mxtest::CNginxRtmp nginx;
    ASSERT_TRUE(nginx.Start("", chunkSize));

    // Declared before the session, which is given its address, so on an early return the session's
    // reference is released first.
    CSessionLog log;
    CSmartPointer<IUCRtmpCliSession> session(CreateCliSession());
    // No port in the address: the session takes 1935.
    ASSERT_EQ(RV_OK, session->Connect(nginx.RtmpUrl("conf1?fakeclient=true&u=1"), "", &log));
    ASSERT_TRUE(mxtest::PumpUntil([&] { return !log.m_connects.empty(); }));
    ASSERT_EQ(0, log.m_connects[0]);
    EXPECT_EQ("conf1?fakeclient=true&u=1",
              static_cast<CRtmpClientSession*>(session.Get())->GetAppName());
    // The publisher below has to use this same stream name; its address carries no query, unlike
    // the session's.
    ASSERT_EQ(RV_OK, session->Play("1.flv"));
    ASSERT_TRUE(mxtest::PumpUntil([&] { return !log.m_plays.empty(); }));
    EXPECT_EQ(0, log.m_plays[0]);

    const std::vector<CFlvTag> tags = ReadFlvTags(mxtest::ReadWholeFile(flv));
    std::vector<CFlvTag> audio, video;
    for (const CFlvTag& t : tags) {
        // Script tags are left out because metadata arrives through OnMetaData and never enters
        // m_media.
        if (t.type == 8 || t.type == 9)
            (t.type == 8 ? audio : video).push_back(t);
    }
    std::vector<std::string> extra;
    // The option takes seconds, so an offset has to be a whole number of them: 16780000 ms becomes
    // 16780.
    if (offsetMs)
        extra = {"-output_ts_offset", std::to_string(offsetMs / 1000)};
    mxtest::CFfmpegPublisher publisher;
    ASSERT_TRUE(publisher.Start(flv, nginx.RtmpUrl("conf1"), "1.flv", extra));
    const size_t all = audio.size() + video.size();
    // A timeout is not checked here; the size comparison below then tells which kind came up
    // short.
    mxtest::PumpUntil([&] { return log.m_media.size() >= all; }, 10000);

    EXPECT_NE(std::string::npos, log.m_metaFields.find("width=320;")) << log.m_metaFields;
    EXPECT_NE(std::string::npos, log.m_metaFields.find("height=240;")) << log.m_metaFields;
    // Every tag of each kind, in order, the deltas adding up to the file's times.
    for (int kind = 0; kind < 2; ++kind) {
        const std::vector<CFlvTag>& want = kind ? audio : video;
        std::vector<CSessionLog::CMedia> got;
        for (const auto& m : log.m_media)
            if (m.audio == (kind == 1))
                got.push_back(m);
        ASSERT_EQ(want.size(), got.size()) << (kind ? "audio" : "video");
        ASSERT_EQ(kind ? 0xAF : 0x17, uint8_t(got[0].body[0]));  // the sequence header first
        // Audio and video each start a clock from 0, since deltas are summed per kind.
        uint64_t clock = 0;
        for (size_t i = 0; i < want.size(); ++i) {
            clock += got[i].delta;
            ASSERT_EQ(want[i].body, got[i].body) << (kind ? "audio " : "video ") << i;
            // nginx sends the cached sequence headers at time 0, whatever the publisher's clock.
            if (i > 0) {
                // With the large offset, a frame at 50 ms in the file has to arrive at 16780050.
                ASSERT_EQ(uint64_t(want[i].ts) + offsetMs, clock)
                    << (kind ? "audio " : "video ") << i;
            }
        }
    }
    EXPECT_TRUE(log.m_stops.empty());
    session->Stop();
    // The server goes down after the session has stopped, and the pump runs on, so a late OnStop
    // would be caught below.
    nginx.Stop();
    mxtest::PumpUntil([] { return false; }, 100);
    EXPECT_TRUE(log.m_stops.empty());  // nothing after Stop
}

// At 128 bytes, larger tags span many chunks. 16780000 is just above 0xFFFFFF (16777215), the
// largest time a 24-bit field holds, so extended timestamps are needed.
INSTANTIATE_TEST_SUITE_P(ChunkSizesAndClocks, RtmpSessionNginx,
                         ::testing::Values(std::make_tuple(4096, 0u), std::make_tuple(128, 0u),
                                           std::make_tuple(4096, 16780000u)));
