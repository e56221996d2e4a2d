// Points, sizes, rectangles and colours of the layer's drawing, in points (page units) with the
// origin top left and y downwards. Values; any thread.
#pragma once

namespace mx {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size& o) const { return width == o.width && height == o.height; }
};

struct Rect {
    Point origin;
    Size size;
    bool operator==(const Rect& o) const { return origin == o.origin && size == o.size; }
    bool contains(const Point& p) const;  // half-open, as a standardised rectangle
};

// Components 0 to 1.
struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 0;
    bool operator==(const Color& o) const {
        return red == o.red && green == o.green && blue == o.blue && alpha == o.alpha;
    }
};

inline bool Rect::contains(const Point& p) const {
    double x0 = origin.x, y0 = origin.y, w = size.width, h = size.height;
    if (w < 0) {
        x0 += w;
        w = -w;
    }
    if (h < 0) {
        y0 += h;
        h = -h;
    }
    return p.x >= x0 && p.x < x0 + w && p.y >= y0 && p.y < y0 + h;
}

}  // namespace mx
