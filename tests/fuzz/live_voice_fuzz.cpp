// Remote-voice bodies through the speaker's receive path (body reader, channels, sequence
// checks) and the pass-through NAL walk, on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/buffer/datapackage.h"
#include "live/speaker/rtmppublish.h"
#include "live/speaker/speakerbody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::pair<uint32_t, uint32_t>> units;
    speakerbody::SplitAnnexB(data, uint32_t(size), units);
    for (const auto& u : units)
        if (u.first + u.second > size)
            __builtin_trap();

    CRtmpPublish speaker("", "", 1, 1, "", 0, "", "", "", 0, 0, 0, 3);
    // Each body behind a one-byte length; each copied alone so a read past it shows.
    size_t pos = 0;
    while (pos < size) {
        const size_t n = std::min<size_t>(data[pos], size - pos - 1);
        std::vector<uint8_t> body(data + pos + 1, data + pos + 1 + n);
        speakerbody::CVoicePacket p;
        std::string why;
        if (speakerbody::ParseVoiceBody(body.data(), uint32_t(n), p, why) == RV_OK &&
            p.payload + p.payloadLen != body.data() + n)
            __builtin_trap();
        CDataPackage pkg(uint32_t(n), body.data(), CDataPackage::DONT_DELETE, uint32_t(n));
        speaker.OnRecvAVData(pkg, 1, 0);
        pos += n + 1;
    }
    if (speaker.GetChannels().size() > 2)
        __builtin_trap();
    return 0;
}
