/*
 * Draws annotation shapes with cairo and answers whether a point hits them. A tool gets its points
 * through setInitialPoint and the move methods, and draw paints it on mx::currentContext(), doing
 * nothing when there is none. The pen, line and word tools rebuild their geometry in reGetPath
 * from the raw points in pointAry, multiplied by s / tScale; as the raw points stay as recorded,
 * repeated rescaling adds no error. Shapes with an alpha go through withAlpha, and the eraser
 * reuses the pen's path with another operator.
 */
#include "app/draw/vantudrawingtool.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "app/kit/store/appdirs.h"

namespace {

constexpr double kHitDistance = 10;  // pen points and lines
constexpr double kBand = 5;          // rectangle outline band
constexpr double kArrow = 8;         // arrow head depth and half width
constexpr double kPointHit = 30;     // the pointer picture's square
constexpr double kDashOn = 10, kDashOff = 5;

// Drops the fraction toward zero and clamps to the int32 range, still as a double: 3.9 gives 3,
// -3.9 gives -3, and 1e12 gives 2147483647. NaN is caught first, because the min and max below
// would turn it into the upper limit.
double saturatingTrunc(double v) {
    if (std::isnan(v))
        return 0;
    const double lim = std::numeric_limits<int32_t>::max();
    return std::trunc(std::max(-lim - 1, std::min(lim, v)));
}

mx::Point scaled(mx::Point p, double f) {
    return {p.x * f, p.y * f};
}

// Where the layer's pictures are; loaded once each.
const mx::Image& resourceImage(const std::string& name) {
    // The map is never freed and its nodes do not move, so a returned reference stays valid while
    // other pictures are added.
    static auto* cache = new std::map<std::string, mx::Image>();
    auto it = cache->find(name);
    if (it == cache->end())
        it = cache->emplace(name, mx::Image::fromFile(mx::AppDirs::resources() + "/" + name)).first;
    return it->second;
}

// The tool's alpha over its whole shape, as one layer.
template <class Draw>
void withAlpha(cairo_t* cr, double alpha, Draw draw) {
    // Written as a negated test so that NaN is turned away too.
    if (!(alpha > 0))
        return;  // nothing shows
    if (alpha >= 1) {
        draw();
        return;
    }
    // Drawing into a group first keeps overlaps even. Two crossing strokes at alpha 0.5 painted
    // directly would reach 0.75 where they meet; as one layer the whole shape stays at 0.5.
    cairo_push_group(cr);
    draw();
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, alpha);
}

}  // namespace

mx::Point MXmidPoint(mx::Point p, mx::Point q) {
    return {(p.x + q.x) / 2, (p.y + q.y) / 2};
}

// Distance from q to the endless line through a and b, not just to the piece between them. For a
// (0,0), b (10,0) and q (5,3) the cross product is 30 and the length 10, which gives 3. The cross
// product loses its fraction before the division.
float pointDis(mx::Point q, mx::Point a, mx::Point b) {
    const double den = std::sqrt((a.y - b.y) * (a.y - b.y) + (b.x - a.x) * (b.x - a.x));
    // Infinity fails each "less than" test, so a line without length is not hit, and the division
    // by zero is avoided.
    if (den == 0)
        return std::numeric_limits<float>::infinity();  // no line through one point
    const double n = saturatingTrunc(a.x * b.y + q.x * (a.y - b.y) + q.y * (b.x - a.x) - a.y * b.x);
    return static_cast<float>(std::fabs(n) / den);
}

float towPointDis(mx::Point p, mx::Point q) {
    return std::sqrt(static_cast<float>((q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y)));
}

// ---- pen

void VantuDrawingPenTool::setInitialPoint(mx::Point p) {
    m_previous = p;
}

void VantuDrawingPenTool::moveFromPointEX(mx::Point a, mx::Point b) {
    // With the control point on the start point the quadratic piece is a straight line from a to
    // b.
    m_path.push_back({a, a, b});
    m_previous = b;
}

// Both ends are recorded, so a point shared by two moves appears twice in pointAry; on replay that
// gives a piece of zero length between them.
void VantuDrawingPenTool::moveFromPoint(mx::Point a, mx::Point b) {
    pointAry.push_back(a);
    pointAry.push_back(b);
    moveFromPointEX(a, b);
}

// Smooths the stroke by running from midpoint to midpoint with the real point p1 as control, so
// neighbouring pieces meet at a shared midpoint in the same direction. Points (0,0), (10,0),
// (10,10) give a curve from (5,0) to (10,5) and the returned box (5,0) with size 5 by 5. The box
// covers the bare curve, without the line width.
mx::Rect VantuDrawingPenTool::addPathPreviousPreviousPoint(mx::Point p0, mx::Point p1,
                                                           mx::Point p2) {
    const mx::Point m1 = MXmidPoint(p0, p1), m2 = MXmidPoint(p1, p2);
    m_path.push_back({m1, p1, m2});
    pointAry.push_back(p1);
    pointAry.push_back(p2);
    // A quadratic piece lies inside the hull of its three points.
    const double x0 = std::min({m1.x, p1.x, m2.x}), xe = std::max({m1.x, p1.x, m2.x});
    const double y0 = std::min({m1.y, p1.y, m2.y}), ye = std::max({m1.y, p1.y, m2.y});
    return {{x0, y0}, {xe - x0, ye - y0}};
}

// Tests the recorded points and not the pieces between them. reGetPath does not change pointAry,
// so q has to be in the scale the points were recorded in. A distance of exactly 10 is no hit.
bool VantuDrawingPenTool::isContaintPoint(mx::Point q) const {
    for (const mx::Point& p : pointAry)
        if (towPointDis(p, q) < kHitDistance)
            return true;
    return false;
}

// Collects the pieces in one path and strokes it once, so pieces that touch are painted together.
// Colour and operator are the caller's business, which is what lets the eraser share it.
void VantuDrawingPenTool::strokePath(cairo_t* cr) const {
    cairo_new_path(cr);
    for (const VantuPathPiece& piece : m_path) {
        // The quadratic piece as its exact cubic.
        const mx::Point c1{piece.from.x + 2.0 / 3 * (piece.control.x - piece.from.x),
                           piece.from.y + 2.0 / 3 * (piece.control.y - piece.from.y)};
        const mx::Point c2{piece.to.x + 2.0 / 3 * (piece.control.x - piece.to.x),
                           piece.to.y + 2.0 / 3 * (piece.control.y - piece.to.y)};
        cairo_move_to(cr, piece.from.x, piece.from.y);
        cairo_curve_to(cr, c1.x, c1.y, c2.x, c2.y, piece.to.x, piece.to.y);
    }
    cairo_set_dash(cr, nullptr, 0, 0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, lineWidth);
    cairo_stroke(cr);
}

void VantuDrawingPenTool::draw() {
    cairo_t* cr = mx::currentContext();
    if (!cr)
        return;
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    withAlpha(cr, lineAlpha, [&] {
        mx::setSourceColor(cr, lineColor);
        strokePath(cr);
    });
    cairo_restore(cr);
}

void VantuDrawingPenTool::reGetPath(float s) {
    // Both tests also refuse NaN; a zero tScale would otherwise divide by zero.
    if (!(s > 0) || !(tScale > 0))
        return;
    // Points recorded at tScale 2 and wanted at 3 are multiplied by 1.5, so (10,20) becomes
    // (15,30). tScale itself stays, being the scale of pointAry.
    const double f = static_cast<double>(s) / tScale;
    m_path.clear();
    for (size_t i = 0; i < pointAry.size(); ++i) {
        const mx::Point p = scaled(pointAry[i], f);
        // The first point just sets the start, so a single recorded point leaves the path empty.
        // The others are joined by straight pieces.
        if (i == 0)
            m_previous = p;
        else
            moveFromPointEX(m_previous, p);
    }
}

void VantuDrawingEraserTool::draw() {
    cairo_t* cr = mx::currentContext();
    if (!cr)
        return;
    cairo_save(cr);
    // CLEAR removes what lies under the stroke whatever the source is, so colour and alpha play no
    // part. It must act on the target directly: inside a withAlpha group it would clear the group
    // and not the picture below.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    strokePath(cr);
    cairo_restore(cr);
}

// ---- line, rectangle, ellipse

void VantuDrawingLineTool::setInitialPoint(mx::Point p) {
    firstPoint = p;
    pointAry.push_back(p);
}

// lastPoint follows the newest position, so the shape always spans from the first point to the
// latest. The intermediate points are recorded but do not shape the line.
void VantuDrawingLineTool::moveFromPoint(mx::Point, mx::Point b) {
    lastPoint = b;
    pointAry.push_back(b);
}

bool VantuDrawingLineTool::isContaintPoint(mx::Point q) const {
    return pointDis(q, firstPoint, lastPoint) < kHitDistance;
}

// Finds the two outer ends of the arrow head. Angle a points back from the tip along the line, and
// the ends lie 8 to each side of a base 8 behind the tip. For a line from (0,0) to (100,0) they
// are (92,-8) and (92,8). The size does not depend on the line width.
void VantuDrawingLineTool::arrowBarbs(mx::Point& left, mx::Point& right) const {
    const double a = std::atan2(lastPoint.y - firstPoint.y, lastPoint.x - firstPoint.x) + M_PI;
    const mx::Point base{lastPoint.x + kArrow * std::cos(a), lastPoint.y + kArrow * std::sin(a)};
    const double b = a + M_PI / 2;
    left = {static_cast<float>(base.x + kArrow * std::cos(b)),
            static_cast<float>(base.y + kArrow * std::sin(b))};
    right = {static_cast<float>(base.x - kArrow * std::cos(b)),
             static_cast<float>(base.y - kArrow * std::sin(b))};
}

void VantuDrawingLineTool::draw() {
    cairo_t* cr = mx::currentContext();
    if (!cr)
        return;
    cairo_save(cr);
    withAlpha(cr, lineAlpha, [&] {
        mx::setSourceColor(cr, lineColor);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_width(cr, lineWidth);
        cairo_new_path(cr);
        cairo_move_to(cr, firstPoint.x, firstPoint.y);
        cairo_line_to(cr, lastPoint.x, lastPoint.y);
        // Type 1 is dashed, type 2 has an arrow head, and other values give a plain line.
        if (lineType == 1) {
            const double dash[] = {kDashOn, kDashOff};
            // The round caps lengthen each dash by half the line width at both ends, so at width 2
            // the visible gap is 3 and not 5.
            cairo_set_dash(cr, dash, 2, 0);
        } else {
            cairo_set_dash(cr, nullptr, 0, 0);
            if (lineType == 2) {
                mx::Point l, r;
                arrowBarbs(l, r);
                cairo_move_to(cr, l.x, l.y);
                cairo_line_to(cr, lastPoint.x, lastPoint.y);
                cairo_move_to(cr, r.x, r.y);
                cairo_line_to(cr, lastPoint.x, lastPoint.y);
            }
        }
        cairo_stroke(cr);
    });
    cairo_restore(cr);
}

void VantuDrawingLineTool::reGetPath(float s) {
    if (!(s > 0) || !(tScale > 0) || pointAry.empty())
        return;
    const double f = static_cast<double>(s) / tScale;
    firstPoint = scaled(pointAry[0], f);
    // Each pass overwrites lastPoint, so the last recorded point wins; with one point it keeps its
    // former value.
    for (size_t i = 1; i < pointAry.size(); ++i) lastPoint = scaled(pointAry[i], f);
}

// Hits a band of 5 on both sides of the outline; fill is not consulted, so the middle of a filled
// rectangle is no hit either.
bool VantuDrawingRectangleTool::isContaintPoint(mx::Point q) const {
    double x = firstPoint.x, y = firstPoint.y;
    double w = saturatingTrunc(lastPoint.x - firstPoint.x);
    double h = saturatingTrunc(lastPoint.y - firstPoint.y);
    // A drag to the left or upward gives negative sizes, which are turned round here. From
    // (100,100) to (40,60) the result is origin (40,60) with size 60 by 40, an outer box of 70 by
    // 50 and an inner one of 50 by 30.
    if (w < 0) {
        x += w;
        w = -w;
    }
    if (h < 0) {
        y += h;
        h = -h;
    }
    const mx::Rect outer{{x - kBand, y - kBand}, {w + 2 * kBand, h + 2 * kBand}};
    // With a side of 10 or less the bands meet in the middle, so there is no inner box and the
    // whole outer box counts.
    const bool inInner =
        w > 2 * kBand && h > 2 * kBand &&
        mx::Rect{{x + kBand, y + kBand}, {w - 2 * kBand, h - 2 * kBand}}.contains(q);
    return outer.contains(q) && !inInner;
}

void VantuDrawingRectangleTool::draw() {
    cairo_t* cr = mx::currentContext();
    if (!cr)
        return;
    cairo_save(cr);
    withAlpha(cr, lineAlpha, [&] {
        cairo_set_dash(cr, nullptr, 0, 0);
        mx::setSourceColor(cr, lineColor);
        cairo_new_path(cr);
        cairo_rectangle(cr, firstPoint.x, firstPoint.y, lastPoint.x - firstPoint.x,
                        lastPoint.y - firstPoint.y);
        if (fill) {
            cairo_fill(cr);
        } else {
            cairo_set_line_width(cr, lineWidth);
            cairo_stroke(cr);
        }
    });
    cairo_restore(cr);
}

bool VantuDrawingEllipseTool::isContaintPoint(mx::Point q) const {
    const mx::Point mid = MXmidPoint(firstPoint, lastPoint);
    const double cx = saturatingTrunc(mid.x), cy = saturatingTrunc(mid.y);
    const double hw = (lastPoint.x - firstPoint.x) / 2, hh = (lastPoint.y - firstPoint.y) / 2;
    const double A = saturatingTrunc(hw * hw), B = saturatingTrunc(hh * hh);
    if (A <= 0 || B <= 0)
        return false;  // degenerate: no band
    // t is 0 at the centre and 1 on the outline, so the band lies just inside the curve. For a box
    // from (0,0) to (200,100), the point (195,50) gives 0.9025 and hits, (180,50) gives 0.64 and
    // does not, and (201,50) is already past 1.
    const float t = static_cast<float>((q.x - cx) * (q.x - cx) / A + (q.y - cy) * (q.y - cy) / B);
    return t >= 0.8f && t <= 1.0f;
}

void VantuDrawingEllipseTool::draw() {
    cairo_t* cr = mx::currentContext();
    if (!cr)
        return;
    const double w = lastPoint.x - firstPoint.x, h = lastPoint.y - firstPoint.y;
    // A zero factor in cairo_scale would also put the context into an error state, and later
    // drawing on it would fail.
    if (w == 0 || h == 0)
        return;  // an ellipse in an empty rectangle has no outline
    cairo_save(cr);
    withAlpha(cr, lineAlpha, [&] {
        cairo_set_dash(cr, nullptr, 0, 0);
        mx::setSourceColor(cr, lineColor);
        cairo_new_path(cr);
        cairo_save(cr);
        // The centre uses the signed sizes, so a drag in any direction finds it; the radii need
        // their absolute values. The unit circle then becomes the ellipse.
        cairo_translate(cr, firstPoint.x + w / 2, firstPoint.y + h / 2);
        cairo_scale(cr, std::fabs(w) / 2, std::fabs(h) / 2);
        cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
        cairo_restore(cr);  // the stroke keeps the unscaled width
        if (fill) {
            cairo_fill(cr);
        } else {
            cairo_set_line_width(cr, lineWidth);
            cairo_stroke(cr);
        }
    });
    cairo_restore(cr);
}

// ---- word

void VantuDrawingWordTool::setInitialPoint(mx::Point p) {
    drawPoint = p;
    pointAry.push_back(p);
}

// The second recorded point is later read as the width and height of the text box, not as a
// position.
void VantuDrawingWordTool::moveFromPoint(mx::Point, mx::Point b) {
    pointAry.push_back(b);
}

bool VantuDrawingWordTool::isContaintPoint(mx::Point q) const {
    return drawRect.contains(q);
}

void VantuDrawingWordTool::draw() {
    cairo_t* cr = mx::currentContext();
    if (!cr || drawString.empty() || !(fontSize > 0))
        return;
    cairo_save(cr);
    withAlpha(cr, lineAlpha, [&] {
        mx::setSourceColor(cr, lineColor);
        cairo_select_font_face(cr, kFontFamily, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, fontSize);
        cairo_font_extents_t fe;
        cairo_font_extents(cr, &fe);
        // Negative sizes are taken as positive without moving the origin, so the text always runs
        // right and down from it.
        const double width = std::fabs(drawRect.size.width);
        const double bottom = drawRect.origin.y + std::fabs(drawRect.size.height);
        // Words wrapped left-aligned; a line whose box passes the bottom is not drawn.
        std::vector<std::string> lines;
        std::string line;
        size_t pos = 0;
        // The bound includes the text's length so that a trailing space still yields its empty
        // last word. The loop ends because pos goes one past the length after the last word.
        while (pos <= drawString.size()) {
            size_t end = drawString.find(' ', pos);
            if (end == std::string::npos)
                end = drawString.size();
            const std::string word = drawString.substr(pos, end - pos);
            const std::string tried = line.empty() ? word : line + " " + word;
            cairo_text_extents_t te;
            cairo_text_extents(cr, tried.c_str(), &te);
            // A line is closed just when it already holds something, so a word wider than the box
            // gets a line of its own and is not split.
            if (!line.empty() && te.x_advance > width) {
                lines.push_back(line);
                line = word;
            } else {
                line = tried;
            }
            pos = end + 1;
        }
        if (!line.empty())
            lines.push_back(line);
        double top = drawRect.origin.y;
        for (const std::string& l : lines) {
            // With a font height of 20 and a box 50 high, two lines are drawn and the third,
            // ending at 60, is left out.
            if (top + fe.height > bottom)
                break;
            // cairo_show_text places text by its baseline, hence the ascent added to the top of
            // the line.
            cairo_move_to(cr, drawRect.origin.x, top + fe.ascent);
            cairo_show_text(cr, l.c_str());
            top += fe.height;
        }
    });
    cairo_restore(cr);
}

void VantuDrawingWordTool::reGetPath(float s) {
    if (!(s > 0) || !(tScale > 0) || pointAry.size() < 2)
        return;
    const double f = static_cast<double>(s) / tScale;
    const mx::Point o = scaled(pointAry[0], f), sz = scaled(pointAry[1], f);
    // Point 0 is the origin and point 1 the size. With (10,20), (200,50) and a factor of 0.5 the
    // box starts at (5,10) and measures 100 by 25. Both points are needed, so fewer than two leave
    // drawRect alone.
    drawRect = {o, {sz.x, sz.y}};
}

// ---- pictures

void VantuDrawingPointTool::setInitialPoint(mx::Point p) {
    drawPoint = p;
    pointAry.push_back(p);
}

void VantuDrawingPointTool::moveFromPoint(mx::Point, mx::Point b) {
    // The picture follows the pointer, so just the newest position counts for drawing and hit
    // testing.
    drawPoint = b;
    pointAry.push_back(b);
}

bool VantuDrawingPointTool::isContaintPoint(mx::Point q) const {
    // The square extends right and down from drawPoint and is not centred on it: at (100,100) it
    // reaches to 130 in both directions.
    return mx::Rect{drawPoint, {kPointHit, kPointHit}}.contains(q);
}

void VantuDrawingPointTool::draw() {
    if (cairo_t* cr = mx::currentContext())
        drawImage.drawAtPoint(cr, drawPoint);
}

void VantuDrawingPointTool::reGetPath(float s) {
    if (!(s > 0) || !(tScale > 0))
        return;
    drawPoint = scaled(drawPoint, static_cast<double>(s) / tScale);
}

void VantuDrawImageTool::draw() {
    cairo_t* cr = mx::currentContext();
    if (!cr)
        return;
    // An imgType of 0 selects the mouse picture and other values the move handle. The file is read
    // on the first draw that needs it and comes from the cache afterwards.
    resourceImage(imgType != 0 ? "movehandle_n.png" : "mouse.png").drawAtPoint(cr, drawPoint);
}
