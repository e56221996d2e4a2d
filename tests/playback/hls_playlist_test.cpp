// The HLS playlist parser: tag reading, truncated durations, partial and CRLF lists, refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/rvresult.h"
#include "media/playlistlines.h"
#include "playback/hls/hlsplayer.h"

namespace {

// One expected segment. Times are in milliseconds and add up along the list, so each start equals
// the previous stop, and a segment of duration 0 has both alike.
struct Seg {
    uint32_t start, stop;
    std::string url;
};

struct Case {
    const char* name;
    std::string text;
    // False means the text is still arriving, so a last line without LF may be cut short and is
    // held back: "v1.t" could yet become "v1.ts".
    bool complete;
    uint32_t result;
    // In milliseconds, and 0 in every refused row, even where the head gave a valid target
    // duration.
    uint32_t target;
    std::vector<Seg> segs;
};

// Gives a target of 2000 ms. It ends in LF, so a row can append its own lines directly.
const std::string kHead = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n";

TEST(HlsPlaylist, ParseTable) {
    const std::vector<Case> cases = {
        {"ffmpeg list with its sequence and end tags",
         kHead + "#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:2.000000,\nvideo0.ts\n#EXTINF:1.500000,\n"
                 "video1.ts\n#EXT-X-ENDLIST\n",
         true,
         0,
         2000,
         {{0, 2000, "hls/video0.ts"}, {2000, 3500, "hls/video1.ts"}}},
        {"durations truncate to whole ms",
         kHead + "#EXTINF:9.9999,\na.ts\n#EXTINF:0.0019,\nb.ts\n#EXTINF:1,\nc.ts\n",
         true,
         0,
         2000,
         {{0, 9999, "hls/a.ts"}, {9999, 10000, "hls/b.ts"}, {10000, 11000, "hls/c.ts"}}},
        {"CRLF list loses one CR per line",
         "#EXTM3U\r\n#EXT-X-TARGETDURATION:6\r\n#EXTINF:6.0,\r\ns0.ts\r\n",
         true,
         0,
         6000,
         {{0, 6000, "hls/s0.ts"}}},
        {"complete list: last line without LF counts",
         kHead + "#EXTINF:2,\nlast.ts",
         true,
         0,
         2000,
         {{0, 2000, "hls/last.ts"}}},
        {"partial list: last line without LF never counts",
         kHead + "#EXTINF:2,\nv0.ts\n#EXTINF:2,\nv1.t",
         false,
         0,
         2000,
         {{0, 2000, "hls/v0.ts"}}},
        {"segment line holding #EXTINF is still a name",
         kHead + "#EXTINF:2,\n#EXTINF.ts\n",
         true,
         0,
         2000,
         {{0, 2000, "hls/#EXTINF.ts"}}},
        {"line after no #EXTINF is ignored",
         kHead + "stray.ts\n#EXTINF:2,\nv0.ts\n",
         true,
         0,
         2000,
         {{0, 2000, "hls/v0.ts"}}},
        {"bare #EXTINF reads 0, not the next line",
         kHead + "#EXTINF\n5.ts\n#EXTINF:2,\nv1.ts\n",
         true,
         0,
         2000,
         {{0, 0, "hls/5.ts"}, {0, 2000, "hls/v1.ts"}}},
        {"tag found anywhere in its line",
         kHead + "x #EXTINF:3,\nv0.ts\n",
         true,
         0,
         2000,
         {{0, 3000, "hls/v0.ts"}}},
        {"no target duration: refused, segments kept",
         "#EXTM3U\n#EXTINF:2,\nv0.ts\n",
         true,
         RV_ERROR_FAILURE,
         0,
         {{0, 2000, "hls/v0.ts"}}},
        {"partial text without any LF", "#EXTM3U", false, RV_ERROR_FAILURE, 0, {}},
        {"NaN duration refuses the list",
         kHead + "#EXTINF:nan,\nv0.ts\n",
         true,
         RV_ERROR_FAILURE,
         0,
         {}},
        {"negative duration refuses the list",
         kHead + "#EXTINF:-2,\nv0.ts\n",
         true,
         RV_ERROR_FAILURE,
         0,
         {}},
        {"duration past 2^32 ms refuses the list",
         kHead + "#EXTINF:4294968,\nv0.ts\n",
         true,
         RV_ERROR_FAILURE,
         0,
         {}},
        {"times that wrap refuse the list",
         kHead + "#EXTINF:4294967,\na.ts\n#EXTINF:4294967,\nb.ts\n#EXTINF:1,\nc.ts\n",
         true,
         RV_ERROR_FAILURE,
         0,
         {}},
    };
    for (const Case& c : cases) {
        // Has to be new for each row, because the parser appends to what it is given.
        std::vector<CM3u8SubInfo> list;
        // A value no row expects, so the rows wanting 0 prove that the parser writes the target on
        // refusal too.
        uint32_t target = 99;
        EXPECT_EQ(ParseM3u8(c.text, "hls/", c.complete, list, target), c.result) << c.name;
        EXPECT_EQ(target, c.target) << c.name;
        // Must stop the test on a mismatch, since the loop below uses the list's size to index the
        // expected segments.
        ASSERT_EQ(list.size(), c.segs.size()) << c.name;
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].start, c.segs[i].start) << c.name << " #" << i;
            EXPECT_EQ(list[i].stop, c.segs[i].stop) << c.name << " #" << i;
            EXPECT_EQ(list[i].url, c.segs[i].url) << c.name << " #" << i;
        }
    }
}

TEST(HlsPlaylist, AppendsToWhatTheListHolds) {
    // One default entry stands in the list beforehand; the parsed segment has to land behind it,
    // at index 1.
    std::vector<CM3u8SubInfo> list(1);
    uint32_t target = 0;
    ASSERT_EQ(ParseM3u8(kHead + "#EXTINF:2,\nv0.ts\n", "", true, list, target), 0u);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].url, "v0.ts");
}

TEST(HlsPlaylist, LinesOfAGrowingText) {
    // Holds a CRLF line, an LF line, an empty CRLF line and an unterminated tail.
    std::string text = "a\r\nb\n\r\nc";
    for (bool complete : {false, true}) {
        size_t pos = 0;
        std::string line;
        std::vector<std::string> lines;
        while (NextPlaylistLine(text, pos, complete, line)) lines.push_back(line);
        // The empty line is delivered like the others, so only the return value, not an empty
        // string, marks the end of the lines.
        std::vector<std::string> want = {"a", "b", ""};
        if (complete)
            want.push_back("c");
        EXPECT_EQ(lines, want) << complete;
    }
}

}  // namespace
