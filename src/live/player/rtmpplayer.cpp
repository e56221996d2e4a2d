/*
 * Plays one live conference over RTMP and reports to the wrapper and the host's sink.
 * RegisterWrapper comes before Join; Join opens a session, OnConnect waits for the join result,
 * OnJoinResult asks for the stream, and OnPlay starts the media. One timer, m_timer, serves
 * retries, media pacing, refusals and lost links, and m_playstatus decides what its next tick
 * means, so the two must be changed together. Failed connects are retried here a few times, but a
 * lost link is handed to the wrapper together with the viewer's status record. Host commands and
 * server messages meet in m_userStatus, which is changed first and then sent as one number.
 */
#include "live/player/rtmpplayer.h"

#include <cstdio>
#include <ctime>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "base/util/util.h"
#include "live/rtmp/rtmppdu.h"
#include "media/amf.h"
#include "media/h264convert.h"

namespace {

constexpr size_t kCommandMax = 1023;  // commands are formatted into 1024-byte buffers
constexpr int kJoinType = 16;
constexpr uint32_t kRollCallAnswered = 512;
constexpr uint32_t kRollCallUnanswered = 1536;
constexpr uint32_t kRollCallRunning = 1024;
constexpr uint32_t kWebAudioClosedStatus = 2304;
constexpr int kMaxConnectFails = 3;  // then the fourth failure goes to the wrapper
const char* const kStreamName = "1.flv";

// Splits the wait into whole seconds and the remaining microseconds: 1500 gives 1 and 500000.
CTimeValueWrapper Millis(uint32_t ms) {
    return CTimeValueWrapper(long(ms / 1000), long(ms % 1000) * 1000);
}

std::string UrlEncoded(const std::string& in) {
    std::string out;
    CUtilAPI::URLEncode(reinterpret_cast<const uint8_t*>(in.data()), uint32_t(in.size()), out);
    return out;
}

// The connect server without scheme and port.
std::string BareHost(const std::string& server) {
    std::string host = server;
    const size_t scheme = host.find("://");
    if (scheme != std::string::npos)
        host = host.substr(scheme + 3);
    const size_t colon = host.find(':');
    return colon == std::string::npos ? host : host.substr(0, colon);
}

}  // namespace

// The user name is encoded once here, since each connect attempt puts it into the URL again. The
// creator's message queue stays null when the thread manager knows no current thread. LivePageDir
// also decides whether the page directory is private to this player, which the destructor relies
// on.
CRtmpPlayer::CRtmpPlayer(const CLivePlayerSettings& settings)
    : m_settings(settings), m_userNameUrl(UrlEncoded(settings.m_userName)) {
    CThreadWrapper* thread = CThreadManager::Instance()->GetCurrentThread();
    m_creatorQueue = thread ? thread->GetMsgQueue() : nullptr;
    ResetMedia();
    m_pageDir = LivePageDir(settings.m_pageDir, m_bPrivatePageDir);
    if (!m_bPrivatePageDir)
        LivePageDirEmpty(m_pageDir, false);
}

CRtmpPlayer::~CRtmpPlayer() {
    *m_alive = false;
    // The proxy is shared, and another player may have set its own sink since this one joined. The
    // sink is cleared only while the generation is still the one Join received. After Leave
    // m_pSink is null, so nothing is cleared a second time.
    if (m_generation == CFakeProxy::Instance()->GetGeneration() && m_pSink)
        CFakeProxy::Instance()->SetSink(nullptr);
    // The thread is stopped and joined before DestroyDecoders below, so no task still running on
    // it can reach a decoder that is already gone.
    if (m_pDecodeThread) {
        m_pDecodeThread->Stop(nullptr);
        m_pDecodeThread->Join(0xFFFFFFFFu);
        m_pDecodeThread->Destory(0);
        m_pDecodeThread = nullptr;
    }
    m_timer.Cancel();
    m_joinWaitTimer.Cancel();
    DestroyDecoders();
    // Connect gave this object to the session as its sink, so the session is stopped while the
    // object is still whole.
    if (m_rtmp_client.Get())
        m_rtmp_client->Stop();
    m_rtmp_client = nullptr;
    m_shareRequest = nullptr;
    ClearPages();
    if (m_bPrivatePageDir)
        LivePageDirEmpty(m_pageDir, true);
    // Leave has already handed the record over, cleared m_pWrapper and blanked m_userStatus. This
    // call therefore covers only a player deleted without Leave, and a blank record does not
    // overwrite the real one.
    if (m_pWrapper)
        m_pWrapper->SetUserStatus(m_userStatus);
}

// Must run before every Join that follows construction or Leave, because Join fails without a
// wrapper and Leave drops it. The status record is copied in and goes back through SetUserStatus,
// which is how raised hands and similar flags outlive a single player.
void CRtmpPlayer::RegisterWrapper(CLivePlayerWrapper* wrapper, std::string& connectSvr,
                                  std::string& topSvr, uint8_t bFailover, UserStatus& status) {
    m_pWrapper = wrapper;
    m_connectSvr = connectSvr;
    m_topSvr = topSvr;
    m_bFailover = bFailover;
    m_userStatus = status;
}

// Built anew for each connect attempt. Host, conference, balancer server and user data are encoded
// here, while m_userNameUrl is already encoded and must not be encoded again. The ids are cast to
// match %llu, so a negative one would appear as a very large number.
std::string CRtmpPlayer::RtmpUrl() const {
    char url[kCommandMax + 1];
    snprintf(url, sizeof url,
             "rtmp://%s/%s?fakeclient=true&new=true&servicetype=%u&topsvr=%s&siteid=%llu&userid="
             "%llu&username=%s&jointype=%d&userappdata=%s&failover=%s",
             BareHost(m_connectSvr).c_str(), LiveQueryValue(m_confId).c_str(),
             unsigned(m_serviceType), LiveQueryValue(m_topSvr).c_str(),
             static_cast<unsigned long long>(m_settings.m_siteId),
             static_cast<unsigned long long>(m_settings.m_userId), m_userNameUrl.c_str(), kJoinType,
             UrlEncoded(m_userData).c_str(), m_bFailover ? "true" : "false");
    return url;
}

// Returns 0 once connecting has begun; the outcome comes later through the wrapper's OnJoin. The
// conference name, the HTTP flag and the rate are not used by this player. A failure returned from
// here leaves the sink, conference and status as they were.
int CRtmpPlayer::Join(IRtmpPlayerSink* sink, ServiceType type, const std::string& confId,
                      const std::string&, const std::string& userData, uint8_t, RateValue) {
    if (!sink || !m_pWrapper || confId.empty())
        return int(RV_ERROR_FAILURE);
    m_joinWaitTimer.Cancel();
    // Created on the first Join and kept through Leave until the destructor, so a second Join
    // finds it and goes on.
    if (!m_pDecodeThread &&
        RV_FAILED(CThreadManager::Instance()->CreateTaskThread(m_pDecodeThread, false))) {
        MX_ERROR_TRACE("CRtmpPlayer::Join CreateTaskThread error ");
        m_pDecodeThread = nullptr;
        return int(RV_ERROR_FAILURE);
    }
    m_pSink = sink;
    // The returned generation is this player's proof that the proxy still holds its sink; Leave
    // and the destructor compare it before clearing.
    m_generation = CFakeProxy::Instance()->SetSink(sink);
    m_confId = confId;
    m_userData = userData;
    m_serviceType = type;
    m_playstatus = PLAY_JOINING;
    // With the count at zero, a connect that fails at once inside Connect only arms the retry
    // timer. The wrapper therefore gets no OnJoin call while Join is still running.
    m_nConnectFails = 0;
    Connect();
    return 0;
}

void CRtmpPlayer::Connect() {
    if (m_rtmp_client.Get())
        m_rtmp_client->Stop();
    m_rtmp_client = CreateCliSession();
    const std::string url = RtmpUrl();
    MX_INFO_TRACE("CRtmpPlayer::Connect, url=" << url.substr(0, 200));
    const RvResult rv = m_rtmp_client->Connect(url, "", this);
    // Set before the failed start is handled below, because OnConnect replaces it with PLAY_RETRY,
    // the status under which OnTimer connects again.
    m_playstatus = PLAY_CONNECTING;
    // One character other than a digit or a dot makes the server a named one. This picks the
    // length of the join wait in OnConnect and what OnTimer does when that wait runs out.
    m_bHostIsName = 0;
    for (char c : m_connectSvr) {
        if (!(c >= '0' && c <= '9') && c != '.')
            m_bHostIsName = 1;
    }
    // An address the session cannot even start on counts as a failed attempt.
    if (RV_FAILED(rv))
        OnConnect(int(rv));
}

void CRtmpPlayer::Arm(CTimerWrapper& timer, uint32_t ms, uint32_t count) {
    timer.Schedule(this, Millis(ms), count);
}

// Each caller returns straight after this call, and a new caller must do the same. After Leave
// there is no wrapper and the report is dropped.
void CRtmpPlayer::ReportJoin(int code) {
    // The wrapper may delete this player from inside: nothing of it is touched afterwards.
    if (m_pWrapper)
        m_pWrapper->OnJoin(RET_CODE(code));
}

void CRtmpPlayer::OnConnect(int result) {
    if (result != 0) {
        MX_WARNING_TRACE(
            "CRtmpPlayer::OnConnect, failed, result=" << result << ", fails=" << m_nConnectFails);
        m_playstatus = PLAY_RETRY;
        m_nJoinCode = RET_REFUSED;
        // The count is read before it is raised: the first three failures find 0, 1 and 2 and
        // retry after m_connectRetryMs, the fourth finds 3 and is reported. A successful connect
        // sets it back to zero.
        if (m_nConnectFails >= kMaxConnectFails) {
            ReportJoin(RET_CONNECT_FAILED);
            return;
        }
        ++m_nConnectFails;
        Arm(m_timer, LiveTimes().m_connectRetryMs);
        return;
    }
    m_nConnectFails = 0;
    m_joinWaiting = true;
    // A numeric server may never send a join result: it is played anyway after a short wait.
    // A named one sends it; without one for long the connection counts as lost.
    Arm(m_joinWaitTimer, m_bHostIsName ? LiveTimes().m_joinWaitNamedMs : LiveTimes().m_joinWaitMs);
}

// Takes one result per connection, either the server's or the one OnTimer supplies for a numeric
// server, whichever comes first. m_joinWaiting is cleared at once, so a late or repeated result is
// logged and dropped instead of starting the stream twice.
void CRtmpPlayer::OnJoinResult(int result) {
    if (!m_joinWaiting) {
        MX_WARNING_TRACE("CRtmpPlayer::OnJoinResult, not waiting, result=" << result);
        return;
    }
    m_joinWaiting = false;
    m_joinWaitTimer.Cancel();
    switch (result) {
        case 0:
            if (m_rtmp_client.Get())
                m_rtmp_client->Play(kStreamName);
            m_playstatus = PLAY_REQUESTED;
            m_timer.Cancel();
            return;
        // Refusals are not reported from here. PLAY_REFUSED with a zero wait lets OnTimer pass
        // m_nJoinCode to the wrapper after this callback has returned.
        case 1:
        case 2:
        case 3:
            m_nJoinCode = result == 1   ? RET_ALB_FULL
                          : result == 2 ? RET_JOIN_RESULT_2
                                        : RET_JOIN_RESULT_3;
            m_playstatus = PLAY_REFUSED;
            Arm(m_timer, 0);
            return;
        // Treated like a lost link, not a refusal: no join code is reported, and after
        // m_reconnectMs OnTimer asks the wrapper to reconnect.
        case 4:
            m_playstatus = PLAY_LOST;
            Arm(m_timer, LiveTimes().m_reconnectMs);
            return;
        default:
            m_nJoinCode = RET_REFUSED;
            m_playstatus = PLAY_REFUSED;
            Arm(m_timer, 0);
            return;
    }
}

// A repeated play result while playing is ignored; otherwise the media would start again and the
// join would be reported twice.
void CRtmpPlayer::OnPlay(int result) {
    if (m_playstatus == PLAY_PLAYING)
        return;
    if (result != 0) {
        m_timer.Cancel();
        ReportJoin(RET_REFUSED);
        return;
    }
    SendStatus(0, true);
    StartMedia();
    // Set before ReportJoin, because GetAudioType answers only in this status and the wrapper may
    // ask from inside OnJoin.
    m_playstatus = PLAY_PLAYING;
    m_keepAliveState = 0;
    // The PLAY_PLAYING case in OnTimer does not arm the timer again, so the pacing tick depends on
    // the count of 0 given here.
    Arm(m_timer, LiveTimes().m_playTickMs, 0);
    ReportJoin(RET_JOINED);
}

void CRtmpPlayer::OnStop(int reason) {
    if (m_playstatus == PLAY_STOPPED)
        return;
    m_playstatus = PLAY_STOPPED;
    m_bFirstAudio = 1;
    // Reason 0 is a final end: the host is told and nothing reconnects. A media tick still running
    // then finds PLAY_STOPPED in OnTimer and calls Leave. Any other reason moves on to PLAY_LOST
    // and the reconnect wait.
    if (reason == 0) {
        if (m_pSink)
            m_pSink->OnStopped(LIVE_STOP_SERVER);
        return;
    }
    m_playstatus = PLAY_LOST;
    m_timer.Cancel();
    Arm(m_timer, LiveTimes().m_reconnectMs);
}

// The join wait has its own timer and is handled first, whatever the status. For m_timer the
// status alone selects the action, so code that arms it must set the matching status as well.
void CRtmpPlayer::OnTimer(CTimerWrapper* timer) {
    if (timer == &m_joinWaitTimer) {
        if (!m_bHostIsName) {
            OnJoinResult(0);
        } else {
            MX_WARNING_TRACE("CRtmpPlayer::OnTimer, no join result from a named server");
            // Cleared before the link is given up, so a join result that arrives during the
            // reconnect wait no longer starts the stream.
            m_joinWaiting = false;
            OnStop(int(RV_ERROR_FAILURE));
        }
        return;
    }
    switch (m_playstatus) {
        case PLAY_RETRY:
            Connect();
            return;
        case PLAY_PLAYING: {
            // Each step may call the host, which may leave or destroy the player. The copied
            // pointer outlives the object, so it is tested first; only when it still holds true
            // may m_pSink be read, and a null sink means the host has left.
            std::shared_ptr<bool> alive = m_alive;
            PushAudioVideo();
            if (*alive && m_pSink)
                PushPages();
            if (*alive && m_pSink)
                CheckVideoEnd();
            if (*alive && m_pSink)
                KeepAlive();
            return;
        }
        // Reached when the delay after an ejection ends, or on the first media tick after the
        // server has ended the stream.
        case PLAY_STOPPED:
            Leave(0);
            return;
        case PLAY_REFUSED:
            MX_WARNING_TRACE("CRtmpPlayer::OnTimer, join failed " << m_nJoinCode);
            // Changed before the report, since no member may be touched after it.
            m_playstatus = PLAY_STOPPED;
            ReportJoin(m_nJoinCode);
            return;
        case PLAY_LOST:
            m_timer.Cancel();
            // The record goes first, so the wrapper already holds the viewer's current flags when
            // it starts to reconnect.
            if (m_pWrapper) {
                m_pWrapper->SetUserStatus(m_userStatus);
                m_pWrapper->OnReconnecting();  // the wrapper deletes this player later
            }
            return;
        case PLAY_CONNECTING:
            return;
        default:
            MX_WARNING_TRACE("CRtmpPlayer::OnTimer, wrong status " << m_playstatus);
    }
}

// Runs on each media tick. With the default times, 60000 ms without received data and with an
// empty buffer sends one "keepAlive". If more than 30000 ms then pass in the same silence, the
// link counts as lost. Received data or a buffered record in between puts the state back to 0, so
// the next silence is measured from the start.
void CRtmpPlayer::KeepAlive() {
    if (!m_rtmp_client.Get())
        return;
    const uint32_t now = get_tick_count();
    if (now - m_rtmp_client->GetLastRecvTime() < LiveTimes().m_keepAliveIdleMs ||
        !m_buffers.empty()) {
        m_keepAliveState = 0;
    } else if (m_keepAliveState == 0) {
        MX_INFO_TRACE("CRtmpPlayer::KeepAlive, send keep alive");
        m_keepAliveState = 1;
        m_keepAliveSentAt = now;
        Send("keepAlive", 0, true,
             {new CAmfNull(), new CAmfNumber(0), new CAmfNumber(0), new CAmfNumber(0),
              new CAmfNumber(0)});
    } else if (now - m_keepAliveSentAt > LiveTimes().m_keepAliveAnswerMs) {
        MX_WARNING_TRACE("CRtmpPlayer::KeepAlive, now reconnct");
        m_keepAliveState = 0;
        OnStop(int(RV_ERROR_FAILURE));
    }
}

// Takes ownership of the values and deletes them whether or not they were sent, so callers pass
// fresh objects and must not use them afterwards. Without a session it returns RV_ERROR_FAILURE.
int CRtmpPlayer::Send(const std::string& name, uint32_t tid, bool amf0,
                      std::vector<CAmfType*> values) {
    int rv = int(RV_ERROR_FAILURE);
    if (m_rtmp_client.Get()) {
        // Lives only inside this block, so it is gone before the values it was given are deleted
        // below.
        CRtmpInvoke invoke(name, tid, amf0 ? 1 : 0);
        for (CAmfType* v : values) invoke.SetParams(v);
        rv = int(m_rtmp_client->SendInvoke(invoke));
    }
    for (CAmfType* v : values) delete v;
    return rv;
}

// Sends the whole record as one number, so callers change their flag first. They pass 0 as the id
// for a change of their own and m_emsTid when the status answers a roll call or a web audio
// invitation.
int CRtmpPlayer::SendStatus(uint32_t tid, bool amf0) {
    return Send("userStatus", tid, amf0, {new CAmfNull(), new CAmfNumber(m_userStatus.Get())});
}

// Ends the session and returns the player to its state before Join; the reason is not used. With
// both timers cancelled and the wrapper and sink cleared, late callbacks find nobody to report to.
// The decode thread stays for a later Join, which needs RegisterWrapper again.
int CRtmpPlayer::Leave(int) {
    MX_INFO_TRACE("CRtmpPlayer::Leave");
    if (m_playstatus == PLAY_PLAYING)
        m_playstatus = PLAY_STOPPED;
    if (m_rtmp_client.Get())
        m_rtmp_client->Stop();
    m_rtmp_client = nullptr;
    m_shareRequest = nullptr;
    m_shareBusy = false;
    // Must come before m_userStatus is reset further down, or the wrapper would receive a blank
    // record.
    if (m_pWrapper)
        m_pWrapper->SetUserStatus(m_userStatus);
    m_pWrapper = nullptr;
    if (m_pSink && m_generation == CFakeProxy::Instance()->GetGeneration())
        CFakeProxy::Instance()->SetSink(nullptr);
    m_pSink = nullptr;
    m_timer.Cancel();
    m_joinWaitTimer.Cancel();
    ResetMedia();
    ClearPages();
    m_joinWaiting = false;
    m_dwPubChatId = 0;
    m_strRollCallType.clear();
    m_rollCallSender = 0;
    m_bChatMuted = 0;
    m_bFailover = 0;
    m_bIsAac = 0;
    m_userStatus = UserStatus();
    return 0;
}

// A mute set by OnChatMute is enforced here on the client: this call, Chat and Question fail
// without sending anything. Votes are not affected.
int CRtmpPlayer::ChatToAll(const std::string& text, const std::string& richText) {
    if (m_bChatMuted || !m_rtmp_client.Get())
        return int(RV_ERROR_FAILURE);
    const std::string xml = CConferenceMessages::ChatXml(true, m_settings.m_userName,
                                                         m_settings.m_userId, text, richText);
    return Send("sendEmsGroup", 0, true,
                {new CAmfNull(), new CAmfNumber(m_dwPubChatId), new CAmfString(xml, 0)});
}

int CRtmpPlayer::Chat(const std::string& text, const std::string& richText, uint32_t receiver) {
    if (m_bChatMuted || !m_rtmp_client.Get())
        return int(RV_ERROR_FAILURE);
    const std::string xml = CConferenceMessages::ChatXml(false, m_settings.m_userName,
                                                         m_settings.m_userId, text, richText);
    return Send("sendEms", 0, true,
                {new CAmfNull(), new CAmfNumber(receiver), new CAmfString(xml, 0)});
}

int CRtmpPlayer::Question(const std::string& questionId, const std::string& text) {
    if (m_bChatMuted || !m_rtmp_client.Get())
        return int(RV_ERROR_FAILURE);
    return Send("qaSubmit", 0, true,
                {new CAmfNull(), new CAmfString(questionId, 0), new CAmfString(text, 0),
                 new CAmfString(std::to_string(m_settings.m_userId), 0),
                 new CAmfString(m_settings.m_userName, 0)});
}

int CRtmpPlayer::VoteSubmit(const std::string& xml) {
    if (!m_rtmp_client.Get())
        return int(RV_ERROR_FAILURE);
    return Send("voteSubmit", 0, false, {new CAmfNull(), new CAmfString(xml, 0)});
}

// While the viewer speaks, playback stays silent and the choice is only remembered. CloseAudio(0)
// during speaking leaves m_bNoAudio at 1, and StartSpeaker(0) later copies the 0 from m_LastAudio.
int CRtmpPlayer::CloseAudio(uint8_t close) {
    m_LastAudio = close;
    if (!m_bIsSpeaker)
        m_bNoAudio = close;
    return 0;
}

// The choice is kept even without a session, and the result is 0 whether or not the server could
// be told.
int CRtmpPlayer::CloseVideo(uint8_t close) {
    m_bVideoClosed = close;
    if (m_rtmp_client.Get()) {
        Send("disableVideo", 0, true,
             {new CAmfNull(), new CAmfString(std::string(kStreamName), 0), new CAmfBoolean(close)});
    }
    return 0;
}

// Only refusing type 1 has an effect: it takes back flag 2, which OnWebAudio set for the
// invitation. Accepting sends nothing from here, and types 2 and 3 succeed without any action.
int CRtmpPlayer::HandleInvite(uint32_t type, uint8_t accept) {
    if (!m_rtmp_client.Get())
        return int(RV_ERROR_FAILURE);
    if (type == 2 || type == 3)
        return 0;
    if (type != 1) {
        MX_WARNING_TRACE("CRtmpPlayer::HandleInvite unknow nType " << type);
        return int(RV_ERROR_FAILURE);
    }
    if (!accept) {
        m_userStatus.m_flags[2] = 0;
        SendStatus(0, true);
    }
    return 0;
}

// The kind stored by OnRollCallStart decides how the answer travels. "rollCall" puts 512 or 1536
// into the status record, so a missed call is sent as well. "rollCall2" sends a message to whoever
// started it, and a negative answer sends nothing.
int CRtmpPlayer::HandleRollCall(uint8_t answer) {
    if (!m_rtmp_client.Get())
        return int(RV_ERROR_FAILURE);
    if (m_strRollCallType == "rollCall") {
        m_userStatus.m_extra = answer ? kRollCallAnswered : kRollCallUnanswered;
        SendStatus(0, true);
    } else if (m_strRollCallType == "rollCall2") {
        if (answer) {
            Send("sendEms", 0, false,
                 {new CAmfNull(), new CAmfNumber(m_rollCallSender),
                  new CAmfString(CConferenceMessages::RollCall2AckXml(m_settings.m_userId,
                                                                      (long long)time(nullptr)),
                                 0)});
        }
    } else {
        MX_WARNING_TRACE(
            "CRtmpPlayer::HandleRollCall unknow m_strRollCallType=" << m_strRollCallType);
    }
    return 0;
}

int CRtmpPlayer::HandUp(uint8_t up) {
    if (!m_rtmp_client.Get())
        return int(RV_ERROR_FAILURE);
    m_userStatus.m_flags[1] = up;
    SendStatus(0, true);
    return 0;
}

// Returns 0 in every case; success or failure comes through OnFileShareDownloaded, which may be
// called before this method returns. A request made while another runs is answered with 0 for its
// own URL and path.
int CRtmpPlayer::DlFileShare(const std::string& url, const std::string& savePath) {
    if (m_shareBusy) {
        // One download at a time: the running one keeps its URL and path.
        if (m_pSink)
            m_pSink->OnFileShareDownloaded(0, url, savePath);
        return 0;
    }
    m_shareFileUrl = url;
    m_shareFilePath = savePath;
    if (!m_shareRequest.Get())
        m_shareRequest = CreateHttpRequest();
    m_shareBusy = RV_SUCCEEDED(m_shareRequest->Get(url, this, 1, 0));
    if (!m_shareBusy && m_pSink)
        m_pSink->OnFileShareDownloaded(0, url, savePath);
    return 0;
}

void CRtmpPlayer::OnRequestEnd(int result, IHttpRequest*, CDataPackage& body) {
    // Cleared before the host is called, so it can start the next download from inside
    // OnFileShareDownloaded.
    m_shareBusy = false;
    int ok = 0;
    if (result == 0) {
        FILE* f = fopen(m_shareFilePath.c_str(), "wb");
        if (f) {
            const std::string bytes = body.FlattenPackage();
            ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() ? 1 : 0;
            // Buffered bytes may reach the disk only on closing, so a full disk can first show up
            // here; the file then counts as failed although fwrite accepted everything.
            if (fclose(f) != 0)
                ok = 0;
        }
    }
    if (m_pSink)
        m_pSink->OnFileShareDownloaded(ok, m_shareFileUrl, m_shareFilePath);
}

// avType 1 is audio, 2 video and 3 both. A call that does not change the speaking state does
// nothing. Stopping clears only the flags its own avType names, so it needs the value used at the
// start: starting with 3 and stopping with 1 would leave flag 4 set.
int CRtmpPlayer::StartSpeaker(uint8_t isSpeaker, uint32_t avType) {
    const bool audio = avType == 1 || avType == 3;
    const bool video = avType == 2 || avType == 3;
    if (isSpeaker && !m_bIsSpeaker) {
        // Saved before playback is silenced, so that stopping can bring back the viewer's own
        // setting.
        m_LastAudio = m_bNoAudio;
        m_bIsSpeaker = 1;
        m_bNoAudio = 1;
        // Buffered video is shown at once, buffered audio dropped.
        std::list<CBufferData> records;
        // Moved into a local list first, so the loop does not depend on m_buffers while PlayVideo
        // runs.
        records.swap(m_buffers);
        m_nAudioNum = 0;
        for (const CBufferData& r : records) {
            if (!r.m_isAudio)
                PlayVideo(r.m_timestamp, r.m_body);
        }
        // The buffer has just been emptied, so a buffering state still shown to the host is ended
        // here.
        if (m_bBuffering) {
            m_bBuffering = 0;
            if (m_pSink)
                m_pSink->OnBuffering(0);
        }
        if (m_rtmp_client.Get()) {
            if (audio)
                m_userStatus.m_flags[2] = m_userStatus.m_flags[3] = 1;
            if (video)
                m_userStatus.m_flags[4] = 1;
            SendStatus(0, true);
        }
    } else if (!isSpeaker && m_bIsSpeaker) {
        m_bIsSpeaker = 0;
        m_bNoAudio = m_LastAudio;
        m_dwLastAudioTick = get_tick_count();
        if (m_rtmp_client.Get()) {
            if (audio)
                m_userStatus.m_flags[2] = m_userStatus.m_flags[3] = 0;
            if (video)
                m_userStatus.m_flags[4] = 0;
            SendStatus(0, true);
        }
    }
    return 0;
}

int CRtmpPlayer::GetAudioType(uint8_t& isAac) {
    if (m_playstatus != PLAY_PLAYING)
        return int(RV_ERROR_FAILURE);
    isAac = m_bIsAac;
    return 0;
}

void CRtmpPlayer::OnEms(uint32_t senderId, const std::string& xml, uint32_t transactionId,
                        uint8_t bIsGroup) {
    // Stored before the message is handled, because OnChatMute, OnRollCallStart and OnWebAudio use
    // this id in their answers.
    m_emsTid = transactionId;
    m_messages.HandleEms(xml, senderId, transactionId, bIsGroup != 0);
}

void CRtmpPlayer::OnChatMute(bool muted) {
    m_bChatMuted = muted ? 1 : 0;
    m_userStatus.m_flags[0] = m_bChatMuted;
    SendStatus(0, false);
    Send("_result", 0, false,
         {new CAmfNumber(m_emsTid), new CAmfNull(), new CAmfNull(AMF_UNDEFINED)});
}

void CRtmpPlayer::OnEjected(int) {
    // Besides making the timer call Leave, this status makes OnStop return at once. A connection
    // the server closes after the ejection therefore does not lead to a reconnect.
    m_playstatus = PLAY_STOPPED;
    Arm(m_timer, LiveTimes().m_ejectLeaveMs);
}

void CRtmpPlayer::OnRollCallStart(const std::string& kind, uint32_t senderId) {
    if (!m_rtmp_client.Get())
        return;
    // Kind and sender are kept for HandleRollCall, which runs later when the viewer answers. For
    // "rollCall" the record holds 1024 until that answer replaces it with 512 or 1536.
    m_strRollCallType = kind;
    m_rollCallSender = senderId;
    Send("_result", 0, false, {new CAmfNull(), new CAmfNull(AMF_UNDEFINED)});
    if (kind == "rollCall") {
        m_userStatus.m_extra = kRollCallRunning;
        SendStatus(m_emsTid, true);
    }
}

void CRtmpPlayer::OnWebAudio(bool invite) {
    if (!m_rtmp_client.Get())
        return;
    Send("_result", 0, false, {new CAmfNull(), new CAmfNull(AMF_UNDEFINED)});
    if (invite) {
        m_userStatus.m_flags[2] = 1;
        SendStatus(m_emsTid, true);
    } else {
        m_userStatus.m_flags[2] = m_userStatus.m_flags[3] = 0;
        // A close is answered with a fixed number instead of the record; the two cleared flags go
        // out with the next SendStatus.
        Send("userStatus", m_emsTid, true, {new CAmfNull(), new CAmfNumber(kWebAudioClosedStatus)});
    }
}

void CRtmpPlayer::OnMetaData(CRtmpNotify* notify, uint32_t timestamp) {
    if (!notify)
        return;
    if (notify->GetName() != "onImageData") {
        m_messages.HandleDataMessage(*notify);
        return;
    }
    // Converting a double outside the range of uint32_t is undefined in C++, so such values become
    // 0 first: -1 and 4294967296 give 0, 7.9 gives 7, and NaN fails the comparison and gives 0
    // too.
    auto u32 = [&](size_t i) {
        const double d = notify->GetNumber(i);
        return d > 0 && d < 4294967296.0 ? uint32_t(d) : 0u;
    };
    // The annotation is the seventh parameter and the animation step the ninth; shorter messages
    // are valid and simply go without them.
    const std::string anno = notify->GetParamNum() >= 7 ? notify->GetString(6) : std::string();
    OnImageData(u32(0), u32(1), u32(5), u32(4), timestamp, anno);
    if (notify->GetParamNum() > 8)
        OnAnimation(u32(8), timestamp);
}

void CRtmpPlayer::OnQaResponse(const std::string& questionId, const std::string& question,
                               const std::string& questionOwner, const std::string& answerId,
                               const std::string& answer, const std::string& answerOwner,
                               uint32_t questionTime, uint32_t answerTime, int64_t ownerId,
                               uint8_t removed) {
    if (m_pSink)
        m_pSink->OnQa(questionId, question, questionOwner, answerId, answer, answerOwner,
                      questionTime, answerTime, ownerId, removed);
}

// Question history, resources and the roster arrive as XML and go through m_messages, whereas
// single answers and votes are passed straight to the sink.
void CRtmpPlayer::OnQaHistory(const std::string& xml) {
    m_messages.HandleQaHistory(xml);
}

void CRtmpPlayer::OnResource(const std::string& xml) {
    m_messages.HandleResource(xml);
}

void CRtmpPlayer::OnRoster(const std::string& xml) {
    m_messages.HandleRoster(xml);
}

void CRtmpPlayer::OnVote(const std::string& xml) {
    if (m_pSink)
        m_pSink->OnVote(xml);
}
