// The live viewer over HTTP-FLV: joins over the WebSocket control channel, learns the
// broadcast as a growing series of FLV record segments, fetches them one by one over HTTP and
// plays them in real time; pages and shared files reach the host as files. Lives on the thread
// that created it (the host's); the host may leave inside any sink call. Video is decoded on a
// decode thread of its own, which shares only the decoder (under m_media.VideoLock()) and the
// picture buffer (under m_pictureLock) with the player.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "base/buffer/refctl.h"
#include "base/loop/timerwrapper.h"
#include "base/thread/threadctl.h"
#include "live/control/livecontrol.h"
#include "live/player/conferenceems.h"
#include "live/player/livemediadecode.h"
#include "live/player/liveplayerwrapper.h"
#include "net/http/httpget.h"

class CDataPackage;
class CFlv2TsH264;
class CFlvReader;
class CThreadWrapper;
class CUCFlvTag;
class TiXmlElement;

class CHttpPlayer : public ILivePlayer,
                    public IHttpRequestSink,
                    public CTimerWrapperSink,
                    private ILiveControlHost,
                    private IConferenceEmsHost {
public:
    // One record segment of the broadcast.
    struct CFlvInfo {
        std::string m_url;
        std::string m_name;
        uint32_t m_fileSize = 0;
        uint32_t m_duration = 0;  // ms
        uint8_t m_bPause = 0;
        CDataPackage* m_data = nullptr;  // owned; freed when the segment starts to play
    };
    // One document page.
    struct CPageInfo {
        uint8_t m_bPrefetch = 0;
        std::string m_url;
        std::string m_name;
        uint32_t m_width = 0;
        uint32_t m_height = 0;
        uint32_t m_timestamp = 0;
        std::string m_slideXml;
        std::string m_localPath;
        std::string m_annoPath;
    };
    class CVideoMsg;

    explicit CHttpPlayer(const CLivePlayerSettings& settings);
    ~CHttpPlayer() override;
    CHttpPlayer(const CHttpPlayer&) = delete;
    CHttpPlayer& operator=(const CHttpPlayer&) = delete;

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
    int GetAudioType(uint8_t& type) override;

    void OnRequestEnd(int result, IHttpRequest* request, CDataPackage& body) override;
    void OnTimer(CTimerWrapper* timer) override;

    // One conference element; `text` is the whole message (for logs); `timestamp` 0xFFFFFFFF
    // for the control channel's texts.
    void HandleXmlData(const std::string& text, const TiXmlElement* element, uint32_t timestamp);
    // One tag of a segment by type.
    void HandleFlvData(uint32_t tagType, CDataPackage& data, uint32_t timestamp);
    // Plays what is due of the current segment, opening the next one when needed.
    void HandleFlv();

    // Tests.
    uint32_t GetPlayStatus() const { return m_ctl.GetPlayStatus(); }
    const std::string& GetBaseUrl() const { return m_strBaseUrl; }
    const std::string& GetPageDir() const { return m_pageDir; }
    size_t GetDownloadCount() const { return flv_dowonload_list.size(); }
    size_t GetPlayListCount() const { return flv_play_list.size(); }
    size_t GetPageHistoryCount() const { return page_history_list.size(); }
    CLiveControl& GetControl() { return m_ctl; }
    // One event of the play timer.
    void PlayTick() { OnPlayTimer(); }
    // The fuzzer: `text` read with `sink` attached, as a control-channel text in status 3 or as
    // the body of a script-data tag; the sink is detached again.
    void FeedForTest(IRtmpPlayerSink* sink, const std::string& text, bool scriptTag);

private:
    // ILiveControlHost
    void OnControlText(const std::string& text) override;
    bool HasMediaToPlay() override;
    void OnControlReconnect() override;
    void OnControlJoined() override;
    void OnControlLeave() override { Leave(0); }
    IRtmpPlayerSink* GetControlSink() override { return m_pSink; }

    // IConferenceEmsHost
    IRtmpPlayerSink* GetEmsSink() override { return m_pSink; }
    int64_t GetEmsUserId() override { return m_settings.m_userId; }
    void OnEmsResource(const std::string& name, uint32_t value) override;
    void OnEmsChatMute(bool muted) override { m_ctl.OnMuteChat(muted); }
    void OnEmsRollCall(const std::string& type, const std::string& senderId) override {
        m_ctl.OnRollCall(type, senderId);
    }
    void OnEmsWebAudio(bool invite) override { m_ctl.OnWebAudio(invite); }
    void OnEmsClose() override { m_ctl.SetLeaveNormal(); }
    void OnEmsEjected(int reason) override { m_ctl.Eject(reason); }
    bool OnOwnEms(const std::string& type, const TiXmlElement& ems) override;

    void ResetVar();
    // A new HTTP request, or null when this player may not start any.
    IHttpRequest* NewRequest();
    // Segments (httpplayer.cpp).
    void HandleRecordFiles(const std::string& text, const TiXmlElement& module);
    void StartSegmentDownload();
    void OnSegmentEnd(int result, CDataPackage& body);
    void HandleJoinResult(const TiXmlElement& module);
    // Media (httpplayermedia.cpp).
    void OnPlayTimer();
    void DropSegmentReader();
    void HandleAudioData(CDataPackage& data, uint32_t timestamp);
    void HandleVideoData(CDataPackage& data, uint32_t timestamp);
    void HandleMetaData(CDataPackage& data, uint32_t timestamp);
    void DecodeVideo(const std::string& frame, int kind, uint32_t timestamp);  // decode thread
    void DestroyDecoders();
    void ReplayGop();
    // Pages and events (httpplayerxml.cpp).
    void HandleModule(const std::string& text, const TiXmlElement& module, uint32_t timestamp);
    void HandleVideoParam(const TiXmlElement& module);
    void FetchPage(const std::string& docId, const std::string& pageId);
    void ShowPage(const TiXmlElement& module, uint32_t timestamp);
    void QueuePage(CPageInfo page, const char* failLog);
    void StartPageDownload();
    void OnPageEnd(int result, CDataPackage& body);
    void OnAnnoEnd(int result, CDataPackage& body);
    void OnShareEnd(int result, CDataPackage& body);
    void HandlePageData(CPageInfo& page, uint8_t writeSlide);
    void DropOldestPage();

    CLivePlayerSettings m_settings;
    CLiveControl m_ctl{this, "CHttpPlayer", kJoinType, true};
    static constexpr int kJoinType = 16;
    IRtmpPlayerSink* m_pSink = nullptr;  // not owned; null after Leave
    std::string m_confName;              // URL-encoded; not sent
    std::string m_strBaseUrl;
    std::string m_strStreamPath;

    // Segments.
    CSmartPointer<IHttpRequest> m_segRequest;
    bool m_bSegBusy = false;  // a segment is downloading on m_segRequest
    std::list<CFlvInfo> flv_dowonload_list;
    std::list<CFlvInfo> flv_play_list;
    std::list<CFlvInfo> flv_history_list;
    uint32_t m_dwLastRecordTick = uint32_t(-1);
    uint32_t m_dwLastRecordDuration = 0;
    CTimerWrapper m_playTimer;
    uint32_t m_dwStatusPrintTick = 0;

    // Media: the player's thread, except where marked.
    CFlvReader* m_reader = nullptr;
    CSmartPointer<CUCFlvTag> m_pendingTag;
    uint32_t dwStartTime = uint32_t(-1);
    uint32_t dwStartTagTimeStamp = uint32_t(-1);
    uint32_t m_dwPlayStartTick = 0;  // for the log of the real play time
    uint8_t m_bSegmentPause = 0;
    uint8_t m_bFirstPlayPending = 1;
    uint8_t m_bPausedReported = 1;
    uint8_t m_bAudioFlowing = 1;
    uint32_t m_dwLastAudioTick = uint32_t(-1);
    uint8_t m_audioType = 0;
    int m_videoKind = -1;  // the H.264 decoder's output kind
    uint8_t m_bPassThrough = 0;
    std::unique_ptr<CFlv2TsH264> m_h264Converter;
    uint8_t m_bNoAudio = 0;
    uint8_t m_bNoVideo = 0;
    uint8_t m_bIsSpeaker = 0;
    uint8_t m_bSavedNoAudio = 0;
    uint8_t m_bGopCacheOn = 0;
    std::vector<std::string> m_gopCache;
    uint32_t m_dwGopTimestamp = 0;
    CThreadWrapper* m_pDecodeThread = nullptr;

    // Shared with the decode thread: its video under its lock.
    CLiveMediaDecode m_media;
    CMutexWrapper m_pictureLock;  // taken inside m_media.VideoLock() on the decode thread
    std::string m_picture;        // guarded by m_pictureLock; grows in steps of 1024
    std::string m_handOut;        // the picture being handed to the host (player's thread)
    uint32_t m_dwPictureLen = 0;  // guarded by m_pictureLock
    uint32_t m_dwPictureTs = 0;   // guarded by m_pictureLock
    uint32_t m_width = 0;         // guarded by m_pictureLock
    uint32_t m_height = 0;        // guarded by m_pictureLock
    std::atomic<uint8_t> m_bPictureReady{0};
    std::atomic<uint8_t> m_bSizeChanged{0};
    std::atomic<uint8_t> m_bWaitKeyFrame{0};

    // Pages, annotations, shared files.
    std::string m_pageDir;
    bool m_bPrivatePageDir = false;
    std::list<CPageInfo> page_dowonload_list;
    std::list<CPageInfo> page_history_list;
    CSmartPointer<IHttpRequest> m_pageRequest;
    bool m_bPageBusy = false;
    std::string m_strCurPage;
    CSmartPointer<IHttpRequest> m_annoRequest;
    bool m_bAnnoStarted = false;
    CSmartPointer<IHttpRequest> m_shareRequest;
    bool m_bShareBusy = false;
    std::string m_shareFileUrl;
    std::string m_shareFilePath;
    std::string m_strVideoType = "video";
    uint8_t m_bVideoOffReported = 1;
    uint32_t m_dwPubAskId = 0;
    bool m_bOffline = false;  // the fuzzer's player: no request is made

    // Cleared by the destructor: a host may destroy the player inside a sink call.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    CConferenceEms m_ems{this, {"CHttpPlayer::HandleXmlData", LiveLogText, false, false}, m_alive};
};

// The maker the wrapper builds this player with.
ILivePlayer* MakeHttpPlayer(const CLivePlayerSettings& settings);

// The page file names the player writes: plain names only (no "/", "\", "..", NUL, not empty,
// not starting with ".").
bool HttpPlayerPageNameOk(const std::string& name);
// The slide XML beside a page: its ".swf" made ".xml", or ".xml" appended.
std::string HttpPlayerSlideName(const std::string& name);
