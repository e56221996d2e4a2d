// The mirror's progress figure from its counters.
#include <gtest/gtest.h>

#include "playback/mirror/remoteplayback.h"

namespace {

// Checks the percentage against fixed counter values, without any network. In these rows 255
// stands for failure, and 100 appears only when nothing is busy; finished media with other work
// still running stop at 99. Two of three media done is 66.7 and is reported as 67.
TEST(MirrorProgress, FromItsCounters) {
    using P = CRemotePlayback;
    struct Row {
        const char* what;
        uint32_t state;
        uint16_t mediaCount;
        size_t mediaQueue, fileQueue;
        bool busy, haveMain;
        uint32_t recved, total;
        int want;
    };
    // Marks a length that has not been announced. No share can be worked out from it, so 500 bytes
    // received of an unknown total count as 0.
    const uint32_t kNone = CHttpSimpleGet::kUnknown;
    const Row rows[] = {
        {"failed", P::kFailed, 1, 0, 0, true, true, 5, 10, 255},
        {"index still coming", P::kFetching, 0, 0, 5, true, false, 0, kNone, 0},
        {"three media, one waiting", P::kMediaComing, 3, 1, 0, true, true, 0, kNone, 67},
        {"45 % of one file, 9 queued", P::kMediaComing, 1, 0, 9, true, true, 45, 100, 42},
        {"45 % of one file, 150 queued", P::kMediaComing, 1, 0, 150, true, true, 45, 100, 30},
        {"all done", P::kNoMediaWaiting, 1, 0, 0, false, false, 0, kNone, 100},
        {"length not known yet", P::kMediaComing, 1, 0, 0, true, true, 500, kNone, 0},
        {"media done, chat history still coming", P::kNoMediaWaiting, 1, 0, 0, true, false, 0,
         kNone, 99},
        {"main file whole, others running", P::kMediaComing, 1, 0, 0, true, true, 10, 10, 99},
        {"more waiting than the saved count", P::kMediaComing, 2, 5, 0, true, true, 0, kNone, 0},
        {"more bytes than announced", P::kMediaComing, 1, 0, 0, true, true, 30, 10, 99},
        {"n past 255 saturates", P::kMediaComing, 1, 0, 3 * 300, true, true, 95, 100, 90},
        {"n of exactly 256 is no wrap to 0", P::kMediaComing, 1, 0, 3 * 256, true, true, 95, 100,
         90},
    };
    for (const Row& r : rows) {
        // A fresh object for each row, so no counter carries over from the row before.
        P::CProgress p;
        p.state = r.state;
        p.mediaCount = r.mediaCount;
        p.mediaQueue = r.mediaQueue;
        p.fileQueue = r.fileQueue;
        p.busy = r.busy;
        p.haveMain = r.haveMain;
        p.mainRecved = r.recved;
        p.mainTotal = r.total;
        // The row's description is added to the message, as the numbers alone would not tell which
        // case failed.
        EXPECT_EQ(r.want, P::ComputePercent(p)) << r.what;
    }
}

}  // namespace
