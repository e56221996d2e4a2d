/*
 * Mirrors one recording into a folder: the index is fetched and parsed, the names found in it go
 * into queues, and three request slots work through them, one for the index and the other files
 * and two for media. Results return through OnInit and OnEnd, which find the slot by its request
 * and either start the next file on it or free it. m_pending holds the names that have not fully
 * arrived, whether queued, running or failed, and is what gets saved for a later resume. A resume
 * skips the index fetch and refills the queues from the saved list. The owner learns the outcome
 * by polling DownloadPercent, which derives it from the state, the queues and the slots.
 */
#include "playback/mirror/remoteplayback.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/buffer/bytestream.h"
#include "base/buffer/datapackage.h"
#include "base/file/config.h"
#include "base/file/folderfile.h"
#include "base/file/wholefile.h"
#include "base/log/log.h"
#include "playback/chat/vodchatinfo.h"
#include "playback/index/recordpath.h"

typedef std::string CStringWrapper;  // the name the assertion texts use

namespace {

// Three small files in the save folder carry a mirror over to its next run: the pending names, the
// media count as four bytes, and the folder that redirects led to.
constexpr char kListFile[] = ".downloadinfo.lst";
constexpr char kCountFile[] = ".downloadnu.max";
constexpr char kPathFile[] = ".download.path";
constexpr size_t kProxyUrlSize = 128;       // the setting holds at most 127 characters
constexpr size_t kMaxListBytes = 64 << 20;  // a pending list far beyond any recording's names

// Matches the ending anywhere in the name. A resume relies on this to sort names into media and
// other files, because the saved list does not record the kind.
bool IsMediaName(const std::string& name) {
    return name.find(".flv") != std::string::npos || name.find(".grf") != std::string::npos ||
           name.find(".gv") != std::string::npos;
}

}  // namespace

CRemotePlayback::CRemotePlayback() = default;

CRemotePlayback::~CRemotePlayback() {
    MX_INFO_TRACE("CRemotePlayback::~CRemotePlayback this=" << this);
    Stop();
}

void CRemotePlayback::Stop() {
    // Each Destroy returns once its file is written and closed, so a mirror started next on
    // the same folder resumes from complete files.
    for (CSlot* slot : {&m_data, &m_main, &m_sub}) {
        if (slot->request)
            slot->request->Destroy();
        slot->request = nullptr;
    }
    m_chat = nullptr;  // its request goes with it: no report reaches us
    m_bChatRunning = false;
    m_xml = nullptr;
    // Files cut off above are still in m_pending, since a name leaves it only when its file
    // completes, so the list written here includes them. With nothing pending and the index known,
    // this removes the bookkeeping files instead.
    SaveDownloadInfo(1, "");
}

RvResult CRemotePlayback::Init(const std::string& strXMLURL, const std::string& strSaveXMLFilename,
                               const std::string& strSavePath, uint8_t bGetIndex, int nPageMode,
                               const std::string& strRecordId) {
    char proxy[kProxyUrlSize] = {};
    CConfigReader::GetStringParam("general", "ProxyURL", proxy, sizeof proxy, "");
    m_strProxyURL = proxy;
    if (!m_strProxyURL.empty() && m_strProxyURL.back() != '/')
        m_strProxyURL += '/';
    // The base comes from the URL without its query: a signed index URL keeps its parameters
    // for the index alone.
    const std::string url = strXMLURL.substr(0, strXMLURL.find('?'));
    // Everything up to and including the last slash becomes the base that relative names are
    // appended to.
    size_t nPos = url.rfind('/');
    if (nPos == std::string::npos)
        MX_ASSERT(nPos != CStringWrapper::npos);
    const std::string upToSlash =
        nPos == std::string::npos ? std::string() : url.substr(0, nPos + 1);
    // With a proxy, the base is the proxy followed by host and folder without the scheme. With
    // "://" at 4 and the last slash at 12, 12 - 4 - 2 = 6 characters are copied from position 7,
    // such as "h/rec/". A URL whose last slash belongs to "://" has no folder to cut and takes the
    // other branch.
    if (!m_strProxyURL.empty()) {
        const size_t scheme = url.find("://");
        if (url.size() >= 3 && scheme != std::string::npos && nPos != std::string::npos &&
            nPos > scheme + 2)
            m_strProxyURL += url.substr(scheme + 3, nPos - scheme - 2);
        else
            m_strProxyURL += upToSlash;
    } else {
        // Despite its name, the member holds the download base even when no proxy is set.
        m_strProxyURL = upToSlash;
    }
    m_strSavePath = strSavePath;
    if (m_strSavePath.empty() || m_strSavePath.back() != '/')
        m_strSavePath += '/';
    m_strXmlFile = strSaveXMLFilename;
    // The state stays failed until a request has been started, so the early return below leaves a
    // mirror that reports 255.
    m_state = kFailed;
    m_wMediaCount = 0;
    m_llBytes = 0;
    m_nPageMode = nPageMode;
    m_strRecordId = strRecordId;
    m_bChatHistory = strRecordId.empty() ? 0 : 1;
    MX_INFO_TRACE("CRemotePlayback::Init, strXMLURL="
                  << strXMLURL << ", strSaveXMLFilename=" << strSaveXMLFilename
                  << ", strSavePath=" << strSavePath << ", proxy=" << m_strProxyURL
                  << ",bGetIndex=" << bGetIndex << " this=" << this);

    if (!bGetIndex) {
        // The index keeps its full URL, query included.
        m_data.request = NewIndexRequest();
        // The index has no pending name. OnInit and OnEnd recognise it by the data slot together
        // with m_bIndexKnown being 0.
        m_data.name.clear();
        // The index is downloaded under a ".tmp" name and gets its final name only after it has
        // been parsed and its files are listed.
        RvResult rv = m_data.request->Init(strXMLURL, m_strXmlFile + ".tmp", this, 1, 1);
        if (RV_FAILED(rv)) {
            MX_ASSERT(RV_SUCCEEDED(rv));
            m_data.request = nullptr;
            return rv;
        }
        m_bIndexKnown = 0;
        m_state = kFetching;
        m_fileQueue.clear();
        return RV_OK;
    }

    m_bIndexKnown = 1;
    std::string first, second;
    // This must come before any file request: it appends the saved redirect folder to the base
    // from which StartSlot builds each URL.
    RebuildDownloadInfo(first, second);
    // The first pending media is only a fallback. ReadSavedIndex replaces it with the index's own
    // first media, which may have arrived already; a later part that fails then does not fail the
    // whole mirror.
    m_strFirstMedia = first;
    ReadSavedIndex();
    if (!first.empty()) {
        // Set before the start, because StartMediaSlot changes it to kFailed if the first media
        // cannot start.
        m_state = kMediaComing;
        StartMediaSlot(m_main, first);
    } else {
        m_state = kNoMediaWaiting;
    }
    // The second name was never put in the media queue. If it cannot start, the slot is offered to
    // the queue, and the name stays pending.
    if (!second.empty() && !StartMediaSlot(m_sub, second))
        NextMedia(m_sub);
    if (m_pending.empty())
        SaveDownloadInfo(0, "");
    StartDown();
    return RV_OK;
}

CHttpSimpleGet* CRemotePlayback::NewIndexRequest() const {
    CHttpSimpleGet* request = new CHttpSimpleGet;
    request->SetFolder(m_strSavePath);
    // An index is read whole later: one larger than the whole-file read takes is no index.
    request->SetMaxBytes(kWholeFileCap);
    return request;
}

// Replaces whatever the slot was running. On failure the slot ends up empty but the name stays in
// m_pending, so the file counts as missing and is tried again on a resume. `name` must not refer
// to slot.name, which is cleared on failure.
RvResult CRemotePlayback::StartSlot(CSlot& slot, const std::string& name, uint8_t bforce2Get) {
    if (slot.request)
        slot.request->Destroy();
    slot.request = new CHttpSimpleGet;
    slot.request->SetFolder(m_strSavePath);
    slot.name = name;
    const std::string url = m_strProxyURL + name;
    RvResult rv = slot.request->Init(url, m_strSavePath + LocalName(name), this, bforce2Get, 1);
    if (RV_FAILED(rv)) {
        MX_WARNING_TRACE("CRemotePlayback::StartSlot, can't init request, url="
                         << url << ", rv=" << rv << " this=" << this);
        slot.request = nullptr;
        slot.name.clear();
    }
    return rv;
}

// Returns null for a request that no slot holds any longer, which lets the callbacks ignore a late
// result from a replaced one.
CRemotePlayback::CSlot* CRemotePlayback::SlotOf(CHttpSimpleGet* request) {
    for (CSlot* slot : {&m_data, &m_main, &m_sub})
        if (request && slot->request.Get() == request)
            return slot;
    return nullptr;
}

// Gives the name on disk: "p1.png" is stored as "p1.png.1". Queues, the pending list and URLs keep
// the original name, so go through here whenever a local path is needed.
std::string CRemotePlayback::LocalName(const std::string& name) const {
    return name.find(".png") != std::string::npos ? name + ".1" : name;
}

bool CRemotePlayback::IsPending(const std::string& name) const {
    return !name.empty() && std::find(m_pending.begin(), m_pending.end(), name) != m_pending.end();
}

bool CRemotePlayback::IsReadyToPlay(uint32_t minBytes) const {
    if (m_bMultiRecord) {
        for (const std::string& name : m_pending)
            if (IsMediaName(name))
                return false;
        return true;
    }
    // A name that is empty or no longer pending needs no check. One still pending must exist on
    // disk with at least minBytes, so a file not yet created means not ready.
    for (const std::string* name : {&m_strFirstMedia, &m_strSubMedia}) {
        if (!IsPending(*name))
            continue;
        struct stat st;
        if (stat((m_strSavePath + LocalName(*name)).c_str(), &st) != 0 ||
            st.st_size < static_cast<off_t>(minBytes))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- results

void CRemotePlayback::OnInit(int result, CHttpSimpleGet* pRequest) {
    CSlot* slot = SlotOf(pRequest);
    if (!slot)
        return;  // a request we dropped already
    if (result == 0) {
        // Only the main slot's answer moves the state, and a failure already recorded is never
        // undone by it.
        if (slot == &m_main && m_state != kFailed)
            m_state = kMediaComing;
        return;
    }
    if (slot == &m_data && !m_bIndexKnown) {
        m_data.request = nullptr;
        IndexFailed("CRemotePlayback::OnInit, can't get xml file");
        return;
    }
    FileFailed(*slot, result, pRequest);
}

void CRemotePlayback::OnEnd(int result, CHttpSimpleGet* pRequest) {
    CSlot* slot = SlotOf(pRequest);
    if (!slot)
        return;
    if (slot == &m_data && !m_bIndexKnown) {
        if (result != 0) {
            m_data.request = nullptr;
            IndexFailed("CRemotePlayback::OnEnd, can't get xml file");
            return;
        }
        // The byte count has to be taken before IndexRead, which drops the request.
        m_llBytes += pRequest->GetRecved();
        IndexRead(*slot);
        return;
    }
    if (result != 0) {
        // The request has spent its retries, or could not write: the file failed and stays
        // pending, as one that never started does.
        FileFailed(*slot, result, pRequest);
        return;
    }
    m_llBytes += pRequest->GetRecved();
    if (slot == &m_data)
        OtherDone(*slot);
    else
        MediaDone(*slot);
}

void CRemotePlayback::FileFailed(CSlot& slot, int result, CHttpSimpleGet* pRequest) {
    // Copied because the slot is cleared next, while the checks below still need the name.
    const std::string name = slot.name;
    slot.request = nullptr;
    slot.name.clear();
    if (&slot == &m_data) {
        MX_WARNING_TRACE("CRemotePlayback::OnInit, can't init http get, rv="
                         << result << ", pRequest=" << pRequest << ", name=" << name
                         << " this=" << this);
        // When the index's own chat file cannot be fetched, the chat history service is used in
        // its place, provided a record id was given. The file's name stays pending all the same.
        if (m_xml && m_bChatHistory && !m_strChatFile.empty() && name == m_strChatFile)
            StartChatHistory();
        StartDown();
        return;
    }
    // A missing later part of a multi-record recording stays pending, as a missing page does:
    // only the recording's first media file decides the mirror's failure.
    if (name == m_strFirstMedia) {
        MX_WARNING_TRACE("CRemotePlayback::OnInit, can't get main flv file, name="
                         << name << ", rv=" << result << " this=" << this);
        m_state = kFailed;
        return;
    }
    MX_WARNING_TRACE("CRemotePlayback::OnInit, can't init http get, rv="
                     << result << ", pRequest=" << pRequest << ", name=" << name
                     << " this=" << this);
    // The state changes only when the queue yields nothing and both media slots are idle; while
    // the other slot still runs, its own end decides.
    if (!NextMedia(slot) && !m_main.request && !m_sub.request && m_state != kFailed)
        m_state = kNoMediaWaiting;
}

bool CRemotePlayback::StartMediaSlot(CSlot& slot, const std::string& name) {
    if (RV_SUCCEEDED(StartSlot(slot, name, 1)))
        return true;
    // Its file cannot be opened (a link in the way): the file fails as an answered error does.
    if (name == m_strFirstMedia) {
        MX_WARNING_TRACE("CRemotePlayback::StartMediaSlot, can't get main flv file, name="
                         << name << " this=" << this);
        m_state = kFailed;
    }
    return false;
}

// Each name leaves the queue before its start is tried, so one that cannot start is passed over
// and not tried twice in a run. It remains in m_pending.
bool CRemotePlayback::NextMedia(CSlot& slot) {
    while (!m_mediaQueue.empty()) {
        const std::string next = m_mediaQueue.front();
        m_mediaQueue.pop_front();
        if (StartMediaSlot(slot, next))
            return true;
    }
    slot.request = nullptr;
    slot.name.clear();
    return false;
}

void CRemotePlayback::OnChatGetEnd(const std::string& strChatFile) {
    MX_INFO_TRACE("CRemotePlayback::OnChatGetEnd, strChatFile=" << strChatFile << " this=" << this);
    // Clearing this lets DownloadPercent see the run as over. The history file is never added to
    // m_pending, so its absence alone does not turn the result into 255.
    m_bChatRunning = false;
    if (m_xml)
        m_xml->NotifyFileDownload(strChatFile);
}

void CRemotePlayback::IndexFailed(const char* why) {
    MX_WARNING_TRACE(why << " this=" << this);
    m_state = kFailed;
}

// ---------------------------------------------------------------- the index

void CRemotePlayback::IndexRead(CSlot& slot) {
    slot.request = nullptr;
    m_bIndexKnown = 1;
    const std::string tmp = m_strXmlFile + ".tmp";
    m_xml = new CXmlReader;
    // The index's own chat file is fetched whether or not a history is wanted: without it the
    // offline player would lose the chat.
    RvResult rv = m_xml->Parse(tmp, 0, m_nPageMode != 2 ? 1 : 0, 1);
    if (RV_FAILED(rv)) {
        m_state = kFailed;
        remove(tmp.c_str());
        m_xml = nullptr;
        MX_WARNING_TRACE("CRemotePlayback::OnEnd, analyze xml file wrong, rv=" << rv
                                                                               << " this=" << this);
        return;
    }
    // A redirecting index names another index. Its folder is added to the base, so the hops build
    // on each other: "x/i.xml" and then "y/j.xml" give the base plus "x/y/". The joined folders
    // are saved because a resume starts again from the first base.
    const std::string redirect = m_xml->GetRedirectName();
    if (!redirect.empty()) {
        m_xml = nullptr;
        remove(tmp.c_str());
        // Five hops are followed; the sixth redirect fails the mirror.
        if (++m_nRedirects > kMaxRedirects) {
            MX_WARNING_TRACE("CRemotePlayback::OnEnd, too many redirects, last="
                             << redirect << " this=" << this);
            m_state = kFailed;
            return;
        }
        std::string file = redirect;
        const size_t slash = redirect.rfind('/');
        if (slash != std::string::npos) {
            const std::string dir = redirect.substr(0, slash + 1);
            m_strProxyURL += dir;
            file = redirect.substr(slash + 1);
            m_strRedirectDir += dir;
            WriteBookkeeping(kPathFile, m_strRedirectDir);
        }
        m_data.request = NewIndexRequest();
        rv = m_data.request->Init(m_strProxyURL + file, tmp, this, 0, 1);
        if (RV_FAILED(rv)) {
            MX_ASSERT(RV_SUCCEEDED(rv));
            m_data.request = nullptr;
            m_state = kFailed;
            return;
        }
        // Back to unknown, so that the next result is routed to IndexRead again. It also keeps
        // SaveDownloadInfo from deleting the path file just written while nothing is pending yet.
        m_bIndexKnown = 0;
        m_state = kFetching;
        return;
    }

    m_strAnnoFile = m_xml->GetAnnoFileName();
    m_strChatFile = m_xml->GetChatFileName();
    MX_INFO_TRACE("CRemotePlayback::OnEnd ChatFile=" << m_strChatFile << " AnnoInFile="
                                                     << m_strAnnoFile << " this=" << this);
    // The history is requested here only if the index names no chat file of its own and gives both
    // a start and an end time, which StartChatHistory passes on.
    if (m_bChatHistory && m_strChatFile.empty() && m_xml->GetStartTime() && m_xml->GetEndTime())
        StartChatHistory();
    // Media go first, so a name that also appears among the pages is already pending and is not
    // queued twice.
    ScheduleMedia();

    std::list<std::string> files;
    m_xml->GetPageURL(files);
    for (const std::string& name : files) {
        if (!IsRecordFileName(name, "CRemotePlayback::OnEnd") || IsPending(name))
            continue;
        m_fileQueue.push_back(name);
        m_pending.push_back(name);
    }
    // The list is written before the index takes its final name, so an interruption between the
    // two steps does not leave a finished index without a list of what is missing.
    SaveDownloadInfo(1, "");
    if (rename(tmp.c_str(), m_strXmlFile.c_str()) != 0)
        MX_WARNING_TRACE("CRemotePlayback::OnEnd, can't rename " << tmp << " this=" << this);
    // The count is stored low byte first and padded to four bytes: 258 becomes 2, 1, 0, 0.
    // RebuildDownloadInfo reads it back the same way.
    const char count[4] = {static_cast<char>(m_wMediaCount & 0xFF),
                           static_cast<char>(m_wMediaCount >> 8), 0, 0};
    WriteBookkeeping(kCountFile, std::string(count, sizeof count));
    StartDown();
}

void CRemotePlayback::ScheduleMedia() {
    std::vector<std::string> parts;
    if (m_xml->GetVersion() != 0)
        m_xml->GetMultiMediaFiles(parts);
    const std::string& flv = m_xml->GetFlvFileName();
    // The local reader plays the parts whenever the index has a version, so they are what
    // the mirror fetches then, even when the header also names an "flv".
    if (!parts.empty()) {
        m_bMultiRecord = true;
        m_wMediaCount = 0;
        for (const std::string& name : parts) {
            // Rejected and repeated names are not counted, so m_wMediaCount matches what was
            // really scheduled. ComputePercent divides by it.
            if (!IsRecordFileName(name, "CRemotePlayback::OnEnd") || IsPending(name))
                continue;
            if (m_strFirstMedia.empty())
                m_strFirstMedia = name;
            ++m_wMediaCount;
            m_pending.push_back(name);
            StartMedia(name);
        }
        if (m_wMediaCount == 0)
            m_state = kNoMediaWaiting;
    } else if (IsRecordFileName(flv, "CRemotePlayback::OnEnd")) {
        // Must be set before the start below: StartMediaSlot compares the name with it to decide
        // whether a failure fails the mirror.
        m_strFirstMedia = flv;
        m_wMediaCount = 1;
        m_pending.push_back(flv);
        StartMediaSlot(m_main, flv);
    } else {
        m_state = kNoMediaWaiting;
    }
    const std::string& sub = m_xml->GetSubFlvFileName();
    if (IsRecordFileName(sub, "CRemotePlayback::OnEnd") && !IsPending(sub)) {
        m_strSubMedia = sub;
        ++m_wMediaCount;
        // The slot is taken when a multi-part recording has already put its second part there; the
        // sub file then waits its turn in the queue.
        if (m_sub.request) {
            MX_ASSERT(!m_sub.request.Get());
            m_mediaQueue.push_back(sub);
        } else {
            StartMediaSlot(m_sub, sub);
        }
        m_pending.push_back(sub);
    }
}

// Fills the main slot, then the sub slot, then the queue: of four parts, two start and two wait. A
// part that cannot start leaves its slot free for the next one.
void CRemotePlayback::StartMedia(const std::string& name) {
    if (!m_main.request)
        StartMediaSlot(m_main, name);
    else if (!m_sub.request)
        StartMediaSlot(m_sub, name);
    else
        m_mediaQueue.push_back(name);
}

// ---------------------------------------------------------------- files done

void CRemotePlayback::MediaDone(CSlot& slot) {
    MX_INFO_TRACE("CRemotePlayback::OnEnd, flv get ok, flv name="
                  << m_strSavePath + LocalName(slot.name) << " this=" << this);
    // This has to precede NextMedia, which overwrites or clears slot.name. The list on disk is
    // rewritten after each completed media file.
    SaveDownloadInfo(1, slot.name);
    if (NextMedia(slot))
        return;
    if (m_state != kFailed)  // a failed main file stays failed while the others drain
        m_state = kNoMediaWaiting;
}

void CRemotePlayback::OtherDone(CSlot& slot) {
    const std::string local = m_strSavePath + LocalName(slot.name);
    if (m_xml)
        m_xml->NotifyFileDownload(local);
    // With 0 the name is dropped in memory but the list is not rewritten for every small file, so
    // the one on disk may still name files that have arrived. If this was the last pending name,
    // the bookkeeping files are removed regardless.
    SaveDownloadInfo(0, slot.name);
    // The slot must be free before StartDown, which starts nothing while a data request exists.
    slot.request = nullptr;
    slot.name.clear();
    if (!m_fileQueue.empty())
        StartDown();
    else
        MX_INFO_TRACE("CRemotePlayback::OnEnd, get all data file this=" << this);
}

void CRemotePlayback::StartDown() {
    // Other files run one at a time. The loop goes round again only when a start failed and left
    // the slot empty.
    while (!m_fileQueue.empty() && !m_data.request) {
        const std::string name = m_fileQueue.front();
        m_fileQueue.pop_front();
        if (RV_FAILED(StartSlot(m_data, name, 1)))
            MX_WARNING_TRACE("CRemotePlayback::StartDown, can't init request, url="
                             << m_strProxyURL + name << " this=" << this);
    }
}

// ---------------------------------------------------------------- bookkeeping

void CRemotePlayback::SaveDownloadInfo(uint8_t bWrite, const std::string& strRemoveFile) {
    if (!strRemoveFile.empty()) {
        // The relative name exactly: "1.swf" is no part of "11.swf".
        auto it = std::find(m_pending.begin(), m_pending.end(), strRemoveFile);
        if (it != m_pending.end())
            m_pending.erase(it);
        else
            MX_WARNING_TRACE(
                "CRemotePlayback::SaveDownloadInfo, can't find the file, strRemoveFile="
                << strRemoveFile << " this=" << this);
    }
    if (m_pending.empty()) {
        // Before the index is known, an empty list means that nothing has been learned yet, not
        // that all is done, so the files of an earlier run are kept.
        if (m_bIndexKnown) {
            remove(Bookkeeping(kListFile).c_str());
            remove(Bookkeeping(kCountFile).c_str());
            remove(Bookkeeping(kPathFile).c_str());
        }
        return;
    }
    if (!bWrite)
        return;
    // Each record is a two-byte length and the name, so "1.swf" takes 7 bytes. Names over
    // kMaxNameLen are counted here but not written, which makes the total an upper limit.
    size_t total = 0;
    for (const std::string& name : m_pending) total += 2 + name.size();
    CDataPackage data(static_cast<uint32_t>(total), nullptr, 0, 0);
    CByteStreamT<CDataPackage, CLittleEndianConvertor> os(data);
    for (const std::string& name : m_pending)
        if (name.size() <= kMaxNameLen)
            os.WriteString(name.data(), static_cast<uint32_t>(name.size()));
    WriteBookkeeping(kListFile, data.FlattenPackage());
}

void CRemotePlayback::WriteBookkeeping(const char* file, const std::string& bytes) {
    // Whole or not at all, and never through a link: on a full disk the last complete list
    // stays, which names at least every file still missing.
    if (RV_FAILED(ReplaceBelowFolder(m_strSavePath, file, bytes)))
        MX_WARNING_TRACE("CRemotePlayback, can't write " << file << ", error=" << strerror(errno)
                                                         << " this=" << this);
}

void CRemotePlayback::RebuildDownloadInfo(std::string& first, std::string& second) {
    std::string text;
    if (RV_SUCCEEDED(ReadWholeFile(Bookkeeping(kPathFile), text, kMaxPathLine + 1))) {
        std::string line = text.substr(0, text.find('\n')).substr(0, kMaxPathLine);
        // The saved folder must stay below the base, like a name of the index.
        std::string dir = line;
        if (!dir.empty() && dir.back() == '/')
            dir.pop_back();
        if (IsRecordFileName(dir, "CRemotePlayback::RebuildDownloadInfo")) {
            // The slash at the end was removed only for the check; the base needs the line with
            // it, since names are appended directly.
            m_strProxyURL += line;
            m_strRedirectDir = line;
        }
    }
    const std::string list = Bookkeeping(kListFile);
    if (RV_FAILED(ReadWholeFile(list, text, kMaxListBytes)))
        return;
    if (text.empty()) {
        remove(list.c_str());
        return;
    }
    // The package works on the bytes of `text` itself, so `text` must not change until the loop
    // has ended. It is reused for the count file only afterwards.
    CDataPackage data(static_cast<uint32_t>(text.size()), text.data(), CDataPackage::DONT_DELETE,
                      static_cast<uint32_t>(text.size()));
    CByteStreamT<CDataPackage, CLittleEndianConvertor> is(data);
    uint32_t media = 0;
    while (data.GetPackageLength() > 0) {
        std::string name;
        is >> name;
        // Records follow one another by their lengths, so nothing after a bad one can be located.
        // The names read before it are kept.
        if (!is.IsGood() || !IsRecordFileName(name, "CRemotePlayback::RebuildDownloadInfo")) {
            MX_ASSERT(is.IsGood());
            MX_WARNING_TRACE(
                "CRemotePlayback::RebuildDownloadInfo, can't rebuild the download file list, "
                "filename="
                << list << " this=" << this);
            break;
        }
        if (IsPending(name))
            continue;
        m_pending.push_back(name);
        // The first two media go back to Init for the two slots, and later ones are queued. From
        // a.flv, 1.swf, b.flv, c.flv come first = a.flv, second = b.flv, c.flv in the media queue
        // and 1.swf in the file queue.
        if (IsMediaName(name)) {
            if (media == 0)
                first = name;
            else if (media == 1)
                second = name;
            else
                m_mediaQueue.push_back(name);
            ++media;
        } else {
            m_fileQueue.push_back(name);
        }
    }
    uint16_t count = 0;
    if (RV_SUCCEEDED(ReadWholeFile(Bookkeeping(kCountFile), text, 4)) && text.size() == 4)
        count = static_cast<uint16_t>(static_cast<uint8_t>(text[0]) |
                                      (static_cast<uint8_t>(text[1]) << 8));
    // If the count file is absent, has another size or holds zero, the number of pending names
    // stands in, pages included, capped at what 16 bits hold.
    m_wMediaCount =
        count ? count : static_cast<uint16_t>(std::min<size_t>(m_pending.size(), 0xFFFF));
}

// ---------------------------------------------------------------- chat history

void CRemotePlayback::StartChatHistory() {
    if (!m_xml)
        return;
    m_chat = new CVodChat;  // drops a running one without its report
    // Set before Init, so that a report arriving from within that call would still be the last to
    // write the flag.
    m_bChatRunning = true;
    const CVodChatInfo* info = CVodChatInfo::Instance();
    m_chat->Init(info->m_strURL, m_strRecordId, info->m_llUserID, info->m_llSiteID,
                 m_strSavePath + "chat.xml", static_cast<long>(m_xml->GetStartTime()),
                 static_cast<long>(m_xml->GetEndTime()), this);
}

// The saved index names the media (what may be opened while it arrives) and whether the chat
// history is still wanted: a mirror stopped before the history arrived would lose it for good.
void CRemotePlayback::ReadSavedIndex() {
    if (!IsRegularFile(m_strXmlFile))
        return;
    CSmartPointer<CXmlReader> xml(new CXmlReader);
    if (RV_FAILED(xml->Parse(m_strXmlFile, 0, m_nPageMode != 2 ? 1 : 0, 1)) ||
        !xml->GetRedirectName().empty())
        return;
    std::vector<std::string> parts;
    if (xml->GetVersion() != 0)
        xml->GetMultiMediaFiles(parts);
    m_bMultiRecord = !parts.empty();
    m_strFirstMedia = m_bMultiRecord ? parts.front() : xml->GetFlvFileName();
    m_strSubMedia = xml->GetSubFlvFileName();
    // Nothing is fetched if no history is wanted, chat.xml is already there, the index has its own
    // chat file, or a time is missing.
    if (!m_bChatHistory || IsRegularFile(m_strSavePath + "chat.xml") ||
        !xml->GetChatFileName().empty() || !xml->GetStartTime() || !xml->GetEndTime())
        return;
    // StartChatHistory reads the times from m_xml. On the other paths of a resume m_xml stays
    // null, and OtherDone then skips its notification.
    m_xml = xml;
    StartChatHistory();
}

// ---------------------------------------------------------------- progress

uint8_t CRemotePlayback::DownloadPercent() {
    CProgress p;
    p.state = m_state;
    p.mediaCount = m_wMediaCount;
    p.mediaQueue = m_mediaQueue.size();
    p.fileQueue = m_fileQueue.size();
    p.busy = m_data.request || m_main.request || m_sub.request || m_bChatRunning;
    p.incomplete = !m_pending.empty();
    p.haveMain = m_main.request.Get() != nullptr;
    if (p.haveMain) {
        p.mainRecved = m_main.request->GetRecved();
        p.mainTotal = m_main.request->GetLength();
    }
    const uint8_t percent = ComputePercent(p);
    if (percent == 255)
        MX_INFO_TRACE("CRemotePlayback::DownloadPercent,failure, pending=" << m_pending.size()
                                                                           << " this=" << this);
    else if (percent == 100)
        MX_INFO_TRACE("CRemotePlayback::DownloadPercent,finished this=" << this);
    return percent;
}

uint8_t CRemotePlayback::ComputePercent(const CProgress& p) {
    if (p.state == kFailed)
        return 255;
    if (p.state != kMediaComing && p.state != kNoMediaWaiting)
        return 0;
    // No work is left, so this is the one place that yields 100; names still pending make it 255.
    if (p.fileQueue == 0 && p.mediaQueue == 0 && !p.busy)
        return p.incomplete ? 255 : 100;
    long long r;
    // With several media files, those no longer queued count as done: 4 files with 2 waiting give
    // 100 - 200 / 4 = 50.
    if (p.mediaCount >= 2) {
        r = 100 - static_cast<long long>(p.mediaQueue) * 100 / p.mediaCount;
    } else if (p.haveMain) {
        // An unknown or zero length gives 0 and avoids a division by zero. Widening before the
        // multiplication keeps large byte counts from overflowing 32 bits.
        r = p.mainTotal == 0 || p.mainTotal == CHttpSimpleGet::kUnknown
                ? 0
                : static_cast<long long>(p.mainRecved) * 100 / p.mainTotal;
    } else {
        // The single media file is finished or absent, and only other files or the chat remain.
        r = 99;
    }
    // A saved media count below the queue's length would make r negative.
    r = std::max(0LL, std::min(100LL, r));
    // 100 is reserved for a finished run. A queue that is small against the count can still round
    // to 100, as 100 - 1 * 100 / 200 does, and is shown as 98.
    if (r >= 100)
        r = p.mediaQueue == 0 ? 99 : 98;
    if (r < 30)
        return static_cast<uint8_t>(r);
    const long long n = std::min<long long>(static_cast<long long>(p.fileQueue) / 3, 255);
    if (n == 0)
        return static_cast<uint8_t>(r);
    // With r = 75 and 30 files waiting, n is 10 and b is 65, but the band starts at 70, so 70 is
    // returned. With r = 95 and 6 files, n is 2 and the result is 93.
    const long long b = r > n ? r - n : 0;
    const long long floor = r < 50 ? 30 : r < 70 ? 50 : r < 90 ? 70 : 90;
    return static_cast<uint8_t>(std::max(b, floor));
}
