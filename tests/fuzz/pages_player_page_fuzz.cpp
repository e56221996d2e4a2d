// The page player over the null renderer with a fuzzed page and animation text: opened, drawn
// (movie built, clip masks and overlays computed), stepped through every step and tick, jumped
// with GotoFrame, reopened, closed. The first two bytes give the text's share of the input.
#include <cstdint>
#include <cstdio>
#include <string>

#include "pages/kit/render/nullrender.h"
#include "pages/swfplayerimpl.h"

namespace {
swfkit::render_handler* MakeNull() {
    return new swfkit::render_handler_null;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    if (size < 2)
        return 0;
    const size_t rest = size - 2;
    const size_t xmlLen = rest ? (data[0] | data[1] << 8) % (rest + 1) : 0;
    std::string xml(reinterpret_cast<const char*>(data + 2), xmlLen);
    std::string page(reinterpret_cast<const char*>(data + 2 + xmlLen), rest - xmlLen);
    SwfPlayerImpl* player = new SwfPlayerImpl(MakeNull);
    player->SetViewPort(0, 0, 64, 48);
    if (player->OpenFile(page.empty() ? nullptr : &page[0], static_cast<int>(page.size()),
                         xml.empty() ? nullptr : &xml[0], static_cast<int>(xml.size()), 1)) {
        player->Draw(nullptr);
        const int frames = player->GetFrameCount();
        for (int step = 0; step < frames && step < 8; step++) {
            player->GotoAnimation(step, true);
            for (int tick = 0; tick < 18; tick++) {
                player->CallOnTimer();
                player->Draw(nullptr);
            }
        }
        for (float x : {-0.5f, 0.25f, 0.75f, 1.5f, static_cast<float>(frames)}) {
            player->GotoFrame(x);
            player->Draw(nullptr);
        }
        player->PrevAnimation();
        player->ReOpenFile();
        player->Draw(nullptr);
        player->CloseFile();
        player->Draw(nullptr);
    }
    delete player;
    return 0;
}
