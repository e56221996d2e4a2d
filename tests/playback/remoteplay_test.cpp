// A recording on the web played by the local reader while its mirror fills the cache, over a
// rate-limited nginx, then again from the cache.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

#include "base/util/util.h"
#include "playback/mirror/remoteplayback.h"
#include "playback/reader/dflvreaderimp.h"
#include "playback_helpers.h"
#include "support/peer.h"
#include "support/testhost.h"
#include "support/vodweb.h"

namespace {

constexpr uint32_t kClockFactor = 20;  // recording time runs this much faster than wall time

// Starts at 1000 on the first call and then adds 20 ms for each real one, so after 50 ms of wall
// time it reads 2000. The steady clock keeps it from jumping when the system time is set.
uint32_t FastTick() {
    static const auto start = std::chrono::steady_clock::now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    return static_cast<uint32_t>(1000 + ms * kClockFactor);
}

// A missing file gives -1, so the "smaller than the source" checks also hold while the mirror has
// not created the file yet.
long FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// The media records of a recording as its local source gives them.
std::vector<std::pair<uint32_t, uint32_t>> SourceMedia(const std::string& dir) {
    CLocalPlayback source;
    // EXPECT, because the fatal ASSERT macros can only be used in functions that return void.
    EXPECT_EQ(0u, source.Init(pbtest::IndexOf(dir), 0, 0, 0, 1, 0, 1));
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const pbtest::Rec& r : pbtest::Drain(source))
        if (r.IsMedia())
            out.push_back({r.type, r.time});
    return out;
}

// Applies the same filter as SourceMedia to what a reader delivered, so the two lists can be
// compared directly. They hold type and time, not the payload.
std::vector<std::pair<uint32_t, uint32_t>> Media(const pbtest::RecordingSink& sink) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const pbtest::Rec& r : sink.Stream())
        if (r.IsMedia())
            out.push_back({r.type, r.time});
    return out;
}

// Plays through a real reader with a faster clock and a cache folder of its own. The tick source
// and the mirror's poll times are set through global hooks, so TearDown has to put them back for
// the tests that follow.
class RemotePlay : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(mxtest::RecordingsDir().empty());
        mxtest::PumpUntil([] { return true; }, 0);
        SetTickSourceForTest(FastTick);
        CDFlvReaderImp::SetMirrorPollsForTest(100, 100, 50);
        cache = mxtest::TempDir("rpcache") + "/";
    }
    void TearDown() override {
        // The reader goes first, while its clock and cache folder are still there. A test that
        // destroys the reader itself sets the member to null, so the same object is not destroyed
        // twice.
        DestroyDFlvReader(reader);
        mxtest::PumpUntil([] { return false; }, 20);
        SetTickSourceForTest(nullptr);
        CDFlvReaderImp::SetMirrorPollsForTest(0, 0, 0);
        mxtest::RunShell("rm -rf '" + cache + "'");
    }
    // The tests keep the result in the reader member, so TearDown can still release it when an
    // assertion ends the test early.
    IDFlvReader* Open(pbtest::RecordingSink& sink, const std::string& url) {
        IDFlvReader* r =
            CreateDFlvReader(&sink, url, "http://self.invalid/", 0, 0, 0, 0, cache, 1, "");
        EXPECT_NE(nullptr, r);
        return r;
    }
    // Plays to the end; the caller checked OnInit.
    void PlayToTheEnd(pbtest::RecordingSink& sink) {
        ASSERT_EQ(0u, reader->Start(0, 1, 0));  // ADTS framing, as the engine asks for AAC
        EXPECT_TRUE(mxtest::PumpUntil([&] { return sink.stops > 0; }, 60000));
        // The condition is never true, so this just pumps for 100 ms. A second OnStop arriving in
        // that time would make the count 2 and fail the check below.
        mxtest::PumpUntil([] { return false; }, 100);
        EXPECT_EQ(1, sink.stops);
    }

    std::string cache;
    IDFlvReader* reader = nullptr;
};

// Plays each recording twice from the same URL, first while the mirror is still loading and then
// from what it left in the cache. Both runs must deliver the media records that the source folder
// gives.
TEST_F(RemotePlay, PlaysWhileItArrivesToTheTrueEndThenFromTheCache) {
    mxtest::CVodWeb web;
    ASSERT_TRUE(web.ok);
    for (const char* name : {"R1", "R2-v2"}) {
        SCOPED_TRACE(name);
        const std::string src = mxtest::RecordingDir(name);
        const std::string url = web.Url(std::string("/vodslow/") + name + "/record.xml");
        const std::string local =
            cache + "127.0.0.1_" + std::to_string(web.nginx.Port()) + "/vodslow/" + name + "/";
        const auto want = SourceMedia(src);
        ASSERT_FALSE(want.empty());
        {
            pbtest::RecordingSink sink;
            reader = Open(sink, url);
            ASSERT_EQ(0u, reader->Init(0, 1, 1));
            ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.inits > 0; }, 30000));
            EXPECT_EQ(0, sink.result);
            if (std::string(name) == "R1") {
                // Opened growing: the media are still on their way.
                EXPECT_LT(FileSize(local + "main.flv"), FileSize(src + "/main.flv"));
            }
            PlayToTheEnd(sink);
            EXPECT_EQ(want, Media(sink));
            EXPECT_EQ(1, sink.inits);
            // Destroyed before the block ends, since the reader was given the address of the sink
            // declared in it.
            DestroyDFlvReader(reader);
            reader = nullptr;
        }
        {
            // Again, from the cache.
            pbtest::RecordingSink sink;
            mxtest::PumpUntil([] { return false; }, 50);
            reader = Open(sink, url);
            ASSERT_EQ(0u, reader->Init(0, 1, 1));
            EXPECT_EQ(1, sink.inits);  // reported by Init itself: the cache opened at once
            EXPECT_EQ(0, sink.result);
            PlayToTheEnd(sink);
            EXPECT_EQ(want, Media(sink));
            DestroyDFlvReader(reader);
            reader = nullptr;
        }
    }
}

// Destroys the first reader as soon as it has opened, which leaves main.flv incomplete, and lets a
// second one over the same cache folder play to the end and finish the files.
TEST_F(RemotePlay, AStoppedMirrorResumesUnderTheNextReader) {
    mxtest::CVodWeb web;
    ASSERT_TRUE(web.ok);
    const std::string src = mxtest::RecordingDir("R1");
    const std::string url = web.Url("/vodslow/R1/record.xml");
    const std::string local =
        cache + "127.0.0.1_" + std::to_string(web.nginx.Port()) + "/vodslow/R1/";
    {
        pbtest::RecordingSink sink;
        reader = Open(sink, url);
        ASSERT_EQ(0u, reader->Init(0, 1, 1));
        ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.inits > 0; }, 30000));
        DestroyDFlvReader(reader);  // the mirror stops part-way
        reader = nullptr;
    }
    EXPECT_LT(FileSize(local + "main.flv"), FileSize(src + "/main.flv"));
    pbtest::RecordingSink sink;
    reader = Open(sink, url);
    ASSERT_EQ(0u, reader->Init(0, 1, 1));
    // Counted right after Init without pumping: the partial cache is enough to open the recording
    // at once.
    EXPECT_EQ(1, sink.inits);
    PlayToTheEnd(sink);
    const auto want = SourceMedia(src), got = Media(sink);
    EXPECT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size() && i < got.size(); ++i)
        if (want[i] != got[i]) {
            ADD_FAILURE() << "first difference at " << i << ": " << want[i].first << "@"
                          << want[i].second << " against " << got[i].first << "@" << got[i].second
                          << " then " << got[i + 1].first << "@" << got[i + 1].second << " "
                          << got[i + 2].first << "@" << got[i + 2].second << " / "
                          << want[i + 1].first << "@" << want[i + 1].second;
            break;
        }
    // Playback can end while other files are still loading, so the bytes are compared only after
    // the mirror's list file has gone.
    EXPECT_TRUE(mxtest::PumpUntil(
        [&] { return !std::ifstream(local + ".downloadinfo.lst").good(); }, 20000));
    // A resumed file must join its two portions without a gap or an overlap, which a byte
    // comparison with the source shows.
    for (const char* f : {"main.flv", "sub.flv", "anno.xml", "doc1/1.swf"})
        EXPECT_EQ(pbtest::ReadFile(src + "/" + f), pbtest::ReadFile(local + f)) << f;
}

// Init itself still returns 0, because the server's refusal is known only later; the error code
// reaches the caller through OnInit.
TEST_F(RemotePlay, AFailedMirrorReportsOnInit) {
    mxtest::CVodWeb web;
    ASSERT_TRUE(web.ok);
    pbtest::RecordingSink sink;
    reader = Open(sink, web.Url("/vod503/R1/record.xml"));
    ASSERT_EQ(0u, reader->Init(0, 1, 1));
    ASSERT_TRUE(mxtest::PumpUntil([&] { return sink.inits > 0; }, 10000));
    EXPECT_EQ(10001, sink.result);
}

}  // namespace
