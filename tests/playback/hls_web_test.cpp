// The HLS recording reader against nginx on loopback: R4 played through with its cache checked
// byte for byte and its audio against ffmpeg's decode, bases that are slow, stalled, range-less
// or failing, a segment the cache cannot store, and seeks while segments arrive. ffprobe gives
// the packet counts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "hls_web.h"
#include "playback/chat/vodchatinfo.h"

namespace {

using namespace hlsweb;

TEST_F(HlsWeb, PlaysR4ThroughAndCachesByteEqual) {
    Open({"fast"});
    ASSERT_EQ(sink.result, 0);
    EXPECT_EQ(sink.audio, 1u);
    EXPECT_EQ(sink.video, 1u);
    EXPECT_EQ(sink.soundType, 10u);
    EXPECT_EQ(sink.videoCodec, 7u);
    EXPECT_EQ(peer->Segments(), 20u);
    Index();
    EXPECT_EQ(sink.pageTimes, std::vector<uint32_t>({0, 20000}));
    ASSERT_EQ(player->Start(0, 1, 0), 0u);
    EXPECT_EQ(player->Start(0, 1, 0), RV_ERROR_WRONG_STATUS);
    ASSERT_TRUE(PlayToEnd());
    EXPECT_EQ(sink.stops, 1);
    Counts c = Count(sink);
    const std::string m3u8 = rec + "/R4/hls/video.m3u8";
    EXPECT_EQ(c.video, ProbeCount(m3u8, "v"));
    // the last AAC unit of the recording plays whole, as one record
    int audio = ProbeCount(m3u8, "a");
    EXPECT_LE(c.audio, audio);
    EXPECT_GE(c.audio, audio - 12);
    EXPECT_TRUE(c.monotone);
    EXPECT_LT(c.firstAudio, 100u);
    EXPECT_NEAR(double(c.lastVideo), 39960.0, 100.0);
    EXPECT_GE(c.config, 1);
    // pages at 0 and 20 s as paths into the cache, the annotation
    std::vector<uint32_t> pages;
    bool anno = false;
    for (const pbtest::Rec& r : sink.Stream()) {
        if (r.kind == DATA_PAGE) {
            pages.push_back(r.time);
            EXPECT_EQ(r.info.rfind(cache, 0), 0u) << r.info;
        }
        anno = anno || r.kind == DATA_ANNOTATION;
    }
    EXPECT_EQ(pages, std::vector<uint32_t>({0, 20000}));
    EXPECT_TRUE(anno);
    // the delivered AAC frames decode to ffmpeg's decode of the same playlist, sample for
    // sample: none lost, doubled, reordered or cut
    std::ofstream(cache + "delivered.aac", std::ios::binary) << sink.audioBytes;
    const std::string decode = "ffmpeg -v error -nostdin ";
    const std::string theirs =
        mxtest::ShellOutput(decode + "-i '" + m3u8 + "' -map 0:a:0 -f s16le - 2>/dev/null");
    const std::string ours = mxtest::ShellOutput(decode + "-f aac -i '" + cache +
                                                 "delivered.aac' -f s16le - 2>/dev/null");
    EXPECT_GT(theirs.size(), 40u * 44100 * 4 * 9 / 10);
    EXPECT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs);
    EXPECT_EQ(CheckCache("hls"), 21);
    EXPECT_EQ(CheckCache("hlsaudio"), 1);  // the other mode's playlist
    EXPECT_EQ(CheckCache("doc"), 2);
    EXPECT_EQ(CheckCache("anno.xml"), 1);
    EXPECT_EQ(peer->HlsCursor(), 0u);
}

TEST_F(HlsWeb, AudioOnly) {
    Open({"fast"}, 1);
    ASSERT_EQ(sink.result, 0);
    EXPECT_EQ(sink.video, 0u);
    ASSERT_EQ(player->Start(0, 1, 0), 0u);
    ASSERT_TRUE(PlayToEnd());
    Counts c = Count(sink);
    EXPECT_EQ(c.video, 0);
    EXPECT_GT(c.audio, 1700);
    EXPECT_EQ(CheckCache("hlsaudio"), int(peer->Segments()) + 1);
}

TEST_F(HlsWeb, BaseTable) {
    struct Row {
        const char* name;
        std::vector<std::string> bases;
        bool prestoreFirst;  // segment 0 already cached: segment 1 is the first download
        int init;
        uint32_t cursor;
    } rows[] = {
        {"fast, fast stays", {"fast", "fast"}, false, 0, 0},
        {"32k, fast moves", {"slow32", "fast"}, false, 0, 1},
        {"stall, fast restarts from the kept bytes", {"stall", "fast"}, true, 0, 1},
        {"stall, no-range base", {"stall", "norange"}, true, 0, 1},
        {"first segment stalls while it streams", {"stall", "fast"}, false, 0, 1},
        {"playlist 503", {"m503", "fast"}, false, int(RV_ERROR_NETWORK_HTTP_STATUS), 0},
        {"playlist 444", {"m444", "fast"}, false, 0, 1},
        {"closed port", {"closed", "fast"}, false, 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TearDown();
        player = nullptr;
        sink = DocSink();
        SetUp();
        if (r.prestoreFirst)
            mxtest::RunShell("mkdir -p '" + cache + "hls' && cp '" + rec + "/R4/hls/0.ts' '" +
                             cache + "hls/'");
        Open(r.bases);
        EXPECT_EQ(sink.result, r.init);
        if (r.init != 0)
            continue;
        ASSERT_EQ(player->Start(0, 1, 0), 0u);
        // the first few segments are enough to see the move
        EXPECT_TRUE(mxtest::PumpUntil([&] { return peer->CurIndex() >= 4; }, 30000));
        EXPECT_EQ(peer->HlsCursor(), r.cursor);
        EXPECT_GE(CheckCache("hls"), 3);
    }
}

TEST_F(HlsWeb, MissingSegmentSkipped) {
    struct Row {
        const char* base;
        uint32_t gapFrom, gapTo;  // no media in here
    } rows[] = {
        {"ts503", 6200, 7700},  // segment 3, ahead of play
        {"first503", 0, 1700},  // segment 0, while it would stream in: play goes on past it
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.base);
        TearDown();
        player = nullptr;
        sink = DocSink();
        SetUp();
        Open({r.base});
        ASSERT_EQ(sink.result, 0);
        ASSERT_EQ(player->Start(0, 1, 0), 0u);
        ASSERT_TRUE(PlayToEnd());
        size_t inGap = 0, after = 0;
        for (const pbtest::Rec& r2 : sink.Stream()) {
            if (r2.IsMedia() && r2.time >= r.gapFrom && r2.time < r.gapTo)
                ++inGap;
            if (r2.IsMedia() && r2.time >= 8000)
                ++after;
        }
        EXPECT_EQ(inGap, 0u);
        EXPECT_GT(after, 1000u);
        EXPECT_EQ(sink.stops, 1);
    }
}

TEST_F(HlsWeb, SegmentTheCacheCannotStorePlaysFromMemory) {
    // a folder where segment 5 would go: its file can never be written
    mxtest::RunShell("mkdir -p '" + cache + "hls/5.ts'");
    Open({"counted"});
    ASSERT_EQ(sink.result, 0);
    ASSERT_EQ(player->Start(0, 1, 0), 0u);
    ASSERT_TRUE(PlayToEnd());
    size_t inSegment = 0;
    for (const pbtest::Rec& r : sink.Stream())
        inSegment += r.IsMedia() && r.time >= 10000 && r.time < 12000;
    EXPECT_GT(inSegment, 120u);  // 50 pictures and about 86 AAC frames
    // a seek that needs it again reads it from memory too
    uint32_t real = 0;
    std::list<CFlvData> lead;
    EXPECT_EQ(player->SkipByGetGroupVideo(11000, real, lead), 0u);
    EXPECT_FALSE(peer->SeekDue());
    EXPECT_EQ(peer->StartTsTime(), 8000u);
    EXPECT_FALSE(lead.empty());
    // fetched once, not again and again
    const std::string log = mxtest::ReadFileText(accessLog);
    size_t fetches = 0;
    for (size_t at = log.find("/hls/5.ts "); at != std::string::npos;
         at = log.find("/hls/5.ts ", at + 1))
        ++fetches;
    EXPECT_EQ(fetches, 1u) << log;
    EXPECT_EQ(CheckCache("hls"), 20);  // the playlist and the other 19, no half file left
}

TEST_F(HlsWeb, SeekTable) {
    Open({"fast"});
    ASSERT_EQ(sink.result, 0);
    ASSERT_EQ(player->Start(0, 1, 0), 0u);
    uint32_t real = 1;
    // 0 while the first segment streams in: it streams again from its start
    ASSERT_TRUE(peer->PlayInDownload());
    EXPECT_EQ(player->Skip(0, real), 0u);
    EXPECT_EQ(real, 0u);
    EXPECT_TRUE(peer->PlayInDownload());
    ASSERT_TRUE(mxtest::PumpUntil([&] { return !peer->PlayInDownload(); }, 10000));

    // audio from the first record at or after the target
    auto firstAudioAfter = [&](size_t mark) {
        EXPECT_TRUE(mxtest::PumpUntil([&] { return sink.batches.size() > mark + 5; }, 5000));
        uint32_t first = 0xFFFFFFFF;
        for (size_t b = mark; b < sink.batches.size(); ++b)
            for (const auto& r : sink.batches[b])
                if (r.type == 8)
                    first = std::min(first, r.time);
        return first;
    };

    // into segment 0: only that segment is needed
    std::list<CFlvData> lead;
    size_t mark = sink.batches.size();
    EXPECT_EQ(player->SkipByGetGroupVideo(1000, real, lead), 0u);
    EXPECT_FALSE(peer->SeekDue());  // stored: done within the call
    EXPECT_EQ(peer->StartTsTime(), 0u);
    EXPECT_EQ(peer->CurIndex(), 0u);
    // the configuration, the IDR at 0 and the 24 pictures before 1 s
    ASSERT_GE(lead.size(), 26u);
    EXPECT_EQ(lead.front().m_type, TAG_AVC_CONFIG);
    EXPECT_EQ(std::prev(lead.end(), 25)->m_type, TAG_VIDEO_KEY);
    EXPECT_EQ(std::count_if(lead.begin(), lead.end(),
                            [](const CFlvData& r) { return r.m_type == TAG_VIDEO_INTER; }),
              24);
    uint32_t firstAudio = firstAudioAfter(mark);
    EXPECT_GE(firstAudio, 950u);
    EXPECT_LT(firstAudio, 1200u);

    // 1.5 s past the IDR at 4 s (the segment before it is read too)
    lead.clear();
    EXPECT_EQ(player->SkipByGetGroupVideo(5500, real, lead), 0u);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return !peer->SeekDue(); }, 10000));
    // the reader needed segments 1 and 2 and starts its times at segment 1
    EXPECT_EQ(peer->StartTsTime(), 2000u);
    firstAudio = firstAudioAfter(sink.batches.size());
    EXPECT_GE(firstAudio, 5400u);
    EXPECT_LT(firstAudio, 5700u);

    // into segment 5 while paused: resumed, needs 4 and 5
    player->Pause(1);
    EXPECT_EQ(player->Skip(11000, real), 0u);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return !peer->SeekDue(); }, 10000));
    EXPECT_EQ(peer->StartTsTime(), 8000u);

    // past the end of the complete list: OnStop(total), position kept
    uint32_t index = peer->CurIndex();
    EXPECT_EQ(player->Skip(50000, real), RV_ERROR_FAILURE);
    EXPECT_EQ(sink.stopTime, 40000u);
    EXPECT_EQ(peer->CurIndex(), index);
}

TEST_F(HlsWeb, SeekLeadInThroughTheList) {
    Open({"fast"});
    ASSERT_EQ(player->Start(0, 1, 0), 0u);
    // let segments 0..3 arrive
    ASSERT_TRUE(mxtest::PumpUntil(
        [&] {
            struct stat st;
            return stat((cache + "hls/3.ts").c_str(), &st) == 0;
        },
        10000));
    std::list<CFlvData> lead;
    uint32_t real = 0;
    EXPECT_EQ(player->SkipByGetGroupVideo(5500, real, lead), 0u);
    ASSERT_FALSE(lead.empty());
    EXPECT_EQ(lead.front().m_type, TAG_AVC_CONFIG);
    int keys = 0;
    for (const CFlvData& r : lead) {
        EXPECT_EQ(r.m_dwTimeStamp, 5500u);
        EXPECT_NE(r.m_type, TagType(8));
        keys += r.m_type == TAG_VIDEO_KEY;
    }
    EXPECT_EQ(keys, 1);
    // the IDR at 4 s and the pictures after it up to 5.5 s: 37 at 25 fps, with the
    // parameter sets in front
    EXPECT_GE(lead.size(), 38u);
    EXPECT_LE(lead.size(), 40u);
}

TEST_F(HlsWeb, SeekPastAHalfReadPlaylistWaitsForTheWholeOne) {
    Open({"halfpl"});
    ASSERT_EQ(sink.result, 0);
    // the first 512 bytes name only the first few segments
    ASSERT_LT(peer->Segments(), 15u);
    ASSERT_EQ(player->Start(0, 1, 0), 0u);
    uint32_t real = 0;
    EXPECT_EQ(player->Skip(30000, real), 0u);
    EXPECT_EQ(real, 30000u);
    EXPECT_TRUE(peer->SeekPending());
    // the whole list arrives over the other channel, the seek is carried out
    ASSERT_TRUE(mxtest::PumpUntil([&] { return !peer->SeekPending() && !peer->SeekDue(); }, 20000));
    EXPECT_EQ(peer->Segments(), 20u);
    EXPECT_EQ(peer->StartTsTime(), 28000u);
    // beyond the whole list: OnStop with its total
    EXPECT_EQ(player->Skip(50000, real), RV_ERROR_FAILURE);
    EXPECT_EQ(sink.stopTime, 40000u);
}

TEST_F(HlsWeb, SpeedTwoAndBackKeepsTimesContinuous) {
    Open({"fast"}, 1);
    ASSERT_EQ(player->Start(0, 1, 0), 0u);
    player->Speed(2.0f);
    mxtest::PumpUntil([] { return false; }, 300);
    player->Speed(1.0f);
    ASSERT_TRUE(PlayToEnd());
    uint32_t last = 0, widest = 0;
    bool first = true;
    for (const pbtest::Rec& r : sink.Stream()) {
        if (r.type != 8)
            continue;
        if (!first) {
            // segments start at their playlist times, which differ from the audio's own by a
            // few tens of ms
            EXPECT_GE(r.time + 60, last);
            if (r.time > last)
                widest = std::max(widest, r.time - last);
        }
        first = false;
        last = r.time;
    }
    // AAC frames are 23 ms apart; a segment's carried last unit may start at the playlist's
    // time of the next one (up to one unit of about 350 ms); a lost segment would show
    EXPECT_LT(widest, 400u);
    EXPECT_GT(last, 39000u);
}

TEST_F(HlsWeb, ServerKilledMidSegmentAndRestarted) {
    Open({"slow32"});
    ASSERT_EQ(sink.result, 0);
    ASSERT_EQ(player->Start(0, 1, 0), 0u);
    // segment 1 on its way (about 3 s at 32 KiB/s), then the server dies and comes back
    ASSERT_TRUE(mxtest::PumpUntil([&] { return peer->CurIndex() >= 1; }, 20000));
    mxtest::PumpUntil([] { return false; }, 400);
    web->Kill();
    mxtest::PumpUntil([] { return false; }, 500);
    ASSERT_TRUE(web->Restart());
    EXPECT_TRUE(mxtest::PumpUntil([&] { return peer->CurIndex() >= 4; }, 40000));
    EXPECT_GE(CheckCache("hls"), 4);
}

TEST_F(HlsWeb, HistoryChatInItsSpan) {
    const int port = mxtest::FreePort();
    mxtest::CPeerProcess chat;
    ASSERT_TRUE(chat.Start({"/usr/bin/python3", mxtest::ChatHistoryServerScript(),
                            std::to_string(port), rec + "/R4/history.json"},
                           cache + "chat-server.log"));
    ASSERT_TRUE(mxtest::WaitForPort(port, 10000));
    CVodChatInfo* info = CVodChatInfo::Instance();
    const CVodChatInfo saved = *info;
    info->m_strURL = "http://127.0.0.1:" + std::to_string(port) + "/clientapi/chathistory";
    info->m_llUserID = 1001;
    info->m_llSiteID = 77;
    Open({"fast"}, 0, "rec-4&<x>");
    ASSERT_EQ(sink.result, 0);
    Index();
    ASSERT_EQ(player->Start(0, 1, 0), 0u);
    ASSERT_TRUE(PlayToEnd());
    *info = saved;
    std::vector<uint32_t> times;
    std::string texts;
    for (const pbtest::Rec& r : sink.Stream())
        if (r.kind == DATA_CHAT) {
            times.push_back(r.time);
            texts += r.info + "|";
        }
    // the history's messages inside the recording's 40 s, none before or after it
    EXPECT_EQ(times, std::vector<uint32_t>({10000, 11000, 13000, 25000})) << texts;
    for (const char* t : {"one", "two", "three", "four", "five"})
        EXPECT_NE(texts.find(t), std::string::npos) << t << " in " << texts;
    EXPECT_EQ(texts.find("before start"), std::string::npos);
    EXPECT_EQ(texts.find("after end"), std::string::npos);
}

}  // namespace
