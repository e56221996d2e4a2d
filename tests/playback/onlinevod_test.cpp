// The online FLV reader against nginx on loopback, with a recording sink: the start-up
// handshake, the order of its file fetches, pacing on a clock the test turns by hand, parts one
// after another, parts and pages that cannot be fetched, exact file names, and seeks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>

#include "base/util/util.h"
#include "playback/online/onlinevodplayer.h"
#include "playback/reader/dflvreaderimp.h"
#include "playback_helpers.h"
#include "support/hostileweb.h"
#include "support/logcapture.h"
#include "support/peer.h"
#include "support/testhost.h"
#include "support/vodweb.h"

class COnlineVodPlayerTestPeer {
public:
    explicit COnlineVodPlayerTestPeer(IDFlvReader* r) : p(*static_cast<COnlineVodPlayer*>(r)) {}
    void Tick() { p.OnTimer(&p.m_playTimer); }
    // Every file asked for so far has arrived or failed.
    bool Idle() const {
        return p.m_ps != COnlineVodPlayer::PS_NONE && p.m_main_request &&
               !p.m_main_request->IsDownloading() &&
               !(p.m_data_request && p.m_data_request->IsDownloading()) && p.m_dataQueue.empty();
    }
    // Plays `name` from the cache as a part still arriving.
    RvResult OpenGrowing(const std::string& name) {
        const RvResult rv = p.OpenPart(name, true);
        p.m_dwOffsetTimeStamp = COnlineVodPlayer::kNone;
        p.m_dwLastTagTimeStamp = 0;
        p.m_dwFlvOffSetTime = 0;
        return rv;
    }
    void FinishGrowing() { p.m_reader->SetFinish(); }
    bool IndexEnded() const { return p.m_bInitReported && (p.m_ps != 0 || p.m_nInitResult != 0); }
    COnlineVodPlayer& p;
};

namespace {

using Peer = COnlineVodPlayerTestPeer;

std::atomic<uint32_t> g_now{100000};  // the hand-turned clock, read by every thread
uint32_t HandTick() {
    return g_now;
}

constexpr uint32_t kClockFactor = 20;  // the scaled clock of the play-through tests
uint32_t FastTick() {
    static const auto start = std::chrono::steady_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    return static_cast<uint32_t>(1000 + ms * kClockFactor);
}

// Keeps the bytes of page records beside what the base sink keeps.
class Sink : public pbtest::RecordingSink {
public:
    void OnPackage(const std::list<CFlvData>& records) override {
        pbtest::RecordingSink::OnPackage(records);
        sizes.push_back(records.size());
        for (const CFlvData& r : records)
            if (r.m_pDataInfo && r.m_pDataInfo->m_nDataType == DATA_PAGE)
                pages.push_back({r.m_dwTimeStamp, r.GetPayload()});
    }
    uint32_t LastMedia() const {
        uint32_t t = 0;
        for (const pbtest::Rec& r : Stream())
            if (r.IsMedia())
                t = std::max(t, r.time);
        return t;
    }
    bool Has(int kind, uint32_t time) const {
        for (const pbtest::Rec& r : Stream())
            if (r.kind == kind && r.time == time)
                return true;
        return false;
    }
    std::vector<size_t> sizes;
    std::vector<std::pair<uint32_t, std::string>> pages;
};

std::string Conf(const std::string& attrs, const std::string& modules = "",
                 const std::string& seconds = "30", const std::string& audio = "10") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<conf duration=\"" + seconds +
           "\" novideo=\"false\" videoheight=\"240\" videowidth=\"320\" audiocodec=\"" + audio +
           "\" " + attrs + ">\n" + modules + "</conf>\n";
}
// Index times are seconds.
std::string Secs(int ms) {
    return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 + 1000).substr(1);
}
std::string Part(const char* name, int from, int to) {
    return "<multirecord starttimestamp=\"" + Secs(from) + "\" stoptimestamp=\"" + Secs(to) +
           "\" duration=\"" + Secs(to - from) + "\" multimedia=\"" + name + "\"></multirecord>";
}
std::string Page(int id, const char* file, int from, int to) {
    return "<page id=\"" + std::to_string(id) + "\" title=\"t\" content=\"" + file + "\" hls=\"" +
           file + "\" height=\"480\" width=\"640\" starttimestamp=\"" + Secs(from) +
           "\" stoptimestamp=\"" + Secs(to) + "\"/>";
}
std::string Document(const std::string& pages) {
    return "<module name=\"document\"><document id=\"7\" name=\"Deck\" type=\"2\" "
           "timestamp=\"0\">" +
           pages + "</document></module>\n";
}

// Recordings of the tests' own, served as /t/ beside the generated ones; removed at exit.
struct Folder {
    ~Folder() { mxtest::RunShell("rm -rf '" + path + "'"); }
    std::string path;
};
const std::string& OwnRoot() {
    static const Folder root{[] {
        const std::string rec = mxtest::RecordingsDir();
        const std::string r = mxtest::TempDir("onlinevod-www");
        auto cp = [&](const std::string& from, const std::string& to) {
            mxtest::RunShell("mkdir -p \"$(dirname '" + r + "/" + to + "')\" && cp '" + rec + "/" +
                             from + "' '" + r + "/" + to + "'");
        };
        auto write = [&](const std::string& to, const std::string& text) {
            mxtest::RunShell("mkdir -p \"$(dirname '" + r + "/" + to + "')\"");
            std::ofstream(r + "/" + to) << text;
        };
        write("bad/record.xml", "no index here");
        write("loop/record.xml", Conf("normal=\"record.xml\" flv=\"main.flv\""));
        // Names that hold each other: 11.flv before 1.flv, 1.swf fetched after 11.swf.
        cp("R2-v2/part1.flv", "names/11.flv");
        cp("R2-v2/part2.flv", "names/1.flv");
        cp("R1/doc1/1.swf", "names/1.swf");
        cp("R1/doc1/2.jpg", "names/11.swf");
        write("names/record.xml",
              Conf("ver=\"2\" flv=\"11.flv\"",
                   Document(Page(1, "1.swf", 0, 10000) + Page(2, "11.swf", 10000, 30000)) +
                       "<module name=\"multirecord\">" + Part("11.flv", 0, 20000) +
                       Part("1.flv", 20000, 30000) + "</module>\n"));
        // The queue's order: pages, annotation and chat files as the index lists them.
        cp("R6/main.flv", "queue/main.flv");
        write("queue/record.xml",
              Conf("flv=\"main.flv\" annofile=\"anno.xml\" chatfile=\"chat.xml\"",
                   Document(Page(1, "p1.swf", 0, 3000) + Page(2, "p2.swf", 3000, 6000) +
                            Page(3, "p3.swf", 6000, 10000))));
        // A middle part that is not there, a page that is not there.
        cp("R2-v2/part1.flv", "gone/part1.flv");
        cp("R2-v2/part3.flv", "gone/part3.flv");
        cp("R1/doc1/1.swf", "gone/1.swf");
        const std::string parts = Part("part1.flv", 0, 20000) + Part("part2.flv", 20000, 30000) +
                                  Part("part3.flv", 30000, 45000);
        write("gone/record.xml",
              Conf("ver=\"2\" flv=\"part1.flv\"",
                   Document(Page(1, "1.swf", 0, 10000) + Page(2, "none.swf", 10000, 45000)) +
                       "<module name=\"multirecord\">" + parts + "</module>\n"));
        cp("R2-v2/part1.flv", "lastgone/part1.flv");
        cp("R2-v2/part2.flv", "lastgone/part2.flv");
        write("lastgone/record.xml", Conf("ver=\"2\" flv=\"part1.flv\"",
                                          "<module name=\"multirecord\">" + parts + "</module>\n"));
        // Tags at the times the pacing limits need, and an annotation at one of them.
        std::string flv("FLV\x01\x04\x00\x00\x00\x09\x00\x00\x00\x00", 13);
        for (uint32_t t : {0u, 1000u, 2400u, 2500u, 2501u, 2502u, 4000u}) {
            const char tag[] = {
                8, 0, 0, 2, char(t >> 16), char(t >> 8), char(t), 0, 0, 0, 0, char(0xB2), 1,
                0, 0, 0, 13};
            flv.append(tag, sizeof(tag));
        }
        write("clock/main.flv", flv);
        write("clock/record.xml",
              Conf("flv=\"main.flv\"",
                   "<module name=\"annotation\"><command id=\"1\" timestamp=\"2.500\" "
                   "type=\"text\"><text>x</text></command><command id=\"2\" "
                   "timestamp=\"3.000\" type=\"text\"><text>y</text></command></module>\n",
                   "5", "11"));
        // One picture group of 8 s: a seek to its end lists every frame.
        mxtest::RunShell(
            "mkdir -p '" + r +
            "/gop' && ffmpeg -nostdin -v error -y -f lavfi -i "
            "testsrc2=size=160x120:rate=25:duration=8 "
            "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=8 -c:v libx264 "
            "-profile:v baseline -pix_fmt yuv420p -g 250 -keyint_min 250 -x264-params "
            "scenecut=0:threads=1 -c:a aac -ac 2 -fflags +bitexact -threads 1 -f flv '" +
            r + "/gop/main.flv'");
        write("gop/record.xml", Conf("flv=\"main.flv\"", "", "8"));
        return r;
    }()};
    return root.path;
}

class OnlineVod : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(mxtest::RecordingsDir().empty());
        ASSERT_FALSE(OwnRoot().empty());
        mxtest::PumpUntil([] { return true; }, 0);
        COnlineVodPlayer::SetWaitsForTest(100, 100, 50);
        cache = mxtest::TempDir("onlinevod-cache");
    }
    void TearDown() override {
        DestroyDFlvReader(reader);
        reader = nullptr;
        mxtest::PumpUntil([] { return false; }, 20);
        SetTickSourceForTest(nullptr);
        COnlineVodPlayer::SetWaitsForTest(0, 0, 0);
        mxtest::RunShell("rm -rf '" + cache + "'");
    }
    static mxtest::CVodWeb& Web() {
        static mxtest::CVodWeb web(OwnRoot());
        return web;
    }
    IDFlvReader* Open(Sink& sink, const std::string& path, bool init = true) {
        DestroyDFlvReader(reader);  // the former one of a table
        reader = CreateOnlineVodReader(&sink, Web().Url(path), cache, 0, 1, "", 0);
        EXPECT_NE(nullptr, reader);
        if (reader && init) {
            EXPECT_EQ(0u, reader->Init(0, 1, 1));
        }
        return reader;
    }
    // Opened, its index read and every file asked for so far in the cache.
    bool OpenIdle(Sink& sink, const std::string& path) {
        if (!Open(sink, path))
            return false;
        Peer peer(reader);
        return mxtest::PumpUntil([&] { return sink.inits > 0 && peer.Idle(); }, 20000) &&
               sink.result == 0;
    }
    // Plays to the end on the scaled clock.
    void PlayThrough(Sink& sink) {
        SetTickSourceForTest(FastTick);
        ASSERT_EQ(0u, reader->Start(0, 1, 0));
        EXPECT_TRUE(mxtest::PumpUntil([&] { return sink.stops > 0; }, 60000));
        mxtest::PumpUntil([] { return false; }, 100);
        EXPECT_EQ(1, sink.stops);
    }
    // Turns the hand clock by `ms` per tick until `done` or `ticks` run out.
    void Turn(Peer& peer, uint32_t ms, int ticks, const std::function<bool()>& done = nullptr) {
        for (int i = 0; i < ticks && !(done && done()); ++i) {
            g_now += ms;
            peer.Tick();
        }
    }

    std::string cache;
    IDFlvReader* reader = nullptr;
};

TEST_F(OnlineVod, PreparationRefusesWhatCannotPlay) {
    Sink sink;
    EXPECT_EQ(nullptr, CreateOnlineVodReader(&sink, "record.xml", cache, 0, 1, "", 0));
    EXPECT_EQ(nullptr, CreateOnlineVodReader(&sink, "", cache, 0, 1, "", 0));
    // An empty folder would be "/", emptied whole by the cache clearing.
    EXPECT_EQ(nullptr,
              CreateOnlineVodReader(&sink, Web().Url("/vod/R6/record.xml"), "", 0, 1, "", 0));
    IDFlvReader* r = Open(sink, "/vod/R6/record.xml", false);
    ASSERT_NE(nullptr, r);
    unsigned a = 0, b = 0;
    EXPECT_EQ(10004u, r->QueryTimestamp(0, a, b));
    EXPECT_EQ(10015u, r->Start(0, 1, 0));  // the index is not read yet
}

TEST_F(OnlineVod, InitAndTheIndexReportOnceWhicheverComesSecond) {
    struct Row {
        const char* what;
        const char* path;
        bool initFirst;
        int result;
        unsigned duration, sound;
    } rows[] = {
        {"Init before the index", "/vod/R1/record.xml", true, 0, 60000, 10},
        {"Init after the index", "/vod/R3/record.xml", false, 0, 20000, 11},
        {"a redirect followed", "/vod/R5/record.xml", false, 0, 10000, 10},
        {"an index that does not parse", "/t/bad/record.xml", false, int(RV_ERROR_NOT_FOUND), 0,
         11},
        {"an index that is not there", "/vod/R1/none.xml", true, int(RV_ERROR_FAILURE), 0, 11},
        {"redirects without end", "/t/loop/record.xml", false, int(RV_ERROR_FAILURE), 0, 11},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Sink sink;
        IDFlvReader* r = Open(sink, row.path, row.initFirst);
        ASSERT_NE(nullptr, r);
        Peer peer(r);
        EXPECT_TRUE(mxtest::PumpUntil(
            [&] { return row.initFirst ? sink.inits > 0 : peer.IndexEnded(); }, 10000));
        if (!row.initFirst) {
            EXPECT_EQ(0, sink.inits);
            EXPECT_EQ(0u, r->Init(0, 1, 1));
        }
        EXPECT_EQ(1, sink.inits);
        EXPECT_EQ(row.result, sink.result);
        EXPECT_EQ(row.duration, sink.duration);
        EXPECT_EQ(row.sound, sink.soundType);
        EXPECT_EQ(7u, sink.videoCodec);
        EXPECT_EQ(row.result == 0 ? 1u : 0u, sink.audio);
        DestroyDFlvReader(reader);
        reader = nullptr;
    }
}

TEST_F(OnlineVod, PagesAreFetchedInReverseBeforeTheAnnotationAndChatFiles) {
    Sink sink;
    const std::string log =
        mxtest::Logged([&] { EXPECT_TRUE(OpenIdle(sink, "/t/queue/record.xml")); });
    EXPECT_NE(std::string::npos,
              log.find("current data list=[p3.swf,p2.swf,p1.swf,anno.xml,chat.xml,]"));
}

TEST_F(OnlineVod, SpeedTwoLimitsOnTheHandClock) {
    Sink sink;
    ASSERT_TRUE(OpenIdle(sink, "/t/clock/record.xml"));
    Peer peer(reader);
    SetTickSourceForTest(HandTick);
    ASSERT_EQ(0u, reader->Start(0, 1, 0));
    EXPECT_EQ(0u, reader->Speed(2.0f));
    peer.Tick();  // the tag at 0 starts the clock again
    // After 1250 ms at speed 2 the tag exactly at 2500 is due, the annotation at 2500 is not.
    g_now += 1250;
    peer.Tick();
    EXPECT_EQ(2500u, sink.LastMedia());
    EXPECT_FALSE(sink.Has(DATA_ANNOTATION, 2500));
    g_now += 1;
    peer.Tick();
    EXPECT_EQ(2502u, sink.LastMedia());
    EXPECT_TRUE(sink.Has(DATA_ANNOTATION, 2500));
    // In the gap before the tag at 4000 the item at 3000 falls due by the clock alone, and the
    // ticks that hand out nothing hand out no batch.
    g_now += 300;
    const size_t batches = sink.batches.size();
    Turn(peer, 0, 3);
    EXPECT_TRUE(sink.Has(DATA_ANNOTATION, 3000));
    EXPECT_EQ(2502u, sink.LastMedia());
    EXPECT_EQ(batches + 1, sink.batches.size());
}

TEST_F(OnlineVod, PauseKeepsThePlace) {
    Sink sink;
    ASSERT_TRUE(OpenIdle(sink, "/vod/R1/record.xml"));
    Peer peer(reader);
    SetTickSourceForTest(HandTick);
    ASSERT_EQ(0u, reader->Start(0, 1, 0));
    Turn(peer, 100, 20);
    EXPECT_NEAR(2000, sink.LastMedia(), 80);
    // Pause(0) while delivering asserts and changes nothing.
    std::string log = mxtest::Logged([&] { EXPECT_EQ(0u, reader->Pause(0)); });
    EXPECT_TRUE(mxtest::HasAssert(log, "FALSE")) << log;
    EXPECT_EQ(COnlineVodPlayer::PS_PLAY, peer.p.GetState());
    // Paused for a long while, then on where it stopped: no catching up.
    const uint32_t atPause = sink.LastMedia();
    EXPECT_EQ(0u, reader->Pause(1));
    g_now += 60000;
    EXPECT_EQ(0u, reader->Pause(0));
    Turn(peer, 0, 3);
    EXPECT_LE(sink.LastMedia(), atPause + 50);
    Turn(peer, 100, 10);
    EXPECT_NEAR(atPause + 1000, sink.LastMedia(), 80);
}

TEST_F(OnlineVod, APartThatRunsDryRestartsTheClockAtItsNextTag) {
    Sink sink;
    ASSERT_TRUE(OpenIdle(sink, "/vod/R6/record.xml"));
    Peer peer(reader);
    SetTickSourceForTest(HandTick);
    ASSERT_EQ(0u, reader->Start(0, 1, 0));
    const std::string full = pbtest::ReadFile(cache + "/main.flv");
    const std::string grow = cache + "/grow.flv";
    std::ofstream(grow, std::ios::binary) << full.substr(0, full.size() / 2);
    ASSERT_EQ(0u, peer.OpenGrowing("grow.flv"));
    Turn(peer, 100, 200);
    const uint32_t dry = sink.LastMedia();
    EXPECT_GT(dry, 2000u);
    EXPECT_LT(dry, 9000u);
    const size_t batches = sink.batches.size();
    Turn(peer, 100, 5);
    EXPECT_EQ(batches + 5, sink.batches.size());  // empty batches while it is dry
    EXPECT_EQ(dry, sink.LastMedia());
    std::ofstream(grow, std::ios::binary | std::ios::app) << full.substr(full.size() / 2);
    g_now += 10000;  // a long stall
    peer.Tick();
    EXPECT_LE(sink.LastMedia(), dry + 100);  // the next tags, not ten seconds of them
    Turn(peer, 100, 10);
    EXPECT_NEAR(dry + 1000, sink.LastMedia(), 150);
    peer.FinishGrowing();
    Turn(peer, 100, 100, [&] { return sink.stops > 0; });
    EXPECT_EQ(1, sink.stops);
    EXPECT_EQ(sink.LastMedia(), sink.stopTime);
}

TEST_F(OnlineVod, PartsFollowEachOtherToOneStop) {
    const auto meta = [](const std::string& name) {
        return pbtest::ReadFile(mxtest::RecordingDir(name) + "/meta.json");
    };
    for (const char* name : {"R2-v2", "R2-v3", "R2-v5"}) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(meta(name).empty());
        Sink sink;
        ASSERT_TRUE(Open(sink, std::string("/vod/") + name + "/record.xml"));
        ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.inits > 0; }, 10000));
        PlayThrough(sink);
        // Each part at its place on the time line, audio without a hole at a part's change.
        uint32_t lastAudio = 0, videos[3] = {0, 0, 0};
        int32_t maxGap = 0, minGap = 0;
        for (const pbtest::Rec& r : sink.Stream()) {
            if (r.type == 8) {
                if (lastAudio) {
                    const int32_t gap = static_cast<int32_t>(r.time - lastAudio);
                    maxGap = std::max(maxGap, gap);
                    minGap = std::min(minGap, gap);
                }
                lastAudio = r.time;
            } else if (r.type == TAG_VIDEO_KEY || r.type == TAG_VIDEO_INTER) {
                ++videos[r.time < 20500 ? 0 : r.time < 29900 ? 1 : 2];
            }
        }
        EXPECT_LT(maxGap, 100);
        EXPECT_GT(minGap, -50);  // a part's last frames may run past its end
        EXPECT_GT(videos[0], 450u);
        EXPECT_EQ(0u, videos[1]);  // the audio-only part
        EXPECT_GT(videos[2], 350u);
        EXPECT_GT(lastAudio, 44900u);
        EXPECT_EQ(sink.LastMedia(), sink.stopTime);
        DestroyDFlvReader(reader);
        reader = nullptr;
    }
}

TEST_F(OnlineVod, FilesThatCannotBeFetchedAreSkipped) {
    {
        SCOPED_TRACE("a middle part and a page that are not there");
        Sink sink;
        ASSERT_TRUE(Open(sink, "/t/gone/record.xml"));
        ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.inits > 0; }, 10000));
        PlayThrough(sink);
        uint32_t audio[3] = {0, 0, 0};
        for (const pbtest::Rec& r : sink.Stream())
            if (r.type == 8)
                ++audio[r.time < 20500 ? 0 : r.time < 29900 ? 1 : 2];
        EXPECT_GT(audio[0], 800u);
        EXPECT_EQ(0u, audio[1]);
        EXPECT_GT(audio[2], 600u);
        ASSERT_EQ(2u, sink.pages.size());
        EXPECT_EQ(pbtest::ReadFile(OwnRoot() + "/gone/1.swf"), sink.pages[0].second);
        EXPECT_EQ(10000u, sink.pages[1].first);
        EXPECT_EQ("", sink.pages[1].second);  // out on time, without bytes
    }
    {
        SCOPED_TRACE("the last part is not there");
        Sink sink;
        ASSERT_TRUE(Open(sink, "/t/lastgone/record.xml"));
        ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.inits > 0; }, 10000));
        PlayThrough(sink);
        EXPECT_GT(sink.LastMedia(), 29900u);
        EXPECT_LT(sink.LastMedia(), 30100u);
    }
}

TEST_F(OnlineVod, NamesMatchExactly) {
    // 1.flv is not taken for 11.flv, nor 1.swf for 11.swf.
    Sink sink;
    ASSERT_TRUE(Open(sink, "/t/names/record.xml"));
    ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.inits > 0; }, 10000));
    PlayThrough(sink);
    uint32_t secondPart = 0;
    for (const pbtest::Rec& r : sink.Stream())
        if (r.type == 8 && r.time >= 20100)
            ++secondPart;
    EXPECT_GT(secondPart, 400u);
    ASSERT_EQ(2u, sink.pages.size());
    EXPECT_EQ(pbtest::ReadFile(OwnRoot() + "/names/1.swf"), sink.pages[0].second);
    EXPECT_EQ(pbtest::ReadFile(OwnRoot() + "/names/11.swf"), sink.pages[1].second);
}

TEST_F(OnlineVod, SeeksInsideTheDownloadedPart) {
    Sink sink;
    ASSERT_TRUE(OpenIdle(sink, "/t/gop/record.xml"));
    Peer peer(reader);
    SetTickSourceForTest(HandTick);
    ASSERT_EQ(0u, reader->Start(0, 1, 0));
    Turn(peer, 100, 5);
    // Into one long picture group: its configuration with its own time, then every frame up to
    // the target stamped with the target, in batches the engine keeps whole.
    sink.batches.clear();
    sink.sizes.clear();
    unsigned real = 0;
    EXPECT_EQ(0u, reader->Skip(7000, real));
    EXPECT_EQ(7000u, real);
    std::vector<pbtest::Rec> listed = sink.Stream();
    ASSERT_GT(listed.size(), 170u);
    EXPECT_EQ(uint32_t(TAG_AVC_CONFIG), listed[0].type);
    EXPECT_EQ(0u, listed[0].time);
    EXPECT_EQ(uint32_t(TAG_VIDEO_KEY), listed[1].type);
    for (size_t i = 1; i < listed.size(); ++i) EXPECT_EQ(7000u, listed[i].time) << i;
    for (size_t n : sink.sizes) EXPECT_LE(n, 100u);
    // Paced on from the target.
    sink.batches.clear();
    Turn(peer, 100, 5);
    for (const pbtest::Rec& r : sink.Stream())
        if (r.IsMedia()) {
            EXPECT_GE(r.time, 7000u);
            EXPECT_LE(r.time, 7600u);
        }
    // Back to 0 plays from the start.
    sink.batches.clear();
    EXPECT_EQ(0u, reader->Skip(0, real));
    Turn(peer, 100, 3);
    ASSERT_FALSE(sink.Stream().empty());
    EXPECT_LT(sink.Stream().front().time, 100u);
    // At the duration: OnStop(duration) on the next timer turn, the seek itself succeeds.
    EXPECT_EQ(0u, reader->Skip(8000, real));
    EXPECT_EQ(0, sink.stops);
    EXPECT_TRUE(mxtest::PumpUntil([&] { return sink.stops > 0; }, 2000));
    EXPECT_EQ(8000u, sink.stopTime);
}

TEST_F(OnlineVod, APartAlwaysCutShortPlaysWhatCameAndStops) {
    CHttpSimpleGet::SetTimings(15000, 30000, 20, 2);
    mxtest::CHostileWeb web;
    ASSERT_TRUE(web.Start(mxtest::RecordingsDir()));
    struct Row {
        const char* what;
        const char* index;
        const char* part;
        uint32_t at;                // the byte where every answer stops
        uint32_t lastFrom, lastTo;  // where play ends
    } rows[] = {
        {"the single FLV", "/R1/record.xml", "/R1/main.flv", 700000, 5000, 40000},
        {"the first of three parts", "/R2-v2/record.xml", "/R2-v2/part1.flv", 400000, 44900, 45600},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        web.SetRules(std::string("{\"") + row.part +
                     "\": {\"mode\": \"cut\", \"at\": " + std::to_string(row.at) + "}}");
        Sink sink;
        reader = CreateOnlineVodReader(&sink, web.Url(row.index), cache, 0, 1, "", 0);
        ASSERT_NE(nullptr, reader);
        ASSERT_EQ(0u, reader->Init(0, 1, 1));
        ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.inits > 0; }, 10000));
        ASSERT_EQ(0, sink.result);
        PlayThrough(sink);
        EXPECT_GE(sink.LastMedia(), row.lastFrom);
        EXPECT_LE(sink.LastMedia(), row.lastTo);
        EXPECT_EQ(sink.LastMedia(), sink.stopTime);
        // the request's own attempts, and no fetch of the reader's after them
        EXPECT_LE(web.Requests(row.part), 4u);
        DestroyDFlvReader(reader);
        reader = nullptr;
        mxtest::RunShell("rm -rf '" + cache + "' && mkdir -p '" + cache + "'");
    }
    CHttpSimpleGet::SetTimings(15000, 30000, 100);
}

}  // namespace
