// The transparent view above a page player's page that draws the current page's annotations in
// view coordinates: every annotation afresh (all-annotation mode), or one over a snapshot of the
// previous pass (single-annotation mode, for hosts). Main loop thread only.
#pragma once

#include <memory>

#include "app/anno/vodannomodel.h"
#include "app/kit/view/view.h"
#include "morvex/export.h"

class MX_EXPORT MXVodDocPageLabelView : public mx::View {
public:
    static constexpr const char* kFontFamily = "DejaVu Sans";

    // Loads the pointer pictures from the resources' Kelvara.bundle.
    explicit MXVodDocPageLabelView(const mx::Rect& frame = {});
    ~MXVodDocPageLabelView() override;

    void draw(cairo_t* cr) override;  // the draw callback
    void drawPage(const std::shared_ptr<MXVodDocPage>& page);
    void drawSomeSpecialAnnos(const std::shared_ptr<MXVodAnnoBase>& anno);
    void drawAllAnnos(cairo_t* cr);
    void drawSingleAnno(cairo_t* cr);

    // The two barb ends of an arrow line's head, in view coordinates.
    void arrowHead(mx::Point start, mx::Point end, mx::Point& p1, mx::Point& p2) const;

    mx::Image arrowImage;
    mx::Image crossImage;
    bool needDrawFreePenEx = false;
    bool isDrawingSingleAnno = false;
    mx::Image cacheImage;
    std::shared_ptr<MXVodAnnoBase> anno;
    double offX = 0, offY = 0, scaleX = 1, scaleY = 1;
    std::shared_ptr<MXVodDocPage> docPage;

private:
    mx::Point map(mx::Point p) const { return {p.x * scaleX + offX, p.y * scaleY + offY}; }
    mx::Rect map(const mx::Rect& r) const {
        return {map(r.origin), {r.size.width * scaleX, r.size.height * scaleY}};
    }
    void drawOne(cairo_t* cr, const MXVodAnnoBase& a, mx::Color& stroke);
    void snapshotInto(bool single);
    void clear(cairo_t* cr);
};
