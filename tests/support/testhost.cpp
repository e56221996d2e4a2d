/*
 * Keeps the host's main thread beating while a test waits: PumpUntil beats, tests the condition
 * and sleeps in turn, with the sleep taken from one file-wide pause that stays as last set until
 * SetBeatPauseMs changes it.
 */
#include "support/testhost.h"

#include <time.h>

#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"

namespace mxtest {

namespace {
constexpr long kBeatPauseNs = 1000000;  // between beats; the application beats every 10 ms
long g_beatPauseNs = kBeatPauseNs;

unsigned NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<unsigned>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}
}  // namespace

bool PumpUntil(const std::function<bool()>& done, unsigned timeoutMs) {
    CThreadManager* mgr = CThreadManager::Instance();
    CThreadWrapper* mainThread = mgr ? mgr->GetMainThread() : nullptr;
    const unsigned start = NowMs();
    for (;;) {
        if (mainThread)
            mainThread->HeartBeat();
        if (done())
            return true;
        // The unsigned difference survives a wrap of the millisecond count, and done() gets a last
        // look after the deadline.
        if (NowMs() - start >= timeoutMs)
            return done();
        timespec pause{g_beatPauseNs / 1000000000, g_beatPauseNs % 1000000000};
        nanosleep(&pause, nullptr);
    }
}

void SetBeatPauseMs(unsigned ms) {
    g_beatPauseNs = ms ? long(ms) * 1000000 : kBeatPauseNs;
}

}  // namespace mxtest
