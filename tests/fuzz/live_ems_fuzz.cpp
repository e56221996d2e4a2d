// The conference's XML messages: any text as an "ems" text and as each record kind.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/log/log.h"
#include "live/player/conferencemessages.h"
#include "live/player/rtmpplayer_i.h"
#include "live_null_sink.h"

namespace {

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
    // Declared before messages, which holds on to its address, so it is destroyed after it.
    CHost host;
    CConferenceMessages messages(&host);
    // The last argument follows the parity of the input's length: 7 bytes pass 1, 8 bytes pass 0.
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
