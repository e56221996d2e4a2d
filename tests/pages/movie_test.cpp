// Movie creation, the header probes and the tag counter.
#include <gtest/gtest.h>

#include "pages/kit/movie/moviedefimpl.h"
#include "pages/kit/shape/shape.h"
#include "pages/kit_helpers.h"

namespace {

using namespace pagestest;

// Supplies the movies that the tests vary. TenTags() gives a baseline of ids 1 to 3 and four
// frames; extra is either empty or fields that start with a comma, which change the header or cut
// the data. OneSwf() adds a file written by a different encoder.
class KitMovie : public KitTest {
protected:
    // 10 tags: three shapes, an unknown tag, a Protect, four ShowFrames and the End.
    static std::string TenTags(const std::string& extra) {
        // Shapes alternate with frames, so a movie cut short loses its later ids first: with 30
        // bytes gone, 1 and 2 still load but 3 does not.
        return Page(
            {Square(1, 0, 0, 100, 100), kShowFrame, Square(2, 0, 0, 50, 50, "[0,0,255,255]", 22),
             "{\"type\":\"raw\",\"code\":77,\"body\":\"010203\"}", kShowFrame,
             Square(3, 0, 0, 10, 10, "[0,255,0,255]", 2), "{\"type\":\"raw\",\"code\":24}",
             kShowFrame, kShowFrame, kEnd},
            extra);
    }

    static Bytes OneSwf() {
        std::string path = TempDir() + "/one.swf";
        std::string cmd =
            "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1 -c:v mjpeg "
            "-f swf '" +
            path + "'";
        // ADD_FAILURE() works in a function that returns a value, where the ASSERT macros do not
        // compile. It does not return, so the caller's check for empty data decides whether to go
        // on.
        if (system(cmd.c_str()) != 0)
            ADD_FAILURE() << cmd;
        return ReadAll(path);
    }
};

TEST_F(KitMovie, CountAndProbeTable) {
    Bytes fws = MakeSwf(TenTags(",\"rate\":12.5"));
    Bytes cws = MakeSwf(TenTags(",\"signature\":\"CWS\",\"version\":9,\"frame_count\":2"));
    // Only the tail is lost, so the header still yields four frames while the tag count fails with
    // -1.
    Bytes cut = MakeSwf(TenTags(",\"truncate\":3"));
    Bytes early_end = MakeSwf(Page({Square(1, 0, 0, 10, 10), kEnd, kShowFrame}));
    Bytes one = OneSwf();
    Bytes junk = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
    struct Case {
        const char* name;
        Bytes* data;
        int want_count;
        int want_version, want_width, want_height;
        float want_rate;
        // The number the header declares, not a count of ShowFrames: the CWS row holds four of
        // them but expects the 2 it was given.
        int want_frames;
    } cases[] = {
        {"FWS", &fws, 10, 6, 320, 240, 12.5f, 4},
        {"CWS", &cws, 10, 9, 320, 240, 12.0f, 2},
        {"truncated", &cut, -1, 6, 320, 240, 12.0f, 4},
        {"End before the end", &early_end, -1, 6, 320, 240, 12.0f, 1},
        {"ffmpeg", &one, 5, 4, 64, 48, 1.0f, 0},
        {"not SWF", &junk, -1, 0, -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        Bytes& d = *c.data;
        ASSERT_FALSE(d.empty()) << c.name;
        EXPECT_EQ(swfkit::count_movie_mem_tag(d.data(), int(d.size())), c.want_count) << c.name;
        // The -1 start shows what was written: on junk the version must be set to 0, while the
        // other outputs still read -1.
        int version = -1, width = -1, height = -1, frames = -1;
        float rate = -1;
        swfkit::get_movie_info_mem(d.data(), int(d.size()), &version, &width, &height, &rate,
                                   &frames);
        EXPECT_EQ(version, c.want_version) << c.name;
        EXPECT_EQ(width, c.want_width) << c.name;
        EXPECT_EQ(height, c.want_height) << c.name;
        EXPECT_EQ(rate, c.want_rate) << c.name;
        EXPECT_EQ(frames, c.want_frames) << c.name;
    }
    // The path form reads the same, and names what it cannot open.
    std::string path = TempDir() + "/probe.swf";
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(fws.data(), 1, fws.size(), f);
    // Closing flushes the buffered bytes, which must be in the file before the probe opens the
    // path itself.
    fclose(f);
    int version = 0;
    swfkit::get_movie_info(path.c_str(), &version, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(version, 6);
    // version still holds 6 from the call before, so the 0 expected next proves that a failed open
    // overwrites it.
    swfkit::get_movie_info(TempDir().c_str(), &version, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(version, 0);
    EXPECT_TRUE(KitLogHas("E:error: get_movie_info(): can't open '" + TempDir() + "'\n"));
}

// Each knob: what was read before the fault stays, the fault is logged, nothing crashes.
TEST_F(KitMovie, CreateKeepsWhatWasRead) {
    const std::string unknown_huge = "{\"type\":\"raw\",\"code\":77,\"length\":4294967295}";
    // The body holds just the id, low byte first: 09 00 is 9. The row using it therefore expects
    // character 9 although the rest of the shape is absent.
    const std::string shape_huge =
        "{\"type\":\"raw\",\"code\":2,\"length\":4294967295,\"body\":\"0900\"}";
    struct Case {
        const char* name;
        std::string json;
        // The result of a direct read(). It needs its own column because create_movie_mem()
        // returns a definition even in the row where read() fails.
        bool want_read;
        std::vector<int> want_ids;
        // The rows fit the larger of declared and shown frames: declared 2 with four shown gives
        // 4, and declared 4 with the data cut short still gives 4.
        int want_frames;
        const char* want_log;
    } cases[] = {
        {"plain", TenTags(""), true, {1, 2, 3}, 4, "*** no tag loader for type 77\n"},
        {"compressed",
         TenTags(",\"signature\":\"CWS\""),
         true,
         {1, 2, 3},
         4,
         "file is compressed.\n"},
        {"frame count 0", TenTags(",\"frame_count\":0"), true, {1, 2, 3}, 4, nullptr},
        {"more frames than declared", TenTags(",\"frame_count\":2"), true, {1, 2, 3}, 4, nullptr},
        {"length short", TenTags(",\"file_length\":40"), true, {1}, 4, nullptr},
        {"length long", TenTags(",\"file_length\":100000"), true, {1, 2, 3}, 4, nullptr},
        {"truncated", TenTags(",\"truncate\":30"), true, {1, 2}, 4, nullptr},
        {"unknown tag past the data",
         Page({Square(1, 0, 0, 10, 10), kShowFrame, unknown_huge, Square(2, 0, 0, 5, 5)}),
         false,
         {1},
         1,
         "E:dump_tag_bytes [ERROR]\n"},
        {"shape past the data",
         Page({Square(1, 0, 0, 10, 10), kShowFrame, shape_huge}),
         true,
         {1, 9},
         1,
         nullptr},
        {"non-empty End",
         Page({Square(1, 0, 0, 10, 10), kShowFrame, "{\"type\":\"end\",\"body\":\"00\"}",
               Square(2, 0, 0, 5, 5), kShowFrame}),
         true,
         {1},
         2,
         "E:error: End tag is not empty; stopping\n"},
        {"End early",
         Page({Square(1, 0, 0, 10, 10), kShowFrame, kEnd, Square(2, 0, 0, 5, 5)}),
         true,
         {1},
         1,
         "warning: hit stream-end tag, but not at the end of the file yet; stopping for safety\n"},
    };
    for (const Case& c : cases) {
        // Drops earlier rows' messages, so that a row cannot pass on a line logged before it.
        KitLog().clear();
        Bytes d = MakeSwf(c.json);
        ASSERT_FALSE(d.empty()) << c.name;
        swfkit::movie_def_impl* m = swfkit::create_movie_mem(d.data(), int(d.size()));
        ASSERT_NE(m, nullptr) << c.name;
        std::vector<int> ids;
        for (auto& [id, ch] : m->characters()) ids.push_back(id);
        EXPECT_EQ(ids, c.want_ids) << c.name;
        EXPECT_EQ(m->get_frame_count(), c.want_frames) << c.name;
        if (c.want_log) {
            EXPECT_TRUE(KitLogHas(c.want_log)) << c.name;
        }
        // read() again on a fresh definition reports success or failure.
        swfkit::swf_file f(d.data(), int(d.size()));
        swfkit::movie_def_impl again;
        EXPECT_EQ(again.read(&f), c.want_read) << c.name;
        m->drop_ref();
    }
}

// Order matters here: the renderer is restored before the later parses, and the openers are
// removed last because the movies before that need one.
TEST_F(KitMovie, RefusalsAndCompressedFaults) {
    Bytes d = MakeSwf(TenTags(""));
    // No renderer: nothing is read, the definition still comes back.
    swfkit::set_render_handler(nullptr);
    swfkit::movie_def_impl* m = swfkit::create_movie_mem(d.data(), int(d.size()));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->get_character_count(), 0u);
    EXPECT_TRUE(KitLogHas("E:tolvan Render not ready [ERROR] (parse)\n"));
    m->drop_ref();
    // Without this the corrupt-stream check would prove nothing, as a parse with no renderer gives
    // 0 characters, which is also below 3.
    swfkit::set_render_handler(&m_null);

    // Not an SWF.
    Bytes junk(64, 'x');
    m = swfkit::create_movie_mem(junk.data(), int(junk.size()));
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(
        KitLogHas("E:swfkit::movie_def_impl::read() -- file does not start with a SWF header!\n"));
    m->drop_ref();

    // A corrupt deflate stream ends the movie where inflation stopped.
    Bytes cws = MakeSwf(TenTags(",\"signature\":\"CWS\""));
    // Starting half-way leaves the uncompressed 8-byte header and the beginning of the stream
    // intact, so inflation can start and then fail.
    for (size_t i = cws.size() / 2; i < cws.size(); i++) cws[i] ^= 0x5A;
    m = swfkit::create_movie_mem(cws.data(), int(cws.size()));
    ASSERT_NE(m, nullptr);
    // A bound rather than an exact number, since the point where inflation fails depends on the
    // compressed bytes.
    EXPECT_LT(m->get_character_count(), 3u);
    EXPECT_EQ(swfkit::count_movie_mem_tag(cws.data(), int(cws.size())), -1);
    m->drop_ref();

    // Without openers nothing is opened.
    swfkit::register_file_opener_callback_mem(nullptr);
    // Null here, unlike the refusals above, which returned a definition with nothing read into it.
    EXPECT_EQ(swfkit::create_movie_mem(d.data(), int(d.size())), nullptr);
    EXPECT_EQ(swfkit::count_movie_mem_tag(d.data(), int(d.size())), -1);
    swfkit::register_file_opener_callback(nullptr);
    // The path need not exist: the message checked next blames the absent opener, not a failed
    // open.
    EXPECT_EQ(swfkit::create_movie("/nonexistent.swf"), nullptr);
    EXPECT_TRUE(
        KitLogHas("E:error: no file opener function; can't create movie.  See "
                  "swfkit::register_file_opener_callback\n"));
}

TEST_F(KitMovie, PathOpenerReadsRegularFilesOnly) {
    Bytes d = MakeSwf(TenTags(""));
    std::string path = TempDir() + "/page.swf";
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(d.data(), 1, d.size(), f);
    fclose(f);
    swfkit::movie_def_impl* m = swfkit::create_movie(path.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->get_character_count(), 3u);
    m->drop_ref();
    // On Linux fopen() can open a directory for reading and only the read fails, so an opener
    // relying on that alone would not refuse this path.
    EXPECT_EQ(swfkit::create_movie(TempDir().c_str()), nullptr);
    EXPECT_TRUE(KitLogHas("E:failed to open '" + TempDir() + "'; can't create movie.\n"));
}

}  // namespace
