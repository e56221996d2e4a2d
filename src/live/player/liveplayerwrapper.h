// The live-conference object the host drives: asks the balancer which server to use, builds
// the RTMP, HTTP-FLV or HLS player, forwards the host's calls, falls back from RTMP to HTTP-FLV,
// pings again when a player loses its server. Lives on the thread that created it (the host's);
// the host may leave or destroy it inside any sink call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/buffer/refctl.h"
#include "base/loop/timerwrapper.h"
#include "live/player/rtmpplayer_i.h"
#include "live/player/userstatus.h"
#include "live/speaker/rtmppublish.h"
#include "net/http/httpget.h"

class CLivePlayerWrapper;
class CRtmpPublish;
class IMxRtmpPublishSink;

// What the wrapper needs of every live player beyond IRtmpPlayer.
class ILivePlayer : public IRtmpPlayer {
public:
    // Before Join: the wrapper to report to, the servers the balancer chose, the failover flag
    // and the viewer's status record (copied).
    virtual void RegisterWrapper(CLivePlayerWrapper* wrapper, std::string& connectSvr,
                                 std::string& topSvr, uint8_t bFailover, UserStatus& status) = 0;
    virtual int StartSpeaker(uint8_t isSpeaker, uint32_t avType) = 0;
    // While playing: 1 AAC, 0 Speex, and 0; else RV_ERROR_FAILURE.
    virtual int GetAudioType(uint8_t& isAac) = 0;
};

// The settings every player is built with.
struct CLivePlayerSettings {
    int64_t m_siteId = 0;
    int64_t m_userId = 0;
    std::string m_userName;
    std::string m_albAddr;
    VideoRawType m_videoType = 0;
    AudioSampleSizeType m_audioType = 0;
    uint8_t m_bIsMobile = 0;
    std::string m_pageDir;
    uint8_t m_bPageInMemory = 0;
    uint8_t m_bDocBySWF = 0;
};

// How the wrapper builds its players; a null maker means that kind cannot be built here.
struct CLivePlayerMakers {
    ILivePlayer* (*m_makeRtmp)(const CLivePlayerSettings&) = nullptr;
    ILivePlayer* (*m_makeHttp)(const CLivePlayerSettings&) = nullptr;
    ILivePlayer* (*m_makeHls)(const CLivePlayerSettings&, IRtmpPlayer::RateValue) = nullptr;
};

// Time constants of the live side, in milliseconds; tests shorten them.
struct CLiveTimes {
    uint32_t m_pingRetryMs = 200;          // the first retry of a failed ping
    uint32_t m_pingRetryMaxMs = 5000;      // retries double up to this
    uint32_t m_rejoinCalmMs = 10000;       // a server lost later than this is joined again at once
    uint32_t m_connectRetryMs = 1000;      // between the RTMP player's connect attempts
    uint32_t m_joinWaitMs = 2000;          // a numeric server's join result, then played anyway
    uint32_t m_joinWaitNamedMs = 20000;    // a named server's join result, then as a lost link
    uint32_t m_reconnectMs = 1000;         // a lost connection to the wrapper's reconnect
    uint32_t m_playTickMs = 40;            // the media pacing step
    uint32_t m_keepAliveIdleMs = 60000;    // silence before "keepAlive"
    uint32_t m_keepAliveAnswerMs = 30000;  // silence after it before reconnecting
    uint32_t m_ejectLeaveMs = 1000;        // an ejected viewer leaves this much later
    uint32_t m_speakerRetryMs = 3000;      // an attached speaker that failed, started again
    uint32_t m_speakerRestartMs = 1000;    // an attached speaker that lost its server
    uint32_t m_pageFetchDelayMs = 1000;    // a page's download starts, and is retried, this late
    uint32_t m_pageReleaseMs = 30000;      // a downloaded page's bytes are released this late
};
CLiveTimes& LiveTimes();

// A value put into a query as it is, except the bytes that would change the query's meaning
// (& # % + = ? space, control bytes and bytes above 0x7F), which are percent-encoded.
std::string LiveQueryValue(const std::string& in);
// CUtilAPI::URLEncode of a whole text ("" stays "").
std::string LiveUrlEncode(const std::string& in);
// A timer interval of `ms` milliseconds.
CTimeValueWrapper LiveMillis(uint32_t ms);

class CLivePlayerWrapper : public IRtmpPlayer,
                           public IHttpRequestSink,
                           public CTimerWrapperSink,
                           public IRtmpPublishOwner {
public:
    CLivePlayerWrapper(int64_t siteId, int64_t userId, const std::string& userName,
                       const std::string& albAddr, VideoRawType videoType,
                       AudioSampleSizeType audioType, uint8_t bIsMobile, const std::string& pageDir,
                       uint8_t bPageInMemory, uint8_t bDocBySWF);
    ~CLivePlayerWrapper() override;
    CLivePlayerWrapper(const CLivePlayerWrapper&) = delete;
    CLivePlayerWrapper& operator=(const CLivePlayerWrapper&) = delete;

    // The makers every wrapper uses from then on; returns the ones before.
    static CLivePlayerMakers SetPlayerMakers(const CLivePlayerMakers& makers);

    int Join(IRtmpPlayerSink* sink, ServiceType type, const std::string& confId,
             const std::string& confName, const std::string& userData, uint8_t bUseHttp,
             RateValue rate) override;
    int SwitchRate(RateValue rate) override;
    int Leave(int reason) override;
    int ChatToAll(const std::string& text, const std::string& richText) override;
    int Chat(const std::string& text, const std::string& richText, uint32_t receiver) override;
    int Question(const std::string& questionId, const std::string& text) override;
    int VoteSubmit(const std::string& xml) override;
    int CloseAudio(uint8_t close) override;
    int CloseVideo(uint8_t close) override;
    int HandleInvite(uint32_t type, uint8_t accept) override;
    int HandleRollCall(uint8_t answer) override;
    int HandUp(uint8_t up) override;
    int DlFileShare(const std::string& url, const std::string& savePath) override;
    int SetIdcId(const std::string& idcId) override;

    // The network changed: the data centre is chosen again.
    virtual void ClearIdcId();
    void OnTimer(CTimerWrapper* timer) override;
    void OnRequestEnd(int result, IHttpRequest* request, CDataPackage& body) override;

    // Reports of the players.
    virtual void OnJoin(RET_CODE code);
    virtual void OnJoin2();
    virtual void OnReconnecting();
    virtual void SetUserStatus(UserStatus& status);

    // The speaker (live/speaker/wrapperspeaker.cpp): stand-alone (it pings the balancer itself
    // and reports to its sink) or attached to the joined player (reports here; restarted when
    // the player joins again or the speaker loses its server).
    CRtmpPublish* OpenSpeaker(IMxRtmpPublishSink* sink, int64_t siteId, int64_t userId,
                              const std::string& userName, const std::string& albAddr,
                              VideoRawType cameraType, uint32_t avType);
    CRtmpPublish* OpenSpeakerQuick(IMxRtmpPublishSink* sink, VideoRawType cameraType,
                                   uint32_t avType);
    void CloseSpeaker();
    void OnPublishInit(int result, uint8_t bIsAac) override;
    void OnPublishLeave(int reason) override;
    void OnPublishReconnecting() override;

    // Tests: the ping URL the next ping uses, and the player now driven (null when none).
    std::string PingUrl() const;
    ILivePlayer* GetPlayer() const { return m_livePlayer; }
    int GetPlayType() const { return m_playType; }

private:
    void Ping();
    void SchedulePingRetry();
    // Leaves the player at once and deletes it from a message of this thread, after the call
    // it may be inside of has returned.
    void RetirePlayer();
    void BuildPlayer();
    void ArmSpeakerTimer(uint32_t ms);
    void OnSpeakerTimer();

    CLivePlayerSettings m_settings;  // m_userName holds the stripped name
    std::string m_strAlbAddr;
    std::string m_userData;
    CTimerWrapper m_pingRetryTimer;
    uint32_t m_pingRetryMs = 0;  // the next retry's wait; 0 after a reply
    // Rejoins after a lost server: the wait before the next one, and when the last one began.
    uint32_t m_rejoinWaitMs = 0;
    uint32_t m_lastRejoinTick = 0;
    bool m_rejoined = false;
    uint8_t m_useHttpFirst = 0;
    uint8_t m_useHttpNow = 0;
    uint8_t m_bJoinReportsOff = 0;
    std::string m_confId;
    std::string m_confName;              // URL-encoded
    IRtmpPlayerSink* m_pSink = nullptr;  // not owned
    ServiceType m_serviceType = 0;
    uint8_t m_bFailover = 0;
    std::string m_connectSvr;
    std::string m_topSvr;
    CSmartPointer<IHttpRequest> m_pingRequest;
    ILivePlayer* m_livePlayer = nullptr;  // owned
    int m_playType = 0;                   // 0 RTMP, 1 HTTP-FLV, 2 HLS
    RateValue m_rate = RATE_NORMAL;
    std::string m_strIdcId;
    UserStatus m_userStatus;
    uint8_t m_bCloseVideo = 0;
    uint8_t m_bCloseAudio = 0;
    CRtmpPublish* m_speaker = nullptr;             // owned
    bool m_speakerAttached = false;                // only an attached speaker is restarted here
    IMxRtmpPublishSink* m_pPublishSink = nullptr;  // not owned
    uint32_t m_dwPublishAVType = 0;
    CTimerWrapper m_speakerTimer;
    // Cleared by the destructor: code that called the host looks here before going on.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
