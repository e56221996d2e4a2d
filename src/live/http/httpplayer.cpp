// The HTTP-FLV live player: the object, the join and the leave, and the record segments learnt
// from "recordfiles" and fetched one at a time.
#include "live/http/httpplayer.h"

#include <tinyxml.h>

#include <cstdlib>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "base/util/util.h"
#include "live/player/conferencemessages.h"
#include "live/player/docpage.h"
#include "media/flvreader.h"
#include "media/h264convert.h"
#include "media/ucflvtag.h"

using namespace serverxml;

namespace {

constexpr unsigned kSegmentRetries = 10;
constexpr size_t kHistoryMax = 20;  // names remembered beyond this are forgotten, oldest first
constexpr uint32_t kRecordLateMs = 1000;
// In m_dwLastRecordTick and m_dwLastAudioTick this means no tick has been taken yet.
constexpr uint32_t kNone = 0xFFFFFFFFu;

}  // namespace

CHttpPlayer::CHttpPlayer(const CLivePlayerSettings& settings) : m_settings(settings) {
    m_ctl.SetViewer(settings.m_siteId, settings.m_userId, settings.m_userName);
    const int video = int(settings.m_videoType);
    // The video type selects one of three cases: 255 sets pass-through and leaves the kind at -1,
    // 0 to 5 is kept as the kind, and another value gives -1 without pass-through.
    m_bPassThrough = video == 255 ? 1 : 0;
    m_videoKind = video >= 0 && video <= 5 ? video : -1;
    m_pageDir = LivePageDir(settings.m_pageDir, m_bPrivatePageDir);
    LivePageDirEmpty(m_pageDir, false);
    ResetVar();
}

CHttpPlayer::~CHttpPlayer() {
    *m_alive = false;
    // Leave comes before the lists are emptied, so the decode thread has been joined and the
    // segment reader dropped by the time the packages are destroyed.
    Leave(0);
    // A list entry holds its package by plain pointer, so clearing a list without DestroyPackage
    // would leak the data. Entries not yet downloaded have no package.
    for (auto* list : {&flv_dowonload_list, &flv_play_list, &flv_history_list}) {
        for (CFlvInfo& info : *list)
            if (info.m_data)
                info.m_data->DestroyPackage();
        list->clear();
    }
    m_pageRequest = nullptr;
    if (m_bPrivatePageDir)
        LivePageDirEmpty(m_pageDir, true);
}

void CHttpPlayer::RegisterWrapper(CLivePlayerWrapper* wrapper, std::string& connectSvr,
                                  std::string& topSvr, uint8_t bFailover, UserStatus& status) {
    m_ctl.RegisterWrapper(wrapper, connectSvr, topSvr, bFailover, status);
}

int CHttpPlayer::Join(IRtmpPlayerSink* sink, ServiceType type, const std::string& confId,
                      const std::string& confName, const std::string& userData, uint8_t,
                      RateValue) {
    // RegisterWrapper has to come before Join. A call refused here has changed nothing.
    if (!sink || !m_ctl.GetWrapper() || confId.empty())
        return int(RV_ERROR_FAILURE);
    m_pSink = sink;
    m_confName = LiveUrlEncode(confName);
    // A decode thread left from an earlier Join is used again. If a new one cannot be created, the
    // sink is dropped too, so the player does not hold on to a caller whose join failed.
    if (!m_pDecodeThread &&
        RV_FAILED(CThreadManager::Instance()->CreateTaskThread(m_pDecodeThread, false))) {
        MX_ERROR_TRACE("CHttpPlayer::Join CreateTaskThread error ");
        m_pDecodeThread = nullptr;
        m_pSink = nullptr;
        return int(RV_ERROR_FAILURE);
    }
    m_annoRequest = CreateHttpRequest();
    m_bAnnoStarted = false;
    // The play timer stays off until OnControlJoined schedules it; opening the channel alone
    // starts no playback.
    m_playTimer.Cancel();
    return m_ctl.Open(confId, uint32_t(type), userData);
}

int CHttpPlayer::Leave(int) {
    MX_INFO_TRACE("CHttpPlayer::Leave");
    // The order matters: the timer goes first so that no new play tick comes in, then the thread
    // is stopped and joined, and only then are the decoders it may be using destroyed.
    m_playTimer.Cancel();
    if (m_pDecodeThread) {
        m_pDecodeThread->Stop(nullptr);
        m_pDecodeThread->Join(0xFFFFFFFFu);
        m_pDecodeThread->Destory(0);
        m_pDecodeThread = nullptr;
    }
    DestroyDecoders();
    DropSegmentReader();
    {
        CLockObjT<CMutexWrapper> guard(m_pictureLock);
        // Swapping with an empty string gives the picture's memory back, where clear() would
        // usually keep the capacity.
        std::string().swap(m_picture);
        m_dwPictureLen = 0;
    }
    m_bPictureReady = 0;
    m_shareRequest = nullptr;
    m_bShareBusy = false;
    m_annoRequest = nullptr;
    m_pSink = nullptr;
    m_ctl.Leave();  // the status back to the wrapper, which is forgotten
    // Must follow m_ctl.Leave(), because ResetVar also resets the control object, whose status has
    // to reach the wrapper first.
    ResetVar();
    return 0;
}

// Puts the state of one session back to its start values, for the constructor and for Leave. The
// viewer settings and the segment lists are not touched here.
void CHttpPlayer::ResetVar() {
    m_media.ReopenAudio(false);
    m_dwPubAskId = 0;
    m_bVideoOffReported = 1;
    m_bPausedReported = 1;
    m_bFirstPlayPending = 1;
    m_bNoAudio = m_bNoVideo = 0;
    // HandleRecordFiles builds the base URL only while it is empty, so clearing it makes the next
    // session work out its own.
    m_strBaseUrl.clear();
    // The request and its busy flag are reset together. A flag left true without a request would
    // keep HandleRecordFiles from starting another download.
    m_segRequest = nullptr;
    m_bSegBusy = false;
    m_pageRequest = nullptr;
    m_bPageBusy = false;
    m_dwStatusPrintTick = 0;
    m_audioType = 0;
    m_dwLastRecordTick = kNone;
    m_dwLastRecordDuration = 0;
    m_bAudioFlowing = 1;
    m_dwLastAudioTick = kNone;
    m_bGopCacheOn = 0;
    m_gopCache.clear();
    m_ctl.Reset();
}

int CHttpPlayer::ChatToAll(const std::string& text, const std::string& richText) {
    return m_ctl.ChatToAll(text, richText);
}

int CHttpPlayer::Chat(const std::string& text, const std::string& richText, uint32_t receiver) {
    return m_ctl.Chat(text, richText, receiver);
}

int CHttpPlayer::Question(const std::string& questionId, const std::string& text) {
    return m_ctl.Question(questionId, text);
}

int CHttpPlayer::VoteSubmit(const std::string& xml) {
    return m_ctl.VoteSubmit(xml);
}

int CHttpPlayer::HandleInvite(uint32_t type, uint8_t accept) {
    return m_ctl.HandleInvite(type, accept);
}

int CHttpPlayer::HandleRollCall(uint8_t answer) {
    return m_ctl.HandleRollCall(answer);
}

int CHttpPlayer::HandUp(uint8_t up) {
    return m_ctl.HandUp(up);
}

int CHttpPlayer::StartSpeaker(uint8_t start, uint32_t avType) {
    // Only a real change of state gets through. A second start would otherwise save the muted
    // value as the old one, and the broadcast would stay silent after the viewer stops speaking.
    if (start && !m_bIsSpeaker) {
        m_bSavedNoAudio = m_bNoAudio;
        m_bIsSpeaker = 1;
        m_bNoAudio = 1;  // the broadcast's audio is muted while the viewer speaks
    } else if (!start && m_bIsSpeaker) {
        m_bIsSpeaker = 0;
        m_bNoAudio = m_bSavedNoAudio;
    } else {
        return 0;
    }
    m_ctl.SetSpeaking(start, avType);
    return 0;
}

int CHttpPlayer::GetAudioType(uint8_t& type) {
    // Outside ST_PLAYING the call fails and leaves `type` as it was; while playing, the answer is
    // 0.
    if (m_ctl.GetPlayStatus() != CLiveControl::ST_PLAYING)
        return int(RV_ERROR_FAILURE);
    type = 0;
    return 0;
}

void CHttpPlayer::OnTimer(CTimerWrapper* timer) {
    if (timer == &m_playTimer)
        OnPlayTimer();
}

void CHttpPlayer::OnRequestEnd(int result, IHttpRequest* request, CDataPackage& body) {
    if (result == 1)
        return;  // a piece of a streamed body: these requests take theirs whole
    // The report is matched by request pointer, so one from a request that has since been released
    // or replaced finds no match and is dropped. The null test keeps an empty member from
    // matching.
    if (request && request == m_segRequest.Get())
        OnSegmentEnd(result, body);
    else if (request && request == m_pageRequest.Get())
        OnPageEnd(result, body);
    else if (request && request == m_annoRequest.Get())
        OnAnnoEnd(result, body);
    else if (request && request == m_shareRequest.Get())
        OnShareEnd(result, body);
}

// --- the channel's host

void CHttpPlayer::OnControlText(const std::string& text) {
    TiXmlDocument doc;
    const TiXmlElement* first = ParseServerXml(doc, text) ? doc.FirstChildElement() : nullptr;
    if (!first) {
        MX_WARNING_TRACE(
            "CHttpPlayer::OnReceive XML get FirstChildElement fail,data:" << LiveLogText(text));
        return;
    }
    // A text may hold several top-level elements. The sink is tested before each one because
    // handling an element can lead to Leave, which clears it.
    for (const TiXmlElement* e = first; e && m_pSink; e = e->NextSiblingElement())
        HandleXmlData(text, e, kNone);
}

bool CHttpPlayer::HasMediaToPlay() {
    // Segments still downloading count too: the end of the broadcast waits for the last one.
    return m_reader || !flv_play_list.empty() || !flv_dowonload_list.empty();
}

void CHttpPlayer::OnControlReconnect() {
    // The request is released before the queue is emptied, so the interrupted download cannot be
    // reported against a later entry. Segments already in flv_play_list stay and can still be
    // played.
    m_segRequest = nullptr;
    m_bSegBusy = false;
    for (CFlvInfo& info : flv_dowonload_list)
        if (info.m_data)
            info.m_data->DestroyPackage();
    flv_dowonload_list.clear();
}

void CHttpPlayer::OnControlJoined() {
    m_playTimer.Cancel();
    m_playTimer.Schedule(this, LiveMillis(LiveTimes().m_playTickMs), 0);
}

void CHttpPlayer::HandleJoinResult(const TiXmlElement& module) {
    // A join result counts only while the channel is opened and waiting for it; a repeated or late
    // one is logged and ignored.
    if (m_ctl.GetPlayStatus() != CLiveControl::ST_OPENED) {
        MX_WARNING_TRACE(
            "CHttpPlayer::HandleXmlData module open error play status:" << m_ctl.GetPlayStatus());
        return;
    }
    const TiXmlElement* join = module.FirstChildElement("JoinResult");
    // Stands in for a missing JoinResult element, so that case takes the same refusal path as a
    // result other than "0".
    static const TiXmlElement kEmpty("JoinResult");
    const TiXmlElement& j = join ? *join : kEmpty;
    if (Attr(j, "result") != "0") {
        MX_WARNING_TRACE("CHttpPlayer::HandleXmlData join fail result=" << Attr(j, "result"));
        m_ctl.JoinRefused();
        return;
    }
    // The session has to be set first, since the play command below reads it back through
    // GetSessionId.
    m_ctl.SetSession(Attr(j, "sessionid"), DecU32(Attr(j, "userid")));
    const std::string streamUrl = Attr(j, "streamurl");
    const size_t at = streamUrl.find("record.xml");
    // Keeps the folder part only: "live/abc/record.xml" gives "live/abc/", which later becomes the
    // end of the base URL.
    if (at != std::string::npos)
        m_strStreamPath = streamUrl.substr(0, at);
    m_ctl.JoinAccepted("play/" + LiveQueryValue(m_ctl.GetConfId()) +
                           "?sessionid=" + LiveQueryValue(m_ctl.GetSessionId()),
                       true);
}

// --- segments

void CHttpPlayer::HandleRecordFiles(const std::string& text, const TiXmlElement& module) {
    const TiXmlElement* files = module.FirstChildElement("recordfiles");
    if (!files) {
        MX_WARNING_TRACE("CHttpPlayer::HandleXmlData module recordfiles get recordfiles fail,data:"
                         << LiveLogText(text));
        return;
    }
    const std::string url = Attr(*files, "url");
    for (const TiXmlElement* r = files->FirstChildElement("record"); r;
         r = r->NextSiblingElement("record")) {
        const uint32_t now = get_tick_count();
        // Only logs a late record. The signed difference stays right when the tick counter wraps.
        // With the last record at tick 1000 and a duration of 5000, the limit is 7000, so a record
        // at 7500 is reported and one at 6900 is not.
        if (m_dwLastRecordTick != kNone &&
            int32_t(now - (m_dwLastRecordTick + m_dwLastRecordDuration + kRecordLateMs)) > 0)
            MX_INFO_TRACE(
                "CHttpPlayer::HandleXmlData recv record flv diff time is too big diff "
                "time="
                << (now - m_dwLastRecordTick));
        m_dwLastRecordTick = now;
        m_dwLastRecordDuration = DecU32(Attr(*r, "duration"));
        const std::string status = Attr(*r, "status");
        // A closing record is not skipped: it marks the leave as normal and is then queued like
        // the others if its name is new.
        if (status == "close")
            m_ctl.SetLeaveNormal();
        // Built once, from the first record, and kept for the session; later `url` attributes are
        // not used. With a url "U" and top server "host:8080" the port is cut off and the result
        // is "U/host" plus the stream path. Without a url the connect server is used, unchanged.
        if (m_strBaseUrl.empty()) {
            if (!url.empty()) {
                std::string top = m_ctl.GetTopSvr();
                const size_t colon = top.rfind(':');
                if (colon != std::string::npos)
                    top.resize(colon);
                m_strBaseUrl = url + (url.back() == '/' ? "" : "/") + top;
            } else {
                m_strBaseUrl = "http://" + m_ctl.GetConnectSvr();
            }
            m_strBaseUrl += m_strStreamPath;
        }
        const std::string name = Attr(*r, "name");
        bool known = false;
        for (const CFlvInfo& h : flv_history_list)
            if (h.m_name == name) {
                known = true;
                break;
            }
        // Trimming comes before the push below, so the list can hold 21 names for a moment longer
        // than the limit suggests: 21 are cut to 20, then one is added. It runs for known names
        // too.
        if (flv_history_list.size() > kHistoryMax)
            flv_history_list.pop_front();
        if (known)
            continue;
        CFlvInfo info;
        info.m_url = m_strBaseUrl + name;
        info.m_name = name;
        info.m_bPause = status == "pause" ? 1 : 0;
        info.m_fileSize = DecU32(Attr(*r, "filesize"));
        info.m_duration = m_dwLastRecordDuration;
        MX_INFO_TRACE("CHttpPlayer::HandleXmlData record name="
                      << LiveLogText(name) << " newstream=" << Attr(*r, "newstream"));
        flv_dowonload_list.push_back(info);
        // The history gets its own copy before any data is fetched. OnSegmentEnd sets m_data only
        // on the entry that moves to the play list, so the two never share a package.
        flv_history_list.push_back(info);
        // While a download is running, queueing is enough, because OnSegmentEnd goes on with the
        // next entry. If no request can be created, the entry stays queued and the next new record
        // tries again.
        if (!m_bSegBusy) {
            if (!m_segRequest.Get())
                m_segRequest = NewRequest();
            if (!m_segRequest.Get()) {
                MX_ERROR_TRACE("CHttpPlayer::HandleXmlData CreateHttpRequest dowonload flv error");
                continue;
            }
            StartSegmentDownload();
        }
    }
}

void CHttpPlayer::StartSegmentDownload() {
    // A URL the request refuses counts as a failed download: the next one is tried.
    while (!flv_dowonload_list.empty()) {
        const std::string url = flv_dowonload_list.front().m_url;
        // The entry stays at the front while it downloads. OnSegmentEnd takes it from there, and
        // HasMediaToPlay still counts it.
        if (RV_SUCCEEDED(m_segRequest->Get(url, this, kSegmentRetries, 0))) {
            m_bSegBusy = true;
            return;
        }
        MX_WARNING_TRACE("CHttpPlayer::OnRequestEnd, http request flv file failed, code = "
                         << "refused url: " << LiveLogText(url));
        flv_dowonload_list.pop_front();
    }
    m_bSegBusy = false;
}

void CHttpPlayer::OnSegmentEnd(int result, CDataPackage& body) {
    m_bSegBusy = false;
    if (flv_dowonload_list.empty())
        return;
    CFlvInfo info = flv_dowonload_list.front();
    flv_dowonload_list.pop_front();
    if (result == 0) {
        const uint32_t len = body.GetPackageLength();
        // A size that differs from the announced one is only logged; the segment is played all the
        // same.
        if (len != info.m_fileSize)
            MX_WARNING_TRACE("CHttpPlayer::OnRequestEnd dowonload flv file size error url: "
                             << LiveLogText(info.m_url) << " size=" << len
                             << " filesize=" << info.m_fileSize);
        else
            MX_INFO_TRACE(
                "CHttpPlayer::OnRequestEnd dowonload flv ok url: " << LiveLogText(info.m_url));
        // The duplicate belongs to the play list entry, and whoever removes that entry has to
        // destroy it. A failed download is not queued again, so playback goes on with the next
        // segment.
        info.m_data = body.DuplicatePackage();
        flv_play_list.push_back(info);
    } else {
        MX_WARNING_TRACE("CHttpPlayer::OnRequestEnd, http request flv file failed, code = "
                         << result << " url: " << LiveLogText(info.m_url));
    }
    // The request is kept for the next segment: it may not be released inside its own report.
    StartSegmentDownload();
}

IHttpRequest* CHttpPlayer::NewRequest() {
    // Offline, the null result makes HandleRecordFiles leave its entries in the queue, where they
    // can be inspected.
    return m_bOffline ? nullptr : CreateHttpRequest();
}

void CHttpPlayer::FeedForTest(IRtmpPlayerSink* sink, const std::string& text, bool scriptTag) {
    m_bOffline = true;  // what the text asks to download stays queued
    m_pSink = sink;
    // HandleJoinResult accepts a result only in this status, so it is set before the text is fed.
    m_ctl.SetPlayStatus(CLiveControl::ST_OPENED);
    if (scriptTag) {
        // DONT_DELETE because the bytes belong to `text`, which outlives the package.
        CDataPackage data(uint32_t(text.size()), text.data(), CDataPackage::DONT_DELETE,
                          uint32_t(text.size()));
        HandleFlvData(FLV_TAG_SCRIPT, data, 0);
    } else {
        OnControlText(text);
    }
    m_pSink = nullptr;
}

ILivePlayer* MakeHttpPlayer(const CLivePlayerSettings& settings) {
    // The caller owns the returned player.
    return new CHttpPlayer(settings);
}
