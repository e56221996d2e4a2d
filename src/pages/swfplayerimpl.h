// The page player: one document page (an SWF movie, or a JPEG picture through the blank page
// movie) drawn into the host's GL surface. Drawing thread only: every call, and every sink call
// back, happens on the thread whose GL context is current.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pages/swfplayer.h"

namespace swfkit {
class movie_def_impl;
class movie_root;
class render_handler;
}  // namespace swfkit

class SwfPlayerImpl final : public SwfPlayerBase {
public:
    SwfPlayerImpl();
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
    void KillTimer();

    SwfPlayerSink* m_sink = nullptr;
    int m_bkR = 0, m_bkG = 0, m_bkB = 0;
    float m_viewX = 0, m_viewY = 0, m_viewW = 400, m_viewH = 300;
    swfkit::movie_def_impl* m_movieDef = nullptr;  // one reference held
    swfkit::movie_root* m_movieRoot = nullptr;     // one reference held
    swfkit::render_handler* m_render = nullptr;    // owned
    std::vector<std::string> m_clips;              // the page's effects (names)
    bool m_isJpeg = false;
    std::vector<unsigned char> m_page;
    bool m_openRequested = false, m_parsePending = false, m_loaded = false;
    bool m_isFileLoad = false, m_closePending = false, m_reopenPending = false;
    bool m_timerRunning = false;
    int m_pageId = 0;
    int m_version = 0;
    int m_textureLimit = 0;
    int m_currentIndex = 0;
    std::map<int, int> m_nextMap, m_prevMap;
};
