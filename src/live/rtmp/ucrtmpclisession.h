// The RTMP client as its users see it (live player, speaker): the session and its events.
// A session lives on the thread that created it; every call and every sink call happens there.
#pragma once

#include <cstdint>
#include <string>

#include "base/buffer/refctl.h"
#include "base/export.h"

class CDataPackage;
class CRtmpInvoke;
class CRtmpNotify;

class IUCRtmpCliSessionSink {
public:
    virtual void OnConnect(int result) = 0;
    virtual void OnPlay(int result) = 0;
    virtual void OnPublish(int result, const std::string& details) = 0;
    virtual void OnRecvData(CDataPackage& data, uint32_t timestamp) = 0;
    virtual void OnRecvAVData(CDataPackage& data, uint8_t bIsAudio, uint32_t timestampDelta) = 0;
    virtual void OnStop(int reason) = 0;
    virtual void OnRecvInvoke(CRtmpInvoke& invoke) = 0;
    virtual void OnMetaData(CRtmpNotify* notify, uint32_t timestamp) = 0;
    virtual void OnEms(uint32_t senderId, const std::string& xml, uint32_t transactionId,
                       uint8_t bIsGroup) = 0;
    virtual void OnAnnotation(const std::string& xml, uint32_t timestamp) = 0;
    virtual void OnQaResponse(const std::string& questionId, const std::string& question,
                              const std::string& questionOwner, const std::string& answerId,
                              const std::string& answer, const std::string& answerOwner,
                              uint32_t questionTime, uint32_t answerTime, int64_t ownerId,
                              uint8_t removed) = 0;
    virtual void OnQaHistory(const std::string& xml) = 0;
    virtual void OnResource(const std::string& xml) = 0;
    virtual void OnRoster(const std::string& xml) = 0;
    virtual void OnDocSwitch(uint32_t docId, uint32_t pageId, const std::string& name) = 0;
    virtual void OnShowVideo(uint8_t show) = 0;
    virtual void OnVote(const std::string& xml) = 0;
    virtual void OnBroadcastStatus(uint32_t status) = 0;
    virtual void OnJoinResult(int result) { (void)result; }
    virtual void OnVideoSize(uint32_t width, uint32_t height) {
        (void)width;
        (void)height;
    }
    virtual ~IUCRtmpCliSessionSink() = default;
};

class IUCRtmpCliSession : public IReferenceControl {
public:
    // tcUrl "rtmp://host[:port]/app..."; the sink is not owned and must outlive the session's
    // use of it (until Stop). RV_ERROR_WRONG_STATUS unless the session is new.
    virtual uint32_t Connect(const std::string& tcUrl, const std::string& pageUrl,
                             IUCRtmpCliSessionSink* sink) = 0;
    virtual uint32_t Play(const std::string& name) = 0;
    virtual uint32_t Publish(const std::string& name) = 0;
    virtual uint32_t SendInvoke(CRtmpInvoke& invoke) = 0;
    virtual uint32_t SendNotify(CRtmpNotify& notify) = 0;
    virtual uint32_t GetInvokeID() = 0;
    // Ends the connection; no sink call follows.
    virtual uint32_t Stop() = 0;
    virtual uint32_t GetLastRecvTime() = 0;
    virtual uint32_t SendAVData(CDataPackage& data, uint32_t timestamp, uint8_t bIsAudio) = 0;
    ~IUCRtmpCliSession() override = default;
};

// A new session with no reference yet: the caller's smart pointer takes the first.
MX_CAPI IUCRtmpCliSession* CreateCliSession();
