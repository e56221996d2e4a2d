// The page player's animation steps through its exported functions on a pbuffer: the animation
// text, the step maps, GotoFrame's states read back as pixels, the ticks and the sink's timer.
#include <gtest/gtest.h>

#include <cmath>

#include "pages/player_helpers.h"

namespace {

using namespace pagestest;

struct Sink : SwfPlayerSink {
    void OnBeginDraw(SwfPlayerBase*) override {}
    void OnEndDraw(SwfPlayerBase*) override {}
    void OnSetTimer(SwfPlayerBase*) override { Timer("set "); }
    void OnKillTimer(SwfPlayerBase*) override { Timer("kill "); }
    void NeedDraw(SwfPlayerBase*) override { needdraws++; }
    void OnOpenComplete(SwfPlayerBase*, int) override {}
    void Timer(const std::string& what) {
        EXPECT_NE(what, last) << "timer event twice in a row: " << timers;
        last = what;
        timers += what;
        running = what == "set ";
    }
    std::string timers, last = "kill ";
    bool running = false;
    int needdraws = 0;
};

// Three full-height columns: "a" red, "b" green, "c" blue, 16 px wide at 0, 24 and 48.
Bytes ColumnsPage() {
    return MakeSwf("{\"frame\":[0,1280,0,1280],\"tags\":[" +
                   Square(1, 0, 0, 320, 1280, "[255,0,0,255]") + "," +
                   Square(2, 480, 0, 800, 1280, "[0,255,0,255]") + "," +
                   Square(3, 960, 0, 1280, 1280, "[0,0,255,255]") + "," +
                   Place(1, 1, ",\"name\":\"a\"") + "," + Place(2, 2, ",\"name\":\"b\"") + "," +
                   Place(3, 3, ",\"name\":\"c\"") + "," + kShowFrame + "," + kEnd + "]}");
}

std::string Effect(const std::string& clip, const std::string& body) {
    return "<Effect><MovieClip>" + clip + "</MovieClip>" + body + "</Effect>";
}

// a flies in from the left on a click, b fades in on a click, c leaves on a click; a and b are
// hidden until their effects start.
const std::string kThreeEffects =
    "<slide><animations>" +
    Effect("a",
           "<Trigger>OnClick</Trigger><Type>Fly</Type>"
           "<Direction>Left</Direction>") +
    Effect("b", "<Type>Fade</Type>") + Effect("c", "<Type>Fade</Type><IsExit>true</IsExit>") +
    "</animations><InvisibleWhenLoad><MovieClip>a</MovieClip><MovieClip>b</MovieClip>"
    "</InvisibleWhenLoad></slide>";

class PageSteps : public PlayerTest<Sink> {
protected:
    int Open(const std::string& xml, const Bytes& page = ColumnsPage()) {
        return m_player->OpenFile(const_cast<unsigned char*>(page.data()), int(page.size()),
                                  const_cast<char*>(xml.data()), int(xml.size()), 1);
    }
    // Red of a, green of b, blue of c at the columns' middles, and red at x.
    struct Seen {
        int a, b, c;
    };
    Seen Look() {
        m_player->Draw(nullptr);
        EXPECT_TRUE(mxtest::GlClean());
        mxtest::Picture got = m_pb->ReadBack();
        return {got.At(8, 32)[0], got.At(32, 32)[1], got.At(56, 32)[2]};
    }
    int RedAt(int x) {
        m_player->Draw(nullptr);
        return m_pb->ReadBack().At(x, 32)[0];
    }
    // Ticks until the timer stops (at most 40); the number taken.
    int TicksToEnd() {
        int ticks = 0;
        while (m_sink.running && ticks < 40) {
            m_player->CallOnTimer();
            ticks++;
        }
        return ticks;
    }
};

TEST_F(PageSteps, AnimationTextTable) {
    const std::string long_name = std::string(300, 'x'), nest = [] {
        std::string s;
        for (int i = 0; i < 300; i++) s += "<n>";
        for (int i = 0; i < 300; i++) s += "</n>";
        return s;
    }();
    const std::string shallow = [] {
        std::string s;
        for (int i = 0; i < 200; i++) s += "<n>";
        for (int i = 0; i < 200; i++) s += "</n>";
        return s;
    }();
    const std::string one = "<animations>" + Effect("a", "") + "</animations>";
    struct Case {
        const char* name;
        std::string xml;
        int frames;
        std::string line;  // a line the open prints, or empty
    } cases[] = {
        {"slide at the root", "<slide type=\"Dissolve\">" + one + "</slide>", 2,
         "tolvan XML RootItem type(Dissolve) \n"},
        {"slide under conf",
         "<conf><module><docpage><slide>" + one +
             "</slide></docpage></module>"
             "</conf>",
         2, "tolvan XML ClipItem(0) name(a) type() dir() visibleWhenLoad(1)\n"},
        {"conf without docpage", "<conf><module><slide>" + one + "</slide></module></conf>", 1,
         "tolvan XML no define ClipItem\n"},
        {"another root", "<page>" + one + "</page>", 1, "tolvan XML no define RootItem\n"},
        {"not XML", "<slide><animations><Effect>", 1, ""},
        {"empty text", "", 1, "tolvan XML no date (1)\n"},
        {"name cut to 255", "<slide><animations>" + Effect(long_name, "") + "</animations></slide>",
         2, "name(" + std::string(255, 'x') + ") type"},
        {"300 levels deep", "<slide type=\"Wedge\">" + one + nest + "</slide>", 1,
         "tolvan XML no define RootItem\n"},
        {"200 levels deep", "<slide type=\"Wedge\">" + one + shallow + "</slide>", 2,
         "tolvan XML RootItem type(Wedge) \n"},
    };
    for (const Case& c : cases) {
        std::string out = Printed([&] { EXPECT_EQ(Open(c.xml), 1) << c.name; });
        EXPECT_EQ(m_player->GetFrameCount(), c.frames) << c.name;
        if (!c.line.empty()) {
            EXPECT_NE(out.find(c.line), std::string::npos) << c.name << ": " << out;
        }
    }
}

// Effects 0 on click, 1 with the previous, 2 with no Trigger, 3 after the previous.
TEST_F(PageSteps, StepMapsAndClicks) {
    const std::string xml = "<slide><animations>" + Effect("a", "<Trigger>OnClick</Trigger>") +
                            Effect("b", "<Trigger>WithPrevious</Trigger>") + Effect("c", "") +
                            Effect("a", "<Trigger>AfterPrevious</Trigger>") +
                            "</animations></slide>";
    std::string out = Printed([&] { ASSERT_EQ(Open(xml), 1); });
    for (const char* line : {"mapFrame[-1] - Prev(-1) Next(-1) ", "mapFrame[0] - Prev(0) Next(0) ",
                             "mapFrame[1] - Prev(0) Next(2) ", "mapFrame[2] - Prev(2) Next(2) ",
                             "mapFrame[3] - Prev(2) Next(4) ", "mapFrame[4] - Prev(2) Next(4) ",
                             "mapFrame[5] - Prev(-1) Next(-1) "}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
    EXPECT_EQ(m_player->GetFrameCount(), 5);
    m_player->Draw(nullptr);  // builds the page and starts step 0: a jump, no transition
    EXPECT_TRUE(m_sink.running);
    EXPECT_EQ(TicksToEnd(), 1);
    struct Click {
        bool next;
        int want;
        int ticks;  // to the end of the step; every step here jumps
    } clicks[] = {{true, 2, 1},  {true, 4, 1},  {true, -1, 0},
                  {false, 2, 1}, {false, 0, 1}, {false, -1, 0}};
    for (const Click& c : clicks) {
        int got = c.next ? m_player->NextAnimation() : m_player->PrevAnimation();
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(TicksToEnd(), c.ticks) << (c.next ? "next " : "prev ") << c.want;
    }
    out = Printed([&] { m_player->GotoAnimation(5, true); });
    EXPECT_NE(out.find("tolvan GotoAnimation [Error] Out Of Range\n"), std::string::npos);
    EXPECT_FALSE(m_sink.running);
    // Closing with the timer on stops it once.
    m_player->GotoAnimation(2, true);
    EXPECT_TRUE(m_sink.running);
    m_player->CloseFile();
    EXPECT_FALSE(m_sink.running);
    EXPECT_EQ(m_player->NextAnimation(), -1);
}

TEST_F(PageSteps, FramesShowEffectsInPixels) {
    ASSERT_EQ(Open(kThreeEffects), 1);
    m_player->Draw(nullptr);
    TicksToEnd();
    struct Case {
        float x;
        int a, b, c;  // 0 hidden, 255 shown, other values within 40
    } cases[] = {
        {0, 0, 0, 255},         // only c is visible at load
        {-1, 0, 0, 255},        // the transition's start
        {1, 255, 0, 255},       // a in place
        {1.5f, 255, 128, 255},  // b half faded in
        {2, 255, 255, 255},     // b restored to full
        {2.5f, 255, 255, 128},  // c fading as it starts
        {3, 255, 255, 0},       // c gone: its effect is an exit
        {NAN, 255, 255, 0},     // ignored
        {-1e30f, 0, 0, 255},    // clamped to -1
        {1e30f, 255, 255, 0},   // clamped to 3
    };
    for (const Case& c : cases) {
        m_player->GotoFrame(c.x);
        Seen s = Look();
        EXPECT_NEAR(s.a, c.a, 40) << "x=" << c.x;
        EXPECT_NEAR(s.b, c.b, 40) << "x=" << c.x;
        EXPECT_NEAR(s.c, c.c, 40) << "x=" << c.x;
    }
    // Half-way through the fly from the left, a stands 12.8 px right of its place.
    m_player->GotoFrame(0.5f);
    EXPECT_EQ(RedAt(4), 0);
    EXPECT_EQ(RedAt(20), 255);
    m_player->GotoFrame(1);
    EXPECT_EQ(RedAt(4), 255);
}

TEST_F(PageSteps, TicksAnimateForwardAndJumpBack) {
    ASSERT_EQ(Open(kThreeEffects), 1);
    m_player->Draw(nullptr);
    EXPECT_EQ(TicksToEnd(), 1);
    EXPECT_EQ(m_player->NextAnimation(), 1);
    // Tick k shows x = (k - 1) / 16: after 9 ticks a is half-way in.
    for (int k = 0; k < 9; k++) m_player->CallOnTimer();
    EXPECT_EQ(RedAt(4), 0);
    EXPECT_EQ(RedAt(20), 255);
    const int needdraws = m_sink.needdraws;
    EXPECT_EQ(TicksToEnd(), 8);
    EXPECT_EQ(m_sink.needdraws - needdraws, 8);
    EXPECT_EQ(RedAt(4), 255);
    // b animates; onto c, an exit, the step jumps; back always jumps.
    EXPECT_EQ(m_player->NextAnimation(), 2);
    EXPECT_EQ(TicksToEnd(), 17);
    EXPECT_EQ(m_player->NextAnimation(), 3);
    EXPECT_EQ(TicksToEnd(), 1);
    EXPECT_EQ(Look().c, 0);
    EXPECT_EQ(m_player->PrevAnimation(), 2);
    EXPECT_EQ(TicksToEnd(), 1);
    EXPECT_EQ(Look().c, 255);
    // A tick with the timer off does nothing.
    const int before = m_sink.needdraws;
    m_player->CallOnTimer();
    EXPECT_EQ(m_sink.needdraws, before);
    // A reopened page comes back at its step.
    EXPECT_EQ(m_player->ReOpenFile(), 1);
    m_player->Draw(nullptr);
    TicksToEnd();
    Seen s = Look();
    EXPECT_EQ(s.a, 255);
    EXPECT_EQ(s.b, 255);
    EXPECT_EQ(s.c, 255);
}

TEST_F(PageSteps, TransitionShowsBackgroundFirst) {
    ASSERT_EQ(Open("<slide type=\"Dissolve\"></slide>"), 1);
    EXPECT_EQ(m_player->GetFrameCount(), 1);
    EXPECT_EQ(Look().c, 0);  // the open's Draw: step 0
    m_player->CallOnTimer();
    EXPECT_EQ(Look().c, 0);  // step 1
    m_player->CallOnTimer();
    EXPECT_EQ(Look().c, 255);
    EXPECT_EQ(TicksToEnd(), 15);
    EXPECT_EQ(m_player->NextAnimation(), -1);
    // A name not in the table is no transition: the first Draw shows the page.
    ASSERT_EQ(Open("<slide type=\"Sparkle\"></slide>"), 1);
    EXPECT_EQ(Look().c, 255);
    EXPECT_EQ(TicksToEnd(), 1);
}

}  // namespace
