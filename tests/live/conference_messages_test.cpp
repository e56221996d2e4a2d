// The conference's XML messages to sink calls and player actions, and the texts a viewer
// writes, against hand-written messages.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include "live/player/conferencemessages.h"
#include "live/rtmp/rtmppdu.h"
#include "livesink.h"

using livetest::CRecordingPlayerSink;

namespace {

// Each test gives texts to a CConferenceMessages bound to a CHost and compares the lines they
// leave with an expected list. The sink records its calls in m_lines and CHost adds the player's
// actions to the same list with "host" in front, so a comparison also fixes the order between the
// two. An expected list is complete: a message that should do nothing is checked by the lack of a
// line. The texts a viewer writes come from static functions and need no host. This id is the one
// CHost reports as the viewer's own, which is why chat from 5005 gives no line.
constexpr int64_t kViewer = 5005;

// The player's side: its actions recorded in the same list as the sink calls.
struct CHost : public IConferenceMessageHost {
    CRecordingPlayerSink m_sink;
    // Once set, GetConferenceSink returns null, and that is how the handler learns that the viewer
    // has left.
    bool m_left = false;
    IRtmpPlayerSink* GetConferenceSink() override { return m_left ? nullptr : &m_sink; }
    int64_t GetConferenceUserId() override { return kViewer; }
    void OnChatMute(bool muted) override { m_sink.Add("host mute " + std::to_string(muted)); }
    void OnEjected(int reason) override { m_sink.Add("host ejected " + std::to_string(reason)); }
    void OnRollCallStart(const std::string& kind, uint32_t sender) override {
        m_sink.Add("host rollcall " + kind + " " + std::to_string(sender));
    }
    void OnWebAudio(bool invite) override { m_sink.Add("host webaudio " + std::to_string(invite)); }
    void OnFetchPage(uint32_t doc, uint32_t page) override {
        m_sink.Add("host fetch " + std::to_string(doc) + " " + std::to_string(page));
    }
    void OnPublicChatId(uint32_t id) override { m_sink.Add("host chatid " + std::to_string(id)); }
    void OnAnimationFrame(uint32_t frame) override {
        m_sink.Add("host frame " + std::to_string(frame));
    }
    void OnAudioCodec(bool aac) override { m_sink.Add("host aac " + std::to_string(aac)); }
};

}  // namespace

// The rows also fix which side is told first: for muteChat, the roll calls and webAudio the host's
// line precedes the sink's, while an ejection reaches the sink before the host. Values are matched
// strictly, as "TRUE" does not enable chat. Of the four fileArrived messages only two give a line,
// since one has no URL and another an action that is neither remove nor append.
TEST(ConferenceMessages, EmsTypesToCalls) {
    // A text may hold several ems elements in a row without a common root, and they are handled in
    // order. group decides how chat is reported: the same kind of message becomes OnPublicChat
    // with true and OnPrivateChat with false.
    struct {
        const char* xml;
        bool group;
        std::vector<std::string> lines;
    } rows[] = {
        {"<ems type=\"chat\" sender=\"Ann\" senderId=\"12\" senderRole=\"3\">hi<richtext>"
         "<![CDATA[<b>hi</b>]]></richtext></ems><ems type=\"publicMsg\">notice</ems>",
         true,
         {"OnPublicChat 12 Ann 3 hi <b>hi</b> 900", "OnPublicMessage 0 notice"}},
        {"<ems type=\"chat\" sender=\"Ann\" senderId=\"12\">hi</ems>",
         false,
         {"OnPrivateChat 12 Ann 0 hi  900"}},
        {"<ems type=\"chat\" sender=\"Me\" senderId=\"5005\">echo</ems>", true, {}},
        {"<ems type=\"chatenable\" enable=\"true\"/><ems type=\"chatenable\" enable=\"TRUE\"/>"
         "<ems type=\"qaenable\" enable=\"true\"/>",
         true,
         {"OnChatEnable 1", "OnChatEnable 0", "OnQaEnable 1"}},
        {"<ems type=\"muteChat\" on=\"1\"/><ems type=\"muteChat\"/>",
         true,
         {"host mute 1", "OnChatMuted 1 77", "host mute 0", "OnChatMuted 0 77"}},
        {"<ems type=\"ejectUser\" reason=\"x\"/>", true, {"OnStopped 2", "host ejected 2"}},
        {"<ems type=\"ejectdup\"/>", true, {"OnStopped 14", "host ejected 14"}},
        {"<ems type=\"rollCall2\" timeout=\"30\"/><ems type=\"rollCall\"/>",
         true,
         {"host rollcall rollCall2 900", "OnRollCall 30", "host rollcall rollCall 900",
          "OnRollCall 0"}},
        {"<ems type=\"webAudio\" cmd=\"invite\"/><ems type=\"webAudio\" cmd=\"close\"/>"
         "<ems type=\"webAudio\" cmd=\"other\"/>",
         true,
         {"host webaudio 1", "OnWebAudioInvite 1 1", "host webaudio 0", "OnWebAudioInvite 1 0"}},
        {"<ems type=\"text\" lang=\"en\">caption</ems>", true, {"OnLiveText en caption"}},
        {"<ems type=\"fileArrived\" action=\"remove\"><filename>a.pdf</filename><fileurl>"
         "http://f/a.pdf</fileurl></ems><ems type=\"fileArrived\" action=\"append\"><filename>"
         "b</filename></ems><ems type=\"fileArrived\" action=\"append\"><filename>c</filename>"
         "<fileurl>u</fileurl></ems><ems type=\"fileArrived\" action=\"x\"><filename>d"
         "</filename><fileurl>u</fileurl></ems>",
         true,
         {"OnFileArrived 2 a.pdf http://f/a.pdf", "OnFileArrived 1 c u"}},
        {"<ems type=\"fetchPage\" docId=\"3\" pageId=\"9\"/><ems type=\"webvoice\"/>"
         "<ems type=\"RoleStatus\"/><ems type=\"nosuch\"/>",
         true,
         {"host fetch 3 9"}},
        {"not xml", true, {}},
        // Not UTF-8 (a fuzzer's find: the XML library read past such a text's end).
        {"<ems type=\"publicMsg\">a\xff&\xff\xff</ems>", true, {}},
        {"", true, {}},
    };
    // A fresh host for each row keeps the lines of one text out of the next comparison. The
    // numbers 900 and 77 differ so that a mix-up shows: 900 ends the chat lines and follows the
    // roll call kind, 77 ends the OnChatMuted lines.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.xml);
        CHost host;
        CConferenceMessages messages(&host);
        messages.HandleEms(row.xml, 900, 77, row.group);
        EXPECT_EQ(row.lines, host.m_sink.m_lines);
    }
    // Sender id 0: the "senderid" attribute names the sending user.
    CHost host;
    CConferenceMessages messages(&host);
    // The two attributes differ only in the case of one letter and must be kept apart: senderId
    // gives the 1 at the front, senderid the 77 at the end. The double spaces in the expected line
    // stand around the empty name and the empty rich text.
    messages.HandleEms("<ems type=\"chat\" senderId=\"1\" senderid=\"77\">x</ems>", 0, 0, true);
    EXPECT_EQ(std::vector<std::string>{"OnPublicChat 1  0 x  77"}, host.m_sink.m_lines);
}

// The first message makes the host leave while its own sink call is still running. A handler that
// fetched the sink once and kept it would still deliver "b", so the sink has to be asked for again
// before the next element.
TEST(ConferenceMessages, LeavingInsideACallStopsTheText) {
    CHost host;
    CConferenceMessages messages(&host);
    host.m_sink.m_onLine = [&](const std::string& line) {
        if (line.rfind("OnPublicMessage", 0) == 0)
            host.m_left = true;
    };
    messages.HandleEms("<ems type=\"publicMsg\">a</ems><ems type=\"publicMsg\">b</ems>", 0, 0,
                       true);
    EXPECT_EQ(std::vector<std::string>{"OnPublicMessage 0 a"}, host.m_sink.m_lines);
}

// One host serves all the calls, so the expected list follows their order and the calls that add
// nothing have to be read off by their absence.
TEST(ConferenceMessages, RecordsOfDataMessages) {
    CHost host;
    CConferenceMessages messages(&host);
    // The qaownerid is 2^53 + 1, the first whole number a double cannot hold; passed through one
    // it would come out ending in 992. The entry q2 has only an id and shows the defaults, empty
    // texts and zeros.
    messages.HandleQaHistory(
        "<QaHistroy><qa id=\"q1\" question=\"why\" questionowner=\"bob\" answerid=\"a1\" "
        "answer=\"because\" answerowner=\"ann\" questiontimestamp=\"10\" qaanswertimestamp=\"20\" "
        "qaownerid=\"9007199254740993\"/><qa id=\"q2\"/></QaHistroy>");
    // The expected "1 Ann 1 11 2" is id, name, notifytype, chatuserid and userRole. The second
    // roster has another root element and lacks the last three, which then read as 0.
    messages.HandleRoster(
        "<RosterInfoHistroy><roster id=\"1\" rostername=\"Ann\" rosterlocation=\"x\" "
        "chatuserid=\"11\" userRole=\"2\" notifytype=\"1\"/></RosterInfoHistroy>");
    messages.HandleRoster(
        "<RosterInfoNotify><roster id=\"2\" rostername=\"Bo\"/></RosterInfoNotify>");
    // Only the first PUBLIC_CHAT_ID counts. The entry with another name is passed over, and
    // neither the one without a value nor the later 43 adds a line.
    messages.HandleResource(
        "<ResourceInfo><Resource name=\"OTHER\" value=\"1\"/><Resource name=\"PUBLIC_CHAT_ID\" "
        "value=\"42\"/><Resource name=\"PUBLIC_CHAT_ID\"/><Resource name=\"PUBLIC_CHAT_ID\" "
        "value=\"43\"/></ResourceInfo>");
    messages.HandleXmlNotify("<module name=\"document action\"><command frameIdx=\"4\"/></module>");
    // A frame index is taken only from the module named "document action", so 5 must not appear
    // among the results.
    messages.HandleXmlNotify("<module name=\"other\"><command frameIdx=\"5\"/></module>");
    messages.HandleXmlNotify("<x/>");
    messages.HandleLiveText("<ems lang=\"de\">Text</ems>");
    // Text without an ems element around it is dropped, not shown as a caption.
    messages.HandleLiveText("plain");
    // The screen element may stand inside index or be the root itself. With stop="1" it reports 0,
    // without the attribute it reports 1, and an index that has no screen reports nothing.
    messages.HandleAVIndex("<index><screen stop=\"1\"/></index>");
    messages.HandleAVIndex("<screen/>");
    messages.HandleAVIndex("<index/>");
    const std::vector<std::string> expect = {
        "OnQa q1|why|bob|a1|because|ann|10|20|9007199254740993|0",
        "OnQa q2||||||0|0|0|0",
        "OnRosterInfo 1 Ann 1 11 2",
        "OnRosterInfo 2 Bo 0 0 0",
        "host chatid 42",
        "host frame 4",
        "OnLiveText de Text",
        "OnScreenShare 0",
        "OnScreenShare 1",
    };
    EXPECT_EQ(expect, host.m_sink.m_lines);
}

TEST(ConferenceMessages, DataMessagesOfTheStream) {
    CHost host;
    CConferenceMessages messages(&host);
    // Builds a message with the values in the order given and returns what HandleDataMessage says,
    // so each call checks the return value while the lines gather in the host for the comparison
    // at the end.
    auto notify = [&](const std::string& name, std::vector<CAmfType*> values) {
        CRtmpNotify n(name, 1);
        for (CAmfType* v : values) n.SetParams(v);
        return messages.HandleDataMessage(n);
    };
    EXPECT_TRUE(notify("onLottery", {new CAmfNumber(3), new CAmfString("win", 0)}));
    EXPECT_TRUE(notify("onLayout", {new CAmfNumber(2)}));
    EXPECT_TRUE(notify("onTotalUserNumNotify", {new CAmfNumber(120)}));
    EXPECT_TRUE(notify("OnAudioCodec", {new CAmfBoolean(1)}));
    EXPECT_TRUE(notify("OnAudioCodec", {new CAmfBoolean(0)}));
    // The caption is the second value here, after "x", whereas onAVIndex and onXmlNotify below
    // carry their text in the first.
    EXPECT_TRUE(notify("onLiveText",
                       {new CAmfString("x", 0), new CAmfString("<ems lang=\"fr\">oui</ems>", 0)}));
    EXPECT_TRUE(notify("onAVIndex", {new CAmfString("<screen/>", 0)}));
    EXPECT_TRUE(notify("onXmlNotify", {new CAmfString("<module name=\"document action\"><command "
                                                      "frameIdx=\"7\"/></module>",
                                                      0)}));
    // True means the name was recognised, not that something was reported: this one adds no line.
    // The two names after it return false and add none either.
    EXPECT_TRUE(notify("OnLiveDemand", {}));
    EXPECT_FALSE(notify("onImageData", {new CAmfNumber(1)}));
    EXPECT_FALSE(notify("onMetaData", {}));
    const std::vector<std::string> expect = {
        "OnLottery 3 win", "OnLayout 2",        "OnUserCount 120", "host aac 1",
        "host aac 0",      "OnLiveText fr oui", "OnScreenShare 1", "host frame 7",
    };
    EXPECT_EQ(expect, host.m_sink.m_lines);
}

TEST(ConferenceMessages, TextsTheViewerWrites) {
    // The name goes into an attribute, so its &, < and > are escaped. The text goes into CDATA,
    // which cannot contain "]]>", so it is cut between "]]" and ">" and continued in a second
    // section.
    const std::string chat =
        CConferenceMessages::ChatXml(true, "A&B <x>", 5005, "a]]>b", "<i>r</i>");
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><ems type=\"chat\" group=\"1\" "
        "sender=\"A&amp;B &lt;x&gt;\" senderId=\"5005\"><![CDATA[a]]]]><![CDATA[>b]]>"
        "<richtext><![CDATA[<i>r</i>]]></richtext></ems>",
        chat);
    // Read back, the split text is the text given.
    TiXmlDocument doc;
    doc.Parse(chat.c_str(), nullptr, TIXML_ENCODING_UTF8);
    ASSERT_FALSE(doc.Error());
    const TiXmlElement* ems = doc.FirstChildElement("ems");
    ASSERT_TRUE(ems);
    std::string text;
    // The split text comes back as two text nodes, "a]]" and ">b", so all children have to be
    // walked and joined. The richtext child is an element, for which ToText gives null, and stays
    // out of the sum.
    for (const TiXmlNode* n = ems->FirstChild(); n; n = n->NextSibling())
        if (n->ToText())
            text += n->ValueStr();
    EXPECT_EQ("a]]>b", text);
    EXPECT_NE(std::string::npos,
              CConferenceMessages::ChatXml(false, "n", 1, "", "").find("group=\"0\""));
    // The time is an argument and not read from a clock, so the whole text can be compared
    // exactly.
    EXPECT_EQ("<ems type=\"rollCall2Ack\" senderId=\"5005\" time=\"1700000000\"></ems>",
              CConferenceMessages::RollCall2AckXml(5005, 1700000000));
}
