// The hosts' command lines and their own words to the user: options through getopt_long, numbers
// checked against their ranges, the output folder, the library's log sent into a file, and
// diagnostics on the terminal's standard error even after that log has taken standard error's
// place. Header-only; the main thread.
#pragma once

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "morvex/rvresult.h"

namespace hostoptions {

// Exit codes of every host.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// What Parse returns when every option was taken.
constexpr int kParsed = -1;
// The id of every host's {"help", no_argument, nullptr, kHelp}.
constexpr int kHelp = 'h';

// Where the host's own words go: standard error as it was when the host started.
inline FILE*& Diagnostics() {
    static FILE* f = stderr;
    return f;
}

// Keeps the terminal's standard error for the host's words; called before the library's log is
// sent elsewhere with freopen(..., stderr).
inline void KeepDiagnostics() {
    const int fd = dup(STDERR_FILENO);
    FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f)
        return;
    setvbuf(f, nullptr, _IOLBF, 0);
    Diagnostics() = f;
}

// "HOST: text" on the host's standard error.
__attribute__((format(printf, 2, 3))) inline void Say(const char* host, const char* format, ...) {
    FILE* f = Diagnostics();
    fprintf(f, "%s: ", host);
    va_list args;
    va_start(args, format);
    vfprintf(f, format, args);
    va_end(args);
    fputc('\n', f);
    fflush(f);
}

// "HOST: cannot DOING WHAT: RV_ERROR_X (N): meaning".
inline void SayResult(const char* host, const std::string& doing, const std::string& what,
                      RvResult rv) {
    Say(host, "cannot %s %s: %s (%u): %s", doing.c_str(), what.c_str(), RvResultName(rv), rv,
        RvResultText(rv));
}

// The value of `option` as a whole decimal number within [min, max], else false after naming the
// option and the value.
inline bool Number(const char* host, const char* option, const char* text, long long min,
                   long long max, long long& out) {
    errno = 0;
    char* end = nullptr;
    const long long v = strtoll(text, &end, 10);
    if (errno == 0 && end != text && *end == '\0' && v >= min && v <= max) {
        out = v;
        return true;
    }
    if (max == LLONG_MAX)
        Say(host, "--%s %s: not a whole number of at least %lld", option, text, min);
    else
        Say(host, "--%s %s: not a whole number from %lld to %lld", option, text, min, max);
    return false;
}
inline bool Number(const char* host, const char* option, const char* text, int min, int max,
                   int& out) {
    long long v = 0;
    if (!Number(host, option, text, static_cast<long long>(min), static_cast<long long>(max), v))
        return false;
    out = static_cast<int>(v);
    return true;
}

// The value of `option` as two whole numbers joined by `sep` (WxH, AT:FOR), each within
// [min, max], else false after naming the option and the value or its `form`.
template <class T>
bool Pair(const char* host, const char* option, const char* text, char sep, const char* form, T min,
          T max, T& first, T& second) {
    const char* at = strchr(text, sep);
    if (!at) {
        Say(host, "--%s %s: not %s", option, text, form);
        return false;
    }
    const std::string head(text, at);
    return Number(host, option, head.c_str(), min, max, first) &&
           Number(host, option, at + 1, min, max, second);
}

// Makes the folder `dir` unless it is there already; false after saying why. `made` (if given)
// tells whether this call made it, so a host removes only what it made.
inline bool MakeFolder(const char* host, const std::string& dir, bool* made = nullptr) {
    const bool fresh = mkdir(dir.c_str(), 0755) == 0;
    if (made)
        *made = fresh;
    if (fresh || errno == EEXIST)
        return true;
    Say(host, "cannot make %s: %s", dir.c_str(), strerror(errno));
    return false;
}

// Sends the library's log (standard error) into `path`, else says that it stays where it is.
inline void LogInto(const char* host, const std::string& path, const char* mode = "w") {
    if (!freopen(path.c_str(), mode, stderr))
        Say(host, "the library's log stays on standard error");
}

// Reads the options of argv[1..] with getopt_long (long options only; --name=value or --name
// value), handing each to take(id, value), which returns false for a value it refuses after
// saying why. With `stopAtWord` the first word that is no option ends the options (a
// subcommand follows). Returns kParsed with optind at the first word left, kExitDone after
// printing `help` for --help, or kExitUsage after naming an unknown option or one without its
// value.
template <class Take>
int Parse(const char* host, const char* help, int argc, char** argv, const option* options,
          bool stopAtWord, Take take) {
    opterr = 0;  // the messages below name the host, not argv[0]
    optind = 0;  // a full restart, for a subcommand's own options
    const char* shorts = stopAtWord ? "+:" : ":";
    for (int c; (c = getopt_long(argc, argv, shorts, options, nullptr)) != -1;) {
        if (c == '?') {
            Say(host, "unknown option %s (see --help)", argv[optind - 1]);
            return kExitUsage;
        }
        if (c == ':') {
            Say(host, "%s needs a value (see --help)", argv[optind - 1]);
            return kExitUsage;
        }
        if (c == kHelp) {
            fputs(help, stdout);
            return kExitDone;
        }
        if (!take(c, optarg))
            return kExitUsage;
    }
    return kParsed;
}

// After Parse: exactly one word left (the index, page or id), else kExitUsage after saying what
// is missing or too much.
inline int OneWord(const char* host, int argc, char** argv, const char* what) {
    if (optind == argc - 1)
        return kParsed;
    if (optind == argc)
        Say(host, "no %s given (see --help)", what);
    else
        Say(host, "one %s at a time, not also %s (see --help)", what, argv[optind + 1]);
    return kExitUsage;
}

}  // namespace hostoptions
