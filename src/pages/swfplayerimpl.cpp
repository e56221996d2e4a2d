/*
 * Plays one page at a time, either a SWF movie or a JPEG shown through a built-in blank movie,
 * with the effect steps its XML lists. Opening copies the page bytes, fills m_clips and the step
 * maps and asks the sink for a draw; BuildMovie later makes the movie. Navigation looks up a stop
 * in the maps and starts the timer. CallOnTimer then moves GotoFrame along a scale where position
 * k means the first k effects are done and -1 to 0 is the page transition. The kit's renderer slot
 * is global, so opening, closing and positioning reinstall this player's own first.
 */
#include "pages/swfplayerimpl.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include <tinyxml.h>

#include "base/util/xmldepth.h"
#include "pages/kit/base/log.h"
#include "pages/kit/base/swffile.h"
#include "pages/kit/bitmap/bitmaploaders.h"
#include "pages/kit/instance/spriteinstance.h"
#include "pages/kit/movie/kit.h"
#include "pages/kit/movie/moviedefimpl.h"
#include "pages/kit/render/renderhandler.h"

namespace {

// Longer log lines are cut to 1023 characters, and a cut line loses its newline too.
constexpr int kLogLineSize = 1024;
constexpr const char* kLogIndent = "        ";
// The page converter's marker layer, hidden at load.
constexpr const char* kMarkerLayerName = "__morvex_page_converter_marker__";
static_assert(sizeof("__morvex_page_converter_marker__") - 1 == 32, "a 32-character name");
constexpr unsigned char kJfifStart[10] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00,
                                          0x10, 0x4A, 0x46, 0x49, 0x46};
// Shared by the players of the process, so the logged number is not a count for one page.
int s_initRenderCount = 0;

// The clip mask kind of an effect Type; 0 for Fly (motion, no mask), 1 for a fade.
int MaskKind(const CMyMovieClip& c) {
    const char* t = c.Type;
    auto is = [](const char* a, const char* b) { return strcmp(a, b) == 0; };
    if (is(t, "Blinds"))
        return is(c.Direction, "Vertical") ? 12 : 11;
    if (is(t, "Box"))
        return is(c.Direction, "In") ? 13 : 14;
    if (is(t, "Split"))
        return is(c.Direction, "Out") ? 18 : 17;
    static const struct {
        const char* type;
        int kind;
    } fixed[] = {{"Checkerboard", 15}, {"Strips", 16},     {"Dissolve", 19}, {"Wedge", 20},
                 {"Plus", 21},         {"RandomBars", 22}, {"Fly", 0}};
    for (const auto& f : fixed) {
        if (is(t, f.type))
            return f.kind;
    }
    // A missing, empty or unknown Type also ends here and plays as a fade.
    return 1;
}

template <size_t N>
void CopyCut(char (&to)[N], const char* from) {
    // Text that does not fit is cut and still terminated; null becomes "", so the strcmp calls on
    // these fields need no null check.
    snprintf(to, N, "%s", from ? from : "");
}

const char* ChildText(const TiXmlElement* e, const char* name) {
    const TiXmlElement* c = e->FirstChildElement(name);
    // Null both for a missing child and for one with no leading text; CopyCut accepts either.
    return c ? c->GetText() : nullptr;
}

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
    // The length is tested first, so memcmp never reads past a buffer shorter than ten bytes.
    return data && len >= sizeof kJfifStart && memcmp(data, kJfifStart, sizeof kJfifStart) == 0;
}

}  // namespace

SwfPlayerImpl::SwfPlayerImpl(RenderMaker makeRender)
    : m_makeRender(makeRender ? makeRender : swfkit::create_render_handler_ogl) {
    // These callbacks and the font switch belong to the kit as a whole, so creating a player sets
    // them for the others as well.
    swfkit::register_file_opener_callback_mem(OpenMemory);
    swfkit::register_file_opener_callback(OpenPath);
    swfkit::register_log_callback(KitLog);
    swfkit::enable_bitmap_font(true);
    // No GL yet: the renderer makes textures only when movies are built at Draw.
    m_render = m_makeRender();
    swfkit::set_render_handler(m_render);
}

SwfPlayerImpl::~SwfPlayerImpl() {
    // CloseFile still reports to the sink, so a sink that is set must be alive when the player is
    // destroyed.
    CloseFile();
    // No Draw follows: the movie goes now, while this player's renderer can free its textures.
    ReleaseMovie();
    // Last, because CloseFile and ReleaseMovie free textures through this renderer.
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
    // Null after FreeRender until InitRender makes a new one; callers then give up with an error.
    if (!m_render)
        return false;
    // Each player draws through its own renderer, whoever installed one last.
    swfkit::set_render_handler(m_render);
    return true;
}

int SwfPlayerImpl::InitRender(void*) {
    Log("(%d)tolvan InitRender (%d)\n", m_pageId, ++s_initRenderCount);
    FreeRender();
    m_render = m_makeRender();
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
    // Runs before m_isJpeg and m_openRequested are set, since CloseFile inside it resets both.
    ReplacePage(id);
    Log("(%d)tolvan OpenFile size(%d), id(%d)\n", m_pageId, len, id);
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    m_isJpeg = IsJfif(bytes, static_cast<size_t>(len));
    m_openRequested = true;
    if (!TextureCountFits(data, len))
        return 0;
    int version = 0;
    // A JPEG has no SWF header, so it takes the version of the blank movie that will carry it.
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
    // The movie is parsed later, in BuildMovie, and again after ReOpenFile, so the player keeps
    // its own copy and the caller may free its buffer.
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
    // xmlState is 0 for text to parse, 1 for none passed in memory, 2 for an empty file, 3 for a
    // file that did not open and 4 for no path. States other than 0 are logged and the page still
    // opens, without effects.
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
    // The old page was opened but its movie never built, so its completion is sent now; a sink
    // waiting for that id would otherwise hear nothing.
    if (m_parsePending && m_sink) {
        Log("(%d)tolvan OnOpenComplete id = (%d) [Not Parse]\n", m_pageId, m_pageId);
        m_sink->OnOpenComplete(this, m_pageId);
    }
    CloseFile();
    // Changed last, so the completion and the log lines of the close carry the old id.
    m_pageId = id;
}

bool SwfPlayerImpl::TextureCountFits(void* data, int len) {
    // A limit of zero or less means no limit. A JPEG page is not counted.
    if (m_isJpeg || m_textureLimit <= 0)
        return true;
    int count = swfkit::count_movie_mem_tag(data, len);
    // The limit itself is already too many: with a limit of 50, a count of 49 passes and 50 fails.
    // A negative count fails too.
    if (count >= 0 && count < m_textureLimit)
        return true;
    Log("(%d)tolvan swf textrue count out limit [ERROR]\n", m_pageId);
    return false;
}

int SwfPlayerImpl::FinishOpen(const char* xml, int xmlLen, int xmlState) {
    // Entries for a page without effects; BuildStepMaps overwrites them when a slide is parsed.
    m_nextMap[0] = 0;
    m_prevMap[0] = 0;
    if (xmlState == 0 && xmlLen > 0) {
        std::string text(xml, static_cast<size_t>(xmlLen));
        ParseMovieClipXml(text);
    } else {
        Log("(%d)tolvan XML no date (%d)\n", m_pageId, xmlState);
    }
    const int n = static_cast<int>(m_clips.size());
    // Stops beyond both ends: PrevAnimation at 0 looks up -1 and NextAnimation at n looks up n +
    // 1, and both get -1, meaning no move.
    m_nextMap[-1] = m_prevMap[-1] = -1;
    m_nextMap[n + 1] = m_prevMap[n + 1] = -1;
    for (int i = -1; i <= n + 1; i++) {
        Log("(%d)tolvan mapFrame[%d] - Prev(%d) Next(%d) \n", m_pageId, i,
            m_prevMap.count(i) ? m_prevMap[i] : 0, m_nextMap.count(i) ? m_nextMap[i] : 0);
    }
    if (m_transitionName[0])
        Log("(%d)tolvan XML RootItem type(%s) \n", m_pageId, m_transitionName);
    else
        Log("(%d)tolvan XML no define RootItem\n", m_pageId);
    for (int i = 0; i < n; i++) {
        const CMyMovieClip& c = m_clips[i];
        Log("(%d)tolvan XML ClipItem(%d) name(%s) type(%s) dir(%s) visibleWhenLoad(%d)\n", m_pageId,
            i, c.name, c.Type, c.Direction, c.visibleWhenLoad ? 1 : 0);
    }
    if (n == 0)
        Log("(%d)tolvan XML no define ClipItem\n", m_pageId);
    // From here the page counts as loaded for navigation, though m_movieRoot may stay null until
    // BuildMovie has run.
    m_parsePending = true;
    m_isFileLoad = true;
    if (m_sink)
        m_sink->NeedDraw(this);
    return 1;
}

bool CMyMovieClip::IsChained() const {
    return strcmp(Trigger, "WithPrevious") == 0 || strcmp(Trigger, "AfterPrevious") == 0;
}

void SwfPlayerImpl::ParseMovieClipXml(std::string& text) {
    m_clips.clear();
    // TinyXML parses nested elements by recursion, so the depth is checked before Parse, where
    // deep nesting could exhaust the stack.
    if (!XmlDepthWithin(text)) {
        Log("(%d)tolvan XML nested too deep\n", m_pageId);
        return;
    }
    TiXmlDocument doc;
    // TinyXML steps over a UTF-8 sequence by its lead byte's length, even past the end: a lead
    // byte last in the text would have it read beyond the buffer without this padding.
    std::string padded = text;
    padded.append(4, '\0');
    doc.Parse(padded.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (doc.Error()) {
        Log("(%d)tolvan XML parse error (%s)\n", m_pageId, doc.ErrorDesc());
        return;
    }
    const TiXmlElement* root = doc.RootElement();
    // The slide is either the root or the first one found under conf/module/docpage. Without it
    // the page has no effects and no transition.
    const TiXmlElement* slide = nullptr;
    if (root && strcmp(root->Value(), "slide") == 0) {
        slide = root;
    } else if (root && strcmp(root->Value(), "conf") == 0) {
        const TiXmlElement* e = root->FirstChildElement("module");
        e = e ? e->FirstChildElement("docpage") : nullptr;
        slide = e ? e->FirstChildElement("slide") : nullptr;
    }
    if (!slide)
        return;
    if (const char* type = slide->Attribute("type")) {
        CopyCut(m_transitionName, type);
        // An unknown name stays in m_transitionName for the log but gives kind None, so no
        // transition plays.
        m_transitionKind = pagemask::TransitionByName(m_transitionName);
    }
    if (const TiXmlElement* list = slide->FirstChildElement("animations")) {
        for (const TiXmlElement* e = list->FirstChildElement("Effect"); e;
             e = e->NextSiblingElement("Effect")) {
            CMyMovieClip c;
            CopyCut(c.name, ChildText(e, "MovieClip"));
            CopyCut(c.Trigger, ChildText(e, "Trigger"));
            CopyCut(c.Type, ChildText(e, "Type"));
            CopyCut(c.Direction, ChildText(e, "Direction"));
            CopyCut(c.Speed, ChildText(e, "Speed"));
            const char* exit = ChildText(e, "IsExit");
            // Exactly "true" is needed; "True" or "1" leaves the effect an entrance.
            c.IsExit = exit && strcmp(exit, "true") == 0;
            m_clips.push_back(c);
        }
    }
    // Read after the effects, because it marks records already in m_clips. A name with no effect
    // is ignored, and one shared by several effects marks them all.
    if (const TiXmlElement* hidden = slide->FirstChildElement("InvisibleWhenLoad")) {
        for (const TiXmlElement* e = hidden->FirstChildElement("MovieClip"); e;
             e = e->NextSiblingElement("MovieClip")) {
            char name[256];
            CopyCut(name, e->GetText());
            for (CMyMovieClip& c : m_clips) {
                if (strcmp(c.name, name) == 0)
                    c.visibleWhenLoad = false;
            }
        }
    }
    BuildStepMaps();
}

void SwfPlayerImpl::BuildStepMaps() {
    const int n = static_cast<int>(m_clips.size());
    // m_nextMap[c] moves stop c past the chained effects that follow it. For click, WithPrevious,
    // click, entries 0 to 3 are 0, 2, 2, 3: stopping at 1 would leave the second effect behind.
    for (int c = 0; c <= n; c++) {
        int d = c;
        while (d < n && m_clips[d].IsChained()) d++;
        m_nextMap[c] = d;
    }
    // m_prevMap[j] is the position just before the click effect that starts j's group. In the same
    // example entries 0 to 3 are 0, 0, 2, 3, so going back from 2 looks up 1 and lands on 0,
    // undoing both effects of the group.
    int last_click = 0;
    for (int j = 0; j < n; j++) {
        if (!m_clips[j].IsChained())
            last_click = j;
        m_prevMap[j] = last_click;
    }
    m_prevMap[n] = n > 0 && m_clips[n - 1].IsChained() ? m_prevMap[n - 1] : n;
}

void SwfPlayerImpl::LoadMovieClipInfo() {
    for (CMyMovieClip& c : m_clips) {
        const swfkit::display_info* info = m_movieRoot->get_my_layer_info(c.name);
        // An effect may name a layer the movie lacks; its record stays, so step numbers do not
        // shift.
        if (!info)
            continue;
        c.state = *info;
        // The saved state survives a ReOpenFile rebuild, which drops the movie it was read from,
        // so it must not keep a pointer into that movie.
        c.state.m_parent = nullptr;
        m_movieRoot->get_my_layer_rgn(c.name, c.x0, c.y0, c.x1, c.y1);
    }
}

const CMyMovieClip* SwfPlayerImpl::GetMyClip(int index) const {
    // Null for an index off either end, which callers rely on: AutoTrigger asks for index n at the
    // last step.
    return index >= 0 && index < static_cast<int>(m_clips.size()) ? &m_clips[index] : nullptr;
}

// The sink hears only changes of the flag: never two sets or two kills in a row.
void SwfPlayerImpl::SetTimerRunning(bool running) {
    if (m_timerRunning == running)
        return;
    // Set before the sink is called, so a call back into the player sees the new state.
    m_timerRunning = running;
    Log(running ? "(%d)tolvan CallSetTimer\n" : "(%d)tolvan CallKillTimer\n", m_pageId);
    if (m_sink && running)
        m_sink->OnSetTimer(this);
    else if (m_sink)
        m_sink->OnKillTimer(this);
}

void SwfPlayerImpl::CallNeedDraw() {
    Log("(%d)tolvan CallNeedDraw step = %d\n", m_pageId, m_step);
    if (m_sink)
        m_sink->NeedDraw(this);
}

void SwfPlayerImpl::CloseFile() {
    // The glyph cache's textures go here: through this player's renderer, which made them.
    ReadyToRender();
    Log("(%d)tolvan CloseFile isLoad=(%d)\n", m_pageId, m_isFileLoad ? 1 : 0);
    m_version = 0;
    m_transitionPhase = false;
    m_progress = 0;
    m_transitionKind = pagemask::Transition::None;
    m_transitionName[0] = 0;
    m_clipMaskArmed = false;
    m_clipMaskKind = 0;
    m_clipMaskName[0] = 0;
    // Before the clips and step counts are cleared, so no tick works on an emptied page.
    SetTimerRunning(false);
    swfkit::clear();
    m_isJpeg = false;
    swfkit::set_replace_jpeg(nullptr, 0);
    m_openRequested = m_parsePending = m_loaded = m_isFileLoad = false;
    m_clips.clear();
    m_currentIndex = 0;
    m_step = m_stepTotal = 0;
    // The movie is left standing here, so m_movieRoot can be non-null while m_clips is empty.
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
        // Nothing to rebuild is not a failure: 1 is returned, and 0 is kept for a missing
        // renderer.
        Log("(%d)tolvan ReOpenFile Error (First Open) \n", m_pageId);
        return 1;
    }
    m_reopenPending = true;
    if (m_sink)
        m_sink->NeedDraw(this);
    return 1;
}

void SwfPlayerImpl::ReleaseMovie() {
    // The instance goes before the definition that created it. Both pointers are nulled below, so
    // a second call does nothing.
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
    // On failure the members stay null and the pending flags stay set, so the page is not reported
    // as open.
    if (!def)
        return;
    swfkit::movie_root* root = def->create_instance();
    if (!root) {
        def->drop_ref();
        return;
    }
    // Stored only once both exist, so the rest of the class can treat the pair as both set or both
    // null.
    m_movieDef = def;
    m_movieRoot = root;
    root->set_background_color(swfkit::rgba(m_bkR, m_bkG, m_bkB, 255));
    root->advance(0);
    m_render->print_opengl_param();
    if (!reopen)
        def->print_sum_imfo();
    root->hide_my_layer(kMarkerLayerName, false);
    // A reopen keeps the states read at the first build.
    if (!reopen)
        LoadMovieClipInfo();
    for (const CMyMovieClip& c : m_clips) {
        if (!c.visibleWhenLoad)
            root->hide_my_layer(c.name, false);
    }
    // Cleared on a first build too: a fresh movie also satisfies a reopen asked for meanwhile.
    m_reopenPending = false;
    if (reopen) {
        // The new movie starts in its load state; this jump brings it back to the current step at
        // the next timer tick.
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
    // The sink may already have moved to another step, for instance inside OnOpenComplete; that
    // choice is kept.
    if (m_currentIndex == 0) {
        AutoTrigger(false);
        // Runs last and so decides the step counter: 0 to play the page transition, 17 to jump
        // when there is none.
        GotoAnimation(0, true);
    }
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
    // Kept as well as applied, because BuildMovie gives the colour to each movie it creates.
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
    if (!m_movieRoot || std::isnan(frame))
        return;
    const int count = static_cast<int>(m_clips.size());
    // Clamped before any conversion to int (1e30 has no int).
    const float x = std::min(std::max(frame, -1.0f), static_cast<float>(count));
    // n is the whole part of x + 1 and b rounds up. For x = 1.5, n is 2 and b is 3: effect 0 is
    // done, effect 1 is running and p below is 0.5. For x = 2 both are 3.
    const int n = static_cast<int>(x + 1);
    const bool whole = static_cast<int>((x + 1 - n) * 100000) < 1;
    const int b = whole ? n : n + 1;
    // From the last record to the first: the earliest decides for a name several effects share.
    for (int k = count - 1; k >= 0; k--) {
        // Despite its name, hide_my_layer shows the layer when its second argument is true.
        // Effects with k + 1 < b have started; later ones appear only if visible at load.
        m_movieRoot->hide_my_layer(m_clips[k].name, m_clips[k].visibleWhenLoad || k + 1 < b);
    }
    // Finished exits are hidden again; an exit still running keeps its layer. At x = 1.5 this
    // covers effect 0 only.
    for (int k = 0; k <= n - 2; k++) {
        if (m_clips[k].IsExit)
            m_movieRoot->hide_my_layer(m_clips[k].name, false);
    }
    const float p = x - static_cast<float>(n - 1);
    m_progress = p;
    if (whole) {
        // Drops what a partly played effect left behind, such as an offset or a fade.
        for (const CMyMovieClip& c : m_clips) m_movieRoot->set_my_layer_info(c.name, &c.state);
        m_transitionPhase = false;
        // Must come before the name is emptied below, or the mask would stay on its layer.
        m_movieRoot->clear_my_layer_mask(m_clipMaskName);
        m_clipMaskArmed = false;
        m_progress = 0;
        m_clipMaskKind = 0;
        m_clipMaskName[0] = 0;
        return;
    }
    // The overlay belongs to positions strictly between -1 and 0 only: a position within a
    // step, reached while the transition ran, must not keep it.
    m_transitionPhase = x < 0;
    // Between -1 and 0 no effect runs; m_progress alone drives the transition.
    if (m_transitionPhase)
        return;
    const CMyMovieClip* clip = GetMyClip(b - 2);
    if (!clip)
        return;
    // Each call starts from the resting state, so offsets do not add up from tick to tick.
    swfkit::display_info copy = clip->state;
    const int kind = MaskKind(*clip);
    if (kind == 0) {
        // The offset shrinks evenly to zero: with a width of 800, dx is 6400 at p = 0, 1600 at p =
        // 0.75 and 0 at p = 1.
        const float dx = (1 - p) * 8 * static_cast<float>(m_movieDef->get_width());
        const float dy = (1 - p) * 8 * static_cast<float>(m_movieDef->get_height());
        // With y down, the four straight names give the direction of travel: "Up" starts below and
        // rises. The diagonal names give the corner the object comes from: "DownLeft" starts at
        // the lower left. A direction not listed gets no offset.
        static const struct {
            const char* dir;
            int sx, sy;
        } moves[] = {{"Up", 0, 1},        {"Down", 0, -1},     {"Right", -1, 0},
                     {"Left", 1, 0},      {"DownLeft", -1, 1}, {"UpLeft", -1, -1},
                     {"DownRight", 1, 1}, {"UpRight", 1, -1}};
        for (const auto& m : moves) {
            if (strcmp(clip->Direction, m.dir) == 0) {
                copy.m_matrix.m_[0][2] += m.sx * dx;
                copy.m_matrix.m_[1][2] += m.sy * dy;
            }
        }
    } else {
        CopyCut(m_clipMaskName, clip->name);
        m_clipMaskArmed = true;
        m_clipMaskKind = kind;
        if (kind == 1) {
            // This replaces the layer's own colour transform while the effect runs; the next whole
            // position restores it.
            swfkit::cxform fade;
            fade.m_[3][0] = p;
            copy.m_color_transform = fade;
        }
    }
    m_movieRoot->set_my_layer_info(clip->name, &copy);
}

bool SwfPlayerImpl::IsBitmapFontEnable() {
    return swfkit::is_bitmap_font_enable();
}
void SwfPlayerImpl::EnableBitmapFont(bool enable) {
    swfkit::enable_bitmap_font(enable);
}

void SwfPlayerImpl::CallOnTimer() {
    if (!m_timerRunning || !m_movieRoot)
        return;
    const int total = m_stepTotal, i = m_currentIndex;
    // The jump set up by GotoAnimation: step 17 of 16 goes straight to the target in one tick.
    if (m_step > total) {
        SetTimerRunning(false);
        GotoFrame(static_cast<float>(i));
        CallNeedDraw();
        AutoTrigger(false);
        return;
    }
    // Runs from i - 1 to i: for i = 2 and step 4 of 16 the position is 1.25. Sixteenths are exact
    // in a float, so step 16 lands on a whole position and GotoFrame clears the mask.
    GotoFrame(static_cast<float>(i) - static_cast<float>(total - m_step) / total);
    if (m_step == total) {
        // Stopped before AutoTrigger, which may start the timer again; the other way round would
        // kill the new run.
        SetTimerRunning(false);
        AutoTrigger(true);
        CallNeedDraw();
    } else {
        CallNeedDraw();
        m_step++;
    }
}

void SwfPlayerImpl::AutoTrigger(bool forward) {
    const int i = m_currentIndex;
    const CMyMovieClip* next = GetMyClip(i);
    // GotoAnimation already skips chained effects, so this fires for an index it did not set, such
    // as the 0 of a new page whose first effect is chained.
    if (next && next->IsChained()) {
        Log("(%d)tolvan AutoTrigger\n", m_pageId);
        GotoAnimation(i + 1, forward);
    }
}

void SwfPlayerImpl::GotoAnimation(int step, bool forward) {
    Log("(%d)tolvan GotoAnimation (%d, %d) \n", m_pageId, step, forward ? 1 : 0);
    if (!m_isFileLoad)
        return;  // no page: no step and no timer
    const int n = static_cast<int>(m_clips.size());
    // The check also protects the lookup below, since operator[] on the map would insert an entry
    // for an unknown step.
    if (step < 0 || step > n) {
        Log("(%d)tolvan GotoAnimation [Error] Out Of Range\n", m_pageId);
        return;
    }
    // Set at the start of the run, not its end, so another Next or Prev during the animation
    // counts from the target.
    m_currentIndex = m_nextMap[step];
    // Off and on again, so a run in progress restarts and the sink hears a kill before the new
    // set.
    SetTimerRunning(false);
    m_stepTotal = 16;
    bool jump;
    if (step == 0) {
        // Step 0 plays only as a page transition, forward and with a known kind.
        jump = !(forward && m_transitionKind != pagemask::Transition::None);
    } else {
        // Only a single entrance moving forward is animated. Going back, an exit and a group of
        // chained effects jump, so the members of a group appear together.
        jump = !forward || m_clips[step - 1].IsChained() || m_clips[step - 1].IsExit ||
               (step < n && m_clips[step].IsChained());
    }
    m_step = jump ? 17 : 0;
    SetTimerRunning(true);
}

int SwfPlayerImpl::NextAnimation() {
    if (!m_isFileLoad)
        return -1;
    // Returns the stop it moves to, or -1 at the end or with no page. For click, WithPrevious,
    // click the calls from 0 give 2, 3, -1.
    auto it = m_nextMap.find(m_currentIndex + 1);
    const int next = it == m_nextMap.end() ? -1 : it->second;
    Log("(%d)tolvan NextAnimation -- (cur_step = %d, next_step = %d)\n", m_pageId, m_currentIndex,
        next);
    if (next >= 0)
        GotoAnimation(next, true);
    return next;
}

int SwfPlayerImpl::PrevAnimation() {
    if (!m_isFileLoad)
        return -1;
    // Uses the entry below the current position: with the same three effects the calls from 3 give
    // 2, 0, -1.
    auto it = m_prevMap.find(m_currentIndex - 1);
    const int prev = it == m_prevMap.end() ? -1 : it->second;
    Log("(%d)tolvan PrevAnimation -- (cur_step = %d, prev_step = %d)\n", m_pageId, m_currentIndex,
        prev);
    if (prev >= 0)
        GotoAnimation(prev, false);
    return prev;
}

int SwfPlayerImpl::GetOrgWidth() {
    // Still 0 after a first successful OpenFile, until BuildMovie has made the movie.
    return m_movieDef ? m_movieDef->get_width() : 0;
}
int SwfPlayerImpl::GetOrgHeight() {
    return m_movieDef ? m_movieDef->get_height() : 0;
}
void SwfPlayerImpl::LockAspectRatio(bool lock) {
    // A setting of the kit, shared by the players.
    swfkit::lock_aspect_ratio(lock);
}
bool SwfPlayerImpl::IsAspectRatioLocked() {
    return swfkit::is_aspect_ratio_locked();
}

MX_CAPI SwfPlayerBase* CreateSwfPlayer() {
    // The caller owns the player and ends it with DestorySwfPlayer.
    return new SwfPlayerImpl;
}

MX_CAPI void DestorySwfPlayer(SwfPlayerBase* player) {
    // Takes a pointer from CreateSwfPlayer, since the cast is not checked; null does nothing.
    delete static_cast<SwfPlayerImpl*>(player);
}
