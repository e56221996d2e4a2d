// A recording read while its FLVs still arrive gives what the whole files give.
#include <gtest/gtest.h>

#include "playback_helpers.h"
#include "support/peer.h"

namespace {

TEST(GrowingSource, ReadWhileArrivingGivesTheWholeFilesRecords) {
    const std::string dir = mxtest::RecordingDir("R1");
    ASSERT_FALSE(dir.empty());
    const std::string grow = mxtest::TempDir("growing");
    // Both FLVs cut inside a tag, just above the size a growing file opens at.
    ASSERT_EQ(0, mxtest::RunShell("cp -a '" + dir + "/.' '" + grow + "/' && head -c 20000 '" + dir +
                                  "/main.flv' > '" + grow + "/main.flv' && head -c 17000 '" + dir +
                                  "/sub.flv' > '" + grow + "/sub.flv'"));
    CLocalPlayback whole, growing;
    ASSERT_EQ(0u, whole.Init(pbtest::IndexOf(dir), 0, 0, 0, 1, 0, 1));
    bool arriving = true;
    growing.SetArrivingQuery([&](const std::string& name) {
        return arriving && (name == "main.flv" || name == "sub.flv");
    });
    ASSERT_EQ(0u, growing.Init(pbtest::IndexOf(grow), 0, 0, 0, 1, 0, 1));
    const std::vector<pbtest::Rec> want = pbtest::Drain(whole);
    std::vector<pbtest::Rec> got;
    int dry = 0;
    for (;;) {
        CFlvData r;
        const RvResult rv = growing.GetNextDataPackage(r);
        if (rv == RV_ERROR_PARTIAL_DATA) {
            ++dry;
            ASSERT_LT(dry, 10);
            if (dry == 2)  // the rest arrives; the files are whole from the next dry read on
                mxtest::RunShell("cp '" + dir + "/main.flv' '" + dir + "/sub.flv' '" + grow + "/'");
            if (dry == 3)
                arriving = false;
            continue;
        }
        if (RV_FAILED(rv))
            break;
        got.push_back(pbtest::Snap(r));
    }
    EXPECT_GE(dry, 2);
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(want[i].time, got[i].time) << i;
        ASSERT_EQ(want[i].type, got[i].type) << i;
        ASSERT_TRUE(want[i].payload == got[i].payload) << i;
    }
    mxtest::RunShell("rm -rf '" + grow + "'");
}

}  // namespace
