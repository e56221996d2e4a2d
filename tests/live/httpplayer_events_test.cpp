// The HTTP-FLV live player's conference messages over the control channel: every module and
// ems type to its sink call, the status they change, the ejection, and the document pages
// fetched from nginx and handed over as files with their slide XML, with "anno.xml".
#include <gtest/gtest.h>

#include <fstream>

#include "httpfixture.h"
#include "support/httppeers.h"

using livetest::CHttpPlayerTest;

namespace {

std::string Repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

struct CEventCase {
    std::string text;
    std::vector<std::string> lines;  // the sink calls, in order
};

}  // namespace

TEST_F(CHttpPlayerTest, ConferenceMessagesToSinkCalls) {
    Join(3);
    // The viewer's user id is 8.
    const std::vector<CEventCase> cases = {
        {"<module name=\"videoparam\"><video type=\"video\" width=\"320\"/></module>",
         {"OnVideoBegin"}},
        {"<module name=\"videoparam\"><video type=\"as\"/></module>", {"OnScreenShare 1"}},
        {"<module name=\"videoparam\"><video type=\"no\"/></module>", {"OnVideoEnd"}},
        {"<module name=\"videoparam\"><video type=\"video\"/></module>",
         {"OnVideoBegin", "OnScreenShare 0"}},
        {"<module name=\"document action\"><command type=\"x\" frameIdx=\"7\"/></module>",
         {"OnAnimationStep 7"}},
        {"<module name=\"annotation\"><command a=\"1\"/><command a=\"2\"/></module>",
         {"OnAnnotation 4294967295 <command a=\"1\" />\n",
          "OnAnnotation 4294967295 <command a=\"2\" />\n"}},
        {"<module name=\"livetext\"><LiveTextItem lang=\"ko\">hi</LiveTextItem></module>",
         {"OnLiveText ko hi"}},
        {"<module name=\"lottery\"><lottery cmd=\"2\" info=\"win\"/></module>",
         {"OnLottery 2 win"}},
        {"<module name=\"qa\"><qa><question id=\"q1\" user=\"u\" questionownerid=\"5\" "
         "timestamp=\"10\">why</question><answer user=\"a\" timestamp=\"11\">because</answer>"
         "</qa></module>",
         {"OnQa q1|why|u||because|a|10|11|5|0"}},
        {"<module name=\"qa\"><qa><question id=\"q1\" removed=\"true\"/></qa></module>",
         {"OnQa q1||||||0|0|0|1"}},
        {"<module name=\"qahistroy\"><qa id=\"1\" question=\"q\" questionowner=\"o\" "
         "questionownerid=\"3\" answerid=\"2\" answer=\"a\" answerowner=\"b\" "
         "questiontimestamp=\"4\" qaanswertimestamp=\"5\"/></module>",
         {"OnQa 1|q|o|2|a|b|4|5|3|0"}},
        {"<module name=\"vote\"><v/></module>",
         {"OnVote <module name=\"vote\">\n    <v />\n</module>\n"}},
        {"<module name=\"usernum\"><usernum num=\"42\"/></module>", {"OnUserCount 42"}},
        {"<module name=\"layout\"><layout type=\"3\"/></module>", {"OnLayout 3"}},
        {"<module name=\"layout\"/>", {}},  // no child: logged
        {"<module name=\"null\"/><module name=\"unknown\"/><other/>", {}},
        {"<ems type=\"chat\" sender=\"Ann\" senderId=\"12\" senderRole=\"2\" senderid=\"13\" "
         "group=\"1\">hello<richtext>&lt;b&gt;hello</richtext></ems>",
         {"OnPublicChat 12 Ann 2 hello <b>hello 13"}},
        {"<ems type=\"chat\" sender=\"Bo\" senderid=\"14\" group=\"0\">psst</ems>",
         {"OnPrivateChat 14 Bo 0 psst psst 14"}},
        {"<ems type=\"chat\" sender=\"me\" senderId=\"8\" group=\"1\">echo</ems>", {}},
        {"<ems type=\"publicMsg\" sender=\"s\" senderid=\"21\">notice</ems>",
         {"OnPublicMessage 21 notice"}},
        {"<ems type=\"qaenable\" enable=\"true\"/><ems type=\"chatenable\" enable=\"false\"/>",
         {"OnQaEnable 1", "OnChatEnable 0"}},
        {"<ems type=\"muteChat\" on=\"1\"/>", {"OnChatMuted 1 0"}},
        {"<ems type=\"onRosterInfolist\"><RosterInfoNotify><roster id=\"5\" rostername=\"r\" "
         "chatuserid=\"6\" userRole=\"1\" notifytype=\"2\"/></RosterInfoNotify></ems>",
         {"OnRosterInfo 5 r 2 6 1"}},
        {"<ems type=\"rollCall\" senderid=\"31\" timeout=\"30\"/>", {"OnRollCall 30"}},
        {"<ems type=\"webAudio\" cmd=\"invite\"/><ems type=\"webAudio\" cmd=\"close\"/>",
         {"OnWebAudioInvite 1 1", "OnWebAudioInvite 1 0"}},
        {"<ems type=\"text\" lang=\"en\">live</ems>", {"OnLiveText en live"}},
        {"<ems type=\"fileArrived\" action=\"append\"><filename>f.pdf</filename>"
         "<fileurl>http://x/f.pdf</fileurl></ems>",
         {"OnFileArrived 1 f.pdf http://x/f.pdf"}},
        {"<ems type=\"fileArrived\" action=\"remove\"><filename>f.pdf</filename></ems>", {}},
        {"<ems type=\"webvoice\" status=\"1\"/><ems type=\"RoleStatus\"/><ems type=\"zz\"/>", {}},
        {"<ems type=\"onResInfoNotify\"><ResourceInfo><Resource name=\"PUBLIC_CHAT_ID\" "
         "value=\"99\"/></ResourceInfo></ems>",
         {}},
        {"not xml at all", {}},
        // Well formed but nested past the parsers' depth: the whole text is refused, the
        // count before the depth too.
        {"<module name=\"usernum\"><usernum num=\"1\"/></module><module>" + Repeat("<a>", 5000) +
             Repeat("</a>", 5000) + "</module>",
         {}},
    };
    for (const CEventCase& c : cases) {
        SCOPED_TRACE(c.text);
        const size_t before = m_sink.m_lines.size();
        // A marker behind each case: everything the case caused came before it.
        ASSERT_TRUE(Ws(c.text));
        ASSERT_TRUE(Ws("<module name=\"usernum\"><usernum num=\"999\"/></module>"));
        ASSERT_TRUE(mxtest::PumpUntil([&] {
            return m_sink.m_lines.size() > before && m_sink.m_lines.back() == "OnUserCount 999";
        }));
        const std::vector<std::string> got(m_sink.m_lines.begin() + long(before),
                                           m_sink.m_lines.end() - 1);
        EXPECT_EQ(c.lines, got);
    }
    // The muted chat and the roll call changed what is sent: the chat id came from the
    // resource list.
    EXPECT_EQ(10001, m_wrapper->ChatToAll("x", ""));
    const auto sent = m_fake.Events("{\"ev\":\"ws_cmd\"}");
    bool rollCall = false;
    for (const auto& e : sent)
        rollCall |= e.Str("data").find("<rollcall userstatus=") != std::string::npos;
    EXPECT_TRUE(rollCall);

    // Ejection ends the join; a second one is ignored.
    ASSERT_TRUE(Ws("<ems type=\"ejectdup\" senderid=\"1\"/><ems type=\"ejectUser\"/>"));
    ASSERT_TRUE(WaitLine("OnStopped 14"));
    ASSERT_TRUE(mxtest::PumpUntil([&] { return !Player()->GetControl().HasTransport(); }));
    EXPECT_EQ(CLiveControl::ST_ENDED, Player()->GetPlayStatus());
    EXPECT_FALSE(m_sink.Has("OnStopped 2"));
}

// Pages: a "fetchPage" then a "document" for the same page download it once and show it once
// with the document's size, timestamp and slide (written beside it); the first page shown
// starts the one "anno.xml" download, whose annotations replay; a page on show changes
// nothing; names with "/" or ".." are refused; 52 pages leave the first out of the history.
TEST_F(CHttpPlayerTest, PagesAsFilesWithSlidesAndAnnotationHistory) {
    const std::string page = "PAGE-BYTES";
    std::ofstream(m_streamDir + "4_1.swf") << page;
    std::ofstream(m_streamDir + "anno.xml")
        << "<module name=\"annotation\"><command id=\"old\"/></module>";
    for (int i = 0; i < 52; ++i)
        std::ofstream(m_streamDir + "p" + std::to_string(i) + ".png") << "png" << i;
    Join(3);
    // The base URL is learnt from the first record.
    ASSERT_TRUE(Ws(livetest::RecordFiles({})));
    ASSERT_TRUE(
        Ws("<module name=\"recordfiles\"><recordfiles url=\"\"><record name=\"none.flv\" "
           "filesize=\"1\"/></recordfiles></module>"));
    ASSERT_TRUE(mxtest::PumpUntil([&] { return !Player()->GetBaseUrl().empty(); }));

    ASSERT_TRUE(Ws("<ems type=\"fetchPage\" docId=\"4\" pageId=\"1\"/>"));
    const std::string doc =
        "<module name=\"document\"><page content=\"4_1.swf\" width=\"800\" height=\"600\">"
        "<slide s=\"1\"/></page></module>";
    ASSERT_TRUE(Ws(doc));
    ASSERT_TRUE(WaitCount("OnPageFile", 1));
    ASSERT_TRUE(WaitCount("OnAnnotation", 1));
    const std::string path = m_pageDir + "4_1.swf";
    EXPECT_TRUE(m_sink.Has("OnPageFile 4294967295 " + path + " 800x600 " + m_pageDir + "4_1.xml"));
    EXPECT_EQ(page, mxtest::ReadWholeFile(path));
    EXPECT_EQ("<slide s=\"1\" />\n", mxtest::ReadWholeFile(m_pageDir + "4_1.xml"));
    EXPECT_TRUE(m_sink.Has("OnAnnotation 4294967295 <command id=\"old\" />\n"));
    EXPECT_EQ(1u, m_web.Requests("/live/conf1/4_1.swf"));
    EXPECT_EQ(1u, m_web.Requests("/live/conf1/anno.xml"));

    // The page on show, a prefetch of a shown page, and bad names: nothing.
    ASSERT_TRUE(Ws(doc));
    ASSERT_TRUE(Ws("<ems type=\"fetchPage\" docId=\"4\" pageId=\"1\"/>"));
    ASSERT_TRUE(Ws("<module name=\"document\"><page content=\"../x.swf\"/></module>"));
    ASSERT_TRUE(Ws("<module name=\"document\"><page content=\"a/b.swf\"/></module>"));
    ASSERT_TRUE(Ws("<ems type=\"fetchPage\" docId=\"..\" pageId=\"/x\"/>"));
    // 52 pages, then the first of them again: downloaded again; "anno.xml" not again.
    for (int i = 0; i < 52; ++i) {
        ASSERT_TRUE(Ws("<module name=\"document\"><page content=\"p" + std::to_string(i) +
                       ".png\" width=\"1\" height=\"1\"/></module>"));
        ASSERT_TRUE(WaitCount("OnPageFile", size_t(i) + 2));  // shown one after the other
    }
    ASSERT_TRUE(Ws("<module name=\"document\"><page content=\"p0.png\"/></module>"));
    ASSERT_TRUE(WaitCount("OnPageFile", 54));
    EXPECT_EQ(2u, m_web.Requests("/live/conf1/p0.png"));
    EXPECT_EQ(1u, m_web.Requests("/live/conf1/p1.png"));
    EXPECT_EQ(1u, m_web.Requests("/live/conf1/4_1.swf"));
    EXPECT_EQ(1u, m_web.Requests("/live/conf1/anno.xml"));
    EXPECT_EQ(0u, m_web.Requests("/live/x.swf") + m_web.Requests("/live/conf1/a/b.swf"));
    EXPECT_EQ(std::string(), mxtest::ReadWholeFile(m_pageDir + "p1.png.xml"));  // no slide
    EXPECT_EQ("png0", mxtest::ReadWholeFile(m_pageDir + "p0.png"));
    EXPECT_EQ(51u, Player()->GetPageHistoryCount());

    // A shared file, then one while it runs (refused at once).
    const std::string save = m_pageDir + "shared.bin";
    EXPECT_EQ(0, m_wrapper->DlFileShare("http://" + m_web.Server() + "/live/conf1/p5.png", save));
    EXPECT_EQ(0, m_wrapper->DlFileShare("http://" + m_web.Server() + "/live/conf1/p6.png", save));
    ASSERT_TRUE(WaitCount("OnFileShareDownloaded 1", 1));
    EXPECT_EQ(1u, m_sink.Count("OnFileShareDownloaded 0"));
    EXPECT_EQ("png5", mxtest::ReadWholeFile(save));
}
