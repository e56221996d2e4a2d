#include "pages/swfplayerimpl.h"

#include <GLES/gl.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "pages/kit/base/log.h"
#include "pages/kit/base/swffile.h"
#include "pages/kit/bitmap/bitmaploaders.h"
#include "pages/kit/instance/spriteinstance.h"
#include "pages/kit/movie/kit.h"
#include "pages/kit/movie/moviedefimpl.h"
#include "pages/kit/render/renderhandler.h"

namespace {

constexpr int kLogLineSize = 1024;
constexpr const char* kLogIndent = "        ";
// The page converter's marker layer, hidden at load.
constexpr const char* kMarkerLayerName = "__morvex_page_converter_marker__";
static_assert(sizeof("__morvex_page_converter_marker__") - 1 == 32, "a 32-character name");
constexpr unsigned char kJfifStart[10] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00,
                                          0x10, 0x4A, 0x46, 0x49, 0x46};
int s_initRenderCount = 0;

void WriteLine(const char* text) {
    fputs(kLogIndent, stdout);
    fputs(text, stdout);
}

// The kit's errors are written; its other messages are dropped. Names from pages carry '%':
// the text is an argument, never a format.
void KitLog(bool error, const char* text) {
    if (error)
        WriteLine(text);
}

swfkit::swf_file* OpenMemory(int len, void* data) {
    return new swfkit::swf_file(data, len);
}
swfkit::swf_file* OpenPath(const char* path) {
    return swfkit::open_file_whole(path, INT_MAX);
}

bool IsJfif(const unsigned char* data, size_t len) {
    return data && len >= sizeof kJfifStart && memcmp(data, kJfifStart, sizeof kJfifStart) == 0;
}

}  // namespace

SwfPlayerImpl::SwfPlayerImpl() {
    swfkit::register_file_opener_callback_mem(OpenMemory);
    swfkit::register_file_opener_callback(OpenPath);
    swfkit::register_log_callback(KitLog);
    swfkit::enable_bitmap_font(true);
    // No GL yet: the renderer makes textures only when movies are built at Draw.
    m_render = swfkit::create_render_handler_ogl();
    swfkit::set_render_handler(m_render);
}

SwfPlayerImpl::~SwfPlayerImpl() {
    CloseFile();
    // No Draw follows: the movie goes now, while this player's renderer can free its textures.
    if (m_render)
        swfkit::set_render_handler(m_render);
    ReleaseMovie();
    FreeRender();
}

void SwfPlayerImpl::Log(const char* fmt, ...) {
    char text[kLogLineSize];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    WriteLine(text);
}

bool SwfPlayerImpl::ReadyToRender() {
    if (!m_render)
        return false;
    // Each player draws through its own renderer, whoever installed one last.
    swfkit::set_render_handler(m_render);
    return true;
}

int SwfPlayerImpl::InitRender(void*) {
    Log("(%d)tolvan InitRender (%d)\n", m_pageId, ++s_initRenderCount);
    FreeRender();
    m_render = swfkit::create_render_handler_ogl();
    swfkit::set_render_handler(m_render);
    return 1;
}

void SwfPlayerImpl::FreeRender() {
    Log("(%d)tolvan FreeRender \n", m_pageId);
    // Only this player's renderer is uninstalled; another player's stays.
    if (m_render && swfkit::get_render_handler() == m_render)
        swfkit::set_render_handler(nullptr);
    delete m_render;
    m_render = nullptr;
}

int SwfPlayerImpl::OpenFile(void* data, int len, void* xml, int xmlLen, int id) {
    if (!ReadyToRender()) {
        Log("(%d)tolvan Render not ready [ERROR]\n", m_pageId);
        return 0;
    }
    // The count and the probe read the bytes: a missing page or text fails before them.
    if (!data || len <= 0 || (!xml && xmlLen > 0)) {
        CloseFile();
        Log("(%d)tolvan swf size = 0 error\n", m_pageId);
        return 0;
    }
    ReplacePage(id);
    Log("(%d)tolvan OpenFile size(%d), id(%d)\n", m_pageId, len, id);
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    m_isJpeg = IsJfif(bytes, static_cast<size_t>(len));
    m_openRequested = true;
    if (!TextureCountFits(data, len))
        return 0;
    int version = 0;
    if (m_isJpeg) {
        swfkit::get_movie_info_mem(const_cast<unsigned char*>(swfkit::g_BlankSwf),
                                   swfkit::g_BlankSwfSize, &version, nullptr, nullptr, nullptr,
                                   nullptr);
    } else {
        swfkit::get_movie_info_mem(data, len, &version, nullptr, nullptr, nullptr, nullptr);
    }
    m_version = version;
    Log("(%d)tolvan version = (%d)\n", m_pageId, version);
    if (version == 0) {
        Log("(%d)tolvan swf version error\n", m_pageId);
        return 0;
    }
    m_page.assign(bytes, bytes + len);
    return FinishOpen(static_cast<const char*>(xml), xmlLen, xmlLen > 0 ? 0 : 1);
}

int SwfPlayerImpl::OpenFile(const char* swfPath, const char* xmlPath, int id) {
    if (!ReadyToRender()) {
        Log("(%d)tolvan Render not ready [ERROR]\n", m_pageId);
        return 0;
    }
    ReplacePage(id);
    Log("(%d)tolvan OpenFile url(%s), id(%d)\n", m_pageId, swfPath ? swfPath : "", id);
    m_openRequested = true;
    if (!swfPath || !*swfPath) {
        CloseFile();
        return 0;
    }
    // A regular file read whole (a directory opens for reading here and reports a huge size).
    std::unique_ptr<swfkit::swf_file> file(swfkit::open_file_whole(swfPath, INT_MAX));
    if (!file) {
        CloseFile();
        Log("(%d)tolvan swf open file error\n", m_pageId);
        return 0;
    }
    m_page.resize(static_cast<size_t>(file->size()));
    file->read_bytes(m_page.data(), file->size());
    m_isJpeg = m_page.size() > 9 && IsJfif(m_page.data(), m_page.size());
    if (!TextureCountFits(m_page.data(), static_cast<int>(m_page.size())))
        return 0;
    int version = 0, width = 0, height = 0;
    if (m_isJpeg) {
        swfkit::get_movie_info_mem(const_cast<unsigned char*>(swfkit::g_BlankSwf),
                                   swfkit::g_BlankSwfSize, &version, &width, &height, nullptr,
                                   nullptr);
    } else {
        swfkit::get_movie_info(swfPath, &version, &width, &height, nullptr, nullptr);
    }
    m_version = version;
    Log("(%d)tolvan version = (%d)\n", m_pageId, version);
    Log("(%d)tolvan movie_width = (%d) movie_height = (%d)\n", m_pageId, width, height);
    if (version == 0) {
        Log("(%d)tolvan swf version error\n", m_pageId);
        return 0;
    }
    std::string xml;
    int xmlState = 4;
    if (xmlPath && *xmlPath) {
        std::unique_ptr<swfkit::swf_file> xf(swfkit::open_file_whole(xmlPath, INT_MAX));
        xmlState = !xf ? 3 : (xf->size() == 0 ? 2 : 0);
        if (xf && xf->size() > 0) {
            xml.resize(static_cast<size_t>(xf->size()));
            xf->read_bytes(&xml[0], xf->size());
        }
    }
    return FinishOpen(xml.data(), static_cast<int>(xml.size()), xmlState);
}

void SwfPlayerImpl::ReplacePage(int id) {
    if (m_parsePending && m_sink) {
        Log("(%d)tolvan OnOpenComplete id = (%d) [Not Parse]\n", m_pageId, m_pageId);
        m_sink->OnOpenComplete(this, m_pageId);
    }
    CloseFile();
    m_pageId = id;
}

bool SwfPlayerImpl::TextureCountFits(void* data, int len) {
    if (m_isJpeg || m_textureLimit <= 0)
        return true;
    int count = swfkit::count_movie_mem_tag(data, len);
    if (count >= 0 && count < m_textureLimit)
        return true;
    Log("(%d)tolvan swf textrue count out limit [ERROR]\n", m_pageId);
    return false;
}

int SwfPlayerImpl::FinishOpen(const char*, int, int xmlState) {
    m_nextMap[0] = 0;
    m_prevMap[0] = 0;
    if (xmlState != 0)
        Log("(%d)tolvan XML no date (%d)\n", m_pageId, xmlState);
    // The animation text is kept for the effect stepper, which this player does not run yet:
    // a page opens with no transition and no effects.
    const int n = static_cast<int>(m_clips.size());
    m_nextMap[-1] = m_prevMap[-1] = -1;
    m_nextMap[n + 1] = m_prevMap[n + 1] = -1;
    for (int i = -1; i <= n + 1; i++) {
        Log("(%d)tolvan mapFrame[%d] - Prev(%d) Next(%d) \n", m_pageId, i,
            m_prevMap.count(i) ? m_prevMap[i] : 0, m_nextMap.count(i) ? m_nextMap[i] : 0);
    }
    Log("(%d)tolvan XML no define RootItem\n", m_pageId);
    Log("(%d)tolvan XML no define ClipItem\n", m_pageId);
    m_parsePending = true;
    m_isFileLoad = true;
    if (m_sink)
        m_sink->NeedDraw(this);
    return 1;
}

void SwfPlayerImpl::KillTimer() {
    if (!m_timerRunning)
        return;
    m_timerRunning = false;
    Log("(%d)tolvan CallKillTimer\n", m_pageId);
    if (m_sink)
        m_sink->OnKillTimer(this);
}

void SwfPlayerImpl::CloseFile() {
    Log("(%d)tolvan CloseFile isLoad=(%d)\n", m_pageId, m_isFileLoad ? 1 : 0);
    m_version = 0;
    KillTimer();
    swfkit::clear();
    m_isJpeg = false;
    swfkit::set_replace_jpeg(nullptr, 0);
    m_openRequested = m_parsePending = m_loaded = m_isFileLoad = false;
    m_clips.clear();
    m_currentIndex = 0;
    m_closePending = true;
    m_nextMap.clear();
    m_prevMap.clear();
    if (m_sink)
        m_sink->NeedDraw(this);
}

int SwfPlayerImpl::ReOpenFile() {
    Log("(%d)tolvan ReOpenFile \n", m_pageId);
    if (!ReadyToRender()) {
        Log("(%d)tolvan Render not ready [ERROR]\n", m_pageId);
        return 0;
    }
    if (!m_isFileLoad) {
        Log("(%d)tolvan ReOpenFile Error (First Open) \n", m_pageId);
        return 1;
    }
    m_reopenPending = true;
    if (m_sink)
        m_sink->NeedDraw(this);
    return 1;
}

void SwfPlayerImpl::ReleaseMovie() {
    if (m_movieRoot)
        m_movieRoot->drop_ref();
    if (m_movieDef)
        m_movieDef->drop_ref();
    m_movieRoot = nullptr;
    m_movieDef = nullptr;
}

void SwfPlayerImpl::BuildMovie(bool reopen) {
    Log(reopen ? "(%d)tolvan Parse SWF (ReOpen)...\n" : "(%d)tolvan Parse SWF...\n", m_pageId);
    // A rebuild replaces the movie: the old one goes first (its textures with it).
    ReleaseMovie();
    swfkit::movie_def_impl* def = nullptr;
    if (m_isJpeg) {
        // The replacement stands only while this page's movie is built.
        swfkit::set_replace_jpeg(m_page.data(), static_cast<int>(m_page.size()));
        def = swfkit::create_movie_mem(const_cast<unsigned char*>(swfkit::g_BlankSwf),
                                       swfkit::g_BlankSwfSize);
        swfkit::set_replace_jpeg(nullptr, 0);
    } else {
        def = swfkit::create_movie_mem(m_page.data(), static_cast<int>(m_page.size()));
    }
    if (!def)
        return;
    swfkit::movie_root* root = def->create_instance();
    if (!root) {
        def->drop_ref();
        return;
    }
    m_movieDef = def;
    m_movieRoot = root;
    root->set_background_color(swfkit::rgba(m_bkR, m_bkG, m_bkB, 255));
    root->advance(0);
    m_render->print_opengl_param();
    if (!reopen)
        def->print_sum_imfo();
    root->hide_my_layer(kMarkerLayerName, false);
    m_reopenPending = false;
    if (reopen) {
        GotoAnimation(m_currentIndex, false);
        return;
    }
    m_loaded = true;
    m_openRequested = false;
    m_parsePending = false;
    if (m_sink) {
        Log("(%d)tolvan OnOpenComplete id = (%d)\n", m_pageId, m_pageId);
        m_sink->OnOpenComplete(this, m_pageId);
    }
    if (m_currentIndex == 0)
        GotoAnimation(0, true);
}

void SwfPlayerImpl::Draw(void*) {
    if (!ReadyToRender()) {
        Log("(%d)tolvan Render not ready [ERROR]\n", m_pageId);
        return;
    }
    const int x = static_cast<int>(m_viewX), y = static_cast<int>(m_viewY);
    const int w = static_cast<int>(m_viewW), h = static_cast<int>(m_viewH);
    glViewport(x, y, w, h);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    if (w > 0 && h > 0)
        glOrthof(m_viewX, m_viewX + m_viewW, m_viewY, m_viewY + m_viewH, -1, 1);
    glClearColor(m_bkR / 255.0f, m_bkG / 255.0f, m_bkB / 255.0f, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    if (m_closePending) {
        m_closePending = false;
        ReleaseMovie();
    }
    if (m_reopenPending) {
        BuildMovie(true);
    } else if (m_parsePending) {
        BuildMovie(false);
    }
    if (m_movieRoot)
        m_movieRoot->set_display_viewport(x, y, w, h);
    if (m_movieRoot)
        m_movieRoot->draw_begin();
    if (m_sink)
        m_sink->OnBeginDraw(this);
    if (m_movieRoot)
        m_movieRoot->draw_loop();
    if (m_sink)
        m_sink->OnEndDraw(this);
    if (m_movieRoot)
        m_movieRoot->draw_end();
    // Both matrices pushed above come back on every path.
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

void SwfPlayerImpl::SetViewPort(float x, float y, float w, float h) {
    // A value that is not finite, or a negative size, draws nothing (no GL_INVALID_VALUE).
    auto clean = [](float v, bool size) { return std::isfinite(v) && (!size || v >= 0) ? v : 0; };
    m_viewX = clean(x, false);
    m_viewY = clean(y, false);
    m_viewW = clean(w, true);
    m_viewH = clean(h, true);
}

void SwfPlayerImpl::SetBkColor(int r, int g, int b) {
    m_bkR = r;
    m_bkG = g;
    m_bkB = b;
    if (m_movieRoot) {
        m_movieRoot->set_background_color(swfkit::rgba(uint8_t(r), uint8_t(g), uint8_t(b), 255));
    }
}

void SwfPlayerImpl::GotoFrame(float frame) {
    if (!ReadyToRender()) {
        Log("(%d)tolvan Render not ready [ERROR]\n", m_pageId);
        return;
    }
    (void)frame;  // no effects to show without the stepper
}

bool SwfPlayerImpl::IsBitmapFontEnable() {
    return swfkit::is_bitmap_font_enable();
}
void SwfPlayerImpl::EnableBitmapFont(bool enable) {
    swfkit::enable_bitmap_font(enable);
}
void SwfPlayerImpl::CallOnTimer() {}

void SwfPlayerImpl::GotoAnimation(int step, bool forward) {
    Log("(%d)tolvan GotoAnimation (%d, %d) \n", m_pageId, step, forward ? 1 : 0);
    if (!m_isFileLoad)
        return;  // no page: no step and no timer
    const int n = static_cast<int>(m_clips.size());
    if (step < 0 || step > n) {
        Log("(%d)tolvan GotoAnimation [Error] Out Of Range\n", m_pageId);
        return;
    }
    m_currentIndex = step;
}

int SwfPlayerImpl::NextAnimation() {
    if (!m_isFileLoad)
        return -1;
    auto it = m_nextMap.find(m_currentIndex + 1);
    return it == m_nextMap.end() || it->second < 0 || m_clips.empty() ? -1 : it->second;
}

int SwfPlayerImpl::PrevAnimation() {
    if (!m_isFileLoad)
        return -1;
    auto it = m_prevMap.find(m_currentIndex - 1);
    return it == m_prevMap.end() || it->second < 0 || m_clips.empty() ? -1 : it->second;
}

int SwfPlayerImpl::GetOrgWidth() {
    return m_movieDef ? m_movieDef->get_width() : 0;
}
int SwfPlayerImpl::GetOrgHeight() {
    return m_movieDef ? m_movieDef->get_height() : 0;
}
void SwfPlayerImpl::LockAspectRatio(bool lock) {
    swfkit::lock_aspect_ratio(lock);
}
bool SwfPlayerImpl::IsAspectRatioLocked() {
    return swfkit::is_aspect_ratio_locked();
}

MX_CAPI SwfPlayerBase* CreateSwfPlayer() {
    return new SwfPlayerImpl;
}

MX_CAPI void DestorySwfPlayer(SwfPlayerBase* player) {
    delete static_cast<SwfPlayerImpl*>(player);
}
