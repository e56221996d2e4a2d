// Movie creation, instancing and stepping over arbitrary bytes: every frame forward and back,
// drawing, and the named-layer calls with the page's names and one taken from the input, into
// the null renderer.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "pages/kit/base/swffile.h"
#include "pages/kit/instance/displaylist.h"
#include "pages/kit/instance/spriteinstance.h"
#include "pages/kit/movie/kit.h"
#include "pages/kit/movie/moviedefimpl.h"
#include "pages/kit/render/nullrender.h"

#include "pages_fuzz_setup.h"

namespace {
// The frame count comes from the input's movie, so without a cap one input could decide how long
// the loops run.
constexpr int kMaxFrames = 64;  // keeps each input quick
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InstallNullKit();
    swfkit::movie_def_impl* m =
        swfkit::create_movie_mem(const_cast<uint8_t*>(data), static_cast<int>(size));
    if (!m)
        return 0;
    swfkit::movie_root* root = m->create_instance();
    root->advance(0);
    const int frames = std::min(m->get_frame_count(), kMaxFrames);
    for (int f = 0; f < frames; f++) {
        root->goto_frame(f);
        root->display();
    }
    // Goes back without drawing, so the backward jumps follow each other directly.
    for (int f = frames - 1; f >= 0; f--) root->goto_frame(f);
    root->advance(0.5f);

    // The names are copied before any layer is changed, so the loop below does not lean on
    // pointers the root handed out earlier.
    std::vector<std::string> names;
    for (int i = 0; i < root->get_my_layer_count(); i++) {
        const char* n = root->get_my_layer_name(i);
        if (n)
            names.emplace_back(n);
    }
    // Takes the last 12 bytes, or all of a shorter input; 100 bytes give bytes 88 to 99. As
    // c_str() is passed on, the name ends at its first zero byte.
    size_t tail = std::min<size_t>(size, 12);
    names.emplace_back(reinterpret_cast<const char*>(data + size - tail), tail);
    // Four x, y pairs. Joined in this order, the edges cross at (50, 50).
    float poly[8] = {0, 0, 100, 0, 0, 100, 100, 100};
    for (const std::string& name : names) {
        const char* n = name.c_str();
        root->hide_my_layer(n, false);
        root->hide_my_layer(n, true);
        root->offset_my_layer(n, 20, -20);
        if (const swfkit::display_info* info = root->get_my_layer_info(n)) {
            // The info is const, so a copy gets the new depth and is handed back.
            swfkit::display_info copy = *info;
            copy.m_depth += 1;
            root->set_my_layer_info(n, &copy);
        }
        float x0, y0, x1, y1;
        root->get_my_layer_rgn(n, x0, y0, x1, y1);
        // The mask is in place for one draw and removed before the next name's turn.
        root->add_my_layer_mask(n, poly, 8);
        root->display();
        root->clear_my_layer_mask(n);
    }
    float x0, y0, x1, y1;
    root->get_my_layer_rgn(nullptr, x0, y0, x1, y1);
    root->drop_ref();
    m->drop_ref();
    return 0;
}
