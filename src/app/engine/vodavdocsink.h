// The glue between the engine player's events and the layer's player object: the adapter that
// implements the engine's sink (IOfflinePlayerSinkIOS) turns each event into a call of the
// delegate's method; chat texts are parsed in order on the adapter's own queue and delivered on
// the main loop. Main loop thread only (the engine calls from inside its heartbeat).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/chat/chatxmlparseoperation.h"
#include "morvex/export.h"
#include "morvex/offlineplayer.h"

namespace mx {
class SerialQueue;
}

// The player object's side; every method may be left out (the event is then dropped, the
// question answers 0).
class MX_EXPORT VodAVDocSinkDelegate {
public:
    virtual ~VodAVDocSinkDelegate() = default;
    virtual void OnInit(int /*nResult*/, bool /*bHaveVideo*/, uint32_t /*dwTotalLength*/,
                        const CDocumentPageInfo* /*info*/, int /*ndocnum*/) {}
    virtual void onAudio(uint32_t /*ts*/, const unsigned char* /*data*/, uint32_t /*dwLen*/,
                         uint16_t /*nLevel*/) {}
    virtual void onVideo(uint32_t /*ts*/, const unsigned char* /*data*/, uint32_t /*dwLen*/) {}
    virtual void onVideoParam(uint32_t /*ts*/, uint32_t /*dwHeight*/, uint32_t /*dwWidth*/,
                              bool /*bRealSize*/) {}
    virtual void onPage(uint32_t /*ts*/, const unsigned char* /*data*/, uint32_t /*dwLen*/,
                        uint32_t /*dwPageW*/, uint32_t /*dwPageH*/) {}
    virtual void onPage(uint32_t /*ts*/, const unsigned char* /*data*/, uint32_t /*dwLen*/,
                        uint32_t /*dwPageW*/, uint32_t /*dwPageH*/,
                        const std::string& /*strAnimations*/) {}
    virtual void vodGoToAnimationStep(int /*step*/) {}
    virtual void onAnnotaion(uint32_t /*ts*/, const std::string& /*strAnnoXML*/) {}
    virtual void vodDrawAnno(const std::string& /*strAnnoXML*/) {}
    virtual void OnChat(const std::vector<VodChatInfo>& /*chats*/) {}
    virtual void onSeek(int /*ts*/) {}
    virtual void OnBuffer(bool /*buffering*/) {}
    virtual void onStop() {}
    virtual void onDocIndex(const CDocumentPageInfo* /*info*/, int /*ndocnum*/) {}
    virtual int OnGetAudioQueueLen() { return 0; }
};

class VodAVDocSink;

class MX_EXPORT IOfflinePlayerSinkIOS : public IOfflinePlayerSink {
public:
    explicit IOfflinePlayerSinkIOS(const std::shared_ptr<VodAVDocSink>& owner);
    ~IOfflinePlayerSinkIOS() override;

    void OnInit(int nResult, bool bHaveVideo, unsigned int dwTotalLength,
                const CDocumentPageInfo* pInfo, int ndocnum, bool bDocBySWF) override;
    void OnAudio(unsigned int ts, const unsigned char* data, unsigned int len,
                 unsigned short level) override;
    void OnVideo(unsigned int ts, const unsigned char* data, unsigned int len) override;
    void OnVideoParam(unsigned int ts, unsigned int h, unsigned int w, bool real) override;
    void OnPage(unsigned int ts, const unsigned char* data, unsigned int len, unsigned int w,
                unsigned int h) override;
    void OnPage(unsigned int ts, const unsigned char* data, unsigned int len, unsigned int w,
                unsigned int h, const std::string& animations) override;
    void OnAnimation(unsigned int step) override;
    void OnAnnotaion(unsigned int ts, const char* xml) override;
    void OnChat(const char* text) override;
    void OnSeek(unsigned int ts) override;
    void OnBuffer(bool buffering) override;
    void OnStop() override;
    void OnDocIndex(const CDocumentPageInfo* pInfo, int ndocnum) override;
    int OnGetAudioQueueLen() override;

private:
    // The owner alive for the call, and its delegate (null when none).
    std::shared_ptr<VodAVDocSink> owner() const;

    std::weak_ptr<VodAVDocSink> m_owner;
    std::unique_ptr<mx::SerialQueue> m_chatQueue;  // made at the first chat event
};

class MX_EXPORT VodAVDocSink : public std::enable_shared_from_this<VodAVDocSink> {
public:
    // A sink object with its adapter.
    static std::shared_ptr<VodAVDocSink> init();

    IOfflinePlayerSinkIOS* psink() const { return m_psink.get(); }
    VodAVDocSinkDelegate* delegate() const { return m_delegate; }
    void setDelegate(VodAVDocSinkDelegate* delegate) { m_delegate = delegate; }

    VodAVDocSink() = default;
    VodAVDocSink(const VodAVDocSink&) = delete;
    VodAVDocSink& operator=(const VodAVDocSink&) = delete;

private:
    std::unique_ptr<IOfflinePlayerSinkIOS> m_psink;
    VodAVDocSinkDelegate* m_delegate = nullptr;  // not owned; cleared by the host first
};
