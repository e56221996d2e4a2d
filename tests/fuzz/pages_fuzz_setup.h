// What every page-kit fuzz target sets up once: a null renderer that records nothing and the
// memory opener.
#pragma once

#include "pages/kit/base/swffile.h"
#include "pages/kit/movie/kit.h"
#include "pages/kit/render/nullrender.h"

inline void InstallNullKit() {
    static bool ready = [] {
        auto* r = new swfkit::render_handler_null;
        r->set_recording(false);
        swfkit::set_render_handler(r);
        swfkit::register_file_opener_callback_mem(
            [](int len, void* d) { return new swfkit::swf_file(d, len); });
        return true;
    }();
    (void)ready;
}
