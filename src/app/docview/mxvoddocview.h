// The document view: a scroll view with its own pinch zoom holding the page view, which owns a
// GL view on which the page player draws the current page, fits the page three ways and keeps
// the annotation overlay above it in step with the fit; the adapter that carries the page
// player's events to the page view; and a delegate holder for hosts. Main loop thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/anno/vodannomodel.h"
#include "app/kit/loop/runloop.h"
#include "app/kit/view/glview.h"
#include "app/kit/view/scrollview.h"
#include "app/overlay/mxvoddocpagelabelview.h"
#include "morvex/export.h"
#include "morvex/swfplayer.h"

class MX_EXPORT VodDocSwfDelegate {
public:
    virtual ~VodDocSwfDelegate() = default;
    virtual void OnBeginDraw(SwfPlayerBase*) {}
    virtual void OnEndDraw(SwfPlayerBase*) {}
    virtual void OnSetTimer(SwfPlayerBase*) {}
    virtual void OnKillTimer(SwfPlayerBase*) {}
    virtual void NeedDraw(SwfPlayerBase*) {}
    virtual void OnOpenComplete(SwfPlayerBase*, int /*userID*/) {}
};

// The page player's sink, forwarding to its delegate.
class MX_EXPORT MXVodDocSwfEvent : public SwfPlayerSink {
public:
    explicit MXVodDocSwfEvent(VodDocSwfDelegate* delegate) : m_delegate(delegate) {}
    void OnBeginDraw(SwfPlayerBase* p) override {
        if (m_delegate)
            m_delegate->OnBeginDraw(p);
    }
    void OnEndDraw(SwfPlayerBase* p) override {
        if (m_delegate)
            m_delegate->OnEndDraw(p);
    }
    void OnSetTimer(SwfPlayerBase* p) override {
        if (m_delegate)
            m_delegate->OnSetTimer(p);
    }
    void OnKillTimer(SwfPlayerBase* p) override {
        if (m_delegate)
            m_delegate->OnKillTimer(p);
    }
    void NeedDraw(SwfPlayerBase* p) override {
        if (m_delegate)
            m_delegate->NeedDraw(p);
    }
    void OnOpenComplete(SwfPlayerBase* p, int id) override {
        if (m_delegate)
            m_delegate->OnOpenComplete(p, id);
    }

private:
    VodDocSwfDelegate* m_delegate;
};

class MX_EXPORT MXVodDocSwfManager {
public:
    VodDocSwfDelegate* vodDocSwfDelegate = nullptr;  // not owned
};

class MX_EXPORT MXVodDocSwfViewDelegate {
public:
    virtual ~MXVodDocSwfViewDelegate() = default;
    virtual void docVodOpenFinishSuccess(const MXVodDocPage&) {}
};

class MX_EXPORT MXVodDocViewDelegate {
public:
    virtual ~MXVodDocViewDelegate() = default;
    virtual void docVodViewOpenFinishSuccess(const MXVodDocPage&) {}
};

// How page players are made; by default the library's CreateSwfPlayer / DestorySwfPlayer,
// looked up when the library has them (none: no page is drawn).
struct MX_EXPORT VodSwfPlayerMaker {
    SwfPlayerBase* (*create)();
    void (*destroy)(SwfPlayerBase*);
};

class MX_EXPORT MXVodDocSwfView : public mx::View,
                                  public VodDocSwfDelegate,
                                  public mx::GlViewDelegate {
public:
    static constexpr uint32_t kAnimationTickMs = 66;
    static constexpr size_t kMaxAnimationFile = 16u << 20;

    static void setPlayerMaker(const VodSwfPlayerMaker& maker);
    static VodSwfPlayerMaker libraryPlayerMaker();

    explicit MXVodDocSwfView(const mx::Rect& frame);
    // Runs the teardown when nobody did.
    ~MXVodDocSwfView() override;

    void drawPage(uint32_t ts, const unsigned char* data, uint32_t dwLen, uint32_t dwPageW,
                  uint32_t dwPageH, const std::string& strAnimations);
    void vodGoToAnimationStep(int step);
    void vodDrawAnnos(const MXVodAnnoList& annos);
    void drawSingleAnno(const std::shared_ptr<MXVodAnnoBase>& a);
    void removeAnnoPointEx(const std::shared_ptr<MXVodAnnoBase>& a);
    void setGlkBackColor(int red, int green, int blue);
    void drawAllAnnos();
    void adjustmentByScaleToFill();
    void adjustmentByScaleAspectFit();
    void adjustmentByScaleAspectFill();
    void setFrame(const mx::Rect& frame);
    void startTimer();
    void clearVodLastPageAndAnno();

    // GlViewDelegate
    void glkViewDrawInRect(mx::GlView& view, const mx::Rect& rect) override;
    // VodDocSwfDelegate
    void OnBeginDraw(SwfPlayerBase*) override;
    void OnEndDraw(SwfPlayerBase*) override;
    void OnSetTimer(SwfPlayerBase*) override;
    void OnKillTimer(SwfPlayerBase*) override;
    void NeedDraw(SwfPlayerBase*) override;
    void OnOpenComplete(SwfPlayerBase*, int userID) override;

    std::unique_ptr<MXVodDocSwfEvent> mDocSwfSink;
    mx::RunLoop::TimerId mDocSwftimer = 0;
    double currentRatio = 1;
    SwfPlayerBase* m_VodPlayer = nullptr;  // owned, freed through the maker
    std::unique_ptr<MXVodDocPageLabelView> annoLabelView;
    int64_t docModeType = 2;
    MXVodDocSwfViewDelegate* vodDelegate = nullptr;  // not owned
    std::shared_ptr<MXVodDocPage> docPage;
    double scale = 1, scaleX = 1, scaleY = 1, offX = 0, offY = 0;
    std::shared_ptr<MXVodAnnoBase> anno;
    std::unique_ptr<mx::GlView> GlkView;

private:
    void setViewPortAndDraw(double x, double y, double w, double h);
    void giveOverlayMapping();
    bool m_tornDown = false;
};

class MX_EXPORT MXVodDocView : public mx::ScrollView, public MXVodDocSwfViewDelegate {
public:
    explicit MXVodDocView(const mx::Rect& frame);
    ~MXVodDocView() override;

    void setFrame(const mx::Rect& frame);
    void setZoomEnabled(bool on);
    bool zoomEnabled() const { return m_zoomEnabled; }
    void setMXDocModeType(int64_t mode);
    int64_t mXDocModeType() const { return m_mode; }
    void drawPage(uint32_t ts, const unsigned char* data, uint32_t dwLen, uint32_t dwPageW,
                  uint32_t dwPageH, const std::string& strAnimations);
    void vodGoToAnimationStep(int step);
    void vodDrawAnnos(const MXVodAnnoList& annos);
    void setGlkBackgroundColor(int red, int green, int blue);
    void docVodOpenFinishSuccess(const MXVodDocPage& page) override;
    void docViewPinchActionForScale(mx::PinchRecognizer& recognizer);

    MXVodDocViewDelegate* vodDocDelegate = nullptr;  // not owned
    std::unique_ptr<MXVodDocSwfView> vodDocSwfView;
    std::unique_ptr<mx::PinchRecognizer> pinch;
    double lastScale = 1;

private:
    void resetZoom();
    bool m_zoomEnabled = true;
    int64_t m_mode = 2;
};
