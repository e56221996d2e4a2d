// JPEG decoding of the kit's bitmap tags through libjpeg: pictures with their own tables, with
// tables shared from a JPEGTables tag, and scaled down to fit a side. Drawing thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "pages/kit/base/image.h"

namespace swfkit {
namespace jpeg {

// Picture limits: sizes are multiplied in 64 bits and checked before anything is allocated.
constexpr int kMaxSide = 16384;
constexpr int64_t kMaxPixels = int64_t(1) << 26;

// The tables of a JPEGTables tag, kept for the DefineBits tags that follow it.
class input {
public:
    // Null (logged) when the bytes hold no readable tables.
    static input* create_swf_jpeg2_header_only(const uint8_t* data, size_t len);
    ~input();
    input(const input&) = delete;
    input& operator=(const input&) = delete;

    // A picture of abbreviated data decoded with these tables, or null (logged).
    image::rgb* read_image(const uint8_t* data, size_t len);

private:
    input();
    struct impl;
    std::unique_ptr<impl> m_impl;
};

// A picture with its own tables (any number of table-only streams first, as ffmpeg writes), or
// null (logged) for a corrupt, CMYK or oversized picture. max_side above 0: decoded at 1/2, 1/4
// or 1/8, the first whose sides fit.
image::rgb* read_jpeg(const uint8_t* data, size_t len, int max_side = 0);

}  // namespace jpeg
}  // namespace swfkit
