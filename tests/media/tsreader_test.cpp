/*
 * Checks CTSReader against libavformat on whole files. Both sides are reduced to the same list of
 * pieces, a NAL unit or an audio payload with its timestamp: AppendPieces() does it for the
 * reader's units, Expected() for libavformat's packets, and ExpectSame() compares them stream by
 * stream. Further tests reopen one reader on other bytes, let an in-memory segment grow between
 * reads, and give it input that must yield no units. A CRC check on a single PAT section closes
 * the set.
 */
#include "media/tsreader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/buffer/datapackage.h"
#include "format_fixtures.h"

namespace {

// One NAL unit (video) or PES payload (audio) with its timestamp.
struct Piece {
    bool video;
    // kTsNoTimeStamp when the PES carried none.
    int64_t pts;
    std::vector<uint8_t> bytes;
    bool operator==(const Piece& o) const {
        return video == o.video && pts == o.pts && bytes == o.bytes;
    }
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Our units, one piece per block of a video unit's chain.
void AppendPieces(const std::list<CSmartPointer<CTsTag>>& units, std::vector<Piece>& out,
                  int* multiSliceUnits) {
    // Tags from 32 up are audio and are flattened into one piece, however many blocks hold them.
    // Below that the tag is the NAL unit type.
    for (const CSmartPointer<CTsTag>& u : units) {
        if (u->m_tagType >= 32) {
            const std::string s = u->m_data->FlattenPackage();
            out.push_back({false, u->m_timestamp, std::vector<uint8_t>(s.begin(), s.end())});
            continue;
        }
        int blocks = 0;
        for (CDataPackage* b = u->m_data; b; b = b->GetNext()) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(b->GetTopLevelReadPtr());
            // The blocks chained in a unit share its type, and each starts at the NAL header byte,
            // without a start code.
            EXPECT_EQ(u->m_tagType, p[0] & 0x1Fu);
            out.push_back(
                {true, u->m_timestamp, std::vector<uint8_t>(p, p + b->GetTopLevelLength())});
            ++blocks;
        }
        // Counts units, not slices: a picture of three slices adds one.
        if (blocks > 1 && multiSliceUnits)
            ++*multiSliceUnits;
    }
}

// Reads until the reader returns a non-zero result and hands that back, kEnd or kNeedMore. Pieces
// are appended to out, so repeated calls build up one list.
int ReadPieces(CTSReader& reader, std::vector<Piece>& out, int* multiSliceUnits = nullptr) {
    for (;;) {
        std::list<CSmartPointer<CTsTag>> units;
        const int rv = reader.mpegts_read_packet(units);
        AppendPieces(units, out, multiSliceUnits);
        if (rv != 0)
            return rv;
    }
}

// libavformat's PES packets as the same pieces: video split at start codes, the leading
// access unit delimiter dropped as the reader does.
std::vector<Piece> Expected(const std::string& path) {
    std::vector<Piece> out;
    for (const mxtest::TsPacket& p : mxtest::LibavTsPackets(path)) {
        // The two libraries mark a missing timestamp differently; without this step such packets
        // would never compare equal.
        const int64_t pts = p.pts == AV_NOPTS_VALUE ? kTsNoTimeStamp : p.pts;
        if (!p.video) {
            out.push_back({false, pts, p.data});
            continue;
        }
        bool first = true;
        for (std::vector<uint8_t>& nal : mxtest::SplitAnnexB(p.data.data(), p.data.size())) {
            // Only a delimiter at the very front of a packet is dropped; one further in stays and
            // must appear in the reader's output too.
            const bool aud = first && !nal.empty() && (nal[0] & 0x1F) == 9;
            first = false;
            if (!aud)
                out.push_back({true, pts, std::move(nal)});
        }
    }
    return out;
}

// Per stream, since the two streams interleave by PES completion.
void ExpectSame(const std::vector<Piece>& want, const std::vector<Piece>& got,
                const std::string& what) {
    for (bool video : {true, false}) {
        std::vector<Piece> a, b;
        for (const Piece& p : want) {
            if (p.video == video)
                a.push_back(p);
        }
        for (const Piece& p : got) {
            if (p.video == video)
                b.push_back(p);
        }
        // The sizes must agree before the loop indexes both lists. A failed ASSERT leaves this
        // helper only, and the calling test runs on.
        ASSERT_EQ(a.size(), b.size()) << what << (video ? " video" : " audio");
        for (size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(a[i].pts, b[i].pts) << what << " #" << i;
            ASSERT_TRUE(a[i].bytes == b[i].bytes)
                << what << " #" << i << " sizes " << a[i].bytes.size() << "/" << b[i].bytes.size();
        }
    }
}

TEST(TsReader, UnitsEqualLibavformatPackets) {
    std::vector<std::pair<std::string, std::string>> cases = {
        {"188-byte main profile", mxtest::MainTs()},
        {"192-byte packets", mxtest::Prefix192Ts()},
        {"204-byte packets", mxtest::Fec204Ts()},
        {"audio only under 8192 bytes", mxtest::TinyAudioTs()},
        {"first PAT with a bad CRC", mxtest::BadCrcTs("fmt_badpat.ts", 0, false)},
    };
    const std::string hls = mxtest::HlsDir();
    for (int i = 0; i < 3; ++i)
        cases.push_back(
            {"HLS segment " + std::to_string(i), hls + "/" + std::to_string(i) + ".ts"});
    for (const auto& c : cases) {
        ASSERT_FALSE(c.second.empty()) << c.first;
        const std::vector<Piece> want = Expected(c.second);
        // Two empty lists would compare equal, so an empty reference must not pass as a match.
        ASSERT_FALSE(want.empty()) << c.first;
        for (uint8_t inMemory : {0, 1}) {
            CTSReader reader;
            // Init takes either a path or the file's own bytes in the same string argument, and
            // the flag after it says which.
            const std::string source = inMemory ? Slurp(c.second) : c.second;
            ASSERT_EQ(RV_OK, reader.Init(source, inMemory, 1)) << c.first;
            std::vector<Piece> got;
            int multi = 0;
            EXPECT_EQ(CTSReader::kEnd, ReadPieces(reader, got, &multi)) << c.first;
            ExpectSame(want, got, c.first + (inMemory ? " (memory)" : " (file)"));
            if (c.first == "188-byte main profile") {
                EXPECT_GT(multi, 10) << "two slices a picture form one unit";
            }
        }
    }
    // Guards the fixture: if it grew to 8192 bytes, the small-file case above would no longer test
    // what its name says.
    EXPECT_LT(Slurp(mxtest::TinyAudioTs()).size(), 8192u);

    // ffmpeg's own 192-byte form declares its AAC as stream type 0x06 with no descriptor, which
    // classifies as nothing: the video still matches, no audio comes out.
    std::vector<Piece> want = Expected(mxtest::M2ts());
    // With the audio taken out of the reference, ExpectSame also demands that the reader delivers
    // none.
    want.erase(std::remove_if(want.begin(), want.end(), [](const Piece& p) { return !p.video; }),
               want.end());
    CTSReader reader;
    ASSERT_EQ(RV_OK, reader.Init(mxtest::M2ts(), 0, 1));
    std::vector<Piece> got;
    EXPECT_EQ(CTSReader::kEnd, ReadPieces(reader, got));
    ExpectSame(want, got, "ffmpeg m2ts");
}

// A reader opened again keeps its storage: each Init must read only the bytes it was given,
// shorter and longer than before alike.
TEST(TsReader, ReopenedInMemoryReadsTheNewBytes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"main", mxtest::MainTs()},
        {"tiny audio", mxtest::TinyAudioTs()},
        {"192-byte packets", mxtest::Prefix192Ts()},
        {"main again", mxtest::MainTs()}};
    // One reader for the whole list. The packet size changes between entries too, from 192 back to
    // 188 bytes, so nothing worked out for the previous input may carry over.
    CTSReader reader;
    for (const auto& c : cases) {
        ASSERT_EQ(RV_OK, reader.Init(Slurp(c.second), 1, 1)) << c.first;
        std::vector<Piece> got;
        EXPECT_EQ(CTSReader::kEnd, ReadPieces(reader, got)) << c.first;
        ExpectSame(Expected(c.second), got, "reopened on " + c.first);
    }
}

TEST(TsReader, GrowingInMemorySegmentReadsEveryPacketOnce) {
    const std::string bytes = Slurp(mxtest::MainTs());
    CTSReader finished;
    ASSERT_EQ(RV_OK, finished.Init(bytes, 1, 1));
    // The reference is the reader's own output for the complete bytes, so this test is about
    // growth alone.
    std::vector<Piece> want;
    ReadPieces(finished, want);

    CTSReader reader;
    size_t have = 5000;  // less than the probe needs
    ASSERT_EQ(RV_OK, reader.Init(bytes.substr(0, have), 1, 0));
    std::vector<Piece> got;
    while (have < bytes.size()) {
        // Draining what is there must end in kNeedMore, not kEnd, as long as the segment is not
        // declared finished.
        EXPECT_EQ(CTSReader::kNeedMore, ReadPieces(reader, got));
        // 5000 is 26 packets of 188 bytes and 112 more; 30011 is 159 packets and 119 more, so the
        // next cut falls 43 bytes into a packet.
        have = std::min(bytes.size(), have + 30011);  // cuts fall inside packets
        // Takes the whole segment from its start, not just the new part. The last argument turns
        // true when the final byte is in, and the read after the loop then reaches kEnd.
        ASSERT_EQ(RV_OK, reader.Finished(bytes.substr(0, have), 1, have == bytes.size()));
    }
    EXPECT_EQ(CTSReader::kEnd, ReadPieces(reader, got));
    ExpectSame(want, got, "growing");
}

TEST(TsReader, UnknownOrBrokenStreamsGiveNothing) {
    struct Case {
        const char* name;
        std::string path;
    };
    // Both files open normally; the reader has to run through to the end and still deliver
    // nothing.
    const Case cases[] = {
        {"every PMT with a bad CRC", mxtest::BadCrcTs("fmt_badpmt.ts", 4096, true)},
        {"AC-3 audio", mxtest::Ac3Ts()}};
    for (const Case& c : cases) {
        CTSReader reader;
        ASSERT_EQ(RV_OK, reader.Init(c.path, 0, 1)) << c.name;
        std::vector<Piece> got;
        EXPECT_EQ(CTSReader::kEnd, ReadPieces(reader, got)) << c.name;
        EXPECT_TRUE(got.empty()) << c.name;
    }
    CTSReader missing;
    EXPECT_NE(RV_OK, missing.Init("/nonexistent/x.ts", 0, 1));
    std::list<CSmartPointer<CTsTag>> units;
    // Reading after a failed Init must end at once rather than loop.
    EXPECT_EQ(CTSReader::kEnd, missing.mpegts_read_packet(units));
    // 0x47 is the sync byte, so each offset looks like the start of a packet.
    const std::string noise(3000, '\x47');
    CTSReader garbage;
    ASSERT_EQ(RV_OK, garbage.Init(noise, 1, 1));
    EXPECT_EQ(CTSReader::kEnd, garbage.mpegts_read_packet(units));
}

TEST(TsReader, SectionCrc) {
    // A PAT section of ffmpeg's, CRC field included, checks to 0.
    const uint8_t pat[] = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00,
                           0x00, 0x01, 0xF0, 0x00, 0x2A, 0xB1, 0x04, 0xB2};
    // Running the CRC on over the stored field cancels it out, so a reader can check a section
    // without cutting the field off.
    EXPECT_EQ(0u, CTSUtil::CRC(0xFFFFFFFF, pat, sizeof pat));
    uint8_t bad[sizeof pat];
    std::copy(pat, pat + sizeof pat, bad);
    // One flipped bit is always caught by a CRC.
    bad[15] ^= 1;
    EXPECT_NE(0u, CTSUtil::CRC(0xFFFFFFFF, bad, sizeof bad));
}

}  // namespace
