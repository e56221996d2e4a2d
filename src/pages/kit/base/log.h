// The kit's log: messages go to the one registered callback. Drawing thread only.
#pragma once

namespace swfkit {

using log_callback = void (*)(bool error, const char* text);

void register_log_callback(log_callback cb);
// Each formats into a 500-byte buffer; nothing happens without a callback.
void log_msg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Whether log_msg would reach anyone: lets hot readers skip building their arguments.
bool log_msg_enabled();

}  // namespace swfkit
