// Pictures and off-screen drawing on Cairo: an image is an ARGB32 surface with a scale (pixels
// per point; a file named "...@2x" loads at scale 2), read from PNG or JPEG and written as PNG;
// image contexts (begin, current cairo_t, end) are where the layer draws off screen. Images are
// values sharing their surface; contexts belong to the main loop's thread.
#pragma once

#include <cairo.h>

#include <memory>
#include <string>

#include "app/kit/draw/geometry.h"
#include "morvex/export.h"

namespace mx {

class MX_EXPORT Image {
public:
    static constexpr int kMaxSide = 8192;  // pixels a side; larger pictures are refused

    Image() = default;
    // Takes one reference of an image surface.
    static Image adopt(cairo_surface_t* surface, double scale);
    // A transparent picture of size points at scale.
    static Image blank(Size size, double scale);
    // PNG or JPEG bytes; empty when they are neither, broken or larger than kMaxSide.
    static Image fromData(const std::string& bytes, double scale = 1);
    // A file; "name@2x.png" loads at scale 2.
    static Image fromFile(const std::string& path);

    bool empty() const { return !m_surface; }
    double scale() const { return m_scale; }
    int pixelWidth() const;
    int pixelHeight() const;
    // In points.
    Size size() const;
    cairo_surface_t* surface() const { return m_surface.get(); }
    bool writePng(const std::string& path) const;
    // Scaled to fill rect, bilinear.
    void drawInRect(cairo_t* cr, const Rect& rect) const;
    // At its own size in points, top-left corner at p.
    void drawAtPoint(cairo_t* cr, const Point& p) const;

private:
    std::shared_ptr<cairo_surface_t> m_surface;
    double m_scale = 1;
};

// The scale of the device pixels (1 unless set).
class MX_EXPORT Screen {
public:
    static double scale();
    static void setScale(double scale);
};

// An off-screen context of size points at scale (0: the screen's), drawn in points; contexts
// nest. Main loop thread only.
MX_EXPORT void beginImageContext(Size size, bool opaque, double scale);
MX_EXPORT cairo_t* currentContext();
MX_EXPORT Image imageFromCurrentImageContext();
MX_EXPORT void endImageContext();
// Ends the current context and hands its surface over as the picture: nothing draws into it
// any more, so no copy is made.
MX_EXPORT Image imageByEndingImageContext();

// The colour on a context, its alpha included.
MX_EXPORT void setSourceColor(cairo_t* cr, const Color& color);

}  // namespace mx
