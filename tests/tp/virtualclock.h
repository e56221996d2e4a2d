// Virtual time for the transport-protocol tests and benchmarks, and small byte helpers. Used on
// one thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "base/buffer/datapackage.h"
#include "tp/connection/tpclock.h"

namespace tptest {

// Gives uppercase pairs with single spaces between them: bytes 0x0A 0xFF become "0A FF". The
// unsigned loop variable keeps bytes from 0x80 up from turning into negative indexes.
inline std::string Hex(const std::string& inBytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : inBytes) {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Characters that are not hex digits are skipped, even between the two halves of a byte, so "0A
// FF" and "0-aff" give the same two bytes. An unpaired last digit is dropped.
inline std::string Unhex(const std::string& inHex) {
    std::string out;
    int nibble = -1;
    for (char c : inHex) {
        int v = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                         : -1;
        if (v < 0)
            continue;
        if (nibble < 0) {
            nibble = v;
        } else {
            out += static_cast<char>(nibble * 16 + v);
            nibble = -1;
        }
    }
    return out;
}

inline std::string Flat(CDataPackage& inPkg) {
    return inPkg.FlattenPackage();
}

// Timers in virtual time: Advance fires due timers in due order (arm order among equals),
// on the calling thread. Starts at inStart so that tests can cross the 32-bit wrap.
class CVirtualClock : public ITPClock {
public:
    explicit CVirtualClock(uint32_t inStart = 1000) : m_now(inStart) { SetTPClockForTest(this); }
    ~CVirtualClock() override {
        // Unregisters first, then tells the timers still armed. OnClockGone must not call Disarm
        // here, since erasing the current entry would break the loop.
        SetTPClockForTest(nullptr);
        for (auto& entry : m_timers) entry.first->OnClockGone();
    }

    // Only this view wraps; due times are compared in 64 bits, so their order survives the wrap.
    uint32_t Now() override { return static_cast<uint32_t>(m_now); }
    void Arm(CTPTimer* inTimer, uint32_t inIntervalMs, bool inRepeat) override {
        // Arming again replaces the old deadline and takes a new sequence number, putting the
        // timer behind others due at the same time.
        m_timers[inTimer] = CEntry{m_now + inIntervalMs, inIntervalMs, inRepeat, ++m_seq};
    }
    void Disarm(CTPTimer* inTimer) override { m_timers.erase(inTimer); }

    // Moves time on by inMs, firing what falls due; inBetween runs after every firing.
    void Advance(uint64_t inMs, const std::function<void()>& inBetween = nullptr) {
        uint64_t target = m_now + inMs;
        for (;;) {
            auto next = m_timers.end();
            // The map is ordered by pointer, not by due time, and a callback may arm or disarm
            // timers, so each round searches afresh.
            for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
                if (it->second.m_due <= target &&
                    (next == m_timers.end() || it->second.m_due < next->second.m_due ||
                     (it->second.m_due == next->second.m_due &&
                      it->second.m_seq < next->second.m_seq)))
                    next = it;
            }
            if (next == m_timers.end())
                break;
            CTPTimer* timer = next->first;
            // Callbacks see their own due time: Advance(100) from 1000 with a 40 ms repeating
            // timer fires at 1040 and 1080, then ends at 1100.
            m_now = next->second.m_due;
            // The entry is updated before Fire, so a callback's own Arm or Disarm has the last
            // word.
            if (next->second.m_repeat) {
                // The minimum step of 1 keeps a zero interval from looping forever at one instant.
                next->second.m_due += std::max<uint64_t>(next->second.m_interval, 1);
                next->second.m_seq = ++m_seq;
            } else {
                m_timers.erase(next);
            }
            timer->Fire();
            if (inBetween)
                inBetween();
        }
        m_now = target;
        // Runs once more at the target time, even if nothing fired.
        if (inBetween)
            inBetween();
    }
    uint64_t Elapsed(uint64_t inFrom) const { return m_now - inFrom; }
    size_t Armed() const { return m_timers.size(); }
    uint64_t NowWide() const { return m_now; }

private:
    struct CEntry {
        uint64_t m_due;
        uint32_t m_interval;
        bool m_repeat;
        uint64_t m_seq;
    };
    uint64_t m_now;
    uint64_t m_seq = 0;
    std::map<CTPTimer*, CEntry> m_timers;
};

inline CDataPackage* NewPackage(const std::string& inBytes) {
    CDataPackage block(static_cast<uint32_t>(inBytes.size()), nullptr, 0, 0);
    block.Write(inBytes.data(), static_cast<uint32_t>(inBytes.size()));
    return block.DuplicateTopLevel();
}

}  // namespace tptest
