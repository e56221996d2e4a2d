// The host's side of the thread model for tests: the test's main thread becomes the main
// thread and is pumped like the application pumps it. Call from the test's main thread only.
#pragma once

#include <functional>

namespace mxtest {

// Creates the thread manager on the calling thread on first use, then beats the main thread's
// HeartBeat (due timers, then queued messages) until done() holds or timeoutMs passes.
// Returns done().
bool PumpUntil(const std::function<bool()>& done, unsigned timeoutMs = 5000);

// The pause between PumpUntil's beats, as a host whose thread is busy elsewhere beats rarely
// (0: the default, 1 ms).
void SetBeatPauseMs(unsigned ms);

}  // namespace mxtest
