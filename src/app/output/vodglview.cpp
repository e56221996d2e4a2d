#include "app/output/vodglview.h"

#include "app/kit/log.h"

VodGLView::VodGLView(const mx::Rect& frame)
    : mx::View(frame), movieASImageView(std::make_unique<mx::ImageView>(bounds())) {
    addSubview(movieASImageView.get());
}

void VodGLView::setFrame(const mx::Rect& frame) {
    mx::View::setFrame(frame);
    if (movieASImageView)
        movieASImageView->setFrame(bounds());
}

void VodGLView::renderAsVideoByImage(const mx::Image& image) {
    if (image.empty() || image.size().height == 0)
        return;
    ratio = image.size().width / image.size().height;
    if (!movieASImageView) {
        movieASImageView = std::make_unique<mx::ImageView>(bounds());
        addSubview(movieASImageView.get());
    }
    movieASImageView->setHidden(false);
    movieASImageView->setImage(mx::Image());
    movieASImageView->setImage(image);
}

mx::Rect VodGLView::adjustMovieGLView(double r) const {
    const double W = bounds().size.width, H = bounds().size.height;
    constexpr double kOrigin = 0.001;
    if (r < kOrigin)
        return {{kOrigin, kOrigin}, {W, H}};
    const mx::Rect rect = r < W / H ? mx::Rect{{kOrigin, kOrigin}, {H * r, H}}
                                    : mx::Rect{{kOrigin, kOrigin}, {W, W / r}};
    MXA_INFO("movieGLViewFrame: " << rect.origin.x << ", " << rect.origin.y << ", "
                                  << rect.size.width << ", " << rect.size.height);
    return rect;
}
