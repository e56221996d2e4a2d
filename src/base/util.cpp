/*
 * Supplies a resettable 32-bit millisecond counter and a sleep that lasts its full time, both
 * built on POSIX clock calls.
 */
#include "base/util.h"

#include <atomic>
#include <cerrno>
#include <ctime>

#include "base/log.h"

namespace {
// Milliseconds of the monotonic clock at the last ResetTickCountBase; 0 before.
std::atomic<int64_t> s_process_tick{0};

int64_t MonotonicMsec() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
}  // namespace

// Only the low 32 bits matter: now 4294967301 and base 10 become 5 - 10, which wraps to
// 4294967291, the true distance.
uint32_t TickCountAt(int64_t nowMsec, int64_t baseMsec) {
  // 32-bit arithmetic on purpose: the counter wraps after 2^32 ms.
  return static_cast<uint32_t>(nowMsec) - static_cast<uint32_t>(baseMsec);
}

uint32_t get_tick_count() { return TickCountAt(MonotonicMsec(), s_process_tick.load(std::memory_order_relaxed)); }

void ResetTickCountBase() {
  int64_t now = MonotonicMsec();
  s_process_tick.store(now, std::memory_order_relaxed);
  MX_INFO_TRACE("ResetTickCountBase, s_process_tick=" << static_cast<long long>(now));
}

int Sleep(uint32_t milliseconds) {
  timespec req;
  req.tv_sec = milliseconds / 1000;
  req.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000;
  timespec rem;
  // A signal can cut nanosleep short; it then leaves the unslept time in rem, and the loop goes on
  // with that.
  while (nanosleep(&req, &rem) != 0) {
    if (errno == EINTR) {
      req = rem;
    } else {
      MX_ASSERT(FALSE);
    }
  }
  return 0;
}
