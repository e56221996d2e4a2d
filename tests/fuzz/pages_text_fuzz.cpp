// Fonts and static texts over fuzzed tag bodies: a page of one font (DefineFont or DefineFont2,
// with or without DefineFontInfo) and one text (DefineText or DefineText2) placed by the text's
// own id, built with the glyph cache on and drawn small (from the cache) and large (from the
// outlines) into the null renderer. Input: a flags byte, two 16-bit body lengths, the bodies.
#include <algorithm>
#include <cstdint>
#include <string>

#include "pages/kit/instance/spriteinstance.h"
#include "pages/kit/movie/kit.h"
#include "pages/kit/movie/moviedefimpl.h"

#include "pages_fuzz_setup.h"

namespace {

void Tag(std::string& out, int code, const std::string& body) {
    const size_t n = body.size();
    if (n < 0x3F) {
        const uint16_t h = static_cast<uint16_t>(code << 6 | n);
        out += static_cast<char>(h & 0xFF);
        out += static_cast<char>(h >> 8);
    } else {
        const uint16_t h = static_cast<uint16_t>(code << 6 | 0x3F);
        out += static_cast<char>(h & 0xFF);
        out += static_cast<char>(h >> 8);
        for (int i = 0; i < 4; i++) out += static_cast<char>((n >> (8 * i)) & 0xFF);
    }
    out += body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InstallNullKit();
    if (size < 5)
        return 0;
    const uint8_t flags = data[0];
    size_t fontLen = data[1] | data[2] << 8, infoLen = data[3] | data[4] << 8;
    size_t at = 5;
    fontLen = std::min(fontLen, size - at);
    const std::string font(reinterpret_cast<const char*>(data + at), fontLen);
    at += fontLen;
    infoLen = std::min(infoLen, size - at);
    const std::string info(reinterpret_cast<const char*>(data + at), infoLen);
    at += infoLen;
    const std::string text(reinterpret_cast<const char*>(data + at), size - at);

    // FWS 8, a 640 x 480 px frame (twips 0 .. 12800 by 0 .. 9600), 12 fps, one frame.
    std::string body("\x78\x00\x06\x40\x00\x00\x12\xc0\x00\x00\x0c\x01\x00", 13);
    Tag(body, flags & 1 ? 48 : 10, font);
    if (flags & 2)
        Tag(body, 13, info);
    Tag(body, flags & 4 ? 33 : 11, text);
    if (text.size() >= 2) {
        // PlaceObject2: character and matrix present, depth 1, the text's id, identity matrix.
        std::string place("\x06\x01\x00", 3);
        place += text.substr(0, 2);
        place += '\0';
        Tag(body, 26, place);
    }
    Tag(body, 1, "");
    Tag(body, 0, "");
    std::string swf = "FWS";
    swf += '\x08';
    const uint32_t length = static_cast<uint32_t>(8 + body.size());
    for (int i = 0; i < 4; i++) swf += static_cast<char>((length >> (8 * i)) & 0xFF);
    swf += body;

    swfkit::enable_bitmap_font(true);
    swfkit::movie_def_impl* m =
        swfkit::create_movie_mem(reinterpret_cast<uint8_t*>(&swf[0]), static_cast<int>(swf.size()));
    if (!m) {
        swfkit::clear();
        return 0;
    }
    swfkit::movie_root* root = m->create_instance();
    root->advance(0);
    for (int w : {64, 2048}) {
        root->set_display_viewport(0, 0, w, w * 3 / 4);
        root->display();
    }
    float x0, y0, x1, y1;
    root->get_my_layer_rgn(nullptr, x0, y0, x1, y1);
    root->drop_ref();
    m->drop_ref();
    swfkit::clear();  // the glyph cache's font list
    return 0;
}
