// The live viewer over RTMP: connects to the server the balancer chose, waits for the join
// result, plays "1.flv", sends the conference commands and answers the conference's messages.
// Lives on the thread that created it (the host's); the host may leave inside any sink call.
// Document pages are fetched from the connect server and handed over on the media timeline.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/buffer/refctl.h"
#include "base/loop/timerwrapper.h"
#include "base/thread/threadctl.h"
#include "live/player/conferencemessages.h"
#include "live/player/docpage.h"
#include "live/player/livemediadecode.h"
#include "live/player/liveplayerwrapper.h"
#include "live/rtmp/ucrtmpclisession.h"
#include "net/http/httpget.h"

class CAmfType;
class CFlv2TsH264;
class CThreadWrapper;
class IMsgQueue;

class CRtmpPlayer : public ILivePlayer,
                    public IUCRtmpCliSessionSink,
                    public IHttpRequestSink,
                    public CTimerWrapperSink,
                    private IConferenceMessageHost {
public:
    // m_playstatus values.
    enum : int32_t {
        PLAY_NONE = 0,
        PLAY_JOINING = 1,
        PLAY_RETRY = 2,
        PLAY_CONNECTING = 3,
        PLAY_REQUESTED = 4,
        PLAY_PLAYING = 5,
        PLAY_STOPPED = 6,
        PLAY_REFUSED = 7,
        PLAY_LOST = 8,
    };

    explicit CRtmpPlayer(const CLivePlayerSettings& settings);
    ~CRtmpPlayer() override;
    CRtmpPlayer(const CRtmpPlayer&) = delete;
    CRtmpPlayer& operator=(const CRtmpPlayer&) = delete;

    int Join(IRtmpPlayerSink* sink, ServiceType type, const std::string& confId,
             const std::string& confName, const std::string& userData, uint8_t bUseHttp,
             RateValue rate) override;
    int SwitchRate(RateValue) override { return 0; }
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
    int SetIdcId(const std::string&) override { return 0; }

    void RegisterWrapper(CLivePlayerWrapper* wrapper, std::string& connectSvr, std::string& topSvr,
                         uint8_t bFailover, UserStatus& status) override;
    int StartSpeaker(uint8_t isSpeaker, uint32_t avType) override;
    int GetAudioType(uint8_t& isAac) override;

    void OnRequestEnd(int result, IHttpRequest* request, CDataPackage& body) override;

    void OnConnect(int result) override;
    void OnJoinResult(int result) override;
    void OnPlay(int result) override;
    void OnPublish(int, const std::string&) override {}
    void OnRecvData(CDataPackage&, uint32_t) override {}
    void OnRecvAVData(CDataPackage& data, uint8_t bIsAudio, uint32_t delta) override;
    void OnStop(int reason) override;
    void OnRecvInvoke(CRtmpInvoke&) override {}
    void OnMetaData(CRtmpNotify* notify, uint32_t timestamp) override;
    void OnEms(uint32_t senderId, const std::string& xml, uint32_t transactionId,
               uint8_t bIsGroup) override;
    void OnAnnotation(const std::string& xml, uint32_t timestamp) override;
    void OnQaResponse(const std::string& questionId, const std::string& question,
                      const std::string& questionOwner, const std::string& answerId,
                      const std::string& answer, const std::string& answerOwner,
                      uint32_t questionTime, uint32_t answerTime, int64_t ownerId,
                      uint8_t removed) override;
    void OnQaHistory(const std::string& xml) override;
    void OnResource(const std::string& xml) override;
    void OnRoster(const std::string& xml) override;
    void OnDocSwitch(uint32_t docId, uint32_t pageId, const std::string& name) override;
    void OnShowVideo(uint8_t begin) override;
    void OnVote(const std::string& xml) override;
    void OnBroadcastStatus(uint32_t status) override;

    void OnTimer(CTimerWrapper* timer) override;

    int32_t GetPlayStatus() const { return m_playstatus; }
    // Tests: the pacing step of one play tick, and the records buffered.
    void PushAudioVideo();
    // The end of the presenter's video reaches the host once no video is buffered.
    void CheckVideoEnd();
    size_t GetBufferedCount() const { return m_buffers.size(); }
    // Tests: the RTMP URL of the next connect.
    std::string RtmpUrl() const;
    // The page step of one play tick (rtmpplayerpages.cpp).
    void PushPages();
    // Pages (also from the stream's data messages).
    void OnImageData(uint32_t width, uint32_t height, uint32_t docId, uint32_t pageId,
                     uint32_t timestamp, const std::string& annoXml);
    void HandleEmsPage(uint32_t docId, uint32_t pageId);
    void OnAnimation(const std::string& frameIdx, uint32_t timestamp);
    void OnAnimation(uint32_t frameIdx, uint32_t timestamp);
    const std::string& GetPageDir() const { return m_pageDir; }
    const CDocPage* FindPage(const std::string& name) const;
    size_t GetShowedCount() const { return m_showedPages.size(); }

private:
    IRtmpPlayerSink* GetConferenceSink() override { return m_pSink; }
    int64_t GetConferenceUserId() override { return m_settings.m_userId; }
    void OnChatMute(bool muted) override;
    void OnEjected(int reason) override;
    void OnRollCallStart(const std::string& kind, uint32_t senderId) override;
    void OnWebAudio(bool invite) override;
    void OnFetchPage(uint32_t docId, uint32_t pageId) override { HandleEmsPage(docId, pageId); }
    void OnPublicChatId(uint32_t id) override { m_dwPubChatId = id; }
    void OnAnimationFrame(uint32_t frame) override { OnAnimation(frame, m_dwPlayClock); }
    void OnAudioCodec(bool isAac) override { m_bIsAac = isAac ? 1 : 0; }

    struct CBufferData {
        uint32_t m_timestamp;
        std::string m_body;
        bool m_isAudio;
    };
    class CVideoMsg;
    struct CAnnoInfo {
        uint32_t m_timestamp;
        std::string m_xml;
    };
    class CShowedPage {
    public:
        void AddAnnotation(uint32_t timestamp, const std::string& xml) {
            m_annos.push_back({timestamp, xml});
        }
        void PopAnnotation(std::string& xml, uint32_t& timestamp);

        uint32_t m_timestamp = 0;
        uint32_t m_height = 0;
        uint32_t m_width = 0;
        uint8_t m_bWaiting = 0;
        CDocPage* m_page = nullptr;  // owned by m_pages
        std::string m_annoPath;
        std::list<CAnnoInfo> m_annos;
    };
    class CVideoDecodeMsg;

    void Connect();
    // Media (rtmpplayermedia.cpp).
    void ResetMedia();
    void StartMedia();
    void ClearBuffer();
    void PlayRecord(const CBufferData& record, bool deliverAudio);
    void PlayAudio(uint32_t ts, const std::string& body, bool deliver);
    void PlayVideo(uint32_t ts, const std::string& body);
    void DecodeVideo(uint32_t ts, const std::string& frame, int kind);  // decode thread
    void OnPicture(uint32_t ts, const std::string& picture, uint32_t w, uint32_t h);
    void DestroyDecoders();
    void KeepAlive();
    uint32_t PageDueTime() const;
    std::string PageUrl(const std::string& name) const;
    void ClearPages();
    void ReportJoin(int code);
    // Commands: an invoke with the values given (null first), AMF0 or the 0x00 form.
    int Send(const std::string& name, uint32_t tid, bool amf0, std::vector<CAmfType*> values);
    int SendStatus(uint32_t tid, bool amf0);
    void Arm(CTimerWrapper& timer, uint32_t ms, uint32_t count = 1);

    CLivePlayerSettings m_settings;
    std::string m_userNameUrl;                 // URL-encoded, for the RTMP URL
    CLivePlayerWrapper* m_pWrapper = nullptr;  // not owned; null after Leave
    IRtmpPlayerSink* m_pSink = nullptr;        // not owned; null after Leave
    std::string m_confId;
    ServiceType m_serviceType = 0;
    std::string m_userData;
    std::string m_connectSvr;
    std::string m_topSvr;
    uint8_t m_bFailover = 0;
    std::atomic<int32_t> m_playstatus{PLAY_NONE};  // read by the decode thread
    int32_t m_nConnectFails = 0;
    int32_t m_nJoinCode = RET_JOINED;
    uint8_t m_bHostIsName = 0;
    CSmartPointer<IUCRtmpCliSession> m_rtmp_client;
    CTimerWrapper m_timer;
    CTimerWrapper m_joinWaitTimer;
    bool m_joinWaiting = false;  // a join result is still awaited
    UserStatus m_userStatus;
    uint32_t m_emsTid = 0;  // transaction id of the conference message being handled
    std::string m_strRollCallType;
    uint32_t m_rollCallSender = 0;
    uint32_t m_dwPubChatId = 0;
    uint8_t m_bChatMuted = 0;
    uint8_t m_bIsAac = 0;
    uint8_t m_bIsSpeaker = 0;
    uint8_t m_bNoAudio = 0;
    uint8_t m_LastAudio = 0;
    uint8_t m_bVideoClosed = 0;
    CSmartPointer<IHttpRequest> m_shareRequest;
    bool m_shareBusy = false;
    std::string m_shareFileUrl;
    std::string m_shareFilePath;
    // Keep-alive of this player: 0 watching, 1 sent at m_keepAliveSentAt.
    uint8_t m_keepAliveState = 0;
    uint32_t m_keepAliveSentAt = 0;
    CConferenceMessages m_messages{this};

    // Media: the creating thread's, except where marked.
    std::list<CBufferData> m_buffers;
    uint32_t m_nAudioNum = 0;
    uint32_t m_dwAudioTimeStamp = uint32_t(-1);
    uint32_t m_dwVideoTimeStamp = uint32_t(-1);
    uint32_t m_dwBaseTick = 0;
    uint32_t m_dwPlayClock = 0;
    uint32_t m_dwNextPushTick = 0;
    uint32_t m_nAudioTarget = 10;
    uint8_t m_bNormalPace = 1;
    uint32_t m_dwStartupEnd = 0;
    uint8_t m_bBuffering = 0;
    uint32_t m_dwLastAudioTick = 0;
    uint32_t m_dwLastVideoTick = 0;
    uint8_t m_bVideoEndPending = 0;
    uint8_t m_bFirstAudio = 1;
    std::unique_ptr<CFlv2TsH264> m_passThrough;
    CThreadWrapper* m_pDecodeThread = nullptr;
    IMsgQueue* m_creatorQueue = nullptr;
    std::atomic<uint32_t> m_generation{0};  // of CFakeProxy, carried by this player's pictures
    // Shared with the decode thread: its video under its lock.
    CLiveMediaDecode m_media;
    bool m_bDelete = false;  // guarded by m_media.VideoLock()
    std::atomic<uint8_t> m_bWaitKeyFrame{0};
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    // Pages.
    std::string m_pageDir;
    bool m_bPrivatePageDir = false;  // made by this player, removed with it
    std::map<std::string, CDocPage*> m_pages;
    std::list<CShowedPage> m_showedPages;
    std::list<CShowedPage>::iterator m_curShowed;  // valid while m_bPageShown
    bool m_bPageShown = false;
    uint8_t m_bDocClearPending = 0;
};
