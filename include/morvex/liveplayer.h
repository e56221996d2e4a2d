// The live conference as the host drives it: the player (IRtmpPlayer) and the events it reports
// (IRtmpPlayerSink), the speaker (IMxRtmpPublish) and its events (IMxRtmpPublishSink). Every
// call and event happens on the thread that created the player or speaker (the host's), except
// where a sink says otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "morvex/offlineplayer.h"

// Join results a player reports to the wrapper and the wrapper to the host.
enum RET_CODE : int32_t {
    RET_JOINED = 6,
    RET_CONNECT_FAILED = 8,
    RET_SETUP_TIMEOUT = 9,  // the HTTP-FLV and HLS players' set-up time-out, passed on
    RET_REFUSED = 10,
    RET_ALB_REFUSED = 11,
    RET_ALB_FULL = 12,
    RET_JOIN_RESULT_2 = 16,
    RET_JOIN_RESULT_3 = 17,
};

// Codes of OnStopped.
enum : int32_t {
    LIVE_STOP_EJECTED = 2,
    LIVE_STOP_SERVER = 4,
    LIVE_STOP_DUPLICATE = 14,
};

// A chat line of OnChatList; no player fills the list.
struct CChat {
    int64_t m_senderId = 0;
    std::string m_sender;
    std::string m_text;
    std::string m_richText;
};

// A question with its answer, as OnQa gives it; no player fills the list.
struct CQa {
    std::string m_questionId, m_question, m_questionOwner, m_answerId, m_answer, m_answerOwner;
    uint32_t m_questionTime = 0;
    uint32_t m_answerTime = 0;
    int64_t m_ownerId = 0;
    uint8_t m_flag = 0;
};

class IRtmpPlayerSink {
public:
    virtual void OnJoin(int code, const std::string& idcId) = 0;
    virtual void OnAudioData(uint32_t ts, const uint8_t* pcm, uint32_t len, uint16_t level) = 0;
    virtual int GetAppAudioLen() = 0;
    virtual void OnVideoData(uint32_t ts, const uint8_t* data, uint32_t len, uint32_t width,
                             uint32_t height, int reserved) = 0;
    virtual void OnVideoBegin() = 0;
    virtual void OnVideoEnd() = 0;
    virtual void OnPageData(uint32_t ts, const uint8_t* data, uint32_t len, uint32_t width,
                            uint32_t height) = 0;
    virtual void Reserved7() = 0;  // never called
    virtual void OnPageFile(uint32_t ts, const char* path, uint32_t width, uint32_t height,
                            const std::string& annotationPath) = 0;
    virtual void OnAnnotation(uint32_t ts, const char* xml) = 0;
    virtual void OnAnimationStep(uint32_t frame) = 0;
    virtual void OnRosterInfo(int64_t id, const std::string& name, int notifyType,
                              int64_t chatUserId, int64_t role) = 0;
    virtual void OnUserCount(uint32_t count) = 0;
    virtual void OnPrivateChat(int64_t senderId, const std::string& sender, int senderRole,
                               const std::string& text, const std::string& richText,
                               int64_t sendingUser) = 0;
    virtual void OnPublicChat(int64_t senderId, const std::string& sender, int senderRole,
                              const std::string& text, const std::string& richText,
                              int64_t sendingUser) = 0;
    virtual void OnChatList(uint32_t count, const CChat* list) = 0;  // never called
    virtual void OnQa(const std::string& questionId, const std::string& question,
                      const std::string& questionOwner, const std::string& answerId,
                      const std::string& answer, const std::string& answerOwner,
                      uint32_t questionTime, uint32_t answerTime, int64_t ownerId,
                      uint8_t flag) = 0;
    virtual void OnQaList(uint32_t count, const CQa* list) = 0;  // never called
    virtual void OnDocumentSwitch(uint32_t docId, const std::string& name) = 0;
    virtual void OnChatMuted(uint8_t muted, uint32_t sequence) = 0;
    virtual void OnVote(const std::string& xml) = 0;
    virtual void OnChatEnable(uint8_t enable) = 0;
    virtual void OnQaEnable(uint8_t enable) = 0;
    virtual void OnBuffering(uint8_t on) = 0;
    virtual void OnReconnecting() = 0;
    virtual void OnStopped(int reason) = 0;
    virtual void OnBroadcastStatus(uint8_t playing) = 0;
    virtual void OnPublicMessage(int64_t senderId, const std::string& text) = 0;
    virtual void OnLiveText(const std::string& lang, const std::string& text) = 0;
    virtual void OnRollCall(uint32_t timeout) = 0;
    virtual void OnLottery(uint32_t command, const std::string& info) = 0;
    virtual void OnFileArrived(int action, const std::string& name, const std::string& url) = 0;
    virtual void OnFileShareDownloaded(int ok, const std::string& url, const std::string& path) = 0;
    virtual void OnWebAudioInvite(int kind, uint8_t invited) = 0;
    virtual void OnLayout(uint32_t layout) = 0;
    virtual void OnScreenShare(uint8_t on) = 0;
    virtual ~IRtmpPlayerSink() = default;
};

class IRtmpPlayer {
public:
    enum RateValue : int32_t { RATE_NORMAL = 0, RATE_LOW = 1 };

    virtual int Join(IRtmpPlayerSink* sink, ServiceType type, const std::string& confId,
                     const std::string& confName, const std::string& userData, uint8_t bUseHttp,
                     RateValue rate) = 0;
    virtual int SwitchRate(RateValue rate) = 0;
    virtual int Leave(int reason) = 0;
    virtual int ChatToAll(const std::string& text, const std::string& richText) = 0;
    virtual int Chat(const std::string& text, const std::string& richText, uint32_t receiver) = 0;
    virtual int Question(const std::string& questionId, const std::string& text) = 0;
    virtual int VoteSubmit(const std::string& xml) = 0;
    virtual int CloseAudio(uint8_t close) = 0;
    virtual int CloseVideo(uint8_t close) = 0;
    virtual int HandleInvite(uint32_t type, uint8_t accept) = 0;
    virtual int HandleRollCall(uint8_t answer) = 0;
    virtual int HandUp(uint8_t up) = 0;
    virtual int DlFileShare(const std::string& url, const std::string& savePath) = 0;
    virtual int SetIdcId(const std::string& idcId) = 0;
    virtual ~IRtmpPlayer() = default;
};

// Implemented by the host. Called on the speaker's thread.
class IMxRtmpPublishSink {
public:
    // 6 ready, 8 RTMP connect failed, 9 set-up time-out, 10 publish or play refused, 11 and 12
    // balancer refusals.
    virtual void OnPublishInit(int code, uint8_t bIsAac) = 0;
    // 4: the server stopped the stream.
    virtual void OnPublishLeave(int reason) = 0;
    virtual void OnMixedAudio(const uint8_t* pcm, uint32_t len, uint32_t volumeLevel) = 0;
    // The PCM blocks the host still holds.
    virtual int GetAppAudioLen() = 0;
    virtual ~IMxRtmpPublishSink() = default;
};

class IMxRtmpPublish {
public:
    virtual int SendAudio(const uint8_t* pcm, uint32_t len) = 0;
    virtual int SendVideo(const uint8_t* frame, uint32_t len, uint32_t width, uint32_t height) = 0;
    virtual ~IMxRtmpPublish() = default;
    virtual int Start(IMxRtmpPublishSink* sink, uint32_t avType) = 0;
    virtual int Stop() = 0;
};
