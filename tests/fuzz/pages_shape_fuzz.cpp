// The shape reader over arbitrary bytes (the first byte picks the tag code and whether styles
// are read), then tesselated and drawn into the null renderer.
#include <cstdint>

#include "pages/kit/base/swffile.h"
#include "pages/kit/geom/stream.h"
#include "pages/kit/movie/moviedefimpl.h"
#include "pages/kit/render/nullrender.h"
#include "pages/kit/shape/shape.h"

#include "pages_fuzz_setup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InstallNullKit();
    if (size < 1)
        return 0;
    static const int kCodes[] = {2, 22, 32, 48};
    const int code = kCodes[data[0] & 3];
    const bool with_style = (data[0] & 4) == 0;
    swfkit::swf_file f(data + 1, static_cast<int>(size - 1));
    swfkit::stream in(&f);
    swfkit::movie_def_impl* movie = new swfkit::movie_def_impl;
    movie->add_ref();
    swfkit::smart_ptr<swfkit::shape_character_def> sh = new swfkit::shape_character_def;
    sh->read(&in, code, with_style, movie);
    swfkit::matrix m;
    sh->display(m, swfkit::cxform::identity, 1.0f);
    float x0, y0, x1, y1;
    sh->calc_my_layer_rgn(m, 1.0f, x0, y0, x1, y1);
    swfkit::rect r;
    sh->compute_bound(&r);
    sh = nullptr;
    movie->drop_ref();
    return 0;
}
