// The HLS live player's readers of outside bytes: the live playlist, the JSONP replies with
// the conference XML they carry, the ADTS split of an AAC payload and a segment's
// demultiplexing with the AAC walk. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <string>
#include <vector>

#include "base/log/log.h"
#include "live/hls/hlsliveplayer.h"
#include "live/hls/hlslivetext.h"
#include "live/hls/hlsplaylistparse.h"
#include "live_null_sink.h"

namespace {

CNullSink g_sink;

// A folder of its own for the players' pages (a player empties it when made).
CLivePlayerSettings Settings() {
    static const std::string s_dir = [] {
        char tmpl[] = "/tmp/livehlsfuzzXXXXXX";
        return std::string(mkdtemp(tmpl) ? tmpl : "/tmp/livehlsfuzz");
    }();
    CLivePlayerSettings settings;
    settings.m_pageDir = s_dir;
    return settings;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CLogWrapper::Instance()->SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0: {
            std::vector<std::string> names;
            uint32_t target = 0;
            ParseLivePlaylist(text, names, target);
            break;
        }
        case 1: {
            CHlsLivePlayer player(Settings(), IRtmpPlayer::RATE_NORMAL);
            player.PlayTagsForTest(&g_sink);
            std::string json;
            CHlsJoinResult join;
            CHlsMetaData meta;
            const HlsLiveText::Reply reply = HlsLiveText::SplitReply(text, json);
            HlsLiveText::ParseJoinResult(json.empty() ? text : json, join);
            HlsLiveText::ParseMetaData(json.empty() ? text : json, meta);
            if (reply == HlsLiveText::kMetaData)
                player.HandleMetaData(json);
            break;
        }
        case 2: {
            CHlsLivePlayer player(Settings(), IRtmpPlayer::RATE_NORMAL);
            std::list<CSmartPointer<CTsTag>> out;
            player.GetAudioPackage(text, 90, int64_t(size) * 90, out);
            break;
        }
        default: {
            CHlsLivePlayer player(Settings(), IRtmpPlayer::RATE_NORMAL);
            player.PlayTagsForTest(&g_sink);
            // Twice: the second time behind the units held back from the first.
            player.GetTsTags(text);
            player.GetTsTags(text);
            // Played on the spot: the units go through the converters and the audio decoder.
            for (int i = 0; i < 4 && !player.Tags().empty(); ++i) player.PlayTick();
            break;
        }
    }
    return 0;
}
