/*
 * Drives MXVodDocView with a fake page player and checks what reaches that player, what appears on
 * screen and what is torn down. The view gets its players from the maker set in SetUp; every call
 * the fake receives goes into one list of texts that the tests count or search. The fake really
 * clears its viewport with OpenGL, so the placement of a page can be read back from pixels, and a
 * machine without EGL skips these tests. Sizes given to the view are in points, and with a screen
 * scale of 2 a view of 400 by 300 has 800 by 600 device pixels.
 */
#include <GLES/gl.h>
#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/docview/mxvoddocview.h"
#include "app/kit/loop/runloop.h"

namespace {

// A page player that records its calls and, on Draw, clears its viewport in one colour.
class FakePlayer final : public SwfPlayerBase {
public:
    // Static, because the view creates the players itself and the list must outlive them: calls
    // made during destruction are checked afterwards.
    static std::vector<std::string>& calls() {
        static std::vector<std::string> c;
        return c;
    }
    // Goes up in Create and down in Destroy, so a leaked player leaves it above zero and one
    // destroyed twice takes it below.
    static int& alive() {
        static int n = 0;
        return n;
    }
    static SwfPlayerBase* Create() {
        ++alive();
        return new FakePlayer();
    }
    static void Destroy(SwfPlayerBase* p) {
        if (p) {
            --alive();
            delete static_cast<FakePlayer*>(p);
        }
    }
    // Counts the calls that begin with the prefix, so "OpenFile" matches whatever lengths follow.
    // The number comes back as text.
    static std::string Count(const std::string& prefix) {
        int n = 0;
        for (const auto& c : calls()) n += c.rfind(prefix, 0) == 0;
        return std::to_string(n);
    }

    void SetSink(SwfPlayerSink* sink) override { m_sink = sink; }
    int InitRender(void*) override { return 1; }
    void FreeRender() override { calls().push_back("FreeRender"); }
    bool IsFileLoad() override { return true; }
    // The sink is called before OpenFile returns, so the view has to cope with a draw request
    // while it is still opening the page.
    int OpenFile(void*, int len, void*, int xmlLen, int) override {
        calls().push_back("OpenFile " + std::to_string(len) + " " + std::to_string(xmlLen));
        if (m_sink)
            m_sink->NeedDraw(this);  // the loaded page asks to be drawn
        return 1;
    }
    int OpenFile(const char*, const char*, int) override { return 0; }
    void CloseFile() override {}
    int ReOpenFile() override { return 0; }
    // glClear ignores the viewport but obeys the scissor box, so the box is set to the viewport to
    // colour just the page's area. It is switched off again, or later clears would be clipped too.
    void Draw(void*) override {
        calls().push_back("Draw");
        glEnable(GL_SCISSOR_TEST);
        glScissor(static_cast<int>(m_x), static_cast<int>(m_y), static_cast<int>(m_w),
                  static_cast<int>(m_h));
        glClearColor(0, 0.5f, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    }
    void SetViewPort(float x, float y, float w, float h) override {
        m_x = x, m_y = y, m_w = w, m_h = h;
        char b[96];
        snprintf(b, sizeof b, "SetViewPort %g %g %g %g", x, y, w, h);
        calls().push_back(b);
    }
    void SetBkColor(int r, int g, int b) override {
        calls().push_back("SetBkColor " + std::to_string(r) + " " + std::to_string(g) + " " +
                          std::to_string(b));
    }
    int GetFrameCount() override { return 1; }
    void GotoFrame(float) override {}
    bool IsBitmapFontEnable() override { return false; }
    void EnableBitmapFont(bool) override {}
    void CallOnTimer() override { calls().push_back("CallOnTimer"); }
    void GotoAnimation(int step, bool) override {
        calls().push_back("GotoAnimation " + std::to_string(step));
    }
    int NextAnimation() override { return 0; }
    int PrevAnimation() override { return 0; }
    int GetVersion() override { return 0; }
    int GetOrgWidth() override { return 0; }
    int GetOrgHeight() override { return 0; }
    void LockAspectRatio(bool) override {}
    bool IsAspectRatioLocked() override { return false; }
    void SetLimitTextureCount(int) override {}

    // Not owned; stays null until the view sets it.
    SwfPlayerSink* m_sink = nullptr;
    float m_x = 0, m_y = 0, m_w = 0, m_h = 0;
};

uint32_t Argb(const mx::Image& img, int x, int y) {
    cairo_surface_flush(img.surface());
    const unsigned char* d = cairo_image_surface_get_data(img.surface());
    return *reinterpret_cast<const uint32_t*>(
        d + y * cairo_image_surface_get_stride(img.surface()) + x * 4);
}

// Half of 255 is 127.5, read back as 0x80 in the green byte.
constexpr uint32_t kPage = 0xFF008000;  // the fake's green, read back

class DocView : public testing::Test {
protected:
    void SetUp() override {
        // The scale and the maker have to be set before the view is built, since the view creates
        // its player while being constructed.
        mx::Screen::setScale(2);
        MXVodDocSwfView::setPlayerMaker({&FakePlayer::Create, &FakePlayer::Destroy});
        FakePlayer::calls().clear();
        view = std::make_unique<MXVodDocView>(mx::Rect{{0, 0}, {400, 300}});
        // A skip here leaves out the test body, but TearDown still runs and still checks that no
        // player is left.
        if (!view->vodDocSwfView->GlkView->valid())
            GTEST_SKIP() << "no EGL";
    }
    void TearDown() override {
        view.reset();
        EXPECT_EQ(0, FakePlayer::alive());
        // The scale belongs to the whole process, so it is put back for the tests that follow.
        mx::Screen::setScale(1);
    }
    // The content means nothing to the fake, which records only the lengths. The array is static,
    // so the bytes stay valid however long the view keeps the pointer.
    void Open(uint32_t w, uint32_t h) {
        static const unsigned char page[] = "FWS\x06 fake page";
        view->drawPage(0, page, sizeof page, w, h, "");
    }
    // Searches from the newest call back, as each draw may set the viewport again. Empty text if
    // it was never set.
    std::string LastViewport() const {
        for (auto it = FakePlayer::calls().rbegin(); it != FakePlayer::calls().rend(); ++it)
            if (it->rfind("SetViewPort", 0) == 0)
                return *it;
        return "";
    }
    std::unique_ptr<MXVodDocView> view;
};

TEST_F(DocView, ThreeFitsAsDevicePixelViewports) {
    // The page of 800 by 400 goes into 400 by 300 points. Mode 2 shows it whole: the smaller of
    // 400/800 and 300/400 is 0.5, giving 400 by 200 with (300 - 200) / 2 = 50 above and below.
    // Mode 3 fills the height at 0.75, giving 600 by 300 and an x offset of (400 - 600) / 2 =
    // -100. Mode 1 stretches each axis by itself. The viewports are the same figures times 2.
    struct Case {
        int mode;
        const char* viewport;
        double scaleX, scaleY, offX, offY;
        int paintedRow, blankRow;  // device rows at x = 400
    } cases[] = {
        {2, "SetViewPort 0 100 800 400", 0.5, 0.5, 0, 50, 300, 50},
        {3, "SetViewPort -200 0 1200 600", 0.75, 0.75, -100, 0, 10, -1},
        {1, "SetViewPort 0 0 800 600", 0.5, 0.75, 0, 0, 590, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        view->setMXDocModeType(c.mode);
        Open(800, 400);
        MXVodDocSwfView& page = *view->vodDocSwfView;
        // Draws at once instead of waiting for a turn of the run loop, so the viewport and pixels
        // checked next belong to this case.
        page.GlkView->displayNow();
        EXPECT_EQ(c.viewport, LastViewport());
        EXPECT_EQ(c.scaleX, page.scaleX);
        EXPECT_EQ(c.scaleY, page.scaleY);
        EXPECT_EQ(c.offX, page.offX);
        EXPECT_EQ(c.offY, page.offY);
        EXPECT_EQ(c.scaleX, page.annoLabelView->scaleX);
        const mx::Image& shown = page.GlkView->content();
        ASSERT_EQ(800, shown.pixelWidth());
        EXPECT_EQ(kPage, Argb(shown, 400, c.paintedRow));
        // Only mode 2 leaves bars; -1 marks the cases without. Row 50 is in the upper bar and 599
        // - 50 = 549 in the lower one, so the page must also be centred.
        if (c.blankRow >= 0) {
            EXPECT_NE(kPage, Argb(shown, 400, c.blankRow));
            EXPECT_NE(kPage, Argb(shown, 400, 599 - c.blankRow));
        }
    }
    // The cases share one view and one list of calls, so three openings must add up to three of
    // each: every page opened starts once at step 0.
    EXPECT_EQ("3", FakePlayer::Count("GotoAnimation 0"));
    EXPECT_EQ("3", FakePlayer::Count("OpenFile"));
}

TEST_F(DocView, PagesWithASideNotPositiveDrawNothing) {
    // The scale divides the view's side by the page's, so a side of 0 has no usable scale. Each
    // side is tried alone as well as both together.
    for (auto size : {std::pair<uint32_t, uint32_t>{0, 0}, {0, 300}, {300, 0}}) {
        FakePlayer::calls().clear();
        Open(size.first, size.second);
        view->vodDocSwfView->GlkView->displayNow();
        EXPECT_EQ("0", FakePlayer::Count("SetViewPort"));
        EXPECT_EQ("0", FakePlayer::Count("Draw"));
    }
}

std::shared_ptr<MXVodAnnoBase> Rect(int64_t id) {
    auto r = std::make_shared<MXVodAnnoRect>();
    r->type = 6;
    r->annoID = id;
    r->rect = {{100, 100}, {200, 100}};
    r->lineSize = 8;
    r->lineColor = mx::Color{1, 0, 0, 1};
    return r;
}
std::shared_ptr<MXVodAnnoBase> Pointer(int64_t id) {
    auto p = std::make_shared<MXVodAnnoPointEx>();
    p->type = 9;
    p->annoID = id;
    return p;
}
// removed names the annotation to take away, 0 meaning all of them. The erasure has an id of its
// own, 99, under which it can be stored like any other annotation.
std::shared_ptr<MXVodAnnoBase> Erase(int64_t removed) {
    auto e = std::make_shared<MXVodAnnoCleaner>();
    e->type = 3;
    e->annoID = 99;
    e->removedAnnoID = removed;
    return e;
}

TEST_F(DocView, BatchRules) {
    Open(800, 400);
    // annos is keyed by the id written as text; annoOrder holds the same kind of keys.
    MXVodDocPage& page = *view->vodDocSwfView->docPage;
    view->vodDrawAnnos({Rect(1)});
    view->vodDrawAnnos({Rect(2)});
    EXPECT_EQ(2u, page.annos.size());
    view->vodDrawAnnos({Erase(0)});
    EXPECT_TRUE(page.annos.empty());
    // Two with an erasure: stored as given, nothing removed.
    view->vodDrawAnnos({Rect(1), Erase(1)});
    EXPECT_EQ(2u, page.annos.size());
    EXPECT_EQ(1u, page.annos.count("99"));
    // As the only member of its batch the same erasure now takes effect and removes annotation 1.
    view->vodDrawAnnos({Erase(1)});
    EXPECT_EQ(0u, page.annos.count("1"));
    // Two pointer batches: only the second stays.
    view->vodDrawAnnos({Pointer(5)});
    view->vodDrawAnnos({Pointer(6)});
    EXPECT_EQ(0u, page.annos.count("5"));
    EXPECT_EQ(1u, page.annos.count("6"));
    // A replacement by id.
    auto again = Rect(2);
    view->vodDrawAnnos({again});
    // shared_ptr equality compares addresses, so the page must hold the very object it was given,
    // not a copy.
    EXPECT_EQ(again, page.annos["2"]);
    EXPECT_EQ("2", page.annoOrder.back());
}

TEST_F(DocView, SnapshotIsThePageWithTheOverlayAbove) {
    view->setMXDocModeType(2);
    Open(800, 400);
    view->vodDrawAnnos({Rect(1), Rect(2)});
    mx::RunLoop::main().runDue();  // the display pass: GL frame, then the overlay
    const mx::Image shot = view->snapshot();
    ASSERT_EQ(800, shot.pixelWidth());
    // Page (100,100)-(300,200) at scale 0.5, offset (0, 50): the outline's top at y 100 points.
    EXPECT_EQ(0xFFFF0000u, Argb(shot, 2 * 100, 2 * 100));
    // In page units this is (100 / 0.5, (125 - 50) / 0.5) = (200, 150), the middle of the
    // rectangle, so the overlay must be transparent where nothing is drawn.
    EXPECT_EQ(kPage, Argb(shot, 2 * 100, 2 * 125));  // inside: the page
    EXPECT_NE(kPage, Argb(shot, 2 * 200, 2 * 20));   // above the fitted page
}

TEST_F(DocView, PinchLimitsAndTeardown) {
    const mx::Point c{200, 150};
    // The view is 400 by 300, so a pinch to 3.0 is stopped at 1.5 times that size.
    view->pinch->feed(mx::PinchRecognizer::Changed, 3.0, {{100, 100}, {300, 200}});
    EXPECT_EQ((mx::Size{600, 450}), view->vodDocSwfView->frame().size);
    EXPECT_EQ((mx::Size{600, 450}), view->contentSize());
    // Given relative to lastScale, as the recogniser reports a running scale. The request is far
    // below the lower limit, half the view's size, and is held there.
    view->pinch->feed(mx::PinchRecognizer::Changed, view->lastScale - 0.9, {});
    const mx::Rect f = view->vodDocSwfView->frame();
    EXPECT_EQ((mx::Size{200, 150}), f.size);
    // The shrunken page must be centred on the middle of the view, (200, 150).
    EXPECT_EQ(c.x, f.origin.x + f.size.width / 2);
    EXPECT_EQ(c.y, f.origin.y + f.size.height / 2);
    view->setZoomEnabled(false);
    view->pinch->feed(mx::PinchRecognizer::Changed, 2.0, {});
    EXPECT_EQ((mx::Size{200, 150}), view->vodDocSwfView->frame().size);

    Open(800, 400);
    view->vodDocSwfView->clearVodLastPageAndAnno();
    EXPECT_EQ(0, FakePlayer::alive());
    EXPECT_EQ("1", FakePlayer::Count("FreeRender"));
    // After teardown the player is gone, so stepping, colouring and starting the timer must do
    // nothing. The list is shared, so an unchanged length shows that no player was reached.
    const size_t calls = FakePlayer::calls().size();
    view->vodGoToAnimationStep(3);
    view->setGlkBackgroundColor(1, 2, 3);
    view->vodDocSwfView->startTimer();
    EXPECT_EQ(calls, FakePlayer::calls().size());
}

TEST_F(DocView, DestructionTearsDownAndTimersTick) {
    MXVodDocSwfView& page = *view->vodDocSwfView;
    // Called here in place of the player, which would ask for its timer this way.
    page.OnSetTimer(page.m_VodPlayer);
    mx::RunLoop::main().runFor(150);
    // At least one tick is required and no exact number, so a slow machine does not fail the test.
    EXPECT_GE(std::stoi(FakePlayer::Count("CallOnTimer")), 1);
    page.OnKillTimer(page.m_VodPlayer);
    // The reference page dangles from here on; what follows relies only on the fake's static
    // records.
    view.reset();  // no teardown called: the destructor runs it
    EXPECT_EQ(0, FakePlayer::alive());
    EXPECT_EQ("1", FakePlayer::Count("FreeRender"));
}

}  // namespace
