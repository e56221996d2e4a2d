// Movie creation over arbitrary bytes (with the glyph cache of its fonts), every shape then
// drawn at two scales and measured, into the null renderer.
#include <cstdint>

#include "pages/kit/base/swffile.h"
#include "pages/kit/movie/kit.h"
#include "pages/kit/movie/moviedefimpl.h"
#include "pages/kit/render/nullrender.h"
#include "pages/kit/shape/shape.h"

#include "pages_fuzz_setup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InstallNullKit();
    swfkit::enable_bitmap_font(true);  // the glyph cache runs over every font read
    swfkit::movie_def_impl* m =
        swfkit::create_movie_mem(const_cast<uint8_t*>(data), static_cast<int>(size));
    if (!m)
        return 0;
    for (auto& [id, ch] : m->characters()) {
        auto* sh = dynamic_cast<swfkit::shape_character_def*>(ch.get_ptr());
        if (!sh)
            continue;
        for (float s : {1.0f, 0.05f}) {
            swfkit::matrix mat;
            mat.concatenate_scale(s);
            sh->display(mat, swfkit::cxform::identity, 1.0f);
            float x0, y0, x1, y1;
            sh->calc_my_layer_rgn(mat, 1.0f, x0, y0, x1, y1);
        }
    }
    m->drop_ref();
    return 0;
}
