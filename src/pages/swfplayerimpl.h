// The page player: one document page (an SWF movie, or a JPEG picture through the blank page
// movie) drawn into the host's GL surface. Drawing thread only: every call, and every sink call
// back, happens on the thread whose GL context is current.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pages/kit/instance/displaylist.h"
#include "pages/maskgeometry.h"
#include "pages/swfplayer.h"

namespace swfkit {
class movie_def_impl;
class movie_root;
class render_handler;
}  // namespace swfkit

// One effect of the page's animation file, with the state of its object as first loaded.
struct CMyMovieClip {
    char name[256] = {};
    char Trigger[64] = {};
    char Type[64] = {};
    char Direction[64] = {};
    char Speed[64] = {};
    bool IsExit = false;
    bool visibleWhenLoad = true;
    swfkit::display_info state;
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // twips
    // WithPrevious and AfterPrevious play on from the effect before; all else waits for a click.
    bool IsChained() const;
};

class SwfPlayerImpl final : public SwfPlayerBase {
public:
    using RenderMaker = swfkit::render_handler* (*)();
    // The GL renderer by default; the fuzz targets draw through the null one.
    explicit SwfPlayerImpl(RenderMaker makeRender = nullptr);
    ~SwfPlayerImpl();
    SwfPlayerImpl(const SwfPlayerImpl&) = delete;
    SwfPlayerImpl& operator=(const SwfPlayerImpl&) = delete;

    void SetSink(SwfPlayerSink* sink) override { m_sink = sink; }
    int InitRender(void* context) override;
    void FreeRender() override;
    bool IsFileLoad() override { return m_isFileLoad; }
    int OpenFile(void* data, int len, void* xml, int xmlLen, int id) override;
    int OpenFile(const char* swfPath, const char* xmlPath, int id) override;
    void CloseFile() override;
    int ReOpenFile() override;
    void Draw(void* context) override;
    void SetViewPort(float x, float y, float w, float h) override;
    void SetBkColor(int r, int g, int b) override;
    int GetFrameCount() override { return static_cast<int>(m_clips.size()) + 1; }
    void GotoFrame(float frame) override;
    bool IsBitmapFontEnable() override;
    void EnableBitmapFont(bool enable) override;
    void CallOnTimer() override;
    void GotoAnimation(int step, bool forward) override;
    int NextAnimation() override;
    int PrevAnimation() override;
    int GetVersion() override { return m_version; }
    int GetOrgWidth() override;
    int GetOrgHeight() override;
    void LockAspectRatio(bool lock) override;
    bool IsAspectRatioLocked() override;
    void SetLimitTextureCount(int count) override { m_textureLimit = count; }

private:
    void Log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // The checks and bookkeeping every open shares once the page bytes are kept.
    int FinishOpen(const char* xml, int xmlLen, int xmlState);
    bool ReadyToRender();
    // The "[Not Parse]" notice of a page never drawn, then the close; the new page's id.
    void ReplacePage(int id);
    // The texture limit against the page's tags (a JPEG page is never counted).
    bool TextureCountFits(void* data, int len);
    void ReleaseMovie();
    void BuildMovie(bool reopen);
    void SetTimerRunning(bool running);
    void CallNeedDraw();
    void ParseMovieClipXml(std::string& text);
    void BuildStepMaps();
    void LoadMovieClipInfo();
    void AutoTrigger(bool forward);
    const CMyMovieClip* GetMyClip(int index) const;
    // The running effect's mask polygons, before the display list is drawn.
    void DrawClipMask();
    // The part of the page the transition has not yet revealed, in the background colour.
    void DrawRootMask();
    static void DrawBox(float x1, float y1, float x2, float y2);
    static void DrawTriangle(const float* v, int components, int count);

    SwfPlayerSink* m_sink = nullptr;
    int m_bkR = 0, m_bkG = 0, m_bkB = 0;
    float m_viewX = 0, m_viewY = 0, m_viewW = 400, m_viewH = 300;
    swfkit::movie_def_impl* m_movieDef = nullptr;  // one reference held
    swfkit::movie_root* m_movieRoot = nullptr;     // one reference held
    RenderMaker m_makeRender;
    swfkit::render_handler* m_render = nullptr;  // owned
    std::vector<CMyMovieClip> m_clips;           // the page's effects, in playing order
    bool m_isJpeg = false;
    std::vector<unsigned char> m_page;
    bool m_openRequested = false, m_parsePending = false, m_loaded = false;
    bool m_isFileLoad = false, m_closePending = false, m_reopenPending = false;
    bool m_timerRunning = false;
    int m_pageId = 0;
    int m_version = 0;
    int m_textureLimit = 0;
    int m_currentIndex = 0;
    int m_stepTotal = 0, m_step = 0;
    float m_progress = 0;
    bool m_transitionPhase = false;
    pagemask::Transition m_transitionKind = pagemask::Transition::None;
    char m_transitionName[256] = {};
    bool m_clipMaskArmed = false;
    int m_clipMaskKind = 0;
    char m_clipMaskName[256] = {};
    std::map<int, int> m_nextMap, m_prevMap;
};
