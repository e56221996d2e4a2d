// A page player made through its exports on a 64 x 64 pbuffer, with the test's sink. Test thread
// only.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "pages/gl_helpers.h"
#include "pages/swfplayer.h"

namespace pagestest {

template <class SinkT>
class PlayerTest : public testing::Test {
protected:
    void SetUp() override {
        m_pb = std::make_unique<mxtest::Pbuffer>(kSize, kSize);
        ASSERT_TRUE(m_pb->Ok());
        m_player = CreateSwfPlayer();
        m_player->SetSink(&m_sink);
        m_player->SetViewPort(0, 0, kSize, kSize);
    }
    void TearDown() override {
        DestorySwfPlayer(m_player);
        m_pb.reset();
    }
    // What the player printed while run ran.
    static std::string Printed(const std::function<void()>& run) {
        testing::internal::CaptureStdout();
        run();
        return testing::internal::GetCapturedStdout();
    }

    std::unique_ptr<mxtest::Pbuffer> m_pb;
    SwfPlayerBase* m_player = nullptr;
    SinkT m_sink;
};

}  // namespace pagestest
