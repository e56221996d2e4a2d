// The tag counter and the header probe over arbitrary bytes.
#include <cstdint>

#include "pages/kit/base/swffile.h"
#include "pages/kit/movie/kit.h"
#include "pages/kit/movie/moviedefimpl.h"

#include "pages_fuzz_setup.h"

// Both calls get the same bytes, an empty input included, and their results are dropped. The
// output variables start unset and are not read afterwards, so nothing here depends on the probe
// filling them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InstallNullKit();
    void* d = const_cast<uint8_t*>(data);
    swfkit::count_movie_mem_tag(d, static_cast<int>(size));
    int version, width, height, frames;
    float rate;
    swfkit::get_movie_info_mem(d, static_cast<int>(size), &version, &width, &height, &rate,
                               &frames);
    return 0;
}
