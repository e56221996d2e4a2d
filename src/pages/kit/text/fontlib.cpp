/*
 * Turns glyph outlines into cells of shared alpha textures and draws those cells.
 * generate_font_bitmaps renders each missing glyph into one large buffer, averages it down and
 * crops it, then sorts the images by size and packs them. A packed glyph waits in s_pending until
 * its texture is full or the input ends; only then is the bitmap created and the glyph handed to
 * its font. The buffers, covered cells and anchors are file-level state, so two generations cannot
 * overlap. A separate list of fonts serves lookups by index or name.
 */
#include "pages/kit/text/fontlib.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "pages/kit/base/log.h"
#include "pages/kit/movie/characterdef.h"
#include "pages/kit/render/renderhandler.h"
#include "pages/kit/shape/shape.h"
#include "pages/kit/shape/tesselate.h"
#include "pages/kit/text/font.h"

namespace swfkit {
namespace fontlib {

namespace {

constexpr int kTex = GLYPH_CACHE_TEXTURE_SIZE;
constexpr float kBox = 1536.0f;  // glyph units of the rendering box
constexpr int kPad = 3;          // pixels on each side against bleeding

int s_nominal = 96;
// Plain pointers with no reference taken, so a font has to stay alive until clear() drops its
// entry.
std::vector<font*> s_fonts;

struct alpha_image {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    // The hash only narrows the search; this full comparison decides whether two glyphs may share
    // a cell.
    bool operator==(const alpha_image& o) const { return w == o.w && h == o.h && px == o.px; }
    uint32_t hash() const {
        uint32_t h32 = 5381;
        auto mix = [&](uint8_t b) { h32 = (h32 * 33) ^ b; };
        for (int s = 24; s >= 0; s -= 8) mix(uint8_t(uint32_t(w) >> s));
        for (int s = 24; s >= 0; s -= 8) mix(uint8_t(uint32_t(h) >> s));
        for (int y = 0; y < h; y++) {
            for (int x = w - 1; x >= 0; x--) mix(px[size_t(y) * w + x]);
        }
        return h32;
    }
};

struct rendered_glyph_info {
    font* m_source_font;
    int m_glyph_index;
    alpha_image m_image;
    uint32_t m_image_hash;
    // Position of the glyph's origin in pixels, measured from the top left of the cropped image;
    // negative when the origin lies left of or above it.
    float m_offset_x, m_offset_y;
};

struct pending_glyph_info {
    font* m_source_font;
    int m_glyph_index;
    texture_glyph m_texture_glyph;
};

struct recti {
    int x0, x1, y0, y1;
    bool overlaps(const recti& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
};

// Process-wide during one generation.
std::vector<uint8_t> s_render_buffer;
// Side of the square render buffer: four times the nominal size, which gives 16 samples per final
// pixel.
int s_render_size = 0;
std::vector<uint8_t> s_cache_image;
// Cells already placed in the current texture, padding included.
std::vector<recti> s_covered;
// Candidate top left corners for the next cell, kept sorted by the smaller of their two
// coordinates.
std::vector<std::pair<int, int>> s_anchors;
// Glyphs placed in the texture under construction. An empty list also means that no texture is
// open, which pack_and_assign_glyphs relies on.
std::vector<pending_glyph_info> s_pending;

// Fills trapezoids into the render buffer (scale and translation of the render matrix only).
class draw_into_software_buffer : public tesselate::trapezoid_accepter {
public:
    draw_into_software_buffer(float scale, float ox, float oy) : m_s(scale), m_ox(ox), m_oy(oy) {}
    void accept_trapezoid(int, const tesselate::trapezoid& t) override {
        const int r = s_render_size;
        float y0 = (t.m_y0 + m_oy) * m_s, y1 = (t.m_y1 + m_oy) * m_s;
        // Drops flat and inverted trapezoids, and NaN as well; the division by y1 - y0 below
        // depends on it.
        if (!(y1 > y0))
            return;
        // Rounding both ends up makes the range half open: 2.3 to 5.0 fills rows 3 and 4, and a
        // trapezoid that starts at 5.0 goes on with row 5. Stacked pieces therefore neither
        // overlap nor leave a gap.
        for (int y = int(std::ceil(y0)); y < int(std::ceil(y1)); y++) {
            if (y < 0)
                continue;
            if (y >= r)
                break;
            float f = (y - y0) / (y1 - y0);
            int l = int(std::ceil((t.m_lx0 + (t.m_lx1 - t.m_lx0) * f + m_ox) * m_s));
            int rr = int(std::ceil((t.m_rx0 + (t.m_rx1 - t.m_rx0) * f + m_ox) * m_s));
            // Clamping keeps the memset inside its row when an outline reaches past the box.
            l = std::clamp(l, 0, r - 1);
            rr = std::clamp(rr, 0, r - 1);
            if (l < rr)
                memset(&s_render_buffer[size_t(y) * r + l], 255, size_t(rr - l));
        }
    }
    void accept_line_strip(int, const point*, int) override {}

private:
    float m_s, m_ox, m_oy;
};

bool render_glyph(rendered_glyph_info* info, const shape_character_def* sh, int n) {
    const int r = s_render_size;
    std::fill(s_render_buffer.begin(), s_render_buffer.end(), 0);
    rect b;
    sh->compute_bound(&b);
    // Moves an overhang left of the origin into the box, and sets the lowest point on the bottom
    // edge. With y_max = 300, oy is 1236 and that point lands on 1536. A glyph that ends above its
    // baseline keeps the baseline on the bottom edge.
    const float ox = b.x_min < 0 ? -b.x_min : 0;
    const float oy = b.y_max > 0 ? kBox - b.y_max : kBox;
    draw_into_software_buffer raster(r / kBox, ox, oy);
    // Half a render pixel in glyph units: at the nominal size 96 the buffer is 384 wide and the
    // value is 2.
    sh->tesselate(kBox / r * 0.5f, &raster);
    std::vector<uint8_t> out(size_t(n) * n);
    int minx = n, maxx = -1, miny = n, maxy = -1;
    for (int y = 0; y < n; y++) {
        for (int x = 0; x < n; x++) {
            int sum = 0;
            for (int j = 0; j < 4; j++) {
                const uint8_t* row = &s_render_buffer[size_t(4 * y + j) * r + 4 * x];
                sum += row[0] + row[1] + row[2] + row[3];
            }
            // Sixteen samples of 0 or 255 add up to at most 4080, and 4080 >> 4 is 255. A single
            // hit gives 15, so a pixel that is touched at all stays inside the crop.
            uint8_t v = uint8_t(sum >> 4);
            out[size_t(y) * n + x] = v;
            if (v) {
                minx = std::min(minx, x), maxx = std::max(maxx, x);
                miny = std::min(miny, y), maxy = std::max(maxy, y);
            }
        }
    }
    // A glyph without ink, such as a space, gets no cell.
    if (maxx < 0)
        return false;
    alpha_image& im = info->m_image;
    im.w = maxx - minx + 1;
    im.h = maxy - miny + 1;
    im.px.resize(size_t(im.w) * im.h);
    for (int y = 0; y < im.h; y++) {
        memcpy(&im.px[size_t(y) * im.w], &out[size_t(y + miny) * n + minx], size_t(im.w));
    }
    // The shift in final pixels, less what cropping took off. For n = 96, oy = 1236 and miny = 20
    // the vertical offset is 77.25 - 20 = 57.25.
    info->m_offset_x = ox / kBox * n - minx;
    info->m_offset_y = oy / kBox * n - miny;
    info->m_image_hash = im.hash();
    return true;
}

// Right and bottom edges are exclusive, so a cell may touch a neighbour or the texture's border.
bool available(const recti& c) {
    if (c.x0 < 0 || c.y0 < 0 || c.x1 > kTex || c.y1 > kTex)
        return false;
    for (const recti& r : s_covered) {
        if (r.overlaps(c))
            return false;
    }
    return true;
}

void add_anchor(int x, int y) {
    int key = std::min(x, y);
    // Inserts behind entries with an equal key, so older anchors are tried first among equals.
    auto it = std::find_if(s_anchors.begin(), s_anchors.end(), [&](const std::pair<int, int>& a) {
        return std::min(a.first, a.second) > key;
    });
    s_anchors.insert(it, {x, y});
}

// Takes the first anchor where the cell fits, then slides it left until something blocks it. The
// outputs are written only on success.
bool pack_rectangle(int* px, int* py, int w, int h) {
    for (const auto& a : s_anchors) {
        recti c{a.first, a.first + w, a.second, a.second + h};
        if (!available(c))
            continue;
        while (c.x0 > 0) {
            recti left{c.x0 - 1, c.x1 - 1, c.y0, c.y1};
            if (!available(left))
                break;
            c = left;
        }
        s_covered.push_back(c);
        // Anchors now under the cell can never fit again. The erase invalidates the loop's
        // reference a, so from here on only the copy c is used and the function returns without
        // another pass.
        s_anchors.erase(std::remove_if(s_anchors.begin(), s_anchors.end(),
                                       [&](const std::pair<int, int>& p) {
                                           return c.x0 <= p.first && p.first < c.x1 &&
                                                  c.y0 <= p.second && p.second < c.y1;
                                       }),
                        s_anchors.end());
        // The corners below and to the right of the new cell become the next candidates.
        add_anchor(c.x0, c.y1);
        add_anchor(c.x1, c.y0);
        *px = c.x0;
        *py = c.y0;
        return true;
    }
    return false;
}

void finish_current_texture(movie_definition_sub* owner) {
    if (s_pending.empty())
        return;
    bitmap_info* bi = render::create_bitmap_info_alpha(kTex, kTex, s_cache_image.data());
    owner->add_bitmap_info(bi);
    // Glyphs that reuse an image from this texture are in the list too and receive the same
    // bitmap.
    for (pending_glyph_info& p : s_pending) {
        p.m_texture_glyph.m_bitmap_info = bi;
        p.m_source_font->add_texture_glyph(p.m_glyph_index, p.m_texture_glyph);
    }
    // Emptying the list closes the texture; the next glyph to be packed opens a fresh one.
    s_pending.clear();
}

void start_texture() {
    s_cache_image.assign(size_t(kTex) * kTex, 0);
    s_covered.clear();
    s_anchors.clear();
    s_anchors.push_back({0, 0});
}

// The origin of a glyph in texture units: its image sits kPad pixels into its cell.
point uv_origin(float cell_x, float cell_y, const rendered_glyph_info& g) {
    return point((cell_x + kPad + g.m_offset_x) / kTex, (cell_y + kPad + g.m_offset_y) / kTex);
}

// Lets a glyph share the cell of an earlier one with the same pixels. The bounds are taken over,
// but the origin is worked out from the glyph's own offset, since two equal bars can sit at
// different heights above the baseline.
bool try_to_reuse_previous_image(const rendered_glyph_info& g,
                                 const std::map<uint32_t, const rendered_glyph_info*>& table) {
    auto it = table.find(g.m_image_hash);
    if (it == table.end() || !(it->second->m_image == g.m_image))
        return false;
    const rendered_glyph_info& first = *it->second;
    texture_glyph tg = first.m_source_font->get_texture_glyph(first.m_glyph_index);
    // The earlier glyph reaches its font only when its texture is finished; until then its cell
    // has to be looked up among the pending ones.
    if (!tg.is_renderable()) {
        for (const pending_glyph_info& p : s_pending) {
            if (p.m_source_font == first.m_source_font && p.m_glyph_index == first.m_glyph_index) {
                tg = p.m_texture_glyph;
                break;
            }
        }
    }
    texture_glyph mine;
    mine.m_bitmap_info = tg.m_bitmap_info;
    mine.m_uv_bounds = tg.m_uv_bounds;
    mine.m_uv_origin = uv_origin(tg.m_uv_bounds.x_min * kTex, tg.m_uv_bounds.y_min * kTex, g);
    if (mine.is_renderable()) {
        g.m_source_font->add_texture_glyph(g.m_glyph_index, mine);
    } else {
        // The shared texture is still open, so this glyph waits for the bitmap as well.
        s_pending.push_back({g.m_source_font, g.m_glyph_index, mine});
    }
    return true;
}

// Places large images first and fills the gaps with smaller ones. Here i is the first glyph not
// yet dealt with, while index runs ahead of it looking for one that still fits. When none does,
// the texture is closed and the search returns to i with an empty one.
void pack_and_assign_glyphs(std::vector<rendered_glyph_info>& infos, movie_definition_sub* owner) {
    // Sorting has to come before the table is filled, because the table keeps pointers into infos.
    std::stable_sort(infos.begin(), infos.end(),
                     [](const rendered_glyph_info& a, const rendered_glyph_info& b) {
                         return a.m_image.w + a.m_image.h > b.m_image.w + b.m_image.h;
                     });
    std::vector<bool> packed(infos.size(), false);
    std::map<uint32_t, const rendered_glyph_info*> table;
    size_t i = 0;
    while (i < infos.size()) {
        size_t index = i;
        for (;;) {
            rendered_glyph_info& g = infos[index];
            if (try_to_reuse_previous_image(g, table)) {
                packed[index] = true;
                break;
            }
            const int raw_w = g.m_image.w + 2 * kPad, raw_h = g.m_image.h + 2 * kPad;
            // Must be read before the glyph is added: it tells a failure in an empty texture,
            // where a retry is pointless, from one in a partly filled texture.
            const bool fresh = s_pending.empty();
            if (fresh)
                start_texture();
            int x = 0, y = 0;
            if (pack_rectangle(&x, &y, raw_w, raw_h)) {
                for (int row = 0; row < g.m_image.h; row++) {
                    memcpy(&s_cache_image[size_t(y + kPad + row) * kTex + x + kPad],
                           &g.m_image.px[size_t(row) * g.m_image.w], size_t(g.m_image.w));
                }
                texture_glyph tg;
                tg.m_uv_origin = uv_origin(float(x), float(y), g);
                tg.m_uv_bounds.x_min = float(x) / kTex;
                tg.m_uv_bounds.x_max = float(x + raw_w) / kTex;
                tg.m_uv_bounds.y_min = float(y) / kTex;
                tg.m_uv_bounds.y_max = float(y + raw_h) / kTex;
                s_pending.push_back({g.m_source_font, g.m_glyph_index, tg});
                // Keeps the first image for a hash; a different image with the same hash is packed
                // but never offered for reuse.
                table.emplace(g.m_image_hash, &g);
                packed[index] = true;
                break;
            }
            if (fresh) {
                // Too big for an empty texture: it stays unrenderable and draws as an outline.
                packed[index] = true;
                break;
            }
            size_t next = index + 1;
            while (next < infos.size() && packed[next]) next++;
            if (next < infos.size()) {
                index = next;
            } else {
                finish_current_texture(owner);
                index = i;
            }
        }
        while (i < infos.size() && packed[i]) i++;
    }
}

}  // namespace

// Applies to later generations only. The upper limit keeps a padded cell within 128 + 2 * 3 = 134
// pixels, which fits an empty 256 pixel texture.
void set_nominal_glyph_pixel_size(int size) {
    if (size < 4) {
        log_error("set_nominal_glyph_pixel_size(%d) too small, clamping to %d\n", size, 4);
        size = 4;
    } else if (size > 128) {
        log_error("set_nominal_glyph_pixel_size(%d) too large, clamping to %d\n", size, 128);
        size = 128;
    }
    s_nominal = size;
}

int get_nominal_glyph_pixel_size() {
    return s_nominal;
}

void generate_font_bitmaps(const std::vector<font*>& fonts, movie_definition_sub* owner) {
    // A filled render buffer doubles as the busy flag and is cleared again as the last step.
    if (!s_render_buffer.empty() || !owner)
        return;  // one generation at a time
    const int n = std::max(1, s_nominal);
    s_render_size = 4 * n;
    s_render_buffer.assign(size_t(s_render_size) * s_render_size, 0);
    std::vector<rendered_glyph_info> infos;
    for (font* f : fonts) {
        f->set_texture_glyph_nominal_size(n);
        for (int j = 0; j < f->get_glyph_count(); j++) {
            const shape_character_def* sh = f->get_glyph(j);
            // Glyphs already in the cache are passed over, so a repeated call adds only what is
            // still missing.
            if (f->get_texture_glyph(j).is_renderable() || !sh)
                continue;
            rect b;
            sh->compute_bound(&b);
            // Bounds turned inside out mark an outline without points.
            if (b.x_max - b.x_min < 0)
                continue;
            rendered_glyph_info info{f, j, {}, 0, 0, 0};
            if (render_glyph(&info, sh, n))
                infos.push_back(std::move(info));
        }
    }
    pack_and_assign_glyphs(infos, owner);
    // The last texture is usually only partly filled, and its glyphs would stay unrenderable
    // without this call.
    finish_current_texture(owner);
    s_cache_image.clear();
    s_cache_image.shrink_to_fit();
    s_covered.clear();
    s_anchors.clear();
    s_render_buffer.clear();
    s_render_buffer.shrink_to_fit();
}

void draw_glyph(const matrix& m, const texture_glyph& tg, rgba color, int nominal_glyph_height) {
    // Converts texture fractions back to glyph units. At the nominal size 96 it is 256 * 1536 / 96
    // = 4096, so a cell 32 pixels wide, 0.125 of the texture, spans 512 units. Subtracting the
    // origin first puts the glyph's (0, 0) point where the matrix expects it.
    const float k = float(kTex) * kBox / nominal_glyph_height;
    rect bounds;
    bounds.x_min = (tg.m_uv_bounds.x_min - tg.m_uv_origin.m_x) * k;
    bounds.x_max = (tg.m_uv_bounds.x_max - tg.m_uv_origin.m_x) * k;
    bounds.y_min = (tg.m_uv_bounds.y_min - tg.m_uv_origin.m_y) * k;
    bounds.y_max = (tg.m_uv_bounds.y_max - tg.m_uv_origin.m_y) * k;
    render::draw_bitmap(m, tg.m_bitmap_info.get_ptr(), bounds, tg.m_uv_bounds, color);
}

float get_texture_glyph_max_height(const font* f) {
    // The 1024 units that text.cpp counts as the text height fill two thirds of the 1536 unit box.
    // A nominal size of 96 gives 64 pixels, and taller text would stretch the texture.
    return f->get_texture_glyph_nominal_size() * 0.6666667f;
}

void clear() {
    s_fonts.clear();
}
void add_font(font* f) {
    if (f)
        s_fonts.push_back(f);
}
int get_font_count() {
    return static_cast<int>(s_fonts.size());
}
font* get_font(int index) {
    return index >= 0 && index < get_font_count() ? s_fonts[index] : nullptr;
}
font* get_font(const char* name) {
    if (!name)
        return nullptr;
    // The match is exact, including case; the first font added wins among equal names, and unnamed
    // fonts are skipped.
    for (font* f : s_fonts) {
        if (f->get_name() && strcmp(f->get_name(), name) == 0)
            return f;
    }
    return nullptr;
}
const char* get_font_name(const font* f) {
    return f && f->get_name() ? f->get_name() : "<null>";
}

}  // namespace fontlib
}  // namespace swfkit
