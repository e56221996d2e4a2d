// What the logger writes to standard error while a piece of a test runs. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace mxtest {

inline std::string Logged(const std::function<void()>& run) {
    testing::internal::CaptureStderr();
    run();
    return testing::internal::GetCapturedStderr();
}

// Whether `log` holds the assertion line of `expr` as written.
inline bool HasAssert(const std::string& log, const std::string& expr) {
    return log.find(" Assert failed: " + expr + "\n") != std::string::npos;
}

}  // namespace mxtest
