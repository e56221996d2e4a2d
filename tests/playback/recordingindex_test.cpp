// The index reader over the generated recordings, checked against what the generator wrote down
// in each recording's meta.json (its key-frame positions come from ffprobe).
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "playback/index/xmlreader.h"
#include "support/recordings.h"

namespace {

// Frees the whole parsed tree at once. Items looked up in it are borrowed from the tree, so they
// may be used only while the owning Json is alive.
struct JsonDeleter {
    void operator()(cJSON* j) const { cJSON_Delete(j); }
};
typedef std::unique_ptr<cJSON, JsonDeleter> Json;

// Parses the generator's notes for one recording. Text that is not valid JSON gives an empty
// pointer, so the tests assert on the result before they look anything up in it.
Json Meta(const std::string& recording) {
    return Json(
        cJSON_Parse(mxtest::ReadFileText(mxtest::RecordingDir(recording) + "/meta.json").c_str()));
}

// Reads valuedouble rather than valueint because cJSON clamps the latter to the int range. A
// missing key, a value that is no number or a null object all give -1, which a cast to uint32_t
// turns into 4294967295, so a missing entry does not pass for a zero.
long long Num(const cJSON* obj, const char* key) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(obj, key);
    return cJSON_IsNumber(v) ? static_cast<long long>(v->valuedouble) : -1;
}

// Copies the text, so the result outlives the tree. A missing key gives "", the same as an empty
// string in the file.
std::string Str(const cJSON* obj, const char* key) {
    const cJSON* v = cJSON_GetObjectItemCaseSensitive(obj, key);
    return cJSON_IsString(v) ? v->valuestring : "";
}

// Counts the entries of the data map by kind. A kind that never occurs has no key at all, which
// matters when two of these maps are compared as a whole.
std::map<int, int> CountKinds(const CXmlReader& r) {
    std::map<int, int> kinds;
    for (const auto& e : r.GetDataMap()) ++kinds[e.second.m_dataInfo->m_nDataType];
    return kinds;
}

// Gives the tests the index path of a recording by name. The parser takes the full path of
// record.xml, while the names it reads from the index are relative to the folder.
class RecordingIndex : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test tries to parse an
    // index without a recordings folder.
    void SetUp() override { ASSERT_NE(mxtest::RecordingsDir(), ""); }
    std::string IndexOf(const std::string& recording) {
        return mxtest::RecordingDir(recording) + "/record.xml";
    }
};

// Follows one recording through the whole reader: the header fields, the key frames against
// meta.json and then against the bytes of main.flv, the data map by kind and by time, and last the
// page, document and file queries built on that map.
TEST_F(RecordingIndex, R1ReadsEveryModuleAndItsFiles) {
    Json meta = Meta("R1");
    ASSERT_TRUE(meta);
    CXmlReader r;
    ASSERT_EQ(r.Parse(IndexOf("R1"), 1, 1, 1), RV_OK);
    EXPECT_EQ(r.GetRedirectName(), "");  // "mobilenormal" is no redirect
    EXPECT_EQ(r.GetTotalTimeStamp(), static_cast<uint32_t>(Num(meta.get(), "duration_ms")));
    EXPECT_EQ(r.GetStartTime(), Num(meta.get(), "start_epoch_utc"));
    EXPECT_EQ(r.GetEndTime(), Num(meta.get(), "end_epoch_utc"));
    EXPECT_EQ(r.GetFlvFileName(), "main.flv");
    EXPECT_EQ(r.GetSubFlvFileName(), "sub.flv");
    EXPECT_EQ(r.GetSubFlvStartTimeStamp(), 2000u);
    EXPECT_EQ(r.GetAudioType(), 10u);
    EXPECT_EQ(r.IsNoVideo(), 0);
    EXPECT_EQ(r.GetHlsFileName(), "");   // the pages' "hls" attributes are not the header's
    EXPECT_EQ(r.GetAnnoFileName(), "");  // both files read at once
    EXPECT_EQ(r.GetChatFileName(), "");

    // Key frames as the generator checked them against ffprobe, the configuration first.
    std::vector<std::string> want, got;
    const cJSON* config = cJSON_GetObjectItemCaseSensitive(meta.get(), "avc_config");
    // Each key is flattened to "ms@pos/config", so a single vector comparison covers time,
    // position, flag and order, and a failure prints readable text. A key at 2000 ms and byte 5000
    // would read "2000@5000/0".
    want.push_back(std::to_string(Num(config, "ms")) + "@" + std::to_string(Num(config, "pos")) +
                   "/1");
    const cJSON* key;
    cJSON_ArrayForEach(key, cJSON_GetObjectItemCaseSensitive(meta.get(), "video_keys")) {
        want.push_back(std::to_string(Num(key, "ms")) + "@" + std::to_string(Num(key, "pos")) +
                       "/0");
    }
    for (const CVideoKeyTimeStampPos& k : r.GetVideoKeys())
        got.push_back(std::to_string(k.m_dwTimeStamp) + "@" + std::to_string(k.m_dwPos) + "/" +
                      std::to_string(k.m_bConfig));
    EXPECT_EQ(got, want);
    // One configuration entry and 24 key frames. The fixed count keeps the comparison above from
    // passing on two lists that are equally short.
    EXPECT_EQ(got.size(), 25u);
    // Each position is a video tag in the file: a key frame, the first one the configuration.
    const std::string flv = mxtest::ReadFileText(mxtest::RecordingDir("R1") + "/main.flv");
    for (const CVideoKeyTimeStampPos& k : r.GetVideoKeys()) {
        // Fatal, because the checks below read up to 12 bytes past the position: an FLV tag has an
        // 11-byte header, and the first two bytes of its body follow at offsets 11 and 12.
        ASSERT_LT(k.m_dwPos + 12, flv.size());
        // 9 is the FLV tag type for video.
        EXPECT_EQ(flv[k.m_dwPos], 9);
        // The high half of 0x17 is frame type 1, a key frame, and the low half is codec 7, AVC.
        EXPECT_EQ(static_cast<uint8_t>(flv[k.m_dwPos + 11]), 0x17);
        // For AVC the next byte is the packet type: 0 for the decoder configuration, 1 for coded
        // pictures.
        EXPECT_EQ(flv[k.m_dwPos + 12], k.m_bConfig == 1 ? 0 : 1);
    }

    std::map<int, int> kinds = CountKinds(r);
    // Compared as a whole, so a kind that is not listed here fails the test just like a wrong
    // count. The counts add up to 27 entries.
    std::map<int, int> expected = {
        {DATA_DOCUMENT, 3}, {DATA_PAGE, 5},    {DATA_ANNOTATION, 4},  {DATA_VOTE, 1},
        {DATA_SURVEY, 1},   {DATA_ACTION, 2},  {DATA_AS_START, 1},    {DATA_AS_STOP, 1},
        {DATA_PHOTO, 1},    {DATA_LOTTERY, 1}, {DATA_VIDEO_PARAM, 2}, {DATA_LAYOUT, 1},
        {DATA_CHAT, 3},     {DATA_BROWSER, 1},
    };
    EXPECT_EQ(kinds, expected);
    const auto& map = r.GetDataMap();
    // Asserted first because map.at throws on a missing key.
    ASSERT_TRUE(map.count(2000) && map.count(2500) && map.count(16500) && map.count(18000));
    // The searched text runs from the first annotation to the closing tags, so it is found only if
    // all three are kept in order inside one command of one module.
    EXPECT_NE(
        map.at(2000).m_dataInfo->m_strInfo.find("<p>a1</p><p>a2</p><p>a3</p></command></module>"),
        std::string::npos);
    EXPECT_NE(map.at(16500).m_dataInfo->m_strInfo.find("<p>b1</p><p>b2</p></command></module>"),
              std::string::npos);
    EXPECT_EQ(map.count(35000), 0u);  // the unterminated "begin" made nothing
    // The chat file's groups, filed at their timestamps.
    ASSERT_TRUE(map.count(10000) && map.count(13000));
    EXPECT_EQ(map.at(10000).m_dataInfo->m_nDataType, DATA_CHAT);
    // The CDATA wrapper has to survive storing: without it the bare "<" and "&" would make the
    // text malformed XML for whoever parses it next.
    EXPECT_NE(map.at(10000).m_dataInfo->m_strInfo.find("<![CDATA[a < b & c]]>"), std::string::npos);
    EXPECT_EQ(map.at(43999).m_dataInfo->m_nDataType, DATA_AS_STOP);

    // Pages, documents and the page state at a time.
    std::list<CPageTimeStampPair> pages;
    // From time 0 the list holds all five pages counted above. It has an entry for each showing
    // and not for each file, so doc1/1.swf appears twice.
    r.GetPageList(pages, 0);
    std::vector<std::string> files;
    for (const auto& p : pages) files.push_back(std::to_string(p.m_dwDocID) + ":" + p.m_strFile);
    EXPECT_EQ(files, (std::vector<std::string>{"101:doc1/1.swf", "101:doc1/2.jpg", "102:doc2/1.swf",
                                               "102:doc2/2.jpg", "101:doc1/1.swf"}));
    pages.clear();
    // The page that began at 30000 is still listed for 35000, so a start time inside a page keeps
    // that page and drops the ones before it.
    r.GetPageList(pages, 35000);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages.front().m_dwStart, 30000u);
    // The map holds three document entries but the result is two documents. The pointers are given
    // back through FreeDocumentList once the checks are done.
    std::list<CDocumentInfo*> docs;
    r.GetDocs(docs);
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(docs.front()->m_strName, "Slides A");
    EXPECT_EQ(docs.front()->m_wPageNum, 2);
    EXPECT_EQ(docs.back()->m_wPageNum, 2);
    // Offset 39 means that other text comes before the slide element and is kept with it. The
    // second page has no animation and gives an empty string.
    EXPECT_EQ(docs.front()->m_pages[0].m_strAnimation.find("<slide type=\"FadeIn\">"), 39u);
    EXPECT_EQ(docs.front()->m_pages[1].m_strAnimation, "");
    FreeDocumentList(docs);
    std::string file;
    EXPECT_EQ(r.GetLastPage(20000, file), RV_OK);
    EXPECT_EQ(file, "doc1/2.jpg");
    // A time of 60 s finds no page; the call reports that instead of settling for the last one
    // shown.
    EXPECT_EQ(r.GetLastPage(60000, file), RV_ERROR_NOT_FOUND);
    std::list<CDataTimeStampPair*> state;
    uint32_t docId = 0;
    // The state at 17 s is what has to be drawn then: two entries, the last being the annotations
    // filed at 16500. The document ID comes back through the third argument.
    r.GetPageAnnoList(state, 17000, docId);
    ASSERT_EQ(state.size(), 2u);
    EXPECT_EQ(docId, 101u);
    EXPECT_EQ(state.back()->m_dwStart, 16500u);

    // Every file the recording needs besides media is in the folder.
    std::list<std::string> needed;
    r.GetPageURL(needed);
    EXPECT_EQ(needed.size(), 14u);
    // The names are relative to the recording folder. Only their presence is checked here, not
    // their size or content.
    for (const std::string& f : needed) {
        struct stat st;
        EXPECT_EQ(::stat((mxtest::RecordingDir("R1") + "/" + f).c_str(), &st), 0) << f;
    }
}

// Here the page names point into "hls/" and lack the last suffix of the file on disk: the index
// gives hls/101_1.png where the folder holds hls/101_1.png.1.
TEST_F(RecordingIndex, R1PicturesComeFromTheHlsFolder) {
    CXmlReader r;
    ASSERT_EQ(r.Parse(IndexOf("R1-pic"), 0, 0, 0), RV_OK);
    std::list<CPageTimeStampPair> pages;
    r.GetPageList(pages, 0);
    ASSERT_EQ(pages.size(), 5u);
    for (const auto& p : pages) {
        EXPECT_EQ(p.m_strFile.substr(0, 4), "hls/");
        struct stat st;
        EXPECT_EQ(::stat((mxtest::RecordingDir("R1-pic") + "/" + p.m_strFile + ".1").c_str(), &st),
                  0)
            << p.m_strFile;
    }
    // Without bChatFileNamed the chat file is the fixed "chat.xml", read because it is there.
    EXPECT_EQ(CountKinds(r)[DATA_CHAT], 3);
    // Indexing the returned map with a kind it lacks inserts a zero, so the absence of votes can
    // be compared like any count.
    EXPECT_EQ(CountKinds(r)[DATA_VOTE], 0);
}

// Runs the same checks over three index versions. They differ in the header's FLV name, in the
// times their tags carry and in their byte positions, while parts, pages and annotations have to
// come out alike.
TEST_F(RecordingIndex, R2PartsOfEveryVariant) {
    struct Case {
        const char* name;
        uint8_t ver;
        const char* flv;
    } cases[] = {{"R2-v2", 2, ""}, {"R2-v3", 3, "part1.flv"}, {"R2-v5", 5, ""}};
    for (const Case& c : cases) {
        Json meta = Meta(c.name);
        ASSERT_TRUE(meta) << c.name;
        CXmlReader r;
        ASSERT_EQ(r.Parse(IndexOf(c.name), 0, 1, 0), RV_OK) << c.name;
        EXPECT_EQ(r.GetVersion(), c.ver);
        EXPECT_TRUE(r.IsNewVersion());
        EXPECT_EQ(r.GetFlvFileName(), c.flv) << c.name;
        EXPECT_EQ(r.GetFlvStartTimeStamp(), 0u) << c.name;  // read only for one-file recordings
        std::vector<CSubRecord*> parts;
        // Raw pointers for access by index. They are used only while r, declared before the
        // vector, is alive.
        for (const auto& p : r.GetSubRecords()) parts.push_back(p.Get());
        const cJSON* metaParts = cJSON_GetObjectItemCaseSensitive(meta.get(), "parts");
        // Fatal, since the loop below pairs part i with entry i of meta.json.
        ASSERT_EQ(parts.size(), static_cast<size_t>(cJSON_GetArraySize(metaParts))) << c.name;
        for (size_t i = 0; i < parts.size(); ++i) {
            const cJSON* mp = cJSON_GetArrayItem(metaParts, static_cast<int>(i));
            EXPECT_EQ(parts[i]->m_strFlvName, Str(mp, "file"));
            EXPECT_EQ(parts[i]->m_dwStart, static_cast<uint32_t>(Num(mp, "start_ms")));
            EXPECT_EQ(parts[i]->m_dwStop, static_cast<uint32_t>(Num(mp, "stop_ms")));
            EXPECT_EQ(parts[i]->m_bHaveVideo,
                      cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(mp, "video")) ? 1 : 0);
            // Positions point at tags of the part file: video key frames or audio frames.
            const std::string bytes =
                mxtest::ReadFileText(mxtest::RecordingDir(c.name) + "/" + parts[i]->m_strFlvName);
            std::vector<long long> metaPos;
            const cJSON* k;
            cJSON_ArrayForEach(k, cJSON_GetObjectItemCaseSensitive(mp, "keys")) {
                metaPos.push_back(Num(k, "pos"));
            }
            std::vector<long long> readPos;
            for (const CVideoKeyTimeStampPos& key : parts[i]->m_videoKeys) {
                ASSERT_LT(key.m_dwPos, bytes.size());
                EXPECT_EQ(bytes[key.m_dwPos], parts[i]->m_bHaveVideo ? 9 : 8)
                    << c.name << " " << key.m_dwPos;
                // Index times are relative to the part; kind-5 parts carry recording times in their
                // tags.
                const uint8_t* tag = reinterpret_cast<const uint8_t*>(bytes.data()) + key.m_dwPos;
                // FLV keeps the low 24 bits of the time in bytes 4 to 6 and the top 8 bits in byte
                // 7. A time of 30500 ms is 0x7724, stored as 00 77 24 and then 00. The cast comes
                // before the shift by 24 so that it cannot overflow an int.
                const uint32_t tagTime =
                    (uint32_t(tag[7]) << 24) | (tag[4] << 16) | (tag[5] << 8) | tag[6];
                // With a part start of 20000 and an index time of 500, a version 5 tag has to say
                // 20500 and the tags of the other versions 500.
                EXPECT_EQ(tagTime, key.m_dwTimeStamp + (c.ver == 5 ? parts[i]->m_dwStart : 0))
                    << c.name;
                // The "keys" of a part in meta.json do not include the configuration, so its entry
                // is left out before the two lists are compared.
                if (key.m_bConfig != 1)
                    readPos.push_back(key.m_dwPos);
            }
            EXPECT_EQ(readPos, metaPos) << c.name << " part " << i;
        }
        // The answer depends on the part that covers the time: 25 s falls where there is no video,
        // 35 s where there is.
        EXPECT_EQ(r.SubHaveVideo(25000), 0) << c.name;
        EXPECT_EQ(r.SubHaveVideo(35000), 1) << c.name;
        std::string file;
        EXPECT_EQ(r.GetLastPage(30000, file), RV_OK);
        EXPECT_EQ(file, "doc/2.jpg");
        std::list<CDocumentInfo*> docs;
        r.GetDocs(docs);
        ASSERT_EQ(docs.size(), 1u);
        EXPECT_EQ(docs.front()->m_wPageNum, 2);
        FreeDocumentList(docs);
        std::list<CPageTimeStampPair> pages;
        // Only the second page is left from 26 s on, so the first has ended by then and is not
        // listed.
        r.GetPageList(pages, 26000);
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_EQ(pages.front().m_dwPageID, 2u);
        std::list<CDataTimeStampPair*> state;
        uint32_t docId = 0;
        r.GetPageAnnoList(state, 27000, docId);  // the second page and the annotation at 26 s
        ASSERT_EQ(state.size(), 2u) << c.name;
        EXPECT_EQ(docId, 7u);
        EXPECT_EQ(state.back()->m_dataInfo->m_nDataType, DATA_ANNOTATION);
    }
    // The kind-3 parts carry 7 bytes after the header, so their positions are 7 further on.
    CXmlReader v2, v3;
    ASSERT_EQ(v2.Parse(IndexOf("R2-v2"), 0, 1, 0), RV_OK);
    ASSERT_EQ(v3.Parse(IndexOf("R2-v3"), 0, 1, 0), RV_OK);
    // The last key of the part is compared, which shows that the 7 bytes count once and do not add
    // up from tag to tag.
    EXPECT_EQ(v3.GetSubRecords().front()->m_videoKeys.back().m_dwPos,
              v2.GetSubRecords().front()->m_videoKeys.back().m_dwPos + 7);
}

// Covers what the tests above leave out: a redirecting index, a recording without video, one that
// names HLS playlists and one with an old start time.
TEST_F(RecordingIndex, HeadersOfTheOtherRecordings) {
    CXmlReader r5;
    // A redirecting index parses without error but yields only the name of the next file; the
    // caller has to parse that file itself.
    ASSERT_EQ(r5.Parse(IndexOf("R5"), 0, 1, 0), RV_OK);
    EXPECT_EQ(r5.GetRedirectName(), "real.xml");
    EXPECT_EQ(r5.GetTotalTimeStamp(), 0u);
    EXPECT_TRUE(r5.GetDataMap().empty());
    // The same reader object is used again, so the second Parse must also clear the redirect name
    // left by the first.
    ASSERT_EQ(r5.Parse(mxtest::RecordingDir("R5") + "/" + r5.GetRedirectName(), 0, 1, 0), RV_OK);
    EXPECT_EQ(r5.GetRedirectName(), "");
    EXPECT_EQ(r5.GetTotalTimeStamp(), 10000u);
    EXPECT_EQ(r5.GetFlvFileName(), "main.flv");

    CXmlReader r3;
    ASSERT_EQ(r3.Parse(IndexOf("R3"), 0, 1, 0), RV_OK);
    EXPECT_EQ(r3.GetAudioType(), 11u);
    EXPECT_EQ(r3.IsNoVideo(), 1);
    EXPECT_EQ(r3.HaveVideo(0, 0), 0);

    // The HLS recording names no chat file: with a record id its chat comes from the service.
    CXmlReader r4;
    ASSERT_EQ(r4.Parse(IndexOf("R4"), 1, 0, 1), RV_OK);
    EXPECT_EQ(r4.GetHlsFileName(), "hls/video.m3u8");
    EXPECT_EQ(r4.GetHlsAudioOnlyFileName(), "hlsaudio/audio.m3u8");
    EXPECT_EQ(r4.IsChatFileNamed(), 0);
    EXPECT_EQ(r4.GetChatFileName(), "");
    EXPECT_NE(r4.GetStartTime(), 0);
    EXPECT_EQ(r4.GetEndTime() - r4.GetStartTime(), 40);
    EXPECT_EQ(CountKinds(r4)[DATA_ANNOTATION], 1);

    CXmlReader r6;
    ASSERT_EQ(r6.Parse(IndexOf("R6"), 0, 1, 0), RV_OK);
    std::string tag, start;
    // Works on the text of the index and needs no reader object, so the start time can be looked
    // at before anything is parsed.
    ASSERT_TRUE(CXmlReader::GetConfStartTag(mxtest::ReadFileText(IndexOf("R6")), tag));
    ASSERT_EQ(CXmlReader::GetAttribute(tag, "starttime", start), RV_OK);
    // Year-first dates with leading zeros sort as text the way they sort as dates: "2014-12-31" is
    // below "2015-01-01" at its fourth character.
    EXPECT_LE(start, "2015-01-01");  // old: the FLV reader plays it though it names a playlist
    EXPECT_EQ(r6.GetHlsFileName(), "hls/video.m3u8");
}

}  // namespace
