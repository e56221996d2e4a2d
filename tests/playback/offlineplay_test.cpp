// The player engine against a stand-in reader: start-up handshake, control, the batch walk with
// real H.264 and AAC, and data items to events.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "base/thread/threadmgr.h"
#include "engine_helpers.h"
#include "playback/engine/offlineplay.h"
#include "support/peer.h"
#include "support/testhost.h"

using mxtest::FakeReader;
using mxtest::Record;
using mxtest::RecordingSink;

namespace {

const FlvSoundType kAac = FlvSoundType(10);
const FlvVideoCodec kAvc = FlvVideoCodec(7);

// A player started on a local index through the stand-in reader, its OnInit answered.
struct Engine {
    explicit Engine(int rawType = 3, int audioType = 4, const std::string& cache = "",
                    bool init = true) {
        mxtest::PumpUntil([] { return true; }, 0);
        COfflinePlay::SetLocalReaderMaker(&FakeReader::Make, &FakeReader::Destroy);
        dir = mxtest::TempDir("engine");
        index = dir + "/record.xml";
        std::ofstream(index)
            << "<conf duration=\"60.0\" novideo=\"false\" videowidth=\"320\" videoheight=\"240\"/>";
        player.reset(new COfflinePlay("", 1, 2, "u", rawType, audioType, 0, cache, 0, 0, 0));
        EXPECT_EQ(0u, player->Play(index, &sink, 1, "", "", 0, 0, ""));
        reader = FakeReader::last;
        if (init)
            player->OnInit(0, 1, 1, 320, 240, 0, nullptr, kAac, kAvc);
    }
    ~Engine() {
        player.reset();
        COfflinePlay::SetLocalReaderMaker(nullptr, nullptr);
    }
    void Batch(std::list<CFlvData> records) { player->OnPackage(records); }
    CFlvData Item(CDataInfo* item, uint32_t t) {
        CFlvData record(item, t);
        delete item;
        return record;
    }

    std::string dir, index;
    RecordingSink sink;
    std::unique_ptr<COfflinePlay> player;
    FakeReader* reader = nullptr;
};

CDataInfo* Doc(uint32_t id) {
    return new CDataInfo(DATA_DOCUMENT, id, "doc");
}
CDataInfo* Block(uint32_t doc, uint32_t page, const std::string& bytes) {
    CPageBlockDataInfo* block = new CPageBlockDataInfo();
    block->m_dwFileHandle = doc;
    block->m_dwID = page;
    block->m_strInfo = bytes;
    return block;
}
CDataInfo* Page(uint32_t id, const std::string& animation = "") {
    CPageDataInfo* page = new CPageDataInfo();
    page->m_dwID = id;
    page->m_strInfo = "title";
    page->m_dwWidth = 800;
    page->m_dwHeight = 600;
    page->m_strAnimation = animation;
    return page;
}
std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Ends the player, then lets the network thread finish the deletions it deferred.
void SettleRequests(std::unique_ptr<COfflinePlay>& player) {
    player.reset();
    mxtest::PumpUntil([] { return false; }, 300);
}

// The small audio+video fixture's records of one kind (FLV tag type 8 is audio).
std::list<CFlvData> SmallFlvRecords(bool audio) {
    std::list<CFlvData> out;
    for (auto& r : mxtest::FlvRecords(mxtest::SmallAvFlv()))
        if ((r.m_type == TagType(8)) == audio)
            out.push_back(r);
    return out;
}

}  // namespace

TEST(OfflinePlayStart, HandshakeGivesIndexAndSizeOnceAndStartsTheReader) {
    Engine e(3, 4, "", false);
    ASSERT_NE(nullptr, e.reader);
    EXPECT_TRUE(e.sink.events.empty());
    e.player->OnInit(0, 1, 1, 320, 240, 61000, nullptr, kAac, kAvc);
    ASSERT_EQ(1u, e.sink.initResult.size());
    EXPECT_EQ(0, e.sink.initResult[0]);
    EXPECT_TRUE(e.sink.indexGiven);
    EXPECT_EQ(1, e.sink.docNum);
    EXPECT_EQ(61000u, e.sink.total);  // the reader's duration replaces the index's
    EXPECT_TRUE(e.sink.haveVideo);
    EXPECT_EQ(1, e.reader->starts);
    EXPECT_EQ(1, e.reader->adts);
    auto sizes = e.sink.Named("size");
    ASSERT_EQ(1u, sizes.size());
    EXPECT_EQ(320u, sizes[0]->a);
    EXPECT_EQ(240u, sizes[0]->b);
    // A second preparation restarts the reader but tells the host nothing.
    e.player->OnInit(0, 1, 1, 320, 240, 61000, nullptr, kAac, kAvc);
    EXPECT_EQ(2, e.reader->starts);
    EXPECT_EQ(1u, e.sink.initResult.size());
}

TEST(OfflinePlayStart, FailuresReachTheHostOnce) {
    struct Case {
        int readerResult;
        FlvSoundType sound;
        int expected;
    } cases[] = {{13, kAac, 13}, {0, FlvSoundType(2), 10001}, {0, FlvSoundType(11), 0}};
    for (const Case& c : cases) {
        Engine e(3, 4, "", false);
        e.player->OnInit(c.readerResult, 1, 0, 0, 0, 0, nullptr, c.sound, kAvc);
        e.player->OnInit(c.readerResult, 1, 0, 0, 0, 0, nullptr, c.sound, kAvc);
        ASSERT_EQ(1u, e.sink.initResult.size());
        EXPECT_EQ(c.expected, e.sink.initResult[0]);
    }
}

TEST(OfflinePlayStart, PlayArgumentsAndRepeats) {
    Engine e;
    RecordingSink other;
    EXPECT_EQ(0u, e.player->Play(e.index, &other, 1, "", "", 0, 0, ""));  // the same path: nothing
    EXPECT_EQ(e.reader, FakeReader::last);
    COfflinePlay bare("", 0, 0, "", 3, 0, 0, "", 0, 0, 0);
    EXPECT_EQ(10008u, bare.Play("/x/record.xml", nullptr, 0, "", "", 0, 0, ""));
    EXPECT_EQ(10017u, bare.Play(e.dir + "/missing.xml", &other, 0, "", "", 0, 0, ""));
    EXPECT_EQ(10001u,
              bare.Play("http://127.0.0.1/r/record.xml", &other, 0, "", "", 0, 0, ""));  // no cache
    EXPECT_EQ(10001u, bare.Pause());
    EXPECT_EQ(10001u, bare.Seek(5));
    EXPECT_EQ(10001u, bare.SpeedPlay(2));
}

TEST(OfflinePlayControl, PauseSpeedStopReachTheReader) {
    Engine e;
    EXPECT_EQ(0u, e.player->Pause());
    EXPECT_EQ(0u, e.player->Resume());
    EXPECT_EQ((std::vector<unsigned char>{1, 0}), e.reader->pauses);
    EXPECT_EQ(10001u, e.player->SpeedPlay(9));
    EXPECT_EQ(0u, e.player->SpeedPlay(3));
    EXPECT_EQ(0u, e.player->SpeedPlay(3));  // already at 1.75
    EXPECT_EQ(0u, e.player->SpeedPlay(0));
    EXPECT_EQ(0u, e.player->SpeedPlay(0));  // already at 1.0
    EXPECT_EQ((std::vector<float>{1.75f, 1.0f}), e.reader->speeds);
    e.player->OnStop(60000);
    EXPECT_EQ(1, e.sink.stops);
    EXPECT_EQ(1, e.reader->stopped);
    // The end clears the last path: the same index plays again.
    EXPECT_EQ(0u, e.player->Play(e.index, &e.sink, 1, "", "", 0, 0, ""));
    EXPECT_NE(nullptr, FakeReader::last);
    EXPECT_EQ(0u, e.player->Stop());
    EXPECT_EQ(nullptr, FakeReader::last);
}

TEST(OfflinePlayStart, CdnListOrdersTheBaseUrls) {
    COfflinePlay p("", 0, 0, "", 3, 0, 0, "", 0, 0, 0);
    p.ParseCdnList(
        "[{\"cdn\":\"https://a.example:443/x\"},{\"cdn\":\"\"},{\"cdn\":\"http://b.example/\"}]",
        "http://b.example/rec/1/");
    EXPECT_EQ((std::vector<std::string>{"http://b.example/rec/1/", "http://a.example/x/rec/1/"}),
              p.GetBaseUrls());
    COfflinePlay q("", 0, 0, "", 3, 0, 0, "", 0, 0, 0);
    q.ParseCdnList("[{\"cdn\":\"http://c.example/\"}]", "http://b.example/rec/");
    q.ParseCdnList("{\"cdn\":1}", "http://b.example/rec/");
    EXPECT_TRUE(q.GetBaseUrls().empty());
}

TEST(OfflinePlayStart, UrlRewrite) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"https://h.example:443/a/b", "http://h.example/a/b"},
                 {"http://h.example:443/a", "http://h.example:443/a"},
                 {"xhttps://h.example:443/a", "xhttps://h.example:443/a"},
                 {"https://h.example/a:443/", "http://h.example/a/"}};
    for (const Case& c : cases) {
        std::string url = c.in;
        COfflinePlay::RewriteHttpsUrl(url);
        EXPECT_EQ(c.out, url);
    }
}

TEST(OfflinePlayStart, IndexFetchTriesEveryBaseUrlThenFails) {
    mxtest::PumpUntil([] { return true; }, 0);
    const std::string cache = mxtest::TempDir("engine-cache");
    std::unique_ptr<COfflinePlay> p(new COfflinePlay("", 0, 0, "", 3, 0, 0, cache, 0, 0, 0));
    RecordingSink sink;
    const std::string a = "http://127.0.0.1:" + std::to_string(mxtest::FreePort()) + "/";
    const std::string b = "http://127.0.0.1:" + std::to_string(mxtest::FreePort()) + "/";
    const std::string c = "http://127.0.0.1:" + std::to_string(mxtest::FreePort()) + "/";
    const std::string cdn =
        "[{\"cdn\":\"" + a + "\"},{\"cdn\":\"" + b + "\"},{\"cdn\":\"" + c + "\"}]";
    EXPECT_EQ(0u, p->Play(b + "rec/record.xml?x=1", &sink, 1, "", "", 0, 0, cdn));
    EXPECT_EQ(3u, p->GetBaseUrls().size());
    EXPECT_TRUE(mxtest::PumpUntil([&] { return !sink.initResult.empty(); }, 20000));
    mxtest::PumpUntil([] { return false; }, 200);
    ASSERT_EQ(1u, sink.initResult.size());
    EXPECT_EQ(8, sink.initResult[0]);
    SettleRequests(p);
}

TEST(OfflinePlayStart, FetchedIndexChoosesAReaderAndEndsWhenItCannotStart) {
    mxtest::PumpUntil([] { return true; }, 0);
    const std::string root = mxtest::TempDir("engine-www");
    mkdir((root + "/rec").c_str(), 0755);
    std::ofstream(root + "/rec/record.xml")
        << "<conf starttime=\"2015-03-01 08:00:00\" hls=\"v.m3u8\" duration=\"10\"/>";
    const int port = mxtest::FreePort();
    mxtest::CPeerProcess server;
    ASSERT_TRUE(server.Start({"/usr/bin/python3", "-m", "http.server", std::to_string(port),
                              "--bind", "127.0.0.1", "--directory", root}));
    ASSERT_TRUE(mxtest::WaitForPort(port));
    const std::string cache = mxtest::TempDir("engine-cache");
    std::unique_ptr<COfflinePlay> p(new COfflinePlay("", 0, 0, "", 3, 0, 0, cache, 0, 0, 0));
    RecordingSink sink;
    EXPECT_EQ(0u, p->Play("https://127.0.0.1:" + std::to_string(port) + "/rec/record.xml", &sink, 1,
                          "", "", 0, 0, ""));
    // "https" is rewritten; the plain server answers. The HLS reader finds no playlist there:
    // its HTTP status ends the start.
    EXPECT_TRUE(mxtest::PumpUntil([&] { return !sink.initResult.empty(); }, 20000));
    ASSERT_EQ(1u, sink.initResult.size());
    EXPECT_EQ(int(RV_ERROR_NETWORK_HTTP_STATUS), sink.initResult[0]);
    SettleRequests(p);
}

TEST(OfflinePlayMedia, BufferingSignal) {
    Engine e;
    e.Batch({});
    e.Batch({});
    e.Batch({Record(10, TagType(8), "")});
    e.Batch({Record(20, TagType(8), "")});
    std::vector<uint32_t> signals;
    for (auto* ev : e.sink.Named("buffer")) signals.push_back(ev->a);
    EXPECT_EQ((std::vector<uint32_t>{1, 1, 0}), signals);
}

TEST(OfflinePlayMedia, AudioDecodedOnTheHostAndSpedUp) {
    std::list<CFlvData> audio = SmallFlvRecords(/*audio=*/true);
    ASSERT_GT(audio.size(), 50u);
    Engine normal(3, 4);  // stereo, 16000 Hz
    normal.Batch(audio);
    // 2 s of stereo 16 kHz, give or take the decoder's first frame.
    EXPECT_NEAR(2.0 * 16000 * 4, static_cast<double>(normal.sink.pcm.size()), 2048 * 4);
    Engine fast(3, 4);
    EXPECT_EQ(0u, fast.player->SpeedPlay(4));  // 2.0
    fast.Batch(audio);
    EXPECT_NEAR(normal.sink.pcm.size() / 2.0, static_cast<double>(fast.sink.pcm.size()),
                16000 * 4 * 0.15);
}

TEST(OfflinePlayMedia, PicturesComeFromTheDecodeThreadSizeFirst) {
    std::list<CFlvData> video = SmallFlvRecords(/*audio=*/false);
    ASSERT_EQ(TAG_AVC_CONFIG, video.front().m_type);
    Engine e(3, 4);
    e.Batch({video.front()});  // makes the decode thread
    e.sink.events.clear();
    // A frame per batch, each waited for: a key frame makes a decode thread that fell behind drop
    // the inter frames still queued before it.
    size_t frames = 0;
    for (auto it = std::next(video.begin()); it != video.end(); ++it) {
        e.Batch({*it});
        ++frames;
        ASSERT_TRUE(mxtest::PumpUntil([&] { return e.sink.Count("video") == frames; }, 20000));
    }
    ASSERT_FALSE(e.sink.events.empty());
    EXPECT_EQ("size-real", e.sink.events.front().name);
    EXPECT_EQ(160u, e.sink.events.front().a);
    EXPECT_EQ(120u, e.sink.events.front().b);
    EXPECT_EQ(160u * 120 * 3 / 2, e.sink.Named("video")[0]->a);  // I420
    uint32_t last = 0;
    for (auto* v : e.sink.Named("video")) {
        EXPECT_GE(v->time, last);
        last = v->time;
    }
}

TEST(OfflinePlayMedia, PassThroughHandsStartCodeFrames) {
    std::list<CFlvData> video = SmallFlvRecords(/*audio=*/false);
    Engine e(255, 4);
    e.Batch(video);
    auto out = e.sink.Named("video");
    ASSERT_EQ(out.size(), video.size() - 1);  // the configuration is kept, not handed on
    // The key frame: start code, SPS first.
    const std::string& key = out[0]->text;
    ASSERT_GT(key.size(), 5u);
    EXPECT_EQ(std::string("\0\0\0\1", 4), key.substr(0, 4));
    EXPECT_EQ(7, key[4] & 0x1F);
}

TEST(OfflinePlayMedia, FloodGuardKeepsConfigurationAndItems) {
    Engine e(255, 4);
    std::list<CFlvData> batch;
    for (int i = 0; i < 120; ++i) batch.push_back(Record(i, TagType(8), "xxxxxxxx"));
    for (int i = 0; i < 29; ++i)
        batch.push_back(Record(i, TAG_VIDEO_INTER, std::string("\0\0\0\5\x41zzz", 8)));
    batch.push_back(e.Item(new CDataInfo(DATA_ANNOTATION, 1, "<a/>"), 50));
    e.Batch(batch);
    EXPECT_EQ(0u, e.sink.audioCalls);
    EXPECT_EQ(0u, e.sink.Count("video"));
    EXPECT_EQ(1u, e.sink.Count("annotation"));
}

TEST(OfflinePlayMedia, CloseAndReopenVideo) {
    std::list<CFlvData> video = SmallFlvRecords(/*audio=*/false);
    Engine e(255, 4);
    EXPECT_EQ(0u, e.player->CloseVideo(1));
    e.Batch(
        std::list<CFlvData>(video.begin(), std::next(video.begin(), 6)));  // config, key, 4 inter
    EXPECT_EQ(0u, e.sink.Count("video"));
    EXPECT_EQ(0u, e.player->CloseVideo(0));
    // The kept key frame and the inter frames after it are handed on at once.
    EXPECT_EQ(5u, e.sink.Count("video"));
    EXPECT_EQ(0u, e.player->CloseVideo(0));
    EXPECT_EQ(5u, e.sink.Count("video"));

    Engine audioOnly;
    audioOnly.player->Stop();
    EXPECT_EQ(0u, audioOnly.player->Play(audioOnly.index, &audioOnly.sink, 1, "", "", 0, 1, ""));
    EXPECT_EQ(10001u, audioOnly.player->CloseVideo(0));
}

TEST(OfflinePlayMedia, ReopenedVideoDecodesKeptFramesBesideTheDecodeThread) {
    std::list<CFlvData> video = SmallFlvRecords(/*audio=*/false);
    Engine e(3, 4);
    e.Batch({video.front()});
    EXPECT_EQ(0u, e.player->CloseVideo(1));
    e.Batch(std::list<CFlvData>(std::next(video.begin()), std::next(video.begin(), 5)));
    e.Batch({video.front()});  // a configuration while closed still goes to the decode thread
    mxtest::PumpUntil([] { return false; }, 300);
    EXPECT_EQ(0u, e.player->CloseVideo(0));
    auto real = e.sink.Named("size-real");
    ASSERT_FALSE(real.empty());
    EXPECT_EQ(160u, real[0]->a);
    // The decode thread goes on from the frames decoded here.
    size_t frames = 0;
    for (auto it = std::next(video.begin(), 5); it != video.end(); ++it) {
        e.Batch({*it});
        ++frames;
        ASSERT_TRUE(mxtest::PumpUntil([&] { return e.sink.Count("video") == frames; }, 20000));
    }
}

TEST(OfflinePlayMedia, PictureOfAnEndedPlaybackNeverReachesTheNext) {
    std::list<CFlvData> video = SmallFlvRecords(/*audio=*/false);
    {
        Engine e(3, 4);
        e.Batch(video);
        // Destroyed with pictures still queued for the host's thread.
    }
    Engine later(3, 4);
    mxtest::PumpUntil([] { return false; }, 500);
    EXPECT_EQ(0u, later.sink.Count("video"));
}

TEST(OfflinePlayMedia, SeekLeadInShowsOneFrameInTen) {
    std::list<CFlvData> video = SmallFlvRecords(/*audio=*/false);
    Engine e(3, 4);
    e.Batch({video.front()});
    // A key frame and 19 inter frames lead up to the target.
    e.reader->seekFrames.assign(std::next(video.begin()), std::next(video.begin(), 21));
    e.reader->seekRecords.push_back(e.Item(new CDataInfo(DATA_ANNOTATION, 1, "<anno/>"), 1500));
    EXPECT_EQ(0u, e.player->Seek(1900));
    mxtest::PumpUntil([&] { return e.sink.Count("video") == 2; }, 10000);
    mxtest::PumpUntil([] { return false; }, 200);
    EXPECT_EQ(2u, e.sink.Count("video"));
    ASSERT_EQ(1u, e.sink.Count("seek"));
    EXPECT_EQ(1900u, e.sink.Named("seek")[0]->time);
    EXPECT_EQ(1u, e.sink.Count("annotation"));
}

TEST(OfflinePlayData, PagesBlocksAndAnimationFiles) {
    Engine e;
    e.Batch({e.Item(Page(1), 100)});                       // before any document: dropped
    e.Batch({e.Item(Doc(7), 200), e.Item(Page(1), 210)});  // local, without its block: dropped
    e.Batch({e.Item(Block(7, 2, "first"), 300), e.Item(Block(7, 2, "second"), 301),
             e.Item(Page(2, "<slide/>"), 310), e.Item(Page(2), 320)});
    auto pages = e.sink.Named("page");
    ASSERT_EQ(2u, pages.size());
    EXPECT_EQ("first", pages[0]->text);
    EXPECT_EQ(310u, pages[0]->time);
    EXPECT_EQ(800u, pages[0]->a);
    EXPECT_EQ(600u, pages[0]->b);
    // Numbered on from each other, in a private folder, never at the root.
    const std::string& a = e.sink.animations[0];
    const std::string& b = e.sink.animations[1];
    const std::string folder = a.substr(0, a.rfind('/') + 1);
    EXPECT_NE("/", folder);
    EXPECT_EQ(folder, b.substr(0, b.rfind('/') + 1));
    EXPECT_EQ(std::stoul(a.substr(folder.size())) + 1, std::stoul(b.substr(folder.size())));
    EXPECT_EQ("<slide/>", FileText(a));
    EXPECT_EQ("", FileText(b));
}

TEST(OfflinePlayData, AnimationFileInTheCacheFolderIsWrittenAnew) {
    const std::string cache = mxtest::TempDir("engine-anim");
    Engine first(3, 4, cache);
    first.Batch(
        {first.Item(Doc(7), 1), first.Item(Block(7, 2, "p"), 2), first.Item(Page(2, "<a/>"), 3)});
    ASSERT_EQ(1u, first.sink.animations.size());
    const std::string path = first.sink.animations[0];
    EXPECT_EQ(cache + "/", path.substr(0, cache.size() + 1));
    // A stale file under the next number must be replaced, not appended to.
    const std::string next =
        cache + "/" + std::to_string(std::stoul(path.substr(cache.size() + 1)) + 1) + ".xml";
    std::ofstream(next) << "stale stale stale";
    first.Batch({first.Item(Page(2, "<b/>"), 4)});
    EXPECT_EQ(next, first.sink.animations[1]);
    EXPECT_EQ("<b/>", FileText(next));
}

TEST(OfflinePlayData, ItemsToEvents) {
    Engine e;
    e.Batch({e.Item(new CDataInfo(DATA_ANNOTATION, 1, "<anno id='1'/>"), 500),
             e.Item(new CDataInfo(
                        DATA_ACTION, 0,
                        "<module name=\"document action\"><command frameIdx=\"3\"/></module>"),
                    510),
             e.Item(new CDataInfo(DATA_ACTION, 0,
                                  "<module name=\"document action\"><command/></module>"),
                    520),
             e.Item(new CDataInfo(DATA_ACTION, 0, "<module name=\"document action\"/>"), 525),
             e.Item(new CDataInfo(DATA_ACTION, 0,
                                  "<module name=\"vote\"><command frameIdx=\"4\"/></module>"),
                    530),
             e.Item(new CDataInfo(DATA_ACTION, 0, "not xml <"), 540),
             e.Item(new CDataInfo(DATA_VOTE, 0, "<vote/>"), 550),
             e.Item(new CDataInfo(DATA_CHAT, 0, "<chat>hi</chat>"), 560)});
    auto anno = e.sink.Named("annotation");
    ASSERT_EQ(1u, anno.size());
    EXPECT_EQ(500u, anno[0]->time);
    EXPECT_EQ("<anno id='1'/>", anno[0]->text);
    std::vector<uint32_t> steps;
    for (auto* a : e.sink.Named("animation")) steps.push_back(a->a);
    EXPECT_EQ((std::vector<uint32_t>{3, 0}), steps);
    ASSERT_EQ(1u, e.sink.Count("chat"));

    // After a seek to 60000 a chat item at 59000 is dropped, one at 60000 reported.
    EXPECT_EQ(0u, e.player->Seek(60000));
    e.Batch({e.Item(new CDataInfo(DATA_CHAT, 0, "old"), 59000),
             e.Item(new CDataInfo(DATA_CHAT, 0, "new"), 60000)});
    auto chats = e.sink.Named("chat");
    ASSERT_EQ(2u, chats.size());
    EXPECT_EQ("new", chats[1]->text);
}

TEST(OfflinePlayData, SharingSizeBeatsAPendingVideoSize) {
    Engine e;
    e.sink.events.clear();
    CVideoDataInfo* param = new CVideoDataInfo(DATA_VIDEO_PARAM);
    param->m_dwWidth = 640;
    param->m_dwHeight = 480;
    CVideoDataInfo* sharing = new CVideoDataInfo(DATA_AS_START);
    sharing->m_dwWidth = 1280;
    sharing->m_dwHeight = 720;
    e.Batch({e.Item(param, 100), e.Item(sharing, 200)});
    mxtest::PumpUntil([] { return false; }, 1100);
    e.Batch({Record(300, TagType(8), "")});
    e.Batch({e.Item(new CDataInfo(DATA_AS_STOP, 0, ""), 400)});
    auto sizes = e.sink.Named("size");
    ASSERT_EQ(2u, sizes.size());
    EXPECT_EQ(1280u, sizes[0]->a);
    EXPECT_EQ(720u, sizes[0]->b);
    EXPECT_EQ(640u, sizes[1]->a);  // the stop goes back to the recording's size
    // Alone, a video size is reported from the first batch a second later.
    CVideoDataInfo* alone = new CVideoDataInfo(DATA_VIDEO_PARAM);
    alone->m_dwWidth = 320;
    alone->m_dwHeight = 200;
    e.Batch({e.Item(alone, 500)});
    e.Batch({Record(600, TagType(8), "")});
    EXPECT_EQ(2u, e.sink.Count("size"));
    mxtest::PumpUntil([] { return false; }, 1100);
    e.Batch({Record(700, TagType(8), "")});
    sizes = e.sink.Named("size");
    ASSERT_EQ(3u, sizes.size());
    EXPECT_EQ(700u, sizes[2]->time);
    EXPECT_EQ(320u, sizes[2]->a);
}
