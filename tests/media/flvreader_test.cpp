/*
 * Checks the FLV readers on finished, growing, cut and in-memory files and on recordings split
 * into parts. The calls run in a fixed order: Init or AddFlv, then ReadHeader, then GetNextTag
 * until it fails or gives no tag. Tags are counted references that the caller releases. Results
 * are compared with libavformat's packets, with the file's own bytes, or with synthetic files
 * whose contents can be computed. The end of a file has two stages: the read that meets it gives
 * RV_ERROR_FAILURE, and later ones give RV_ERROR_WRONG_STATUS.
 */
#include "media/flvreader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/buffer/datapackage.h"
#include "format_fixtures.h"
#include "media/flashstream.h"
#include "media/ucflvtag.h"
#include "media/windowfile.h"
#include "support/peer.h"

namespace {

// One tag copied out of the reader, so it can be compared after the reader's tag is released.
// `pos` is the offset of the tag's header when ReadAll fills it; the multi-part test stores the
// position after the tag instead.
struct ReadTag {
    uint32_t pos;
    uint32_t type;
    uint32_t time;
    std::string data;
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Mode "ab" appends, which is how the growing-file test extends its file. The ASSERT leaves just
// this function, so a caller carries on after a failed open.
void WriteFile(const std::string& path, const std::string& bytes, const char* mode = "wb") {
    FILE* f = std::fopen(path.c_str(), mode);
    ASSERT_TRUE(f);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Reads tags until a non-zero result or (growing files) a call without a tag.
RvResult ReadAll(CFlvReader& reader, std::vector<ReadTag>& tags) {
    for (;;) {
        CUCFlvTag* tag = nullptr;
        RvResult rv = reader.GetNextTag(tag);
        // Two ways to stop: a failure at the end or at a fault, or success without a tag, which
        // means that the next tag of a growing file is not complete yet.
        if (RV_FAILED(rv) || !tag)
            return rv;
        // The reader already stands behind the tag, so its start is found by subtracting the
        // 11-byte header, the data and the 4-byte trailing size. A first tag with 100 data bytes
        // ends at 128, and 128 - 11 - 100 - 4 = 13, right after the file header.
        const uint32_t pos =
            reader.GetPos() - kFlvTagHeaderLen - tag->m_dwDataSize - kFlvTagTrailerLen;
        tags.push_back(
            {pos, tag->m_tagType, tag->GetTimeStampAll(), tag->m_data->FlattenPackage()});
        // GetNextTag hands over a reference. The fields were copied above, so it can be given back
        // here.
        tag->ReleaseReference();
    }
}

// The audio and video tags libavformat turns into packets, as (size, dts, key, pos).
std::vector<mxtest::FlvPacket> AsPackets(const std::vector<ReadTag>& tags) {
    std::vector<mxtest::FlvPacket> out;
    for (const ReadTag& t : tags) {
        // Script tags are metadata and do not become audio or video packets.
        if (t.type == FLV_TAG_SCRIPT || t.data.empty())
            continue;
        const uint8_t first = uint8_t(t.data[0]);
        uint32_t header = 1;
        // The low four bits of a video tag's first byte name the codec, the high four the frame
        // type. AVC then has a packet type and a 3-byte time offset, so its data starts at byte 5.
        if (t.type == FLV_TAG_VIDEO && (first & 0x0F) == FLV_CODEC_AVC) {
            if (t.data.size() < 2 || t.data[1] == 0)
                continue;  // sequence header: extradata
            header = 5;
        } else if (t.type == FLV_TAG_AUDIO && (first >> 4) == FLV_SOUND_AAC) {
            // In AAC the second byte is 0 for the decoder config, which is no packet, and the data
            // starts at byte 2.
            if (t.data.size() < 2 || t.data[1] == 0)
                continue;
            header = 2;
        }
        if (t.data.size() <= header)
            continue;  // empty packets are skipped
        const bool video = t.type == FLV_TAG_VIDEO;
        // The tag's time serves as the dts. Audio packets count as key; for video the frame type
        // decides.
        out.push_back({video, uint32_t(t.data.size() - header), int64_t(t.time),
                       !video || (first >> 4) == FLV_FRAME_KEY, int64_t(t.pos)});
    }
    return out;
}

void ExpectSamePackets(const std::vector<mxtest::FlvPacket>& want, const std::vector<ReadTag>& tags,
                       const std::string& what) {
    const std::vector<mxtest::FlvPacket> got = AsPackets(tags);
    // ASSERT on the count, because the loop indexes both lists by the length of `want`.
    ASSERT_EQ(want.size(), got.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(want[i].video, got[i].video) << what << " #" << i;
        EXPECT_EQ(want[i].size, got[i].size) << what << " #" << i;
        EXPECT_EQ(want[i].dts, got[i].dts) << what << " #" << i;
        EXPECT_EQ(want[i].key, got[i].key) << what << " #" << i;
        EXPECT_EQ(want[i].pos, got[i].pos) << what << " #" << i;
    }
}

TEST(FlvReader, FinishedFilesMatchLibavformatAndReencode) {
    // `plain` goes to Init and says whether the file has the ordinary header; the non-plain
    // fixture has extra bytes between the header and the first tag.
    struct Case {
        const char* name;
        std::string path;
        uint8_t plain;
    };
    const Case cases[] = {{"baseline+aac", mxtest::MainFlv(), 1},
                          {"speex", mxtest::SpeexFlv(), 1},
                          {"32-bit timestamps", mxtest::Ts32Flv(), 1},
                          {"non-plain header", mxtest::NonPlainFlv(), 0}};
    for (const Case& c : cases) {
        ASSERT_FALSE(c.path.empty()) << c.name;
        CFlvReader reader;
        // The last argument says that the file is finished (1) or still being written (0). It
        // decides what the reader does at the end of the bytes.
        ASSERT_EQ(RV_OK, reader.Init(c.path, c.plain, 0, 1)) << c.name;
        CUCFlvHeader header(1, 1);
        ASSERT_EQ(RV_OK, reader.ReadHeader(header)) << c.name;
        // 9 header bytes and the 4-byte zero size that follows make 13. The non-plain file has 7
        // more.
        EXPECT_EQ(c.plain ? 13u : 20u, reader.GetPos()) << c.name;
        std::vector<ReadTag> tags;
        EXPECT_EQ(RV_ERROR_FAILURE, ReadAll(reader, tags))
            << c.name;  // the read that meets the end
        CUCFlvTag* none = nullptr;
        EXPECT_EQ(RV_ERROR_WRONG_STATUS, reader.GetNextTag(none)) << c.name;  // already at the end
        ASSERT_GT(tags.size(), 10u) << c.name;
        ExpectSamePackets(mxtest::LibavFlvPackets(c.path), tags, c.name);

        // Every tag encodes back to the bytes it came from.
        const std::string file = Slurp(c.path);
        for (const ReadTag& t : tags) {
            // The package borrows the string's memory, so `t` must outlive the encoding;
            // DONT_DELETE keeps the package from freeing it.
            CDataPackage data(uint32_t(t.data.size()), t.data.data(), CDataPackage::DONT_DELETE,
                              uint32_t(t.data.size()));
            CUCFlvTag tag(TagType(t.type), t.time, data, 0, 0);
            // Sized to the exact length of the tag. Since a full stream refuses puts, an encoder
            // that wrote one byte too many would fail.
            CFlashStream out(kFlvTagHeaderLen + uint32_t(t.data.size()) + kFlvTagTrailerLen);
            ASSERT_EQ(RV_OK, tag.Encode(out));
            const std::string bytes = out.m_data->FlattenPackage();
            ASSERT_EQ(file.substr(t.pos, bytes.size()), bytes) << c.name << " at " << t.pos;
        }
    }
    uint16_t audio = 0, video = 0;
    CFlvReader reader;
    ASSERT_EQ(RV_OK, reader.Init(mxtest::SpeexFlv(), 1, 0, 1));
    CUCFlvHeader header(1, 1);
    ASSERT_EQ(RV_OK, reader.ReadHeader(header));
    // The Speex file has sound only, and the counts come from the file header, before any tag is
    // read.
    header.GetAVNumber(audio, video);
    EXPECT_EQ(1, audio);
    EXPECT_EQ(0, video);
    CUCFlvTag* tag = nullptr;
    ASSERT_EQ(RV_OK, reader.GetNextTag(tag));  // the metadata
    tag->ReleaseReference();
    ASSERT_EQ(RV_OK, reader.GetNextTag(tag));
    // The high four bits of the sound byte are 0xB, FLV's number for Speex.
    EXPECT_EQ(0xB6, uint8_t(tag->m_data->FlattenPackage()[0]));
    tag->ReleaseReference();
}

TEST(FlvReader, InMemoryGivesTheFileTags) {
    const std::string path = mxtest::MainFlv();
    CFlvReader fromFile;
    ASSERT_EQ(RV_OK, fromFile.Init(path, 1, 0, 1));
    CUCFlvHeader header(1, 1);
    ASSERT_EQ(RV_OK, fromFile.ReadHeader(header));
    std::vector<ReadTag> want;
    ReadAll(fromFile, want);

    std::vector<ReadTag> got;
    {
        // The inner block ends the life of both the string and the package before the first read.
        // The reader can therefore work only from bytes it took over during Init.
        CFlvReader reader;
        {
            const std::string bytes = Slurp(path);
            CDataPackage pkg(uint32_t(bytes.size()), bytes.data(), CDataPackage::DONT_DELETE,
                             uint32_t(bytes.size()));
            ASSERT_EQ(RV_OK, reader.Init(pkg));
        }
        // A reader is set up once. A second Init is refused, and the reads that follow show that
        // the first source is still in place.
        EXPECT_EQ(RV_ERROR_WRONG_STATUS, reader.Init(path, 1, 0, 1));
        ASSERT_EQ(RV_OK, reader.ReadHeader(header));
        EXPECT_EQ(RV_ERROR_FAILURE, ReadAll(reader, got));
    }
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(want[i].pos, got[i].pos);
        EXPECT_EQ(want[i].data, got[i].data);
    }
}

TEST(FlvReader, GrowingFileResumesExactlyInsideATag) {
    const std::string path = mxtest::MainFlv();
    const std::string file = Slurp(path);
    CFlvReader finished;
    ASSERT_EQ(RV_OK, finished.Init(path, 1, 0, 1));
    CUCFlvHeader header(1, 1);
    finished.ReadHeader(header);
    std::vector<ReadTag> want;
    ReadAll(finished, want);

    const std::string dir = mxtest::TempDir("flvgrow");
    const std::string grow = dir + "/grow.flv";
    // One byte short of 16384. ReadHeader must fail without harm, so that it succeeds on the same
    // reader once the missing byte is appended.
    WriteFile(grow, file.substr(0, 16383));
    CFlvReader reader;
    ASSERT_EQ(RV_OK, reader.Init(grow, 1, 0, 0));
    EXPECT_FALSE(reader.IsFinish());
    EXPECT_EQ(RV_ERROR_FAILURE, reader.ReadHeader(header));  // a growing file needs 16 KB first
    WriteFile(grow, file.substr(16383, 1), "ab");
    ASSERT_EQ(RV_OK, reader.ReadHeader(header));

    // Append in pieces that end inside tags, each read until no tag is complete.
    std::vector<ReadTag> got;
    size_t written = 16384;
    // An odd step, unrelated to the tag sizes, so that the pieces stop inside headers, data and
    // trailing sizes alike.
    const size_t step = 7777;
    while (written < file.size()) {
        // A partly written tag must give success without a tag and leave the position at its
        // start. If the reader kept half of it, the comparison of positions and data below would
        // fail.
        ASSERT_EQ(RV_OK, ReadAll(reader, got));
        const size_t n = std::min(step, file.size() - written);
        WriteFile(grow, file.substr(written, n), "ab");
        written += n;
    }
    ASSERT_EQ(RV_OK, ReadAll(reader, got));
    // SetFinish turns waiting into an end: the same lack of bytes that gave RV_OK before now gives
    // a failure.
    ASSERT_EQ(RV_OK, reader.SetFinish());
    EXPECT_EQ(RV_ERROR_FAILURE, ReadAll(reader, got));
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(want[i].pos, got[i].pos);
        EXPECT_EQ(want[i].data, got[i].data);
    }
    mxtest::RunShell("rm -rf '" + dir + "'");
}

TEST(FlvReader, HeaderSeekAndBackwardRead) {
    // Without Init there is no file: Seek reports a wrong status, GetPos gives 0xFFFFFFFF and the
    // header cannot be read.
    CFlvReader none;
    EXPECT_EQ(RV_ERROR_WRONG_STATUS, none.Seek(0, 0));
    EXPECT_EQ(0xFFFFFFFFu, none.GetPos());
    CUCFlvHeader header(1, 1);
    EXPECT_EQ(RV_ERROR_FAILURE, none.ReadHeader(header));

    CFlvReader bad;
    ASSERT_EQ(RV_OK, bad.Init(mxtest::NonPlainFlv(false), 0, 0, 1));
    EXPECT_EQ(RV_ERROR_FAILURE, bad.ReadHeader(header));  // extra block 05 01

    CFlvReader reader;
    ASSERT_EQ(RV_OK, reader.Init(mxtest::MainFlv(), 1, 0, 1));
    ASSERT_EQ(RV_OK, reader.ReadHeader(header));
    // Origin -1 means a seek by time, which the multi-part reader offers and the single-file
    // reader refuses.
    EXPECT_EQ(RV_ERROR_FAILURE, reader.Seek(100, -1));
    std::vector<uint32_t> pos;
    for (int i = 0; i < 5; ++i) {
        // The start of each tag, noted before it is read, to check the backward reads against.
        pos.push_back(reader.GetPos());
        CUCFlvTag* tag = nullptr;
        ASSERT_EQ(RV_OK, reader.GetNextTag(tag));
        tag->ReleaseReference();
    }
    const uint32_t after = reader.GetPos();
    CUCFlvTag* tag = nullptr;
    uint32_t offset = 0;
    // GetRTag gives the tag that ends at the current position and its start, but does not move the
    // reader. After five tags it is the fifth, which starts at pos[4].
    ASSERT_EQ(RV_OK, reader.GetRTag(tag, offset));
    EXPECT_EQ(pos[4], offset);
    EXPECT_EQ(after, reader.GetPos());
    tag->ReleaseReference();
    // To walk backwards the caller seeks to the start it was given. From pos[4] the tag before is
    // the fourth, at pos[3].
    ASSERT_EQ(RV_OK, reader.Seek(pos[4], 0));
    ASSERT_EQ(RV_OK, reader.GetRTag(tag, offset));
    EXPECT_EQ(pos[3], offset);
    tag->ReleaseReference();
    ASSERT_EQ(RV_OK, reader.Seek(0, 0));
    EXPECT_NE(RV_OK, reader.GetRTag(tag, offset));  // nothing before the start
}

struct SynthTag {
    uint8_t type;
    uint32_t size;
    // Makes the trailing size one too large, so that it no longer matches the tag.
    bool badTrailer;
};

// The byte depends on the tag and on the offset, modulo 256. A block read one byte off, or data
// taken from the neighbouring tag, therefore shows up as a difference.
uint8_t SynthByte(size_t tag, size_t at) {
    return uint8_t(tag * 31 + at * 7);
}

// An FLV of the given tags (header, each tag with a trailing size, time = index * 10), written to
// `path`; returns the tags' data.
std::vector<std::string> WriteSyntheticFlv(const std::string& path,
                                           const std::vector<SynthTag>& tags) {
    // The length is given because the text contains zero bytes, at which the constructor without a
    // length would stop. It is the 9-byte header and the zero size before the first tag.
    std::string file("FLV\x01\x05\0\0\0\x09\0\0\0\0", 13);
    std::vector<std::string> data;
    auto put24 = [&file](uint32_t v) {
        file += char(v >> 16);
        file += char(v >> 8);
        file += char(v);
    };
    for (size_t i = 0; i < tags.size(); ++i) {
        std::string d(tags[i].size, '\0');
        for (size_t j = 0; j < d.size(); ++j) d[j] = char(SynthByte(i, j));
        file += char(tags[i].type);
        put24(tags[i].size);
        // Only the low 24 bits of the time are written and the extension byte stays 0. With 400
        // tags the largest time is 3990, well within range.
        put24(uint32_t(i * 10));
        file += std::string(4, '\0');  // extension, stream id
        file += d;
        // The trailing size counts the 11-byte header and the data, but not its own four bytes:
        // 100 data bytes give 111.
        const uint32_t trailer = tags[i].size + kFlvTagHeaderLen + (tags[i].badTrailer ? 1 : 0);
        file += char(trailer >> 24);
        put24(trailer);
        data.push_back(d);
    }
    WriteFile(path, file);
    return data;
}

// Small audio tags between video tags of many sizes: tags cross the ends of read blocks, and one
// picture is larger than a block.
std::vector<SynthTag> SyntheticTags(size_t badAt = SIZE_MAX) {
    std::vector<SynthTag> tags;
    for (size_t i = 0; i < 400; ++i) {
        // Every third tag is video, 134 of 400, with sizes from 500 to 9499. Audio tags have 20 to
        // 319 bytes.
        const bool video = i % 3 == 0;
        uint32_t size = video ? uint32_t(500 + (i * 977) % 9000) : uint32_t(20 + i % 300);
        // Tag 150 is a video tag. At more than three blocks long, it cannot be held in one read
        // block, wherever it starts.
        if (i == 150)
            size = 3 * CBlockFile::kBlockSize + 123;
        tags.push_back({uint8_t(video ? FLV_TAG_VIDEO : FLV_TAG_AUDIO), size, i == badAt});
    }
    tags[1].type = FLV_TAG_SCRIPT;
    return tags;
}

// Tags a caller keeps while reading on keep the file's bytes, whichever of them it keeps.
TEST(FlvReader, KeptTagsKeepTheirBytesAcrossReadBlocks) {
    const std::string dir = mxtest::TempDir("flvblocks");
    const std::string path = dir + "/synthetic.flv";
    const std::vector<SynthTag> layout = SyntheticTags();
    const std::vector<std::string> data = WriteSyntheticFlv(path, layout);
    // 0 keeps no tag, 1 keeps them all and 5 keeps one in five, which mixes kept and released tags
    // within a block.
    for (size_t keepEvery : {0, 1, 5}) {
        SCOPED_TRACE(keepEvery);
        CFlvReader reader;
        ASSERT_EQ(RV_OK, reader.Init(path, 1, 0, 1));
        CUCFlvHeader header(1, 1);
        ASSERT_EQ(RV_OK, reader.ReadHeader(header));
        std::vector<std::pair<size_t, CUCFlvTag*>> kept;
        RvResult rv = RV_OK;
        size_t n = 0;
        for (;; ++n) {
            CUCFlvTag* tag = nullptr;
            rv = reader.GetNextTag(tag);
            if (RV_FAILED(rv))
                break;
            // Stops a reader that gives too many tags before `data` is indexed past its end.
            ASSERT_LT(n, data.size());
            EXPECT_EQ(layout[n].type, tag->m_tagType);
            EXPECT_EQ(n * 10, tag->GetTimeStampAll());
            // The test for 0 has to come first, since n % 0 is undefined.
            if (keepEvery && n % keepEvery == 0) {
                kept.push_back({n, tag});
                continue;
            }
            EXPECT_EQ(data[n], tag->m_data->FlattenPackage()) << n;
            tag->ReleaseReference();
        }
        EXPECT_EQ(RV_ERROR_FAILURE, rv);
        EXPECT_EQ(data.size(), n);
        // Checked after the reader has gone through the whole file. A block reused while a kept
        // tag still pointed into it would now hold later bytes.
        for (auto& k : kept) {
            EXPECT_EQ(data[k.first], k.second->m_data->FlattenPackage()) << k.first;
            k.second->ReleaseReference();
        }
    }
    mxtest::RunShell("rm -rf '" + dir + "'");
}

// A finished file cut short ends after its last whole tag, however the cut falls.
TEST(FlvReader, CutFilesEndAfterTheirLastWholeTag) {
    const std::string dir = mxtest::TempDir("flvcut");
    const std::string path = dir + "/synthetic.flv";
    // Cut to 40 tags, so the last one is number 39, a video tag with enough data to cut into.
    std::vector<SynthTag> layout = SyntheticTags();
    layout.resize(40);
    WriteSyntheticFlv(path, layout);
    const std::string whole = Slurp(path);
    // The start of the last tag, counted back from the end of the file over its trailing size,
    // data and header.
    const size_t lastTag =
        whole.size() - (kFlvTagHeaderLen + layout.back().size + kFlvTagTrailerLen);
    std::string claimsTooMuch = whole;
    // The first of the three size bytes, right after the type. The tag then asks for far more
    // bytes than the file has.
    claimsTooMuch[lastTag + 1] = char(0x7F);  // the last tag claims 8 MB
    const struct {
        const char* name;
        // Ten bytes less removes the 4-byte trailing size and six bytes of data; lastTag + 5 ends
        // inside the 11-byte header.
        std::string bytes;
    } cases[] = {{"cut in the last tag's data", whole.substr(0, whole.size() - 10)},
                 {"cut in the last tag's header", whole.substr(0, lastTag + 5)},
                 {"last tag longer than the file", claimsTooMuch}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.bytes);
        CFlvReader reader;
        ASSERT_EQ(RV_OK, reader.Init(path, 1, 0, 1));
        CUCFlvHeader header(1, 1);
        ASSERT_EQ(RV_OK, reader.ReadHeader(header));
        std::vector<ReadTag> tags;
        EXPECT_EQ(RV_ERROR_FAILURE, ReadAll(reader, tags));
        // The 39 whole tags must still be delivered, and the broken one must not appear in part.
        EXPECT_EQ(layout.size() - 1, tags.size());
        EXPECT_TRUE(reader.IsEof());
        CUCFlvTag* none = nullptr;
        EXPECT_EQ(RV_ERROR_WRONG_STATUS, reader.GetNextTag(none));
    }
    mxtest::RunShell("rm -rf '" + dir + "'");
}

// Tags of skipped types are read past: the others come with the same bytes and positions as in a
// full read, and a fault in a skipped tag ends the read where a full read ends.
TEST(FlvReader, SkippedTypesAreReadPast) {
    const std::string dir = mxtest::TempDir("flvskip");
    struct Case {
        const char* name;
        size_t badAt;  // an audio tag with a wrong trailing size
        uint8_t finished;
        RvResult end;  // a growing file's end is no fault: the next tag has not come yet
    };
    // 200 % 3 is 2, so the bad tag is audio, one of the types skipped in the second read. A wrong
    // trailing size is an error in a growing file as well, since more bytes would not mend it.
    const Case cases[] = {{"whole file", SIZE_MAX, 1, RV_ERROR_FAILURE},
                          {"bad audio trailer", 200, 1, RV_ERROR_FAILURE},
                          {"whole file, growing", SIZE_MAX, 0, RV_OK},
                          {"bad audio trailer, growing", 200, 0, RV_ERROR_FAILURE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/synthetic.flv";
        WriteSyntheticFlv(path, SyntheticTags(c.badAt));
        // Reads the file from the start with a new reader and gives the result that ended it.
        // SetSkippedTypes takes a bit mask with one bit per tag type; 0 skips nothing.
        auto read = [&](uint32_t skipped, std::vector<ReadTag>& tags) {
            CFlvReader reader;
            EXPECT_EQ(RV_OK, reader.Init(path, 1, 0, c.finished));
            CUCFlvHeader header(1, 1);
            EXPECT_EQ(RV_OK, reader.ReadHeader(header));
            reader.SetSkippedTypes(skipped);
            return ReadAll(reader, tags);
        };
        std::vector<ReadTag> all, video;
        const RvResult full = read(0, all);
        // The complement of the video bit skips everything except video.
        const RvResult part = read(~CFlvReader::TagBit(FLV_TAG_VIDEO), video);
        EXPECT_EQ(full, part);
        EXPECT_EQ(c.end, full);
        // Drops the other types from the full read, so the two lists can be compared index by
        // index.
        all.erase(std::remove_if(all.begin(), all.end(),
                                 [](const ReadTag& t) { return t.type != FLV_TAG_VIDEO; }),
                  all.end());
        ASSERT_EQ(all.size(), video.size());
        // Guards against two equal but nearly empty lists. A whole file has 134 video tags; the
        // 200 tags before the bad one include 67.
        EXPECT_GT(video.size(), c.badAt == SIZE_MAX ? 130u : 60u);
        for (size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(all[i].pos, video[i].pos) << i;
            EXPECT_EQ(all[i].time, video[i].time) << i;
            ASSERT_EQ(all[i].data, video[i].data) << i;
        }
    }
    mxtest::RunShell("rm -rf '" + dir + "'");
}

}  // namespace

namespace {

// `start` is the part's start within the whole recording, in milliseconds.
struct Part {
    std::string name;
    uint32_t start;
};

// The parts of the segmented recording with their start times from the segment list.
std::vector<Part> Parts(const std::string& dir) {
    std::vector<Part> parts;
    std::ifstream list(dir + "/list.csv");
    std::string line;
    while (std::getline(list, line)) {
        const size_t comma = line.find(',');
        // Each line holds the name and then the start in seconds; stod stops at the next comma.
        // Adding 0.5 rounds to the nearest millisecond, since a product just below a whole number
        // would otherwise lose one.
        parts.push_back(
            {line.substr(0, comma), uint32_t(std::stod(line.substr(comma + 1)) * 1000 + 0.5)});
    }
    return parts;
}

uint32_t FileSize(const std::string& path) {
    return uint32_t(Slurp(path).size());
}

TEST(FlvMultiReader, PartsReadAsOneStreamWithContinuousTimes) {
    const std::string dir = mxtest::PartsDir();
    const std::vector<Part> parts = Parts(dir);
    ASSERT_EQ(3u, parts.size());
    EXPECT_EQ(0u, parts[0].start);

    CFlvMultiReader reader;
    // An empty directory is refused, and the same reader can then be set up with a real one. The
    // directory is passed with its trailing slash.
    EXPECT_EQ(RV_ERROR_INVALID_ARG, reader.Init("", 1, 1, 0));
    ASSERT_EQ(RV_OK, reader.Init(dir + "/", 1, 1, 0));
    CDataPackage empty(16, nullptr, 0, 0);
    // A recording in parts cannot be read from a package in memory.
    EXPECT_EQ(RV_ERROR_NOT_IMPLEMENTED, reader.Init(empty));
    for (const Part& p : parts) ASSERT_EQ(RV_OK, reader.AddFlv(p.name, p.start));
    EXPECT_TRUE(reader.IsGetAllFiles());
    const uint32_t len0 = FileSize(dir + "/" + parts[0].name),
                   len1 = FileSize(dir + "/" + parts[1].name);
    // GetRecordFullLen(n) adds up the parts before number n: 2 gives the first two. There are
    // three parts, numbered from 0, so 3 is out of range and gives 0.
    EXPECT_EQ(len0 + len1, reader.GetRecordFullLen(2));
    EXPECT_EQ(0u, reader.GetRecordFullLen(3));
    EXPECT_EQ(0u, reader.GetRecordFullLen(0));

    CUCFlvHeader header(1, 1);
    ASSERT_EQ(RV_OK, reader.ReadHeader(header));
    std::vector<ReadTag> tags;
    std::vector<uint32_t> posInSecond;
    RvResult rv;
    for (;;) {
        CUCFlvTag* tag = nullptr;
        rv = reader.GetNextTag(tag);
        if (RV_FAILED(rv))
            break;
        // Here `pos` is the position after the tag, counted over the whole recording and not
        // within one part.
        tags.push_back({reader.GetPos(), tag->m_tagType, tag->GetTimeStampAll(),
                        tag->m_data->FlattenPackage()});
        tag->ReleaseReference();
    }
    EXPECT_EQ(RV_ERROR_FAILURE, rv);
    CUCFlvTag* none = nullptr;
    EXPECT_EQ(RV_ERROR_WRONG_STATUS, reader.GetNextTag(none));
    EXPECT_TRUE(reader.IsEof());

    // Video frames carry the times of the whole recording, 50 ms apart.
    uint32_t frames = 0, last = 0;
    for (const ReadTag& t : tags) {
        // Keeps AVC pictures: packet type 1 with at least one byte after the five header bytes.
        // Each part may bring its own sequence header, which is no frame.
        if (t.type != FLV_TAG_VIDEO || t.data.size() < 6 || t.data[1] != 1)
            continue;
        if (frames) {
            // The check runs across the joins too, so a part whose times were not shifted by its
            // start would fail at its first frame. 200 frames at 50 ms make ten seconds.
            EXPECT_EQ(last + 50, t.time) << "frame " << frames;
        }
        last = t.time;
        ++frames;
    }
    EXPECT_EQ(200u, frames);
    uint32_t afterFirst = 0;
    for (const ReadTag& t : tags) {
        // Looks for a tag that ends inside the second part. Were positions counted within the
        // part, they could not lie between these bounds.
        if (t.pos > len0 && t.pos < len0 + len1) {
            afterFirst = t.pos;
            break;
        }
    }
    EXPECT_GT(afterFirst, len0);  // positions count the earlier parts

    struct SeekCase {
        int64_t offset;
        int origin;
        RvResult rv;
        uint32_t pos;
    };
    // Origin -1 is a time in milliseconds and lands on the first tag of the part that holds it, 13
    // bytes into that part, not on the exact time. Origin 0 is a byte offset over the whole
    // recording, which may fall anywhere, and origin 2 is the end. Another origin is not
    // implemented.
    const SeekCase seeks[] = {
        {parts[1].start + 1000, -1, RV_OK, len0 + 13},
        {parts[2].start + 1000, -1, RV_OK, len0 + len1 + 13},
        {0, -1, RV_OK, 13},
        {len0, 0, RV_OK, len0},
        {len0 + 100, 0, RV_OK, len0 + 100},
        {int64_t(len0) * 100, 0, RV_ERROR_FAILURE, 0},
        {0, 2, RV_OK, len0 + len1 + FileSize(dir + "/" + parts[2].name)},
        {0, 7, RV_ERROR_NOT_IMPLEMENTED, 0},
    };
    for (const SeekCase& s : seeks) {
        EXPECT_EQ(s.rv, reader.Seek(s.offset, s.origin)) << s.offset << "/" << s.origin;
        // A failed seek is checked by its result alone; the 0 in the table is no expected
        // position.
        if (s.rv == RV_OK) {
            EXPECT_EQ(s.pos, reader.GetPos()) << s.offset << "/" << s.origin;
        }
    }
    // After a seek by time the reader stands at the part's first tag, already shifted.
    ASSERT_EQ(RV_OK, reader.Seek(parts[1].start + 10, -1));
    CUCFlvTag* tag = nullptr;
    ASSERT_EQ(RV_OK, reader.GetNextTag(tag));
    EXPECT_GE(tag->GetTimeStampAll(), parts[1].start);
    tag->ReleaseReference();
    uint32_t offset;
    // Reading backwards works in the single-file reader only.
    EXPECT_EQ(RV_ERROR_NOT_IMPLEMENTED, reader.GetRTag(tag, offset));
}

TEST(FlvMultiReader, MissingAndRefusedParts) {
    const std::string src = mxtest::PartsDir();
    const std::vector<Part> parts = Parts(src);
    const std::string dir = mxtest::TempDir("flvparts");
    // Two of the three parts are copied, while all three are added below. This is a recording
    // whose download has not ended.
    mxtest::RunShell("cp '" + src + "/" + parts[0].name + "' '" + src + "/" + parts[1].name +
                     "' '" + dir + "/'");

    CFlvMultiReader reader;
    ASSERT_EQ(RV_OK, reader.Init(dir + "/", 1, 1, 0));
    for (const Part& p : parts) reader.AddFlv(p.name, p.start);
    EXPECT_FALSE(reader.IsGetAllFiles());  // the third is missing, the second is measured again
    // A byte offset beyond the first part cannot be resolved while parts are missing, although the
    // second part is there.
    EXPECT_EQ(RV_ERROR_FAILURE, reader.Seek(FileSize(src + "/" + parts[0].name) + 10, 0));
    CUCFlvHeader header(1, 1);
    ASSERT_EQ(RV_OK, reader.ReadHeader(header));
    RvResult rv;
    int n = 0;
    // Reading does not need the whole recording: it delivers the tags it can reach and then fails
    // at the gap.
    for (;;) {
        CUCFlvTag* tag = nullptr;
        rv = reader.GetNextTag(tag);
        if (RV_FAILED(rv))
            break;
        tag->ReleaseReference();
        ++n;
    }
    EXPECT_EQ(RV_ERROR_FAILURE, rv);
    EXPECT_GT(n, 10);
    mxtest::RunShell("cp '" + src + "/" + parts[2].name + "' '" + dir + "/'");
    EXPECT_TRUE(reader.IsGetAllFiles());
    mxtest::RunShell("rm '" + dir + "/" + parts[2].name + "'");
    EXPECT_TRUE(reader.IsGetAllFiles());  // once all were there, never measured again

    // Names from a downloaded index must stay inside the directory.
    mxtest::RunShell("mkdir -p '" + dir + "/sub' && cp '" + src + "/" + parts[0].name + "' '" +
                     dir + "/sub/a.flv'");
    CFlvMultiReader escape;
    ASSERT_EQ(RV_OK, escape.Init(dir + "/sub/", 1, 1, 0));
    escape.AddFlv("a.flv", 0);
    // This part does exist one directory up, so the refusal comes from the name and not from a
    // missing file. The same holds for the absolute path below.
    escape.AddFlv("../" + parts[1].name, 4000);
    escape.AddFlv(dir + "/" + parts[1].name, 8000);
    EXPECT_FALSE(escape.IsGetAllFiles());
    CFlvMultiReader absolute;
    ASSERT_EQ(RV_OK, absolute.Init(dir + "/", 1, 1, 0));
    // Even an absolute path into the reader's own directory is refused: names are taken relative
    // to it. With no part accepted there is no header to read.
    absolute.AddFlv(dir + "/" + parts[0].name, 0);
    EXPECT_NE(RV_OK, absolute.ReadHeader(header));
    mxtest::RunShell("rm -rf '" + dir + "'");
}

}  // namespace
