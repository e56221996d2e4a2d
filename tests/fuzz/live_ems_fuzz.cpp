// The conference's XML messages: any text as an "ems" text and as each record kind.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/log/log.h"
#include "live/player/conferencemessages.h"
#include "live/player/rtmpplayer_i.h"

namespace {

struct CNullSink : public IRtmpPlayerSink {
    void OnJoin(int, const std::string&) override {}
    void OnAudioData(uint32_t, const uint8_t*, uint32_t, uint16_t) override {}
    int GetAppAudioLen() override { return 0; }
    void OnVideoData(uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t, int) override {}
    void OnVideoBegin() override {}
    void OnVideoEnd() override {}
    void OnPageData(uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t) override {}
    void Reserved7() override {}
    void OnPageFile(uint32_t, const char*, uint32_t, uint32_t, const std::string&) override {}
    void OnAnnotation(uint32_t, const char*) override {}
    void OnAnimationStep(uint32_t) override {}
    void OnRosterInfo(int64_t, const std::string&, int, int64_t, int64_t) override {}
    void OnUserCount(uint32_t) override {}
    void OnPrivateChat(int64_t, const std::string&, int, const std::string&, const std::string&,
                       int64_t) override {}
    void OnPublicChat(int64_t, const std::string&, int, const std::string&, const std::string&,
                      int64_t) override {}
    void OnChatList(uint32_t, const CChat*) override {}
    void OnQa(const std::string&, const std::string&, const std::string&, const std::string&,
              const std::string&, const std::string&, uint32_t, uint32_t, int64_t,
              uint8_t) override {}
    void OnQaList(uint32_t, const CQa*) override {}
    void OnDocumentSwitch(uint32_t, const std::string&) override {}
    void OnChatMuted(uint8_t, uint32_t) override {}
    void OnVote(const std::string&) override {}
    void OnChatEnable(uint8_t) override {}
    void OnQaEnable(uint8_t) override {}
    void OnBuffering(uint8_t) override {}
    void OnReconnecting() override {}
    void OnStopped(int) override {}
    void OnBroadcastStatus(uint8_t) override {}
    void OnPublicMessage(int64_t, const std::string&) override {}
    void OnLiveText(const std::string&, const std::string&) override {}
    void OnRollCall(uint32_t) override {}
    void OnLottery(uint32_t, const std::string&) override {}
    void OnFileArrived(int, const std::string&, const std::string&) override {}
    void OnFileShareDownloaded(int, const std::string&, const std::string&) override {}
    void OnWebAudioInvite(int, uint8_t) override {}
    void OnLayout(uint32_t) override {}
    void OnScreenShare(uint8_t) override {}
};

struct CHost : public IConferenceMessageHost {
    CNullSink sink;
    IRtmpPlayerSink* GetConferenceSink() override { return &sink; }
    int64_t GetConferenceUserId() override { return 1; }
    void OnChatMute(bool) override {}
    void OnEjected(int) override {}
    void OnRollCallStart(const std::string&, uint32_t) override {}
    void OnWebAudio(bool) override {}
    void OnFetchPage(uint32_t, uint32_t) override {}
    void OnPublicChatId(uint32_t) override {}
    void OnAnimationFrame(uint32_t) override {}
    void OnAudioCodec(bool) override {}
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CLogWrapper::Instance()->SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CHost host;
    CConferenceMessages messages(&host);
    messages.HandleEms(text, 1, 2, size & 1);
    messages.HandleQaHistory(text);
    messages.HandleRoster(text);
    messages.HandleResource(text);
    messages.HandleXmlNotify(text);
    messages.HandleLiveText(text);
    messages.HandleAVIndex(text);
    CConferenceMessages::ChatXml(true, text, 1, text, text);
    return 0;
}
