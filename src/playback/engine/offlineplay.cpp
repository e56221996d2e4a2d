// The engine's life, its start and control, the reader's answers and the routing of records.
// URLs and the index fetch: offlineplayurl.cpp; the index: offlineplayindex.cpp; audio:
// offlineplayaudio.cpp; video: offlineplayvideo.cpp; data items: offlineplaydata.cpp.
#include "playback/engine/offlineplay.h"

#include <cstring>

#include <soundtouch/SoundTouch.h>

#include "base/log/log.h"
#include "base/thread/deferreddelete.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "base/util/util.h"
#include "media/codec/audiodecoder.h"
#include "media/codec/h264decoder.h"
#include "media/ucflvtag.h"
#include "playback/engine/offlineplayinternal.h"

using namespace offlineplay;

namespace {

constexpr uint32_t kFloodRecords = 100;        // a batch above this many media records is thinned
constexpr uint32_t kVideoParamDelayMs = 1000;  // a size from a data item waits this long

// Data items are not counted, so a batch rich in pages and annotations does not become a flood
// through them.
bool IsMediaKind(uint32_t kind) {
    return kind == kFlvTagAudio || kind == TAG_AVC_CONFIG || kind == TAG_VIDEO_KEY ||
           kind == TAG_VIDEO_INTER;
}

}  // namespace

// ---------------------------------------------------------------- sink holder

CFakeProxyVod* CFakeProxyVod::Instance() {
    static CFakeProxyVod holder;
    return &holder;
}

uint32_t CFakeProxyVod::SetSink(IOfflinePlayerSink* sink, COfflinePlay* player) {
    m_pSink = sink;
    m_pPlayer = player;
    return ++m_dwGeneration;
}

void CFakeProxyVod::ClearSink() {
    m_pSink = nullptr;
    m_pPlayer = nullptr;
    // Counting up here as well keeps old pictures out between playbacks: if a playback ran as 5,
    // ending it gives 6 and the next one gets 7, so a picture marked 5 matches neither.
    ++m_dwGeneration;
}

COfflinePlay* CFakeProxyVod::GetPlayer(uint32_t generation) const {
    return generation == m_dwGeneration && m_pSink ? m_pPlayer : nullptr;
}

namespace {

// A reader ended inside its own call into the player; it goes once that call has returned.
class CReaderEndMsg : public IMsg {
public:
    CReaderEndMsg(IDFlvReader* reader, ReaderDestroyer destroyer)
        : m_reader(reader), m_destroyer(destroyer) {}
    // A message that is dropped unhandled still gives the reader back. End clears the pointer, so
    // being handled and then deleted destroys it once.
    ~CReaderEndMsg() override { End(); }
    RvResult OnMsgHandled() override {
        End();
        return RV_OK;
    }

private:
    void End() {
        if (m_reader)
            m_destroyer(m_reader);
        m_reader = nullptr;
    }
    IDFlvReader* m_reader;
    ReaderDestroyer m_destroyer;
};

}  // namespace

// ---------------------------------------------------------------- life

COfflinePlay::COfflinePlay(const std::string& strAlbAddress, long long llSiteID, long long llUserID,
                           const std::string& strUserName, VideoRawType nVideoRawType,
                           AudioSampleSizeType nAudioType, unsigned char bIsMobile,
                           const std::string& strCachePath, unsigned char bDocBySWF,
                           unsigned char bWithChat, ServiceType nServiceType)
    : m_strAlbAddress(strAlbAddress),
      m_llSiteID(llSiteID),
      m_llUserID(llUserID),
      m_strUserName(strUserName),
      m_nVideoRawType(nVideoRawType),
      m_nAudioType(nAudioType),
      m_bIsMobile(bIsMobile),
      m_bDocBySWF(bDocBySWF),
      m_bWithChat(bWithChat),
      m_nServiceType(nServiceType),
      m_strCachePath(strCachePath),
      m_nPictureFormat(nVideoRawType >= 0 && nVideoRawType <= 5 ? nVideoRawType : -1),
      m_bPassThrough(nVideoRawType == kVideoRawPassThrough),
      m_nOutRate(GetAudioOutputFormat(nAudioType).rate),
      m_nOutChannels(GetAudioOutputFormat(nAudioType).channels),
      m_pSoundTouch(new soundtouch::SoundTouch()),
      m_pSubSoundTouch(new soundtouch::SoundTouch()) {
    MX_INFO_TRACE("COfflinePlay::COfflinePlay,nVideoRawType="
                  << nVideoRawType << ",nAudioType=" << nAudioType << ",bWithChat=" << bWithChat
                  << ",nServiceType=" << nServiceType << " this=" << this);
    CThreadWrapper* current =
        CThreadManager::Instance() ? CThreadManager::Instance()->GetCurrentThread() : nullptr;
    // The queue belongs to the thread that constructs the player. It stays null on a thread the
    // manager doesn't know, and DestroyReader then has no way to put off a deletion.
    m_pMsgQueue = current ? current->GetMsgQueue() : nullptr;
    if (!m_strCachePath.empty()) {
        // The rest of the engine can append file names directly because the slash is ensured here.
        if (m_strCachePath.back() != '/')
            m_strCachePath += '/';
        CUtilAPI::RemoveAllFiles(m_strCachePath, 0);
    }
}

COfflinePlay::~COfflinePlay() {
    // Another player may have set its own sink since; only the owner of the current generation may
    // clear it.
    if (CFakeProxyVod::Instance()->GetPlayer(m_dwGeneration) == this)
        CFakeProxyVod::Instance()->ClearSink();
    // The order matters: the reader goes first so that no new records arrive, then the decode
    // thread is stopped and joined, and only then are the decoders it could be using destroyed.
    DestroyReader();
    if (m_video_thread) {
        m_video_thread->Stop(nullptr);
        m_video_thread->Join();
        m_video_thread->Destory(0);
        m_video_thread = nullptr;
    }
    DestroyDecoders();
    m_pageBlocks.clear();
    m_xmlRequest = nullptr;
    m_retiredRequest = nullptr;
    if (!m_strPrivateFolder.empty())
        CUtilAPI::RemoveAllFiles(m_strPrivateFolder, 1);
    MX_INFO_TRACE("COfflinePlay::~COfflinePlay this=" << this);
}

// Deletes at once when no call that may reach the host is under way. Otherwise the player is cut
// off from the host here and handed to a message on this thread, which deletes it once the stack
// has unwound.
void COfflinePlay::Release(COfflinePlay* player) {
    if (!player)
        return;
    if (player->m_nCallDepth == 0) {
        delete player;
        return;
    }
    // The host let go of us from inside our call into it: the callers up the stack still use us.
    MX_INFO_TRACE(
        "COfflinePlay::Release, inside a call to the host, deleted later this=" << player);
    // The flag turns away later reader callbacks such as OnInit and OnStop, while the null sink
    // below makes a batch walk already in progress stop at its next record.
    player->m_bReleased = true;
    if (CFakeProxyVod::Instance()->GetPlayer(player->m_dwGeneration) == player)
        CFakeProxyVod::Instance()->ClearSink();
    player->m_pSink = nullptr;
    CThreadManager* manager = CThreadManager::Instance();
    CThreadWrapper* current = manager ? manager->GetCurrentThread() : nullptr;
    CMsgDelT<COfflinePlay>* msg = new CMsgDelT<COfflinePlay>(player);
    if (!current) {
        delete msg;  // no queue to wait on
        return;
    }
    msg->Launch(current);  // refused, the message is dropped and deletes the player now
}

void COfflinePlay::DestroyReader() {
    // Cleared before anything else because the decode thread reads this flag while the reader is
    // being taken down.
    m_bHaveReader = false;
    if (!m_flv_reader)
        return;
    IDFlvReader* reader = m_flv_reader;
    ReaderDestroyer destroyer = m_readerDestroyer;
    // The members are emptied before the destroyer runs, so that code reached from it finds no
    // reader and can't end the same one twice.
    m_flv_reader = nullptr;
    m_readerDestroyer = nullptr;
    // Lets a caller further up the stack notice that its reader has gone, even if a new one has
    // taken its place; OnStop compares this count before and after calling the host.
    ++m_dwReaderSerial;
    if (!destroyer)
        return;
    if (m_nReaderCallDepth == 0 || !m_pMsgQueue) {
        destroyer(reader);
        return;
    }
    // Ended from inside the reader's own call into us: it returns into itself first. Paused, its
    // timers stay quiet until the message deletes it.
    reader->Pause(1);
    m_pMsgQueue->Post(new CReaderEndMsg(reader, destroyer));
}

void COfflinePlay::DestroyDecoders() {
    if (m_pAudioDecoder)
        DestroyUniAudioDecode(m_pAudioDecoder);
    m_pAudioDecoder = nullptr;
    if (m_pSubAudioDecoder)
        DestroyUniAudioDecode(m_pSubAudioDecoder);
    m_pSubAudioDecoder = nullptr;
    // Only the video decoder needs the lock: the audio decoders stay on the host thread, but the
    // decode thread may be inside this one.
    CLockObjT<CMutexWrapper> lock(m_videoLock);
    if (m_pVideoDecoder)
        DestroyUniH264Decode(m_pVideoDecoder);
    m_pVideoDecoder = nullptr;
}

// ---------------------------------------------------------------- start

uint32_t COfflinePlay::Play(const std::string& strFileName, IOfflinePlayerSink* pSink,
                            unsigned char bPagesAsData, const std::string& strRecordID,
                            const std::string& strID, long long llHostid, unsigned char bAudioOnly,
                            const std::string& strCdnList) {
    MX_INFO_TRACE("COfflinePlay::Play,strFileName="
                  << strFileName << ",strRecordID=" << strRecordID << ",strID=" << strID
                  << ",bAudioOnly=" << bAudioOnly << " llHostid=" << llHostid
                  << " strCdnList=" << strCdnList << " this=" << this);
    // The second argument tells who is calling: false for calls from the host, true for calls from
    // the reader. It matters to DestroyReader, which puts off the deletion while a reader's call
    // is under way.
    CCallScope scope(this, false);
    m_dwFirstOpenAudioTime = m_dwFirstOpenVideoTime = get_tick_count();
    m_bCallBackOnInit = 0;
    // Playing the same name again changes nothing and keeps the running playback, along with its
    // sink. Stop and OnStop clear the stored name, after which it can be played afresh.
    if (strFileName == m_strLastUrl)
        return RV_OK;
    m_strLastUrl = strFileName;
    DestroyReader();
    if (strFileName.empty() || !pSink) {
        MX_ASSERT(!strFileName.empty() && pSink);
        return RV_ERROR_INVALID_ARG;
    }
    m_bAudioOnly = bAudioOnly;
    m_pSink = pSink;
    // The new generation also cuts off pictures still on their way from the previous playback.
    m_dwGeneration = CFakeProxyVod::Instance()->SetSink(pSink, this);
    m_bPagesAsData = bPagesAsData;
    m_llHostid = llHostid;
    m_bOnInitOK = m_bXmlParsed = m_bBuffering = 0;
    m_bFlvMode = 0;  // chosen again by this playback's index
    m_dwLastDocID = 0;
    m_dwSeekPos = 0;
    m_bDocBySWFInUse = m_bDocBySWF;
    // Each playback parses its own index.
    m_strXmlData.clear();
    // The scheme is looked for anywhere in the name, not just at its start; a name without either
    // one is opened as a local file.
    const bool online =
        (strFileName.size() > 6 && strFileName.find("http://") != std::string::npos) ||
        (strFileName.size() > 7 && strFileName.find("https://") != std::string::npos);
    if (online) {
        m_strRecordID = strRecordID;
        m_strID = strID;
        return PlayOnline(strFileName, strCdnList);
    }
    return PlayLocal(strFileName);
}

void COfflinePlay::ReportInitFailure(int nResult, bool bHaveVideo, unsigned int dwTotal) {
    if (m_bCallBackOnInit || !m_pSink)
        return;
    // Shared with CallBackOnInit, so one Play yields one OnInit, be it success or failure. It is
    // set before the call because a host that starts another playback from OnInit resets it, and
    // setting it afterwards would silence that playback's report.
    m_bCallBackOnInit = 1;
    m_pSink->OnInit(nResult, bHaveVideo, dwTotal, nullptr, 0, true);
}

// Takes the reader's answer about the recording. On success the decoders of the previous playback
// are replaced by ones that suit the sound type, and then the reader is started and the host told,
// both through CallBackOnInit.
void COfflinePlay::OnInit(int nResult, unsigned short audioNum, unsigned short videoNum,
                          unsigned short width, unsigned short height,
                          unsigned int dwTotalTimeStamp, const std::list<CDocumentInfo*>*,
                          FlvSoundType sound, FlvVideoCodec) {
    MX_INFO_TRACE("COfflinePlay::OnInit0,dwTotalTimeStamp="
                  << dwTotalTimeStamp << " nResult=" << nResult << " audioNum=" << audioNum
                  << " videoNum=" << videoNum << " width=" << width << " height=" << height
                  << " this=" << this);
    if (m_bReleased)
        return;
    CCallScope scope(this, true);
    if (nResult != 0) {
        ReportInitFailure(nResult, videoNum != 0, dwTotalTimeStamp);
        return;
    }
    DestroyDecoders();
    // Only sound types 10 and 11 are played: 10 is handled as AAC and 11 picks the other decoder
    // kind. For the rest the host gets a failure, and by then the old decoders are already gone.
    if (sound != FlvSoundType(10) && sound != FlvSoundType(11)) {
        ReportInitFailure(static_cast<int>(RV_ERROR_FAILURE), videoNum != 0, dwTotalTimeStamp);
        return;
    }
    m_bAudioAac = sound == FlvSoundType(10);
    m_pAudioDecoder = CreateUniAudioDecode(m_bAudioAac ? 0 : 1, m_nOutRate, m_nOutChannels);
    {
        CLockObjT<CMutexWrapper> lock(m_videoLock);
        m_pVideoDecoder = CreateUniH264Decode(m_nPictureFormat);
    }
    // The new decoder starts without a pending skip left over from a seek in the previous
    // playback.
    m_bSkipToKey = 0;
    // A reader that reports no length leaves the total already held in place.
    if (dwTotalTimeStamp != 0)
        m_dwTotalTime = dwTotalTimeStamp;
    MX_INFO_TRACE("COfflinePlay::OnInit1,audio type=" << static_cast<uint32_t>(sound)
                                                      << " this=" << this);
    m_bOnInitOK = 1;
    CallBackOnInit();
}

void COfflinePlay::CallBackOnInit() {
    // The reader is started ahead of the once-only test, so it runs even when the host has already
    // had its OnInit.
    if (m_flv_reader)
        m_flv_reader->Start(0, m_bAudioAac ? 1 : 0, 0);
    if (m_bCallBackOnInit || !m_pSink)
        return;
    const CDocumentPageInfo* pInfo = nullptr;
    unsigned int count = 0;
    // The page index is passed on as the reader gives it; without a reader the host gets a null
    // pointer and a count of 0.
    if (m_flv_reader)
        m_flv_reader->GetPageTimestampIndex(pInfo, count);
    m_bCallBackOnInit = 1;
    m_pSink->OnInit(0, m_bHasVideo != 0, m_dwTotalTime, pInfo, static_cast<int>(count),
                    m_bDocBySWFInUse != 0);
    // The host may have released the player from inside OnInit, which empties the sink.
    if (!m_pSink)
        return;
    // Height comes before width in this call, the reverse of the usual order.
    m_pSink->OnVideoParam(0, m_dwHeight, m_dwWidth, false);
    MX_INFO_TRACE("COfflinePlay::CallBackOnInit,OnVideoParam Width="
                  << m_dwWidth << " Height=" << m_dwHeight << " TotalTime=" << m_dwTotalTime
                  << " this=" << this);
}

// ---------------------------------------------------------------- control

uint32_t COfflinePlay::Pause() {
    MX_ASSERT_RETURN(m_flv_reader, RV_ERROR_FAILURE);
    return m_flv_reader->Pause(1);
}

uint32_t COfflinePlay::Resume() {
    MX_ASSERT_RETURN(m_flv_reader, RV_ERROR_FAILURE);
    return m_flv_reader->Pause(0);
}

uint32_t COfflinePlay::Stop() {
    MX_INFO_TRACE("COfflinePlay::Stop... this=" << this);
    if (CFakeProxyVod::Instance()->GetPlayer(m_dwGeneration) == this)
        CFakeProxyVod::Instance()->ClearSink();
    // Forgetting the name lets the same recording be played again.
    m_strLastUrl.clear();
    // The request is kept rather than dropped because Stop may be running inside that request's
    // own report. Storing it here lets go of the one retired before.
    m_retiredRequest = m_xmlRequest;
    m_xmlRequest = nullptr;
    if (!m_flv_reader)
        return RV_OK;
    // Stopped before it is destroyed, and its result is kept for the caller because the reader may
    // no longer exist afterwards.
    const uint32_t rv = m_flv_reader->Stop();
    DestroyReader();
    return rv;
}

// Works in two passes around the host's OnSeek. First the video frames leading up to the target
// are decoded without being shown, so that the decoder has its reference pictures; then the page
// and annotations in force at that time are handed out.
uint32_t COfflinePlay::Seek(unsigned int dwTimeStamp) {
    MX_ASSERT_RETURN(m_flv_reader, RV_ERROR_FAILURE);
    MX_INFO_TRACE("COfflinePlay::Seek1,dwTimeStamp=" << dwTimeStamp << " this=" << this);
    CCallScope scope(this, false);
    // Raised before the new frames go out, as frames from the old position may still be waiting
    // for the decode thread.
    if (m_video_thread)
        m_bSkipToKey = 1;
    unsigned int dwReal = 0;
    std::list<CFlvData> frames;
    const uint32_t rv = m_flv_reader->SkipByGetGroupVideo(dwTimeStamp, dwReal, frames);
    if (rv != RV_OK) {
        MX_INFO_TRACE("COfflinePlay::Seek1,rv=" << rv << " this=" << this);
        return rv;
    }
    // An empty list must not reach the batch walk, which would report it to the host as buffering.
    if (!frames.empty())
        OnPackage_i(frames, 0);
    // The host learns the position the reader actually reached, which may differ from the one it
    // asked for.
    if (m_pSink)
        m_pSink->OnSeek(dwReal);
    if (m_bReleased)
        return RV_OK;
    std::list<CFlvData> records;
    // The reader is tested again because the host may have stopped the playback in OnSeek. The
    // page is looked up by the requested time, not by the one reached.
    if (m_flv_reader && m_flv_reader->GetPageAnnoByTimeStamp(dwTimeStamp, records) == RV_OK &&
        !records.empty()) {
        // The restored page belongs to the document of its block: a page's bytes are looked up
        // under the last document opened, which before the seek may have been another one.
        for (const CFlvData& r : records) {
            // The cast gives null for data items of other kinds, so the first page block in the
            // list decides the document.
            if (const auto* block = dynamic_cast<const CPageBlockDataInfo*>(r.m_pDataInfo)) {
                m_dwLastDocID = block->m_dwFileHandle;
                break;
            }
        }
        OnPackage_i(records, 1);
    }
    m_dwSeekPos = dwReal;
    return RV_OK;
}

// Value 0 is normal speed and the higher ones are the changed speeds. Each change has to reach
// both the engine's own audio stretching and the reader's pace, or sound and records would drift
// apart.
uint32_t COfflinePlay::SpeedPlay(IOfflinePlayer::SpeedValue nValue) {
    MX_ASSERT_RETURN(m_flv_reader, RV_ERROR_FAILURE);
    if (nValue < 0 || nValue >= kSpeedCount) {
        MX_INFO_TRACE("COfflinePlay::SpeedPlay error speed:" << nValue << " this=" << this);
        return RV_ERROR_FAILURE;
    }
    const float factor = SpeedFactor(nValue);
    MX_INFO_TRACE("COfflinePlay::SpeedPlay speed:"
                  << nValue << " value:" << static_cast<double>(factor) << " this=" << this);
    if (nValue > 0) {
        // Asking for the speed already in use returns early, leaving the stretching under way
        // undisturbed.
        if (m_bSpeedUp && m_fSpeed == factor)
            return RV_OK;
        StartSpeed(factor);
        m_flv_reader->Speed(factor);
    } else if (m_bSpeedUp) {
        ClearSpeed();
        m_flv_reader->Speed(1.0f);
    }
    return RV_OK;
}

void COfflinePlay::OnStop(unsigned int dwTotalPlayedTimestamp) {
    // Done even for a released player, since it touches only the player's own members and not the
    // host.
    m_strLastUrl.clear();
    m_retiredRequest = m_xmlRequest;
    m_xmlRequest = nullptr;
    MX_INFO_TRACE("COfflinePlay::OnStop,dwTotalPlayedTimestamp=" << dwTotalPlayedTimestamp
                                                                 << " this=" << this);
    if (m_bReleased)
        return;
    CCallScope scope(this, true);
    // If the count is 3 here and the host calls Stop from its OnStop, DestroyReader makes it 4 and
    // the test below returns.
    const uint32_t serial = m_dwReaderSerial;
    if (m_pSink)
        m_pSink->OnStop();
    // The host may have released us, stopped, or played anew in its OnStop: then the reader that
    // ended is gone already, and another one is not ours to stop.
    if (m_bReleased || serial != m_dwReaderSerial)
        return;
    // The reader is only stopped here; it is destroyed by a later Stop or Play, or together with
    // the player.
    if (m_flv_reader)
        m_flv_reader->Stop();
    MX_INFO_TRACE("COfflinePlay::OnStop,over this=" << this);
}

void COfflinePlay::OnDocIndex(const CDocumentPageInfo* pInfo, unsigned int count) {
    MX_INFO_TRACE("COfflinePlay::OnDocIndex dwDocNum=" << count << " this=" << this);
    CCallScope scope(this, true);
    if (m_pSink)
        m_pSink->OnDocIndex(pInfo, static_cast<int>(count));
}

// Without a sink the reader is told the queue is empty.
int COfflinePlay::OnGetAudioQueueLen() {
    CCallScope scope(this, true);
    return m_pSink ? m_pSink->OnGetAudioQueueLen() : 0;
}

// ---------------------------------------------------------------- media

void COfflinePlay::OnPackage(const std::list<CFlvData>& records) {
    CCallScope scope(this, true);
    OnPackage_i(records, 1);
}

// Waiting and size reports go out before the records, then each record goes to the handler for its
// kind in the order the reader gave. Handlers may call the host, so the sink can vanish between
// two records.
void COfflinePlay::OnPackage_i(const std::list<CFlvData>& records, unsigned char bOutput) {
    if (!m_pSink)
        return;
    ReportBuffering(records.empty());
    ReportDelayedVideoParam(records);
    // Decided once for the whole batch, so that its audio and its frames are dropped together and
    // neither runs ahead of the other.
    const bool flood = IsFlood(records);
    uint32_t leadCount = 0;  // frames of a seek's lead-in so far
    for (const CFlvData& record : records) {
        if (!m_pSink)
            return;  // released from inside the host's call
        const std::string data = record.GetPayload();
        switch (static_cast<uint32_t>(record.m_type)) {  // kinds beyond the FLV tag types too
            case kFlvTagAudio:
                if (!flood && !data.empty())
                    HandleAudio(record.m_dwTimeStamp, data, bOutput, record.m_wSource);
                break;
            case kFlvTagData:
                // Data items have no decoder state to build up, so the silent lead-in of a seek
                // skips them.
                if (bOutput)
                    HandleData(record.m_dwTimeStamp, data, record.m_pDataInfo);
                break;
            case TAG_AVC_CONFIG:
                if (!data.empty() && !HandleVideoConfig(record.m_dwTimeStamp, data))
                    return;  // no decode thread: the rest of the batch cannot be shown
                break;
            case TAG_VIDEO_KEY:
            case TAG_VIDEO_INTER:
                // Key frames and the frames between them share one path; leadCount is passed by
                // reference so that it runs on across the batch.
                if (!flood && !data.empty())
                    HandleVideoFrame(record.m_dwTimeStamp, data, record.m_type == TAG_VIDEO_KEY,
                                     bOutput, leadCount);
                break;
            default:
                MX_ASSERT(FALSE);
        }
    }
}

// An empty batch means the reader waits for data; the first batch after it ends the wait.
void COfflinePlay::ReportBuffering(bool empty) {
    if (empty) {
        // Every empty batch sends OnBuffer(true) again, but the flag lets OnBuffer(false) out just
        // once per wait.
        m_bBuffering = 1;
        m_pSink->OnBuffer(true);
    } else if (m_bBuffering) {
        m_bBuffering = 0;
        m_pSink->OnBuffer(false);
    }
}

void COfflinePlay::ReportDelayedVideoParam(const std::list<CFlvData>& records) {
    // A stored time of 0 means that no size is waiting. One noted at tick 5000 is still held at
    // 6000 and goes out from 6001 on, but only when a batch arrives, so the real wait can be
    // longer.
    if (!m_pSink || m_dwLastOnVideoParamTime == 0 ||
        get_tick_count() - m_dwLastOnVideoParamTime <= kVideoParamDelayMs)
        return;
    const uint32_t ts = records.empty() ? 0 : records.front().m_dwTimeStamp;
    MX_INFO_TRACE("COfflinePlay::OnPackage_i OnVideoParam dwTimeStamp="
                  << ts << " Width=" << m_dwPendingWidth << " Height=" << m_dwPendingHeight
                  << " m_dwLastOnVideoParamTime=" << m_dwLastOnVideoParamTime << " this=" << this);
    // Cleared before the call, so that a waiting size is reported once and one noted during the
    // call is not wiped out.
    m_dwLastOnVideoParamTime = 0;
    m_pSink->OnVideoParam(ts, m_dwPendingHeight, m_dwPendingWidth, false);
}

// A batch of more records, and more media records, than the bound drops its audio and frames
// (the configuration and the data items stay).
bool COfflinePlay::IsFlood(const std::list<CFlvData>& records) const {
    uint32_t media = 0;
    for (const CFlvData& record : records)
        if (IsMediaKind(record.m_type))
            ++media;
    // Both counts must pass 100: 150 records with 90 of media are played in full, 150 with 101 of
    // media are thinned, and exactly 100 of media still plays.
    const bool flood = records.size() > kFloodRecords && media > kFloodRecords;
    if (flood)
        MX_INFO_TRACE(
            "COfflinePlay::OnPackage_i av data is too much within a short time and skip av "
            "datas.size="
            << static_cast<uint32_t>(records.size()) << " av size=" << media << " this=" << this);
    return flood;
}
