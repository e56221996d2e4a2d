// Log lines of the application layer, written through the library's exported logger in its
// line format. Any thread.
#pragma once

#include <sstream>
#include <string>

#include "base/log/log.h"

namespace mx {

// One line, written when it goes out of scope.
class LogLine {
public:
    explicit LogLine(unsigned level) : m_level(level) {}
    ~LogLine() { WriteLogLine(m_level, m_text.str().c_str()); }
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

    template <class T>
    LogLine& operator<<(const T& value) {
        m_text << value;
        return *this;
    }

private:
    unsigned m_level;
    std::ostringstream m_text;
};

}  // namespace mx

#define MXA_LOG_(level, x)         \
    do {                           \
        mx::LogLine mxa_l_(level); \
        mxa_l_ << x;               \
    } while (0)
#define MXA_ERROR(x) MXA_LOG_(0, x)
#define MXA_WARNING(x) MXA_LOG_(1, x)
#define MXA_INFO(x) MXA_LOG_(2, x)

// The calls of this layer belong to the main loop's thread; elsewhere they log and fail.
#define MXA_ASSERT_MAIN_RETURN(rv)                                                \
    do {                                                                          \
        if (!mx::RunLoop::isMainThread()) {                                       \
            MXA_ERROR(__FILE__ << ":" << __LINE__                                 \
                               << " Assert failed: mx::RunLoop::isMainThread()"); \
            return rv;                                                            \
        }                                                                         \
    } while (0)
