// The HTTP-FLV live player's reading of outside text: any bytes as a control-channel text and
// as the body of a script-data tag, each read through HandleXmlData with a sink attached.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/buffer/datapackage.h"
#include "base/log/log.h"
#include "live/http/httpplayer.h"
#include "live_null_sink.h"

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
