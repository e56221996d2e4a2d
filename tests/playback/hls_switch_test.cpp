// The HLS reader changing what it plays while segments arrive from nginx: the mode (audio and
// video, audio only) switched mid-play or before the other playlist has arrived, and a seek out
// of an application-sharing window of the index.
#include <gtest/gtest.h>

#include "hls_web.h"

namespace {

using namespace hlsweb;

// Media records delivered from batch `from` on.
std::vector<pbtest::Rec> MediaSince(const pbtest::RecordingSink& sink, size_t from) {
    std::vector<pbtest::Rec> out;
    for (size_t b = from; b < sink.batches.size(); ++b)
        for (const pbtest::Rec& r : sink.batches[b])
            if (r.kind < 0)
                out.push_back(r);
    return out;
}

bool IsPicture(const pbtest::Rec& r) {
    return r.type == TAG_VIDEO_KEY || r.type == TAG_VIDEO_INTER;
}

TEST_F(HlsWeb, SwitchAudioOnlyMidPlayAndBack) {
    Open({"fast"});
    ASSERT_EQ(sink.result, 0);
    ASSERT_EQ(player->Start(0, 1, 0), 0u);
    // the audio-only list comes whole over the other channel meanwhile
    ASSERT_TRUE(mxtest::PumpUntil(
        [&] { return peer->LastTagTime() >= 8000 && peer->ListComplete(true); }, 20000));
    size_t mark = sink.batches.size();
    uint32_t at = peer->LastTagTime();
    EXPECT_EQ(player->SwitchAudioOnly(1), 0u);
    EXPECT_TRUE(peer->AudioOnly());
    EXPECT_FALSE(peer->SwitchPending());
    ASSERT_TRUE(mxtest::PumpUntil([&] { return peer->LastTagTime() >= 20000; }, 20000));
    std::vector<pbtest::Rec> audioPart = MediaSince(sink, mark);
    size_t back = sink.batches.size();
    uint32_t at2 = peer->LastTagTime();
    EXPECT_EQ(player->SwitchAudioOnly(0), 0u);
    EXPECT_FALSE(peer->AudioOnly());
    ASSERT_TRUE(PlayToEnd());
    std::vector<pbtest::Rec> videoPart = MediaSince(sink, back);

    // audio only from where it was: no pictures, audio from the switch time on
    ASSERT_FALSE(audioPart.empty());
    size_t pictures = 0;
    uint32_t first = 0xFFFFFFFF;
    for (const pbtest::Rec& r : audioPart) {
        pictures += IsPicture(r);
        if (r.type == 8)
            first = std::min(first, r.time);
    }
    EXPECT_EQ(pictures, 0u);
    EXPECT_GE(first + 100, at);
    EXPECT_LT(first, at + 400);
    // and back: pictures again from the second switch time on, to the end
    ASSERT_FALSE(videoPart.empty());
    uint32_t firstPicture = 0xFFFFFFFF, lastPicture = 0;
    for (const pbtest::Rec& r : videoPart)
        if (IsPicture(r)) {
            firstPicture = std::min(firstPicture, r.time);
            lastPicture = std::max(lastPicture, r.time);
        }
    EXPECT_GE(firstPicture + 100, at2);
    EXPECT_LT(firstPicture, at2 + 2100);  // the lead-in is stamped with the target
    EXPECT_NEAR(double(lastPicture), 39960.0, 100.0);
    // both modes' segments, as stored, equal their sources
    EXPECT_GE(CheckCache("hlsaudio"), 6);
    EXPECT_GE(CheckCache("hls"), 10);
}

TEST_F(HlsWeb, SwitchAudioOnlyWaitsForItsPlaylist) {
    Open({"fast"});
    ASSERT_EQ(sink.result, 0);
    ASSERT_EQ(player->Start(0, 1, 0), 0u);
    // the other channel has not fetched the audio-only list yet: the switch waits for it
    ASSERT_FALSE(peer->ListComplete(true));
    EXPECT_EQ(player->SwitchAudioOnly(1), 0u);
    EXPECT_FALSE(peer->AudioOnly());
    EXPECT_TRUE(peer->SwitchPending());
    ASSERT_TRUE(mxtest::PumpUntil([&] { return peer->AudioOnly(); }, 10000));
    EXPECT_FALSE(peer->SwitchPending());
    size_t mark = sink.batches.size();
    ASSERT_TRUE(PlayToEnd());
    size_t pictures = 0, audio = 0;
    uint32_t last = 0;
    for (const pbtest::Rec& r : MediaSince(sink, mark)) {
        pictures += IsPicture(r);
        if (r.type == 8) {
            ++audio;
            last = std::max(last, r.time);
        }
    }
    EXPECT_EQ(pictures, 0u);
    EXPECT_GT(audio, 1500u);
    EXPECT_GT(last, 39000u);
    EXPECT_EQ(sink.stops, 1);
    EXPECT_EQ(CheckCache("hlsaudio"), int(peer->Segments()) + 1);
}

// R4's index with an application-sharing window from 4 s to 16 s.
std::string IndexWithSharing(const std::string& rec) {
    std::string xml = mxtest::ReadFileText(rec + "/R4/record.xml");
    const std::string as =
        "<module name=\"as\">\n  <screen width=\"800\" height=\"600\" fps=\"5\" "
        "timestamp=\"4.000\" stop=\"16.000\"/>\n</module>\n";
    size_t end = xml.rfind("</conf>");
    return end == std::string::npos ? std::string() : xml.insert(end, as);
}

TEST_F(HlsWeb, SeekOutOfASharingWindowStopsItFirst) {
    const std::string xml = IndexWithSharing(rec);
    ASSERT_FALSE(xml.empty());
    Open({"fast"});
    ASSERT_EQ(sink.result, 0);
    Index(xml);
    ASSERT_EQ(player->Start(0, 1, 0), 0u);
    struct Row {
        uint32_t playTo;  // play reaches this time first
        uint32_t target;
        bool stop;  // one DATA_AS_STOP, ahead of every record of the target
    } rows[] = {
        {6000, 10000, false},   // inside to inside
        {11000, 30000, true},   // inside to outside, the target's segments already stored
        {31000, 35000, false},  // outside to outside
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.target);
        ASSERT_TRUE(mxtest::PumpUntil([&] { return peer->LastTagTime() >= r.playTo; }, 20000));
        // the target's segments are stored, so the seek is carried out within Skip
        const std::string seg = cache + "hls/" + std::to_string(r.target / 2000) + ".ts";
        ASSERT_TRUE(mxtest::PumpUntil([&] { return !mxtest::ReadFileText(seg).empty(); }, 10000));
        size_t mark = sink.batches.size();
        uint32_t real = 0;
        ASSERT_EQ(player->Skip(r.target, real), 0u);
        ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.batches.size() > mark + 3; }, 5000));
        std::vector<int> kinds;  // in delivery order: data kinds, -1 for media
        for (size_t b = mark; b < sink.batches.size(); ++b)
            for (const pbtest::Rec& rec2 : sink.batches[b]) kinds.push_back(rec2.kind);
        ASSERT_FALSE(kinds.empty());
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), int(DATA_AS_STOP)), r.stop ? 1 : 0);
        if (r.stop) {
            EXPECT_EQ(kinds.front(), int(DATA_AS_STOP));
        }
    }
}

}  // namespace
