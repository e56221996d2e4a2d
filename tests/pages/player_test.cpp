// The page player through its exported functions on a pbuffer: opening, drawing, the sink's
// events, the refusals with their log lines, renderers and two players.
#include <gtest/gtest.h>

#include "pages/player_helpers.h"

namespace {

using namespace pagestest;

// Each event appends one word and a space to one string, so a single comparison checks both which
// events came and their order. The tests empty events just before the step they look at.
struct Sink : SwfPlayerSink {
    void OnBeginDraw(SwfPlayerBase*) override { events += "begin "; }
    void OnEndDraw(SwfPlayerBase*) override { events += "end "; }
    void OnSetTimer(SwfPlayerBase*) override { events += "settimer "; }
    void OnKillTimer(SwfPlayerBase*) override { events += "killtimer "; }
    void NeedDraw(SwfPlayerBase*) override { events += "needdraw "; }
    // The id is the last argument given to OpenFile, so the text tells which of several opens is
    // being reported.
    void OnOpenComplete(SwfPlayerBase*, int id) override {
        events += "complete(" + std::to_string(id) + ") ";
    }
    std::string events;
};

class PagePlayer : public PlayerTest<Sink> {
protected:
    // The frame is 1280 twips a side, 64 pixels at 20 twips each, and the red square covers only
    // its left half. The centre of pixel column 10 is at twip 210, inside; that of column 50 is at
    // twip 1010, outside.
    static Bytes RedPage() {
        return MakeSwf("{\"frame\":[0,1280,0,1280],\"tags\":[" +
                       Square(1, 0, 0, 640, 1280, "[255,0,0,255]") + "," + Place(1, 1) + "," +
                       kShowFrame + "," + kEnd + "]}");
    }
};

TEST_F(PagePlayer, OpensAndDrawsAPage) {
    Bytes page = RedPage();
    EXPECT_EQ(m_player->OpenFile(page.data(), int(page.size()), nullptr, 0, 7), 1);
    EXPECT_TRUE(m_player->IsFileLoad());
    EXPECT_EQ(m_player->GetVersion(), 6);
    EXPECT_EQ(m_player->GetOrgWidth(), 0);  // no movie before the first Draw
    EXPECT_EQ(m_player->GetFrameCount(), 1);
    // Dropping what arrived during setup and opening leaves only the first Draw's events for the
    // comparison below.
    m_sink.events.clear();
    m_player->Draw(nullptr);
    EXPECT_TRUE(mxtest::GlClean());
    // Step 0 of a page without effects: one tick's timer, then the page.
    EXPECT_EQ(m_sink.events, "complete(7) settimer begin end ");
    EXPECT_EQ(m_player->GetOrgWidth(), 64);
    mxtest::Picture got = m_pb->ReadBack();
    EXPECT_EQ(got.At(10, 10)[0], 255);
    EXPECT_EQ(got.At(50, 10)[0], 0);
    // A thousand frames leave no GL error and both stacks as they were.
    for (int i = 0; i < 1000; i++) m_player->Draw(nullptr);
    // GL's matrix stacks are shallow, so one push left without its pop in each frame would
    // overflow within this loop and show up as a GL error.
    EXPECT_TRUE(mxtest::GlClean());
    // The page has a single frame, so there is no step to take in either direction.
    EXPECT_EQ(m_player->NextAnimation(), -1);
    EXPECT_EQ(m_player->PrevAnimation(), -1);
    m_player->CloseFile();
    EXPECT_FALSE(m_player->IsFileLoad());
    EXPECT_EQ(m_player->GetVersion(), 0);
    m_player->Draw(nullptr);
    EXPECT_EQ(m_player->GetOrgWidth(), 0);
    EXPECT_TRUE(mxtest::GlClean());
}

// Each refusal has to return 0, print its own line and leave no page loaded. No case follows a
// successful open, so IsFileLoad starts out false for all of them.
TEST_F(PagePlayer, RefusalsTable) {
    Bytes page = RedPage();
    Bytes not_jfif = {0xFF, 0xD8, 0xFF, 0xDB, 0, 0x43, 0, 1, 2, 3, 4, 5};
    std::string dir = TempDir();
    // The open functions capture the test's locals by reference and run only in the loop below, so
    // page, not_jfif and dir have to outlive the table.
    struct Case {
        const char* name;
        std::function<int()> open;
        const char* want_line;
    } cases[] = {
        {"null page", [&] { return m_player->OpenFile(nullptr, 10, nullptr, 0, 1); },
         "tolvan swf size = 0 error\n"},
        {"length 0", [&] { return m_player->OpenFile(page.data(), 0, nullptr, 0, 1); },
         "tolvan swf size = 0 error\n"},
        {"null text with a length",
         [&] { return m_player->OpenFile(page.data(), int(page.size()), nullptr, 5, 1); },
         "tolvan swf size = 0 error\n"},
        {"JPEG without JFIF tried as SWF",
         [&] { return m_player->OpenFile(not_jfif.data(), int(not_jfif.size()), nullptr, 0, 1); },
         "tolvan swf version error\n"},
        {"a directory as the page", [&] { return m_player->OpenFile(dir.c_str(), nullptr, 1); },
         "tolvan swf open file error\n"},
        {"texture limit 3 for 4 tags",
         [&] {
             // The limit is a setting of the player, not of one open, so it is set to 0 again
             // before returning and 3 applies to this case alone.
             m_player->SetLimitTextureCount(3);
             int r = m_player->OpenFile(page.data(), int(page.size()), nullptr, 0, 1);
             m_player->SetLimitTextureCount(0);
             return r;
         },
         "tolvan swf textrue count out limit [ERROR]\n"},
    };
    for (const Case& c : cases) {
        // Printed returns only the text, so the result comes out through the captured variable. It
        // starts at -1, which is neither a refusal (0) nor a success (1).
        int result = -1;
        std::string out = Printed([&] { result = c.open(); });
        EXPECT_EQ(result, 0) << c.name;
        EXPECT_NE(out.find(c.want_line), std::string::npos) << c.name << ": " << out;
        EXPECT_FALSE(m_player->IsFileLoad()) << c.name;
    }
    // A limit above the page's tags lets it open; a JPEG page is never counted.
    m_player->SetLimitTextureCount(5);
    EXPECT_EQ(m_player->OpenFile(page.data(), int(page.size()), nullptr, 0, 1), 1);
    std::string jpg_path = TempDir() + "/player.jpg";
    // This needs ffmpeg on the path. The check is fatal because the steps below have no picture to
    // open without it.
    ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48 -frames:v 1 -c:v mjpeg "
                      "-f image2 '" +
                      jpg_path + "'")
                         .c_str()),
              0);
    Bytes jpg = ReadAll(jpg_path);
    m_player->SetLimitTextureCount(1);
    EXPECT_EQ(m_player->OpenFile(jpg.data(), int(jpg.size()), nullptr, 0, 2), 1);
    EXPECT_EQ(m_player->GetVersion(), 9);
    m_player->Draw(nullptr);
    // In whole numbers 64 * 8 is 512 twips, 512 / 20 gives 25, and one more makes 26 pixels.
    EXPECT_EQ(m_player->GetOrgWidth(), 64 * 8 / 20 + 1);  // 8 twips a picture pixel
    EXPECT_TRUE(mxtest::GlClean());
}

TEST_F(PagePlayer, OpensCompleteRenderersAndViewports) {
    Bytes page = RedPage();
    // A second open before any Draw reports the first page first.
    m_sink.events.clear();
    EXPECT_EQ(m_player->OpenFile(page.data(), int(page.size()), nullptr, 0, 1), 1);
    // Nothing has been drawn yet, so page 1 is still unreported when page 2 replaces it. Only the
    // presence of its event is checked, since other events may surround it.
    EXPECT_EQ(m_player->OpenFile(page.data(), int(page.size()), nullptr, 0, 2), 1);
    EXPECT_NE(m_sink.events.find("complete(1)"), std::string::npos) << m_sink.events;
    // Without a renderer nothing opens until InitRender.
    m_player->FreeRender();
    std::string out = Printed(
        [&] { EXPECT_EQ(m_player->OpenFile(page.data(), int(page.size()), nullptr, 0, 3), 0); });
    EXPECT_NE(out.find("tolvan Render not ready [ERROR]\n"), std::string::npos);
    EXPECT_EQ(m_player->InitRender(nullptr), 1);
    // ReOpenFile is given no page, so it works from what the earlier calls left in the player. It
    // comes after InitRender because opening is refused without a renderer.
    EXPECT_EQ(m_player->ReOpenFile(), 1);
    m_player->Draw(nullptr);
    EXPECT_TRUE(mxtest::GlClean());
    // A viewport of NaN or a negative size only clears.
    m_player->SetViewPort(NAN, 0, -5, kSize);
    m_player->Draw(nullptr);
    EXPECT_TRUE(mxtest::GlClean());
    // No page: no step, no timer.
    m_player->CloseFile();
    m_sink.events.clear();
    m_player->GotoAnimation(0, true);
    EXPECT_EQ(m_sink.events, "");
    EXPECT_EQ(m_player->NextAnimation(), -1);
    DestorySwfPlayer(nullptr);
}

// Two players on two pbuffers, drawn in turns: each through its own renderer.
TEST_F(PagePlayer, TwoPlayersAlternate) {
    Bytes page = RedPage();
    mxtest::Pbuffer second_pb(kSize, kSize);
    ASSERT_TRUE(second_pb.Ok());
    SwfPlayerBase* second = CreateSwfPlayer();
    // This player never gets a sink, so the test also covers opening and drawing without one.
    second->SetViewPort(0, 0, kSize, kSize);
    // GL calls go to the thread's current context, so each player's own pbuffer is made current
    // before its open and before each of its draws.
    m_pb->MakeCurrent();
    ASSERT_EQ(m_player->OpenFile(page.data(), int(page.size()), nullptr, 0, 1), 1);
    second_pb.MakeCurrent();
    ASSERT_EQ(second->OpenFile(page.data(), int(page.size()), nullptr, 0, 2), 1);
    for (int i = 0; i < 3; i++) {
        m_pb->MakeCurrent();
        m_player->Draw(nullptr);
        EXPECT_TRUE(mxtest::GlClean());
        EXPECT_EQ(m_pb->ReadBack().At(10, 10)[0], 255);
        second_pb.MakeCurrent();
        second->Draw(nullptr);
        EXPECT_TRUE(mxtest::GlClean());
        EXPECT_EQ(second_pb.ReadBack().At(10, 10)[0], 255);
    }
    // The last round left second_pb current, so the second player is destroyed in the context it
    // drew in. The first must still draw afterwards.
    DestorySwfPlayer(second);
    m_pb->MakeCurrent();
    m_player->Draw(nullptr);
    EXPECT_TRUE(mxtest::GlClean());
    EXPECT_EQ(m_pb->ReadBack().At(10, 10)[0], 255);
}

}  // namespace
