/*
 * Checks how chat history requests are built and how the replies become a chat.xml beside a
 * recording. Replies are made up in memory and fed page by page to one writer, which keeps the
 * messages it accepts and reports through `done` whether to stop asking for pages. Save then
 * writes what was gathered, and the result is compared byte for byte and read back through the
 * index reader. Message times go in as absolute seconds and come out as seconds from the
 * recording's start.
 */
#include "playback/chat/chatfile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "playback/index/xmlreader.h"
#include "support/fixtures.h"
#include "support/peer.h"
#include "support/recordings.h"

namespace {

constexpr long long kStart = 1425204000;  // 2015-03-01 10:00:00, TZ=UTC

// `listAttrs` is pasted straight after the element name, so a non-empty value must begin with a
// space.
std::string Reply(const std::string& listAttrs, const std::string& chats) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><chatHistoryResponse><chatlist" + listAttrs +
           ">" + chats + "</chatlist></chatHistoryResponse>";
}

// `text` goes in unescaped, so callers write entities themselves. A null `sender` leaves the
// attribute out altogether, which differs from an empty one.
std::string Chat(long long offset, const std::string& text, const char* sender = "alice") {
    std::string s = "<chat time=\"" + std::to_string(kStart + offset) + "\"";
    if (sender)
        s += std::string(" sender=\"") + sender + "\"";
    return s + " senderId=\"11\">" + text + "</chat>";
}

TEST(ChatHistoryRequest, IdsAreEscapedAndNeverCut) {
    std::string out;
    // The user id -1 is printed as an unsigned 64-bit number, hence the twenty digits expected
    // below.
    ASSERT_EQ(FormatChatHistoryRequest("a\"b&<c>'", -1, 77, 3, out), RV_OK);
    EXPECT_EQ(out,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><chatHistory live=\"false\" "
              "confid=\"a&quot;b&amp;&lt;c&gt;&apos;\" userid=\"18446744073709551615\" "
              "siteid=\"77\" page=\"3\"/>");
    // The longest id that fits the 1023 bytes, and one byte more.
    const size_t fixed = out.size() - std::string("a&quot;b&amp;&lt;c&gt;&apos;").size() -
                         std::string("18446744073709551615").size() + 1;  // userid 0 below
    // `fixed` is the request's length without the conference id and with a one-digit user id: 107
    // bytes here, so `fits` has 916 characters.
    const std::string fits(1023 - fixed, 'x');
    ASSERT_EQ(FormatChatHistoryRequest(fits, 0, 77, 3, out), RV_OK);
    EXPECT_EQ(out.size(), 1023u);
    std::string unchanged = "unchanged";
    // A request that is too long leaves the output string as it was, so no shortened id can reach
    // the caller.
    EXPECT_EQ(FormatChatHistoryRequest(fits + "x", 0, 77, 3, unchanged), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(unchanged, "unchanged");
    // The limit counts escaped bytes: 400 ampersands grow to 2000, although the raw id would have
    // fitted.
    EXPECT_EQ(FormatChatHistoryRequest(std::string(400, '&'), 0, 77, 3, unchanged),
              RV_ERROR_INVALID_ARG);
}

TEST(ChatFileWriter, GroupsMessagesWithinTheRecording) {
    CChatFileWriter writer(kStart, kStart + 60);
    unsigned char done = 0;
    ASSERT_EQ(writer.AddReply(Reply("", ""), done), RV_OK);
    EXPECT_EQ(done, 0);  // no "more": ask for the next page
    EXPECT_FALSE(writer.HasMessages());
    // Two of these messages are missing from the expected file: "early", sent 5 s before the
    // start, and the one without a sender.
    ASSERT_EQ(writer.AddReply(
                  Reply(" more=\"true\"", Chat(-5, "early") + Chat(10, "one") + Chat(10, "two") +
                                              Chat(11, "three") + Chat(13, "a &lt;b&gt; &amp; c") +
                                              Chat(14, "anonymous", nullptr)),
                  done),
              RV_OK);
    EXPECT_EQ(done, 0);
    // The value of `more` is matched without regard to case.
    ASSERT_EQ(writer.AddReply(Reply(" more=\"TRUE\"", Chat(14, "next page")), done), RV_OK);
    EXPECT_EQ(done, 0);
    // The recording ends at 60, so the message at 61 is late. The one at 20 is in range but comes
    // after it in the reply, and it is not saved either.
    ASSERT_EQ(writer.AddReply(Reply(" more=\"true\"",
                                    Chat(30, "last") + Chat(61, "late") + Chat(20, "after late")),
                              done),
              RV_OK);
    EXPECT_EQ(done, 1);  // a message after the end ends the download even with more="true"
    EXPECT_EQ(writer.AddReply("<html/>", done), RV_ERROR_FAILURE);
    EXPECT_EQ(writer.AddReply("<chatHistoryResponse/>", done), RV_ERROR_FAILURE);
    // Nested too deep to parse: refused whole, its message too.
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "<a>";
    // The message stands before the nested part, so the file comparison below would show it if
    // messages were stored before the whole reply had parsed.
    EXPECT_EQ(writer.AddReply(Reply(" more=\"true\"", Chat(12, "injected") + deep), done),
              RV_ERROR_FAILURE);

    const std::string dir = mxtest::TempDir("chatfile");
    ASSERT_EQ(writer.Save(dir + "/chat.xml"), RV_OK);
    const std::string file = mxtest::ReadFileText(dir + "/chat.xml");
    // The message at 11 joins the group stamped 10, while 13 and 14 each get their own. Entities
    // are decoded, since CDATA takes the text as it is.
    EXPECT_EQ(file,
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
              "<module name=\"chat\">\n"
              "    <chat timestamp=\"10\">\n"
              "        <ems type=\"chat\" group=\"1\" sender=\"alice\" senderId=\"11\">\n"
              "            <![CDATA[one]]>\n</ems>\n"
              "        <ems type=\"chat\" group=\"1\" sender=\"alice\" senderId=\"11\">\n"
              "            <![CDATA[two]]>\n</ems>\n"
              "        <ems type=\"chat\" group=\"1\" sender=\"alice\" senderId=\"11\">\n"
              "            <![CDATA[three]]>\n</ems>\n"
              "    </chat>\n"
              "    <chat timestamp=\"13\">\n"
              "        <ems type=\"chat\" group=\"1\" sender=\"alice\" senderId=\"11\">\n"
              "            <![CDATA[a <b> & c]]>\n</ems>\n"
              "    </chat>\n"
              "    <chat timestamp=\"14\">\n"
              "        <ems type=\"chat\" group=\"1\" sender=\"alice\" senderId=\"11\">\n"
              "            <![CDATA[next page]]>\n</ems>\n"
              "    </chat>\n"
              "    <chat timestamp=\"30\">\n"
              "        <ems type=\"chat\" group=\"1\" sender=\"alice\" senderId=\"11\">\n"
              "            <![CDATA[last]]>\n</ems>\n"
              "    </chat>\n"
              "</module>\n");

    // The index reader takes it back as one chat item per group.
    std::ofstream(dir + "/record.xml") << "<conf duration=\"60\" flv=\"m.flv\">\n</conf>\n";
    // record.xml does not mention the chat, so the reader has to find chat.xml in the same folder.
    CXmlReader reader;
    ASSERT_EQ(reader.Parse(dir + "/record.xml", 0, 0, 0), RV_OK);
    std::vector<uint32_t> times;
    for (const auto& e : reader.GetDataMap()) {
        EXPECT_EQ(e.second.m_dataInfo->m_nDataType, DATA_CHAT);
        times.push_back(e.first);
    }
    // The index counts in milliseconds: a group stamped 13 is found under 13000.
    EXPECT_EQ(times, (std::vector<uint32_t>{10000, 13000, 14000, 30000}));
    EXPECT_NE(reader.GetDataMap().at(13000).m_dataInfo->m_strInfo.find("<![CDATA[a <b> & c]]>"),
              std::string::npos);
    mxtest::RunShell("rm -rf '" + dir + "'");
}

TEST(ChatFileWriter, MoreFalseEndsAfterItsMessages) {
    // "no" ends the download just as "FALSE" does, and the messages of that last page are still
    // kept.
    for (const char* more : {" more=\"FALSE\"", " more=\"no\""}) {
        CChatFileWriter writer(kStart, kStart + 60);
        unsigned char done = 0;
        ASSERT_EQ(writer.AddReply(Reply(more, Chat(1, "x") + Chat(2, "y")), done), RV_OK);
        EXPECT_EQ(done, 1) << more;
        EXPECT_TRUE(writer.HasMessages());
    }
}

// A chat.xml already in the folder as a link to a file outside is not written through.
TEST(ChatFileWriter, SavesThroughNoLink) {
    CChatFileWriter writer(kStart, kStart + 60);
    unsigned char done = 0;
    ASSERT_EQ(writer.AddReply(Reply(" more=\"false\"", Chat(1, "x")), done), RV_OK);
    const std::string dir = mxtest::TempDir("chatlink");
    std::ofstream(dir + "/victim") << "keep";
    ASSERT_EQ(mxtest::RunShell("ln -s '" + dir + "/victim' '" + dir + "/chat.xml'"), 0);
    EXPECT_EQ(writer.Save(dir + "/chat.xml"), RV_ERROR_FAILURE);
    // The error code alone would not show that the link's target had been left untouched, so its
    // content is checked too.
    EXPECT_EQ(mxtest::ReadFileText(dir + "/victim"), "keep");
}

}  // namespace
