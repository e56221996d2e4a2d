// The conference "ems" handler of the players without RTMP: the rules that differ between them,
// the player's own types, and reading stopped once the host left or the player is gone.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <memory>
#include <string>

#include "live/player/conferenceems.h"
#include "livesink.h"

namespace {

std::string Plain(const std::string& s) {
    return s;
}

// Records its calls beside the sink's; leaves (no sink) or dies (alive cleared) on request.
class CEmsHost : public IConferenceEmsHost {
public:
    livetest::CRecordingPlayerSink m_sink;
    bool m_left = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    IRtmpPlayerSink* GetEmsSink() override { return m_left ? nullptr : &m_sink; }
    int64_t GetEmsUserId() override { return 8; }
    void OnEmsResource(const std::string& name, uint32_t value) override {
        m_sink.Add("host resource " + name + " " + std::to_string(value));
    }
    void OnEmsChatMute(bool muted) override { m_sink.Add("host mute " + std::to_string(muted)); }
    void OnEmsRollCall(const std::string& type, const std::string& senderId) override {
        m_sink.Add("host rollcall " + type + " " + senderId);
    }
    void OnEmsWebAudio(bool invite) override {
        m_sink.Add("host webaudio " + std::to_string(invite));
    }
    void OnEmsClose() override { m_sink.Add("host close"); }
    void OnEmsEjected(int reason) override { m_sink.Add("host ejected " + std::to_string(reason)); }
    bool OnOwnEms(const std::string& type, const TiXmlElement&) override {
        m_sink.Add("host own " + type);
        return type == "pause";
    }
};

bool Handle(CConferenceEms& ems, const std::string& xml) {
    TiXmlDocument doc;
    doc.Parse(xml.c_str());
    const TiXmlElement* e = doc.FirstChildElement("ems");
    return e && ems.Handle(*e);
}

// The same messages read by the two players' rules: chat to all told by "group" or "groupid",
// and the roster's disabled list read by one only; what both read the same comes out the same.
TEST(ConferenceEms, EachPlayersRules) {
    const std::string chat =
        "<ems type=\"chat\" sender=\"A\" senderid=\"12\" groupid=\"3\">hi</ems>";
    const std::string disabled =
        "<ems type=\"onRosterInfolist\"><RosterInfoDisable><roster id=\"5\"/></RosterInfoDisable>"
        "</ems>";
    struct Case {
        const char* what;
        bool groupById, rosterDisable;
        std::string xml;
        size_t lines;
        const char* first;  // prefix of the first line
    } cases[] = {
        {"groupid: to all", true, true, chat, 1, "OnPublicChat 12"},
        {"group attribute missing: private", false, false, chat, 1, "OnPrivateChat 12"},
        {"disabled roster read", true, true, disabled, 1, "OnRosterInfo 5"},
        {"disabled roster not read", false, false, disabled, 0, ""},
        {"own chat back", true, true, "<ems type=\"chat\" senderId=\"8\">me</ems>", 0, ""},
        {"status before the sink", false, false, "<ems type=\"muteChat\" on=\"1\"/>", 2,
         "host mute 1"},
        {"roll call kind to the host", false, false,
         "<ems type=\"rollCall2\" senderid=\"31\" timeout=\"9\"/>", 2,
         "host rollcall rollCall2 31"},
        {"resource", false, false,
         "<ems type=\"onResInfoNotify\"><ResourceInfo><Resource name=\"PUBLIC_ASK_ID\" "
         "value=\"77\"/></ResourceInfo></ems>",
         1, "host resource PUBLIC_ASK_ID 77"},
        {"player's own type", false, false, "<ems type=\"pause\"/>", 1, "host own pause"},
        {"unknown to both", false, false, "<ems type=\"nothing\"/>", 1, "host own nothing"},
    };
    for (const Case& c : cases) {
        CEmsHost host;
        CConferenceEms ems(&host, {"Test::HandleXmlData", Plain, c.groupById, c.rosterDisable},
                           host.m_alive);
        EXPECT_TRUE(Handle(ems, c.xml)) << c.what;
        ASSERT_EQ(host.m_sink.m_lines.size(), c.lines) << c.what;
        if (c.lines) {
            EXPECT_EQ(host.m_sink.m_lines[0].rfind(c.first, 0), 0u)
                << c.what << ": " << host.m_sink.m_lines[0];
        }
    }
}

// A roster of three whose first entry makes the host leave, or destroys the player: nothing
// more is read and the handler says so.
TEST(ConferenceEms, StopsWhenTheHostLeavesOrThePlayerIsGone) {
    const std::string roster =
        "<ems type=\"onRosterInfolist\"><RosterInfoNotify><roster id=\"1\"/><roster id=\"2\"/>"
        "<roster id=\"3\"/></RosterInfoNotify></ems>";
    for (bool destroy : {false, true}) {
        CEmsHost host;
        CConferenceEms ems(&host, {"Test::HandleXmlData", Plain, false, false}, host.m_alive);
        host.m_sink.m_onLine = [&](const std::string&) {
            if (destroy)
                *host.m_alive = false;
            else
                host.m_left = true;
        };
        EXPECT_FALSE(Handle(ems, roster)) << destroy;
        EXPECT_EQ(host.m_sink.Count("OnRosterInfo"), 1u) << destroy;
        host.m_sink.m_onLine = nullptr;
        EXPECT_FALSE(Handle(ems, "<ems type=\"text\" lang=\"en\">x</ems>")) << destroy;
        EXPECT_EQ(host.m_sink.m_lines.size(), 1u) << destroy;
    }
}

}  // namespace
