// Each bitmap loader over a fuzzed tag body (the first byte picks the tag; a JPEGTables tag from
// the body's first half comes first for DefineBits), inside a minimal movie, null renderer.
#include <cstdint>
#include <vector>

#include "pages/kit/base/swffile.h"
#include "pages/kit/movie/kit.h"
#include "pages/kit/movie/moviedefimpl.h"
#include "pages/kit/render/nullrender.h"

#include "pages_fuzz_setup.h"

namespace {

void put_tag(std::vector<uint8_t>* out, int code, const uint8_t* body, size_t len) {
    uint16_t header = static_cast<uint16_t>((code << 6) | 0x3F);
    out->push_back(header & 0xFF);
    out->push_back(header >> 8);
    for (int i = 0; i < 4; i++) out->push_back(static_cast<uint8_t>(len >> (8 * i)));
    out->insert(out->end(), body, body + len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InstallNullKit();
    if (size < 1)
        return 0;
    static const int kCodes[] = {6, 21, 35, 20, 36, 8, 6, 21};
    const int code = kCodes[data[0] & 7];
    const uint8_t* body = data + 1;
    const size_t len = size - 1;
    // FWS 6, a 0-bit RECT, rate, one frame.
    std::vector<uint8_t> swf = {'F', 'W', 'S', 6, 0, 0, 0, 0, 0x00, 0, 12, 1, 0};
    if (code == 6 && (data[0] & 8)) {
        put_tag(&swf, 8, body, len / 2);
        put_tag(&swf, 6, body + len / 2, len - len / 2);
    } else {
        put_tag(&swf, code, body, len);
    }
    swf.insert(swf.end(), {0x40, 0x00, 0x00, 0x00});  // ShowFrame, End
    uint32_t total = static_cast<uint32_t>(swf.size());
    for (int i = 0; i < 4; i++) swf[4 + i] = static_cast<uint8_t>(total >> (8 * i));
    swfkit::movie_def_impl* m = swfkit::create_movie_mem(swf.data(), static_cast<int>(swf.size()));
    if (m)
        m->drop_ref();
    return 0;
}
