// The speaker: publishes the host's microphone and camera to the conference's RTMP server and, on
// the same connection, plays the two-way voice stream "webvoice" and mixes its remote voices for
// the host. Lives on the thread that created it (timers, ping completion, session events and
// every host call arrive there); its audio and video encode threads see only their messages,
// the raw-frame list under its mutex and their encoders.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/buffer/refctl.h"
#include "base/loop/timerwrapper.h"
#include "live/rtmp/ucrtmpclisession.h"
#include "morvex/liveplayer.h"
#include "net/http/httpget.h"
#include "playback/engine/offlineplayer.h"

class AudioEncoder;
class IMsg;
class CodecUtil;
class CThreadWrapper;
class CTs2FlvH264;
class IUniAudioDecoder;
class IUniVideoEnecoder;

// What an attached speaker reports to the live player wrapper that registered it (the wrapper
// restarts it); a stand-alone speaker reports to its sink instead.
class IRtmpPublishOwner {
public:
    virtual void OnPublishInit(int result, uint8_t bIsAac) = 0;
    virtual void OnPublishLeave(int reason) = 0;
    virtual void OnPublishReconnecting() = 0;
    virtual ~IRtmpPublishOwner() = default;
};

// Time constants, changeable by tests.
struct CRtmpPublishTimes {
    uint32_t setupMs = 10000;        // each set-up step must be done by one tick of this
    uint32_t tickMs = 40;            // the running tick: remote voices, status
    uint32_t statusMs = 3000;        // status line and frame-rate measure
    uint32_t channelIdleMs = 60000;  // a remote voice silent this long is removed
    uint32_t keyFrameMs = 5000;      // a key frame is forced this often
};

class CRtmpPublish : public IMxRtmpPublish,
                     public IUCRtmpCliSessionSink,
                     public CTimerWrapperSink,
                     public IHttpRequestSink {
public:
    enum {
        PUBLISH_STATUS_NONE = 0,
        PUBLISH_STATUS_CONNECT_KNOWN = 1,
        PUBLISH_STATUS_PING = 2,
        PUBLISH_STATUS_CONNECTING = 3,
        PUBLISH_STATUS_CONNECTED = 4,
        PUBLISH_STATUS_PUBLISHED = 5,
        PUBLISH_STATUS_PLAY = 6,
        PUBLISH_STATUS_FAILED = 7,
        PUBLISH_STATUS_LOST = 8,
    };

    CRtmpPublish(const std::string& albAddr, const std::string& serverAddr, int64_t siteId,
                 int64_t userId, const std::string& userName, ServiceType serviceType,
                 const std::string& confId, const std::string& confName,
                 const std::string& userAppData, VideoRawType playType, uint8_t bIsAac,
                 AudioSampleSizeType sampleType, VideoRawType cameraType);
    ~CRtmpPublish() override;
    CRtmpPublish(const CRtmpPublish&) = delete;
    CRtmpPublish& operator=(const CRtmpPublish&) = delete;

    int SendAudio(const uint8_t* pcm, uint32_t len) override;
    int SendVideo(const uint8_t* frame, uint32_t len, uint32_t width, uint32_t height) override;
    int Start(IMxRtmpPublishSink* sink, uint32_t avType) override;
    int Stop() override;

    void RegisterWrapper(IRtmpPublishOwner* wrapper, const std::string& serverAddr);
    int CloseAudio(uint8_t close);
    int CloseVideo(uint8_t close);
    // Stops now and deletes from a zero-delay timer, so that a host may destroy the speaker
    // inside any of its sink calls.
    static void DestroyLater(CRtmpPublish* speaker);

    int GetStatus() const { return m_publishstatus.load(); }
    // Remote voice channels in arrival order: (channel id, packets queued).
    std::vector<std::pair<uint8_t, size_t>> GetChannels() const;
    static void SetTimesForTest(const CRtmpPublishTimes& times);
    static CRtmpPublishTimes Times();

    void OnTimer(CTimerWrapper* timer) override;
    void OnRequestEnd(int result, IHttpRequest* request, CDataPackage& body) override;

    void OnConnect(int result) override;
    void OnPlay(int result) override;
    void OnPublish(int result, const std::string& details) override;
    void OnRecvData(CDataPackage&, uint32_t) override {}
    void OnRecvAVData(CDataPackage& data, uint8_t bIsAudio, uint32_t timestampDelta) override;
    void OnStop(int reason) override;
    void OnRecvInvoke(CRtmpInvoke&) override {}
    void OnMetaData(CRtmpNotify* notify, uint32_t timestamp) override;
    void OnEms(uint32_t, const std::string&, uint32_t, uint8_t) override {}
    void OnAnnotation(const std::string&, uint32_t) override {}
    void OnQaResponse(const std::string&, const std::string&, const std::string&,
                      const std::string&, const std::string&, const std::string&, uint32_t,
                      uint32_t, int64_t, uint8_t) override {}
    void OnQaHistory(const std::string&) override {}
    void OnResource(const std::string&) override {}
    void OnRoster(const std::string&) override {}
    void OnDocSwitch(uint32_t, uint32_t, const std::string&) override {}
    void OnShowVideo(uint8_t) override {}
    void OnVote(const std::string&) override {}
    void OnBroadcastStatus(uint32_t) override {}

    // Handed between the threads; defined in the sources.
    struct CAlive;
    class CAudioMsg;
    class CVideoMsg;
    class CVideoSendMsg;
    struct CVideoData_Endoce;
    struct CVideoData_Send;
    struct CAudioData;
    class CAudioChannel;

private:
    // Set-up and reports (rtmppublish.cpp).
    void Ping();
    void Connect2RtmpSvr();
    void ReportInit(int code);
    void ReportLeave(int reason);
    void ArmTimer(uint32_t ms);
    void LogStatus(uint32_t now);
    std::string QueryPart(const std::string& text) const;

    // Send path (rtmppublishsend.cpp).
    // Encode threads: `alive` is the token of the Start that posted the work.
    void EncodeAndPostAudio(std::string pcm, const std::weak_ptr<CAlive>& alive);
    void SendAudioPackage(const std::string& frame, uint16_t energy);  // speaker thread
    void EncodeAndPostVideo(const std::weak_ptr<CAlive>& alive);
    void SendVideoPackage(const std::string& payload, uint32_t tick, uint32_t width,
                          uint32_t height, int kind);
    int SendH264(const uint8_t* data, uint32_t len);
    uint32_t MediaTime(uint32_t tick) const;
    void PostToSpeaker(std::unique_ptr<IMsg> msg);
    void DropSendQueues();

    // Remote voices (rtmppublishvoice.cpp).
    void HandleAudio();
    void HandleDrop();
    void ClearChannels();

    // Identity and settings, fixed at construction (and RegisterWrapper).
    std::string m_strAlbAddr;
    std::string m_strServerAddr;
    int64_t m_siteId;
    int64_t m_userId;
    std::string m_userName;
    ServiceType m_serviceType;
    std::string m_confId;
    std::string m_confName;
    std::string m_userAppData;
    int m_videoPlayType;
    uint8_t m_bIsAac;
    uint32_t m_outRate = 16000;
    uint32_t m_outChannels = 1;
    VideoRawType m_VideoTypeSend;
    int32_t m_inPixFormat;

    // Speaker thread only.
    uint32_t m_dwAVType = 0;
    IRtmpPublishOwner* m_pWrapper = nullptr;
    IMxRtmpPublishSink* m_pSink = nullptr;
    CSmartPointer<IUCRtmpCliSession> m_session;
    CSmartPointer<IHttpRequest> m_pingRequest;
    bool m_bFailover = false;
    uint32_t m_dwPublishTimeBase = 0;
    uint32_t m_dwPublishTick = 0;
    uint8_t m_bCloseAudio = 0;
    uint8_t m_bCloseVideo = 0;
    CTimerWrapper m_timer;
    uint32_t m_timerMs = 0;
    CThreadWrapper* m_thread = nullptr;  // the speaker's own
    std::shared_ptr<CAlive> m_alive;     // replaced at every Start, dropped at Stop
    uint32_t m_lastStatusTick = 0;
    uint32_t m_framesSinceStatus = 0;
    uint32_t m_recvAudioNum = 0, m_sendAudioNum = 0, m_getAudioNum = 0, m_postAudioNum = 0;
    uint32_t m_getVideoNum = 0, m_sendVideoNum = 0;
    std::string m_audioSendBuffer;  // PCM not yet cut into blocks
    uint32_t m_audioBlockBytes = 1920;
    uint32_t m_audioCounter = 0;
    std::deque<std::string> m_audioBacklog;  // audio messages the session refused
    uint32_t m_videoCounter = 0;
    uint32_t m_dwLastForceKeyTime = 0;
    bool m_forcedKeyYet = false;
    std::string m_lastConfigSent;               // speaker thread: the configuration last sent
    std::list<CVideoData_Send*> m_unsentVideo;  // video messages the session refused
    std::unique_ptr<CTs2FlvH264> m_passThrough;
    std::list<CAudioChannel*> m_channels;  // remote voices in arrival order
    std::unique_ptr<CodecUtil> m_mixer;

    // Shared with the encode threads.
    std::atomic<int> m_publishstatus{PUBLISH_STATUS_NONE};
    std::atomic<uint32_t> m_realFps{15};
    std::mutex m_rawMutex;
    std::list<CVideoData_Endoce*> m_rawVideo;  // guarded by m_rawMutex

    // Encode threads only (each its own), alive between Start and Stop.
    CThreadWrapper* m_audioThread = nullptr;
    CThreadWrapper* m_videoThread = nullptr;
    AudioEncoder* m_audioEncoder = nullptr;       // audio thread
    IUniVideoEnecoder* m_videoEncoder = nullptr;  // video thread
    uint32_t m_encWidth = 0, m_encHeight = 0;     // video thread
    std::string m_lastConfigMade;                 // video thread
};
