#include "playback/reader/localplayback.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "media/windowfile.h"
#include "playback_helpers.h"
#include "support/fixtures.h"
#include "support/logcapture.h"
#include "support/peer.h"
#include "support/testhost.h"

namespace {

using pbtest::FlvTag;
using pbtest::Rec;

// Opens a recording as the reader does for the player (pages by SWF, every part required).
void Open(CLocalPlayback& source, const std::string& dir, uint8_t docBySWF = 1,
          uint8_t onlyData = 0) {
    ASSERT_NE(dir, "");
    ASSERT_EQ(source.Init(pbtest::IndexOf(dir), 0, onlyData, 0, docBySWF, 0, 1), RV_OK) << dir;
    source.SetAddAdtsHeader(1);
    source.Reset();
}

// The record the source makes of a main-FLV tag; empty type for tags it never hands out.
Rec Expected(const FlvTag& tag, uint32_t time) {
    Rec r;
    r.time = time;
    r.source = 1;
    const uint8_t first = static_cast<uint8_t>(tag.data[0]),
                  second = static_cast<uint8_t>(tag.data[1]);
    if (tag.type == 9) {
        r.type =
            (first >> 4) != 1 ? TAG_VIDEO_INTER : (second == 0 ? TAG_AVC_CONFIG : TAG_VIDEO_KEY);
        r.payload = tag.data.substr(5);
    } else if (tag.type == 8 && second != 0) {
        r.type = 8;
        r.payload = tag.data.substr(2);  // compared behind the ADTS header
    }
    return r;
}

// Main media records equal the file's tags, audio with a valid ADTS header of the frame's size.
void ExpectMainRecords(const std::vector<Rec>& stream, const std::vector<Rec>& expected) {
    std::vector<Rec> got;
    for (const Rec& r : stream)
        if (r.kind < 0 && r.source == 1)
            got.push_back(r);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].time, expected[i].time) << i;
        ASSERT_EQ(got[i].type, expected[i].type) << i;
        if (got[i].type == 8) {
            const std::string& p = got[i].payload;
            ASSERT_GE(p.size(), 7u);
            EXPECT_EQ(static_cast<uint8_t>(p[0]), 0xFF);
            EXPECT_EQ(static_cast<uint8_t>(p[1]) & 0xF6, 0xF0);
            const uint32_t len = ((p[3] & 3u) << 11) | (static_cast<uint8_t>(p[4]) << 3) |
                                 (static_cast<uint8_t>(p[5]) >> 5);
            EXPECT_EQ(len, p.size()) << i;
            ASSERT_EQ(p.substr(7), expected[i].payload) << i;
        } else {
            ASSERT_EQ(got[i].payload, expected[i].payload) << i;
        }
    }
}

std::vector<Rec> ExpectedFromFile(const std::string& path, uint32_t shift, uint32_t extra = 0) {
    std::vector<Rec> out;
    for (const FlvTag& t : pbtest::WalkFlv(path, extra)) {
        if (t.type == 18)
            continue;
        Rec r = Expected(t, t.time + shift);
        if (r.type != 0)
            out.push_back(r);
    }
    return out;
}

int Priority(const Rec& r) {
    return r.kind >= 0 ? 0 : r.source;
}

// The end-of-sequence tag that ffmpeg writes last carries the last picture's time.
bool IsEndOfSequence(const Rec& r) {
    return r.type == TAG_VIDEO_KEY && r.payload.empty();
}

// Time order; at equal times data items first, then the main FLV, then the sub-FLV.
void ExpectMergeOrder(const std::vector<Rec>& stream) {
    for (size_t i = 1; i < stream.size(); ++i) {
        if (IsEndOfSequence(stream[i]))
            continue;
        ASSERT_LE(stream[i - 1].time, stream[i].time)
            << i << " kinds " << stream[i - 1].kind << "/" << stream[i].kind << " types "
            << stream[i - 1].type << "/" << stream[i].type << " sources " << stream[i - 1].source
            << "/" << stream[i].source;
        if (stream[i - 1].time == stream[i].time) {
            ASSERT_LE(Priority(stream[i - 1]), Priority(stream[i])) << i;
        }
    }
}

// ffmpeg reads the ADTS frames back; the frame count it finds.
int DecodableAdtsFrames(const std::vector<Rec>& stream, const std::string& tag) {
    const std::string path = mxtest::TempDir(tag) + "/audio.aac";
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return -1;
    for (const Rec& r : stream)
        if (r.source == 1 && r.type == 8)
            fwrite(r.payload.data(), 1, r.payload.size(), f);
    fclose(f);
    const int decoded = mxtest::RunShell("ffmpeg -nostdin -v error -xerror -i '" + path +
                                         "' -f null - 2>/dev/null");
    const std::string out = mxtest::ShellOutput(
        "ffprobe -v error -count_frames -select_streams a -show_entries "
        "stream=nb_read_frames -of csv=p=0 '" +
        path + "'");
    mxtest::RunShell("rm -rf '" + path.substr(0, path.rfind('/')) + "'");
    return decoded == 0 ? atoi(out.c_str()) : -1;
}

// The three-way merge, the end at the last main tag, ADTS frames from either configuration size.
TEST(LocalPlayback, MergesTheStreamsInTimeOrder) {
    struct Case {
        const char* name;
        std::string dir;
        size_t configLen;
    } cases[] = {{"R1", mxtest::RecordingDir("R1"), 5},
                 {"aac2", pbtest::PlaybackFixture("aac2", "R1"), 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLocalPlayback source;
        Open(source, c.dir);
        RvResult end = RV_OK;
        const std::vector<Rec> stream = pbtest::Drain(source, &end);
        EXPECT_EQ(end, RV_ERROR_FAILURE);
        ExpectMergeOrder(stream);
        const std::vector<Rec> main = ExpectedFromFile(c.dir + "/main.flv", 0);
        ExpectMainRecords(stream, main);
        int audio = 0;
        for (const Rec& r : main) audio += r.type == 8;
        EXPECT_EQ(DecodableAdtsFrames(stream, c.name), audio);

        // The sub-FLV is source 2, moved by its start; it ends before the main FLV here.
        size_t sub = 0;
        for (const FlvTag& t : pbtest::WalkFlv(c.dir + "/sub.flv"))
            if (t.type == 8 && t.data[1] != 0)
                ++sub;
        EXPECT_EQ(std::count_if(stream.begin(), stream.end(),
                                [](const Rec& r) { return r.source == 2 && r.type == 8; }),
                  static_cast<long>(sub));
        // Nothing after the last main tag; data items up to it all came.
        const uint32_t last = main.back().time;
        EXPECT_EQ(stream.back().time, last);
        size_t items = 0;
        for (const auto& e : source.GetXmlReader().GetDataMap())
            items += e.second.m_dwStart <= last;
        EXPECT_EQ(
            std::count_if(stream.begin(), stream.end(), [](const Rec& r) { return r.kind >= 0; }),
            static_cast<long>(items));
        CFlvData more;
        EXPECT_TRUE(RV_FAILED(source.GetNextDataPackage(more)));
    }
}

// Parts read as one stream with the rules of each kind; a missing part refuses or ends the stream.
TEST(LocalPlayback, ReadsMultiRecordPartsAsOneStream) {
    const struct {
        const char* name;
        bool shift;  // part starts added to tag times
        uint32_t extra;
    } cases[] = {{"R2-v2", true, 0}, {"R2-v3", true, 7}, {"R2-v5", false, 0}};
    const uint32_t starts[] = {0, 20000, 30000};
    const char* parts[] = {"part1.flv", "part2.flv", "part3.flv"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = mxtest::RecordingDir(c.name);
        CLocalPlayback source;
        Open(source, dir);
        std::vector<Rec> expected;
        for (int i = 0; i < 3; ++i) {
            std::vector<Rec> part =
                ExpectedFromFile(dir + "/" + parts[i], c.shift ? starts[i] : 0, c.extra);
            expected.insert(expected.end(), part.begin(), part.end());
        }
        const std::vector<Rec> stream = pbtest::Drain(source);
        // Continuous across parts (a part's last audio may run a few ms into the next one).
        for (size_t i = 1; i < stream.size(); ++i) {
            if (IsEndOfSequence(stream[i]) || stream[i].kind >= 0)
                continue;
            ASSERT_LE(stream[i - 1].time, stream[i].time + 40) << i;
        }
        ExpectMainRecords(stream, expected);
        EXPECT_GT(expected.back().time, 44000u);
    }

    const std::string dir = mxtest::RecordingDir("R2-v2");
    const std::string partial = mxtest::TempDir("partial");
    for (const char* f : {"record.xml", "part1.flv", "part2.flv"})
        ASSERT_EQ(mxtest::RunShell("cp '" + dir + "/" + f + "' '" + partial + "/'"), 0);
    CLocalPlayback required;
    EXPECT_EQ(required.Init(partial + "/record.xml", 0, 0, 0, 1, 0, 1), RV_ERROR_WRONG_STATUS);
    CLocalPlayback open;
    ASSERT_EQ(open.Init(partial + "/record.xml", 0, 0, 0, 1, 0, 0), RV_OK);
    open.Reset();
    const std::vector<Rec> stream = pbtest::Drain(open);
    ASSERT_FALSE(stream.empty());
    EXPECT_LT(stream.back().time, 30000u);  // the parts before a missing one may still be arriving
    mxtest::RunShell("rm -rf '" + partial + "'");
}

// Picture pages lie on disk as name + ".1"; pages go out as bytes or as paths.
TEST(LocalPlayback, ReadsPicturePagesUnderTheirStoredName) {
    const std::string dir = mxtest::RecordingDir("R1-pic");
    CLocalPlayback source;
    Open(source, dir, 0);
    std::list<CDocumentInfo*> docs;
    std::list<CFlvData> blocks;
    source.GetDocuments(docs, &blocks);
    EXPECT_EQ(docs.size(), 2u);
    FreeDocumentList(docs);
    ASSERT_EQ(blocks.size(), 5u);
    const Rec first = pbtest::Snap(blocks.front());
    EXPECT_EQ(first.kind, DATA_PAGE_BLOCK);
    EXPECT_EQ(first.handle, 101u);
    EXPECT_EQ(first.id, 1u);
    EXPECT_EQ(first.info, pbtest::ReadFile(dir + "/hls/101_1.png.1"));
    EXPECT_EQ(first.info.substr(1, 3), "PNG");

    source.SetPagesAsData(0);
    CFlvData page;
    ASSERT_EQ(source.GetNextPagePackage(page, 0), RV_OK);
    EXPECT_EQ(pbtest::Snap(page).info, dir + "/hls/101_1.png.1");
    EXPECT_EQ(source.GetNextPagePackage(page, 14999),
              RV_ERROR_FAILURE);  // the next page is at 15 s
}

struct SeekResult {
    uint32_t real = 0;
    std::vector<Rec> frames;
    std::vector<Rec> after;  // the next records
};

SeekResult SeekAndRead(CLocalPlayback& source, uint32_t t, bool withFrames, size_t next = 40) {
    SeekResult r;
    r.real = 0xDEAD;
    CFlvData unused;
    std::list<CFlvData> frames;
    EXPECT_EQ(source.Skip(t, r.real, unused, withFrames ? &frames : nullptr), RV_OK);
    r.frames = pbtest::Snap(frames);
    for (size_t i = 0; i < next; ++i) {
        CFlvData rec;
        if (RV_FAILED(source.GetNextDataPackage(rec)))
            break;
        r.after.push_back(pbtest::Snap(rec));
    }
    return r;
}

const Rec* FirstMainMedia(const std::vector<Rec>& records, const Rec* after = nullptr) {
    for (const Rec& r : records)
        if (r.kind < 0 && r.source == 1 && (!after || &r > after))
            return &r;
    return nullptr;
}

// The seek table, with and without the key-frame index of the recording.
TEST(LocalPlayback, SeeksToKeyFrames) {
    const std::string dirs[] = {mxtest::RecordingDir("R1"),
                                pbtest::PlaybackFixture("noindex", "R1")};
    const std::vector<FlvTag> tags = pbtest::WalkFlv(dirs[0] + "/main.flv");
    std::vector<uint32_t> keys;
    for (const FlvTag& t : tags)
        if (pbtest::IsVideoKey(t))
            keys.push_back(t.time);
    ASSERT_GT(keys.size(), 10u);
    auto keyBefore = [&](uint32_t t) {
        uint32_t k = keys.front();
        for (uint32_t key : keys)
            if (key < t)
                k = key;
        return k;
    };
    auto firstVideoFrom = [&](uint32_t t) -> const FlvTag* {
        for (const FlvTag& tag : tags)
            if (tag.type == 9 && tag.time >= t)
                return &tag;
        return nullptr;
    };
    for (int indexed = 1; indexed >= 0; --indexed) {
        SCOPED_TRACE(indexed ? "with key-frame index" : "without key-frame index");
        CLocalPlayback source;
        Open(source, dirs[indexed ? 0 : 1]);
        // Targets between key frames, in the media gap and across it.
        for (uint32_t t : {7000u, 25000u, 41000u, 3000u, 57500u}) {
            SCOPED_TRACE(t);
            const SeekResult plain = SeekAndRead(source, t, false);
            EXPECT_EQ(plain.real, keyBefore(t));
            // The sequence header first, then the key frame itself.
            const Rec* media = FirstMainMedia(plain.after);
            ASSERT_NE(media, nullptr);
            if (indexed) {
                EXPECT_EQ(media->type, TAG_AVC_CONFIG);
                media = FirstMainMedia(plain.after, media);
                ASSERT_NE(media, nullptr);
            }
            EXPECT_EQ(media->type, TAG_VIDEO_KEY);
            EXPECT_EQ(media->time, plain.real);
            for (const Rec& r : plain.after)
                if (r.source == 2) {
                    EXPECT_GE(r.time, plain.real);
                }

            if (t == 25000)
                continue;  // in the media gap the group differs by design (index or scan)
            const SeekResult group = SeekAndRead(source, t, true);
            const FlvTag* target = firstVideoFrom(t);
            ASSERT_NE(target, nullptr);
            EXPECT_EQ(group.real, target->time);
            // The sequence header first (the index knows it; a scan has it when it read from the
            // start), then the key frame and every frame up to the target.
            ASSERT_GE(group.frames.size(), 2u);
            const size_t k = group.frames.front().type == TAG_AVC_CONFIG ? 1 : 0;
            if (indexed) {
                EXPECT_EQ(k, 1u);
            }
            EXPECT_EQ(group.frames[k].type, TAG_VIDEO_KEY);
            EXPECT_EQ(group.frames[k].time, keyBefore(t));
            EXPECT_EQ(group.frames.back().time, target->time);
            size_t inGroup = 0;
            for (const FlvTag& tag : tags)
                inGroup += tag.type == 9 && tag.time >= keyBefore(t) && tag.time <= target->time;
            EXPECT_EQ(group.frames.size(), inGroup + k);
            // Main reading goes on after the last frame of the group: none is handed out twice.
            for (const Rec& r : group.after)
                if (r.kind < 0 && r.source == 1 && r.type != 8) {
                    EXPECT_GT(r.time, target->time);
                }
        }
        // Past the last key frame and past the duration: the last key frame.
        for (uint32_t t : {keys.back() + 500, 70000u}) {
            const SeekResult plain = SeekAndRead(source, t, false);
            EXPECT_EQ(plain.real, keys.back()) << t;
        }
        // To 0: every stream from the start.
        CLocalPlayback fresh;
        Open(fresh, dirs[0]);
        const auto noConfig = [](std::vector<Rec> s) {
            s.erase(std::remove_if(s.begin(), s.end(),
                                   [](const Rec& r) { return r.type == TAG_AVC_CONFIG; }),
                    s.end());
            return s;
        };
        const std::vector<Rec> all = noConfig(pbtest::Drain(fresh));
        const SeekResult zero = SeekAndRead(source, 0, false, all.size() + 10);
        EXPECT_EQ(zero.real, 0u);
        const std::vector<Rec> again = noConfig(zero.after);
        ASSERT_EQ(again.size(), all.size());
        for (size_t i = 0; i < all.size(); ++i) {
            ASSERT_EQ(again[i].time, all[i].time) << i;
            ASSERT_EQ(again[i].type, all[i].type) << i;
        }
    }
}

// A seek to where the main stream stands moves none of its tags.
TEST(LocalPlayback, SeekToTheCurrentTimeChangesNothing) {
    const std::string dir = mxtest::RecordingDir("R1");
    CLocalPlayback a, b;
    Open(a, dir);
    Open(b, dir);
    const std::vector<Rec> head = pbtest::Drain(a);
    ASSERT_GT(head.size(), 300u);
    uint32_t mainTime = 0;
    for (size_t i = 0; i < 300; ++i) {
        CFlvData r;
        ASSERT_EQ(b.GetNextDataPackage(r), RV_OK);
        if (r.m_wSource == 1 && !r.m_pDataInfo)
            mainTime = r.m_dwTimeStamp;
    }
    size_t next = 300;
    while (next < head.size() && !(head[next].source == 1 && head[next].kind < 0)) ++next;
    ASSERT_LT(next, head.size());
    uint32_t real = 0;
    CFlvData unused;
    ASSERT_EQ(b.Skip(mainTime, real, unused, nullptr), RV_OK);
    EXPECT_EQ(real, mainTime);
    const std::vector<Rec> rest = pbtest::Drain(b);
    const Rec* media = FirstMainMedia(rest);
    while (media && media->type == TAG_AVC_CONFIG) media = FirstMainMedia(rest, media);
    ASSERT_NE(media, nullptr);
    EXPECT_EQ(media->time, head[next].time);
    EXPECT_EQ(media->payload, head[next].payload);
}

// Into a sharing window its start comes first; out of one its stop.
TEST(LocalPlayback, SeekIntoAndOutOfASharingWindow) {
    CLocalPlayback source;
    Open(source, mxtest::RecordingDir("R1"));
    const SeekResult into = SeekAndRead(source, 41000, false, 20);
    ASSERT_FALSE(into.after.empty());
    EXPECT_EQ(into.after.front().kind, DATA_AS_START);
    EXPECT_EQ(into.after.front().time, into.real);
    const SeekResult out = SeekAndRead(source, 50000, false, 5);
    ASSERT_FALSE(out.after.empty());
    EXPECT_EQ(out.after.front().kind, DATA_AS_STOP);
    const SeekResult again = SeekAndRead(source, 52000, false, 5);
    ASSERT_FALSE(again.after.empty());
    EXPECT_NE(again.after.front().kind, DATA_AS_STOP);
}

// The page state at a time, and chat before the shown page is not handed out again.
TEST(LocalPlayback, RebuildsThePageStateAtTheTarget) {
    const std::string dir = mxtest::RecordingDir("R1");
    CLocalPlayback source;
    Open(source, dir);
    std::list<CFlvData> state;
    ASSERT_EQ(source.GetPageAnnoByTimeStamp(0, state), RV_OK);
    EXPECT_TRUE(state.empty());

    const struct {
        uint32_t t;
        uint32_t doc, page;
        const char* file;
        const char* anno;
    } cases[] = {{3000, 101, 1, "doc1/1.swf", "a1"}, {17000, 101, 2, "doc1/2.jpg", "b1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        state.clear();
        ASSERT_EQ(source.GetPageAnnoByTimeStamp(c.t, state), RV_OK);
        const std::vector<Rec> got = pbtest::Snap(state);
        ASSERT_GE(got.size(), 3u);
        EXPECT_EQ(got[0].kind, DATA_PAGE_BLOCK);
        EXPECT_EQ(got[0].handle, c.doc);
        EXPECT_EQ(got[0].id, c.page);
        EXPECT_EQ(got[0].info, pbtest::ReadFile(dir + "/" + c.file));
        EXPECT_EQ(got[1].kind, DATA_PAGE);
        EXPECT_EQ(got[1].id, c.page);
        for (size_t i = 2; i < got.size(); ++i) {
            EXPECT_EQ(got[i].kind, DATA_ANNOTATION);
            EXPECT_LT(got[i].time, c.t);
        }
        EXPECT_NE(got[2].info.find(c.anno), std::string::npos);
    }

    const std::vector<Rec> whole = pbtest::Drain(source);
    const auto chats = [](const std::vector<Rec>& s) {
        return std::count_if(s.begin(), s.end(), [](const Rec& r) { return r.kind == DATA_CHAT; });
    };
    EXPECT_GE(chats(whole), 3);
    CLocalPlayback seeking;
    Open(seeking, dir);
    const SeekResult sought = SeekAndRead(seeking, 35000, false, 100000);
    EXPECT_EQ(chats(sought.after), 0);
    ASSERT_FALSE(sought.after.empty());
    for (const Rec& r : sought.after)
        if (r.kind >= 0) {
            EXPECT_GE(r.time, 30000u) << r.kind;  // the page shown at the target starts at 30 s
        }
}

// The key frames around a time, from the index or by reading ahead.
TEST(LocalPlayback, QueriesTheKeyFramesAroundATime) {
    const std::string dirs[] = {mxtest::RecordingDir("R1"),
                                pbtest::PlaybackFixture("noindex", "R1")};
    std::vector<uint32_t> keys;
    for (const FlvTag& t : pbtest::WalkFlv(dirs[0] + "/main.flv"))
        if (pbtest::IsVideoKey(t))
            keys.push_back(t.time);
    for (const std::string& dir : dirs) {
        CLocalPlayback source;
        Open(source, dir);
        uint32_t before = 0, after = 0;
        EXPECT_EQ(source.QueryKeyFrameTimeStamp(keys[3] - 100, before, after), RV_OK);
        EXPECT_EQ(before, keys[2]);
        EXPECT_EQ(after, keys[3]);
        // The stream is where it was.
        CFlvData r;
        ASSERT_EQ(source.GetNextDataPackage(r), RV_OK);
        EXPECT_EQ(r.m_dwTimeStamp, 0u);
    }
}

// A group of pictures longer than any batch is handed out whole by the seek.
TEST(LocalPlayback, SeekGroupLongerThanABatchComesWhole) {
    const std::string root = pbtest::PlaybackFixture("gop150");
    ASSERT_NE(root, "");
    for (const char* sub : {"indexed", "noindex"}) {
        SCOPED_TRACE(sub);
        const std::string dir = root + "/" + sub;
        const std::vector<FlvTag> tags = pbtest::WalkFlv(dir + "/main.flv");
        std::vector<uint32_t> keys;
        for (const FlvTag& t : tags)
            if (pbtest::IsVideoKey(t))
                keys.push_back(t.time);
        ASSERT_EQ(keys.size(), 2u);
        // The last picture of the first group.
        uint32_t target = 0;
        size_t expected = 0, pictures = 0;
        for (const FlvTag& t : tags)
            if (t.type == 9 && t.time < keys[1])
                target = t.time;
        for (const FlvTag& t : tags) {
            expected += t.type == 9 && t.time <= target;
            pictures += t.type == 9 && t.data[1] == 1 && t.time <= target;
        }
        EXPECT_EQ(pictures, 150u);
        CLocalPlayback source;
        Open(source, dir);
        const SeekResult group = SeekAndRead(source, target, true, 10);
        EXPECT_EQ(group.real, target);
        EXPECT_EQ(group.frames.size(), expected);  // the sequence header and the 150 pictures
        ASSERT_GE(group.frames.size(), 2u);
        EXPECT_EQ(group.frames[1].type, TAG_VIDEO_KEY);
        EXPECT_EQ(group.frames[1].time, keys[0]);
        // The group spans many read blocks, all of them held by its frames at once: every frame
        // keeps the file's bytes.
        size_t i = 0, bytes = 0;
        for (const FlvTag& t : tags) {
            if (t.type != 9 || t.time > target || i >= group.frames.size())
                continue;
            const Rec want = Expected(t, t.time);
            EXPECT_EQ(group.frames[i].type, want.type) << i;
            ASSERT_EQ(group.frames[i].payload, want.payload) << i;
            bytes += t.data.size();
            ++i;
        }
        EXPECT_GT(bytes, 4u * CBlockFile::kBlockSize);
    }
}

}  // namespace

namespace {

// Seeks across the parts of a multi-record recording land on the part's key frames (or, in the
// audio-only part, on its audio index).
TEST(LocalPlayback, SeeksAcrossParts) {
    for (const char* name : {"R2-v2", "R2-v3", "R2-v5"}) {
        SCOPED_TRACE(name);
        const std::string dir = mxtest::RecordingDir(name);
        const bool shifted = std::string(name) != "R2-v5";
        const uint32_t extra = std::string(name) == "R2-v3" ? 7 : 0;
        std::vector<uint32_t> keys;
        for (const pbtest::FlvTag& t : pbtest::WalkFlv(dir + "/part3.flv", extra))
            if (pbtest::IsVideoKey(t))
                keys.push_back(t.time + (shifted ? 30000 : 0));
        ASSERT_GT(keys.size(), 3u);
        CLocalPlayback source;
        Open(source, dir);
        CFlvData unused;
        std::list<CFlvData> frames;
        uint32_t real = 0;
        ASSERT_EQ(source.Skip(keys[2] + 500, real, unused, &frames), RV_OK);
        ASSERT_GE(frames.size(), 2u);
        EXPECT_EQ(frames.front().m_type, TAG_AVC_CONFIG);
        EXPECT_EQ(std::next(frames.begin())->m_dwTimeStamp, keys[2]);
        const std::vector<Rec> rest = pbtest::Drain(source);
        const Rec* media = FirstMainMedia(rest);
        ASSERT_NE(media, nullptr);
        EXPECT_GT(media->time, std::prev(frames.end())->m_dwTimeStamp - 1);

        frames.clear();
        ASSERT_EQ(source.Skip(25000, real, unused, &frames), RV_OK);
        for (const CFlvData& f : frames)
            EXPECT_EQ(f.m_type, TAG_AVC_CONFIG);  // no pictures in the audio-only part
        EXPECT_GE(real, 20000u);
        EXPECT_LE(real, 25000u);
        const std::vector<Rec> after = pbtest::Drain(source);
        const Rec* first = FirstMainMedia(after);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->type, 8u);
        EXPECT_GE(first->time, real);
        EXPECT_GT(after.back().time, 44000u);
    }
}

}  // namespace

namespace {

// Speex audio goes out as it is (no ADTS, which is refused); seeks land on audio.
TEST(LocalPlayback, PlaysSpeexWithoutPictures) {
    const std::string dir = mxtest::RecordingDir("R3");
    CLocalPlayback source;
    ASSERT_EQ(source.Init(pbtest::IndexOf(dir), 0, 0, 0, 1, 0, 1), RV_OK);
    const std::string log = mxtest::Logged([&] { source.SetAddAdtsHeader(1); });
    EXPECT_TRUE(mxtest::HasAssert(log, "m_xml_reader.GetAudioType() == 10"));
    source.Reset();
    std::vector<Rec> expected;
    for (const FlvTag& t : pbtest::WalkFlv(dir + "/speex.flv"))
        if (t.type == 8) {
            Rec r;
            r.time = t.time;
            r.payload = t.data.substr(1);
            expected.push_back(r);
        }
    const std::vector<Rec> stream = pbtest::Drain(source);
    ASSERT_EQ(stream.size(), expected.size());
    for (size_t i = 0; i < stream.size(); ++i) {
        ASSERT_EQ(stream[i].time, expected[i].time);
        ASSERT_EQ(stream[i].payload, expected[i].payload);
    }
    uint32_t real = 0;
    CFlvData unused;
    ASSERT_EQ(source.Skip(7010, real, unused, nullptr), RV_OK);
    const std::vector<Rec> rest = pbtest::Drain(source);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(rest.front().time, real);
    EXPECT_GE(real, 7010u);
    EXPECT_LT(real, 7100u);
}

}  // namespace

namespace {

void WriteText(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// Names from the index reach the file system only inside the recording's folder.
TEST(LocalPlayback, OpensNoFileOutsideTheRecording) {
    const std::string root = mxtest::TempDir("outside");
    ASSERT_EQ(mxtest::RunShell("mkdir -p '" + root + "/rec' '" + root + "/x' && cp '" +
                               mxtest::RecordingDir("R1") + "/main.flv' '" + root + "/x/' && cp '" +
                               mxtest::RecordingDir("R1") + "/doc1/1.swf' '" + root +
                               "/x/page.swf' && cp '" + mxtest::RecordingDir("R1") +
                               "/main.flv' '" + root + "/rec/'"),
              0);
    const std::string head =
        "<?xml version=\"1.0\"?>\n<conf duration=\"60\" novideo=\"false\" flv=\"";
    const std::string doc =
        "<module name=\"document\"><document id=\"1\" name=\"D\" type=\"1\" timestamp=\"0\">"
        "<page id=\"1\" title=\"T\" content=\"../x/page.swf\" starttimestamp=\"0\" "
        "stoptimestamp=\"10\"/>"
        "<page id=\"2\" title=\"U\" content=\"" +
        root +
        "/x/page.swf\" starttimestamp=\"10\" stoptimestamp=\"20\"/>"
        "</document></module>\n";
    for (const std::string& flv : {std::string("../x/main.flv"), root + "/x/main.flv"}) {
        WriteText(root + "/rec/record.xml", head + flv + "\">\n</conf>\n");
        CLocalPlayback source;
        EXPECT_TRUE(RV_FAILED(source.Init(root + "/rec/record.xml", 0, 0, 0, 1, 0, 1))) << flv;
    }
    WriteText(root + "/rec/record.xml", head + "main.flv\">\n" + doc + "</conf>\n");
    CLocalPlayback source;
    ASSERT_EQ(source.Init(root + "/rec/record.xml", 0, 0, 0, 1, 0, 1), RV_OK);
    std::list<CDocumentInfo*> docs;
    std::list<CFlvData> blocks;
    source.GetDocuments(docs, &blocks);
    EXPECT_EQ(docs.size(), 1u);
    FreeDocumentList(docs);
    EXPECT_TRUE(blocks.empty());
    std::list<CFlvData> state;
    source.GetPageAnnoByTimeStamp(5000, state);
    for (const CFlvData& r : state) EXPECT_NE(pbtest::Snap(r).kind, DATA_PAGE_BLOCK);
    mxtest::RunShell("rm -rf '" + root + "'");
}

}  // namespace

namespace {

// A multi-record recording whose last part is still missing checks again every second and
// builds its key-frame index once the part is there.
TEST(LocalPlayback, BuildsTheMultiRecordIndexWhenThePartsArrive) {
    const std::string dir = mxtest::RecordingDir("R2-v2");
    const std::string partial = mxtest::TempDir("arriving");
    ASSERT_EQ(mxtest::RunShell("cp '" + dir + "/record.xml' '" + dir + "/part1.flv' '" + dir +
                               "/part2.flv' '" + partial + "/'"),
              0);
    mxtest::PumpUntil([] { return true; }, 0);  // the timer needs the main thread
    CLocalPlayback source;
    ASSERT_EQ(source.Init(partial + "/record.xml", 0, 0, 0, 1, 0, 0), RV_OK);
    uint32_t before = 0, after = 0;
    // Without the index the query reads ahead and meets the missing part.
    EXPECT_EQ(source.QueryKeyFrameTimeStamp(44900, before, after), RV_ERROR_FAILURE);
    mxtest::PumpUntil([] { return false; }, 1300);
    EXPECT_EQ(source.QueryKeyFrameTimeStamp(44900, before, after), RV_ERROR_FAILURE);
    ASSERT_EQ(mxtest::RunShell("cp '" + dir + "/part3.flv' '" + partial + "/'"), 0);
    EXPECT_TRUE(mxtest::PumpUntil(
        [&] { return source.QueryKeyFrameTimeStamp(44900, before, after) == RV_OK; }, 3000));
    EXPECT_GT(before, 42000u);
    EXPECT_EQ(before, after);  // past the last key frame: that one twice
    mxtest::RunShell("rm -rf '" + partial + "'");
}

}  // namespace

namespace {

// ADTS fields of a framed AAC record: sampling-frequency index and channel configuration.
std::pair<int, int> AdtsRateAndChannels(const std::string& p) {
    const uint8_t b2 = static_cast<uint8_t>(p[2]), b3 = static_cast<uint8_t>(p[3]);
    return {(b2 >> 2) & 0xF, ((b2 & 1) << 2) | (b3 >> 6)};
}

// The sub-FLV's frames are framed with its own configuration, also after a seek.
TEST(LocalPlayback, FramesEachStreamWithItsOwnConfiguration) {
    const std::string dir = pbtest::PlaybackFixture("monosub", "R1");
    ASSERT_NE(dir, "");
    CLocalPlayback source;
    Open(source, dir);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass ? "after a seek" : "from the start");
        if (pass) {
            uint32_t real = 0;
            CFlvData unused;
            ASSERT_EQ(source.Skip(9000, real, unused, nullptr), RV_OK);
        }
        size_t main = 0, sub = 0;
        for (const Rec& r : pbtest::Drain(source)) {
            if (r.type != 8)
                continue;
            const auto f = AdtsRateAndChannels(r.payload);
            if (r.source == 2) {
                ++sub;
                ASSERT_EQ(f, std::make_pair(7, 1));  // 22050 Hz, mono
            } else {
                ++main;
                ASSERT_EQ(f, std::make_pair(4, 2));  // 44100 Hz, stereo
            }
        }
        EXPECT_GT(main, 100u);
        EXPECT_GT(sub, 100u);
    }
}

}  // namespace

namespace {

// Photos, and pages in only-get-data mode, carry their file's bytes, or its path when asked.
TEST(LocalPlayback, HandsOutPhotoAndPageFiles) {
    const struct {
        const char* name;
        uint8_t docBySWF;
        const char* firstPage;  // the file of the first page, as it lies on disk
    } cases[] = {{"R1", 1, "doc1/1.swf"}, {"R1-pic", 0, "hls/101_1.png.1"}};
    for (const auto& c : cases) {
        for (uint8_t asData : {1, 0}) {
            SCOPED_TRACE(std::string(c.name) + (asData ? " bytes" : " paths"));
            const std::string dir = mxtest::RecordingDir(c.name);
            CLocalPlayback source;
            Open(source, dir, c.docBySWF, 1);
            source.SetPagesAsData(asData);
            const std::vector<Rec> stream = pbtest::Drain(source);
            const auto photo = std::find_if(stream.begin(), stream.end(),
                                            [](const Rec& r) { return r.kind == DATA_PHOTO; });
            const auto page = std::find_if(stream.begin(), stream.end(),
                                           [](const Rec& r) { return r.kind == DATA_PAGE; });
            ASSERT_NE(photo, stream.end());
            ASSERT_NE(page, stream.end());
            if (asData) {
                EXPECT_EQ(photo->payload, pbtest::ReadFile(dir + "/photo/p1.jpg"));
                EXPECT_EQ(page->payload, pbtest::ReadFile(dir + "/" + c.firstPage));
                EXPECT_FALSE(page->payload.empty());
            } else {
                EXPECT_EQ(photo->info, dir + "/photo/p1.jpg");
                EXPECT_EQ(page->info, dir + "/" + c.firstPage);
                EXPECT_TRUE(page->payload.empty());
            }
        }
    }
}

}  // namespace
