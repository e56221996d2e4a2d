// The video view: each decoded picture shown stretched over the view by an inner image view.
// Main loop thread only.
#pragma once

#include <memory>

#include "app/kit/view/view.h"
#include "morvex/export.h"

class MX_EXPORT VodGLView : public mx::View {
public:
    explicit VodGLView(const mx::Rect& frame);
    void setFrame(const mx::Rect& frame);
    void renderAsVideoByImage(const mx::Image& image);
    // The aspect-fit rectangle of a width / height ratio inside the bounds.
    mx::Rect adjustMovieGLView(double ratio) const;

    double ratio = 0;
    std::unique_ptr<mx::ImageView> movieASImageView;
};
