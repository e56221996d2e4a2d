// The engine's data items: pages, animations, annotations, chat and the other items.
#include "playback/engine/offlineplay.h"

#include <cstdio>

#include <tinyxml.h>

#include "base/log/log.h"
#include "base/util/util.h"
#include "base/util/xmldepth.h"
#include "playback/engine/offlineplayinternal.h"

namespace {

// Passes a recording's data items on to the sink, or keeps them until a later item needs them.
// Page blocks and the current document id are stored, and a page finds its bytes under that
// document id and its own id, so both must arrive before the page that relies on them. The page's
// animation goes to a numbered file whose path reaches the sink with the bytes. Video sizes are
// kept so that DATA_AS_STOP can return to them, and action items are parsed as XML for a frame
// number.
uint32_t g_animationCounter = 0;  // numbers the animation files of every player of the process

}  // namespace

// ---------------------------------------------------------------- data items

void COfflinePlay::HandleData(unsigned int dwTimeStamp, const std::string& payload,
                              CDataInfo* item) {
    if (!item || !m_pSink)
        return;
    switch (item->m_nDataType) {
        case DATA_PAGE_BLOCK: {
            const CPageBlockDataInfo* block = dynamic_cast<const CPageBlockDataInfo*>(item);
            // An item of another class gives file handle 0. HandlePage never delivers a page while
            // the document id is 0, so such a block is stored but not shown.
            const CFB key{block ? block->m_dwFileHandle : 0, item->m_dwID};
            m_pageBlocks.emplace(key, item->m_strInfo);  // the first block wins
            MX_INFO_TRACE("COfflinePlay::HandleData,filehandle="
                          << key.m_dwFileHandle << ",blockid=" << key.m_dwBlockID
                          << ", info length=" << static_cast<uint32_t>(item->m_strInfo.size())
                          << " this=" << this);
            break;
        }
        case DATA_DOCUMENT:
            // Applies to all following pages until the next document item.
            m_dwLastDocID = item->m_dwID;
            MX_INFO_TRACE("COfflinePlay::HandleData,m_dwLastDocID=" << m_dwLastDocID
                                                                    << " this=" << this);
            break;
        case DATA_PAGE:
            if (const CPageDataInfo* page = dynamic_cast<const CPageDataInfo*>(item))
                HandlePage(dwTimeStamp, payload, *page);
            break;
        case DATA_ANNOTATION:
            m_pSink->OnAnnotaion(dwTimeStamp, item->m_strInfo.c_str());
            break;
        case DATA_ACTION:
            HandleAction(item->m_strInfo);
            break;
        case DATA_AS_START:
        case DATA_AS_STOP: {
            const CVideoDataInfo* video = dynamic_cast<const CVideoDataInfo*>(item);
            const bool start = item->m_nDataType == DATA_AS_START;
            // A start takes its size from the item, or 0 if the item is of another class; a stop
            // goes back to the size the last DATA_VIDEO_PARAM stored.
            const uint32_t width = start ? (video ? video->m_dwWidth : 0) : m_dwWidth;
            const uint32_t height = start ? (video ? video->m_dwHeight : 0) : m_dwHeight;
            // Withdraws the time mark a DATA_VIDEO_PARAM may have left, as the sink gets a size
            // right here.
            m_dwLastOnVideoParamTime = 0;
            // Height goes before width in this call.
            m_pSink->OnVideoParam(dwTimeStamp, height, width, false);
            MX_INFO_TRACE("COfflinePlay::HandleData " << (start ? "DATA_AS_START" : "DATA_AS_STOP")
                                                      << " OnVideoParam dwTimeStamp=" << dwTimeStamp
                                                      << " Width=" << width << " Height=" << height
                                                      << " this=" << this);
            break;
        }
        case DATA_VIDEO_PARAM: {
            const CVideoDataInfo* video = dynamic_cast<const CVideoDataInfo*>(item);
            if (!video)
                break;
            // The size is only stored with its arrival time; this case does not call the sink.
            m_dwWidth = m_dwPendingWidth = video->m_dwWidth;
            m_dwHeight = m_dwPendingHeight = video->m_dwHeight;
            m_dwLastOnVideoParamTime = get_tick_count();
            if (m_dwLastOnVideoParamTime == 0)
                m_dwLastOnVideoParamTime = 1;  // 0 means none
            MX_INFO_TRACE("COfflinePlay::HandleData DATA_VIDEO_PARAM OnVideoParam dwTimeStamp="
                          << dwTimeStamp << " Width=" << m_dwWidth << " Height=" << m_dwHeight
                          << " this=" << this);
            break;
        }
        case DATA_CHAT:
            // Chat from before the seek position is dropped: with m_dwSeekPos 60000, an item at
            // 59000 is skipped and one at 60000 is delivered.
            if (m_dwSeekPos <= dwTimeStamp)
                m_pSink->OnChat(item->m_strInfo.c_str());
            break;
        default:
            break;
    }
}

void COfflinePlay::HandlePage(unsigned int dwTimeStamp, const std::string& payload,
                              const CPageDataInfo& page) {
    std::string bytes;
    // The key is the current document and the page id, matching the file handle and block id under
    // which DATA_PAGE_BLOCK stored the bytes.
    const auto block = m_pageBlocks.find(CFB{m_dwLastDocID, page.m_dwID});
    if (block != m_pageBlocks.end()) {
        bytes = block->second;
    } else if (m_bLocal) {
        // A local recording has no other source for the bytes, so the page is not reported at all.
        MX_INFO_TRACE("COfflinePlay::HandleData, no block of page id="
                      << page.m_dwID << " filehandle=" << m_dwLastDocID << " this=" << this);
        return;
    } else {
        // Without a block, the payload that came with the item is used, and the item's own text
        // only if that payload is empty.
        bytes = payload.empty() ? page.m_strInfo : payload;
    }
    // Page files may be large and binary: their lengths are logged, not their bytes.
    MX_INFO_TRACE("COfflinePlay::HandleData,,filehandle="
                  << m_dwLastDocID << ",block=" << (block != m_pageBlocks.end() ? 1 : 0)
                  << ", LENGTH=" << static_cast<uint32_t>(bytes.size()) << ", id=" << page.m_dwID
                  << ",strMyData length=" << static_cast<uint32_t>(bytes.size())
                  << ",pInfo->m_strInfo=" << page.m_strInfo << ",strdata length="
                  << static_cast<uint32_t>(payload.size()) << " this=" << this);
    // No document item has set an id yet, so the page belongs to nothing and is dropped.
    if (m_dwLastDocID == 0)
        return;
    const std::string folder = AnimationFolder();
    // The folder must end in a slash, since the name is appended directly: "/cache/" and a counter
    // at 4 give "/cache/5.xml". Counting up first gives players that share a folder different
    // names.
    const std::string path = folder + std::to_string(++g_animationCounter) + ".xml";
    // Written anew: a stale file of the same number from an earlier process must not show through.
    if (FILE* file = folder.empty() ? nullptr : fopen(path.c_str(), "wb")) {
        // A page without animation still gets its file, left empty.
        if (!page.m_strAnimation.empty())
            fwrite(page.m_strAnimation.data(), 1, page.m_strAnimation.size(), file);
        // Closed before OnPage, so the data is flushed by the time the sink receives the path.
        fclose(file);
    } else {
        MX_WARNING_TRACE("COfflinePlay::HandleData, can't write animation file:"
                         << path << ", errorno =" << errno << " this=" << this);
    }
    // The page is delivered even if its animation file could not be opened; the path is passed
    // either way.
    m_pSink->OnPage(dwTimeStamp, reinterpret_cast<const uint8_t*>(bytes.data()),
                    static_cast<uint32_t>(bytes.size()), page.m_dwWidth, page.m_dwHeight, path);
}

std::string COfflinePlay::AnimationFolder() {
    if (!m_strCachePath.empty())
        return m_strCachePath;
    // Made on first need and then reused. If mkdtemp fails, the name stays empty, the caller gets
    // an empty string and the next page tries again.
    if (m_strPrivateFolder.empty()) {
        // No cache folder: a private one, never the file-system root.
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/morvex-anim-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable buffer ending in a
        // null character.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()))
            m_strPrivateFolder = std::string(name.data()) + "/";
    }
    return m_strPrivateFolder;
}

// Accepts one form of action: a module element named "document action" whose first command child
// holds frameIdx. With frameIdx="3" the sink gets OnAnimation(3).
void COfflinePlay::HandleAction(const std::string& text) {
    TiXmlDocument doc;
    // Text that fails this test is not parsed; the document then has no root and ends in the error
    // branch below.
    if (XmlDepthWithin(text))
        doc.Parse(text.c_str());
    const TiXmlElement* module = doc.RootElement();
    if (!module || std::string(module->Value()) != "module") {
        MX_ERROR_TRACE("COfflinePlay::HandleData, wrong DATA_ACTION " << text << " this=" << this);
        return;
    }
    const char* name = module->Attribute("name");
    if (!name || std::string(name) != "document action") {
        MX_INFO_TRACE("COfflinePlay::HandleData, unknown DATA_ACTION " << (name ? name : "")
                                                                       << " this=" << this);
        return;
    }
    const TiXmlElement* command = module->FirstChildElement("command");
    if (!command)
        return;  // nothing to go to
    // A missing or non-numeric frameIdx becomes 0 through atoi, so the sink is still called, with
    // frame 0.
    const char* frame = command->Attribute("frameIdx");
    m_pSink->OnAnimation(static_cast<unsigned>(atoi(frame ? frame : "")));
}
