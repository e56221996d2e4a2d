// Frame actions, sprite timelines, the movie root and the display list, as call sequences through
// the null renderer.
#include <gtest/gtest.h>

#include <cmath>

#include "pages/kit/instance/displaylist.h"
#include "pages/kit/instance/spriteinstance.h"
#include "pages/kit/movie/moviedefimpl.h"
#include "pages/kit/movie/spritedef.h"
#include "pages/kit_helpers.h"

namespace {

using namespace pagestest;

// Opens small movies built from tag text, drives their root, sprites and display lists, and
// compares the resulting state, the log lines and the null renderer's call sequence. Open creates
// the definition, then a root from it, and runs advance(0), so the first frame's objects are
// already listed when a test starts. Pointers and references taken from the root belong to that
// page and must be fetched again after the next Open. The root is released before its definition,
// in Open and TearDown alike. The log and the recorded calls build up until they are cleared, so
// steps that compare them usually clear them first.
class KitSprites : public KitTest {
protected:
    void TearDown() override {
        if (m_root)
            m_root->drop_ref();
        if (m_def)
            m_def->drop_ref();
        KitTest::TearDown();
    }
    // The page's root after its first advance(0).
    swfkit::movie_root* Open(const std::vector<std::string>& tags, const std::string& extra = "") {
        if (m_root)
            m_root->drop_ref();
        if (m_def)
            m_def->drop_ref();
        // Cleared because the return below can leave early when the movie is not created; TearDown
        // would otherwise release the old root a second time.
        m_root = nullptr;
        Bytes d = MakeSwf(Page(tags, extra));
        m_def = swfkit::create_movie_mem(d.data(), int(d.size()));
        if (!m_def)
            return nullptr;
        m_root = m_def->create_instance();
        // Zero time still runs the first frame's actions, which is why tests can look up placed
        // characters straight after Open.
        m_root->advance(0);
        return m_root;
    }
    // The cast is unchecked, so it relies on the root movie being a sprite_instance.
    swfkit::sprite_instance* RootSprite() {
        return static_cast<swfkit::sprite_instance*>(m_root->get_root_movie());
    }
    swfkit::display_list& RootList() { return *m_root->get_my_layer_dlist(); }
    // Counts whole-line matches, including the newline, over everything logged since the last
    // clear.
    int Logged(const std::string& line) {
        int n = 0;
        for (const std::string& l : KitLog()) n += l == line;
        return n;
    }

    swfkit::movie_def_impl* m_def = nullptr;
    swfkit::movie_root* m_root = nullptr;
};

// Checks the fields each placement tag is parsed into. Most ids used here are not defined in their
// page, so the test reads the playlist's records and not the display list.
TEST_F(KitSprites, PlacementRecordsTable) {
    struct Case {
        const char* name;
        std::string tag;
        swfkit::place_object_2::place_type type;
        int id, depth, clip_depth;
        float ratio;
        const char* inst_name;
        // Code 4 records leave both flags false even when a matrix or colour transform was read:
        // the first case has tx = 40 with has_matrix false, the second has a red factor of 127 /
        // 255 with has_cxform false.
        bool has_matrix, has_cxform;
        float tx, red_mult;
    } cases[] = {
        {"PlaceObject",
         "{\"type\":\"place\",\"code\":4,\"id\":3,\"depth\":7" + Translate(40, 0) + "}",
         swfkit::place_object_2::PLACE, 3, 7, 0, 0, nullptr, false, false, 40, 1},
        {"PlaceObject with a colour transform",
         "{\"type\":\"place\",\"code\":4,\"id\":3,\"depth\":7,\"cxform\":{\"mult\":[127,255,255]}}",
         swfkit::place_object_2::PLACE, 3, 7, 0, 0, nullptr, false, false, 0, 127 / 255.f},
        {"move only", Move(4), swfkit::place_object_2::MOVE, 0, 4, 0, 0, nullptr, false, false, 0,
         1},
        {"character and move: replace", Move(4, ",\"id\":9" + Translate(5, 6)),
         swfkit::place_object_2::REPLACE, 9, 4, 0, 0, nullptr, true, false, 5, 1},
        {"neither: a placement of id 0", "{\"type\":\"place\",\"depth\":2}",
         swfkit::place_object_2::PLACE, 0, 2, 0, 0, nullptr, false, false, 0, 1},
        {"every field",
         Place(5, 3,
               ",\"name\":\"a%sb\",\"ratio\":1.0,\"clip_depth\":9,\"cxform\":{\"mult\":[0,"
               "255,255,128],\"add\":[10,0,0,0]},\"clip_actions\":true" +
                   Translate(-7, 8)),
         swfkit::place_object_2::PLACE, 5, 3, 9, 1.0f, "a%sb", true, true, -7, 0},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Open({c.tag, kShowFrame, kEnd})) << c.name;
        const auto& pl = m_def->get_playlist(0);
        // One placement tag makes one action; the show-frame and end tags add nothing to the
        // playlist.
        ASSERT_EQ(pl.size(), 1u) << c.name;
        auto* po = dynamic_cast<swfkit::place_object_2*>(pl[0]);
        ASSERT_NE(po, nullptr) << c.name;
        EXPECT_EQ(po->m_place_type, c.type) << c.name;
        EXPECT_EQ(po->m_character_id, c.id) << c.name;
        EXPECT_EQ(po->m_depth, c.depth) << c.name;
        EXPECT_EQ(po->m_clip_depth, c.clip_depth) << c.name;
        EXPECT_EQ(po->m_ratio, c.ratio) << c.name;
        // EXPECT_STREQ treats two null pointers as equal, so an unnamed placement must hold a null
        // name and not an empty string. The name with %s must come through unchanged.
        EXPECT_STREQ(po->m_name, c.inst_name) << c.name;
        EXPECT_EQ(po->m_has_matrix, c.has_matrix) << c.name;
        EXPECT_EQ(po->m_has_cxform, c.has_cxform) << c.name;
        EXPECT_EQ(po->m_matrix.m_[0][2], c.tx) << c.name;
        EXPECT_FLOAT_EQ(po->m_color_transform.m_[0][0], c.red_mult) << c.name;
    }
    // The log is not cleared between the cases, so this finds the line from the placement of id 0.
    // It asks for at least one because an action may run more than once.
    EXPECT_GE(Logged("E:sprite::add_display_object(): unknown cid = 0\n"), 1);

    ASSERT_TRUE(Open({Remove(3), kShowFrame, kEnd}));
    ASSERT_EQ(m_def->get_playlist(0).size(), 1u);
    auto* ro = dynamic_cast<swfkit::remove_object_2*>(m_def->get_playlist(0)[0]);
    ASSERT_NE(ro, nullptr);
    EXPECT_EQ(ro->m_depth, 3);
    EXPECT_TRUE(ro->is_remove_tag());
}

// One frame of a two-frame sprite lasts 0.1 s: 0.25 s runs frames 0 and 1, loops and keeps 0.05.
TEST_F(KitSprites, TimelineSteps) {
    // Frame 0 of the sprite places shape 1 at depth 1 and frame 1 adds shape 2 at depth 2, so the
    // list's size tells which frames' objects are present.
    ASSERT_TRUE(Open({Square(1, 0, 0, 100, 100), Square(2, 0, 0, 50, 50),
                      Sprite(10, {Place(1, 1), kShowFrame, Place(2, 2), kShowFrame, kEnd}),
                      Place(10, 1, ",\"name\":\"anim\""), kShowFrame, kEnd},
                     ",\"rate\":10"));
    auto* anim = dynamic_cast<swfkit::sprite_instance*>(RootList().get_character_at_depth(1));
    ASSERT_NE(anim, nullptr);
    // Placed: frame 0 ran at the placement, then the root's step ran the sprite's frame 0 again.
    EXPECT_EQ(anim->get_current_frame(), 0);
    // Open has already stepped the sprite, so it is rewound and its list emptied to make the
    // counts below start from nothing.
    anim->restart();
    anim->get_my_layer_dlist()->clear();
    anim->advance(0.25f);
    EXPECT_EQ(anim->get_current_frame(), 1);
    EXPECT_TRUE(anim->has_looped());
    EXPECT_NEAR(anim->get_time_remainder(), 0.05f, 1e-6);
    // Both objects are listed; the loop's reset unmarked them, so frame 0 keeps only depth 1.
    EXPECT_EQ(anim->get_my_layer_dlist()->size(), 2u);
    // The 0.05 s kept from before plus 0.1 s makes 0.15 s: one step, which runs frame 0, with 0.05
    // s left again.
    anim->advance(0.1f);
    EXPECT_EQ(anim->get_current_frame(), 0);
    ASSERT_EQ(anim->get_my_layer_dlist()->size(), 1u);
    EXPECT_EQ(anim->get_my_layer_dlist()->entry(0).m_character->m_id, 1);

    // goto_frame past the end: the last frame, stopped; to the current frame: only stops.
    anim->set_play_state(swfkit::movie_interface::PLAY);
    anim->goto_frame(99);
    EXPECT_EQ(anim->get_current_frame(), 1);
    EXPECT_EQ(anim->get_play_state(), swfkit::movie_interface::STOP);
    anim->set_play_state(swfkit::movie_interface::PLAY);
    anim->goto_frame(1);
    EXPECT_EQ(anim->get_play_state(), swfkit::movie_interface::STOP);
    EXPECT_EQ(anim->get_my_layer_dlist()->size(), 2u);
    // Going back removes the object that frame 1 had added at depth 2.
    anim->goto_frame(0);
    EXPECT_EQ(anim->get_my_layer_dlist()->size(), 1u);

    // The same play state keeps the remainder; another clears it.
    anim->set_play_state(swfkit::movie_interface::PLAY);
    // Half a frame's time: too short for a step, so all of it stays in the remainder.
    anim->advance(0.05f);
    anim->set_play_state(swfkit::movie_interface::PLAY);
    EXPECT_NEAR(anim->get_time_remainder(), 0.05f, 1e-6);
    anim->set_play_state(swfkit::movie_interface::STOP);
    EXPECT_EQ(anim->get_time_remainder(), 0);
}

// Covers the root's stepping, viewport scale, background colour and drawing stages, then a file
// written by ffmpeg, which must be installed for the test to pass.
TEST_F(KitSprites, RootTable) {
    // One frame: its objects placed once; later steps never place them again.
    ASSERT_TRUE(Open({Square(1, 0, 0, 100, 100), Place(1, 1, ",\"name\":\"a\""), kShowFrame, kEnd},
                     ",\"frame\":[0,8000,0,6000]"));
    swfkit::character* first = RootList().get_character_at_depth(1);
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < 5; i++) m_root->advance(1.0f);
    // The same pointer, not just the same id, shows that the object was kept and not removed and
    // placed again.
    EXPECT_EQ(RootList().get_character_at_depth(1), first);
    EXPECT_EQ(RootList().size(), 1u);
    m_root->set_display_viewport(0, 0, 800, 450);
    // The frame of 8000 x 6000 twips is 400 x 300 pixels at 20 twips a pixel. The ratios are 800 /
    // 400 = 2 and 450 / 300 = 1.5, and the larger one is the pixel scale.
    EXPECT_FLOAT_EQ(m_root->get_pixel_scale(), 2.0f);
    // Alpha is clamped to 0..1 before it is scaled to a byte: 2 gives 255, -1 gives 0, and 0.5
    // gives 127.5, rounded to 128.
    m_root->set_background_alpha(2.0f);
    EXPECT_EQ(m_root->m_background_color.m_a, 255);
    m_root->set_background_alpha(-1);
    EXPECT_EQ(m_root->m_background_color.m_a, 0);
    m_root->set_background_alpha(0.5f);
    swfkit::set_background_color bg(swfkit::rgba(1, 2, 3, 255));
    // The tag sets red, green and blue only. Its own alpha of 255 is ignored and the 128 set
    // through the root stays.
    bg.execute(RootSprite());
    EXPECT_EQ(m_root->m_background_color, swfkit::rgba(1, 2, 3, 128));

    // The three drawing stages; a 0 x 0 viewport or an empty frame draws nothing.
    m_null.clear_calls();
    m_root->display();
    EXPECT_EQ(m_null.ops(),
              "begin_display draw_background set_matrix set_cxform fill_style_color "
              "draw_mesh_strip end_display");
    m_root->set_display_viewport(0, 0, 0, 0);
    m_null.clear_calls();
    m_root->display();
    EXPECT_EQ(m_null.ops(), "");
    ASSERT_TRUE(
        Open({Square(1, 0, 0, 100, 100), Place(1, 1), kShowFrame, kEnd}, ",\"frame\":[0,0,0,0]"));
    // The viewport is a usable size here, so the empty call list comes from the frame's zero size
    // alone.
    m_root->set_display_viewport(0, 0, 400, 300);
    m_null.clear_calls();
    m_root->display();
    EXPECT_EQ(m_null.ops(), "");

    // ffmpeg declares 0 frames: the root still plays the frame it shows, and its shape, written
    // before its bitmap, finds the bitmap when drawn.
    std::string path = TempDir() + "/one_sprites.swf";
    ASSERT_EQ(system(("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1 "
                      "-c:v mjpeg -f swf '" +
                      path + "'")
                         .c_str()),
              0);
    Bytes one = ReadAll(path);
    // This page does not go through Open, so the old root and definition are released by hand and
    // the members refilled for TearDown.
    m_root->drop_ref();
    m_def->drop_ref();
    m_def = swfkit::create_movie_mem(one.data(), int(one.size()));
    m_root = m_def->create_instance();
    m_root->advance(0);
    m_null.clear_calls();
    m_root->display();
    EXPECT_EQ(m_null.ops(),
              "begin_display draw_background set_matrix set_cxform fill_style_bitmap "
              "draw_mesh_strip end_display");
}

// The list starts with two entries of the same name, at depths 3 and 7. The steps share it, so
// later checks depend on the earlier changes.
TEST_F(KitSprites, DisplayListTable) {
    ASSERT_TRUE(Open({Square(1, 0, 0, 100, 100), Square(2, 0, 0, 10, 10),
                      Place(1, 3, ",\"name\":\"dup\"" + Translate(100, 0)),
                      Place(2, 7, ",\"name\":\"dup\"" + Translate(200, 0)), kShowFrame, kEnd}));
    swfkit::display_list& dl = RootList();
    // Depth 9 lies past both entries and depth 5 falls between 3 and 7; the two kinds of miss log
    // different messages.
    struct Step {
        const char* name;
        std::function<void()> op;
        const char* want_log;
    } steps[] = {
        {"move past every entry",
         [&] { RootSprite()->move_display_object(9, false, {}, false, {}, 0, 0); },
         "E:error: move_display_object() -- can't find object at depth 9\n"},
        {"move to a missing depth",
         [&] { RootSprite()->move_display_object(5, false, {}, false, {}, 0, 0); },
         "E:error: move_display_object() -- no object at depth 5\n"},
        {"remove a missing depth", [&] { RootSprite()->remove_display_object(uint16_t(4)); },
         "E:remove_display_object: no character at depth 4\n"},
        {"unknown id", [&] { RootSprite()->add_display_object(55, nullptr, 9, {}, {}, 0, 0); },
         "E:sprite::add_display_object(): unknown cid = 55\n"},
    };
    for (const Step& s : steps) {
        KitLog().clear();
        s.op();
        EXPECT_TRUE(KitLogHas(s.want_log)) << s.name;
        // A refused operation must leave both original entries in place.
        EXPECT_EQ(dl.size(), 2u) << s.name;
    }
    // Replace at a missing depth below another entry does nothing; past every entry it adds.
    RootSprite()->replace_display_object(2, nullptr, 5, false, {}, false, {}, 0, 0);
    EXPECT_EQ(dl.size(), 2u);
    RootSprite()->replace_display_object(2, "late", 20, false, {}, false, {}, 0, 0);
    EXPECT_EQ(dl.size(), 3u);
    // Replace without a colour transform or matrix keeps the old object's.
    swfkit::character* before = dl.get_character_at_depth(3);
    RootSprite()->replace_display_object(2, "dup", 3, false, {}, false, {}, 0, 0);
    swfkit::character* after = dl.get_character_at_depth(3);
    EXPECT_NE(after, before);
    // The new object was given no matrix, so x = 100 can only come from the one it replaced.
    EXPECT_EQ(after->m_matrix.m_[0][2], 100);

    // The same name acts on the smaller depth; the info record is one, overwritten.
    const swfkit::display_info* a = dl.get_my_layer_info("dup");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->m_depth, 3);
    const swfkit::display_info* b = dl.get_my_layer_info("late");
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->m_depth, 20);
    // Offsets are added to the present position: 100 + 5 = 105. The other "dup", at depth 7, keeps
    // its 200.
    dl.offset_my_layer("dup", 5, -5);
    EXPECT_EQ(dl.get_character_at_depth(3)->m_matrix.m_[0][2], 105);
    EXPECT_EQ(dl.get_character_at_depth(7)->m_matrix.m_[0][2], 200);
    // A record with another depth keeps the entry's own, so the list stays sorted.
    swfkit::display_info moved = *dl.get_my_layer_info("dup");
    moved.m_depth = 50;
    moved.m_matrix.m_[1][2] = 77;
    dl.set_my_layer_info("dup", &moved);
    EXPECT_EQ(dl.get_character_at_depth(3)->m_matrix.m_[1][2], 77);
    EXPECT_EQ(dl.get_display_index(50), -1);
    // Indices follow depth order: "dup" at 3, "dup" at 7, "late" at 20. An index past the end
    // gives a null name.
    EXPECT_EQ(dl.get_my_layer_count(), 3);
    EXPECT_STREQ(dl.get_my_layer_name(0), "dup");
    EXPECT_STREQ(dl.get_my_layer_name(2), "late");
    EXPECT_EQ(dl.get_my_layer_name(3), nullptr);

    // Regions: all hidden gives 0 and leaves the outputs; a mask on a shape does nothing.
    float r[4] = {-1, -1, -1, -1};
    // The second argument is the wanted visibility: false hides and true shows.
    dl.hide_my_layer("dup", false);
    dl.hide_my_layer("late", false);
    // Hiding by name reaches only the "dup" at depth 3, so the one at depth 7 is hidden through
    // its character.
    dl.get_character_at_depth(7)->set_visible(false);
    EXPECT_FALSE(dl.get_my_layer_rgn(nullptr, r[0], r[1], r[2], r[3]));
    EXPECT_EQ(r[0], -1);
    float poly[] = {0, 0, 100, 0, 0, 100};
    // The count is in floats, not points: 6 floats are three x, y pairs.
    dl.add_my_layer_mask("dup", poly, 6);
    EXPECT_EQ(dl.mask_polygon_count(), 0u);

    // A removed object is drawn until the next update.
    dl.hide_my_layer("dup", true);
    RootSprite()->remove_display_object(uint16_t(3));
    m_null.clear_calls();
    RootSprite()->display();
    EXPECT_NE(m_null.ops().find("draw_mesh_strip"), std::string::npos);
    dl.update();
    EXPECT_EQ(dl.get_character_at_depth(3), nullptr);
}

// A clip layer at depth 2 with clip depth 5 masks depth 5, not 6; host polygons come first.
TEST_F(KitSprites, MaskSequences) {
    ASSERT_TRUE(Open(
        {Square(1, 0, 0, 100, 100), Square(2, 0, 0, 10, 10),
         Sprite(10, {Place(1, 2, ",\"clip_depth\":5"), Place(2, 5), Place(2, 6), kShowFrame, kEnd}),
         Place(10, 1, ",\"name\":\"page\""), kShowFrame, kEnd}));
    // The calls one solid shape makes; the expected sequences are put together from it.
    const std::string shape = "set_matrix set_cxform fill_style_color draw_mesh_strip";
    m_null.clear_calls();
    RootSprite()->display();
    // The clip layer's shape is drawn only between the begin and end of the mask. Depth 5 is drawn
    // under the mask, which is switched off before depth 6.
    EXPECT_EQ(m_null.ops(), "begin_submit_mask " + shape + " end_submit_mask " + shape +
                                " disable_mask " + shape);
    float a[] = {0, 0, 100, 0, 0, 100, 100, 100}, b[] = {1, 2, 3, 4, 5};
    m_root->add_my_layer_mask("page", a, 8);
    m_root->add_my_layer_mask("page", b, 5);
    m_null.clear_calls();
    RootSprite()->display();
    const std::string polys = "begin_submit_mask draw_vectors draw_vectors ";
    // The host polygons are submitted twice: before the clip layer, and again after its
    // disable_mask, so that depth 6 is still drawn under them. A last disable_mask ends the host
    // mask.
    EXPECT_EQ(m_null.ops(), polys + "begin_submit_mask " + shape + " end_submit_mask " + shape +
                                " disable_mask " + polys + "end_submit_mask " + shape +
                                " disable_mask");
    // Call 2 is the second polygon. Its odd count of 5 floats reaches the renderer as given,
    // without rounding to whole points.
    EXPECT_EQ(m_null.calls()[2].m_args, std::vector<float>(b, b + 5));
    // Removes the host polygons, so the debug sequence below differs from the first one only by
    // what the switches add.
    m_root->clear_my_layer_mask("page");
    // Debug switches: clip layers drawn unmasked after the list, regions outlined in red.
    swfkit::enable_debug_mask(true);
    swfkit::enable_debug_rgn(true);
    m_null.clear_calls();
    RootSprite()->display();
    // The switches are not part of the fixture, so they are turned off before the comparison and
    // cannot carry over into later tests.
    swfkit::enable_debug_mask(false);
    swfkit::enable_debug_rgn(false);
    EXPECT_EQ(m_null.ops(), "begin_submit_mask " + shape + " end_submit_mask " + shape +
                                " disable_mask " + shape + " " + shape +
                                " set_color draw_rect set_color draw_rect set_color draw_rect "
                                "set_color draw_rect");
}

// Each fault knob: logged, nothing placed, no crash, nothing leaked.
TEST_F(KitSprites, FaultKnobs) {
    struct Case {
        const char* name;
        std::vector<std::string> tags;
        std::string extra;
        const char* want_log;
        // Entries on the root's own list. In the second case the root places 10, which places 11,
        // and only the inner placement of 10 is refused, so the root still has one entry.
        size_t want_root_entries;
    } cases[] = {
        {"a sprite placing itself",
         {Sprite(10, {Place(10, 1), kShowFrame, kEnd}), Place(10, 1), kShowFrame, kEnd},
         "",
         "E:sprite::add_display_object(): cid = 10 places itself or an ancestor; refused\n",
         1},
        {"two sprites placing each other",
         {Sprite(10, {Place(11, 1), kShowFrame, kEnd}),
          Sprite(11, {Place(10, 1), kShowFrame, kEnd}), Place(10, 1), kShowFrame, kEnd},
         "",
         "E:sprite::add_display_object(): cid = 10 places itself or an ancestor; refused\n",
         1},
        {"DefineSprite nested 1000 deep",
         {kShowFrame, kEnd},
         ",\"nested_sprites\":1000",
         "E:sprite: nested deeper than 8 tags; skipped\n",
         0},
        {"unknown ids",
         {Place(77, 1), Move(3, ",\"id\":78"), kShowFrame, kEnd},
         "",
         "E:sprite::replace_display_object(): unknown cid = 78\n",
         0},
        {"actions past a sprite's frames",
         {Square(1, 0, 0, 10, 10),
          Sprite(10, {Place(1, 1), kShowFrame, Place(1, 2), kShowFrame, kEnd}, 1), Place(10, 1),
          kShowFrame, kEnd},
         "",
         nullptr,
         1},
        {"definitions inside a sprite",
         {Sprite(10, {Square(1, 0, 0, 10, 10), kShowFrame, kEnd}), Place(10, 1), kShowFrame, kEnd},
         "",
         "E:add_character tag appears in sprite tags!\n",
         1},
    };
    for (const Case& c : cases) {
        KitLog().clear();
        ASSERT_TRUE(Open(c.tags, c.extra)) << c.name;
        // A null text marks a case for which no log line is required.
        if (c.want_log) {
            EXPECT_TRUE(KitLogHas(c.want_log)) << c.name;
        }
        EXPECT_EQ(RootList().size(), c.want_root_entries) << c.name;
        // After the checks the page is drawn and stepped three more times, so that whatever the
        // fault left behind is also exercised; only a crash would show here.
        m_null.clear_calls();
        m_root->display();
        for (int f = 0; f < 3; f++) m_root->advance(0.5f);
    }
    // The sprite of one declared frame kept only its first frame's action.
    ASSERT_TRUE(Open(cases[4].tags));
    auto* s = dynamic_cast<swfkit::sprite_instance*>(RootList().get_character_at_depth(1));
    ASSERT_NE(s, nullptr);
    // The sprite declares one frame but holds two, so the placement at depth 2, which belongs to
    // the second, must be missing.
    EXPECT_EQ(s->get_my_layer_dlist()->size(), 1u);
}

// A sprite of 0 frames neither advances nor jumps.
TEST_F(KitSprites, EmptySprite) {
    ASSERT_TRUE(Open({Sprite(10, {kEnd}, 0), Place(10, 1), kShowFrame, kEnd}));
    auto* s = dynamic_cast<swfkit::sprite_instance*>(RootList().get_character_at_depth(1));
    ASSERT_NE(s, nullptr);
    s->advance(1.0f);
    s->goto_frame(3);
    EXPECT_EQ(s->get_current_frame(), 0);
    // With no frames, goto_frame returns without stopping playback, unlike a jump past the end of
    // a sprite that has frames.
    EXPECT_EQ(s->get_play_state(), swfkit::movie_interface::PLAY);
}

}  // namespace
