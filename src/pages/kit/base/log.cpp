#include "pages/kit/base/log.h"

#include <cstdarg>
#include <cstdio>

namespace swfkit {

namespace {
constexpr int kLogBufferSize = 500;
log_callback s_log_callback = nullptr;
char s_log_buffer[kLogBufferSize];

void log_v(bool error, const char* fmt, va_list ap) {
    if (!s_log_callback)
        return;
    vsnprintf(s_log_buffer, sizeof s_log_buffer, fmt, ap);
    s_log_callback(error, s_log_buffer);
}
}  // namespace

void register_log_callback(log_callback cb) {
    s_log_callback = cb;
}
bool log_msg_enabled() {
    return s_log_callback != nullptr;
}

void log_msg(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    log_v(false, fmt, ap);
    va_end(ap);
}

void log_error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    log_v(true, fmt, ap);
    va_end(ap);
}

}  // namespace swfkit
