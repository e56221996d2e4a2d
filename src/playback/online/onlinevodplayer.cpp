// The online FLV reader's preparation, index, downloads and data item records.
#include "playback/online/onlinevodplayer.h"

#include <sys/stat.h>

#include <cstdio>

#include "base/file/wholefile.h"
#include "base/log/log.h"
#include "base/util/util.h"
#include "playback/chat/vodchatinfo.h"
#include "playback/index/recordpath.h"

#ifndef FALSE
#define FALSE 0
#endif

namespace {

// Five hops are followed; the sixth ends the index stage with a failure.
constexpr uint32_t kMaxRedirects = 5;  // "normal" hops before the index stage gives up
constexpr int kAudioAac = 10;
constexpr uint16_t kVideoCodecAvc = 7;
constexpr uint16_t kAudioCodecSpeex = 11;  // the failure report's audio codec

}  // namespace

COnlineVodPlayer::COnlineVodPlayer(unsigned char bIndexCached) : m_bIndexCached(bIndexCached) {}

// The requests go first, so none of them can report while the rest is taken down.
COnlineVodPlayer::~COnlineVodPlayer() {
    MX_INFO_TRACE("COnlineVodPlayer::~COnlineVodPlayer this=" << this);
    DropRequest(m_main_request);
    DropRequest(m_data_request);
    m_playTimer.Cancel();
    m_retryTimer.Cancel();
    m_openTimer.Cancel();
    m_rangeTimer.Cancel();
    m_vodChat = nullptr;
    FreePageTimestampIndex(m_pPageIndex, m_dwPageIndexNum);
    m_reader.reset();
}

// Takes the member by reference, so the reader's own pointer is null afterwards; one that is null
// already is accepted.
void COnlineVodPlayer::DropRequest(CSmartPointer<CHttpSimpleGet>& request) {
    // Destroyed before release: no report may reach a reader that moved on or is gone.
    if (request)
        request->Destroy();
    request = nullptr;
}

// Starts the index stage; it can succeed only once, because m_ps has to be PS_NONE. An uncached
// index arrives later through OnEnd, while a cached one is parsed inside this call. Either way
// m_ps stays PS_NONE until the index is read or has failed, and the result goes to the sink
// through ReportInit.
RvResult COnlineVodPlayer::InitPrepare(IDFlvReaderSink* pSink, const std::string& strRequestFile,
                                       const std::string& strCachePath, unsigned char,
                                       unsigned char bDocBySWF, const std::string& strRecordId) {
    if (m_ps != PS_NONE) {
        MX_ASSERT(m_ps == PS_NONE);
        return RV_ERROR_WRONG_STATUS;
    }
    if (strRequestFile.empty()) {
        MX_ASSERT(strRequestFile.length() > 0);
        return RV_ERROR_INVALID_ARG;
    }
    // An empty folder would become "/", whose files the cache clearing would remove.
    if (strCachePath.empty()) {
        MX_WARNING_TRACE("COnlineVodPlayer::InitPrepare, no cache folder this=" << this);
        return RV_ERROR_INVALID_ARG;
    }
    m_pSink = pSink;
    m_strCachePath = strCachePath;
    if (m_strCachePath.back() != '/')
        m_strCachePath += '/';
    m_bInitReported = 0;
    m_bDocBySWF = bDocBySWF;
    // Files of an earlier session must not pass for this recording's. With a cached index the
    // folder holds that index, so it is kept.
    if (!m_bIndexCached)
        CUtilAPI::RemoveAllFiles(m_strCachePath, 0);
    m_strIndexUrl = strRequestFile;
    const size_t slash = strRequestFile.rfind('/');
    if (slash == std::string::npos)
        return RV_ERROR_FAILURE;
    // A request for a/b/rec.xml is split into the base a/b/, which keeps its slash, and rec.xml.
    // Parts and pages are later fetched by putting their names behind this base.
    m_strBaseAddress = strRequestFile.substr(0, slash + 1);
    m_strIndexName = strRequestFile.substr(slash + 1);
    // The name also becomes a file name in the cache folder, so it is checked before it is used
    // for a path.
    if (!IsRecordFileName(m_strIndexName, "COnlineVodPlayer::InitPrepare"))
        return RV_ERROR_FAILURE;
    FreePageTimestampIndex(m_pPageIndex, m_dwPageIndexNum);
    m_bPageIndexBuilt = false;
    m_parts = nullptr;
    m_bChatHistory = strRecordId.empty() ? 0 : 1;
    m_strRecordId = strRecordId;
    m_main_request = new CHttpSimpleGet;
    // The index is read whole: one larger than that read takes fails the start.
    m_main_request->SetMaxBytes(kWholeFileCap);
    const std::string local = m_strCachePath + m_strIndexName;
    MX_INFO_TRACE("COnlineVodPlayer::InitPrepare,strRequestFile="
                  << strRequestFile << ",cache=" << m_strCachePath
                  << ",bIndexCached=" << m_bIndexCached << " this=" << this);
    // The file is there already, so it is marked as complete and parsed at once. A parse failure
    // isn't returned here: it is kept for Init to report.
    if (m_bIndexCached) {
        m_completed.insert(local);
        GetXML(local);
        return RV_OK;
    }
    return m_main_request->Init(m_strIndexUrl, local, this, 1, 1);
}

uint32_t COnlineVodPlayer::Init(unsigned int, unsigned char bPagesAsData, unsigned char bDocBySWF) {
    m_bPagesAsData = bPagesAsData;
    m_bDocBySWF = bDocBySWF;
    m_fSpeed = 1.0f;
    // Init and the end of the index stage can come in either order, and the flag tells which was
    // first. The first sets it and the second finds it set and reports, so the sink hears the
    // result once both have happened.
    if (m_bInitReported)
        ReportInit(m_nInitResult);
    else
        m_bInitReported = 1;
    return RV_OK;
}

void COnlineVodPlayer::ReportInit(int result) {
    if (!m_pSink)
        return;
    if (result != 0) {
        m_pSink->OnInit(result, 0, 0, 0, 0, 0, nullptr, static_cast<FlvSoundType>(kAudioCodecSpeex),
                        static_cast<FlvVideoCodec>(kVideoCodecAvc));
        return;
    }
    std::string novideo;
    CXmlReader::GetAttribute(m_xmlReader.GetHeaderText(), "novideo", novideo);
    // Video is reported as missing only if the header says novideo is exactly "true" and the index
    // has no video keys. Without the attribute the string stays empty and video counts as present.
    const unsigned short video = !m_xmlReader.GetVideoKeys().empty() || novideo != "true" ? 1 : 0;
    m_pSink->OnInit(0, 1, video, static_cast<unsigned short>(m_xmlReader.GetVideoWidth()),
                    static_cast<unsigned short>(m_xmlReader.GetVideoHeight()),
                    m_xmlReader.GetTotalTimeStamp(), nullptr,
                    static_cast<FlvSoundType>(m_xmlReader.GetAudioType()),
                    static_cast<FlvVideoCodec>(kVideoCodecAvc));
}

// The other half of the meeting described in Init. The result is stored first, because Init may be
// the one to report it later.
void COnlineVodPlayer::EndIndexStage(int result) {
    m_nInitResult = result;
    if (m_bInitReported)
        ReportInit(result);
    else
        m_bInitReported = 1;
}

// ---------------------------------------------------------------- the index

void COnlineVodPlayer::GetXML(const std::string& path) {
    // The header's own chat file is taken whether or not a history is wanted: with the fixed
    // name only a file already in the folder is read, and the cache is empty here.
    RvResult rv = m_xmlReader.Parse(path, 1, m_bDocBySWF, 1);
    // The index may only name another index. The new one is fetched to the same local path, and
    // since m_ps is still PS_NONE, OnEnd brings it back here.
    if (RV_SUCCEEDED(rv) && !m_xmlReader.GetRedirectName().empty()) {
        const std::string redirect = m_xmlReader.GetRedirectName();
        // The old file and its mark are removed first, or the next index would count as complete
        // before it has come.
        remove(path.c_str());
        m_completed.erase(path);
        if (++m_nRedirects > kMaxRedirects) {
            MX_WARNING_TRACE("COnlineVodPlayer::GetXML, too many redirects, last="
                             << redirect << " this=" << this);
            EndIndexStage(static_cast<int>(RV_ERROR_FAILURE));
            return;
        }
        std::string name = redirect;
        const size_t slash = redirect.rfind('/');
        if (slash != std::string::npos) {
            // The redirect's folder is added to the base: from a/ a redirect to b/c.xml gives a/b/
            // and c.xml, and the parts and pages are then looked for under a/b/ as well.
            m_strBaseAddress += redirect.substr(0, slash + 1);
            name = redirect.substr(slash + 1);
        }
        DropRequest(m_main_request);
        m_main_request = new CHttpSimpleGet;
        m_main_request->SetMaxBytes(kWholeFileCap);
        rv = m_main_request->Init(m_strBaseAddress + name, path, this, 0, 1);
        if (RV_FAILED(rv)) {
            MX_ASSERT(RV_SUCCEEDED(rv));
            // Nothing would ever end the start otherwise.
            EndIndexStage(static_cast<int>(rv));
        }
        return;
    }
    if (RV_SUCCEEDED(rv)) {
        // Set before the first part is asked for: OnEnd and OnRequestFailed take results for the
        // index's as long as m_ps is PS_NONE.
        m_ps = PS_INIT;
        m_strChatFile = m_xmlReader.GetChatFileName();
        m_strAnnoFile = m_xmlReader.GetAnnoFileName();
        MX_INFO_TRACE("COnlineVodPlayer::GetXML ChatFile=" << m_strChatFile << " AnnoInFile="
                                                           << m_strAnnoFile << " this=" << this);
        // A versioned index without parts plays its single FLV.
        if (m_xmlReader.GetVersion() != 0 && !m_xmlReader.GetSubRecords().empty())
            m_parts = &m_xmlReader.GetSubRecords();
        // Assign tests this value to find AAC payloads, which need their configuration and perhaps
        // an ADTS header.
        m_byAudioKind = m_xmlReader.GetAudioType() == kAudioAac ? 2 : 1;
        // The history is asked for only if the index names no chat file of its own and gives both
        // times, which limit the query.
        if (m_bChatHistory && !m_xmlReader.IsChatFileNamed() && m_xmlReader.GetStartTime() != 0 &&
            m_xmlReader.GetEndTime() != 0)
            StartChatHistory();
    } else {
        MX_WARNING_TRACE("COnlineVodPlayer::GetXML, parse failed rv=" << rv << " this=" << this);
        EndIndexStage(static_cast<int>(rv));
        return;
    }
    // The first part starts once the index is read, before Start, and the start is reported
    // once it has answered: a recording whose media cannot be had fails its start.
    if (!(m_main_request && m_main_request->IsDownloading()))
        Download(0);
    // The result is held back until this request answers: OnInit ends the wait on success,
    // OnRequestFailed on failure.
    if (!m_strDownloadingPart.empty() && m_strDownloadingPart == PartName(0) && m_main_request &&
        m_main_request->IsDownloading()) {
        m_bFirstPartPending = true;
        return;
    }
    // No first part is being fetched. The failure passed here counts only if a single FLV was
    // given up; otherwise the start is reported as good.
    EndFirstPart(static_cast<int>(RV_ERROR_FAILURE));
}

// The failure is a proposal: it is reported only for a lost single FLV, and 0 is reported in all
// other cases.
void COnlineVodPlayer::EndFirstPart(int failure) {
    m_bFirstPartPending = false;
    // Only a single FLV has nothing else to play; later parts of a recording still do.
    const bool lost = !IsMulti() && m_givenUp.count(PartName(0));
    EndIndexStage(lost ? failure : 0);
}

// Asks for the messages between the recording's start and end and saves them as chat.xml in the
// cache folder. OnChatGetEnd takes over when they are there.
void COnlineVodPlayer::StartChatHistory() {
    const CVodChatInfo* info = CVodChatInfo::Instance();
    m_vodChat = new CVodChat;
    m_vodChat->Init(info->m_strURL, m_strRecordId, info->m_llUserID, info->m_llSiteID,
                    m_strCachePath + "chat.xml", static_cast<long>(m_xmlReader.GetStartTime()),
                    static_cast<long>(m_xmlReader.GetEndTime()), this);
}

// ---------------------------------------------------------------- downloads

std::string COnlineVodPlayer::PartName(uint32_t n) const {
    if (!IsMulti())
        return m_xmlReader.GetFlvFileName();
    uint32_t i = 0;
    for (const auto& part : *m_parts)
        if (i++ == n)
            return part->m_strFlvName;
    // An index beyond the list gives an empty name.
    return std::string();
}

// The reverse of PartName; a name that isn't in the index gives kNone.
uint32_t COnlineVodPlayer::PartIndexOf(const std::string& name) const {
    if (!IsMulti())
        return name == m_xmlReader.GetFlvFileName() ? 0 : kNone;
    uint32_t i = 0;
    for (const auto& part : *m_parts) {
        if (part->m_strFlvName == name)
            return i;
        ++i;
    }
    return kNone;
}

// With chat as the chat file, the queue p1, p2, chat, p3 becomes p3, p2, p1, chat. Annotation and
// chat files keep their own order at the end.
void COnlineVodPlayer::ReorderQueue() {
    if (m_dataQueue.size() < 2)
        return;
    // Every other file moves to the front in turn, so they end in reverse order before the
    // annotation and chat files.
    std::list<std::string> moved, rest;
    for (const std::string& name : m_dataQueue) {
        if (name != m_strAnnoFile && name != m_strChatFile)
            moved.push_front(name);
        else
            rest.push_back(name);
    }
    moved.splice(moved.end(), rest);
    m_dataQueue.swap(moved);
}

// Asks for part n and for the data files that belong to its time. An index equal to m_nIndex
// counts as asked for already, so a caller that wants it again must set m_nIndex to kNone first.
void COnlineVodPlayer::Download(uint32_t n) {
    if (n != kNone && n == m_nIndex)
        return;
    MX_INFO_TRACE("COnlineVodPlayer::Download,nIndex=" << n << " this=" << this);
    // A newer request takes the place of one still waiting to be tried again.
    m_retryTimer.Cancel();
    std::string part;
    if (IsMulti()) {
        // Callers ask for the next part without looking whether there is one; past the end nothing
        // changes, m_nIndex included.
        if (n >= m_parts->size())
            return;
        // A part under way isn't interrupted: the same index is tried again after the wait.
        // m_nIndex already names it, which is why OnTimer clears it before it calls back.
        if (m_main_request && m_main_request->IsDownloading()) {
            m_nIndex = n;
            m_nRetryIndex = n;
            ArmOnce(m_retryTimer, s_retryMs);
            return;
        }
        m_nIndex = n;
        const CSubRecord* sub = nullptr;
        uint32_t i = 0;
        for (const auto& p : *m_parts)
            if (i++ == n)
                sub = p.Get();
        part = sub->m_strFlvName;
        m_xmlReader.GetPageURL(m_dataQueue, sub->m_dwStart, sub->m_dwStop);
    } else {
        m_nIndex = n;
        part = m_xmlReader.GetFlvFileName();
        if (!m_bQueuedAll)  // the whole recording's files, once
            m_xmlReader.GetPageURL(m_dataQueue, 0, kNone);
        m_bQueuedAll = true;
    }
    ReorderQueue();
    std::string text = "[";
    for (const std::string& name : m_dataQueue) text += name + ",";
    text += "]";
    MX_INFO_TRACE("COnlineVodPlayer::Download GetPageURL current data list=" << text
                                                                             << " this=" << this);
    // Only the part itself is passed over if it is complete, given up or refused by name. Its data
    // files are still started below.
    if (!IsDownloaded(part) && !m_givenUp.count(part) &&
        IsRecordFileName(part, "COnlineVodPlayer::Download")) {
        // An idle request is used again. A busy one can only be met here with a single FLV, since
        // the branch for several parts has returned by then.
        if (!m_main_request || m_main_request->IsDownloading()) {
            DropRequest(m_main_request);
            m_main_request = new CHttpSimpleGet;
        }
        MX_ASSERT(!m_main_request->IsDownloading());
        // A version-5 part is fetched from its beginning into a rewritten file.
        const RvResult rv = m_main_request->Init(m_strBaseAddress + part, m_strCachePath + part,
                                                 this, 1, m_xmlReader.GetVersion() != 5 ? 1 : 0);
        if (RV_SUCCEEDED(rv)) {
            // Tells the result handlers and Play which part the main request is fetching, so it is
            // set only once the request has started.
            m_strDownloadingPart = part;
        } else {
            MX_WARNING_TRACE("COnlineVodPlayer::Download, can't start part=" << part << " rv=" << rv
                                                                             << " this=" << this);
            // Play passes over a part noted here instead of waiting for a file that won't come.
            m_givenUp.insert(part);
        }
    }
    StartNextData(true);
}

// Starts the first queued file that can be started, one at a time. The result handlers pass false
// because their own request has just ended; others pass true, so that a file under way isn't cut
// off.
void COnlineVodPlayer::StartNextData(bool onlyWhenIdle) {
    if (onlyWhenIdle && m_data_request && m_data_request->IsDownloading())
        return;
    m_strDataFile.clear();
    while (!m_dataQueue.empty()) {
        const std::string name = m_dataQueue.front();
        m_dataQueue.pop_front();
        // A file can be queued more than once, for instance by two parts; the one already complete
        // isn't fetched again.
        if (name.empty() || IsDownloaded(name))
            continue;
        if (!IsRecordFileName(name, "COnlineVodPlayer::StartNextData")) {
            m_completed.insert(m_strCachePath + name);  // refused: counts as done, without bytes
            continue;
        }
        if (!m_data_request)
            m_data_request = new CHttpSimpleGet;
        const RvResult rv =
            m_data_request->Init(m_strBaseAddress + name, m_strCachePath + name, this, 1, 1);
        if (RV_SUCCEEDED(rv)) {
            m_strDataFile = name;
            return;
        }
        MX_WARNING_TRACE("COnlineVodPlayer::StartNextData, can't start file="
                         << name << " rv=" << rv << " this=" << this);
        // Counted as done, so a page that needs this file goes out without bytes instead of
        // waiting for good.
        m_completed.insert(m_strCachePath + name);
    }
}

// True means that there is nothing more to wait for, not that the bytes exist: files that were
// refused or failed are entered in m_completed too.
bool COnlineVodPlayer::IsDownloaded(const std::string& name) const {
    // The exact relative name: 1.flv must not pass for 11.flv.
    return !name.empty() && m_completed.count(m_strCachePath + name) != 0;
}

// A file is on its way while it is being fetched or still queued. TakeDataItems holds a page back
// only for as long as this is true.
bool COnlineVodPlayer::IsOnItsWay(const std::string& name) const {
    if (name.empty())
        return false;
    if (name == m_strDataFile && m_data_request && m_data_request->IsDownloading())
        return true;
    for (const std::string& queued : m_dataQueue)
        if (queued == name)
            return true;
    return false;
}

// ---------------------------------------------------------------- request results

void COnlineVodPlayer::OnInit(int result, CHttpSimpleGet* request) {
    // A first part that has started well is enough for the start to be reported; its bytes may
    // still be coming.
    if (result != 0)
        OnRequestFailed(true, result, request);
    else if (m_bFirstPartPending && request == m_main_request.Get())
        EndFirstPart(0);
}

void COnlineVodPlayer::OnRequestFailed(bool init, int result, CHttpSimpleGet* request) {
    // A report from a request that is no longer one of the two current ones is ignored.
    const bool main = request == m_main_request.Get();
    if (!main && request != m_data_request.Get())
        return;
    const std::string url = request->GetURL();
    // Still in the index stage: a failure of the main request means there is no index, which ends
    // the start with that result.
    if (m_ps == PS_NONE) {
        if (main) {
            MX_WARNING_TRACE("COnlineVodPlayer::OnInit,CAN'T get file=" << url << " this=" << this);
            m_ps = PS_INIT;
            EndIndexStage(result);
        }
        return;
    }
    MX_WARNING_TRACE("COnlineVodPlayer::OnInit,CAN'T get file=" << url << ",nResult=" << result
                                                                << " this=" << this);
    if (main) {
        // Copied and cleared first, because both ways below can start the next part, which sets
        // the member anew.
        const std::string part = m_strDownloadingPart;
        m_strDownloadingPart.clear();
        if (!part.empty()) {
            // The request has spent its own retries: a part with bytes is over with what it
            // holds and plays out; one without is given up, as a missing segment is.
            const std::string path = request->GetSaveFile();
            struct stat st;
            // Bytes count only if the transfer broke off later on. A request that failed at its
            // start is given up whatever the file holds.
            if (!init && stat(path.c_str(), &st) == 0 && st.st_size > 0) {
                MX_WARNING_TRACE("COnlineVodPlayer::OnEnd, part cut short at "
                                 << st.st_size << " bytes, played as it stands,file=" << path
                                 << " this=" << this);
                PartFetched(path);
            } else {
                m_givenUp.insert(part);
                // Playing moves on only if it was waiting for this part. One that was fetched
                // ahead is just noted, and Play passes over it when its time comes.
                if (part == m_strDownloadFLV)
                    PartGivenUp(part);
            }
        }
        if (m_bFirstPartPending)
            EndFirstPart(result);
        return;
    }
    const std::string path = request->GetSaveFile();
    // Its page goes out without bytes rather than truncated.
    remove(path.c_str());
    m_completed.insert(path);
    const std::string name = path.compare(0, m_strCachePath.size(), m_strCachePath) == 0
                                 ? path.substr(m_strCachePath.size())
                                 : path;
    // The chat file named by the index can't be had, so the history is asked for in its place, if
    // one is wanted.
    if (!m_strChatFile.empty() && name == m_strChatFile && m_bChatHistory) {
        m_vodChat = nullptr;
        StartChatHistory();
    }
    StartNextData(false);
}

void COnlineVodPlayer::OnEnd(int result, CHttpSimpleGet* request) {
    if (result != 0) {
        OnRequestFailed(false, result, request);
        return;
    }
    const bool main = request == m_main_request.Get();
    if (!main && request != m_data_request.Get())
        return;
    const std::string path = request->GetSaveFile();
    m_completed.insert(path);
    MX_INFO_TRACE("COnlineVodPlayer::OnEnd,strFile=" << path << " this=" << this);
    // The index has arrived. GetXML either follows a redirect or ends the index stage.
    if (m_ps == PS_NONE) {
        if (main)
            GetXML(path);
        return;
    }
    if (main) {
        PartFetched(path);
        return;
    }
    // Such a file adds to the index itself, so it is read in now. The pending item is then looked
    // up again at the present time, since items may have been added before it.
    if (m_xmlReader.IsNotifyFile(path)) {
        m_xmlReader.NotifyFileDownload(path);
        if (m_pPendingItem && m_dwLastTagTimeStamp != 0)
            m_xmlReader.SetDataItemTimeStamp(m_dwLastTagTimeStamp, m_pPendingItem);
    }
    StartNextData(false);
}

// Takes a complete part, or one cut short that still has bytes. It keeps the fetching one step
// ahead and hands the part to playing if it is the one awaited.
void COnlineVodPlayer::PartFetched(const std::string& path) {
    m_completed.insert(path);
    // Cleared before the next part starts on the same request.
    m_strDownloadingPart.clear();
    // After the first part the second is fetched right away, whether or not Start has been called.
    if (m_nIndex == 0)
        Download(1);
    if ((m_ps == PS_PLAY || m_ps == PS_PAUSE) && !m_strDownloadFLV.empty()) {
        MX_INFO_TRACE("COnlineVodPlayer::OnEnd,m_strDownloadFLV="
                      << m_strDownloadFLV << ",strFlvFile=" << path << ",m_nIndex" << m_nIndex
                      << ",m_reader=" << static_cast<const void*>(m_reader.get())
                      << " this=" << this);
        if (path == m_strCachePath + m_strDownloadFLV) {
            // Opened before the name is cleared, and the next part is asked for after that, so
            // playing comes before fetching ahead.
            PartArrived(path);
            m_strDownloadFLV.clear();
            MX_INFO_TRACE("COnlineVodPlayer::OnEnd, will download next,m_reader="
                          << static_cast<const void*>(m_reader.get()) << " this=" << this);
            if (m_nIndex != 0)
                Download(m_nIndex + 1);
        } else {
            MX_INFO_TRACE("COnlineVodPlayer::OnEnd,will download waiting,m_nIndex="
                          << m_nIndex << " this=" << this);
            // Another part has ended while playing still waits. The index last asked for is
            // requested again, and clearing it first gets it past the test at the top of Download.
            const uint32_t n = m_nIndex;
            m_nIndex = kNone;
            Download(n);
        }
    }
}

// The chat history has been saved. Its messages become items of the index, so the pending one is
// dropped and looked up again at the last tag time.
void COnlineVodPlayer::OnChatGetEnd(const std::string& path) {
    m_xmlReader.NotifyFileDownload(path);
    if (m_pPendingItem) {
        m_pPendingItem = nullptr;
        if (m_dwLastTagTimeStamp != 0)
            m_xmlReader.SetDataItemTimeStamp(m_dwLastTagTimeStamp, m_pPendingItem);
    }
}

// ---------------------------------------------------------------- data items

uint32_t COnlineVodPlayer::DataChange(const CDataTimeStampPair& item, CFlvData& record) {
    // Callers tell three results apart: RV_OK for a record ready to go, RV_ERROR_FAILURE for a
    // page whose file isn't there yet, and any other error for an item to drop.
    if (!item.m_dataInfo) {
        MX_ASSERT(item.m_dataInfo);
        return RV_ERROR_WRONG_STATUS;
    }
    // Filled before the file is looked at, so that a page whose file will not come can still be
    // sent without bytes.
    record = CFlvData(item.m_dataInfo, item.m_dwStart);
    if (item.m_dataInfo->m_nDataType != DATA_PAGE)
        return RV_OK;
    if (!IsDownloaded(item.m_strFile)) {
        MX_INFO_TRACE("COnlineVodPlayer::DataChange,waiting file=" << item.m_strFile
                                                                   << " this=" << this);
        return RV_ERROR_FAILURE;
    }
    MX_INFO_TRACE("COnlineVodPlayer::DataChange,get file=" << item.m_strFile << " this=" << this);
    const std::string path = m_strCachePath + item.m_strFile;
    // The sink gets either the page's bytes or the path of its file, as chosen in Init.
    if (m_bPagesAsData)
        GetPageData(path, record);  // a file that is not there gives the page without bytes
    else
        record.m_pDataInfo->m_strInfo = path;
    return RV_OK;
}

// The payload is set only after the whole file has been read, so a failed read leaves the record
// without bytes and not with some of them.
uint32_t COnlineVodPlayer::GetPageData(const std::string& path, CFlvData& record) {
    std::string bytes;
    const RvResult rv = ReadWholeFile(path, bytes);
    if (rv == RV_ERROR_NOT_FOUND) {
        MX_INFO_TRACE("CLocalPlayback::GetPageData, can't find the swf file=" << path);
        return RV_ERROR_NOT_FOUND;
    }
    if (RV_FAILED(rv)) {
        MX_ASSERT(FALSE && "nRead == nLen");
        return rv;
    }
    record.SetPayload(bytes);
    return RV_OK;
}

// Builds the list on the first call after the index stage and gives the same one afterwards. The
// reader keeps it and frees it in the destructor, so the caller must not free it or use it after
// the reader is gone.
uint32_t COnlineVodPlayer::GetPageTimestampIndex(const CDocumentPageInfo*& pInfo,
                                                 unsigned int& count) {
    MX_INFO_TRACE("COnlineVodPlayer::GetPageTimestampIndex this=" << this);
    // Before the index is read there is no list to keep: an empty one would stay for good.
    if (!m_bPageIndexBuilt && m_ps != PS_NONE) {
        std::list<CDocumentInfo*> docs;
        std::list<CPageTimeStampPair> pages;
        m_xmlReader.GetDocs(docs);
        m_xmlReader.GetPageList(pages, 0);
        BuildPageTimestampIndex(docs, pages, m_pPageIndex, m_dwPageIndexNum);
        FreeDocumentList(docs);
        m_bPageIndexBuilt = true;
    }
    pInfo = m_pPageIndex;
    count = m_dwPageIndexNum;
    return RV_OK;
}

// This query and the two after it answer that they aren't implemented and leave their outputs
// unchanged.
uint32_t COnlineVodPlayer::QueryTimestamp(unsigned int, unsigned int&, unsigned int&) {
    return RV_ERROR_NOT_IMPLEMENTED;
}

uint32_t COnlineVodPlayer::QueryDocumentXML(std::string&, unsigned char) {
    return RV_ERROR_NOT_IMPLEMENTED;
}

uint32_t COnlineVodPlayer::GetPageAnnoByTimeStamp(unsigned int, std::list<CFlvData>&) {
    return RV_ERROR_NOT_IMPLEMENTED;
}

// ---------------------------------------------------------------- factory

IDFlvReader* CreateOnlineVodReader(IDFlvReaderSink* pSink, const std::string& strRequestFile,
                                   const std::string& strCachePath, unsigned char bIsMobile,
                                   unsigned char bDocBySWF, const std::string& strRecordId,
                                   unsigned char bIndexCached) {
    // The caller owns the reader returned. Null means that the index stage couldn't begin; a fault
    // found later, even in a cached index, comes through the sink's OnInit instead.
    COnlineVodPlayer* reader = new COnlineVodPlayer(bIndexCached);
    const RvResult rv =
        reader->InitPrepare(pSink, strRequestFile, strCachePath, bIsMobile, bDocBySWF, strRecordId);
    if (RV_FAILED(rv)) {
        delete reader;
        return nullptr;
    }
    return reader;
}
