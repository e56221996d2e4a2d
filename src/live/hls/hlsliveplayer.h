// The live viewer at the low rate: joins over the WebSocket control channel (JSONP replies
// "joinresult(...)" and "metadata(...)"), polls the live HLS playlist, downloads and
// demultiplexes its MPEG-TS segments from the live edge on, and plays them by its own clock,
// held back while the host has enough audio queued. Lives on the thread that created it (the
// host's); only CVideoMsg runs on the player's decode thread. The host may leave inside any
// sink call.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "base/buffer/refctl.h"
#include "base/loop/timerwrapper.h"
#include "base/thread/threadctl.h"
#include "live/control/livecontrol.h"
#include "live/player/conferenceems.h"
#include "live/player/livemediadecode.h"
#include "live/player/liveplayerwrapper.h"
#include "media/h264convert.h"
#include "media/tscommon.h"
#include "net/http/httpget.h"

class CThreadWrapper;
class IMsgQueue;
class TiXmlElement;

// The holder of the sink of the HLS player that joined last (the generation rule of
// CLiveSinkHolder); never destroyed.
class CFakeProxyHls : public CLiveSinkHolder {
public:
    static CFakeProxyHls* Instance();

private:
    CFakeProxyHls() = default;
};

// Waits of the HLS player in milliseconds; tests shorten them.
struct CHlsLiveTimes {
    uint32_t m_controlWaitMs = 3000;    // the channel's set-up limit; also after a reconnect
    uint32_t m_reconnectPaceMs = 1000;  // reconnects at least this far apart
    uint32_t m_playlistRetryMs = 3000;  // a failed playlist request polled again
    uint32_t m_pollMsPerTarget = 500;   // the next poll after max(3, target duration) of these
    uint32_t m_statusLogMs = 3000;      // the status log line at most this often
    uint32_t m_audioFlowingMs = 1000;   // audio silent longer than this stops flowing
};
CHlsLiveTimes& HlsLiveTimes();

class CHlsLivePlayer : public ILivePlayer,
                       public IHttpRequestSink,
                       public CTimerWrapperSink,
                       private ILiveControlHost,
                       private IConferenceEmsHost {
public:
    CHlsLivePlayer(const CLivePlayerSettings& settings, RateValue rate);
    ~CHlsLivePlayer() override;
    CHlsLivePlayer(const CHlsLivePlayer&) = delete;
    CHlsLivePlayer& operator=(const CHlsLivePlayer&) = delete;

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
    int SetIdcId(const std::string&) override { return 0; }

    void RegisterWrapper(CLivePlayerWrapper* wrapper, std::string& connectSvr, std::string& topSvr,
                         uint8_t bFailover, UserStatus& status) override;
    int StartSpeaker(uint8_t isSpeaker, uint32_t avType) override;
    int GetAudioType(uint8_t& type) override;

    void OnRequestEnd(int result, IHttpRequest* request, CDataPackage& body) override;
    void OnTimer(CTimerWrapper* timer) override;

    // Demultiplexes one segment into m_tags (hlslivesegments.cpp): 0, also for an empty one;
    // RV_ERROR_FAILURE when it is no transport stream.
    virtual int GetTsTags(const std::string& segment);
    // Splits one AAC payload into its ADTS frames, spread evenly from `ts` over `duration`
    // (90 kHz). Frames whose length is under 7 or runs past the payload are dropped.
    virtual void GetAudioPackage(const std::string& payload, int64_t ts, int64_t duration,
                                 std::list<CSmartPointer<CTsTag>>& out);
    static bool compare_timestamp(const CSmartPointer<CTsTag>& a, const CSmartPointer<CTsTag>& b);

    // The two JSONP replies (hlsliveplayer.cpp) and the conference's XML elements
    // (hlslivemessages.cpp).
    void HandleJoinResult(const std::string& json);
    void HandleMetaData(const std::string& json);
    void HandleXmlData(const TiXmlElement& element, uint32_t timestamp);
    // One XML text of the metadata: each top-level element in order. False once the player
    // left meanwhile.
    bool HandleXmlText(const std::string& xml, uint32_t timestamp);

    // Media (hlslivemedia.cpp).
    void HandleTsTags();
    void HandleVideoData(AVCPackageType kind, CDataPackage& unit, uint32_t ms, uint8_t show);
    void HandleAudioData(CDataPackage& frame, uint32_t ms);

    // Tests.
    uint32_t GetPlayStatus() const { return m_control.GetPlayStatus(); }
    CLiveControl& Control() { return m_control; }
    const std::list<CSmartPointer<CTsTag>>& Tags() const { return m_tags; }
    const std::list<CSmartPointer<CTsTag>>& HeldTags() const { return m_heldTags; }
    const std::list<std::string>& History() const { return m_ts_history_list; }
    const std::list<std::string>& Waiting() const { return m_ts_dowonload_list; }
    bool IsDownloading() const { return m_bIsDowonload != 0; }
    bool IsRateSwitching() const { return m_bRateSwitching != 0; }
    // The playlist being played, prefix and name.
    std::string PlaylistUrl() const { return m_strUrlPrefix + m_strM3u8; }
    // The wait of the last armed poll (ms), and the URLs of the last requests started.
    uint32_t LastPollDelayMs() const { return m_lastPollDelayMs; }
    const std::string& LastSegmentUrl() const { return m_lastSegmentUrl; }
    // Plays as from the first successful join without a control channel, from `prefix` +
    // `m3u8`: polling at once, the play timer every 40 ms.
    void StartForTest(IRtmpPlayerSink* sink, const std::string& prefix, const std::string& m3u8);
    // Plays what GetTsTags adds, without timers or network: the ticks are the caller's. Video
    // is decoded only with `decodeThread`.
    void PlayTagsForTest(IRtmpPlayerSink* sink, bool decodeThread = false);
    // A segment's bytes as a download brings them: demultiplexed, the play clock restarted.
    void AddSegmentForTest(const std::string& bytes) {
        GetTsTags(bytes);
        ResetPlayClock();
    }
    // One play tick as the play timer gives it.
    void PlayTick();
    // Held by a test, the decode thread stops at its next unit and the later ones queue up.
    CMutexWrapper& DecoderLockForTest() { return m_media.VideoLock(); }

private:
    static constexpr int kJoinType = 4;
    class CVideoMsg;
    class CVideoDecodeMsg;

    // The control channel's calls.
    void OnControlText(const std::string& text) override;
    bool HasMediaToPlay() override;
    void OnControlReconnect() override {}  // polling and playing go on meanwhile
    void OnControlJoined() override;
    void OnControlLeave() override { Leave(0); }
    IRtmpPlayerSink* GetControlSink() override { return m_pSink; }

    // The conference messages' calls (hlslivemessages.cpp).
    IRtmpPlayerSink* GetEmsSink() override { return m_pSink; }
    int64_t GetEmsUserId() override { return m_settings.m_userId; }
    void OnEmsResource(const std::string& name, uint32_t value) override;
    void OnEmsChatMute(bool muted) override { m_control.OnMuteChat(muted); }
    // Both kinds alike here: the roll-call state, then the status.
    void OnEmsRollCall(const std::string&, const std::string& senderId) override {
        m_control.OnRollCall("rollCall", senderId);
    }
    void OnEmsWebAudio(bool invite) override { m_control.OnWebAudio(invite); }
    void OnEmsClose() override { m_control.SetLeaveNormal(); }
    void OnEmsEjected(int reason) override { m_control.Eject(reason); }
    bool OnOwnEms(const std::string& type, const TiXmlElement& ems) override;
    static CConferenceEmsRules EmsRules();

    void ResetVar();
    void ResetMedia();
    void Arm(CTimerWrapper& timer, uint32_t ms, uint32_t count = 1);
    void LogStatus();
    // Playlists and segments (hlslivesegments.cpp).
    void PollPlaylist();
    void OnPlaylist(int result, CDataPackage& body);
    void OnSegment(int result, CDataPackage& body);
    void StartSegment(const char* logText);
    void StartAtLiveEdge();
    void ChoosePlaylist(bool fromJoin);
    void ResetPlayClock() { m_playClockTick = m_playClockTs = uint32_t(-1); }
    // Media (hlslivemedia.cpp).
    void PostVideo(AVCPackageType kind, const std::string& bytes, uint32_t ms, bool show);
    void DecodeVideo(AVCPackageType kind, const std::string& bytes, uint32_t ms, bool show);
    void StopDecodeThread();
    void DestroyDecoders();
    void OnShareFile(int result, CDataPackage& body);
    IRtmpPlayerSink* Sink() const { return m_pSink; }

    CLivePlayerSettings m_settings;
    std::string m_userNameUrl;  // URL-encoded
    std::string m_userNameXml;  // XML-escaped
    int32_t m_outputKind = -1;  // decoder output, kPassThrough for H.264 to the host
    uint32_t m_outRate = 0;
    uint32_t m_outChannels = 0;
    std::string m_pageDir;
    bool m_bPrivatePageDir = false;
    RateValue m_rate = RATE_NORMAL;
    IMsgQueue* m_creatorQueue = nullptr;

    // Control side.
    CLiveControl m_control{this, "CHlsLivePlayer", kJoinType, false};
    IRtmpPlayerSink* m_pSink = nullptr;  // not owned; null after Leave
    uint32_t m_sessionId = 0;
    std::string m_strStreamurlPrefix, m_strStreamurlM3u8;
    std::string m_strAudioonlyurlPrefix, m_strAudioonlyurlM3u8;
    std::string m_strLowvideourlPrefix, m_strLowvideourlM3u8;
    std::string m_strUrlPrefix, m_strM3u8;
    uint32_t m_dwPubChatId = 0;
    uint32_t m_dwUserNum = 0xFFFFFFFF;
    std::string m_lastIsas = "false";
    uint8_t m_bIsSpeaker = 0;
    uint8_t m_bSavedNoAudio = 0;
    uint8_t m_audioType = 1;
    std::string m_shareFileUrl, m_shareFilePath;
    CSmartPointer<IHttpRequest> m_shareRequest;
    bool m_shareBusy = false;
    uint32_t m_statusLogTick = 0;

    // Playlists and segments.
    CSmartPointer<IHttpRequest> m_playlistRequest;
    CSmartPointer<IHttpRequest> m_segmentRequest;
    std::string m_lastPlaylist;
    std::list<std::string> m_ts_history_list;
    std::list<std::string> m_ts_dowonload_list;
    uint8_t m_bIsDowonload = 0;
    uint8_t m_bRateSwitching = 1;
    uint32_t m_dwLast2TsTags = 0;
    std::list<CSmartPointer<CTsTag>> m_tags;
    std::list<CSmartPointer<CTsTag>> m_heldTags;
    CTimerWrapper m_playlistTimer;
    uint32_t m_lastPollDelayMs = 0;
    std::string m_lastSegmentUrl;

    // Media: the creating thread's, except where marked.
    CTimerWrapper m_playTimer;
    uint32_t m_playClockTick = uint32_t(-1);
    uint32_t m_playClockTs = uint32_t(-1);
    uint8_t m_bAudioFlowing = 1;
    uint32_t m_lastAudioTick = uint32_t(-1);
    CTs2FlvH264 m_ts2flv;
    CFlv2TsH264 m_flv2ts;
    uint8_t m_bNoAudio = 0;
    uint8_t m_bNoVideo = 0;
    uint8_t m_bGopCacheOn = 0;
    std::list<std::string> m_gopCache;
    uint32_t m_gopCacheTime = 0;
    CThreadWrapper* m_pDecodeThread = nullptr;
    // Of CFakeProxyHls, carried by this player's pictures; read by the decode thread.
    std::atomic<uint32_t> m_generation{0};
    // Shared with the decode thread: its video under its lock.
    CLiveMediaDecode m_media;
    std::atomic<uint8_t> m_bWaitKeyFrame{0};
    // Cleared by the destructor: code that called the host looks here before going on.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    CConferenceEms m_ems{this, EmsRules(), m_alive};
};

// The wrapper's maker of this player.
ILivePlayer* MakeHlsLivePlayer(const CLivePlayerSettings& settings, IRtmpPlayer::RateValue rate);
