/*
 * Asks a balancer over HTTP which servers carry a conference, builds the RTMP, HTTP or HLS player
 * that suits the answer, and forwards the host's commands to it. Join leads through Ping and
 * OnRequestEnd to BuildPlayer; a lost connection, a fallback to HTTP or a change of rate retires
 * the player and pings again. A null m_pSink means the host has left, and late timers and answers
 * check it. The host may destroy the wrapper inside a sink call, so code that goes on afterwards
 * keeps a copy of m_alive and tests it.
 */
#include "live/player/liveplayerwrapper.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/log/log.h"
#include "base/thread/deferreddelete.h"
#include "base/thread/threadmgr.h"
#include "base/util/util.h"
#include "live/hls/hlsliveplayer.h"
#include "live/http/httpplayer.h"
#include "live/player/conferencemessages.h"
#include "live/player/rtmpplayer.h"

using serverxml::Attr;

namespace {

constexpr size_t kQueryMax = 1023;  // commands and queries are formatted into 1024-byte buffers

ILivePlayer* MakeRtmpPlayer(const CLivePlayerSettings& settings) {
    return new CRtmpPlayer(settings);
}

CLivePlayerMakers& Makers() {
    static CLivePlayerMakers s_makers{&MakeRtmpPlayer, &MakeHttpPlayer, &MakeHlsLivePlayer};
    return s_makers;
}

}  // namespace

std::string LiveQueryValue(const std::string& in) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : in) {
        // Each byte of a multi-byte UTF-8 character is escaped by itself, and "a b&c" becomes
        // "a%20b%26c". The loop variable is unsigned so that bytes from 0x80 up pass the range
        // test and index kHex correctly.
        if (c <= 0x20 || c >= 0x7F || c == '&' || c == '#' || c == '%' || c == '+' || c == '=' ||
            c == '?') {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string LiveUrlEncode(const std::string& in) {
    std::string out;
    CUtilAPI::URLEncode(reinterpret_cast<const uint8_t*>(in.data()), uint32_t(in.size()), out);
    return out;
}

CTimeValueWrapper LiveMillis(uint32_t ms) {
    return CTimeValueWrapper(long(ms / 1000), long(ms % 1000) * 1000);
}

namespace {

RET_CODE RefusalCode(const std::string& reason) {
    // A missing or non-numeric reason reads as 0 and so ends as RET_CONNECT_FAILED, while "6"
    // gives the same code as "3".
    switch (std::atoi(reason.c_str())) {
        case 3:
        case 6:
            return RET_ALB_REFUSED;
        case 5:
            return RET_ALB_FULL;
        default:
            return RET_CONNECT_FAILED;
    }
}

}  // namespace

CLiveTimes& LiveTimes() {
    static CLiveTimes s_times;
    return s_times;
}

CLivePlayerMakers CLivePlayerWrapper::SetPlayerMakers(const CLivePlayerMakers& makers) {
    // The former set is returned so that a caller can put it back. Players already built are not
    // affected, because BuildPlayer reads the set anew for each one.
    CLivePlayerMakers before = Makers();
    Makers() = makers;
    return before;
}

CLivePlayerWrapper::CLivePlayerWrapper(int64_t siteId, int64_t userId, const std::string& userName,
                                       const std::string& albAddr, VideoRawType videoType,
                                       AudioSampleSizeType audioType, uint8_t bIsMobile,
                                       const std::string& pageDir, uint8_t bPageInMemory,
                                       uint8_t bDocBySWF)
    : m_strAlbAddr(albAddr) {
    m_settings.m_siteId = siteId;
    m_settings.m_userId = userId;
    m_settings.m_userName = NameStripSpecialEmoji(userName);
    m_settings.m_albAddr = albAddr;
    m_settings.m_videoType = videoType;
    m_settings.m_audioType = audioType;
    m_settings.m_bIsMobile = bIsMobile;
    m_settings.m_pageDir = pageDir;
    m_settings.m_bPageInMemory = bPageInMemory;
    m_settings.m_bDocBySWF = bDocBySWF;
}

CLivePlayerWrapper::~CLivePlayerWrapper() {
    *m_alive = false;
    // m_alive is already false here, so a method still on the stack around a sink call returns
    // without touching members. Leave clears the sinks first; RetirePlayer below then calls the
    // player's Leave a second time, which a player has to bear.
    Leave(0);
    m_pingRequest = nullptr;
    m_speakerTimer.Cancel();
    CRtmpPublish::DestroyLater(m_speaker);
    m_speaker = nullptr;
    RetirePlayer();
}

int CLivePlayerWrapper::Join(IRtmpPlayerSink* sink, ServiceType type, const std::string& confId,
                             const std::string& confName, const std::string& userData,
                             uint8_t bUseHttp, RateValue rate) {
    // A refused call changes nothing. Otherwise 0 means only that the ping was started, and the
    // outcome reaches the sink through OnJoin.
    if (!sink || confId.empty())
        return int(RV_ERROR_FAILURE);
    m_pSink = sink;
    m_useHttpFirst = m_useHttpNow = bUseHttp;
    m_serviceType = type;
    m_confId = confId;
    m_userData = userData;
    m_confName.clear();
    CUtilAPI::URLEncode(reinterpret_cast<const uint8_t*>(confName.data()),
                        uint32_t(confName.size()), m_confName);
    if (rate == RATE_LOW) {
        m_rate = RATE_LOW;
        m_playType = 2;
    }
    m_pingRetryTimer.Cancel();
    m_pingRetryMs = 0;
    m_rejoined = false;
    m_rejoinWaitMs = 0;
    Ping();
    return 0;
}

std::string CLivePlayerWrapper::PingUrl() const {
    char query[kQueryMax + 1];
    // m_confName was already URL-encoded by Join and goes in as it is; LiveQueryValue would turn
    // its "%" into "%25".
    snprintf(query, sizeof query,
             "albcmd/ping?siteid=%llu&confid=%s&servicetype=%d&userid=%llu&confname=%s&failover=%s"
             "&public=true&idc=%s",
             static_cast<unsigned long long>(m_settings.m_siteId), LiveQueryValue(m_confId).c_str(),
             m_serviceType, static_cast<unsigned long long>(m_settings.m_userId),
             m_confName.c_str(), m_bFailover ? "true" : "false",
             LiveQueryValue(m_strIdcId).c_str());
    std::string url = m_strAlbAddr;
    if (url.empty() || url.back() != '/')
        url += '/';
    return url + query;
}

void CLivePlayerWrapper::Ping() {
    if (!m_pingRequest.Get()) {
        IHttpRequest* request = CreateHttpRequest();
        m_pingRequest = request;
    }
    const std::string url = PingUrl();
    MX_INFO_TRACE("CLivePlayerWrapper::Ping, url=" << url.substr(0, 200));
    m_pingRequest->Get(url, this, 1, 0);
}

void CLivePlayerWrapper::SchedulePingRetry() {
    // A balancer that cannot be reached is asked again, less and less often.
    m_pingRetryMs = m_pingRetryMs == 0 ? LiveTimes().m_pingRetryMs
                                       : std::min(m_pingRetryMs * 2, LiveTimes().m_pingRetryMaxMs);
    m_pingRetryTimer.Schedule(this, LiveMillis(m_pingRetryMs), 1);
}

void CLivePlayerWrapper::OnTimer(CTimerWrapper* timer) {
    if (timer == &m_speakerTimer) {
        OnSpeakerTimer();
        return;
    }
    if (timer == &m_pingRetryTimer && m_pSink)
        Ping();
}

void CLivePlayerWrapper::OnRequestEnd(int result, IHttpRequest*, CDataPackage& body) {
    if (!m_pSink)
        return;  // left meanwhile: the answer builds nothing
    // A ping that fails is repeated without telling the host. An answer that arrives but is
    // malformed or a refusal ends the join further down instead.
    if (result != 0) {
        MX_WARNING_TRACE(
            "CLivePlayerWrapper::OnRequestEnd, http request failed, code = " << result);
        SchedulePingRetry();
        return;
    }
    m_pingRetryTimer.Cancel();
    m_pingRetryMs = 0;
    const std::string xml = body.FlattenPackage();
    TiXmlDocument doc;
    const TiXmlElement* reply =
        ParseServerXml(doc, xml) ? doc.FirstChildElement("PingResult") : nullptr;
    RET_CODE refusal = RET_CONNECT_FAILED;
    bool ok = false;
    bool forceHttp = false;
    std::string idc;
    if (!reply) {
        MX_WARNING_TRACE("CLivePlayerWrapper::OnRequestEnd,wrong response not PingResult,strXML="
                         << xml.substr(0, 80));
    } else {
        ok = Attr(*reply, "result") == "succeeded";
        refusal = RefusalCode(Attr(*reply, "reason"));
        m_connectSvr = Attr(*reply, "connectsvr");
        m_topSvr = Attr(*reply, "topsvr");
        forceHttp = Attr(*reply, "forcehttp") == "true";
        idc = Attr(*reply, "idcid");
    }
    if (!ok) {
        // The local copy keeps the flag readable even if the host destroys the wrapper inside
        // OnJoin; Leave would then run on a dead object.
        std::shared_ptr<bool> alive = m_alive;
        m_pSink->OnJoin(refusal, m_strIdcId);
        if (*alive)
            Leave(0);
        return;
    }
    // Type 2, HLS, is kept once chosen. Otherwise each answer decides afresh: forcehttp="true" or
    // m_useHttpNow gives 1, HTTP, and anything else 0, RTMP.
    if (m_playType != 2 && (forceHttp || m_useHttpNow))
        m_playType = 1;
    else if (m_playType != 2)
        m_playType = 0;
    BuildPlayer();
    if (!idc.empty())
        m_strIdcId = idc;
}

void CLivePlayerWrapper::BuildPlayer() {
    const CLivePlayerMakers& makers = Makers();
    ILivePlayer* player = nullptr;
    if (m_playType == 2 && makers.m_makeHls)
        player = makers.m_makeHls(m_settings, m_rate);
    else if (m_playType == 1 && makers.m_makeHttp)
        player = makers.m_makeHttp(m_settings);
    else if (m_playType == 0 && makers.m_makeRtmp)
        player = makers.m_makeRtmp(m_settings);
    if (!player) {
        MX_ERROR_TRACE("CLivePlayerWrapper, no player of type " << m_playType << " in this build");
        std::shared_ptr<bool> alive = m_alive;
        m_pSink->OnJoin(RET_CONNECT_FAILED, m_strIdcId);
        if (*alive)
            Leave(0);
        return;
    }
    // Stored before Join, because a player that reports from inside Join reaches OnJoin, which
    // looks at m_livePlayer. RegisterWrapper comes before Join so that the player already has its
    // servers and its way back to this wrapper.
    m_livePlayer = player;
    player->RegisterWrapper(this, m_connectSvr, m_topSvr, m_bFailover, m_userStatus);
    player->Join(m_pSink, m_serviceType, m_confId, m_confName, m_userData, m_useHttpNow,
                 RATE_NORMAL);
}

void CLivePlayerWrapper::RetirePlayer() {
    ILivePlayer* player = m_livePlayer;
    if (!player)
        return;
    // Cleared before Leave, so a callback made while the player leaves finds none here. The
    // deletion is queued because the player itself may be the caller, as when it reports through
    // OnJoin, and its code must still return.
    m_livePlayer = nullptr;
    player->Leave(0);
    CThreadWrapper* thread = CThreadManager::Instance()->GetCurrentThread();
    auto* del = new CMsgDelT<ILivePlayer>(player);
    if (!thread || RV_FAILED(del->Launch(thread)))
        delete del;  // no queue to wait on: the message deletes the player as it goes
}

void CLivePlayerWrapper::OnJoin(RET_CODE code) {
    if (code == RET_JOINED && m_livePlayer) {
        if (m_speaker && m_speakerAttached)
            ArmSpeakerTimer(0);
        // The mute flags outlive a player, so a newly joined one is told of them again.
        if (m_bCloseAudio)
            m_livePlayer->CloseAudio(1);
        if (m_bCloseVideo)
            m_livePlayer->CloseVideo(1);
    }
    // Only type 0 falls back, and m_useHttpNow makes the next answer choose type 1, so a second
    // failure goes to the host instead of looping. The host is not told of the first.
    if (code == RET_CONNECT_FAILED && m_playType == 0) {
        // The RTMP player gave up connecting: the conference is tried over HTTP-FLV.
        m_bFailover = 0;
        m_useHttpNow = 1;
        RetirePlayer();
        Ping();
        return;
    }
    // SwitchRate turns these reports off when it replaces the player of a host that has already
    // joined.
    if (!m_bJoinReportsOff && m_pSink)
        m_pSink->OnJoin(code, m_strIdcId);
}

void CLivePlayerWrapper::OnJoin2() {
    if (m_speaker && m_speakerAttached)
        ArmSpeakerTimer(0);
}

void CLivePlayerWrapper::OnReconnecting() {
    std::shared_ptr<bool> alive = m_alive;
    if (m_pSink)
        m_pSink->OnReconnecting();
    if (!*alive)
        return;
    m_pingRequest = nullptr;
    m_pingRetryTimer.Cancel();
    m_speakerTimer.Cancel();
    m_pingRetryMs = 0;
    m_bFailover = 1;
    if (m_speaker)
        m_speaker->Stop();
    // Undoes an earlier fallback to HTTP, so the rejoin starts with the transport the host asked
    // for.
    m_useHttpNow = m_useHttpFirst;
    RetirePlayer();
    // The host may have left inside its OnReconnecting; the old player is retired all the same,
    // but no new join starts.
    if (!m_pSink)
        return;
    // A server that drops every join (garbage, a close mid-frame) is not joined again at once
    // without end: rejoins that follow each other closely wait longer each time, as failed
    // pings do.
    const uint32_t now = get_tick_count();
    // The first rejoin pings at once. One that follows within m_rejoinCalmMs waits m_pingRetryMs,
    // the next close one twice that, up to the cap; a longer gap resets the wait to 0. The gap
    // runs from one drop to the next, so the wait itself counts in it. Unsigned subtraction
    // survives a wrapped tick counter: 5 minus 0xFFFFFFFB is 10.
    if (m_rejoined && now - m_lastRejoinTick < LiveTimes().m_rejoinCalmMs)
        m_rejoinWaitMs = m_rejoinWaitMs == 0
                             ? LiveTimes().m_pingRetryMs
                             : std::min(m_rejoinWaitMs * 2, LiveTimes().m_pingRetryMaxMs);
    else
        m_rejoinWaitMs = 0;
    m_rejoined = true;
    m_lastRejoinTick = now;
    if (m_rejoinWaitMs == 0)
        Ping();
    else
        m_pingRetryTimer.Schedule(this, LiveMillis(m_rejoinWaitMs), 1);
}

void CLivePlayerWrapper::SetUserStatus(UserStatus& status) {
    m_userStatus = status;
}

int CLivePlayerWrapper::SwitchRate(RateValue rate) {
    m_rate = rate;
    // Without a player the rate is still remembered, and BuildPlayer hands it to the HLS maker if
    // that type is chosen.
    if (!m_livePlayer)
        return int(RV_ERROR_FAILURE);
    if (m_playType == 2)
        return m_livePlayer->SwitchRate(rate);
    // Another rate exists only on HLS here, so any other player is replaced. The type is set
    // before Ping because OnRequestEnd keeps a 2 whatever the balancer answers.
    RetirePlayer();
    m_playType = 2;
    m_bJoinReportsOff = 1;
    m_pingRetryTimer.Cancel();
    Ping();
    return 0;
}

int CLivePlayerWrapper::SetIdcId(const std::string& idcId) {
    // Before the first player there is nothing to move, so the id just waits for the next ping.
    // During a failover m_bFailover is set, and a new id restarts the search even without a
    // player.
    if (!m_livePlayer && !m_bFailover) {
        m_strIdcId = idcId;
        return 0;
    }
    if (idcId.empty() || idcId == m_strIdcId)
        return 0;
    m_strIdcId = idcId;
    // The host may destroy the wrapper inside this call, so no member may be used after it.
    OnReconnecting();
    return 0;
}

void CLivePlayerWrapper::ClearIdcId() {
    m_strIdcId.clear();
    // Only a running join looks for its server again.
    if (m_pSink)
        OnReconnecting();
}

int CLivePlayerWrapper::Leave(int reason) {
    m_pingRetryTimer.Cancel();
    // Cleared before the player leaves, so nothing it reports through this wrapper reaches the
    // host. A ping under way is not stopped, but OnRequestEnd drops its answer. The player object
    // stays until RetirePlayer.
    m_pSink = nullptr;
    m_pPublishSink = nullptr;
    m_bFailover = 0;
    if (m_livePlayer)
        m_livePlayer->Leave(reason);
    if (m_speaker)
        m_speaker->Stop();
    return 0;
}

int CLivePlayerWrapper::ChatToAll(const std::string& text, const std::string& richText) {
    // Special emoji are stripped here, before any kind of player sees the text; without a player
    // the message is dropped and the call fails.
    return m_livePlayer ? m_livePlayer->ChatToAll(TextStripSpecialEmoji(text),
                                                  TextStripSpecialEmoji(richText))
                        : int(RV_ERROR_FAILURE);
}

int CLivePlayerWrapper::Chat(const std::string& text, const std::string& richText,
                             uint32_t receiver) {
    return m_livePlayer ? m_livePlayer->Chat(TextStripSpecialEmoji(text),
                                             TextStripSpecialEmoji(richText), receiver)
                        : int(RV_ERROR_FAILURE);
}

int CLivePlayerWrapper::Question(const std::string& questionId, const std::string& text) {
    return m_livePlayer ? m_livePlayer->Question(questionId, TextStripSpecialEmoji(text))
                        : int(RV_ERROR_FAILURE);
}

int CLivePlayerWrapper::VoteSubmit(const std::string& xml) {
    return m_livePlayer ? m_livePlayer->VoteSubmit(TextStripSpecialEmoji(xml))
                        : int(RV_ERROR_FAILURE);
}

int CLivePlayerWrapper::CloseAudio(uint8_t close) {
    // Recorded before the player is looked for: a call made too early returns a failure, yet
    // OnJoin applies the closing once a player has joined.
    m_bCloseAudio = close;
    if (m_livePlayer && m_speaker)
        m_speaker->CloseAudio(close);
    return m_livePlayer ? m_livePlayer->CloseAudio(close) : int(RV_ERROR_FAILURE);
}

int CLivePlayerWrapper::CloseVideo(uint8_t close) {
    m_bCloseVideo = close;
    if (m_livePlayer && m_speaker)
        m_speaker->CloseVideo(close);
    return m_livePlayer ? m_livePlayer->CloseVideo(close) : int(RV_ERROR_FAILURE);
}

int CLivePlayerWrapper::HandleInvite(uint32_t type, uint8_t accept) {
    return m_livePlayer ? m_livePlayer->HandleInvite(type, accept) : int(RV_ERROR_FAILURE);
}

int CLivePlayerWrapper::HandleRollCall(uint8_t answer) {
    return m_livePlayer ? m_livePlayer->HandleRollCall(answer) : int(RV_ERROR_FAILURE);
}

int CLivePlayerWrapper::HandUp(uint8_t up) {
    // Unlike the mute flags, a raised hand is not recorded, so OnJoin does not raise it again on a
    // later player.
    return m_livePlayer ? m_livePlayer->HandUp(up) : int(RV_ERROR_FAILURE);
}

int CLivePlayerWrapper::DlFileShare(const std::string& url, const std::string& savePath) {
    return m_livePlayer ? m_livePlayer->DlFileShare(url, savePath) : int(RV_ERROR_FAILURE);
}
