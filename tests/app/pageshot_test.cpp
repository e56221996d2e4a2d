// R1's movie and picture pages drawn by the real page player in the document view, against
// swfshot's pictures of the same pages (the page player's own tool), each played until the
// player stops its timer.
#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/appsupport.h"
#include "app/docview/mxvoddocview.h"
#include "app/kit/loop/runloop.h"
#include "support/recordings.h"

namespace {

// The animation text of a page as the index holds it.
std::string AnimationOf(const std::string& index, const std::string& docpage) {
    const size_t at = index.find(docpage);
    if (at == std::string::npos)
        return "";
    const size_t from = at + docpage.size();
    return index.substr(from, index.find("</docpage>", from) - from);
}

uint32_t PixelAt(const mx::Image& img, int x, int y) {
    return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(img.surface()) +
                                             y * cairo_image_surface_get_stride(img.surface()))[x];
}

int ChannelDiff(uint32_t p, uint32_t q) {
    int m = 0;
    for (int s = 0; s < 24; s += 8)
        m = std::max(m, std::abs(int((p >> s) & 255) - int((q >> s) & 255)));
    return m;
}

// Pixels of `a` with no pixel of `b` within `radius` pixels closer than 3 levels in every
// channel; -1 when the sizes differ.
long Differing(const mx::Image& a, const mx::Image& b, int radius) {
    if (a.empty() || b.empty() || a.pixelWidth() != b.pixelWidth() ||
        a.pixelHeight() != b.pixelHeight())
        return -1;
    cairo_surface_flush(a.surface());
    cairo_surface_flush(b.surface());
    const int w = a.pixelWidth(), h = a.pixelHeight();
    long n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool near = false;
            for (int dy = -radius; dy <= radius && !near; ++dy)
                for (int dx = -radius; dx <= radius && !near; ++dx) {
                    const int u = x + dx, v = y + dy;
                    near = u >= 0 && v >= 0 && u < w && v < h &&
                           ChannelDiff(PixelAt(a, x, y), PixelAt(b, u, v)) <= 2;
                }
            n += !near;
        }
    return n;
}

TEST(PageShot, R1PagesInTheDocumentViewAsSwfshotDrawsThem) {
    const std::string r1 = mxtest::RecordingDir("R1");
    ASSERT_FALSE(r1.empty());
    const std::string index = mxtest::ReadFileText(r1 + "/record.xml");
    const std::string dir = mxtest::TempDir("pageshot");
    const std::string xml = dir + "/101_1.xml";
    {
        std::ofstream f(xml);
        f << AnimationOf(index, "<docpage docid=\"101\" pageid=\"1\">");
    }
    ASSERT_GT(mxtest::ReadFileText(xml).size(), 20u);
    const std::string swfshot = std::string(MORVEX_BINARY_DIR) + "/examples/swfshot/swfshot";
    struct Case {
        const char* page;
        bool animated;
    } cases[] = {{"doc1/1.swf", true}, {"doc1/2.jpg", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const std::string shot = dir + "/shot.png";
        const std::string cmd = "'" + swfshot + "' --size 640x480" +
                                (c.animated ? " --xml '" + xml + "'" : "") + " --out '" + shot +
                                "' '" + r1 + "/" + c.page + "' > '" + dir + "/swfshot.log' 2>&1";
        ASSERT_EQ(0, mxtest::RunShell(cmd)) << mxtest::ReadFileText(dir + "/swfshot.log");

        MXVodDocView view({{0, 0}, {640, 480}});
        MXVodDocSwfView& page = *view.vodDocSwfView;
        ASSERT_TRUE(page.GlkView->valid());
        const std::string bytes = mxtest::ReadFileText(r1 + "/" + c.page);
        view.drawPage(0, reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<uint32_t>(bytes.size()), 640, 480, c.animated ? xml : "");
        // The page's own timer runs until the player stops it (the page's first effects played
        // out).
        mx::RunLoop::main().runUntil([&] { return page.mDocSwftimer == 0; }, 10000);
        EXPECT_EQ(0u, page.mDocSwftimer);
        page.GlkView->displayNow();
        // Alike to within 2 levels.
        EXPECT_EQ(0, Differing(page.GlkView->content(), mx::Image::fromFile(shot), 0));
        EXPECT_EQ(0, Differing(mx::Image::fromFile(shot), page.GlkView->content(), 0));
    }
}

}  // namespace
