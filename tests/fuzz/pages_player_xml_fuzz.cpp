// The page player opened with a fixed page and a fuzzed animation text, then stepped through its
// maps. No Draw: the player makes no GL call before one.
#include <cstdint>
#include <cstdio>
#include <string>

#include "pages/swfplayer.h"

namespace {
// A minimal uncompressed page: header, a 64 x 64 px frame, ShowFrame, End.
const unsigned char kPage[] = {0x46, 0x57, 0x53, 0x06, 0x19, 0x00, 0x00, 0x00, 0x78,
                               0x00, 0x00, 0xa0, 0x00, 0x00, 0x02, 0x80, 0x00, 0x00,
                               0x0c, 0x01, 0x00, 0x40, 0x00, 0x00, 0x00};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    SwfPlayerBase* player = CreateSwfPlayer();
    std::string xml(reinterpret_cast<const char*>(data), size);
    if (player->OpenFile(const_cast<unsigned char*>(kPage), sizeof kPage, &xml[0],
                         static_cast<int>(xml.size()), 1)) {
        const int frames = player->GetFrameCount();
        for (int i = -1; i <= frames; i++) player->GotoAnimation(i, i % 2 == 0);
        for (int i = 0; i < frames + 1; i++) player->NextAnimation();
        for (int i = 0; i < frames + 1; i++) player->PrevAnimation();
        player->CallOnTimer();
        player->GotoFrame(0.5f);
    }
    DestorySwfPlayer(player);
    return 0;
}
