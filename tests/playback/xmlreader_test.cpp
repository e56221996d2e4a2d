#include "playback/index/xmlreader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/logcapture.h"
#include "support/peer.h"

namespace {

const char kHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// An index written into a fresh folder, with optional side files.
class IndexDir {
public:
    IndexDir() : m_dir(mxtest::TempDir("xmlreader")) {}
    ~IndexDir() { mxtest::RunShell("rm -rf '" + m_dir + "'"); }
    std::string Write(const std::string& name, const std::string& text) const {
        std::ofstream(m_dir + "/" + name, std::ios::binary) << text;
        return m_dir + "/" + name;
    }
    std::string Index(const std::string& conf, const std::string& modules) const {
        return Write("record.xml", kHead + conf + "\n" + modules + "</conf>\n");
    }
    const std::string& Dir() const { return m_dir; }

private:
    std::string m_dir;
};

const char kConf[] = "<conf duration=\"60\" flv=\"main.flv\">";

std::vector<const CDataTimeStampPair*> Items(const CXmlReader& r, int type) {
    std::vector<const CDataTimeStampPair*> out;
    for (const auto& e : r.GetDataMap())
        if (e.second.m_dataInfo->m_nDataType == type)
            out.push_back(&e.second);
    return out;
}

TEST(XmlScanner, GetAttributeTakesNamesOnlyWhereAnAttributeStarts) {
    struct Case {
        const char* element;
        const char* name;
        RvResult rv;
        const char* value;
    } cases[] = {
        {"<conf mobilenormal=\"m.xml\" duration=\"5\"", "normal", RV_ERROR_NOT_FOUND, "unchanged"},
        {"<conf mobilenormal=\"m.xml\" normal=\"n.xml\"", "normal", RV_OK, "n.xml"},
        {"<conf subflv=\"s.flv\" flv=\"m.flv\"", "flv", RV_OK, "m.flv"},
        {"<conf flvstarttimestamp=\"2\" flv=\"m.flv\"", "flv", RV_OK, "m.flv"},
        {"<conf\tflv  =\"tab.flv\"", "flv", RV_OK, "tab.flv"},
        {"<conf\nflv='single.flv'", "flv", RV_OK, "single.flv"},
        {"<conf flv=\"\"", "flv", RV_OK, ""},
        {"<conf flv=\"open", "flv", RV_ERROR_NOT_FOUND, "unchanged"},
        {"<conf flv=open", "flv", RV_ERROR_NOT_FOUND, "unchanged"},
        {"<conf flv", "flv", RV_ERROR_NOT_FOUND, "unchanged"},
        {"<conf title=\"flv=x\" flv=\"y\"", "flv", RV_OK, "y"},
        // Values are verbatim, entities included; the first quote after the name opens.
        {"<page title=\"a &amp; b\"", "title", RV_OK, "a &amp; b"},
        {"<page id='1\" x=\"2\"", "id", RV_OK, " x="},
    };
    for (const Case& c : cases) {
        std::string value = "unchanged";
        EXPECT_EQ(CXmlReader::GetAttribute(c.element, c.name, value), c.rv) << c.element;
        EXPECT_EQ(value, c.value) << c.element;
    }
}

TEST(XmlScanner, GetElementModes) {
    struct Case {
        const char* text;
        const char* name;
        int mode;
        RvResult rv;
        const char* element;
    } cases[] = {
        {"x<a k=\"1\"/><a k=\"2\"/>", "a", 0, RV_OK, "<a k=\"1\"/>"},
        {"<a>1</a><a>2</a>", "a", 1, RV_OK, "<a>1</a>"},
        {"<a k=\"1\"/><a>2</a>", "a", 2, RV_OK, "<a k=\"1\"/>"},
        {"<a>1</a>", "a", 2, RV_OK, "<a>1</a>"},
        // The closing mark of a later element does not close an earlier open one in mode 1...
        {"<a k=\"1\"><a>2</a>", "a", 1, RV_OK, "<a k=\"1\"><a>2</a>"},
        // ...and the opening mark matches longer names too.
        {"<ab/><a/>", "a", 0, RV_OK, "<ab/>"},
        {"<b/>", "a", 2, RV_ERROR_NOT_FOUND, ""},
        {"<a k=\"1\">", "a", 1, RV_ERROR_NOT_FOUND, ""},
        {"<a k=\"1\">", "a", 2, RV_ERROR_NOT_FOUND, ""},
    };
    for (const Case& c : cases) {
        std::string element;
        size_t next = 0;
        EXPECT_EQ(CXmlReader::GetElement(c.text, 0, c.name, c.mode, element, next), c.rv) << c.text;
        EXPECT_EQ(element, c.element) << c.text;
        if (c.rv == RV_OK) {
            EXPECT_EQ(next, std::string(c.text).find(c.element) + element.size());
        }
    }
}

TEST(XmlReaderHeader, AttributesOfTheConfStartTag) {
    IndexDir dir;
    CXmlReader r;
    ASSERT_EQ(
        r.Parse(
            dir.Index(
                "<conf duration=\"12.3456\" novideo=\"true\" starttime=\"2015-03-01 10:00:00\" "
                "videoheight=\"240\" videowidth=\"320\" flv=\"a.flv\" ver=\"0\" "
                "flvstarttimestamp=\"0.0015\" audiocodec=\"11\" livetextfile=\"live.txt\" "
                "annofile=\"anno.xml\" chatfile=\"c.xml\" hls=\"v.m3u8\" hlsaudioonly=\"a.m3u8\" "
                "continue=\"false\" subflv=\"s.flv\">",
                "<module name=\"photo\"><photo file=\"p.jpg\" starttime=\"2014-01-01\" hls=\"x\"/>"
                "</module>\n"),
            0, 0, 1),
        RV_OK);
    EXPECT_EQ(r.GetTotalTimeStamp(), 12346u);
    EXPECT_EQ(r.IsNoVideo(), 1);
    EXPECT_EQ(r.GetStartTime(), 1425204000);  // TZ=UTC
    EXPECT_EQ(r.GetEndTime(), 1425204000 + 12);
    EXPECT_EQ(r.GetVideoHeight(), 240u);
    EXPECT_EQ(r.GetVideoWidth(), 320u);
    EXPECT_EQ(r.GetFlvFileName(), "a.flv");
    EXPECT_EQ(r.GetFlvStartTimeStamp(), 1u);
    EXPECT_EQ(r.GetAudioType(), 11u);
    EXPECT_EQ(r.GetExtraFiles().front(), "live.txt");
    EXPECT_EQ(r.GetAnnoFileName(), "anno.xml");  // no such file: kept for a later download
    EXPECT_EQ(r.GetChatFileName(), "c.xml");
    EXPECT_EQ(r.IsChatFileNamed(), 1);
    EXPECT_EQ(r.GetHlsFileName(), "v.m3u8");
    EXPECT_EQ(r.GetHlsAudioOnlyFileName(), "a.m3u8");
    EXPECT_EQ(r.IsContinue(), 0);
    EXPECT_EQ(r.GetSubFlvFileName(), "s.flv");
    EXPECT_EQ(r.GetSubFlvStartTimeStamp(), 0xFFFFFFFFu);
    EXPECT_EQ(r.GetRedirectName(), "");
}

TEST(XmlReaderHeader, RulesTable) {
    struct Case {
        const char* conf;
        RvResult rv;
        const char* flv;
        uint32_t duration;
        uint32_t flvStart;
        const char* redirect;
    } cases[] = {
        {"<conf normal=\"real.xml\" duration=\"5\" flv=\"a.flv\">", RV_OK, "", 0, 0, "real.xml"},
        {"<conf mobilenormal=\"m.xml\" duration=\"5\" flv=\"a.flv\">", RV_OK, "a.flv", 5000, 0, ""},
        {"<conf flv=\"a.flv\">", RV_ERROR_NOT_FOUND, "a.flv", 0, 0, ""},
        {"<conf duration=\"5\">", RV_ERROR_FAILURE, "", 5000, 0, ""},
        {"<conf duration=\"5\" flv=\"a.flv\" ver=\"2\" flvstarttimestamp=\"3\">", RV_OK, "", 5000,
         0, ""},
        {"<conf duration=\"5\" flv=\"a.flv\" ver=\"5\">", RV_OK, "", 5000, 0, ""},
        {"<conf duration=\"5\" flv=\"a.flv\" ver=\"3\">", RV_OK, "a.flv", 5000, 0, ""},
        {"<conf duration=\"5\" flv=\"a.flv\" ver=\"0\" flvstarttimestamp=\"2.5\">", RV_OK, "a.flv",
         5000, 2500, ""},
        // The first attribute that is followed by "=" wins, so "subflv" never stands for "flv".
        {"<conf duration=\"5\" subflv=\"s.flv\" flv=\"a.flv\">", RV_OK, "a.flv", 5000, 0, ""},
        // Names from the index stay inside the recording folder.
        {"<conf duration=\"5\" flv=\"/etc/passwd\">", RV_ERROR_FAILURE, "", 5000, 0, ""},
        {"<conf duration=\"5\" flv=\"../x.flv\">", RV_ERROR_FAILURE, "", 5000, 0, ""},
        {"<conf normal=\"../../other/x.xml\" duration=\"5\" flv=\"a.flv\">", RV_OK, "a.flv", 5000,
         0, ""},
        {"<index duration=\"1\">", RV_ERROR_NOT_FOUND, "", 0, 0, ""},
    };
    for (const Case& c : cases) {
        IndexDir dir;
        CXmlReader r;
        std::string log;
        RvResult rv = 0;
        log = mxtest::Logged([&] { rv = r.Parse(dir.Index(c.conf, ""), 0, 0, 0); });
        EXPECT_EQ(rv, c.rv) << c.conf;
        if (c.rv != RV_OK && c.rv != RV_ERROR_FAILURE)
            continue;
        EXPECT_EQ(r.GetFlvFileName(), c.flv) << c.conf;
        EXPECT_EQ(r.GetTotalTimeStamp(), c.duration) << c.conf;
        EXPECT_EQ(r.GetFlvStartTimeStamp(), c.flvStart) << c.conf;
        EXPECT_EQ(r.GetRedirectName(), c.redirect) << c.conf;
        if (c.rv == RV_OK && !*c.redirect) {
            EXPECT_EQ(r.GetChatFileName(), "") << c.conf;  // no chat.xml beside it
        }
        if (std::string(c.conf).find("..") != std::string::npos ||
            std::string(c.conf).find("/etc") != std::string::npos) {
            EXPECT_NE(log.find("WARN"), std::string::npos) << c.conf;
        }
    }
    // Missing duration and version 0 without a name are assertions as well.
    IndexDir dir;
    CXmlReader r;
    EXPECT_TRUE(mxtest::HasAssert(
        mxtest::Logged([&] { r.Parse(dir.Index("<conf flv=\"a\">", ""), 0, 0, 0); }),
        "RV_SUCCEEDED(rv)"));
    EXPECT_TRUE(mxtest::HasAssert(
        mxtest::Logged([&] { r.Parse(dir.Index("<conf duration=\"1\">", ""), 0, 0, 0); }),
        "!m_flvfilename.empty()"));
    // A start tag that never closes runs to the end of the text.
    std::string log = mxtest::Logged([&] {
        EXPECT_EQ(r.Parse(dir.Write("open.xml", "<conf duration=\"1\" flv=\"a.flv\""), 0, 0, 0),
                  RV_OK);
    });
    EXPECT_TRUE(mxtest::HasAssert(log, "nEnd != CStringWrapper::npos"));
    EXPECT_EQ(r.GetHeaderText(), "<conf duration=\"1\" flv=\"a.flv\"");
}

TEST(XmlReaderHeader, TimesAndOptionalAttributes) {
    struct Case {
        const char* attrs;
        long long start, end;
        uint32_t subStart;
        uint32_t audio;
        uint8_t cont;
    } cases[] = {
        {"duration=\"3600\" starttime=\"2015-03-01 10:00:00\"", 1425204000, 1425207600, 0xFFFFFFFF,
         2, 1},
        {"duration=\"3600\" endtime=\"2015-03-01 10:00:00\"", 0, 0, 0xFFFFFFFF, 2, 1},
        {"duration=\"10\" starttime=\"2015-03-01 10:00:00\" endtime=\"2015-03-01 11:00:00\"",
         1425204000, 1425207600, 0xFFFFFFFF, 2, 1},
        {"duration=\"10\" subflv=\"s.flv\" subflvstarttimestamp=\"2.0015\" continue=\"no\"", 0, 0,
         2001, 2, 1},
        {"duration=\"10\" subflvstarttimestamp=\"2\" audiocodec=\"10\" continue=\"false\"", 0, 0,
         0xFFFFFFFF, 10, 0},
    };
    for (const Case& c : cases) {
        IndexDir dir;
        CXmlReader r;
        ASSERT_EQ(
            r.Parse(dir.Index(std::string("<conf ") + c.attrs + " flv=\"a.flv\">", ""), 0, 0, 0),
            RV_OK);
        EXPECT_EQ(r.GetStartTime(), c.start) << c.attrs;
        EXPECT_EQ(r.GetEndTime(), c.end) << c.attrs;
        EXPECT_EQ(r.GetSubFlvStartTimeStamp(), c.subStart) << c.attrs;
        EXPECT_EQ(r.GetAudioType(), c.audio) << c.attrs;
        EXPECT_EQ(r.IsContinue(), c.cont) << c.attrs;
    }
}

TEST(XmlReaderParse, FailuresOfTheFileAndTheModuleScan) {
    IndexDir dir;
    struct Case {
        std::string path;
        RvResult rv;
    } cases[] = {
        {"", RV_ERROR_WRONG_STATUS},
        {dir.Dir() + "/missing.xml", RV_ERROR_INVALID_ARG},
        {dir.Write("empty.xml", ""), RV_ERROR_INVALID_ARG},
        {dir.Write("noname.xml", std::string(kConf) + "<module x=\"1\"></module></conf>"),
         RV_ERROR_NOT_FOUND},
        {dir.Write("noend.xml", std::string(kConf) +
                                    "<module name=\"lottery\"><lottery timestamp=\"1\" cmd=\"2\">"),
         RV_ERROR_WRONG_STATUS},
        {dir.Write("unknown.xml",
                   std::string(kConf) +
                       "<module name=\"quiz\"><command timestamp=\"1\">x</command></module>"),
         RV_ERROR_FAILURE},
        {dir.Write("unknown2.xml",
                   std::string(kConf) + "<module name=\"quiz\"><item timestamp=\"1\"/></module>"),
         RV_OK},
        {dir.Write(
             "notime.xml",
             std::string(kConf) + "<module name=\"vote\"><command id=\"1\">x</command></module>"),
         RV_ERROR_FAILURE},
    };
    for (const Case& c : cases) {
        CXmlReader r;
        std::string log =
            mxtest::Logged([&] { EXPECT_EQ(r.Parse(c.path, 1, 0, 0), c.rv) << c.path; });
        if (c.path.empty()) {
            EXPECT_TRUE(mxtest::HasAssert(log, "filename.length() > 0"));
        }
    }
}

TEST(XmlReaderModules, TimestampsOfItems) {
    IndexDir dir;
    CXmlReader r;
    ASSERT_EQ(
        r.Parse(dir.Index(
                    "<conf duration=\"60\" videoheight=\"480\" videowidth=\"640\" flv=\"m.flv\">",
                    "<module name=\"document\">"
                    "<document id=\"1\" name=\"A\" type=\"3\" timestamp=\"5\"></document>"
                    "<document id=\"2\" name=\"B\" type=\"4\" timestamp=\"5\"></document></module>"
                    "<module name=\"lottery\"><lottery timestamp=\"5\" cmd=\"7\" info=\"i\"/>"
                    "<lottery cmd=\"8\"/></module>"
                    "<module name=\"as\"><screen width=\"800\" height=\"600\" fps=\"5\" "
                    "timestamp=\"10\" "
                    "stop=\"20\"/><screen width=\"1\" height=\"1\" timestamp=\"30\" "
                    "stop=\"31\"/></module>"
                    "<module name=\"videoparam\"><videoparam timestamp=\"2\" width=\"320\" "
                    "height=\"240\"/>"
                    "</module>"
                    "<module name=\"layout\"><layout timestamp=\"6\"/></module>"
                    "<module name=\"browser\"><url timestamp=\"7\"><![CDATA[http://a/b]]></url>"
                    "<url timestamp=\"8\"><![CDATA[http://open</url></module>"
                    "<module name=\"recordpause\"><pause timestamp=\"1\"/></module>"),
                0, 0, 0),
        RV_OK);
    const auto& map = r.GetDataMap();
    // Equal start times: file order, one millisecond apart, each keeping its start.
    ASSERT_TRUE(map.count(5000) && map.count(5001) && map.count(5002));
    EXPECT_EQ(map.at(5000).m_dataInfo->m_strInfo, "A");
    EXPECT_EQ(map.at(5001).m_dataInfo->m_strInfo, "B");
    EXPECT_EQ(map.at(5001).m_dwStart, 5000u);
    EXPECT_EQ(static_cast<CDocDataInfo*>(map.at(5001).m_dataInfo)->m_wDocType, 4);
    EXPECT_EQ(map.at(5002).m_dataInfo->m_nDataType, DATA_LOTTERY);
    EXPECT_EQ(map.at(5002).m_dataInfo->m_dwID, 7u);
    EXPECT_EQ(map.at(5002).m_dataInfo->m_strInfo, "i");
    EXPECT_EQ(Items(r, DATA_LOTTERY).size(), 1u);  // the element without "timestamp" makes nothing

    // A sharing window from 10 to 20 s is [10000, 19999]; the element without fps makes nothing.
    ASSERT_EQ(r.GetASTimes().size(), 1u);
    EXPECT_EQ(r.GetASTimes().front().m_dwStop, 19999u);
    ASSERT_EQ(map.at(10000).m_dataInfo->m_nDataType, DATA_AS_START);
    EXPECT_EQ(static_cast<CVideoDataInfo*>(map.at(10000).m_dataInfo)->m_dwFrameRate, 5u);
    EXPECT_EQ(map.at(19999).m_dataInfo->m_nDataType, DATA_AS_STOP);
    uint32_t width = 0, height = 0;
    EXPECT_EQ(r.IsInAS(10000, 1, &width), 1);
    EXPECT_EQ(r.IsInAS(15000, 2, &height), 1);
    EXPECT_EQ(r.IsInAS(19999, 1, nullptr), 0);
    EXPECT_EQ(width, 800u);
    EXPECT_EQ(height, 600u);
    EXPECT_EQ(r.HaveVideo(0, 0), 1);  // sharing means pictures even without video
    EXPECT_EQ(r.HaveVideo(1, 0), 1);

    // The header's size first (frame rate 15), then the module's element (frame rate 20).
    auto params = Items(r, DATA_VIDEO_PARAM);
    ASSERT_EQ(params.size(), 2u);
    auto* first = static_cast<CVideoDataInfo*>(params[0]->m_dataInfo);
    auto* second = static_cast<CVideoDataInfo*>(params[1]->m_dataInfo);
    EXPECT_EQ(params[0]->m_dwStart, 0u);
    EXPECT_EQ(first->m_dwWidth * 1000 + first->m_dwFrameRate, 640u * 1000 + 15);
    EXPECT_EQ(second->m_dwHeight * 1000 + second->m_dwFrameRate, 240u * 1000 + 20);

    EXPECT_EQ(map.at(6000).m_dataInfo->m_nDataType, DATA_LAYOUT);
    EXPECT_EQ(map.at(6000).m_dataInfo->m_dwID, 0u);
    auto urls = Items(r, DATA_BROWSER);
    ASSERT_EQ(urls.size(), 1u);
    EXPECT_EQ(urls[0]->m_dataInfo->m_strInfo, "http://a/b");
}

TEST(XmlReaderModules, KeysPastTheLastGoOnFromZero) {
    IndexDir dir;
    CXmlReader r;
    // Times beyond the 32-bit range are the last millisecond; no item is lost.
    ASSERT_EQ(r.Parse(dir.Index(kConf,
                                "<module name=\"lottery\"><lottery timestamp=\"0\" cmd=\"1\"/>"
                                "<lottery timestamp=\"99999999\" cmd=\"2\"/>"
                                "<lottery timestamp=\"99999999\" cmd=\"3\"/>"
                                "<lottery timestamp=\"-5\" cmd=\"4\"/></module>"),
                      0, 0, 0),
              RV_OK);
    std::vector<std::string> keys;
    for (const auto& e : r.GetDataMap())
        keys.push_back(std::to_string(e.first) + ":" + std::to_string(e.second.m_dataInfo->m_dwID));
    EXPECT_EQ(keys, (std::vector<std::string>{"0:1", "1:3", "2:4", "4294967295:2"}));
}

TEST(XmlReaderModules, ItemsCrowdingOneMomentTakeTheNextFreeKeys) {
    // Each item takes the first key from its start on that no earlier item holds: past a whole
    // run of taken keys, and joining the runs on either side of the key it takes.
    const int ms[] = {5, 5, 7, 5, 6, 9, 8, 7, 3, 4, 3, 20, 12};
    std::string module = "<module name=\"lottery\">";
    for (size_t i = 0; i < sizeof ms / sizeof ms[0]; ++i)
        module += "<lottery timestamp=\"0.0" + std::string(ms[i] < 10 ? "0" : "") +
                  std::to_string(ms[i]) + "\" cmd=\"" + std::to_string(i + 1) + "\"/>";
    IndexDir dir;
    CXmlReader r;
    ASSERT_EQ(r.Parse(dir.Index(kConf, module + "</module>"), 0, 0, 0), RV_OK);
    std::vector<std::string> keys;
    for (const auto& e : r.GetDataMap())
        keys.push_back(std::to_string(e.first) + ":" + std::to_string(e.second.m_dataInfo->m_dwID) +
                       "@" + std::to_string(e.second.m_dwStart));
    EXPECT_EQ(keys, (std::vector<std::string>{"3:9@3", "4:10@4", "5:1@5", "6:2@5", "7:3@7", "8:4@5",
                                              "9:5@6", "10:6@9", "11:7@8", "12:8@7", "13:11@3",
                                              "14:13@12", "20:12@20"}));
}

TEST(XmlReaderModules, EmptyModuleTakesTheNextModulesEnd) {
    IndexDir dir;
    CXmlReader r;
    ASSERT_EQ(
        r.Parse(dir.Index(kConf,
                          "<module name=\"recordpause\"/>\n<module name=\"document\">"
                          "<document id=\"1\" name=\"A\" type=\"1\" timestamp=\"0\"></document>"
                          "</module>"),
                0, 0, 0),
        RV_OK);
    EXPECT_TRUE(r.GetDataMap().empty());
    CXmlReader alone;
    ASSERT_EQ(alone.Parse(dir.Index(kConf, "<module name=\"recordpause\"/>\n"), 0, 0, 0), RV_OK);
}

TEST(XmlReaderModules, PagesAnimationsAndFileNames) {
    const std::string doc =
        "<module name=\"document\"><document id=\"5\" name=\"D\" type=\"1\" timestamp=\"0\">"
        "<page id=\"1\" title=\"One\" thumb=\"t1.jpg\" content=\"1.swf\" hls=\"1.png\" "
        "text=\"1.txt\" height=\"480\" "
        "width=\"640\" starttimestamp=\"0\" stoptimestamp=\"10\" speedup=\"true\" step=\"3\" "
        "url=\"http://u\"/>"
        "<page id=\"2\" title=\"Two\" content=\"/etc/passwd\" hls=\"sub/../../x.png\" "
        "thumb=\"a\\b.jpg\" "
        "starttimestamp=\"10\" stoptimestamp=\"20\"/></document></module>";
    const std::string anim =
        "<module name=\"animationsetting\"><docpage docid=\"5\" pageid=\"1\"><slide "
        "type=\"FadeIn\"/></docpage>"
        "<docpage docid=\"5\" pageid=\"1\"><slide type=\"Second\"/></docpage></module>";
    struct Case {
        bool animFirst;
        uint8_t bySwf;
        const char* file1;
    } cases[] = {{true, 1, "1.swf"}, {false, 0, "1.png"}};
    for (const Case& c : cases) {
        IndexDir dir;
        CXmlReader r;
        std::string log = mxtest::Logged([&] {
            ASSERT_EQ(
                r.Parse(dir.Index(kConf, c.animFirst ? anim + doc : doc + anim), 0, c.bySwf, 0),
                RV_OK);
        });
        auto items = Items(r, DATA_PAGE);
        ASSERT_EQ(items.size(), 2u);
        const auto* p1 = static_cast<const CPageDataInfo*>(items[0]->m_dataInfo);
        EXPECT_EQ(items[0]->m_strFile, c.file1);
        EXPECT_EQ(p1->m_dwID, 1u);
        EXPECT_EQ(p1->m_strInfo, "One");
        EXPECT_EQ(p1->m_strThumb, "t1.jpg");
        EXPECT_EQ(p1->m_dwHeight * 10000 + p1->m_dwWidth, 480u * 10000 + 640);
        EXPECT_EQ(p1->m_bSpeedUp, 1);
        EXPECT_EQ(p1->m_wStep, 3);
        EXPECT_EQ(p1->m_strURL, "http://u");
        EXPECT_EQ(items[0]->m_dwStop, 10000u);
        // The first slide wins, and only documents read after the animation module get it.
        EXPECT_EQ(p1->m_strAnimation,
                  c.animFirst
                      ? "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><slide type=\"FadeIn\"/>"
                      : "");
        // Names that leave the folder are refused (logged), and the page counts as without a file.
        const auto* p2 = static_cast<const CPageDataInfo*>(items[1]->m_dataInfo);
        EXPECT_EQ(items[1]->m_strFile, "");
        EXPECT_EQ(p2->m_strThumb, "");
        EXPECT_NE(log.find("WARN"), std::string::npos);
        EXPECT_EQ(r.GetExtraFiles(), std::list<std::string>{"1.txt"});
    }
    // A document without an id gets the tick count as its id.
    IndexDir dir;
    CXmlReader r;
    ASSERT_EQ(
        r.Parse(dir.Index(kConf,
                          "<module name=\"document\"><document id=\"0\" name=\"N\" type=\"1\" "
                          "timestamp=\"0\"></document></module>"),
                0, 0, 0),
        RV_OK);
    EXPECT_NE(Items(r, DATA_DOCUMENT)[0]->m_dataInfo->m_dwID, 0u);
}

TEST(XmlReaderModules, PhotosKeysAndVotes) {
    const std::string modules =
        "<module name=\"photo\"><photo file=\"p.jpg\" width=\"16\" height=\"9\" starttime=\"1\" "
        "stoptime=\"4\"/>"
        "<photo file=\"../p.jpg\" width=\"1\" height=\"1\" starttime=\"1\" stoptime=\"4\"/>"
        "<photo file=\"q.jpg\" width=\"1\" starttime=\"1\" stoptime=\"4\"/></module>"
        "<module name=\"videokey\"><videokey timestamp=\"0.7\" filepos=\"100\" isconfig=\"1\"/>"
        "<videokey timestamp=\"2\" filepos=\"200\"/><videokey filepos=\"300\"/></module>"
        "<module name=\"vote\"><command id=\"1\" timestamp=\"3\"><q>?</q></command></module>"
        "<module name=\"survey\"><command id=\"2\" timestamp=\"3\"><s/></command></module>"
        "<module name=\"document action\"><command id=\"3\" timestamp=\"4\" "
        "frameIdx=\"2\"/></module>"
        "<module name=\"chat\"><chat timestamp=\"5\"><ems><![CDATA[hi]]></ems></chat></module>";
    for (uint8_t voteSurvey : {0, 1}) {
        IndexDir dir;
        CXmlReader r;
        ASSERT_EQ(r.Parse(dir.Index(kConf, modules), voteSurvey, 0, 0), RV_OK);
        auto photos = Items(r, DATA_PHOTO);
        ASSERT_EQ(photos.size(), 1u);
        EXPECT_EQ(photos[0]->m_strFile, "p.jpg");
        EXPECT_EQ(static_cast<CPhotoDataInfo*>(photos[0]->m_dataInfo)->m_wWidth, 16);
        EXPECT_EQ(photos[0]->m_dwStop, 4000u);
        EXPECT_EQ(r.GetExtraFiles(), std::list<std::string>{"p.jpg"});
        // Key-frame times go through single precision: 0.7 s is 699 ms.
        ASSERT_EQ(r.GetVideoKeys().size(), 2u);
        EXPECT_EQ(r.GetVideoKeys().front().m_dwTimeStamp, 699u);
        EXPECT_EQ(r.GetVideoKeys().front().m_bConfig, 1);
        EXPECT_EQ(r.GetVideoKeys().back().m_dwPos, 200u);
        EXPECT_EQ(r.GetVideoKeys().back().m_bConfig, 2);
        EXPECT_EQ(Items(r, DATA_VOTE).size(), voteSurvey ? 1u : 0u);
        EXPECT_EQ(Items(r, DATA_SURVEY).size(), voteSurvey ? 1u : 0u);
        if (voteSurvey) {
            EXPECT_EQ(Items(r, DATA_VOTE)[0]->m_dataInfo->m_strInfo,
                      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><module name=\"vote\">"
                      "<command id=\"1\" timestamp=\"3\"><q>?</q></command></module>");
        }
        auto actions = Items(r, DATA_ACTION);
        ASSERT_EQ(actions.size(), 1u);
        EXPECT_EQ(actions[0]->m_dataInfo->m_strInfo,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><module name=\"document action\">"
                  "<command id=\"3\" timestamp=\"4\" frameIdx=\"2\"/></module>");
        auto chats = Items(r, DATA_CHAT);
        ASSERT_EQ(chats.size(), 1u);
        EXPECT_EQ(chats[0]->m_dataInfo->m_strInfo,
                  "<module name=\"chat\"><chat "
                  "timestamp=\"5\"><ems><![CDATA[hi]]></ems></chat></module>");
    }
}

TEST(XmlReaderModules, MultiRecordParts) {
    IndexDir dir;
    CXmlReader r;
    ASSERT_EQ(
        r.Parse(
            dir.Index(
                "<conf duration=\"30\" ver=\"2\">",
                "<module name=\"videokey\"><videokey timestamp=\"9\" filepos=\"9\"/></module>"
                "<module name=\"multirecord\">"
                "<multirecord starttimestamp=\"0\" stoptimestamp=\"10\" "
                "multimedia=\"p1.flv\"><videokeys>"
                "<videokey timestamp=\"0\" filepos=\"13\" isconfig=\"1\"/>"
                "<videokey timestamp=\"2\" filepos=\"500\" "
                "isconfig=\"0\"/></videokeys></multirecord>"
                "<multirecord starttimestamp=\"10\" stoptimestamp=\"10.4\" duration=\"0.5\" "
                "multimedia=\"short.flv\"/>"
                "<multirecord starttimestamp=\"10\" stoptimestamp=\"20\" "
                "multimedia=\"p2.flv\"><audioindexs>"
                "<audioindex timestamp=\"1\" filepos=\"40\"/></audioindexs></multirecord>"
                "<multirecord starttimestamp=\"20\" stoptimestamp=\"30\" multimedia=\"/abs.flv\"/>"
                "<multirecord starttimestamp=\"20\" stoptimestamp=\"30\" multimedia=\"p3.flv\"/>"
                "</module>"),
            0, 0, 0),
        RV_OK);
    std::vector<CSubRecord*> parts;
    for (const auto& p : r.GetSubRecords()) parts.push_back(p.Get());
    ASSERT_EQ(parts.size(), 3u);
    // The key-frame list of the earlier "videokey" module goes into the first part with video.
    ASSERT_EQ(parts[0]->m_videoKeys.size(), 3u);
    EXPECT_EQ(parts[0]->m_videoKeys.front().m_dwPos, 9u);
    EXPECT_EQ(parts[0]->m_videoKeys.back().m_dwPos, 500u);
    EXPECT_EQ(parts[0]->m_bHaveVideo, 1);
    EXPECT_EQ(parts[1]->m_strFlvName, "p2.flv");
    EXPECT_EQ(parts[1]->m_bHaveVideo, 0);
    ASSERT_EQ(parts[1]->m_videoKeys.size(), 1u);
    EXPECT_EQ(parts[1]->m_videoKeys.front().m_dwTimeStamp, 1000u);
    EXPECT_TRUE(parts[2]->m_videoKeys.empty());
    EXPECT_TRUE(r.GetVideoKeys().empty());
    std::vector<std::string> files;
    r.GetMultiMediaFiles(files);
    EXPECT_EQ(files, (std::vector<std::string>{"p1.flv", "p2.flv", "p3.flv"}));
    int index = -1;
    EXPECT_EQ(r.QuerySubRecordByTimeStamp(10000, &index),
              parts[0]);  // a shared bound: the first part
    EXPECT_EQ(index, 0);
    EXPECT_EQ(r.QuerySubRecordByTimeStamp(15000, &index), parts[1]);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(r.QuerySubRecordByTimeStamp(30001, &index), nullptr);
    EXPECT_EQ(r.SubHaveVideo(9999), 1);
    EXPECT_EQ(r.SubHaveVideo(10000), 0);
    EXPECT_TRUE(
        mxtest::HasAssert(mxtest::Logged([&] { EXPECT_EQ(r.SubHaveVideo(30000), 0); }), "FALSE"));
}

TEST(XmlReaderModules, AnnotationGroups) {
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><module name=\"annotation\">";
    IndexDir dir;
    dir.Write(
        "anno.xml",
        std::string(kHead) +
            "<module name=\"annotation\">"
            "<command id=\"1\" timestamp=\"1.0\" flag=\"begin\" type=\"pen\"><p>a</p></command>"
            "<command id=\"2\" timestamp=\"1.5\" flag=\"move\"><p>b</p><p>c</p></command>"
            "<command id=\"3\" timestamp=\"2.0\" flag=\"end\"><p>d</p></command>"
            "<command id=\"4\" timestamp=\"2.5\" type=\"text\"><x/></command>"
            "<command id=\"5\" timestamp=\"2.6\" flag=\"end\"><p>lost</p></command>"
            "<command id=\"6\" timestamp=\"3.0\" flag=\"begin\"><p>e</p></command>"
            "<command id=\"7\" timestamp=\"3.5\" flag=\"move\"><p>f</p></command>"
            "</module>");
    CXmlReader r;
    ASSERT_EQ(r.Parse(dir.Index("<conf duration=\"9\" flv=\"m.flv\" annofile=\"anno.xml\">", ""), 0,
                      0, 0),
              RV_OK);
    auto anns = Items(r, DATA_ANNOTATION);
    ASSERT_EQ(anns.size(), 2u);
    EXPECT_EQ(anns[0]->m_dwStart, 2000u);
    EXPECT_EQ(
        anns[0]->m_dataInfo->m_strInfo,
        head +
            "<command id=\"1\" timestamp=\"1.0\"  type=\"pen\"><p>a</p><p>b</p><p>c</p><p>d</p>"
            "</command></module>");
    EXPECT_EQ(anns[1]->m_dwStart, 2500u);
    EXPECT_EQ(anns[1]->m_dataInfo->m_strInfo,
              head +
                  "<command id=\"4\" timestamp=\"2.5\" type=\"text\"><x/></command>"
                  "</module>");
    EXPECT_EQ(r.GetAnnoFileName(), "");
    // Read once: a second notice changes nothing.
    r.NotifyFileDownload(dir.Dir() + "/anno.xml");
    EXPECT_EQ(Items(r, DATA_ANNOTATION).size(), 2u);
}

TEST(XmlReaderModules, AnnotationBeginFinishesThePendingGroup) {
    IndexDir dir;
    CXmlReader r;
    ASSERT_EQ(r.Parse(dir.Index(kConf,
                                "<module name=\"annotation\">"
                                "<command timestamp=\"1\" flag=\"begin\"><p>a</p></command>"
                                "<command timestamp=\"4\" flag=\"begin\"><p>b</p></command>"
                                "<command timestamp=\"5\" flag=\"begin\"><p>c</p>\n</command>"
                                "<command timestamp=\"6\" flag=\"begin\"><q/></command>"
                                "<command timestamp=\"7\" flag=\"end\"><p>d</p></command>"
                                "</module>"),
                      0, 0, 0),
              RV_OK);
    auto anns = Items(r, DATA_ANNOTATION);
    ASSERT_EQ(anns.size(), 3u);
    EXPECT_EQ(anns[0]->m_dwStart, 4000u);
    EXPECT_NE(anns[0]->m_dataInfo->m_strInfo.find("<p>a</p></command></module>"),
              std::string::npos);
    EXPECT_EQ(anns[1]->m_dwStart, 5000u);
    EXPECT_EQ(anns[2]->m_dwStart, 7000u);
    EXPECT_NE(anns[2]->m_dataInfo->m_strInfo.find("<p>c</p><p>d</p></command>"), std::string::npos);
}

// Pages at [0,10), [10,20), [20,30) s with items between, for the cursor and page queries.
const char kTimeline[] =
    "<module name=\"document\"><document id=\"7\" name=\"D\" type=\"2\" timestamp=\"0\">"
    "<page id=\"1\" title=\"P1\" hls=\"1.png\" thumb=\"t1.jpg\" starttimestamp=\"0\" "
    "stoptimestamp=\"10\"/>"
    "<page id=\"2\" title=\"P2\" hls=\"2.png\" starttimestamp=\"10\" stoptimestamp=\"20\"/>"
    "</document><document id=\"8\" name=\"E\" type=\"3\" timestamp=\"20\">"
    "<page id=\"1\" title=\"Q1\" hls=\"3.png\" starttimestamp=\"20\" stoptimestamp=\"24\"/>"
    "<page id=\"1\" title=\"again\" hls=\"3.png\" starttimestamp=\"30\" stoptimestamp=\"40\"/>"
    "</document></module>"
    "<module name=\"annotation\"><command timestamp=\"12\"><a/></command><command "
    "timestamp=\"15\"><b/></command>"
    "</module>"
    "<module name=\"as\"><screen width=\"8\" height=\"6\" fps=\"1\" timestamp=\"24\" "
    "stop=\"26\"/></module>"
    "<module name=\"photo\"><photo file=\"ph.jpg\" width=\"1\" height=\"1\" starttime=\"11\" "
    "stoptime=\"14\"/>"
    "</module><module name=\"lottery\"><lottery timestamp=\"28\" cmd=\"1\"/></module>";

TEST(XmlReaderQueries, SeekPlacesTheCursor) {
    IndexDir dir;
    CXmlReader r;
    ASSERT_EQ(
        r.Parse(dir.Index("<conf duration=\"40\" flv=\"m.flv\" videoheight=\"2\" videowidth=\"3\">",
                          std::string(kTimeline) + "<module name=\"videoparam\"></module>"),
                0, 0, 0),
        RV_OK);
    struct Case {
        uint32_t t;
        int firstType;  // kind of the item under the cursor, -1 for the end
        uint32_t firstStart;
        uint32_t document;  // id of the document handed back, 0 for none
        bool photo;
    } cases[] = {
        {0, DATA_DOCUMENT, 0, 0, false},
        {9600, DATA_PAGE, 10000, 7, false},  // the page [0,10) ends within 500 ms: the next one
        {9400, DATA_PAGE, 0, 7, false},      // ends 600 ms later: shown again with its document
        {12000, DATA_PAGE, 10000, 7, true},
        {19600, DATA_PAGE, 20000, 8, false},
        {25000, DATA_AS_START, 24000, 0, false},  // a sharing session running at t starts again
        {27000, DATA_LOTTERY, 28000, 0, false},
        {39700, -1, 0, 0, false},
        {0xFFFFFFFF, -1, 0, 0, false},
    };
    for (const Case& c : cases) {
        CDataTimeStampPair* document = nullptr;
        r.SetDataItemTimeStamp(c.t, document);
        EXPECT_EQ(document ? document->m_dataInfo->m_dwID : 0u, c.document) << c.t;
        CDataTimeStampPair* item = nullptr;
        // Pending items come first: the video size in force, then the photo shown at t.
        if (c.t != 0) {
            ASSERT_EQ(r.GetNextDataItem(item), RV_OK);
            EXPECT_EQ(item->m_dataInfo->m_nDataType, DATA_VIDEO_PARAM) << c.t;
        }
        if (c.photo) {
            ASSERT_EQ(r.GetNextDataItem(item), RV_OK);
            EXPECT_EQ(item->m_dataInfo->m_nDataType, DATA_PHOTO) << c.t;
        }
        RvResult rv = r.GetNextDataItem(item);
        if (c.firstType < 0) {
            EXPECT_EQ(rv, RV_ERROR_NOT_FOUND) << c.t;
            continue;
        }
        ASSERT_EQ(rv, RV_OK) << c.t;
        EXPECT_EQ(item->m_dataInfo->m_nDataType, c.firstType) << c.t;
        EXPECT_EQ(item->m_dwStart, c.firstStart) << c.t;
    }
    r.MoveDataItem2(15000);
    CDataTimeStampPair* item = nullptr;
    ASSERT_EQ(r.GetNextDataItem(item), RV_OK);
    EXPECT_EQ(item->m_dwStart, 15000u);
    r.MoveDataItem2(99999);  // beyond every key: back to the first
    ASSERT_EQ(r.GetNextDataItem(item), RV_OK);
    EXPECT_EQ(item->m_dwStart, 0u);
}

TEST(XmlReaderQueries, PagesDocumentsAndFiles) {
    IndexDir dir;
    CXmlReader r;
    ASSERT_EQ(
        r.Parse(dir.Index("<conf duration=\"40\" flv=\"m.flv\" annofile=\"later.xml\">", kTimeline),
                0, 0, 1),
        RV_OK);
    std::list<CPageTimeStampPair> pages;
    r.GetPageList(pages, 0);
    std::vector<std::string> got;
    for (const auto& p : pages) got.push_back(std::to_string(p.m_dwDocID) + "/" + p.m_strFile);
    EXPECT_EQ(got, (std::vector<std::string>{"7/1.png", "7/2.png", "8/3.png", "8/3.png"}));
    pages.clear();
    r.GetPageList(pages, 25000);  // inside the third page: it, then the pages after it
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages.front().m_dwStart, 20000u);
    EXPECT_EQ(pages.back().m_dwStart, 30000u);

    std::list<CDocumentInfo*> docs;
    r.GetDocs(docs);
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(docs.front()->m_wPageNum, 2);
    EXPECT_EQ(docs.back()->m_wPageNum, 1);  // the second page 1 of document 8 is the same page
    EXPECT_EQ(docs.back()->m_pages[0].m_strInfo, "Q1");
    FreeDocumentList(docs);

    std::list<CDataTimeStampPair*> state;
    uint32_t docId = 0;
    r.GetPageAnnoList(state, 0, docId);
    EXPECT_TRUE(state.empty());
    r.GetPageAnnoList(state, 16000, docId);
    ASSERT_EQ(state.size(), 3u);
    EXPECT_EQ(docId, 7u);
    EXPECT_EQ(state.front()->m_strFile, "2.png");
    EXPECT_EQ(state.back()->m_dwStart, 15000u);

    std::string file;
    EXPECT_EQ(r.GetLastPage(10000, file), RV_OK);
    EXPECT_EQ(file, "2.png");
    EXPECT_EQ(r.GetLastPage(40000, file), RV_ERROR_NOT_FOUND);

    std::list<std::string> files;
    r.GetPageURL(files, 0, 15000);
    EXPECT_EQ(files, (std::list<std::string>{"later.xml", "1.png", "2.png"}));
    files.clear();
    r.GetPageURL(files, 5000, 30000);
    EXPECT_EQ(files, (std::list<std::string>{"2.png", "3.png"}));
    files.clear();
    r.GetPageURL(files);
    EXPECT_EQ(files,
              (std::list<std::string>{"later.xml", "1.png", "t1.jpg", "2.png", "ph.jpg", "3.png"}));

    std::string xml;
    r.GetDocXML(xml, 0);
    EXPECT_EQ(xml.substr(0, 24), "<module name=\"document\">");
    EXPECT_EQ(xml.substr(xml.size() - 9), "</module>");
    r.GetDocXML(xml, 1);
    EXPECT_EQ(xml.substr(0, 5), "<?xml");
    EXPECT_EQ(xml.substr(xml.size() - 16), "</module></conf>");
}

TEST(XmlReaderFiles, NotifyReadsOnlyTheAnnotationAndChatFiles) {
    IndexDir dir;
    CXmlReader r;
    ASSERT_EQ(
        r.Parse(
            dir.Index("<conf duration=\"40\" flv=\"m.flv\" annofile=\"a.xml\" chatfile=\"c.xml\">",
                      ""),
            0, 0, 1),
        RV_OK);
    EXPECT_EQ(r.IsNotifyFile(dir.Dir() + "/a.xml"), 1);
    EXPECT_EQ(r.IsNotifyFile(dir.Dir() + "/c.xml"), 1);
    EXPECT_EQ(r.IsNotifyFile(dir.Dir() + "/chat.xml"), 1);
    EXPECT_EQ(r.IsNotifyFile(dir.Dir() + "/page.swf"), 0);
    r.NotifyFileDownload(dir.Write("page.swf", "<command timestamp=\"1\"/>"));
    EXPECT_TRUE(r.GetDataMap().empty());
    r.NotifyFileDownload(dir.Dir() + "/a.xml");  // missing: nothing changes
    EXPECT_EQ(r.GetAnnoFileName(), "a.xml");
    dir.Write(
        "c.xml",
        "<module name=\"chat\"><chat timestamp=\"3\"><ems/></chat><chat timestamp=\"4\"></chat>"
        "</module>");
    r.NotifyFileDownload(dir.Dir() + "/c.xml");
    EXPECT_EQ(Items(r, DATA_CHAT).size(), 2u);
    EXPECT_EQ(r.GetChatFileName(), "");
    EXPECT_EQ(r.IsNotifyFile(dir.Dir() + "/c.xml"), 0);
}

}  // namespace
