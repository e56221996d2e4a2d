// Process tick counter, sleep and small stateless helpers. Safe from any thread.
#pragma once

#include <cstdint>

#include "base/export.h"

// Milliseconds since the tick base on the monotonic clock; wraps after 2^32 ms,
// so elapsed times are the unsigned difference of two readings.
MX_CAPI uint32_t get_tick_count();
MX_CAPI void ResetTickCountBase();
MX_CAPI int Sleep(uint32_t milliseconds);

// The tick of get_tick_count for a clock reading and a base, both in milliseconds.
uint32_t TickCountAt(int64_t nowMsec, int64_t baseMsec);
