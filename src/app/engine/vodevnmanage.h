// The engine's environment and heartbeat: every start of a playback or download initialises the
// environment and makes sure the 10 ms heartbeat timer runs on the main loop. Main loop thread
// only; shareManage is safe from any thread.
#pragma once

#include "app/catalogue/downitem.h"
#include "app/kit/loop/runloop.h"
#include "morvex/export.h"

class MX_EXPORT VodEvnManage {
public:
    static constexpr uint32_t kBeatMs = 10;  // the engine is pumped every 10 ms

    static VodEvnManage* shareManage();

    // InitOfflinePlayEnv(0, 0, 0, 0, 1), then startBitHeart.
    void setVodEvn(const downItem& item);
    void startBitHeart();
    void bitHeart();
    void doBit();
    // Stops the heartbeat until the next start.
    void clearEnv();

    // The heartbeat timer, 0 when none runs.
    mx::RunLoop::TimerId heartTimer() const { return mBitHeart; }

private:
    VodEvnManage() = default;

    mx::RunLoop::TimerId mBitHeart = 0;
};
