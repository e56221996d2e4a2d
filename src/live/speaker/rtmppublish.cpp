/*
 * Drives a speaker from set-up to teardown as a state machine around m_publishstatus. Start either
 * pings for a server address or uses the one it has, then Connect2RtmpSvr, OnConnect, OnPublish
 * and OnPlay each check the expected status, issue the next request and advance it. One timer
 * serves first as the set-up deadline and then as the running tick, where OnTimer also carries out
 * the clean-up or reconnection that other handlers only mark by status. Results go to the
 * registered wrapper if there is one, otherwise to the sink. Stop returns everything to
 * PUBLISH_STATUS_NONE, the only status Start accepts.
 */
#include "live/speaker/rtmppublish.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "base/log/log.h"
#include "base/thread/deferreddelete.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "base/util/util.h"
#include "live/player/liveplayerwrapper.h"
#include "live/speaker/rtmppublishparts.h"
#include "media/codec/audioencoder.h"
#include "media/codec/h264encoder.h"
#include "media/h264convert.h"

namespace {
// One set for all speakers in the process. A changed setupMs or tickMs takes effect at the next
// ArmTimer, a changed statusMs at the next tick.
CRtmpPublishTimes g_times;

// Protocol texts are formatted into 1024-byte buffers: at most 1023 characters go out.
constexpr size_t kMaxUrl = 1023;

// Translates the camera's format number into the encoder's own numbering, which follows no
// formula: 3 becomes 12 and 5 becomes 22. An unlisted type gives -1.
int32_t EncoderFormatOf(VideoRawType cameraType) {
    switch (cameraType) {
        case 0:
            return 0;
        case 1:
            return 3;
        case 2:
            return 1;
        case 3:
            return 12;
        case 4:
            return 6;
        case 5:
            return 22;
        case 6:
            return 16;
        default:
            return -1;
    }
}

// Host part of a server address: no scheme, no port.
std::string HostOf(const std::string& server) {
    std::string host = server;
    const size_t scheme = host.find("://");
    if (scheme != std::string::npos)
        host.erase(0, scheme + 3);
    const size_t colon = host.find(':');
    if (colon != std::string::npos)
        host.erase(colon);
    return host;
}

std::string UrlEncoded(const std::string& text) {
    std::string out;
    CUtilAPI::URLEncode(reinterpret_cast<const uint8_t*>(text.data()), uint32_t(text.size()), out);
    return out;
}
}  // namespace

void CRtmpPublish::SetTimesForTest(const CRtmpPublishTimes& times) {
    g_times = times;
}

CRtmpPublishTimes CRtmpPublish::Times() {
    return g_times;
}

// Must run on the thread that will own the speaker, as the current thread is remembered in
// m_thread. A playType outside 0 to 5 is stored as -1.
CRtmpPublish::CRtmpPublish(const std::string& albAddr, const std::string& serverAddr,
                           int64_t siteId, int64_t userId, const std::string& userName,
                           ServiceType serviceType, const std::string& confId,
                           const std::string& confName, const std::string& userAppData,
                           VideoRawType playType, uint8_t bIsAac, AudioSampleSizeType sampleType,
                           VideoRawType cameraType)
    : m_strAlbAddr(albAddr),
      m_strServerAddr(serverAddr),
      m_siteId(siteId),
      m_userId(userId),
      m_userName(userName),
      m_serviceType(serviceType),
      m_confId(confId),
      m_confName(confName),
      m_userAppData(userAppData),
      m_videoPlayType(playType >= 0 && playType <= 5 ? playType : -1),
      m_bIsAac(bIsAac),
      m_VideoTypeSend(cameraType),
      m_inPixFormat(EncoderFormatOf(cameraType)),
      m_mixer(new CodecUtil) {
    // The speaker's own table: 2 and 6 are 44100 Hz here, unlike the live players.
    static const uint32_t kRates[8][2] = {{16000, 1}, {32000, 1}, {44100, 1}, {48000, 1},
                                          {16000, 2}, {32000, 2}, {44100, 2}, {48000, 2}};
    // An out-of-range type falls back to row 0, 16000 Hz mono, so the table index is always valid;
    // type 6 selects 44100 Hz stereo.
    const int idx = sampleType >= 1 && sampleType <= 7 ? sampleType : 0;
    m_outRate = kRates[idx][0];
    m_outChannels = kRates[idx][1];
    CThreadManager* mgr = CThreadManager::Instance();
    m_thread = mgr ? mgr->GetCurrentThread() : nullptr;
}

CRtmpPublish::~CRtmpPublish() {
    // The session and the timer hold this object as their sink, so both must be shut down before
    // the members go. Repeating an earlier Stop does no harm, since released pointers are null by
    // then.
    Stop();
}

// Call it on the speaker's thread: Stop runs at once and joins the encode threads, while only the
// delete waits for the timer queue. Null is accepted.
void CRtmpPublish::DestroyLater(CRtmpPublish* speaker) {
    if (!speaker)
        return;
    speaker->Stop();
    // A one-shot node is off the queue before it runs, so the handler may free itself.
    struct CDeleteLater : ITimerHandler {
        CRtmpPublish* speaker = nullptr;
        void OnTimeout(const CTimeValueWrapper&, void*) override {
            delete speaker;
            delete this;
        }
    };
    auto* later = new CDeleteLater;
    later->speaker = speaker;
    CThreadManager* mgr = CThreadManager::Instance();
    CThreadWrapper* thread = mgr ? mgr->GetCurrentThread() : nullptr;
    CTimerQueueBase* queue = thread ? thread->GetTimerQueue() : nullptr;
    // Without a queue, or if scheduling fails, no timeout will come, so both objects are deleted
    // here, and the speaker is then gone before this call returns.
    if (!queue || RV_FAILED(queue->Schedule(later, nullptr, CTimeValueWrapper::s_zero, 1))) {
        delete speaker;
        delete later;
    }
}

// Has to precede each Start that should report to the wrapper, because Stop clears m_pWrapper. A
// non-empty address also makes Start skip the ping.
void CRtmpPublish::RegisterWrapper(IRtmpPublishOwner* wrapper, const std::string& serverAddr) {
    m_pWrapper = wrapper;
    m_strServerAddr = serverAddr;
}

// Like the video flag, this one is not reset by Stop and so still holds after the next Start.
int CRtmpPublish::CloseAudio(uint8_t close) {
    m_bCloseAudio = close;
    return 0;
}

int CRtmpPublish::CloseVideo(uint8_t close) {
    m_bCloseVideo = close;
    return 0;
}

// Returning 0 means only that set-up has begun; its outcome arrives through OnPublishInit. avType
// is 1 for audio, 2 for video and 3 for both.
int CRtmpPublish::Start(IMxRtmpPublishSink* sink, uint32_t avType) {
    if (m_publishstatus != PUBLISH_STATUS_NONE) {
        MX_ERROR_TRACE(
            "CRtmpPublish::Start Status is error :not PUBLISH_STATUS_NONE,m_publishstatus="
            << m_publishstatus.load());
        return RV_ERROR_FAILURE;
    }
    if (!sink || avType < 1 || avType > 3)
        return RV_ERROR_FAILURE;
    m_dwAVType = avType;
    // The error returns below do not call Stop, so an encoder from a failed earlier Start may
    // still be here.
    if (m_audioEncoder)
        DestroyAudioEncode(m_audioEncoder);
    // No AAC encoder exists: an AAC conference cannot be spoken in.
    m_audioEncoder = CreateAudioEncode(m_bIsAac, m_bIsAac ? 44100 : 16000);
    if (!m_audioEncoder) {
        MX_ERROR_TRACE("CRtmpPublish::Start CreateAudioEncode error");
        return RV_ERROR_FAILURE;
    }
    m_audioBlockBytes = m_bIsAac ? 8192 : 1920;
    m_audioBacklog.clear();
    if (m_strServerAddr.empty() && m_strAlbAddr.empty()) {
        MX_ERROR_TRACE("CRtmpPublish::Start m_strServerAddr and  m_strAlbAddr are all null");
        return RV_ERROR_INVALID_ARG;
    }
    m_pSink = sink;
    CThreadManager* mgr = CThreadManager::Instance();
    // A thread left by a Start that failed later on is reused instead of created twice. Stop ends
    // it in either case.
    if (!m_audioThread && (!mgr || RV_FAILED(mgr->CreateTaskThread(
                                       m_audioThread, false, CThreadManager::TF_JOINABLE, -1)))) {
        MX_ERROR_TRACE("CRtmpPublish::Start Audio CreateTaskThread error ");
        m_audioThread = nullptr;
        return RV_ERROR_FAILURE;
    }
    if (!m_videoThread && (!mgr || RV_FAILED(mgr->CreateTaskThread(
                                       m_videoThread, false, CThreadManager::TF_JOINABLE, -1)))) {
        MX_ERROR_TRACE("CRtmpPublish::Start Video CreateTaskThread error ");
        m_videoThread = nullptr;
        return RV_ERROR_FAILURE;
    }
    // A fresh token for each Start: work that holds the token of an earlier run finds it expired,
    // even though the speaker object is the same.
    m_alive = std::make_shared<CAlive>(this);
    // Restarting the measure here keeps idle time before this Start out of the first frame rate.
    m_lastStatusTick = get_tick_count();
    m_framesSinceStatus = 0;
    if (!m_strServerAddr.empty()) {
        m_publishstatus = PUBLISH_STATUS_CONNECT_KNOWN;
        Connect2RtmpSvr();
    } else {
        m_publishstatus = PUBLISH_STATUS_PING;
        Ping();
    }
    // The steps up to OnPlay do not rearm the timer, so ping, connect, publish and play share this
    // one period, 10000 ms by default.
    ArmTimer(g_times.setupMs);
    return 0;
}

// May be called in any status and more than once. Address, failover flag and close flags survive
// it, so a later Start reuses a server address that a ping obtained.
int CRtmpPublish::Stop() {
    m_timer.Cancel();
    m_timerMs = 0;
    // Set before the teardown so that session events and ping replies fail their status checks
    // from here on.
    m_publishstatus = PUBLISH_STATUS_NONE;
    m_alive.reset();  // messages still on their way find no speaker
    if (m_session) {
        m_session->Stop();
        m_session = nullptr;
    }
    // The encoders are used on these threads, so both threads must be joined before the encoders
    // are destroyed below.
    for (CThreadWrapper** t : {&m_audioThread, &m_videoThread}) {
        if (*t) {
            (*t)->Stop(nullptr);
            (*t)->Join();
            (*t)->Destory(0);
            *t = nullptr;
        }
    }
    m_audioSendBuffer.clear();
    if (m_audioEncoder) {
        DestroyAudioEncode(m_audioEncoder);
        m_audioEncoder = nullptr;
    }
    if (m_videoEncoder) {
        DestroyUniH264Enecode(m_videoEncoder);
        m_videoEncoder = nullptr;
    }
    m_encWidth = m_encHeight = 0;
    m_lastConfigMade.clear();
    m_lastConfigSent.clear();
    m_passThrough.reset();
    m_forcedKeyYet = false;
    m_audioCounter = m_videoCounter = 0;
    m_pingRequest = nullptr;
    // OnTimer copies both report targets before it calls Stop, since they are lost here.
    m_pWrapper = nullptr;
    m_pSink = nullptr;
    DropSendQueues();
    ClearChannels();
    return 0;
}

void CRtmpPublish::ArmTimer(uint32_t ms) {
    m_timer.Cancel();
    m_timerMs = ms;
    // Splits milliseconds into seconds and microseconds: 10000 gives (10, 0) and 40 gives (0,
    // 40000).
    m_timer.Schedule(this, CTimeValueWrapper(ms / 1000, (ms % 1000) * 1000));
}

std::string CRtmpPublish::QueryPart(const std::string& text) const {
    return LiveQueryValue(text);
}

// Asks the address service which RTMP server to use; the reply comes to OnRequestEnd. If no
// request object can be created, the status stays PUBLISH_STATUS_PING and the set-up timer reports
// the failure.
void CRtmpPublish::Ping() {
    std::string url = m_strAlbAddr;
    if (url.empty() || url.back() != '/')
        url += "/";
    char query[kMaxUrl + 1];
    snprintf(query, sizeof query,
             "albcmd/ping?siteid=%llu&confid=%s&servicetype=%d&userid=%llu&confname=%s&failover=%"
             "s&public=true",
             static_cast<unsigned long long>(m_siteId), QueryPart(m_confId).c_str(),
             int(m_serviceType), static_cast<unsigned long long>(m_userId), m_confName.c_str(),
             m_bFailover ? "true" : "false");
    url += query;
    if (!m_pingRequest)
        m_pingRequest = CreateHttpRequest();
    if (m_pingRequest)
        m_pingRequest->Get(url, this, 1, 0);
    MX_INFO_TRACE("CRtmpPublish::Ping,url=" << url);
}

void CRtmpPublish::OnRequestEnd(int result, IHttpRequest* request, CDataPackage& body) {
    // Drops replies that come after Stop, which clears m_pingRequest, or after the speaker has
    // left the ping step.
    if (request != m_pingRequest.Get() || m_publishstatus != PUBLISH_STATUS_PING)
        return;
    if (result == 1)
        return;  // a piece; the whole reply follows
    if (result != 0) {
        // The 10 s timer ends the wait.
        MX_WARNING_TRACE("CRtmpPublish::OnRequestEnd, http request failed, code = " << result);
        return;
    }
    const std::string text = body.FlattenPackage();
    std::string element;
    uint32_t pos = 0;
    // A reply without a PingResult element is treated like a failed request: the status is kept
    // and the timer ends the wait.
    if (RV_FAILED(CUtilAPI::XMLGetElement(text, pos, "PingResult", element, 1))) {
        MX_WARNING_TRACE(
            "CRtmpPublish::OnRequestEnd,wrong response,strXML=" << text.substr(0, 256));
        return;
    }
    std::string res, reason, server;
    CUtilAPI::XMLGetAttribute(element, "result", res);
    CUtilAPI::XMLGetAttribute(element, "reason", reason);
    CUtilAPI::XMLGetAttribute(element, "connectsvr", server);
    if (res != "succeeded") {
        const int r = atoi(reason.c_str());
        // A refusal is reported at once instead of at the timeout: reasons 3 and 6 become code 11,
        // 5 becomes 12, and others, including a missing or non-numeric reason, become 8.
        const int code = r == 3 || r == 6 ? 11 : r == 5 ? 12 : 8;
        m_publishstatus = PUBLISH_STATUS_FAILED;
        ReportInit(code);
        return;
    }
    m_strServerAddr = server;
    m_publishstatus = PUBLISH_STATUS_CONNECTING;
    Connect2RtmpSvr();
}

// Opens a new session to the bare host in m_strServerAddr, with the conference and user identity
// carried in the URL. A failure to begin is reported from inside this call, so callers must expect
// the host to have acted on it.
void CRtmpPublish::Connect2RtmpSvr() {
    char url[kMaxUrl + 1];
    snprintf(url, sizeof url,
             "rtmp://%s/%s_webvoice?fakeclient=true&servicetype=%u&siteid=%llu&userid=%llu&"
             "username=%s&userappdata=%s&failover=%s",
             HostOf(m_strServerAddr).c_str(), QueryPart(m_confId).c_str(), unsigned(m_serviceType),
             static_cast<unsigned long long>(m_siteId), static_cast<unsigned long long>(m_userId),
             UrlEncoded(m_userName).c_str(), UrlEncoded(m_userAppData).c_str(),
             m_bFailover ? "true" : "false");
    m_session = CreateCliSession();
    // Set before Connect because OnConnect ignores results in any other status.
    m_publishstatus = PUBLISH_STATUS_CONNECTING;
    MX_INFO_TRACE("CRtmpPublish::Connect2RtmpSvr,connect=" << url);
    if (!m_session || m_session->Connect(url, "", this) != 0) {
        m_publishstatus = PUBLISH_STATUS_FAILED;
        ReportInit(8);
    }
}

// Takes code 6 once the voice stream plays, 8 for a failed connection or a ping refusal without
// its own code, and 10 for a refused publish or play. The host may call Stop inside the report, so
// status and timer are settled beforehand.
void CRtmpPublish::ReportInit(int code) {
    if (m_pWrapper)
        m_pWrapper->OnPublishInit(code, m_bIsAac);
    else if (m_pSink)
        m_pSink->OnPublishInit(code, m_bIsAac);
}

void CRtmpPublish::ReportLeave(int reason) {
    if (m_pWrapper)
        m_pWrapper->OnPublishLeave(reason);
    else if (m_pSink)
        m_pSink->OnPublishLeave(reason);
}

void CRtmpPublish::OnConnect(int result) {
    if (m_publishstatus != PUBLISH_STATUS_CONNECTING)
        return;
    if (result != 0) {
        m_publishstatus = PUBLISH_STATUS_FAILED;
        ReportInit(8);
        return;
    }
    // The stream name tells the server what will be sent, according to the avType given to Start.
    m_session->Publish(m_dwAVType == 3 ? "av" : m_dwAVType == 2 ? "video" : "audio");
    m_publishstatus = PUBLISH_STATUS_CONNECTED;
}

void CRtmpPublish::OnPublish(int result, const std::string& details) {
    if (m_publishstatus != PUBLISH_STATUS_CONNECTED)
        return;
    if (result != 0) {
        m_publishstatus = PUBLISH_STATUS_FAILED;
        ReportInit(10);
        return;
    }
    // The server's details text is read as a decimal time, 0 if it does not start with a number,
    // and paired with the local tick of the same moment.
    m_dwPublishTimeBase = uint32_t(strtoul(details.c_str(), nullptr, 10));
    m_dwPublishTick = get_tick_count();
    m_session->Play("webvoice");
    m_publishstatus = PUBLISH_STATUS_PUBLISHED;
    // From now on the URLs carry failover=true, also after a Stop and new Start; the reconnection
    // in OnTimer sets it back.
    m_bFailover = true;
}

void CRtmpPublish::OnPlay(int result) {
    if (m_publishstatus != PUBLISH_STATUS_PUBLISHED)
        return;
    if (result != 0) {
        m_publishstatus = PUBLISH_STATUS_FAILED;
        ReportInit(10);
        return;
    }
    m_publishstatus = PUBLISH_STATUS_PLAY;
    // Replaces the set-up deadline with the running tick, and does so before the report, so that a
    // host calling Stop inside it does not get its timer armed again.
    ArmTimer(g_times.tickMs);
    ReportInit(6);
}

// Only marks the state; the next tick acts on it. Reason 0 is a final end, reported as leave code
// 4 and cleaned up by Stop, while any other reason leads to a reconnection attempt.
void CRtmpPublish::OnStop(int reason) {
    if (m_publishstatus == PUBLISH_STATUS_NONE)
        return;
    if (reason == 0) {
        m_publishstatus = PUBLISH_STATUS_FAILED;
        ReportLeave(4);
    } else {
        m_publishstatus = PUBLISH_STATUS_LOST;
    }
}

void CRtmpPublish::OnMetaData(CRtmpNotify*, uint32_t) {
    // "OnAudioCodec" and the rest are only of interest to the players.
}

void CRtmpPublish::OnTimer(CTimerWrapper*) {
    const uint32_t now = get_tick_count();
    // The unsigned difference stays right when the tick count wraps around.
    if (now - m_lastStatusTick >= g_times.statusMs)
        LogStatus(now);
    switch (m_publishstatus.load()) {
        case PUBLISH_STATUS_PING:
        case PUBLISH_STATUS_CONNECTING:
        case PUBLISH_STATUS_CONNECTED:
        case PUBLISH_STATUS_PUBLISHED: {
            static const char* const kWhy[] = {
                "CRtmpPublish::Get Server address timeout...",
                "CRtmpPublish::Connecting , But OnConnect Rtmp Server timeout...",
                "CRtmpPublish::Connected , But OnPublish Rtmp Server timeout...",
                "CRtmpPublish::Published , But OnPlay Rtmp Server timeout..."};
            // The index relies on the four statuses being consecutive in the enum: PING (2) picks
            // text 0 and PUBLISHED (5) picks text 3.
            MX_ERROR_TRACE(kWhy[m_publishstatus - PUBLISH_STATUS_PING]);
            // Stopped before the report, so the host may start again inside it.
            IRtmpPublishOwner* wrapper = m_pWrapper;
            IMxRtmpPublishSink* sink = m_pSink;
            Stop();
            if (wrapper)
                wrapper->OnPublishInit(9, m_bIsAac);
            else if (sink)
                sink->OnPublishInit(9, m_bIsAac);
            return;
        }
        case PUBLISH_STATUS_PLAY:
            HandleAudio();
            return;
        case PUBLISH_STATUS_FAILED:
            // The failure was reported when the status was set, so the resources are released
            // without a second report.
            Stop();
            return;
        case PUBLISH_STATUS_LOST:
            // An attached speaker leaves the restart to its wrapper; status, session and timer are
            // left untouched here.
            if (m_pWrapper) {
                m_pWrapper->OnPublishReconnecting();
                return;
            }
            m_timer.Cancel();
            if (m_session) {
                // The old session must stop calling this sink before Connect2RtmpSvr puts a new
                // one in its place.
                m_session->Stop();
                m_session = nullptr;
            }
            m_bFailover = false;
            m_publishstatus = PUBLISH_STATUS_CONNECT_KNOWN;
            Connect2RtmpSvr();
            // If the connection fails at once, the host may have called Stop inside the report;
            // arming the timer then would revive a stopped speaker.
            if (m_publishstatus != PUBLISH_STATUS_NONE)
                ArmTimer(g_times.setupMs);
            return;
        default:
            return;
    }
}

// Updates the frame rate shared with the encode threads and logs the counters. With 45 frames in
// 3000 ms the rate is 45 * 1000 / 3000 = 15; a single frame would round down to 0 and is raised to
// 1.
void CRtmpPublish::LogStatus(uint32_t now) {
    const uint32_t elapsed = now - m_lastStatusTick;
    // Without frames the last measure stays: the encoder is never set up for 0 fps.
    if (elapsed && m_framesSinceStatus)
        m_realFps = std::max<uint32_t>(1, m_framesSinceStatus * 1000 / elapsed);
    m_framesSinceStatus = 0;
    m_lastStatusTick = now;
    std::ostringstream line;
    line << "CRtmpPublish::OnTimer, Print Status:audio_channel_list_length=" << m_channels.size();
    for (const auto& c : GetChannels())
        line << " [channel id=" << unsigned(c.first) << " audio number=" << c.second << "]";
    line << " RecvAudioNum=" << m_recvAudioNum << " SendAudioNum=" << m_sendAudioNum
         << " GetAudioNum=" << m_getAudioNum << " PostAudioNum=" << m_postAudioNum
         << " m_audioSendBuffer=" << m_audioSendBuffer.size()
         << " app_audio_len=" << (m_pSink ? m_pSink->GetAppAudioLen() : 0)
         << " GetVideoNum=" << m_getVideoNum << " SendVideoNum=" << m_sendVideoNum
         << " RealFps=" << m_realFps.load();
    MX_INFO_TRACE(line.str());
}
