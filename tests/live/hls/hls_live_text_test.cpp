// The HLS live player's readers of outside text and bytes: the JSONP replies, the live
// playlist and the ADTS split of AAC payloads, as tables.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "base/buffer/datapackage.h"
#include "live/hls/hlsliveplayer.h"
#include "live/hls/hlslivetext.h"
#include "live/hls/hlsplaylistparse.h"
#include "support/testhost.h"

namespace {

// Runs tables of literal input through the reply splitter, the JSON readers, the request builders,
// the playlist parser and the ADTS splitter, with no server involved. Rows are compared with exact
// results, and outputs are declared anew for each row so nothing carries over. The ADTS rows do
// share one player. The text or name of a row is printed when it fails.
TEST(HlsLiveText, JsonpReplies) {
    struct Case {
        const char* text;
        HlsLiveText::Reply reply;
        const char* json;
    };
    // Length is checked before brackets. "joinresult({}" has 13 characters, the word and three
    // more, and is too short; "joinresult({}x" has 14, passes that check and then fails for not
    // ending in "})". A space between the closing brace and the bracket fails the same way.
    const Case cases[] = {
        {"joinresult({})", HlsLiveText::kJoinResult, "{}"},
        {"joinresult({\"result\":0})", HlsLiveText::kJoinResult, "{\"result\":0}"},
        {"metadata({\"timestamp\":5})", HlsLiveText::kMetaData, "{\"timestamp\":5}"},
        {"joinresultabc", HlsLiveText::kTooShort, ""},  // the word and three more
        {"joinresult", HlsLiveText::kTooShort, ""},
        {"joinresult[{}]", HlsLiveText::kNoBrackets, ""},
        {"joinresult({}", HlsLiveText::kTooShort, ""},
        {"joinresult({}x", HlsLiveText::kNoBrackets, ""},
        {"metadata({} )", HlsLiveText::kNoBrackets, ""},
        {"websocketok", HlsLiveText::kOther, ""},
        {"", HlsLiveText::kOther, ""},
    };
    for (const Case& c : cases) {
        std::string json;
        EXPECT_EQ(c.reply, HlsLiveText::SplitReply(c.text, json)) << c.text;
        EXPECT_EQ(c.json, json) << c.text;
    }
}

TEST(HlsLiveText, JoinResultAndMetaDataNumbers) {
    struct Case {
        const char* json;
        bool ok;
        uint32_t result, session;
        const char* stream;
    };
    // A missing or non-numeric result reads as 0xFFFFFFFF, so it can't be mistaken for the 0 of a
    // real reply, while a missing session reads as 0. Rows with ok false have placeholder numbers
    // that are not compared.
    const Case cases[] = {
        {"{}", true, 0xFFFFFFFF, 0, ""},
        {"{\"result\":0,\"sessionid\":12,\"streamurl\":\"/a/b.m3u8\"}", true, 0, 12, "/a/b.m3u8"},
        {"{\"result\":\"0\",\"sessionid\":\"12\"}", true, 0xFFFFFFFF, 0, ""},  // strings: absent
        {"{\"result\":0.9,\"sessionid\":12.7}", true, 0, 12, ""},              // fraction dropped
        {"{\"result\":-3,\"sessionid\":-1}", true, 0, 0, ""},                  // negative: 0
        {"{\"result\":0,\"streamurl\":5}", true, 0, 0, ""},
        {"{\"result\":0", false, 0, 0, ""},
        {"[1,2]", false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        CHlsJoinResult r;
        ASSERT_EQ(c.ok, HlsLiveText::ParseJoinResult(c.json, r)) << c.json;
        if (!c.ok)
            continue;
        EXPECT_EQ(c.result, r.m_result) << c.json;
        EXPECT_EQ(c.session, r.m_sessionId) << c.json;
        EXPECT_EQ(c.stream, r.m_streamUrl) << c.json;
    }
    CHlsMetaData m;
    // Entries whose content is empty or not a string are dropped, the others keep their order, and
    // 1500.5 loses its fraction.
    ASSERT_TRUE(HlsLiveText::ParseMetaData(
        "{\"timestamp\":1500.5,\"data\":[{\"type\":\"x\",\"content\":\"<a/>\"},{\"content\":\"\"},"
        "{\"content\":7},{\"content\":\"<b/>\"}]}",
        m));
    EXPECT_EQ(1500u, m.m_timestamp);
    EXPECT_EQ((std::vector<std::string>{"<a/>", "<b/>"}), m.m_contents);
    CHlsMetaData none;
    // An object where the array belongs is not an error: parsing succeeds with no contents, and
    // the missing timestamp reads as 0xFFFFFFFF.
    ASSERT_TRUE(HlsLiveText::ParseMetaData("{\"data\":{}}", none));
    EXPECT_EQ(0xFFFFFFFFu, none.m_timestamp);
    EXPECT_TRUE(none.m_contents.empty());
}

TEST(HlsLiveText, PlayAndChat) {
    EXPECT_EQ("play/c1?sessionid=12&t=345&callback=?", HlsLiveText::Play("c1", 12, 345));
    // The sender name is passed already escaped and must come out unchanged, unlike the text,
    // which Chat escapes itself. Escaping the name again would give "&amp;amp;".
    const std::string send = "send/c1?sessionid=12&data=";
    // The text escaped for the server's parser, the rich text in CDATA with "]]>" split.
    EXPECT_EQ(send +
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?><module name=\"groupchat\" "
                  "userid=\"0\"><ems type=\"chat\" sender=\"n&amp;m\" senderId=\"9\">"
                  "a&lt;b &amp; c<richtext><![CDATA[r]]]]><![CDATA[>s]]></richtext></ems></module>",
              HlsLiveText::Chat(send, true, 0, "n&amp;m", 9, "a<b & c", "r]]>s"));
    // The head stops at 1023 characters; the texts behind it are not cut.
    const std::string head =
        HlsLiveText::Chat(send, false, 4, std::string(2000, 'n'), 9, "tail", "");
    // The 1023 characters include the "send/" prefix, and the 2000-character name alone overruns
    // them, so the rest of the opening markup is lost. Empty rich text still yields its CDATA
    // pair.
    EXPECT_EQ(1023u + std::string("tail<richtext><![CDATA[]]></richtext></ems></module>").size(),
              head.size());
}

TEST(HlsLivePlaylist, Lines) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> names;
        uint32_t target;
    };
    // A name is whatever line follows an #EXTINF line, even "# note", and b.ts after it is then
    // ignored. The line must end in a newline: the last b.ts of "no final newline" is left out, so
    // a name still being written is not taken half done.
    const Case cases[] = {
        {"plain",
         "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:4\n"
         "#EXTINF:2.0,\n1.flv-4.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:2.0,\n1.flv-5.ts\n",
         {"1.flv-4.ts", "1.flv-5.ts"},
         10},
        {"crlf", "#EXTM3U\r\n#EXT-X-TARGETDURATION:4\r\n#EXTINF:2,\r\na.ts\r\n", {"a.ts"}, 4},
        {"no target", "#EXTINF:2,\na.ts\n", {"a.ts"}, 0},
        {"fraction dropped", "#EXT-X-TARGETDURATION:6.9\n#EXTINF:2,\na.ts\n", {"a.ts"}, 6},
        {"no final newline", "#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts", {"a.ts"}, 0},
        {"comment after EXTINF", "#EXTINF:2,\n# note\nb.ts\n", {"# note"}, 0},
        {"short name", "#EXTINF:2,\n1.ts\n", {"1.ts"}, 0},
        {"tag inside a line", "x #EXTINF:2\nc.ts\n", {"c.ts"}, 0},
        {"empty", "", {}, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        // Starts at a value no row expects, so the rows expecting 0 prove that the parser sets it
        // even when the tag is missing or the text is empty.
        uint32_t target = 99;
        ParseLivePlaylist(c.text, names, target);
        EXPECT_EQ(c.names, names) << c.name;
        EXPECT_EQ(c.target, target) << c.name;
    }
}

// An ADTS frame of `len` bytes (header included), no CRC.
std::string Adts(size_t len, char fill = 'a') {
    // Needs a len of at least 7, since the header writes up to f[6], and at most 8191, the largest
    // value its 13-bit length field holds.
    std::string f(len, fill);
    f[0] = char(0xFF);
    f[1] = char(0xF1);
    f[2] = char(0x50);
    // The length is split over three bytes: top 2 bits here, middle 8 in f[4], low 3 at the top of
    // f[5]. For 20 these are 0, 2 and 4, and 2 * 8 + 4 = 20.
    f[3] = char(0x80 | ((len >> 11) & 3));
    f[4] = char((len >> 3) & 0xFF);
    f[5] = char(((len & 7) << 5) | 0x1F);
    f[6] = char(0xFC);
    return f;
}

TEST(HlsLivePlayer, AdtsSplit) {
    mxtest::PumpUntil([] { return true; });
    CHlsLivePlayer player(CLivePlayerSettings(), IRtmpPlayer::RATE_NORMAL);
    struct Case {
        const char* name;
        std::string payload;
        std::vector<int64_t> times;
        std::vector<size_t> sizes;
    };
    std::string pastEnd = Adts(20) + Adts(30);
    pastEnd.resize(40);  // the second frame's length runs 10 bytes past the payload
    std::string shortLen = Adts(20);
    shortLen[4] = 0;
    shortLen[5] = char(3 << 5);  // length 3, under its own header
    // Four frames sharing a span of 360 are 90 apart, so they start at 90, 180, 270 and 360. A
    // bare 7-byte header gives no frame, but one byte of payload is enough. After a bad length or
    // leading garbage the split goes on to the next valid header, and the first frame found still
    // gets time 90.
    const Case cases[] = {
        {"four frames",
         Adts(10) + Adts(11) + Adts(12) + Adts(13),
         {90, 180, 270, 360},
         {10, 11, 12, 13}},
        {"length past the end", pastEnd, {90}, {20}},
        {"length under 7", shortLen + Adts(9), {90}, {9}},
        {"seven bytes", Adts(7), {}, {}},
        {"eight bytes", Adts(8), {90}, {8}},
        {"garbage in front", "xyz" + Adts(9), {90}, {9}},
    };
    for (const Case& c : cases) {
        std::list<CSmartPointer<CTsTag>> out;
        // The next AAC unit 360 later: the frames share that span.
        player.GetAudioPackage(c.payload, 90, c.times.size() == 4 ? 360 : 100, out);
        std::vector<int64_t> times;
        std::vector<size_t> sizes;
        for (const auto& t : out) {
            EXPECT_EQ(kTsTagAac, t->m_tagType);
            times.push_back(t->m_timestamp);
            // The sizes expected equal the full frame lengths, so the ADTS header must stay in the
            // package.
            sizes.push_back(t->m_data->GetPackageLength());
        }
        // Comparing whole vectors also checks the number of frames, so an empty row fails if
        // anything comes out.
        EXPECT_EQ(c.times, times) << c.name;
        EXPECT_EQ(c.sizes, sizes) << c.name;
    }
}

}  // namespace
