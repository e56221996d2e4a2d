// The RTMP live player's document pages: fetched when announced, handed to the host when the
// media timeline reaches them, then their annotations and animation steps one per tick.
#include <cstdio>

#include "base/log/log.h"
#include "live/player/rtmpplayer.h"

namespace {

// Ties document pages and their annotations to the media being played. An announced page is found
// in or fetched into m_pages, which owns the page objects, and is listed in m_showedPages with a
// due time taken from the newest buffered record. PushPages compares due times with m_dwPlayClock
// and makes at most one sink call each time it runs. List entries hold raw pointers into m_pages,
// so they have to go before the page they name is deleted.
constexpr size_t kShowedKeep = 3;  // pages to show kept beyond the page on show
const char* const kAnimationPrefix = "animation:";

}  // namespace

void CRtmpPlayer::CShowedPage::PopAnnotation(std::string& xml, uint32_t& timestamp) {
    if (m_annos.empty()) {
        xml.clear();
        timestamp = 0;
        return;
    }
    xml = m_annos.front().m_xml;
    timestamp = m_annos.front().m_timestamp;
    m_annos.pop_front();
}

// What is announced now belongs after the media already received. With records buffered up to 5200
// and the clock at 4000, it waits until the clock reaches 5200; with an empty buffer it is due at
// once.
uint32_t CRtmpPlayer::PageDueTime() const {
    return m_buffers.empty() ? m_dwPlayClock : m_buffers.back().m_timestamp;
}

std::string CRtmpPlayer::PageUrl(const std::string& name) const {
    return "http://" + m_connectSvr + "/pddata/" + LiveQueryValue(m_confId) + "/" + name +
           "?uid=" + std::to_string(m_settings.m_userId);
}

const CDocPage* CRtmpPlayer::FindPage(const std::string& name) const {
    auto it = m_pages.find(name);
    return it == m_pages.end() ? nullptr : it->second;
}

void CRtmpPlayer::ClearPages() {
    m_showedPages.clear();
    // Clearing the list invalidates m_curShowed, so this flag has to drop with it.
    m_bPageShown = false;
    m_bDocClearPending = 0;
    for (auto& entry : m_pages) delete entry.second;
    m_pages.clear();
}

void CRtmpPlayer::OnImageData(uint32_t width, uint32_t height, uint32_t docId, uint32_t pageId,
                              uint32_t, const std::string& annoXml) {
    std::string name;
    SetupPageName(docId, pageId, name, m_settings.m_bDocBySWF);
    const uint32_t due = PageDueTime();
    // A known page that has not failed is reused: announcing it again only adds another list entry
    // sharing the same object.
    auto it = m_pages.find(name);
    if (it == m_pages.end() || it->second->IsFailed())
        HandleEmsPage(docId, pageId);
    const std::string annoPath = m_pageDir + name + ".xml";
    if (m_settings.m_bDocBySWF && !annoXml.empty()) {
        FILE* f = fopen(annoPath.c_str(), "ab");
        if (f) {
            fwrite(annoXml.data(), 1, annoXml.size(), f);
            fclose(f);
        } else {
            MX_WARNING_TRACE("CRtmpPlayer::OnImageData, cannot append " << annoPath);
        }
    }
    // Looked up again because HandleEmsPage may have added the page or, when its fetch could not
    // start, erased it and so invalidated the earlier iterator.
    it = m_pages.find(name);
    if (it == m_pages.end())
        return;  // its fetch failed to start
    CShowedPage page;
    page.m_timestamp = due;
    page.m_height = height;
    page.m_width = width;
    page.m_page = it->second;
    page.m_annoPath = annoPath;
    m_showedPages.push_back(page);
}

// Fetches a page without listing it, so the download can start before OnImageData announces the
// page.
void CRtmpPlayer::HandleEmsPage(uint32_t docId, uint32_t pageId) {
    std::string name;
    SetupPageName(docId, pageId, name, m_settings.m_bDocBySWF);
    const std::string url = PageUrl(name);
    MX_INFO_TRACE("CRtmpPlayer::HandleEmsPage,url=" << url);
    auto it = m_pages.find(name);
    if (it == m_pages.end())
        it = m_pages.emplace(name, new CDocPage(url, name, m_pageDir)).first;
    if (it->second->Fetch(0) != 0) {
        // No showed entry can point at it: a page whose fetch cannot start was never listed,
        // and a listed one is only fetched again from here when it had failed.
        for (auto s = m_showedPages.begin(); s != m_showedPages.end();) {
            if (s->m_page != it->second) {
                ++s;
                continue;
            }
            // Erasing the entry on show would leave m_curShowed dangling, so the page stops
            // counting as shown first.
            if (m_bPageShown && s == m_curShowed)
                m_bPageShown = false;
            s = m_showedPages.erase(s);
        }
        delete it->second;
        m_pages.erase(it);
        return;
    }
    while (m_showedPages.size() > kShowedKeep) {
        // The entry on show is never trimmed, since m_curShowed points at it; the list may then
        // grow past the limit until PushPages moves on.
        if (m_bPageShown && m_curShowed == m_showedPages.begin()) {
            MX_WARNING_TRACE("CRtmpPlayer::HandleEmsPage, lag at " << name);
            return;
        }
        // Only the list entry goes. The page object stays in m_pages and can be listed again
        // later.
        m_showedPages.front().m_page->WriteData();
        m_showedPages.pop_front();
    }
}

void CRtmpPlayer::OnAnnotation(const std::string& xml, uint32_t) {
    if (m_showedPages.empty()) {
        MX_INFO_TRACE("CRtmpPlayer::OnAnnotation, no page, drop anno");
        return;
    }
    // An annotation goes to the newest listed page, even while an earlier one is still on show.
    CShowedPage& newest = m_showedPages.back();
    if (newest.m_page->IsFailed())
        newest.m_page->Fetch(0);
    newest.AddAnnotation(PageDueTime(), xml);
}

// A step travels as an annotation with a text prefix, so steps and annotations of one page keep
// their order of arrival.
void CRtmpPlayer::OnAnimation(uint32_t frameIdx, uint32_t timestamp) {
    OnAnnotation(kAnimationPrefix + std::to_string(frameIdx), timestamp);
}

void CRtmpPlayer::OnAnimation(const std::string& frameIdx, uint32_t timestamp) {
    OnAnnotation(kAnimationPrefix + frameIdx, timestamp);
}

void CRtmpPlayer::OnDocSwitch(uint32_t docId, uint32_t, const std::string& name) {
    if (docId != 0) {
        m_bDocClearPending = 0;
        if (m_pSink)
            m_pSink->OnDocumentSwitch(docId, name);
        return;
    }
    // A clear waits until the listed pages have had their turn, and a non-zero docId arriving
    // meanwhile cancels it. The name is not kept: the delayed clear sends an empty one.
    if (!m_showedPages.empty()) {
        m_bDocClearPending = 1;
        return;
    }
    if (m_pSink)
        m_pSink->OnDocumentSwitch(0, name);
}

void CRtmpPlayer::PushPages() {
    // Every sink call may end this player: nothing of it is touched after one.
    if (!m_pSink)
        return;
    if (m_showedPages.empty()) {
        if (m_bDocClearPending) {
            m_bDocClearPending = 0;
            m_pSink->OnDocumentSwitch(0, "");
        }
        return;
    }
    auto next = m_bPageShown ? std::next(m_curShowed) : m_showedPages.begin();
    // The list is not empty here, so reaching its end means a page is on show and m_curShowed is
    // valid.
    if (next == m_showedPages.end()) {
        // A late page still to come is shown before the clear, never on a cleared document.
        if (m_bDocClearPending && !m_curShowed->m_bWaiting) {
            m_bDocClearPending = 0;
            m_pSink->OnDocumentSwitch(0, "");
            return;
        }
    } else if (int32_t(m_dwPlayClock - next->m_timestamp) >= 0) {
        // Pages advance one per call, even if several are due. A due page goes ahead of
        // annotations still waiting on the current one, and those are then no longer sent.
        CDocPage* page = next->m_page;
        m_curShowed = next;
        m_bPageShown = true;
        if (!m_settings.m_bPageInMemory && page->IsInFile()) {
            m_pSink->OnPageFile(next->m_timestamp, page->GetFullName(), next->m_width,
                                next->m_height, next->m_annoPath);
            return;
        }
        if (page->ReadData() != 0) {
            page->Fetch(0);
            MX_WARNING_TRACE("CRtmpPlayer::PushMedia, lagg page " << page->GetName());
            // The late page becomes the current one anyway; the block below tries to read it again
            // on each call, and its annotations wait until it has come.
            next->m_bWaiting = 1;
        } else {
            const std::string& bytes = page->GetData();
            m_pSink->OnPageData(next->m_timestamp, reinterpret_cast<const uint8_t*>(bytes.data()),
                                uint32_t(bytes.size()), next->m_width, next->m_height);
            return;
        }
    }
    if (!m_bPageShown)
        return;
    CShowedPage& shown = *m_curShowed;
    if (shown.m_bWaiting && shown.m_page->ReadData() == 0) {
        MX_INFO_TRACE("CRtmpPlayer::PushMedia, page come");
        shown.m_bWaiting = 0;
        m_pSink->OnPageFile(shown.m_timestamp, shown.m_page->GetFullName(), shown.m_width,
                            shown.m_height, shown.m_annoPath);
        return;
    }
    if (shown.m_page->IsFailed())
        shown.m_page->Fetch(0);
    if (shown.m_bWaiting || shown.m_annos.empty() ||
        int32_t(m_dwPlayClock - shown.m_annos.front().m_timestamp) < 0)
        return;
    std::string xml;
    uint32_t ts = 0;
    // Taken off the list into locals before the sink call, so the text stays valid if the host
    // ends the player there.
    shown.PopAnnotation(xml, ts);
    unsigned frame = 0;
    char tail = 0;
    // A result of exactly 1 means a number with nothing after it: "animation:7" gives step 7,
    // while "animation:7x" also fills tail, returns 2 and goes out as an ordinary annotation.
    if (sscanf(xml.c_str(), "animation:%u%c", &frame, &tail) == 1)
        m_pSink->OnAnimationStep(frame);
    else
        m_pSink->OnAnnotation(ts, xml.c_str());
}
