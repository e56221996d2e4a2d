#include "live/hls/hlsliveplayer.h"

#include <cJSON.h>

#include <cstdio>
#include <ctime>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "base/thread/msgqueue.h"
#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "base/util/util.h"
#include "live/hls/hlslivetext.h"
#include "live/player/docpage.h"
#include "net/http/httpapi.h"
#include "net/http/websockettransport.h"
#include "playback/engine/offlineplayer.h"

namespace {

constexpr int kJoinType = 4;
constexpr uint32_t kRollCallAnswered = 512;
constexpr uint32_t kRollCallUnanswered = 1536;
constexpr uint32_t kKeepAliveSeconds = 30;  // the transport's keep-alive check
constexpr int kPassThrough = 255;
const char* const kWsPath = "/morvex_websocket";

CTimeValueWrapper Millis(uint32_t ms) {
    return CTimeValueWrapper(long(ms / 1000), long(ms % 1000) * 1000);
}

std::string UrlEncoded(const std::string& in) {
    std::string out;
    CUtilAPI::URLEncode(reinterpret_cast<const uint8_t*>(in.data()), uint32_t(in.size()), out);
    return out;
}

std::string XmlEscaped(const std::string& in) {
    std::string out;
    CUtilAPI::XMLSCEncode(in, out);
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

// "http://" + server + path cut after its last "/"; an empty path leaves the pair alone.
void SplitStreamPath(const std::string& server, const std::string& path, std::string& prefix,
                     std::string& name) {
    if (path.empty())
        return;
    const std::string url = "http://" + server + path;
    const size_t slash = url.rfind('/');
    prefix = url.substr(0, slash + 1);
    name = url.substr(slash + 1);
}

}  // namespace

CHlsLiveTimes& HlsLiveTimes() {
    static CHlsLiveTimes s_times;
    return s_times;
}

CFakeProxyHls* CFakeProxyHls::Instance() {
    static CFakeProxyHls* s_instance = new CFakeProxyHls();
    return s_instance;
}

ILivePlayer* MakeHlsLivePlayer(const CLivePlayerSettings& settings, IRtmpPlayer::RateValue rate) {
    return new CHlsLivePlayer(settings, rate);
}

CHlsLivePlayer::CHlsLivePlayer(const CLivePlayerSettings& settings, RateValue rate)
    : m_settings(settings),
      m_userNameUrl(UrlEncoded(settings.m_userName)),
      m_userNameXml(XmlEscaped(settings.m_userName)),
      m_rate(rate) {
    const VideoRawType video = settings.m_videoType;
    m_outputKind = video <= 5 ? int32_t(video) : video == kPassThrough ? kPassThrough : -1;
    const AudioOutputFormat out = GetAudioOutputFormat(settings.m_audioType);
    m_outRate = out.rate;
    m_outChannels = out.channels;
    m_pageDir = LivePageDir(settings.m_pageDir, m_bPrivatePageDir);
    if (!m_bPrivatePageDir)
        LivePageDirEmpty(m_pageDir, false);
    CThreadWrapper* thread = CThreadManager::Instance()->GetCurrentThread();
    m_creatorQueue = thread ? thread->GetMsgQueue() : nullptr;
    ResetVar();
}

CHlsLivePlayer::~CHlsLivePlayer() {
    *m_alive = false;
    Leave(0);
    m_playlistRequest = nullptr;
    m_segmentRequest = nullptr;
    m_tags.clear();
    m_heldTags.clear();
    if (m_bPrivatePageDir)
        LivePageDirEmpty(m_pageDir, true);
}

void CHlsLivePlayer::ResetVar() {
    m_bReconnectPlaying = 0;
    m_bLeaveNormal = 0;
    m_bFailover = 0;
    m_bChatMuted = 0;
    m_dwPubChatId = 0;
    m_bNoAudio = m_bNoVideo = 0;
    m_reconnectTick = m_statusLogTick = 0;
    m_userStatus = UserStatus();
    m_joinFailCode = RET_JOINED;
    m_audioType = 1;
    m_strRollCallType.clear();
    if (m_transport.Get())
        m_transport->Disconnect(0);
    m_transport = nullptr;
    m_strStreamurlPrefix.clear();
    m_strStreamurlM3u8.clear();
    m_strAudioonlyurlPrefix.clear();
    m_strAudioonlyurlM3u8.clear();
    m_strLowvideourlPrefix.clear();
    m_strLowvideourlM3u8.clear();
    m_strUrlPrefix.clear();
    m_strM3u8.clear();
    ResetMedia();
}

void CHlsLivePlayer::Arm(CTimerWrapper& timer, uint32_t ms, uint32_t count) {
    timer.Cancel();
    timer.Schedule(this, Millis(ms), count);
}

void CHlsLivePlayer::RegisterWrapper(CLivePlayerWrapper* wrapper, std::string& connectSvr,
                                     std::string& topSvr, uint8_t bFailover, UserStatus& status) {
    m_pWrapper = wrapper;
    m_connectSvr = connectSvr;
    m_topSvr = topSvr;
    m_bFailover = bFailover;
    m_userStatus = status;
}

int CHlsLivePlayer::Join(IRtmpPlayerSink* sink, ServiceType type, const std::string& confId,
                         const std::string&, const std::string& userData, uint8_t, RateValue) {
    if (!sink || !m_pWrapper || confId.empty())
        return int(RV_ERROR_FAILURE);
    m_pSink = sink;
    m_generation = CFakeProxyHls::Instance()->SetSink(sink);
    m_confId = confId;
    m_userData = userData;
    m_serviceType = type;
    if (!m_pDecodeThread &&
        RV_FAILED(CThreadManager::Instance()->CreateTaskThread(m_pDecodeThread, false))) {
        MX_ERROR_TRACE("CHlsLivePlayer::Join CreateTaskThread error ");
        m_pDecodeThread = nullptr;
        return int(RV_ERROR_FAILURE);
    }
    m_playstatus = PLAY_JOINING;
    m_playTimer.Cancel();
    Arm(m_controlTimer, HlsLiveTimes().m_controlWaitMs);
    const int rv = Connect2WsSvr();
    if (rv != 0) {
        m_controlTimer.Cancel();
        return rv;
    }
    return 0;
}

void CHlsLivePlayer::StartForTest(IRtmpPlayerSink* sink, const std::string& prefix,
                                  const std::string& m3u8) {
    m_pSink = sink;
    m_generation = CFakeProxyHls::Instance()->SetSink(sink);
    if (!m_pDecodeThread &&
        RV_FAILED(CThreadManager::Instance()->CreateTaskThread(m_pDecodeThread, false)))
        m_pDecodeThread = nullptr;
    m_strStreamurlPrefix = m_strUrlPrefix = prefix;
    m_strStreamurlM3u8 = m_strM3u8 = m3u8;
    m_playstatus = PLAY_PLAYING;
    Arm(m_playlistTimer, 0);
    Arm(m_playTimer, LiveTimes().m_playTickMs, 0);
}

void CHlsLivePlayer::PlayTagsForTest(IRtmpPlayerSink* sink) {
    m_pSink = sink;
    m_generation = CFakeProxyHls::Instance()->SetSink(sink);
    m_bRateSwitching = 0;
    m_playstatus = PLAY_PLAYING;
}

int CHlsLivePlayer::Connect2WsSvr() {
    const std::string url = std::string("ws://") + BareHost(m_connectSvr) + kWsPath;
    if (m_transport.Get()) {
        m_transport->Disconnect(0);
        m_transport = nullptr;
    }
    ITransport* transport = nullptr;
    const RvResult rv = CHttpManager::Instance()->WSClient(transport, url, 0);
    if (RV_FAILED(rv) || !transport) {
        MX_ERROR_TRACE("CHlsLivePlayer::Connect2WsSvr faild,connect=" << url << " code=" << rv);
        return RV_FAILED(rv) ? int(rv) : int(RV_ERROR_FAILURE);
    }
    m_transport = transport;
    transport->ReleaseReference();  // the smart pointer holds the one reference now
    uint32_t keepAlive = kKeepAliveSeconds;
    m_transport->SetOption(WS_OPT_KEEPALIVE, &keepAlive);
    m_playstatus = PLAY_CONNECTING;
    m_transport->OpenWithSink(this);
    return 0;
}

int CHlsLivePlayer::SendText(const std::string& text) {
    if (!m_transport.Get())
        return int(RV_ERROR_FAILURE);
    CDataPackage pkg(uint32_t(text.size()), text.data(), CDataPackage::DONT_DELETE,
                     uint32_t(text.size()));
    return int(m_transport->SendData(pkg));
}

void CHlsLivePlayer::OnSend(ITransport* transport) {
    if (transport != m_transport.Get() || m_playstatus != PLAY_CONNECTING)
        return;
    SendText(HlsLiveText::Open(LiveQueryValue(m_confId), unsigned(m_serviceType),
                               LiveQueryValue(m_topSvr), m_settings.m_siteId, m_settings.m_userId,
                               m_userNameUrl, UrlEncoded(m_userData), m_bFailover != 0, kJoinType));
}

void CHlsLivePlayer::OnReceive(CDataPackage& data, ITransport* transport) {
    if (transport != m_transport.Get())
        return;
    const std::string text = data.FlattenPackage();
    std::string json;
    switch (HlsLiveText::SplitReply(text, json)) {
        case HlsLiveText::kJoinResult:
            HandleJoinResult(json);
            return;
        case HlsLiveText::kMetaData:
            HandleMetaData(json);
            return;
        case HlsLiveText::kTooShort:
            MX_WARNING_TRACE("CHlsLivePlayer::OnReceive bad message length < prefix + 4 ,strData="
                             << HlsLiveText::LogCut(text));
            return;
        case HlsLiveText::kNoBrackets:
            MX_WARNING_TRACE("CHlsLivePlayer::OnReceive bad message no ({ or }) ,strData="
                             << HlsLiveText::LogCut(text));
            return;
        default:
            MX_WARNING_TRACE(
                "CHlsLivePlayer::OnReceive unknow message,strData=" << HlsLiveText::LogCut(text));
    }
}

void CHlsLivePlayer::OnDisconnect(int reason, ITransport* transport) {
    if (transport != m_transport.Get())
        return;
    if (m_bLeaveNormal) {
        MX_INFO_TRACE("CHlsLivePlayer::OnDisconnect server already send close and leave normal...");
        return;
    }
    MX_WARNING_TRACE("CHlsLivePlayer::OnDisconnect reason=" << reason
                                                            << " status=" << m_playstatus);
    if (m_bReconnectPlaying || m_playstatus > PLAY_CONNECTING) {
        m_playstatus = PLAY_RECONNECT;
    } else {
        m_playstatus = PLAY_FAILED;
        m_joinFailCode = RET_CONNECT_FAILED;
    }
    Arm(m_controlTimer, 0);
}

void CHlsLivePlayer::HandleJoinResult(const std::string& json) {
    if (m_playstatus != PLAY_CONNECTING) {
        MX_WARNING_TRACE("CHlsLivePlayer::HandleJoinResult error play status:" << m_playstatus);
        return;
    }
    m_playstatus = PLAY_RESULT;
    m_bFailover = 1;
    CHlsJoinResult r;
    if (!HlsLiveText::ParseJoinResult(json, r)) {
        MX_WARNING_TRACE("CHlsLivePlayer::HandleJoinResult  cJSON_Parse fail,strData="
                         << HlsLiveText::LogCut(json));
        return;
    }
    if (r.m_result != 0 || (r.m_streamUrl.empty() && r.m_lowVideoUrl.empty())) {
        MX_WARNING_TRACE("CHlsLivePlayer::HandleJoinResult join fail ,result="
                         << r.m_result << " streamurl=" << HlsLiveText::LogCut(r.m_streamUrl)
                         << " lowvideourl=" << HlsLiveText::LogCut(r.m_lowVideoUrl));
        if (m_bReconnectPlaying) {
            m_playstatus = PLAY_RECONNECT;
        } else {
            m_playstatus = PLAY_FAILED;
            m_joinFailCode = RET_REFUSED;
        }
        Arm(m_controlTimer, 0);
        return;
    }
    m_sessionId = r.m_sessionId;
    SplitStreamPath(m_connectSvr, r.m_streamUrl, m_strStreamurlPrefix, m_strStreamurlM3u8);
    SplitStreamPath(m_connectSvr, r.m_audioOnlyUrl, m_strAudioonlyurlPrefix, m_strAudioonlyurlM3u8);
    SplitStreamPath(m_connectSvr, r.m_lowVideoUrl, m_strLowvideourlPrefix, m_strLowvideourlM3u8);
    MX_INFO_TRACE("CHlsLivePlayer::HandleJoinResult audio only="
                  << HlsLiveText::LogCut(m_strAudioonlyurlPrefix + m_strAudioonlyurlM3u8));
    ChoosePlaylist(true);
    m_playstatus = PLAY_PLAYING;
    m_controlTimer.Cancel();
    std::shared_ptr<bool> alive = m_alive;
    if (m_bReconnectPlaying) {
        m_bReconnectPlaying = 0;
        if (m_pWrapper)
            m_pWrapper->OnJoin2();
    } else {
        Arm(m_playlistTimer, 0);
        Arm(m_playTimer, LiveTimes().m_playTickMs, 0);
        ReportJoin(RET_JOINED);
    }
    if (!*alive || !m_transport.Get())
        return;  // left inside the report
    SendText(HlsLiveText::Play(LiveQueryValue(m_confId), m_sessionId, get_tick_count()));
    SendUserStatus();
}

void CHlsLivePlayer::ReportJoin(int code) {
    if (m_pWrapper)
        m_pWrapper->OnJoin(RET_CODE(code));
}

void CHlsLivePlayer::HandleMetaData(const std::string& json) {
    if (m_playstatus != PLAY_RESULT && m_playstatus != PLAY_PLAYING) {
        MX_WARNING_TRACE("CHlsLivePlayer::HandleMetaData error play status:" << m_playstatus);
        return;
    }
    CHlsMetaData meta;
    if (!HlsLiveText::ParseMetaData(json, meta)) {
        MX_WARNING_TRACE("CHlsLivePlayer::HandleMetaData cJSON_Parse fail,strData="
                         << HlsLiveText::LogCut(json));
        return;
    }
    std::shared_ptr<bool> alive = m_alive;
    for (const std::string& content : meta.m_contents) {
        if (!HandleXmlText(content, meta.m_timestamp) || !*alive || !m_pSink)
            return;
    }
}

bool CHlsLivePlayer::CheckLeaveNormal() {
    if (!m_bLeaveNormal || !m_tags.empty() || !m_ts_dowonload_list.empty())
        return false;
    MX_INFO_TRACE("CHlsLivePlayer::OnTimer, server close and all tags played");
    std::shared_ptr<bool> alive = m_alive;
    if (m_pSink)
        m_pSink->OnStopped(LIVE_STOP_SERVER);
    if (!*alive)
        return true;
    m_playstatus = PLAY_LEFT;
    Leave(0);
    return true;
}

void CHlsLivePlayer::LogStatus() {
    const uint32_t now = get_tick_count();
    if (now - m_statusLogTick < HlsLiveTimes().m_statusLogMs)
        return;
    m_statusLogTick = now;
    MX_INFO_TRACE("CHlsLivePlayer::OnTimer, Print Status:ts_dowonload_list_length="
                  << m_ts_dowonload_list.size() << " ts_tags=" << m_tags.size()
                  << " ts_history_list_length=" << m_ts_history_list.size()
                  << " m_bIsDowonload=" << int(m_bIsDowonload) << " page_dowonload_list_length=0"
                  << " page_history_list_length=0"
                  << " app_audio_len=" << (m_pSink ? m_pSink->GetAppAudioLen() : -1));
}

void CHlsLivePlayer::OnTimer(CTimerWrapper* timer) {
    LogStatus();
    if (CheckLeaveNormal())
        return;
    if (timer == &m_playTimer)
        PlayTick();
    else if (timer == &m_playlistTimer)
        PollPlaylist();
    else if (timer == &m_controlTimer)
        OnControlTimer();
}

void CHlsLivePlayer::OnControlTimer() {
    std::shared_ptr<bool> alive = m_alive;
    switch (m_playstatus) {
        case PLAY_JOINING:
        case PLAY_CONNECTING:
        case PLAY_RESULT:
            MX_WARNING_TRACE(
                "CHlsLivePlayer::OnTimer connect server timeout(3 second),now play status="
                << m_playstatus);
            if (m_bReconnectPlaying) {
                m_playstatus = PLAY_RECONNECT;
                Arm(m_controlTimer, 0);
                return;
            }
            ReportJoin(RET_SETUP_TIMEOUT);
            if (*alive)
                Leave(0);
            return;
        case PLAY_PLAYING:
            return;
        case PLAY_LEFT:
            Leave(0);
            return;
        case PLAY_FAILED:
            MX_WARNING_TRACE("CHlsLivePlayer::OnTimer, status join failed " << m_joinFailCode);
            ReportJoin(int(m_joinFailCode));
            if (!*alive)
                return;
            m_playstatus = PLAY_LEFT;
            Leave(0);
            return;
        case PLAY_RECONNECT: {
            const uint32_t now = get_tick_count();
            if (m_reconnectTick && now - m_reconnectTick <= HlsLiveTimes().m_reconnectPaceMs) {
                Arm(m_controlTimer, HlsLiveTimes().m_reconnectPaceMs);
                return;
            }
            m_reconnectTick = now ? now : 1;
            ++m_reconnectCount;
            if (!m_tags.empty()) {
                m_bReconnectPlaying = 1;
                MX_INFO_TRACE("CHlsLivePlayer::OnTimer, status play in reconnect... count="
                              << m_reconnectCount);
                Arm(m_controlTimer, HlsLiveTimes().m_controlWaitMs);
                Connect2WsSvr();
                return;
            }
            m_controlTimer.Cancel();
            if (m_pWrapper) {
                CLivePlayerWrapper* wrapper = m_pWrapper;
                wrapper->SetUserStatus(m_userStatus);
                wrapper->OnReconnecting();  // the wrapper deletes this player later
            }
            return;
        }
        default:
            MX_WARNING_TRACE("CHlsLivePlayer::OnTimer, wrong status " << m_playstatus);
    }
}

int CHlsLivePlayer::Leave(int) {
    MX_INFO_TRACE("CHlsLivePlayer::Leave status=" << m_playstatus);
    m_playlistTimer.Cancel();
    m_controlTimer.Cancel();
    m_playTimer.Cancel();
    if (m_playstatus == PLAY_PLAYING)
        m_playstatus = PLAY_LEFT;
    StopDecodeThread();
    DestroyDecoders();
    if (m_transport.Get())
        m_transport->Disconnect(0);
    m_transport = nullptr;
    m_shareRequest = nullptr;
    m_shareBusy = false;
    if (m_pWrapper)
        m_pWrapper->SetUserStatus(m_userStatus);
    m_pWrapper = nullptr;
    if (m_pSink && CFakeProxyHls::Instance()->GetSink(m_generation))
        CFakeProxyHls::Instance()->SetSink(nullptr);
    m_pSink = nullptr;
    m_reconnectCount = 0;
    ResetVar();
    return 0;
}

int CHlsLivePlayer::SendUserStatus() {
    return SendText(HlsLiveText::UserStatusCommand(LiveQueryValue(m_confId), m_sessionId,
                                                   m_userStatus.Get(), false));
}

int CHlsLivePlayer::SendRollCall() {
    return SendText(HlsLiveText::UserStatusCommand(LiveQueryValue(m_confId), m_sessionId,
                                                   m_userStatus.Get(), true));
}

int CHlsLivePlayer::ChatToAll(const std::string& text, const std::string& richText) {
    if (m_bChatMuted || !m_transport.Get())
        return int(RV_ERROR_FAILURE);
    return SendText(HlsLiveText::Chat(LiveQueryValue(m_confId), m_sessionId, true, m_dwPubChatId,
                                      m_userNameXml, m_settings.m_userId, text, richText));
}

int CHlsLivePlayer::Chat(const std::string& text, const std::string& richText, uint32_t receiver) {
    if (m_bChatMuted || !m_transport.Get())
        return int(RV_ERROR_FAILURE);
    return SendText(HlsLiveText::Chat(LiveQueryValue(m_confId), m_sessionId, false, receiver,
                                      m_userNameXml, m_settings.m_userId, text, richText));
}

int CHlsLivePlayer::Question(const std::string& questionId, const std::string& text) {
    if (m_bChatMuted || !m_transport.Get())
        return int(RV_ERROR_FAILURE);
    return SendText(HlsLiveText::Question(LiveQueryValue(m_confId), m_sessionId,
                                          m_settings.m_userId, XmlEscaped(questionId),
                                          m_userNameXml, text));
}

int CHlsLivePlayer::VoteSubmit(const std::string& xml) {
    if (!m_transport.Get())
        return int(RV_ERROR_FAILURE);
    SendText(HlsLiveText::Send(LiveQueryValue(m_confId), m_sessionId) + xml);
    return 0;
}

int CHlsLivePlayer::HandleInvite(uint32_t type, uint8_t accept) {
    if (!m_transport.Get())
        return int(RV_ERROR_FAILURE);
    if (type == 2 || type == 3)
        return 0;
    if (type != 1) {
        MX_WARNING_TRACE("CHlsLivePlayer::HandleInvite unknow nType " << type);
        return int(RV_ERROR_FAILURE);
    }
    if (!accept) {
        m_userStatus.m_flags[2] = 0;
        SendUserStatus();
    }
    return 0;
}

int CHlsLivePlayer::HandleRollCall(uint8_t answer) {
    if (!m_transport.Get())
        return int(RV_ERROR_FAILURE);
    m_userStatus.m_extra = answer ? kRollCallAnswered : kRollCallUnanswered;
    SendRollCall();
    return 0;
}

int CHlsLivePlayer::HandUp(uint8_t up) {
    if (!m_transport.Get())
        return int(RV_ERROR_FAILURE);
    m_userStatus.m_flags[1] = up ? 1 : 0;
    SendUserStatus();
    return 0;
}

int CHlsLivePlayer::StartSpeaker(uint8_t isSpeaker, uint32_t avType) {
    const bool audio = avType == 1 || avType == 3;
    const bool video = avType == 2 || avType == 3;
    if (isSpeaker && !m_bIsSpeaker) {
        m_bSavedNoAudio = m_bNoAudio;
        m_bIsSpeaker = 1;
        m_bNoAudio = 1;
    } else if (!isSpeaker && m_bIsSpeaker) {
        m_bIsSpeaker = 0;
        m_bNoAudio = m_bSavedNoAudio;
    } else {
        return 0;
    }
    if (m_transport.Get()) {
        const uint8_t on = isSpeaker ? 1 : 0;
        if (audio)
            m_userStatus.m_flags[2] = m_userStatus.m_flags[3] = on;
        if (video)
            m_userStatus.m_flags[4] = on;
        SendUserStatus();
    }
    return 0;
}

int CHlsLivePlayer::GetAudioType(uint8_t& type) {
    if (m_playstatus != PLAY_PLAYING)
        return int(RV_ERROR_FAILURE);
    type = m_audioType;
    return 0;
}

int CHlsLivePlayer::DlFileShare(const std::string& url, const std::string& savePath) {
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

void CHlsLivePlayer::OnShareFile(int result, CDataPackage& body) {
    m_shareBusy = false;
    int ok = 0;
    if (result != 0) {
        MX_WARNING_TRACE("CHlsLivePlayer::OnRequestEnd, http dowonload share file failed, code = "
                         << result << " ShareFileUrl=" << HlsLiveText::LogCut(m_shareFileUrl));
    } else if (FILE* f = fopen(m_shareFilePath.c_str(), "wb")) {
        const std::string bytes = body.FlattenPackage();
        ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() ? 1 : 0;
        if (fclose(f) != 0)
            ok = 0;
        if (ok)
            MX_INFO_TRACE("CHlsLivePlayer::OnRequestEnd, write share file ok, ShareFilePath = "
                          << m_shareFilePath);
    }
    if (m_pSink)
        m_pSink->OnFileShareDownloaded(ok, m_shareFileUrl, m_shareFilePath);
}

void CHlsLivePlayer::OnRequestEnd(int result, IHttpRequest* request, CDataPackage& body) {
    if (request && request == m_playlistRequest.Get())
        OnPlaylist(result, body);
    else if (request && request == m_segmentRequest.Get())
        OnSegment(result, body);
    else if (request && request == m_shareRequest.Get())
        OnShareFile(result, body);
}
