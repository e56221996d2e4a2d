#include "media/flvreader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/datapackage.h"
#include "format_fixtures.h"
#include "media/flashstream.h"
#include "media/ucflvtag.h"
#include "support/peer.h"

namespace {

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
        if (RV_FAILED(rv) || !tag) return rv;
        const uint32_t pos = reader.GetPos() - kFlvTagHeaderLen - tag->m_dwDataSize - kFlvTagTrailerLen;
        tags.push_back({pos, tag->m_tagType, tag->GetTimeStampAll(), tag->m_data->FlattenPackage()});
        tag->ReleaseReference();
    }
}

// The audio and video tags libavformat turns into packets, as (size, dts, key, pos).
std::vector<mxtest::FlvPacket> AsPackets(const std::vector<ReadTag>& tags) {
    std::vector<mxtest::FlvPacket> out;
    for (const ReadTag& t : tags) {
        if (t.type == FLV_TAG_SCRIPT || t.data.empty()) continue;
        const uint8_t first = uint8_t(t.data[0]);
        uint32_t header = 1;
        if (t.type == FLV_TAG_VIDEO && (first & 0x0F) == FLV_CODEC_AVC) {
            if (t.data.size() < 2 || t.data[1] == 0) continue;  // sequence header: extradata
            header = 5;
        } else if (t.type == FLV_TAG_AUDIO && (first >> 4) == FLV_SOUND_AAC) {
            if (t.data.size() < 2 || t.data[1] == 0) continue;
            header = 2;
        }
        if (t.data.size() <= header) continue;  // empty packets are skipped
        const bool video = t.type == FLV_TAG_VIDEO;
        out.push_back({video, uint32_t(t.data.size() - header), int64_t(t.time), !video || (first >> 4) == FLV_FRAME_KEY,
                       int64_t(t.pos)});
    }
    return out;
}

void ExpectSamePackets(const std::vector<mxtest::FlvPacket>& want, const std::vector<ReadTag>& tags,
                       const std::string& what) {
    const std::vector<mxtest::FlvPacket> got = AsPackets(tags);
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
        ASSERT_EQ(RV_OK, reader.Init(c.path, c.plain, 0, 1)) << c.name;
        CUCFlvHeader header(1, 1);
        ASSERT_EQ(RV_OK, reader.ReadHeader(header)) << c.name;
        EXPECT_EQ(c.plain ? 13u : 20u, reader.GetPos()) << c.name;
        std::vector<ReadTag> tags;
        EXPECT_EQ(RV_ERROR_FAILURE, ReadAll(reader, tags)) << c.name;  // the read that meets the end
        CUCFlvTag* none = nullptr;
        EXPECT_EQ(RV_ERROR_WRONG_STATUS, reader.GetNextTag(none)) << c.name;  // already at the end
        ASSERT_GT(tags.size(), 10u) << c.name;
        ExpectSamePackets(mxtest::LibavFlvPackets(c.path), tags, c.name);

        // Every tag encodes back to the bytes it came from.
        const std::string file = Slurp(c.path);
        for (const ReadTag& t : tags) {
            CDataPackage data(uint32_t(t.data.size()), t.data.data(), CDataPackage::DONT_DELETE, uint32_t(t.data.size()));
            CUCFlvTag tag(TagType(t.type), t.time, data, 0, 0);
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
    header.GetAVNumber(audio, video);
    EXPECT_EQ(1, audio);
    EXPECT_EQ(0, video);
    CUCFlvTag* tag = nullptr;
    ASSERT_EQ(RV_OK, reader.GetNextTag(tag));  // the metadata
    tag->ReleaseReference();
    ASSERT_EQ(RV_OK, reader.GetNextTag(tag));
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
        CFlvReader reader;
        {
            const std::string bytes = Slurp(path);
            CDataPackage pkg(uint32_t(bytes.size()), bytes.data(), CDataPackage::DONT_DELETE, uint32_t(bytes.size()));
            ASSERT_EQ(RV_OK, reader.Init(pkg));
        }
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
    const size_t step = 7777;
    while (written < file.size()) {
        ASSERT_EQ(RV_OK, ReadAll(reader, got));
        const size_t n = std::min(step, file.size() - written);
        WriteFile(grow, file.substr(written, n), "ab");
        written += n;
    }
    ASSERT_EQ(RV_OK, ReadAll(reader, got));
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
    EXPECT_EQ(RV_ERROR_FAILURE, reader.Seek(100, -1));
    std::vector<uint32_t> pos;
    for (int i = 0; i < 5; ++i) {
        pos.push_back(reader.GetPos());
        CUCFlvTag* tag = nullptr;
        ASSERT_EQ(RV_OK, reader.GetNextTag(tag));
        tag->ReleaseReference();
    }
    const uint32_t after = reader.GetPos();
    CUCFlvTag* tag = nullptr;
    uint32_t offset = 0;
    ASSERT_EQ(RV_OK, reader.GetRTag(tag, offset));
    EXPECT_EQ(pos[4], offset);
    EXPECT_EQ(after, reader.GetPos());
    tag->ReleaseReference();
    ASSERT_EQ(RV_OK, reader.Seek(pos[4], 0));
    ASSERT_EQ(RV_OK, reader.GetRTag(tag, offset));
    EXPECT_EQ(pos[3], offset);
    tag->ReleaseReference();
    ASSERT_EQ(RV_OK, reader.Seek(0, 0));
    EXPECT_NE(RV_OK, reader.GetRTag(tag, offset));  // nothing before the start
}

}  // namespace
