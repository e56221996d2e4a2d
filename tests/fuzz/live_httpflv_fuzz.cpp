// The HTTP-FLV live player's reading of outside text: any bytes as a control-channel text and
// as the body of a script-data tag, each read through HandleXmlData with a sink attached.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "live/http/httpplayer.h"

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CLogWrapper::Instance()->SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CNullSink sink;
    CLivePlayerSettings settings;
    settings.m_userId = 8;
    settings.m_pageDir = "/nonexistent-morvex-fuzz/";  // pages are never written
    CHttpPlayer player(settings);
    player.FeedForTest(&sink, text, false);
    player.FeedForTest(&sink, text, true);
    return 0;
}
