// Damaged or jumping FLV timestamps: whatever they say, the reader keeps its pace and the end of
// the main FLV gives one OnStop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "base/thread/threadmgr.h"
#include "base/thread/threadwrapper.h"
#include "base/util/util.h"
#include "playback/reader/dflvreaderimp.h"
#include "playback_helpers.h"
#include "support/peer.h"
#include "support/testhost.h"

namespace {

std::atomic<uint32_t> g_clock{0};
uint32_t FakeTick() {
    return g_clock.load();
}

constexpr uint32_t kOrigin = 100000;
constexpr uint32_t kStepMs = 500;  // the clock's move per play-timer tick

// Rewrites timestamps of R6's main.flv (10 s, audio and video) into `dir`: `selector` picks the
// tags ("audio", "video", "first" or "from" for every tag from the middle on), `mode` "at"
// sets the time, "add" adds to it (mod 2^32).
const char kPatch[] = R"(
import struct, sys
src, dst, selector, mode, value = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
b = bytearray(open(src, 'rb').read())
pos = struct.unpack('>I', b[5:9])[0] + 4
media = 0
while pos + 15 <= len(b):
    t = b[pos]; size = int.from_bytes(b[pos+1:pos+4], 'big')
    ts = int.from_bytes(b[pos+4:pos+7], 'big') | (b[pos+7] << 24)
    hit = False
    if t in (8, 9):
        media += 1
        kind = 'audio' if t == 8 else 'video'
        if selector == 'first': hit = media == 1
        elif selector == 'from': hit = ts >= 5000
        else: hit = selector == kind and 5000 <= ts and not getattr(sys, 'done', False)
    if hit:
        sys.done = selector != 'from'
        new = (value if mode == 'at' else ts + value) % (1 << 32)
        b[pos+4:pos+7] = (new & 0xFFFFFF).to_bytes(3, 'big'); b[pos+7] = new >> 24
    pos += 15 + size
open(dst, 'wb').write(b)
)";

class TimestampJump : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(mxtest::RecordingsDir().empty());
        mxtest::PumpUntil([] { return true; }, 0);
        g_clock = kOrigin;
        SetTickSourceForTest(FakeTick);
        dir = mxtest::TempDir("tsjump");
        std::ofstream(dir + "/patch.py") << kPatch;
    }
    void TearDown() override {
        SetTickSourceForTest(nullptr);
        mxtest::RunShell("rm -rf '" + dir + "'");
    }
    std::string dir;
};

TEST_F(TimestampJump, PaceKeptAndOneStopAtTheEnd) {
    struct Shape {
        const char* what;
        const char* selector;
        const char* mode;
        long long value;
    };
    const Shape shapes[] = {
        {"one audio tag 10 s ahead", "audio", "add", 10000},
        {"one audio tag 1 h ahead", "audio", "add", 3600000},
        {"one audio tag at 2^31 ms", "audio", "at", 1LL << 31},
        {"one audio tag at 2^32-1 ms", "audio", "at", (1LL << 32) - 1},
        {"one video tag 1 h ahead", "video", "add", 3600000},
        {"the first tag 1 h ahead", "first", "add", 3600000},
        {"one audio tag back to 0", "audio", "at", 0},
        {"everything from 5 s on 1 h ahead", "from", "add", 3600000},
        {"everything from 5 s on 4 s back", "from", "add", (1LL << 32) - 4000},
    };
    const std::string r6 = mxtest::RecordingDir("R6");
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.what);
        const std::string rec = dir + "/rec";
        mxtest::RunShell("rm -rf '" + rec + "' && cp -a '" + r6 + "' '" + rec + "'");
        ASSERT_EQ(0, mxtest::RunShell("/usr/bin/python3 '" + dir + "/patch.py' '" + r6 +
                                      "/main.flv' '" + rec + "/main.flv' " + s.selector + " " +
                                      s.mode + " " + std::to_string(s.value)));
        pbtest::RecordingSink sink;
        g_clock = kOrigin;
        IDFlvReader* reader =
            CreateDFlvReader(&sink, pbtest::IndexOf(rec), "", 0, 0, 0, 0, "", 1, "");
        ASSERT_NE(nullptr, reader);
        ASSERT_EQ(0u, reader->Init(0, 1, 1));
        ASSERT_EQ(0u, reader->Start(0, 1, 0));
        CLocalPlayback oracle;
        ASSERT_EQ(0u, oracle.Init(pbtest::IndexOf(rec), 0, 0, 0, 1, 0, 1));
        oracle.SetAddAdtsHeader(1);
        oracle.Reset();
        const size_t total = pbtest::Drain(oracle).size();
        uint32_t stopClock = 0;
        // Ten seconds of recording; a minute of clock is the stall bound.
        for (uint32_t t = kOrigin; t < kOrigin + 60000 && sink.stops == 0; t += kStepMs) {
            g_clock = t;
            usleep(55000);  // the play timer's period
            CThreadManager::Instance()->GetMainThread()->HeartBeat();
            stopClock = t;
        }
        EXPECT_EQ(1, sink.stops);
        EXPECT_EQ(total, sink.Stream().size());
        // Paced to the end: no burst, no wait for the clock to reach a bogus time.
        EXPECT_GE(stopClock, kOrigin + 9000);
        EXPECT_LE(stopClock, kOrigin + 11000);
        DestroyDFlvReader(reader);
    }
}

}  // namespace
