// Plain pixel images handed to the renderer, and their resize. Drawing thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace swfkit {
namespace image {

struct image_base {
    image_base(int width, int height, int channels)
        : m_width(width),
          m_height(height),
          m_pitch(width * channels),
          m_pixels(static_cast<size_t>(width) * height * channels) {}
    uint8_t* data() { return m_pixels.data(); }
    const uint8_t* data() const { return m_pixels.data(); }
    uint8_t* scanline(int y) { return m_pixels.data() + static_cast<size_t>(y) * m_pitch; }
    const uint8_t* scanline(int y) const {
        return m_pixels.data() + static_cast<size_t>(y) * m_pitch;
    }
    int m_width;
    int m_height;
    int m_pitch;  // bytes per row, no padding
    std::vector<uint8_t> m_pixels;
};

struct rgb : image_base {
    rgb(int width, int height) : image_base(width, height, 3) {}
};
struct rgba : image_base {
    rgba(int width, int height) : image_base(width, height, 4) {}
    void set_pixel(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
};

rgb* create_rgb(int width, int height);
rgba* create_rgba(int width, int height);

// Bicubic (Catmull-Rom) resize of the source rectangle (x0, y0, x1, y1 exclusive) into the
// destination rectangle whose last pixel is (dx1, dy1). Both images have the same channel count.
void resample(image_base* out, int dx0, int dy0, int dx1, int dy1, const image_base* in, float x0,
              float y0, float x1, float y1);

// The same resize of the source rectangle into dw x dh pixels, handed over a band of rows at a
// time: `band` (dw wide, one row or more, the source's channel count) is filled with the rows
// from y on and given to sink(y, rows), top to bottom, so no picture of the whole size is made.
void resample_bands(image_base* band, int dw, int dh, const image_base* in, float x0, float y0,
                    float x1, float y1, const std::function<void(int y, int rows)>& sink);

// Test seam: true keeps resample on its portable loops where a faster path would serve.
void force_portable_resample(bool on);

}  // namespace image
}  // namespace swfkit
