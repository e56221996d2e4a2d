// A test whose peer is the fake conference server, started on a loopback host of its own;
// skipped where the live peers' ports cannot be bound. Used from the test's own thread.
#pragma once

#include <gtest/gtest.h>

#include "support/livepeers.h"
#include "support/testhost.h"

namespace livetest {

class CFakeConferenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        mxtest::PumpUntil([] { return true; });
        std::string why;
        if (!mxtest::LivePeersAvailable(&why))
            GTEST_SKIP() << why;
        ASSERT_TRUE(m_fake.Start()) << m_fake.Output();
    }

    mxtest::CFakeConference m_fake;
};

}  // namespace livetest
