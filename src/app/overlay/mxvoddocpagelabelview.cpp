#include "app/overlay/mxvoddocpagelabelview.h"

#include <cmath>

#include "app/kit/log.h"
#include "app/kit/store/appdirs.h"

namespace {
constexpr double kArrowDepth = 8;
constexpr double kDash = 3;
}  // namespace

MXVodDocPageLabelView::MXVodDocPageLabelView(const mx::Rect& frame) : mx::View(frame) {
    const std::string bundle = mx::AppDirs::resources() + "/Kelvara.bundle/";
    arrowImage = mx::Image::fromFile(bundle + "arrow@2x.png");
    crossImage = mx::Image::fromFile(bundle + "cross@2x.png");
}

MXVodDocPageLabelView::~MXVodDocPageLabelView() {
    MXA_INFO("********MXVodDocPageLabelView****");
}

void MXVodDocPageLabelView::draw(cairo_t* cr) {
    if (isDrawingSingleAnno)
        drawSingleAnno(cr);
    else
        drawAllAnnos(cr);
}

void MXVodDocPageLabelView::drawPage(const std::shared_ptr<MXVodDocPage>& page) {
    docPage = page;
    setNeedsDisplay();
}

void MXVodDocPageLabelView::drawSomeSpecialAnnos(const std::shared_ptr<MXVodAnnoBase>& a) {
    if (a && (a->type == 10 || a->type == 1 || a->type == 9)) {
        anno = a;
        setNeedsDisplay();
    }
}

void MXVodDocPageLabelView::clear(cairo_t* cr) {
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_rectangle(cr, 0, 0, frame().size.width, frame().size.height);
    cairo_fill(cr);
    cairo_restore(cr);
}

void MXVodDocPageLabelView::arrowHead(mx::Point start, mx::Point end, mx::Point& p1,
                                      mx::Point& p2) const {
    const double L = std::trunc(kArrowDepth * scaleX);
    const double a = std::atan2((end.y - start.y) * scaleY, (end.x - start.x) * scaleX) + M_PI;
    const float tx = static_cast<float>(end.x * scaleX), ty = static_cast<float>(end.y * scaleY);
    const double bx = tx + L * std::cos(a), by = ty + L * std::sin(a);
    const double b = a + M_PI / 2;
    p1 = {static_cast<float>(bx + L * std::cos(b)) + offX,
          static_cast<float>(by + L * std::sin(b)) + offY};
    p2 = {static_cast<float>(bx - L * std::cos(b)) + offX,
          static_cast<float>(by - L * std::sin(b)) + offY};
}

void MXVodDocPageLabelView::drawOne(cairo_t* cr, const MXVodAnnoBase& a, mx::Color& stroke) {
    // An annotation without a colour strokes in the colour the one before left.
    auto strokeIn = [&](const std::optional<mx::Color>& c) {
        if (c)
            stroke = *c;
        mx::setSourceColor(cr, stroke);
    };
    cairo_new_path(cr);
    switch (a.type) {
        case 1:
        case 9: {
            const auto* p = dynamic_cast<const MXVodAnnoPoint*>(&a);
            if (!p)
                break;
            const auto* ex = dynamic_cast<const MXVodAnnoPointEx*>(&a);
            const bool useArrow = a.type == 9 && ex && ex->pointType != 0;
            (useArrow ? arrowImage : crossImage).drawAtPoint(cr, map(p->point));
            break;
        }
        case 2:
        case 10: {
            const auto* pen = dynamic_cast<const MXVodAnnoFreePen*>(&a);
            if (!pen || pen->points.empty())
                break;
            cairo_set_line_width(cr, pen->lineSize * scaleX);
            strokeIn(pen->lineColor);
            const mx::Point first = map(pen->points[0]);
            cairo_move_to(cr, first.x, first.y);
            for (size_t i = 1; i < pen->points.size(); ++i) {
                const mx::Point p = map(pen->points[i]);
                cairo_line_to(cr, p.x, p.y);
            }
            cairo_stroke(cr);
            break;
        }
        case 4: {
            const auto* t = dynamic_cast<const MXVodAnnoText*>(&a);
            if (!t || t->text.empty() || t->fontSize == 0)
                break;
            if (t->textColor)
                mx::setSourceColor(cr, *t->textColor);
            else
                mx::setSourceColor(cr, stroke);
            cairo_select_font_face(cr, kFontFamily, CAIRO_FONT_SLANT_NORMAL,
                                   CAIRO_FONT_WEIGHT_NORMAL);
            cairo_set_font_size(cr, t->fontSize * scaleX);
            cairo_font_extents_t fe;
            cairo_font_extents(cr, &fe);
            const mx::Point p = map(t->point);
            cairo_move_to(cr, p.x, p.y + fe.ascent);  // the point is the line box's top left
            cairo_show_text(cr, t->text.c_str());
            cairo_new_path(cr);
            break;
        }
        case 5:
        case 6: {
            std::optional<mx::Color> color;
            uint8_t size = 0;
            mx::Rect r;
            if (const auto* c = dynamic_cast<const MXVodAnnoCircle*>(&a)) {
                color = c->lineColor, size = c->lineSize, r = c->rect;
            } else if (const auto* q = dynamic_cast<const MXVodAnnoRect*>(&a)) {
                color = q->lineColor, size = q->lineSize, r = q->rect;
            } else {
                break;
            }
            const mx::Rect m = map(r);
            cairo_set_line_width(cr, size * scaleX);
            strokeIn(color);
            if (a.type == 6) {
                cairo_rectangle(cr, m.origin.x, m.origin.y, m.size.width, m.size.height);
            } else if (m.size.width != 0 && m.size.height != 0) {
                cairo_save(cr);
                cairo_translate(cr, m.origin.x + m.size.width / 2, m.origin.y + m.size.height / 2);
                cairo_scale(cr, std::fabs(m.size.width) / 2, std::fabs(m.size.height) / 2);
                cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
                cairo_restore(cr);
            }
            cairo_stroke(cr);
            break;
        }
        case 7:
        case 8: {
            const auto* line = dynamic_cast<const MXVodAnnoLine*>(&a);
            if (!line)
                break;
            const auto* ex = dynamic_cast<const MXVodAnnoLineEx*>(&a);
            const uint8_t kind = a.type == 8 && ex ? ex->lineType : 0;
            cairo_set_line_width(cr, line->lineSize * scaleX);
            if (kind == 1) {
                const double dash[] = {kDash, kDash};
                cairo_set_dash(cr, dash, 2, 0);
            }
            const mx::Point s = map(line->startPoint), e = map(line->endPoint);
            if (kind == 2) {
                mx::Point p1, p2;
                arrowHead(line->startPoint, line->endPoint, p1, p2);
                cairo_move_to(cr, p1.x, p1.y);
                cairo_line_to(cr, e.x, e.y);
                cairo_move_to(cr, p2.x, p2.y);
                cairo_line_to(cr, e.x, e.y);
            }
            cairo_move_to(cr, s.x, s.y);
            cairo_line_to(cr, e.x, e.y);
            strokeIn(line->lineColor);
            cairo_stroke(cr);
            cairo_set_dash(cr, nullptr, 0, 0);
            break;
        }
        default:
            break;
    }
}

void MXVodDocPageLabelView::snapshotInto(bool single) {
    // The view rendered off screen, as the snapshot the next single pass draws over.
    mx::beginImageContext(frame().size, false, mx::Screen::scale());
    cairo_t* cr = mx::currentContext();
    mx::Color stroke{0, 0, 0, 1};
    if (single) {
        cacheImage.drawInRect(cr, bounds());
        if (anno)
            drawOne(cr, *anno, stroke);
    } else if (docPage) {
        for (const std::string& key : docPage->annoOrder) {
            auto it = docPage->annos.find(key);
            if (it != docPage->annos.end() && it->second)
                drawOne(cr, *it->second, stroke);
        }
    }
    cacheImage = mx::imageByEndingImageContext();
}

void MXVodDocPageLabelView::drawAllAnnos(cairo_t* cr) {
    clear(cr);
    if (!docPage || docPage->annos.empty())
        return;  // the snapshot stays
    cairo_save(cr);
    mx::Color stroke{0, 0, 0, 1};
    for (const std::string& key : docPage->annoOrder) {
        auto it = docPage->annos.find(key);
        if (it != docPage->annos.end() && it->second)
            drawOne(cr, *it->second, stroke);
    }
    cairo_restore(cr);
    snapshotInto(false);
}

void MXVodDocPageLabelView::drawSingleAnno(cairo_t* cr) {
    clear(cr);
    cacheImage.drawInRect(cr, bounds());
    const bool drawn =
        anno && (anno->type == 2 || anno->type == 4 || anno->type == 5 || anno->type == 6 ||
                 anno->type == 7 || anno->type == 8 || (anno->type == 10 && needDrawFreePenEx));
    if (drawn) {
        cairo_save(cr);
        mx::Color stroke{0, 0, 0, 1};
        drawOne(cr, *anno, stroke);
        cairo_restore(cr);
        snapshotInto(true);
    }
}
