// The blank page movie built with a fuzzed replacement JPEG, its shape then drawn, null renderer.
#include <cstdint>

#include "pages/kit/base/swffile.h"
#include "pages/kit/bitmap/bitmaploaders.h"
#include "pages/kit/instance/spriteinstance.h"
#include "pages/kit/movie/kit.h"
#include "pages/kit/movie/moviedefimpl.h"
#include "pages/kit/render/nullrender.h"

#include "pages_fuzz_setup.h"

// Builds the built-in blank movie while the input is set as its replacement JPEG, then runs one
// instance through a single advance and draw.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InstallNullKit();
    swfkit::set_replace_jpeg(const_cast<uint8_t*>(data), static_cast<int>(size));
    swfkit::movie_def_impl* m =
        swfkit::create_movie_mem(const_cast<uint8_t*>(swfkit::g_BlankSwf), swfkit::g_BlankSwfSize);
    // Cleared before the null check, so that neither way out leaves this input's buffer set for
    // the next one.
    swfkit::set_replace_jpeg(nullptr, 0);
    if (!m)
        return 0;
    swfkit::movie_root* root = m->create_instance();
    root->advance(0);
    root->display();
    root->drop_ref();
    m->drop_ref();
    return 0;
}
