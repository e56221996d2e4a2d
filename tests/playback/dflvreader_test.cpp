#include "playback/reader/dflvreaderimp.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "base/util/util.h"
#include "playback/engine/offlineplayer.h"
#include "playback_helpers.h"
#include "support/testhost.h"

namespace {

using pbtest::Rec;

std::atomic<uint32_t> g_clock{0};
uint32_t FakeTick() {
    return g_clock.load();
}

constexpr uint32_t kBatchLimit = 101;
constexpr uint32_t kOrigin = 500000;  // the test clock at Start

// A reader on the test's main thread, a clock the test sets, and one play-timer tick per Beat.
class DFlvReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        mxtest::PumpUntil([] { return true; }, 0);
        g_clock = kOrigin;
        SetTickSourceForTest(FakeTick);
    }
    void TearDown() override {
        DestroyDFlvReader(m_reader);
        SetTickSourceForTest(nullptr);
    }

    void Open(const std::string& dir, unsigned char onlyData = 0) {
        ASSERT_NE(dir, "");
        m_reader =
            CreateDFlvReader(&m_sink, pbtest::IndexOf(dir), "", 0, 0, onlyData, 0, "", 1, "");
        ASSERT_NE(m_reader, nullptr);
        ASSERT_EQ(m_reader->Init(0, 1, 1), RV_OK);
        ASSERT_EQ(m_sink.inits, 1);
        // The stream the reader paces: its source opened the same way.
        ASSERT_EQ(m_oracleSource.Init(pbtest::IndexOf(dir), 0, onlyData, 0, 1, 0, 1), RV_OK);
        m_oracleSource.SetAddAdtsHeader(1);
        m_oracleSource.Reset();
        m_oracle = pbtest::Drain(m_oracleSource);
    }

    // The play timer fires once (its period has passed), with the clock at `clock`.
    void Beat(uint32_t clock) {
        g_clock = clock;
        usleep(60000);
        CThreadManager::Instance()->GetMainThread()->HeartBeat();
    }

    // Beats at one clock until a tick hands out less than a full batch.
    void Catch(uint32_t clock) {
        for (int i = 0; i < 200; ++i) {
            const size_t before = m_sink.batches.size();
            Beat(clock);
            if (m_sink.batches.size() == before || m_sink.batches.back().size() < kBatchLimit)
                return;
        }
        FAIL() << "no end of full batches";
    }

    // Delivered records are the paced stream's prefix; every record up to `limit` is out, and the
    // next one is later (a held data item may go out one tick late, at the last media time).
    void ExpectDeliveredUpTo(uint32_t limit) {
        const std::vector<Rec> got = m_sink.Stream();
        ASSERT_LE(got.size(), m_oracle.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].time, m_oracle[i].time) << i;
            ASSERT_EQ(got[i].type, m_oracle[i].type) << i;
            ASSERT_EQ(got[i].kind, m_oracle[i].kind) << i;
            if (got[i].IsMedia()) {
                ASSERT_LE(got[i].time, limit) << i;
            }
        }
        if (got.size() < m_oracle.size()) {
            EXPECT_GT(m_oracle[got.size()].time, limit) << got.size();
        }
        for (const auto& b : m_sink.batches) ASSERT_LE(b.size(), kBatchLimit);
    }

    // The media time the reader's clock counts from after Speed or a resume: the last media record
    // taken from the source (the held one when it is media).
    uint32_t LastMediaTaken() const {
        const size_t n = m_sink.Stream().size();
        for (size_t i = n + 1; i-- > 0;)
            if (i < m_oracle.size() && m_oracle[i].IsMedia())
                return m_oracle[i].time;
        return 0;
    }

    pbtest::RecordingSink m_sink;
    IDFlvReader* m_reader = nullptr;
    CLocalPlayback m_oracleSource;
    std::vector<Rec> m_oracle;
};

// The parameters of the recording reach OnInit once.
TEST_F(DFlvReaderTest, ReportsTheRecordingOnInit) {
    const struct {
        const char* name;
        unsigned audio, video, width, height, duration;
        uint32_t sound;
        int docs;
    } cases[] = {
        {"R1", 2, 1, 320, 240, 60000, 10, 2},
        {"R2-v5", 1, 1, 320, 240, 45000, 10, 1},
        {"R3", 1, 0, 0, 0, 20000, 11, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pbtest::RecordingSink sink;
        IDFlvReader* reader = CreateDFlvReader(&sink, pbtest::IndexOf(mxtest::RecordingDir(c.name)),
                                               "", 0, 0, 0, 0, "", 1, "");
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(sink.inits, 0);
        EXPECT_EQ(reader->Init(0, 1, 1), RV_OK);
        EXPECT_EQ(sink.inits, 1);
        EXPECT_EQ(sink.result, 0);
        EXPECT_EQ(sink.audio, c.audio);
        EXPECT_EQ(sink.video, c.video);
        EXPECT_EQ(sink.w, c.width);
        EXPECT_EQ(sink.h, c.height);
        EXPECT_EQ(sink.duration, c.duration);
        EXPECT_EQ(sink.soundType, c.sound);
        EXPECT_EQ(sink.videoCodec, 7u);
        EXPECT_EQ(sink.docCount, c.docs);
        EXPECT_EQ(reader->Stop(), RV_ERROR_WRONG_STATUS);
        EXPECT_EQ(reader->Pause(1), RV_ERROR_WRONG_STATUS);
        std::string doc;
        EXPECT_EQ(reader->QueryDocumentXML(doc, 0), RV_OK);
        if (c.docs > 0) {
            EXPECT_EQ(doc.find("<?xml"), 0u);
        }
        EXPECT_EQ(DestroyDFlvReader(reader), 0);
    }
    pbtest::RecordingSink sink;
    EXPECT_EQ(CreateDFlvReader(&sink, "/nonexistent/record.xml", "", 0, 0, 0, 0, "", 1, ""),
              nullptr);
    EXPECT_EQ(CreateDFlvReader(&sink, "", "", 0, 0, 0, 0, "", 1, ""), nullptr);
    // A recording on the web mirrors below the cache root only.
    for (const char* url : {"http://example.invalid/r/../../record.xml",
                            "http://example.invalid/./record.xml", "http://example.invalid//x/"}) {
        EXPECT_EQ(CreateDFlvReader(&sink, url, "http://other.invalid/", 0, 0, 0, 0,
                                   "/nonexistent-cache/", 1, ""),
                  nullptr)
            << url;
    }
    EXPECT_EQ(DestroyDFlvReader(nullptr), 0);
    void* so = dlopen(MORVEX_SO, RTLD_NOW);
    ASSERT_NE(so, nullptr);
    EXPECT_NE(dlsym(so, "CreateDFlvReader"), nullptr);
    EXPECT_NE(dlsym(so, "DestroyDFlvReader"), nullptr);
    EXPECT_EQ(dlsym(so, "SetTickSourceForTest"), nullptr);
    dlclose(so);
}

// Speed times the ticks since the clock started decides what is due; speed changes count from the
// last media time, so delivered times go on without a jump.
TEST_F(DFlvReaderTest, PacesByTheTickCounter) {
    Open(mxtest::RecordingDir("R1"));
    ASSERT_EQ(m_reader->Start(0, 1, 0), RV_OK);
    ASSERT_EQ(m_sink.batches.size(), 1u);  // the page blocks read at OnInit
    EXPECT_EQ(m_sink.batches[0].size(), 5u);
    for (const Rec& r : m_sink.batches[0]) EXPECT_TRUE(r.IsBlock());

    Beat(kOrigin);
    ExpectDeliveredUpTo(0);
    // Pages within 30 s of the media go out ahead (at 0, 15 and 30 s).
    size_t blocks = 0;
    for (size_t i = 1; i < m_sink.batches.size(); ++i)
        for (const Rec& r : m_sink.batches[i]) blocks += r.IsBlock();
    EXPECT_EQ(blocks, 3u);

    for (uint32_t e : {1000u, 1050u, 1051u, 9000u}) {
        SCOPED_TRACE(e);
        Catch(kOrigin + e);
        ExpectDeliveredUpTo(e);
    }
    // The jump to 9 s came in full batches of 101 records.
    EXPECT_TRUE(std::any_of(m_sink.batches.begin(), m_sink.batches.end(),
                            [](const std::vector<Rec>& b) { return b.size() == kBatchLimit; }));

    // 2, 4, then 1 again.
    uint32_t clock = kOrigin + 9000;
    for (float speed : {IOfflinePlayer::SpeedFactor(4), IOfflinePlayer::SpeedFactor(8),
                        IOfflinePlayer::SpeedFactor(0)}) {
        SCOPED_TRACE(speed);
        const uint32_t base = LastMediaTaken();
        ASSERT_EQ(m_reader->Speed(speed), RV_OK);
        for (uint32_t dt : {0u, 250u, 1000u}) {
            Catch(clock + dt);
            ExpectDeliveredUpTo(base + static_cast<uint32_t>(speed * dt));
        }
        clock += 1000;
    }
    EXPECT_EQ(IOfflinePlayer::SpeedFactor(9), 0.0f);  // speed 9 is no speed

    // Delivered media times never step back.
    uint32_t last = 0;
    for (const Rec& r : m_sink.Stream()) {
        if (!r.IsMedia())
            continue;
        EXPECT_GE(r.time, last);
        last = r.time;
    }
}

// A pause stops the clock; delivery goes on at the timestamp where it stopped.
TEST_F(DFlvReaderTest, PauseResumesAtTheSameTimestamp) {
    Open(mxtest::RecordingDir("R1"));
    ASSERT_EQ(m_reader->Start(0, 1, 0), RV_OK);
    Catch(kOrigin + 4000);
    ExpectDeliveredUpTo(4000);
    ASSERT_EQ(m_reader->Pause(1), RV_OK);
    EXPECT_EQ(m_reader->Pause(1), RV_ERROR_WRONG_STATUS);
    const size_t before = m_sink.Stream().size();
    Beat(kOrigin + 6000);
    Beat(kOrigin + 9000);
    EXPECT_EQ(m_sink.Stream().size(), before);

    const uint32_t base = LastMediaTaken();
    ASSERT_EQ(m_reader->Pause(0), RV_OK);
    Catch(kOrigin + 9000);
    ExpectDeliveredUpTo(base);
    ASSERT_GT(m_sink.Stream().size(), before);
    EXPECT_EQ(m_sink.Stream()[before].time, m_oracle[before].time);
    Catch(kOrigin + 9500);
    ExpectDeliveredUpTo(base + 500);
}

// A gap of more than 10 s between media records is not waited for.
TEST_F(DFlvReaderTest, SkipsGapsLongerThanTenSeconds) {
    Open(pbtest::PlaybackFixture("nosub", "R1"));
    uint32_t before = 0, after = 0;
    for (const Rec& r : m_oracle) {
        if (!r.IsMedia())
            continue;
        if (r.time > before + 10000 && before > 0) {
            after = r.time;
            break;
        }
        before = r.time;
    }
    ASSERT_GT(after, before + 10000) << "the fixture has its gap";
    ASSERT_EQ(m_reader->Start(0, 1, 0), RV_OK);
    Catch(kOrigin + before + 10);
    ExpectDeliveredUpTo(before + 10);
    // A data item inside the gap is held one tick, then the media after the gap comes at once.
    Catch(kOrigin + before + 100);
    Catch(kOrigin + before + 100);
    ExpectDeliveredUpTo(after + 100);
    const std::vector<Rec> got = m_sink.Stream();
    EXPECT_TRUE(std::any_of(got.begin(), got.end(),
                            [&](const Rec& r) { return r.IsMedia() && r.time == after; }));
}

// The recording ends at its last main tag with OnStop, once; Stop then allows a new Start.
TEST_F(DFlvReaderTest, EndsAtTheLastMainTag) {
    Open(mxtest::RecordingDir("R3"));
    ASSERT_EQ(m_reader->Start(0, 1, 0), RV_OK);
    for (int i = 0; i < 100 && m_sink.stops == 0; ++i) Catch(kOrigin + 100000);
    ASSERT_EQ(m_sink.stops, 1);
    EXPECT_EQ(m_sink.stopTime, m_oracle.back().time);
    EXPECT_EQ(m_sink.Stream().size(), m_oracle.size());
    EXPECT_EQ(static_cast<CDFlvReaderImp*>(m_reader)->GetState(), CDFlvReaderImp::PS_END);
    Beat(kOrigin + 200000);
    EXPECT_EQ(m_sink.stops, 1);
    EXPECT_EQ(m_reader->Stop(), RV_OK);
    EXPECT_EQ(m_reader->Start(0, 1, 0), RV_OK);
}

// In get-all mode the whole recording comes at Start, one record a batch, for every kind of
// recording.
TEST_F(DFlvReaderTest, HandsOutEverythingInGetAllMode) {
    for (const char* name : {"R1-pic", "R2-v2", "R2-v3", "R2-v5", "R3", "R1"}) {
        SCOPED_TRACE(name);
        DestroyDFlvReader(m_reader);
        m_reader = nullptr;
        m_sink = pbtest::RecordingSink();
        Open(mxtest::RecordingDir(name), 1);
        ASSERT_EQ(m_reader->Start(0, 1, 1), RV_OK);
        EXPECT_EQ(m_sink.batches.size(), m_oracle.size());
        for (const auto& b : m_sink.batches) ASSERT_EQ(b.size(), 1u);
        ExpectDeliveredUpTo(0xFFFFFFFF);
        EXPECT_EQ(m_sink.stops, 1);
    }
}

// The first record a batch hands out after a seek, page blocks aside.
const Rec* FirstAfter(const std::vector<Rec>& stream, size_t from) {
    return from < stream.size() ? &stream[from] : nullptr;
}

// Seeks through the reader: into and out of a sharing window (its start and stop first), chat
// before the target not handed out, the page state at the target, back to 0.
TEST_F(DFlvReaderTest, SeekTableThroughTheSink) {
    Open(mxtest::RecordingDir("R1"));
    ASSERT_EQ(m_reader->Start(0, 1, 0), RV_OK);
    Catch(kOrigin + 1000);
    uint32_t clock = kOrigin + 1000;
    const struct {
        uint32_t t;
        int first;  // kind of the first record delivered
    } cases[] = {{41000, DATA_AS_START}, {50000, DATA_AS_STOP}, {35000, DATA_DOCUMENT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        uint32_t real = 0;
        std::list<CFlvData> frames;
        ASSERT_EQ(m_reader->SkipByGetGroupVideo(c.t, real, frames), RV_OK);
        EXPECT_GE(real, c.t);
        EXPECT_LT(real, c.t + 100);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(frames.front().m_type, TAG_AVC_CONFIG);
        EXPECT_EQ(frames.back().m_dwTimeStamp, real);
        // One tick: items re-delivered from before the target are overdue, all of them at once.
        const size_t mark = m_sink.Stream().size();
        Beat(clock + 40);
        const std::vector<Rec> got = m_sink.Stream();
        const Rec* first = FirstAfter(got, mark);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->kind, c.first);
        // At 35 s: the document of the page shown then, and soon that page, again.
        if (c.first == DATA_DOCUMENT) {
            ASSERT_GT(got.size(), mark + 4);
            EXPECT_TRUE(std::any_of(got.begin() + mark, got.begin() + mark + 4, [](const Rec& r) {
                return r.kind == DATA_PAGE && r.time == 30000;
            }));
        }
        Catch(clock + 1000);
        clock += 1000;
    }
    const std::vector<Rec> got = m_sink.Stream();
    EXPECT_FALSE(
        std::any_of(got.begin(), got.end(), [](const Rec& r) { return r.kind == DATA_CHAT; }));

    std::list<CFlvData> state;
    ASSERT_EQ(m_reader->GetPageAnnoByTimeStamp(36000, state), RV_OK);
    const std::vector<Rec> page = pbtest::Snap(state, false);
    ASSERT_GE(page.size(), 2u);
    EXPECT_EQ(page[0].kind, DATA_PAGE_BLOCK);
    EXPECT_EQ(page[0].handle, 102u);
    EXPECT_EQ(page[1].kind, DATA_PAGE);

    uint32_t real = 1;
    std::list<CFlvData> frames;
    ASSERT_EQ(m_reader->SkipByGetGroupVideo(0, real, frames), RV_OK);
    EXPECT_EQ(real, 0u);
    const size_t mark = m_sink.Stream().size();
    Beat(clock + 40);
    const std::vector<Rec> again = m_sink.Stream();
    ASSERT_GT(again.size(), mark);
    EXPECT_EQ(again[mark].time, 0u);
}

// Seeks: while paused delivery resumes; the group of a seek comes whole, outside the batches;
// Skip continues the delivered times from the clock.
TEST_F(DFlvReaderTest, SeeksWhileDelivering) {
    Open(pbtest::PlaybackFixture("gop150") + "/indexed");
    ASSERT_EQ(m_reader->Start(0, 1, 0), RV_OK);
    Catch(kOrigin + 1000);
    ASSERT_EQ(m_reader->Pause(1), RV_OK);
    uint32_t real = 0;
    std::list<CFlvData> frames;
    ASSERT_EQ(m_reader->SkipByGetGroupVideo(5983, real, frames), RV_OK);
    EXPECT_EQ(static_cast<CDFlvReaderImp*>(m_reader)->GetState(), CDFlvReaderImp::PS_PLAY);
    EXPECT_EQ(real, 5983u);
    EXPECT_EQ(frames.size(), 151u);
    const size_t before = m_sink.Stream().size();
    Beat(kOrigin + 1040);
    const std::vector<Rec> got = m_sink.Stream();
    ASSERT_GT(got.size(), before);
    for (size_t i = before; i < got.size(); ++i) {
        EXPECT_GE(got[i].time, real);  // delivered times stay recording times
        EXPECT_LE(got[i].time, real + 40);
    }
    for (const auto& b : m_sink.batches) EXPECT_LE(b.size(), kBatchLimit);

    // Skip re-bases: what it lands on is delivered at the clock's time since Start.
    ASSERT_EQ(m_reader->Skip(7000, real), RV_OK);
    EXPECT_EQ(real, 6023u);  // the key frame of the second group
    const size_t mark = m_sink.Stream().size();
    Beat(kOrigin + 1040);
    const std::vector<Rec> rebased = m_sink.Stream();
    ASSERT_GT(rebased.size(), mark);
    EXPECT_EQ(rebased[mark].time, 1040u);
}

// The page index of a recording, built once.
TEST_F(DFlvReaderTest, GivesThePageIndex) {
    Open(mxtest::RecordingDir("R1"));
    const CDocumentPageInfo* index = nullptr;
    unsigned int count = 0;
    ASSERT_EQ(m_reader->GetPageTimestampIndex(index, count), RV_OK);
    ASSERT_EQ(count, 5u);
    const struct {
        const char* doc;
        uint32_t id, time;
        const char* title;
    } want[] = {{"Slides A", 101, 0, "Welcome"},
                {"Slides A", 101, 15000, "Agenda"},
                {"Slides B", 102, 30000, "Results"},
                {"Slides B", 102, 45000, "Questions"},
                {"Slides A", 101, 55000, "Welcome"}};
    for (unsigned i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(index[i].m_szDocName, want[i].doc);
        EXPECT_EQ(index[i].m_dwDocID, want[i].id);
        EXPECT_EQ(index[i].m_nPageNum, 1);
        ASSERT_NE(index[i].m_pPages, nullptr);
        EXPECT_EQ(index[i].m_pPages->m_dwTimeStamp, want[i].time);
        EXPECT_STREQ(index[i].m_pPages->m_szTitle, want[i].title);
    }
    const CDocumentPageInfo* again = nullptr;
    unsigned int count2 = 0;
    ASSERT_EQ(m_reader->GetPageTimestampIndex(again, count2), RV_OK);
    EXPECT_EQ(again, index);
    EXPECT_EQ(count2, count);
}

}  // namespace

namespace {

// In VOD mode the first tick hands out the start span, up to and with the first record past it.
TEST_F(DFlvReaderTest, HandsOutFixedSpansInVodMode) {
    const std::string dir = mxtest::RecordingDir("R3");
    m_reader = CreateDFlvReader(&m_sink, pbtest::IndexOf(dir), "", 1, 1, 0, 0, "", 1, "");
    ASSERT_NE(m_reader, nullptr);
    ASSERT_EQ(m_reader->Init(0, 1, 1), RV_OK);
    ASSERT_EQ(m_reader->Start(5, 0, 0), RV_OK);
    ASSERT_TRUE(mxtest::PumpUntil([&] { return !m_sink.batches.empty(); }));
    const std::vector<Rec>& first = m_sink.batches.front();
    ASSERT_GE(first.size(), 2u);
    EXPECT_GT(first.back().time - first.front().time, 5000u);
    EXPECT_LE(first[first.size() - 2].time - first.front().time, 5000u);
}

}  // namespace
