// The HLS playlist parser on arbitrary text, complete and as a first piece.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/log/log.h"
#include "playback/hls/hlsplayer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CLogWrapper::Instance()->SetLogLevel(0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (bool complete : {false, true}) {
        std::vector<CM3u8SubInfo> list;
        uint32_t target = 0;
        if (ParseM3u8(text, "hls/", complete, list, target) == 0 && !list.empty()) {
            // segments follow one another without a gap or a wrap
            for (size_t i = 1; i < list.size(); ++i)
                if (list[i].start != list[i - 1].stop || list[i].stop < list[i].start)
                    __builtin_trap();
        }
    }
    return 0;
}
