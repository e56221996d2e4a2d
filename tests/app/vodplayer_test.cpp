// The player object: its event handling driven directly, then R7 played end to end through the
// engine, OpenAL's null device, Cairo and the page player.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/offlineplayinstance.h"
#include "app/appsupport.h"
#include "app/compose/vodcreatedoc.h"
#include "app/docview/mxvoddocview.h"
#include "app/kit/loop/runloop.h"
#include "app/kit/store/appdirs.h"
#include "app/kit/store/files.h"
#include "app/output/vodglview.h"
#include "app/player/vodplayer.h"
#include "playback/chat/vodchatinfo.h"
#include "support/httppeers.h"
#include "support/logcapture.h"
#include "support/recordings.h"

namespace {

struct Rgb {
    int r, g, b;
};

// Reads one 32-bit pixel in native byte order, where Cairo keeps red in bits 16 to 23, green in 8
// to 15 and blue in 0 to 7. The top byte is ignored, so ARGB32 and RGB24 surfaces can be compared
// with each other. The caller must keep x and y inside the image.
Rgb PixelAt(const mx::Image& img, int x, int y) {
    // Cairo may hold back drawing; the flush brings it into the pixel memory read below.
    cairo_surface_flush(img.surface());
    const unsigned char* d = cairo_image_surface_get_data(img.surface());
    const int stride = cairo_image_surface_get_stride(img.surface());
    const uint32_t v = *reinterpret_cast<const uint32_t*>(d + y * stride + x * 4);
    return {int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)};
}

// Sizes must match before pixels are compared. The tolerance applies to each colour channel on its
// own, and zero asks for exact equality; alpha plays no part.
bool SamePixels(const mx::Image& a, const mx::Image& b, int tolerance = 0) {
    if (a.pixelWidth() != b.pixelWidth() || a.pixelHeight() != b.pixelHeight())
        return false;
    for (int y = 0; y < a.pixelHeight(); ++y)
        for (int x = 0; x < a.pixelWidth(); ++x) {
            const Rgb p = PixelAt(a, x, y), q = PixelAt(b, x, y);
            if (std::abs(p.r - q.r) > tolerance || std::abs(p.g - q.g) > tolerance ||
                std::abs(p.b - q.b) > tolerance)
                return false;
        }
    return true;
}

// What reached the host, in order.
struct Host : VodPlayDelegate {
    std::vector<std::string> events;
    // Kept apart from events, so that the event order can be checked without the position reports
    // in between.
    std::vector<uint32_t> positions;
    std::vector<std::vector<VodDocInfo>> inits;
    std::vector<std::string> chats;
    int videoStarts = 0, stops = 0, pages = 0;
    // Stays at -1 until the first stop, when the start count and the positions are frozen.
    // Comparing them later with the live values shows whether anything arrived after the end.
    int videoStartsAtStop = -1;
    std::vector<uint32_t> positionsAtStop;
    // Each hook fires once. It lets a test call back into the player from inside the delegate
    // call.
    std::function<void()> onInitHook, onStopHook, onVideoStartHook;
    void onInit(int result, bool, uint32_t duration, const std::vector<VodDocInfo>& d) override {
        events.push_back("init " + std::to_string(result) + " " + std::to_string(duration));
        inits.push_back(d);
        // The hook is taken out before it runs. A hook that restarts playback brings another
        // onInit, which then finds no hook, so the restart does not repeat itself.
        if (auto hook = std::exchange(onInitHook, nullptr))
            hook();
    }
    void onPage(uint32_t ts, uint32_t w, uint32_t h) override {
        ++pages;
        events.push_back("page " + std::to_string(ts) + " " + std::to_string(w) + "x" +
                         std::to_string(h));
    }
    void onPosition(uint32_t ms) override { positions.push_back(ms); }
    void onVideoStart() override {
        ++videoStarts;
        if (auto hook = std::exchange(onVideoStartHook, nullptr))
            hook();
    }
    void onStop() override {
        ++stops;
        events.push_back("stop");
        // Only the first stop is recorded; a later one, for instance after a restart, leaves the
        // snapshot as it is.
        if (videoStartsAtStop < 0) {
            videoStartsAtStop = videoStarts;
            positionsAtStop = positions;
        }
        if (auto hook = std::exchange(onStopHook, nullptr))
            hook();
    }
    void OnChat(const std::vector<VodChatInfo>& list) override {
        for (const auto& c : list) chats.push_back(c.text.value_or("-"));
    }
};

// Calls the player's event handlers directly, with no engine running. The player is declared last
// and so destroyed first, while the host and the controller it was given still exist.
class VodPlayerEvents : public testing::Test {
protected:
    void SetUp() override {
        // The first rectangle is for the video, the second for the document: a 300 x 300 area
        // below the picture, on which the page fitting numbers of these tests rest.
        player.initPlay(controller, {{0, 0}, {320, 240}}, {{0, 240}, {300, 300}}, downItem{},
                        &host);
    }
    Host host;
    mx::ViewController controller{{{0, 0}, {320, 540}}};
    VodPlayer player;
};

// Makes a page of one solid colour, 51, 102, 153 in bytes, and returns it as PNG data. It goes
// through a file in the test home that the next call overwrites.
std::string PngBytes(int w, int h) {
    mx::Image img = mx::Image::blank({double(w), double(h)}, 1);
    cairo_t* cr = cairo_create(img.surface());
    cairo_set_source_rgb(cr, 0.2, 0.4, 0.6);
    cairo_paint(cr);
    cairo_destroy(cr);
    const std::string path = apptest::HomeDir() + "/page.png";
    img.writePng(path);
    return mxtest::ReadFileText(path);
}

// Gives a view, not a copy: the string must outlive the use of the pointer. A temporary lasts
// until the end of the full call expression, which is enough for one handler call.
const unsigned char* Bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Type 2 is expected for both movie signatures and for JPEG, type 1 for anything else, even for
// GIF bytes that are no whole picture.
TEST_F(VodPlayerEvents, PagesGoByTheirSignatureAndFitByMode) {
    const std::string png = PngBytes(400, 300);
    struct Case {
        const char* name;
        std::string bytes;
        int docType;
    } cases[] = {
        {"compressed movie", "CWS\x0a rest", 2},
        {"uncompressed movie", "FWS\x0a rest", 2},
        {"JPEG", "\xFF\xD8\xFF\xE0", 2},
        {"PNG", png, 1},
        {"neither", "GIF89a", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zero is neither expected value, so a type left over from the row before cannot pass for
        // this row's result.
        player.docType = 0;
        player.onPage(5, Bytes(c.bytes), uint32_t(c.bytes.size()), 640, 480, "");
        EXPECT_EQ(c.docType, player.docType);
    }
    // The host hears of each of the five pages, whatever its kind and whether or not its bytes
    // decode.
    EXPECT_EQ(5, host.pages);

    // 400 x 300 in a 300 x 300 display view: centred aspect fit in mode 2, the whole view in 1.
    player.setMXDocModeType(2);
    player.onPage(6, Bytes(png), uint32_t(png.size()), 400, 300, "");
    mx::Rect f = player.msDocView()->frame();
    EXPECT_DOUBLE_EQ(0, f.origin.x);
    // The scale is the smaller of 300/400 and 300/300, which is 0.75. That gives 300 x 225, and
    // half of the remaining 75 is the top margin of 37.5.
    EXPECT_DOUBLE_EQ(37.5, f.origin.y);
    EXPECT_DOUBLE_EQ(300, f.size.width);
    EXPECT_DOUBLE_EQ(225, f.size.height);
    // Changing the mode lays out the page already shown again; no new page event is needed.
    player.setMXDocModeType(1);
    f = player.msDocView()->frame();
    EXPECT_DOUBLE_EQ(0, f.origin.y);
    EXPECT_DOUBLE_EQ(300, f.size.height);
    player.setMXDocModeType(2);
    EXPECT_DOUBLE_EQ(37.5, player.msDocView()->frame().origin.y);
    // Fitting changes only the view's frame: the image still has the page's own 400 x 300 pixels.
    EXPECT_TRUE(SamePixels(player.msDocView()->image(), mx::Image::fromData(png)));

    // A page that does not decode leaves the picture where it was.
    player.onPage(7, Bytes(std::string("FWX")), 3, 640, 480, "");
    EXPECT_FALSE(player.msDocView()->image().empty());
}

TEST_F(VodPlayerEvents, AnnotationsFollowThePageKind) {
    const std::string rect =
        R"(<?xml version="1.0" encoding="UTF-8" ?><module name="annotation"><command type="6" )"
        R"(linesize="4" color="#FF0000,0"><p>0,0</p><ep>200,150</ep></command></module>)";
    player.onAnnotaion(1, rect);  // no page yet: nothing
    player.vodDrawAnno(rect);
    // Neither entry point may store the command while there is no page, or it would turn up on the
    // first page that comes.
    EXPECT_TRUE(player.docManage()->mAnnoManage.empty());

    const std::string png = PngBytes(400, 300);
    player.onPage(2, Bytes(png), uint32_t(png.size()), 400, 300, "");
    player.onAnnotaion(3, rect);
    // The drawing reaches the picture by way of the main loop, so the test waits for the pixels to
    // change. If they never do, the colour checks below fail, because the page itself has red 51.
    mx::RunLoop::main().runUntil(
        [&] { return !SamePixels(player.msDocView()->image(), mx::Image::fromData(png)); }, 2000);
    const Rgb edge = PixelAt(player.msDocView()->image(), 100, 1);
    EXPECT_EQ(255, edge.r);
    EXPECT_EQ(0, edge.g);
}

TEST_F(VodPlayerEvents, PositionsOncePerSecondAndVideoStartOncePerInit) {
    // Sets a picture of 2 x 2. At three bytes a pixel one frame is 12 bytes, the length used for
    // the full frames below.
    player.onVideoParam(0, 2, 2, true);
    const std::string frame(12, '\x80');
    for (uint32_t ts : {1000u, 1500u, 1999u, 2000u}) player.onVideo(ts, Bytes(frame), 12);
    // 1000, 1500 and 1999 share second 1 and only the first is reported; 2000 opens second 2.
    EXPECT_EQ((std::vector<uint32_t>{1000, 2000}), host.positions);
    EXPECT_EQ(1, host.videoStarts);
    player.onVideoParam(2050, 2, 2, true);  // the size in force again: no new start
    player.onVideo(2060, Bytes(frame), 12);
    EXPECT_EQ(1, host.videoStarts);
    // An init allows one more video start, though the size has not changed. The pictures after it
    // still lie in second 2, so the position count stays at two.
    player.OnInit(0, true, 8000, nullptr, 0);
    player.onVideo(2100, Bytes(frame), 12);
    player.onVideo(2200, Bytes(frame), 12);
    EXPECT_EQ(2, host.videoStarts);

    // A short frame is dropped, logged once.
    const std::string log = mxtest::Logged([&] {
        // These would open second 3, but with 11 and 5 bytes instead of 12 they must not report a
        // position either.
        player.onVideo(3000, Bytes(frame), 11);
        player.onVideo(3100, Bytes(frame), 5);
    });
    // First and last match at the same place mean a single message. Both searches also agree when
    // nothing is found, which is why the next check is needed.
    EXPECT_EQ(log.find("dropped"), log.rfind("dropped"));
    EXPECT_NE(std::string::npos, log.find("dropped"));
    EXPECT_EQ(2u, host.positions.size());

    // A picture still on its way when the stop event came is not shown: no start, no position
    // after the host heard the end; the next start's pictures are.
    player.onStop();
    player.onVideo(4000, Bytes(frame), 12);
    EXPECT_EQ(2, host.videoStarts);
    EXPECT_EQ(2u, host.positions.size());
    player.OnInit(0, true, 8000, nullptr, 0);
    player.onVideo(5000, Bytes(frame), 12);
    EXPECT_EQ(3, host.videoStarts);
    EXPECT_EQ(3u, host.positions.size());
}

TEST_F(VodPlayerEvents, PicturesAreTheEngineBytesThenScaledLikeCairo) {
    // 4 x 2 RGB24 with distinct pixels.
    std::string rgb;
    // Red climbs by 30, green falls by 30 and blue climbs by 7, so a swapped channel or a shifted
    // pixel shows up. The largest step, i = 7, gives 210, 45, 49, which still fits a byte.
    for (int i = 0; i < 8; ++i) rgb += {char(i * 30), char(255 - i * 30), char(i * 7)};
    // The input is three bytes a pixel, whatever the method's name says: 4 x 2 pixels take 24
    // bytes.
    const mx::Image img = VodPlayer::convertBitmapRGBA8ToUIImage(Bytes(rgb), rgb.size(), 4, 2);
    ASSERT_FALSE(img.empty());
    EXPECT_EQ(CAIRO_FORMAT_RGB24, cairo_image_surface_get_format(img.surface()));
    for (int i = 0; i < 8; ++i) {
        const Rgb p = PixelAt(img, i % 4, i / 4);
        EXPECT_EQ(i * 30, p.r);
        EXPECT_EQ(255 - i * 30, p.g);
        EXPECT_EQ(i * 7, p.b);
    }
    // One byte short of 24 gives an empty image rather than a read past the end, and so does a
    // zero width with enough bytes.
    EXPECT_TRUE(VodPlayer::convertBitmapRGBA8ToUIImage(Bytes(rgb), 23, 4, 2).empty());
    EXPECT_TRUE(VodPlayer::convertBitmapRGBA8ToUIImage(Bytes(rgb), 24, 0, 2).empty());

    // The display size: Cairo's bilinear filter over the whole target.
    const mx::Image scaled = VodPlayer::imageWithImage(img, {10, 6});
    cairo_surface_t* plain = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 6);
    cairo_t* cr = cairo_create(plain);
    // The factors are 2.5 across and 3 down. Drawing the expected picture with plain Cairo calls
    // keeps it independent of the method under test.
    cairo_scale(cr, 10.0 / 4, 6.0 / 2);
    cairo_set_source_surface(cr, img.surface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    // Padding repeats the border pixels. Without it the filter would blend the edges with
    // transparency.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_destroy(cr);
    // adopt takes the surface over, so it is not destroyed here.
    EXPECT_TRUE(SamePixels(scaled, mx::Image::adopt(plain, 1)));

    // Through the event path: a display size unlike the picture size redraws each picture.
    player.onVideoParam(0, 2, 4, true);
    // Height comes before width. The last argument tells the sizes apart: true set the picture to
    // 4 x 2, false sets the display to 10 x 6.
    player.onVideoParam(0, 6, 10, false);
    player.onVideo(40, Bytes(rgb), 24);
    // The handler leaves the showing of the picture to the main loop, so one short turn is needed
    // before the view is read.
    mx::RunLoop::main().runFor(1);
    EXPECT_TRUE(SamePixels(player.mVideoView()->movieASImageView->image(), scaled));
}

TEST_F(VodPlayerEvents, ControlsAndGeometryWithoutAnEnginePlayer) {
    // The engine player is shared by the whole process. The checks below hold only while there is
    // none, so one left by an earlier test stops this one here.
    ASSERT_EQ(nullptr, VodPlayer::offlinePlayer());
    EXPECT_EQ(VodPlayer::kNoPlayer, player.seekTo(100));
    player.SpeedPlay(3);
    EXPECT_FALSE(player.speedPlay);
    player.resume();
    EXPECT_FALSE(player.playing);
    EXPECT_EQ(0, player.OnGetAudioQueueLen());

    // adjustMovieGLView over the 300 x 200 display view.
    player.setDocFrame({{0, 240}, {300, 200}});
    // The ratio is width over height, and the view's own is 1.5. At 2.0 the width limits: 300
    // wide, 300 / 2 = 150 high. At 1.0 the height limits: 200 x 200. A ratio near zero takes the
    // whole view.
    struct Fit {
        double ratio, w, h;
    } fits[] = {{0.0005, 300, 200}, {2.0, 300, 150}, {1.0, 200, 200}};
    for (const Fit& f : fits) {
        const mx::Rect r = player.adjustMovieGLView(f.ratio);
        EXPECT_DOUBLE_EQ(f.w, r.size.width) << f.ratio;
        EXPECT_DOUBLE_EQ(f.h, r.size.height) << f.ratio;
        // The left edge is the same tiny offset in all three cases, so the 200 wide movie is not
        // centred across the 300 wide view.
        EXPECT_DOUBLE_EQ(0.001, r.origin.x);
    }

    // copyFrameData: rows of min(line size, width), never past the source.
    const std::string src = "abcdefghijkl";  // 3 rows of 4
    // With a line size of 4 and width 3, each row gives its first three bytes: abc, efg, ijk.
    // Width 8 is cut to the line size. With only 10 source bytes the third row has two left, ij,
    // and further rows add nothing. A zero height or line size gives an empty string.
    struct Copy {
        size_t length;
        int linesize, width, height;
        std::string want;
    } copies[] = {
        {12, 4, 3, 3, "abcefgijk"}, {12, 4, 8, 2, "abcdefgh"}, {12, 4, 3, 0, ""},
        {12, 0, 3, 3, ""},          {10, 4, 3, 5, "abcefgij"}, {12, 4, 4, 9, src},
    };
    for (const Copy& c : copies)
        EXPECT_EQ(c.want,
                  VodPlayer::copyFrameData(Bytes(src), c.length, c.linesize, c.width, c.height))
            << c.linesize << " " << c.width << " " << c.height;
}

// ---------------------------------------------------------------- R7 through the engine

mx::Json R7Meta() {
    return mx::Json::parse(mxtest::ReadFileText(apptest::R7Dir() + "/meta.json"));
}

// The page player, recording what the document view asks of it.
struct PagePlayerLog {
    std::vector<std::string> calls;
};
// The maker functions are static and take no argument to carry a log, so there is one for the
// process. Tests clear it before they count on its contents.
PagePlayerLog& PageLog() {
    static PagePlayerLog log;
    return log;
}

// Wraps the library's page player and passes each call on, so pages really load and draw. Only
// opening a page from memory and going to an animation step are noted.
class RecordingPagePlayer final : public SwfPlayerBase {
public:
    static SwfPlayerBase* Create() {
        SwfPlayerBase* inner = MXVodDocSwfView::libraryPlayerMaker().create();
        // A failed creation is handed on as null, as the library's own maker would do.
        return inner ? new RecordingPagePlayer(inner) : nullptr;
    }
    static void Destroy(SwfPlayerBase* p) {
        auto* self = static_cast<RecordingPagePlayer*>(p);
        // The inner player goes back to the library that made it; only the wrapper belongs to this
        // class. The cast relies on Create having made the object.
        MXVodDocSwfView::libraryPlayerMaker().destroy(self->m_inner);
        delete self;
    }
    explicit RecordingPagePlayer(SwfPlayerBase* inner) : m_inner(inner) {}
    void SetSink(SwfPlayerSink* s) override { m_inner->SetSink(s); }
    int InitRender(void* c) override { return m_inner->InitRender(c); }
    void FreeRender() override { m_inner->FreeRender(); }
    bool IsFileLoad() override { return m_inner->IsFileLoad(); }
    int OpenFile(void* d, int len, void* xml, int xmlLen, int id) override {
        // The first three bytes name the page kind, such as FWS for a movie. At least three
        // readable bytes are required here.
        PageLog().calls.push_back("open " + std::string(static_cast<char*>(d), 3) + " " +
                                  (xmlLen > 0 ? "with" : "without") + " animations");
        return m_inner->OpenFile(d, len, xml, xmlLen, id);
    }
    int OpenFile(const char* a, const char* b, int id) override {
        return m_inner->OpenFile(a, b, id);
    }
    void CloseFile() override { m_inner->CloseFile(); }
    int ReOpenFile() override { return m_inner->ReOpenFile(); }
    void Draw(void* c) override { m_inner->Draw(c); }
    void SetViewPort(float x, float y, float w, float h) override {
        m_inner->SetViewPort(x, y, w, h);
    }
    void SetBkColor(int r, int g, int b) override { m_inner->SetBkColor(r, g, b); }
    int GetFrameCount() override { return m_inner->GetFrameCount(); }
    void GotoFrame(float f) override { m_inner->GotoFrame(f); }
    bool IsBitmapFontEnable() override { return m_inner->IsBitmapFontEnable(); }
    void EnableBitmapFont(bool e) override { m_inner->EnableBitmapFont(e); }
    void CallOnTimer() override { m_inner->CallOnTimer(); }
    void GotoAnimation(int step, bool forward) override {
        // Only the step is noted; the direction is passed on without a record.
        PageLog().calls.push_back("step " + std::to_string(step));
        m_inner->GotoAnimation(step, forward);
    }
    int NextAnimation() override { return m_inner->NextAnimation(); }
    int PrevAnimation() override { return m_inner->PrevAnimation(); }
    int GetVersion() override { return m_inner->GetVersion(); }
    int GetOrgWidth() override { return m_inner->GetOrgWidth(); }
    int GetOrgHeight() override { return m_inner->GetOrgHeight(); }
    void LockAspectRatio(bool l) override { m_inner->LockAspectRatio(l); }
    bool IsAspectRatioLocked() override { return m_inner->IsAspectRatioLocked(); }
    void SetLimitTextureCount(int n) override { m_inner->SetLimitTextureCount(n); }

private:
    SwfPlayerBase* m_inner;
};

// R7 copied into the download folder of `id`.
downItem R7Item(const std::string& id) {
    const std::string folder = VodPlayer::downloadFolder(id);
    // Removing the folder first keeps files of an earlier run out of the copy. The path stands in
    // single quotes in the shell line, so the id must not contain one.
    mxtest::RunShell("rm -rf '" + folder + "' && mkdir -p '" + folder + "' && cp -r '" +
                     apptest::R7Dir() + "/.' '" + folder + "/'");
    downItem item;
    item.strDownloadID = id;
    item.llSiteID = 1;
    item.llUserID = 2;
    item.strUserName = "tester";
    return item;
}

// Frame n of ffmpeg's rgb24 decode.
std::string FfmpegFrame(int n) {
    // Read once and kept, as the decode is needed again for each second checked.
    static const std::string all = mxtest::ReadFileText(apptest::R7Dir() + "/../frames.rgb");
    const size_t size = 320 * 240 * 3;
    // One frame is 320 x 240 x 3 = 230400 bytes. A number past the end of the decode gives an
    // empty string, which the caller takes as having no reference.
    return all.size() >= (n + 1) * size ? all.substr(n * size, size) : "";
}

// RGB24 rows scaled to w x h as plain Cairo does it (bilinear, edges padded).
mx::Image ScaledLikeCairo(const std::string& rgb, int sw, int sh, int w, int h) {
    cairo_surface_t* in = cairo_image_surface_create(CAIRO_FORMAT_RGB24, sw, sh);
    unsigned char* px = cairo_image_surface_get_data(in);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) {
            const auto* s = reinterpret_cast<const unsigned char*>(&rgb[(y * sw + x) * 3]);
            // The colours are packed into Cairo's native 32-bit pixel, red highest; each row
            // starts at the surface's stride, which need not equal its width in bytes.
            reinterpret_cast<uint32_t*>(px + y * cairo_image_surface_get_stride(in))[x] =
                0xFF000000u | uint32_t{s[0]} << 16 | uint32_t{s[1]} << 8 | s[2];
        }
    // The pixels were written behind Cairo's back, so it must be told before the surface serves as
    // a source.
    cairo_surface_mark_dirty(in);
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(out);
    cairo_scale(cr, double(w) / sw, double(h) / sh);
    cairo_set_source_surface(cr, in, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(in);
    return mx::Image::adopt(out, 1);
}

// The frame a picture's colour names (see tools/make_app_recording.py).
int FrameOf(const Rgb& p) {
    // Each channel carries one base-8 digit, with levels 28 apart starting at 16; rounding absorbs
    // small decoding errors. Red 72, green 44, blue 16 give digits 2, 1, 0 and so frame 2 + 8 =
    // 10.
    auto digit = [](int v) { return std::max(0, std::min(7, int(std::lround((v - 16) / 28.0)))); };
    return digit(p.r) + 8 * digit(p.g) + 64 * digit(p.b);
}

class VodPlayerR7 : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(apptest::R7Dir().empty());
        PageLog().calls.clear();
        // The recording maker must be in place before a page is opened; the log is cleared first
        // so that it holds this test's calls only.
        MXVodDocSwfView::setPlayerMaker(
            {&RecordingPagePlayer::Create, &RecordingPagePlayer::Destroy});
    }
    void TearDown() override {
        // The maker is a static setting, so without this the recorder would stay in use for the
        // tests that follow.
        MXVodDocSwfView::setPlayerMaker(MXVodDocSwfView::libraryPlayerMaker());
    }
    // Returns whether the condition came true in time. With a condition that is never true it
    // simply runs the loop for the given time.
    bool Pump(const std::function<bool()>& done, uint32_t ms) {
        return mx::RunLoop::main().runUntil(done, ms);
    }
};

TEST_F(VodPlayerR7, PlaysEndToEndAtSpeedsOneAndFour) {
    const mx::Json meta = R7Meta();
    for (int speed : {1, 4}) {
        SCOPED_TRACE("speed " + std::to_string(speed));
        // Declared outside the player's scope, so the delegate is still there while the player is
        // destroyed.
        Host host;
        PageLog().calls.clear();
        // The video view at R7's display size, 640 x 480 (its pictures are 320 x 240).
        mx::ViewController controller{{{0, 0}, {640, 780}}};
        {
            VodPlayer player;
            player.initPlay(controller, {{0, 0}, {640, 480}}, {{0, 480}, {400, 300}},
                            R7Item("r7-" + std::to_string(speed)), &host);
            player.setMXDocModeType(2);
            // Each second's picture, checked against ffmpeg's decode of the frame it names,
            // scaled to the display size by plain Cairo.
            int checked = 0, worst = 0;
            host.onStopHook = nullptr;
            std::vector<uint32_t> seen;
            bool pictureChecked = false, annotated = false;
            player.OfflinePlay(false);
            ASSERT_NE(nullptr, VodPlayer::offlinePlayer());
            if (speed == 4)
                player.SpeedPlay(8);
            const mx::Image cover = mx::Image::fromFile(apptest::R7Dir() + "/doc1/1.png.1");
            // The checks run inside the wait condition, because pictures and pages must be looked
            // at while they are on show. The wait ends with the first stop event.
            ASSERT_TRUE(Pump(
                [&] {
                    // A new position marks a new second, so a snapshot is compared about once a
                    // second rather than on each turn of the loop.
                    if (host.positions.size() > seen.size() && player.mVideoView()) {
                        seen = host.positions;
                        mx::Image shot = player.mVideoView()->snapshot();
                        const mx::Image& shown = player.mVideoView()->movieASImageView->image();
                        EXPECT_EQ(640, shown.pixelWidth());  // redrawn, not stretched by the view
                        // The centre pixel tells which frame is on show, and that frame is the
                        // reference. The comparison therefore does not depend on how well the
                        // picture keeps time.
                        const std::string ref = FfmpegFrame(FrameOf(PixelAt(shot, 320, 240)));
                        if (!ref.empty()) {
                            ++checked;
                            const mx::Image want = ScaledLikeCairo(ref, 320, 240, 640, 480);
                            // Sampling each seventh row and column gives 69 x 92 points, enough to
                            // show a shift or a colour change without slowing playback much.
                            for (int y = 0; y < 480; y += 7)
                                for (int x = 0; x < 640; x += 7) {
                                    const Rgb p = PixelAt(shot, x, y), q = PixelAt(want, x, y);
                                    worst = std::max({worst, std::abs(p.r - q.r),
                                                      std::abs(p.g - q.g), std::abs(p.b - q.b)});
                                }
                        }
                    }
                    if (!pictureChecked && player.docType == 1 && player.msDocView() &&
                        !player.msDocView()->image().empty()) {
                        // Mode 2: the 640 x 480 page fitted into 400 x 300, centred.
                        const mx::Rect f = player.msDocView()->frame();
                        // 400/640 and 300/480 are both 0.625, so the page fills the area and
                        // leaves no margin on either side.
                        EXPECT_DOUBLE_EQ(0, f.origin.x);
                        EXPECT_DOUBLE_EQ(0, f.origin.y);
                        EXPECT_DOUBLE_EQ(400, f.size.width);
                        EXPECT_DOUBLE_EQ(300, f.size.height);
                        // Once annotations exist the picture may already differ from the plain
                        // cover, so their presence is accepted in place of equality.
                        pictureChecked = SamePixels(player.msDocView()->image(), cover) ||
                                         !player.docManage()->mAnnoManage.empty();
                    }
                    // Taken anew on each turn while at least four annotations are held, so the
                    // last such turn decides the result.
                    if (player.docType == 1 && player.msDocView() &&
                        player.docManage()->mAnnoManage.size() >= 4)
                        annotated = !SamePixels(player.msDocView()->image(), cover);
                    return host.stops > 0;
                },
                30000));
            EXPECT_TRUE(pictureChecked);
            EXPECT_TRUE(annotated);
            EXPECT_GE(checked, 5);
            EXPECT_EQ(320, player.vwidth);
            EXPECT_EQ(240, player.vheight);
            EXPECT_EQ(640, player.fwidth);
            EXPECT_EQ(480, player.fheight);
            // The worst channel difference over all sampled points and seconds; a small rounding
            // difference between the two decoders is allowed.
            EXPECT_LE(worst, 3);

            ASSERT_EQ(1u, host.inits.size());
            EXPECT_EQ("init 0 8000", host.events.front());
            ASSERT_FALSE(host.inits[0].empty());
            EXPECT_EQ("Pictures", host.inits[0][0].docName);
            ASSERT_FALSE(host.inits[0][0].pages.empty());
            EXPECT_EQ("Cover", host.inits[0][0].pages[0].title);
            // One start, one position a second; the pictures that trail the sound at speed
            // bring nothing after the stop event.
            EXPECT_EQ(1, host.videoStartsAtStop);
            // Runs the loop on for a while, so that anything arriving after the stop would be
            // caught by the two comparisons below.
            Pump([] { return false; }, 300);
            EXPECT_EQ(1, host.videoStarts);
            EXPECT_EQ(host.positionsAtStop, host.positions);
            // Under load, and at speed 4, the engine's pictures trail its sound by up to a
            // second, so the position may step back to the pictures' second and forth again;
            // every second is still reported.
            const std::vector<uint32_t>& pos = host.positionsAtStop;
            std::set<uint32_t> seconds;
            for (uint32_t p : pos) seconds.insert(p / 1000);
            // The recording lasts 8000 ms, so seconds 1 to 7 must each appear; second 0 is not
            // demanded.
            for (uint32_t s = 1; s <= 7; ++s) EXPECT_EQ(1u, seconds.count(s)) << s;
            for (size_t i = 1; i < pos.size(); ++i)  // a report only when the second changes
                EXPECT_NE(pos[i - 1] / 1000, pos[i] / 1000) << pos[i];
            EXPECT_EQ(3, host.pages);
            // Chat may still be under way when the stop event comes. The result of the wait is not
            // checked, as the list comparison fails if something is absent.
            Pump([&] { return host.chats.size() >= 3; }, 2000);
            std::vector<std::string> chats;
            for (size_t i = 0; i < meta.get("chats").size(); ++i)
                chats.push_back(meta.get("chats").at(i).get("text").text().value_or(""));
            EXPECT_EQ(chats, host.chats);
            // The JPEG and the movie page at the page player, with their animations and steps.
            EXPECT_EQ((std::vector<std::string>{"open \xFF\xD8\xFF with animations", "step 0",
                                                "step 1", "open FWS with animations", "step 0",
                                                "step 1", "step 2"}),
                      PageLog().calls);
            EXPECT_EQ(nullptr, player.mAudioPlay());  // dropped by the stop event

            // Stopped and started again: picture pages still show.
            player.stop();
            EXPECT_EQ(nullptr, player.msDocView());
            player.OfflinePlay(false);
            ASSERT_TRUE(Pump(
                [&] { return player.msDocView() && !player.msDocView()->image().empty(); }, 10000));
            // The restart makes a new document view. It must hang in the display view and be its
            // last child, which is the one drawn on top.
            EXPECT_EQ(player.vodDocShowView(), player.msDocView()->superview());
            EXPECT_EQ(player.msDocView(), player.vodDocShowView()->subviews().back());
            player.stop();
        }
        // Checked after the scope: destroying the player must also release the engine player, or
        // the next round would start with the old one.
        EXPECT_EQ(nullptr, VodPlayer::offlinePlayer());
    }
}

}  // namespace

namespace {

TEST_F(VodPlayerR7, StopInsideOnStopRestartInsideOnInitAndADroppedPlayerReachedByNothing) {
    Host host;
    mx::ViewController controller{{{0, 0}, {640, 540}}};
    // Held by pointer so that the test can destroy it in the middle of playback.
    auto player = std::make_unique<VodPlayer>();
    player->initPlay(controller, {{0, 0}, {320, 240}}, {{0, 240}, {400, 300}}, R7Item("r7-re"),
                     &host);
    // The first init starts the recording anew from inside; its stop event stops from inside.
    host.onInitHook = [&] { player->OfflinePlay(false); };
    host.onStopHook = [&] { player->stop(); };
    player->OfflinePlay(false);
    player->SpeedPlay(8);
    ASSERT_TRUE(Pump([&] { return host.inits.size() >= 2 && host.videoStarts > 0; }, 10000));
    player->SpeedPlay(8);
    ASSERT_TRUE(Pump([&] { return host.stops > 0; }, 20000));
    // Two inits and no more: the first start and the one made inside its own init. The second init
    // found the hook already used up.
    EXPECT_EQ(2u, host.inits.size());
    EXPECT_FALSE(player->playing);

    // A second player takes over the engine; the first, dropped mid-play with chat and
    // annotation work queued, neither ends the second's playback nor is reached afterwards.
    Host second;
    // Both hooks are spent by now, so this start runs undisturbed and brings the third init.
    player->OfflinePlay(false);
    ASSERT_TRUE(Pump([&] { return host.inits.size() >= 3; }, 10000));
    VodPlayer other;
    other.initPlay(controller, {{0, 0}, {320, 240}}, {{0, 240}, {400, 300}}, R7Item("r7-other"),
                   &second);
    other.OfflinePlay(false);
    // Noted before the first player goes. The same pointer afterwards shows that its destructor
    // left alone an engine that another player had taken over.
    IOfflinePlayer* engine = VodPlayer::offlinePlayer();
    player.reset();
    EXPECT_EQ(engine, VodPlayer::offlinePlayer());
    ASSERT_TRUE(Pump([&] { return second.positions.size() >= 3; }, 10000));
    // The second player's single init shows that playback went on and was not started again.
    EXPECT_EQ(1u, second.inits.size());
    other.stop();
}

TEST_F(VodPlayerR7, FoldersAndWhatTheEngineIsGiven) {
    Host host;
    mx::ViewController controller{{{0, 0}, {640, 540}}};
    VodPlayer player;
    // No download folder: the Caches entry of the id.
    downItem item = R7Item("r7-cache");
    // Moving the folder leaves the id with a cache entry only, so the start has to fall back to
    // it; the log line checked below proves which path was used.
    mxtest::RunShell("mv '" + VodPlayer::downloadFolder("r7-cache") + "' '" +
                     VodPlayer::cacheFolder("r7-cache") + "'");
    item.mDomain = "127.0.0.1:1";
    item.sc = 7;
    player.initPlay(controller, {{0, 0}, {320, 240}}, {{0, 240}, {400, 300}}, item, &host);
    // The capture spans the start and the wait for init, so messages written while the loop runs
    // are included.
    const std::string log = mxtest::Logged([&] {
        player.OfflinePlay(true);
        Pump([&] { return !host.inits.empty(); }, 10000);
    });
    ASSERT_EQ(1u, host.inits.size());
    EXPECT_EQ("init 0 8000", host.events.front());
    EXPECT_NE(std::string::npos,
              log.find("record path: " + VodPlayer::cacheFolder("r7-cache") + "/record.xml"));
    EXPECT_NE(std::string::npos, log.find("0, 0"));
    // The address is built from the item's domain and sc, and is read back from the shared chat
    // download settings.
    EXPECT_EQ("http://127.0.0.1:1/clientapi/apichannel?sc=7", GetChatDownloadInfo()->m_strURL);
    player.stop();

    // An id that names no folder, or a domain that is no host, never reaches the engine's folders
    // or URLs.
    for (const char* id : {"..", "a/b", ""}) {
        downItem bad = item;
        bad.strDownloadID = id;
        player.setPlayItem(bad);
        player.OfflinePlay(false);
        // The refusal must also leave the playing flag down, so that the player does not look
        // started.
        EXPECT_FALSE(player.playing) << id;
    }
    downItem odd = item;
    odd.mDomain = "evil.invalid/x?";
    player.setPlayItem(odd);
    const std::string refused = mxtest::Logged([&] { player.OfflinePlay(true); });
    EXPECT_TRUE(player.playing);  // played without the chat API
    EXPECT_NE(std::string::npos, refused.find("cannot be used in the chat API URL"));
    // The message says that the domain was refused but does not repeat it.
    EXPECT_EQ(std::string::npos, refused.find("evil.invalid"));
    player.stop();

    // A folder without its index (a download that failed): the engine refuses the start and
    // sends nothing more, so the player must not stand as playing.
    downItem empty = item;
    empty.strDownloadID = "r7-noindex";
    mxtest::RunShell("mkdir -p '" + VodPlayer::downloadFolder("r7-noindex") + "'");
    player.setPlayItem(empty);
    const std::string noIndex = mxtest::Logged([&] { player.OfflinePlay(false); });
    EXPECT_FALSE(player.playing);
    EXPECT_NE(std::string::npos, noIndex.find("the engine refused to play")) << noIndex;
}

// Starting online play must clear old files from the online folder, set the chat address and ask
// for the index at one base after the other.
TEST_F(VodPlayerR7, OnlineStartEmptiesItsFolderAndAsksTheSite) {
    apptest::FakeSite site;
    ASSERT_TRUE(site.running());
    const std::string online = VodPlayer::VodOnLinePlayPath();
    const std::string outside = apptest::HomeDir() + "/outside";
    // Plants a stale file and a link to a folder outside, with a file in it that must survive. The
    // -n option replaces a link from an earlier run instead of creating one inside its target.
    mxtest::RunShell("mkdir -p '" + outside + "' && touch '" + outside + "/keep' '" + online +
                     "/old' && ln -sfn '" + outside + "' '" + online + "/link'");
    Host host;
    mx::ViewController controller{{{0, 0}, {640, 540}}};
    downItem item;
    item.strDownloadID = "online-1";
    item.tid = "t1";
    item.strURL = site.url("/c1/vod/record.xml", false);
    // Builds a JSON list of two bases, c1 and c2, around the site's own addresses; strURL lies
    // under the first.
    item.cdnList = R"([{"cdn":")" + site.url("/c1/", false) + R"("},{"cdn":")" +
                   site.url("/c2/", false) + R"("}])";
    item.mDomain = site.hostPort();
    item.sc = 9;
    {
        VodPlayer player;
        player.initPlay(controller, {{0, 0}, {320, 240}}, {{0, 240}, {400, 300}}, item, &host);
        player.OnlinePlay(true, false);
        EXPECT_TRUE(player.playing);
        EXPECT_TRUE(mxtest::ReadFileText(outside + "/keep").empty());
        // The file is empty to begin with, and an empty read alone would not tell it from a
        // missing one. That it still exists shows that the clearing removed the link and did not
        // follow it.
        EXPECT_TRUE(mx::pathExists(outside + "/keep"));
        EXPECT_FALSE(mx::pathExists(online + "/old"));
        EXPECT_FALSE(mx::pathExists(online + "/link"));
        EXPECT_EQ("http://" + site.hostPort() + "/clientapi/apichannel?sc=9",
                  GetChatDownloadInfo()->m_strURL);
        // The index at strURL, then at the other CDN base (the site answers 404).
        mx::RunLoop::main().runUntil([&] { return site.requests().size() >= 2; }, 5000);
        player.stop();
    }
    // The index request still in flight goes on its network thread.
    mx::RunLoop::main().runFor(300);
    auto all = site.requests();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ("/c1/vod/record.xml", all[0].get("path").text());
    EXPECT_EQ("/c2/vod/record.xml", all[1].get("path").text());
}

}  // namespace

namespace {

// Recordings on the web through the engine's online start: R4 (HLS) and R1 (FLV, read by the
// online FLV reader) from nginx, the index at the CDN base named last: init, pictures, positions
// and the first page at the page player.
TEST_F(VodPlayerR7, OnlinePlayOfHlsAndFlvRecordings) {
    const std::string rec = mxtest::RecordingsDir();
    ASSERT_FALSE(rec.empty());
    mxtest::CNginx web;
    // Both prefixes point at the same recordings, so either base can serve them.
    ASSERT_TRUE(web.Start(mxtest::HttpWebRoot(), "    location /a/vod/ { alias " + rec +
                                                     "/; }\n    location /b/vod/ { alias " + rec +
                                                     "/; }\n"));
    struct Case {
        const char* name;
        std::string firstPage;
    } cases[] = {{"R4", "open FWS without animations"}, {"R1", "open FWS with animations"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageLog().calls.clear();
        Host host;
        mx::ViewController controller{{{0, 0}, {640, 540}}};
        downItem item;
        item.strDownloadID = std::string(c.name) + "-online";
        item.tid = "t";
        // Lies under the b base, which the list below names second; playback must not depend on
        // the first entry being the one in use.
        item.strURL = web.Url(std::string("/b/vod/") + c.name + "/record.xml");
        item.cdnList =
            R"([{"cdn":")" + web.Url("/a/") + R"("},{"cdn":")" + web.Url("/b/") + R"("}])";
        {
            VodPlayer player;
            player.initPlay(controller, {{0, 0}, {320, 240}}, {{0, 240}, {400, 300}}, item, &host);
            player.OnlinePlay(false, false);
            ASSERT_TRUE(Pump([&] { return !host.inits.empty(); }, 20000));
            // Finding the text at position 0 makes this a prefix test: the result must be 0, while
            // the duration differs between recordings and is left open.
            EXPECT_EQ(0u, host.events.front().rfind("init 0 ", 0)) << host.events.front();
            player.SpeedPlay(8);
            ASSERT_TRUE(
                Pump([&] { return host.videoStarts > 0 && host.positions.size() >= 3; }, 20000));
            EXPECT_GE(host.pages, 1);
            EXPECT_EQ(2, player.docType);
            ASSERT_FALSE(PageLog().calls.empty());
            // Only the first call is compared, because how many pages and steps follow depends on
            // how far playback has come by now.
            EXPECT_EQ(c.firstPage, PageLog().calls[0]);
            EXPECT_FALSE(player.mVideoView()->snapshot().empty());
            player.stop();
        }
        mx::RunLoop::main().runFor(300);  // requests still in flight end on their threads
        EXPECT_EQ(nullptr, VodPlayer::offlinePlayer());
    }
}

}  // namespace
