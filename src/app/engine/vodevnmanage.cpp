#include "app/engine/vodevnmanage.h"

#include "api/offlineplayinstance.h"
#include "app/kit/log.h"

VodEvnManage* VodEvnManage::shareManage() {
    static VodEvnManage* manage = new VodEvnManage();
    return manage;
}

void VodEvnManage::setVodEvn(const downItem&) {
    MXA_ASSERT_MAIN_RETURN();
    // Not a mobile client, picture format 0, service 0, mono 16 kHz audio, pages as data.
    InitOfflinePlayEnv(0, 0, 0, 0, 1);
    startBitHeart();
}

void VodEvnManage::startBitHeart() {
    MXA_ASSERT_MAIN_RETURN();
    mx::RunLoop& loop = mx::RunLoop::main();
    if (mBitHeart && loop.isTimerValid(mBitHeart))
        return;
    mBitHeart = loop.addTimer(kBeatMs, true, [this] { bitHeart(); });
}

void VodEvnManage::bitHeart() {
    OPHeartBeat();
}

void VodEvnManage::doBit() {
    OPHeartBeat();
}

void VodEvnManage::clearEnv() {
    MXA_ASSERT_MAIN_RETURN();
    if (!mBitHeart)
        return;
    mx::RunLoop::main().cancelTimer(mBitHeart);
    mBitHeart = 0;
}
