/*
 * Shows a document page played by a library player in a GL view, with annotations on a label view
 * above it, inside a scrolling view that handles zoom. Opening a page, a resize or the player's
 * NeedDraw only asks for a redraw; the drawing happens in glkViewDrawInRect, where the fit for
 * docModeType sets the player's viewport and gives the overlay the same scale and offset. Player
 * calls need the GL context current, and its timer requests become a main-loop timer. Teardown
 * runs once and leaves the child pointers null, which later calls test for.
 */
#include "app/docview/mxvoddocview.h"

#include <dlfcn.h>

#include <cmath>

#include "app/kit/log.h"
#include "app/kit/store/files.h"

namespace {

// One pair of functions for the whole process, looked up at first use unless replaced. Teardown
// reads the pair again, so a replacement made while a page view lives must be able to destroy the
// player that view already has.
VodSwfPlayerMaker& playerMaker() {
    static VodSwfPlayerMaker m = MXVodDocSwfView::libraryPlayerMaker();
    return m;
}

float f32(double v) {
    return static_cast<float>(v);
}

mx::Point centerOf(const mx::Rect& r) {
    return {r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2};
}

// Moves a rectangle without resizing it: a 200 by 100 one centred on (200, 150) gets its origin at
// (100, 100).
mx::Rect withCenter(const mx::Rect& r, mx::Point c) {
    return {{c.x - r.size.width / 2, c.y - r.size.height / 2}, r.size};
}

}  // namespace

// ---- the page view

VodSwfPlayerMaker MXVodDocSwfView::libraryPlayerMaker() {
    // Looked up at run time: the library may not have its page player yet.
    VodSwfPlayerMaker m{nullptr, nullptr};
    // These strings must match the library's exported symbols letter for letter, the spelling of
    // the second included.
    m.create = reinterpret_cast<SwfPlayerBase* (*)()>(dlsym(RTLD_DEFAULT, "CreateSwfPlayer"));
    m.destroy = reinterpret_cast<void (*)(SwfPlayerBase*)>(dlsym(RTLD_DEFAULT, "DestorySwfPlayer"));
    // Half a pair is refused, since a player that can be made but not destroyed could not be
    // released at teardown.
    if (!m.create || !m.destroy)
        m = {nullptr, nullptr};
    return m;
}

void MXVodDocSwfView::setPlayerMaker(const VodSwfPlayerMaker& maker) {
    playerMaker() = maker;
}

MXVodDocSwfView::MXVodDocSwfView(const mx::Rect& frame) : mx::View(frame) {
    annoLabelView = std::make_unique<MXVodDocPageLabelView>(bounds());
    addSubview(annoLabelView.get());
    GlkView = std::make_unique<mx::GlView>(bounds());
    GlkView->setDelegate(this);
    addSubview(GlkView.get());
    // The GL view was added last and would cover the annotations, so it goes behind them.
    sendSubviewToBack(GlkView.get());
    GlkView->makeCurrent();  // the page player makes its renderer at once
    if (playerMaker().create)
        m_VodPlayer = playerMaker().create();
    mDocSwfSink = std::make_unique<MXVodDocSwfEvent>(this);
    // There may be no player. The view then still keeps and shows annotations, and the methods
    // that drive the player return early.
    if (m_VodPlayer) {
        m_VodPlayer->SetSink(mDocSwfSink.get());
        m_VodPlayer->SetBkColor(255, 255, 255);
    }
    docPage = std::make_shared<MXVodDocPage>();
    currentRatio = mx::Screen::scale();
}

MXVodDocSwfView::~MXVodDocSwfView() {
    if (!m_tornDown)
        clearVodLastPageAndAnno();
    MXA_INFO("********MXVodDocSwfView****");
}

void MXVodDocSwfView::giveOverlayMapping() {
    if (!annoLabelView)
        return;
    annoLabelView->scaleX = scaleX;
    annoLabelView->scaleY = scaleY;
    annoLabelView->offX = offX;
    annoLabelView->offY = offY;
}

// Replaces the page and drops its annotations, then opens the page in the player. The bytes are
// copied first, so the player reads from docPage and not from the caller's buffer.
void MXVodDocSwfView::drawPage(uint32_t, const unsigned char* data, uint32_t dwLen,
                               uint32_t dwPageW, uint32_t dwPageH,
                               const std::string& strAnimations) {
    if (m_tornDown)
        return;
    docPage->pageData.assign(reinterpret_cast<const char*>(data ? data : nullptr),
                             data ? dwLen : 0);
    // The sides are held in 16 signed bits, so 40000 would become -25536, and drawAllAnnos skips a
    // page whose side is not positive.
    docPage->pageWidth = static_cast<int16_t>(dwPageW);
    docPage->pageHeight = static_cast<int16_t>(dwPageH);
    docPage->clearAnnos();
    annoLabelView->isDrawingSingleAnno = false;
    annoLabelView->drawPage(docPage);
    std::string animation;
    // strAnimations is a file path, not the data. When the file yields nothing the page is opened
    // without animation, with a null pointer and size 0.
    if (!strAnimations.empty())
        animation = mx::readFileCapped(strAnimations, kMaxAnimationFile).value_or("");
    if (!docPage->pageData.empty() && m_VodPlayer) {
        GlkView->makeCurrent();
        const int ok = m_VodPlayer->OpenFile(
            docPage->pageData.data(), static_cast<int>(docPage->pageData.size()),
            animation.empty() ? nullptr : animation.data(), static_cast<int>(animation.size()), 0);
        // The delegate hears of the page before the first animation step is requested, and hears
        // nothing if opening fails.
        if (ok) {
            MXA_INFO("open OK");
            if (vodDelegate)
                vodDelegate->docVodOpenFinishSuccess(*docPage);
            m_VodPlayer->GotoAnimation(0, true);
        }
    }
    annoLabelView->isDrawingSingleAnno = false;
}

void MXVodDocSwfView::vodGoToAnimationStep(int step) {
    if (!m_VodPlayer)
        return;
    GlkView->makeCurrent();
    m_VodPlayer->GotoAnimation(step, true);
}

void MXVodDocSwfView::vodDrawAnnos(const MXVodAnnoList& annos) {
    if (m_tornDown)
        return;
    MXA_INFO("annos=" << annos.size());  // a count: the content may be long
    // The list's length decides its meaning. Two or more entries replace the page's whole set, one
    // entry is a change applied to that set, and an empty list leaves the stored annotations
    // alone.
    if (annos.size() < 2) {
        giveOverlayMapping();
        drawSingleAnno(annos.empty() ? nullptr : annos[0]);
        return;
    }
    docPage->clearAnnos();
    for (const auto& a : annos)
        if (a)
            docPage->storeAnno(a);
    giveOverlayMapping();
    annoLabelView->isDrawingSingleAnno = false;
    annoLabelView->drawPage(docPage);
}

// Applies one change to the page. Type 3 erases, and any other type is stored and becomes the
// overlay's current annotation.
void MXVodDocSwfView::drawSingleAnno(const std::shared_ptr<MXVodAnnoBase>& a) {
    anno = a;
    if (!a)
        return;
    if (a->type == 3) {
        const auto* cleaner = dynamic_cast<const MXVodAnnoCleaner*>(a.get());
        const int64_t removed = cleaner ? cleaner->removedAnnoID : 0;
        // An id erases that annotation alone, under its decimal text: 42 is looked up as "42".
        // Zero, or an object that is not a cleaner, clears the page.
        if (removed != 0)
            docPage->eraseAnno(std::to_string(removed));
        else
            docPage->clearAnnos();
    } else {
        // Must come before storeAnno, so that a new pointer cannot be among those erased.
        removeAnnoPointEx(a);
        docPage->storeAnno(a);
        annoLabelView->anno = a;
    }
    giveOverlayMapping();
    annoLabelView->isDrawingSingleAnno = false;
    annoLabelView->setNeedsDisplay();
}

void MXVodDocSwfView::removeAnnoPointEx(const std::shared_ptr<MXVodAnnoBase>& a) {
    if (!a || a->type != 9)
        return;
    // The loop walks a copy, so it stays valid even if eraseAnno changes the page's own set.
    const std::set<std::string> pointers = docPage->pointerKeys;
    for (const std::string& key : pointers) docPage->eraseAnno(key);
}

void MXVodDocSwfView::setGlkBackColor(int red, int green, int blue) {
    if (!m_VodPlayer)
        return;
    GlkView->makeCurrent();
    m_VodPlayer->SetBkColor(red, green, blue);
    GlkView->setBackgroundColor({red / 255.0, green / 255.0, blue / 255.0, 1});
}

// Converts points to pixels for the player: at a ratio of 2 a 320 by 240 area becomes 640 by 480.
// The context is not made current here, so the caller must see to it.
void MXVodDocSwfView::setViewPortAndDraw(double x, double y, double w, double h) {
    if (!m_VodPlayer)
        return;
    m_VodPlayer->SetViewPort(f32(x * currentRatio), f32(y * currentRatio), f32(w * currentRatio),
                             f32(h * currentRatio));
    m_VodPlayer->Draw(nullptr);
}

// Each axis gets its own scale, so the page may be distorted: 600 by 400 in a view of 300 by 400
// gives scaleX 0.5 and scaleY 1.
void MXVodDocSwfView::adjustmentByScaleToFill() {
    const double W = frame().size.width, H = frame().size.height;
    offX = offY = 0;
    scaleX = W / docPage->pageWidth;
    scaleY = H / docPage->pageHeight;
    setViewPortAndDraw(0, 0, W, H);
    giveOverlayMapping();
}

// Shows the whole page, centred. An 800 by 600 page in a 400 by 400 view would need about 533
// across at full height, so the width rules: 400 by 300, offY 50, scale 0.5.
void MXVodDocSwfView::adjustmentByScaleAspectFit() {
    const double W = frame().size.width, H = frame().size.height;
    const double w0 = docPage->pageWidth, h0 = docPage->pageHeight;
    double w, h;
    const float t = f32(H * w0 / h0);
    if (t > W) {
        w = W;
        h = W * h0 / w0;
    } else {
        w = H * w0 / h0;
        h = H;
    }
    offX = (W - w) / 2;
    offY = (H - h) / 2;
    scale = w / w0;
    setViewPortAndDraw(offX, offY, w, h);
    // The test above used a single-precision width, so w can still exceed W by a rounding error.
    // The page is then fitted by width and the viewport set again.
    if (offX < 0) {
        w = W;
        h = W * h0 / w0;
        scale = h / h0;
        offX = 0;
        offY = (H - h) / 2;
        setViewPortAndDraw(offX, offY, w, h);
    }
    scaleX = scaleY = scale;
    giveOverlayMapping();
}

// Covers the view and lets the longer direction run over the edges. For an 800 by 600 page in a
// 400 by 400 view, c is 300 and too low, so the height rules: g is about 533, offX about -67 and
// both scales about 0.667.
void MXVodDocSwfView::adjustmentByScaleAspectFill() {
    const double W = frame().size.width, H = frame().size.height;
    const double w0 = docPage->pageWidth, h0 = docPage->pageHeight;
    const float c = f32(f32(h0 / w0) * W);
    if (c > H) {
        offX = 0;
        offY = (H - c) / 2;
        scaleX = scaleY = f32(W / w0);
        setViewPortAndDraw(0, offY, W, c);
    } else {
        const float g = f32(f32(w0 / h0) * H);
        offY = 0;
        offX = (W - g) / 2;
        scaleY = f32(H / h0);
        scaleX = g / w0;
        setViewPortAndDraw(offX, 0, g, H);
    }
    giveOverlayMapping();
}

void MXVodDocSwfView::drawAllAnnos() {
    // A page with a side that is not positive has no fit (each divides by both sides).
    if (!docPage || docPage->pageWidth <= 0 || docPage->pageHeight <= 0)
        return;
    switch (docModeType) {
        case 1:
            adjustmentByScaleToFill();
            break;
        case 2:
            adjustmentByScaleAspectFit();
            break;
        case 3:
            adjustmentByScaleAspectFill();
            break;
        // With any other mode neither the viewport nor the page is drawn.
        default:
            return;
    }
    annoLabelView->setNeedsDisplay();
}

void MXVodDocSwfView::setFrame(const mx::Rect& frame) {
    // The base frame goes first, because the fits read frame() when the page is next drawn.
    mx::View::setFrame(frame);
    if (m_tornDown)
        return;
    annoLabelView->setFrame({{0, 0}, frame.size});
    GlkView->setFrame({{0, 0}, frame.size});
    annoLabelView->isDrawingSingleAnno = false;
    annoLabelView->drawPage(docPage);
    GlkView->setNeedsDisplay();
}

void MXVodDocSwfView::glkViewDrawInRect(mx::GlView&, const mx::Rect&) {
    drawAllAnnos();
    // Repeated here because drawAllAnnos may return before it reaches its own request.
    if (annoLabelView)
        annoLabelView->setNeedsDisplay();
}

void MXVodDocSwfView::startTimer() {
    if (!m_VodPlayer)
        return;
    GlkView->makeCurrent();
    m_VodPlayer->CallOnTimer();
}

// Releases everything in a fixed order, and may be called before the destructor, which then skips
// it. The flag is set first, so a repeated call finds nothing to do.
void MXVodDocSwfView::clearVodLastPageAndAnno() {
    if (m_tornDown)
        return;
    m_tornDown = true;
    annoLabelView->anno.reset();
    annoLabelView->isDrawingSingleAnno = false;
    annoLabelView->setNeedsDisplay();
    docPage.reset();
    annoLabelView->docPage.reset();
    // The timer's callback holds this object and uses the player, so it must stop before the
    // player goes.
    if (mDocSwftimer) {
        mx::RunLoop::main().cancelTimer(mDocSwftimer);
        mDocSwftimer = 0;
    }
    // The player's GL objects go while its context is current; the GL view stays until then.
    if (m_VodPlayer) {
        GlkView->makeCurrent();
        m_VodPlayer->FreeRender();
        if (playerMaker().destroy)
            playerMaker().destroy(m_VodPlayer);
        m_VodPlayer = nullptr;
    }
    // The player was given a raw pointer to the sink, so the sink may go only after the player.
    mDocSwfSink.reset();
    GlkView->removeFromSuperview();
    GlkView.reset();
    annoLabelView->removeFromSuperview();
    annoLabelView.reset();
}

void MXVodDocSwfView::OnBeginDraw(SwfPlayerBase*) {
    MXA_INFO("OnBeginDraw");
}

void MXVodDocSwfView::OnEndDraw(SwfPlayerBase*) {
    MXA_INFO("OnEndDraw");
}

void MXVodDocSwfView::OnSetTimer(SwfPlayerBase*) {
    MXA_INFO("OnSetTimer");
    // A second request replaces the first timer; otherwise its id would be lost and it could not
    // be cancelled.
    if (mDocSwftimer)
        mx::RunLoop::main().cancelTimer(mDocSwftimer);
    mDocSwftimer = mx::RunLoop::main().addTimer(kAnimationTickMs, true, [this] { startTimer(); });
}

void MXVodDocSwfView::OnKillTimer(SwfPlayerBase*) {
    MXA_INFO("OnKillTimer");
    mx::RunLoop::main().cancelTimer(mDocSwftimer);
    mDocSwftimer = 0;
}

void MXVodDocSwfView::NeedDraw(SwfPlayerBase*) {
    MXA_INFO("NeedDraw");
    // Only marks the view. The player draws later, from glkViewDrawInRect.
    if (GlkView)
        GlkView->setNeedsDisplay();
}

void MXVodDocSwfView::OnOpenComplete(SwfPlayerBase*, int) {
    MXA_INFO("vod doc open ok");
}

// ---- the document view

MXVodDocView::MXVodDocView(const mx::Rect& frame) : mx::ScrollView(frame) {
    vodDocSwfView = std::make_unique<MXVodDocSwfView>(mx::Rect{{0, 0}, frame.size});
    addSubview(vodDocSwfView.get());
    vodDocSwfView->vodDelegate = this;
    setMinimumZoomScale(1);
    setMaximumZoomScale(4);
    setScrollEnabled(true);
    pinch = std::make_unique<mx::PinchRecognizer>(
        [this](mx::PinchRecognizer& r) { docViewPinchActionForScale(r); });
    setContentSize(frame.size);
}

MXVodDocView::~MXVodDocView() {
    MXA_INFO("********MXVodDocView****");
}

void MXVodDocView::resetZoom() {
    setZoomScale(1);
    setContentSize(bounds().size);
    vodDocSwfView->setFrame(bounds());
}

// Calls View's version directly, then resetZoom sets the content size and fits the page view to
// the new bounds.
void MXVodDocView::setFrame(const mx::Rect& frame) {
    mx::View::setFrame(frame);
    resetZoom();
}

// One switch for both gestures: it turns scrolling on or off, and the pinch handler returns early
// while it is off.
void MXVodDocView::setZoomEnabled(bool on) {
    m_zoomEnabled = on;
    setScrollEnabled(on);
}

void MXVodDocView::setMXDocModeType(int64_t mode) {
    m_mode = mode;
    // The mode must be in place before resetZoom, whose frame change asks for the redraw that
    // applies it.
    vodDocSwfView->docModeType = mode;
    resetZoom();
}

void MXVodDocView::drawPage(uint32_t ts, const unsigned char* data, uint32_t dwLen,
                            uint32_t dwPageW, uint32_t dwPageH, const std::string& strAnimations) {
    // Each new page starts unzoomed, with the page view back at this view's size before the player
    // opens the data.
    setZoomScale(1);
    vodDocSwfView->setFrame({{0, 0}, frame().size});
    setContentSize(bounds().size);
    vodDocSwfView->drawPage(ts, data, dwLen, dwPageW, dwPageH, strAnimations);
}

void MXVodDocView::vodGoToAnimationStep(int step) {
    vodDocSwfView->vodGoToAnimationStep(step);
}

void MXVodDocView::vodDrawAnnos(const MXVodAnnoList& annos) {
    vodDocSwfView->vodDrawAnnos(annos);
}

void MXVodDocView::setGlkBackgroundColor(int red, int green, int blue) {
    vodDocSwfView->setGlkBackColor(red, green, blue);
}

void MXVodDocView::docVodOpenFinishSuccess(const MXVodDocPage& page) {
    if (vodDocDelegate)
        vodDocDelegate->docVodViewOpenFinishSuccess(page);
}

// Resizes the page view itself instead of using the scroll view's zoom. Each call applies one
// step, limits the size, places the page, and on release centres it in the content.
void MXVodDocView::docViewPinchActionForScale(mx::PinchRecognizer& r) {
    if (!m_zoomEnabled)
        return;
    const double S = r.scale();
    MXA_INFO("pinch " << S);
    const double W = bounds().size.width, H = bounds().size.height;
    MXVodDocSwfView& page = *vodDocSwfView;
    // No centre without two touches: the page view keeps its own.
    mx::Point c = centerOf(page.frame());
    if (r.numberOfTouches() == 2) {
        c = {(r.touches()[0].x + r.touches()[1].x) / 2, (r.touches()[0].y + r.touches()[1].y) / 2};
        MXA_INFO("recognizer.scale=" << S << " newCenter={" << c.x << ", " << c.y << "}");
    }
    // Takes the change since the last stored scale as this step's factor: with lastScale 1.2 and S
    // 1.25, s is 1.05. The factor is written back to the recognizer and remembered for the next
    // step.
    const double s = S - lastScale + 1;
    r.setScale(s);
    lastScale = s;
    const double w = page.frame().size.width * s;
    // The width alone decides both limits, and the height follows. In a view 400 wide, a 500 wide
    // page stepped by 1.3 would reach 650, so it stops at 600, or 1.5 times the view.
    if (w > 1.5 * W)
        page.setFrame({{0, 0}, {1.5 * W, 1.5 * H}});
    else
        page.setFrame({{0, 0}, {w, page.frame().size.height * s}});
    if (w < 0.5 * W)
        page.setFrame(withCenter({{0, 0}, {0.5 * W, 0.5 * H}}, {W / 2, H / 2}));
    // A page wider than the view enlarges the content so it can be scrolled, and follows the
    // middle of the two touches. A smaller one stays centred in the view.
    if (page.frame().size.width > W) {
        setContentSize(page.frame().size);
        page.setFrame(withCenter(page.frame(), c));
    } else {
        setContentSize({W, H});
        page.setFrame(withCenter(page.frame(), {W / 2, H / 2}));
    }
    if (r.state() == mx::PinchRecognizer::Ended) {
        page.setFrame(withCenter(page.frame(), {W / 2, H / 2}));
        const mx::Size cs = contentSize();
        // Scrolls to the middle of the content and centres the page there. For a 400 by 300 view
        // and a 600 by 450 page, the offset is (100, 75) and the page centre (300, 225), so the
        // page exactly fills the content.
        setContentOffset({(cs.width - W) / 2, (cs.height - H) / 2});
        page.setFrame(withCenter(page.frame(), {cs.width / 2, cs.height / 2}));
    }
}
