/*
 * Exercises two ways of logging: CLogWrapper, whose lines are captured from stderr, and the LogDev
 * functions with CLogFile, whose output is read back from files in temporary directories. The time
 * and thread id differ from run to run, so whole lines are matched against patterns, while markers
 * and lengths are compared exactly. The LogDev tests read the file between calls, because what
 * they check is when lines reach the disk as much as what the lines say.
 */
#include "base/log/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex.h>
#include <climits>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/peer.h"

namespace {

const std::string kEndMarker =
    "**************  This is the end of current log message  **************\n";
const std::string kFileEnd =
    "-----------------------------  FILE END  -----------------------------\n";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// POSIX extended expressions: std::regex under the sanitizers trips a false warning in libstdc++.
bool Match(const std::string& text, const std::string& ere, std::string* group1 = nullptr) {
    regex_t re;
    // Without REG_NEWLINE, ^ and $ match only at the two ends of the whole text, so a pattern of
    // several lines that uses both must account for all the output, and an extra line fails it.
    if (regcomp(&re, ere.c_str(), REG_EXTENDED) != 0)
        return false;
    regmatch_t m[2];
    bool ok = regexec(&re, text.c_str(), 2, m, 0) == 0;
    // m[0] is the whole match and m[1] the first group; rm_so is -1 when the pattern has no group
    // or the group took no part, and group1 is then left as it was.
    if (ok && group1 && m[1].rm_so >= 0)
        *group1 = text.substr(m[1].rm_so, m[1].rm_eo - m[1].rm_so);
    regfree(&re);
    return ok;
}

// Puts a backslash before each character that is special in an extended expression, so that file
// names and the markers' asterisks match literally: "a.b" becomes "a\.b".
std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (std::string(".^$|()[]{}*+?\\").find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}

// The capture ends as soon as WriteLog returns, so a line counts only if it was written to stderr
// during the call.
std::string Captured(uint32_t level, const char* text) {
    testing::internal::CaptureStderr();
    CLogWrapper::Instance()->WriteLog(level, 0, text);
    return testing::internal::GetCapturedStderr();
}

TEST(CLogWrapper, LineFormatPerLevel) {
    // Levels 5 and 8 have no name, yet their lines are still written, with the colon right after
    // the space; level 9 below writes nothing.
    struct Case {
        uint32_t level;
        const char* name;
    } cases[] = {{0, "ERROR"}, {1, "WARN"}, {2, "INFO"}, {3, "STATE"},
                 {4, "FUNC"},  {5, ""},     {8, ""}};
    // The log shows the low 32 bits of the thread handle as a signed number, so the field can be
    // negative: low bits 0xffffffff would read -1. This is why the pattern allows a minus sign.
    int32_t thread =
        static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(pthread_self())));
    for (const Case& c : cases) {
        std::string line = Captured(c.level, "CFoo::Bar, rv=0");
        std::string id;
        ASSERT_TRUE(Match(line,
                          "^[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} t=(-?[0-9]+) " +
                              std::string(c.name) + ": CFoo::Bar, rv=0\n$",
                          &id))
            << line;
        EXPECT_EQ(std::stoi(id), thread);
    }
    EXPECT_EQ(Captured(9, "silent"), "");
}

TEST(CLogWrapper, LongLineCutTo4094) {
    std::string text(5000, 'x');
    std::string line = Captured(2, text.c_str());
    EXPECT_EQ(line.size(), 4094u);
}

// A line is cut to 4094 characters, losing its end of line only when the cut reaches it; a
// macro's text stops at the recorder's room and keeps its end of line.
TEST(CLogWrapper, CutAtTheLineLimit) {
    // An empty text gives the prefix and one '\n', so taking one away leaves the prefix length. It
    // holds for later lines too, as the time has a fixed width and the thread is the same. A text
    // of 4093 - prefix then makes 4093 characters plus '\n', exactly 4094; one more character
    // pushes the '\n' out.
    const size_t prefix = Captured(2, "").size() - 1;
    struct Case {
        size_t text;
        size_t want;
        bool newline;
    } cases[] = {{4093 - prefix, 4094, true}, {4094 - prefix, 4094, false}, {5000, 4094, false}};
    for (const Case& c : cases) {
        const std::string line = Captured(2, std::string(c.text, 'x').c_str());
        EXPECT_EQ(line.size(), c.want) << c.text;
        EXPECT_EQ(line.back() == '\n', c.newline) << c.text;
    }
    testing::internal::CaptureStderr();
    MX_INFO_TRACE(std::string(5000, 'y') << "tail");
    const std::string line = testing::internal::GetCapturedStderr();
    // The recorder has room for 4032 characters, so "tail" and most of the last 968 'y's are lost
    // before the line is built. The line stays below 4094 and so keeps its '\n'.
    EXPECT_EQ(line.size(), prefix + 4032 + 1);
    EXPECT_EQ(line.find_first_of('y'), prefix);
    EXPECT_EQ(line.back(), '\n');
}

// Each thread's lines carry its own id, however many lines it wrote before.
TEST(CLogWrapper, ThreadFieldPerThread) {
    auto id = [] {
        return std::to_string(static_cast<int32_t>(
            static_cast<uint32_t>(static_cast<unsigned long>(pthread_self()))));
    };
    testing::internal::CaptureStderr();
    MX_INFO_TRACE("main");
    std::string other;
    std::thread t([&] {
        other = id();
        MX_INFO_TRACE("other");
    });
    // Joining here puts the other thread's line before the last one and makes its id readable
    // without a race.
    t.join();
    MX_INFO_TRACE("main");
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string t0 = "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} t=";
    EXPECT_TRUE(Match(err, "^" + t0 + id() + " INFO: main\n" + t0 + other + " INFO: other\n" + t0 +
                               id() + " INFO: main\n$"))
        << err;
}

TEST(CLogWrapper, MacrosAndAssertLines) {
    testing::internal::CaptureStderr();
    int rv = 10001;
    MX_ERROR_TRACE("CFoo::Bar, rv=" << rv << " this=" << reinterpret_cast<void*>(0xabc0));
    MX_WARNING_TRACE("w " << std::string("s") << " " << 2.5);
    MX_FUNC_TRACE("f");
    auto checkRet = [](int v) -> int {
        // The returning form logs the failed condition and leaves the function with the given
        // value: v = 0 gives 7, while v = 2 passes, logs nothing and reaches the return of 0.
        MX_ASSERT_RETURN(v > 1, 7);
        return 0;
    };
    EXPECT_EQ(checkRet(0), 7);
    EXPECT_EQ(checkRet(2), 0);
    // rv is 10001, so this fails, but the plain form only logs: the test carries on with the next
    // statement.
    MX_ASSERT(rv == 1);
    auto checkVoid = [](int* p) { MX_ASSERT_RETURN_VOID(p != nullptr); };
    checkVoid(nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    const std::string t = "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} t=-?[0-9]+ ";
    const std::string file = Escape(__FILE__);
    // One pattern covers the whole capture in order. The double 2.5 appears with six decimals, and
    // each assert line holds the source text of its condition, so rewording a condition above
    // means changing it here too.
    const std::string re = "^" + t + "ERROR: CFoo::Bar, rv=10001 this=0xabc0\n" + t +
                           "WARN: w s 2\\.500000\n" + t + "FUNC: f\n" + t + "ERROR: " + file +
                           ":[0-9]+ Assert failed: v > 1\n" + t + "ERROR: " + file +
                           ":[0-9]+ Assert failed: rv == 1\n" + t + "ERROR: " + file +
                           ":[0-9]+ Assert failed: p != nullptr\n$";
    EXPECT_TRUE(Match(err, re)) << err;
}

TEST(CLogWrapperRecorder, CutsAndNumbers) {
    char buf[CLogWrapper::kRecorderSize];
    CLogWrapper::CRecorder rec(buf, sizeof(buf));
    rec.reset();
    std::string big(5000, 'a');
    // The first call fills the room and the second adds nothing; strlen agreeing with GetLength
    // shows that the text is still terminated after the cut.
    rec.Advance(big.c_str()).Advance("more");
    EXPECT_EQ(rec.GetLength(), 4032u);
    EXPECT_EQ(strlen(buf), 4032u);

    // HEX and Ordix(0) apply to the next integer only, so 255 twice gives "ff255". A float is
    // printed as usual and does not use the mode up: 0x10 after 1.5f still comes out as "10", not
    // "16". A pointer has its own 0x form and leaves the following 31 decimal. A null string adds
    // nothing.
    struct Case {
        std::function<void(CLogWrapper::CRecorder&)> put;
        const char* want;
    } cases[] = {
        {[](auto& r) { r << CLogWrapper::Ordix(0) << 255 << 255; }, "ff255"},
        {[](auto& r) {
             // DEC cancels the HEX just before it, so the second 255 is decimal.
             r << CLogWrapper::HEX << 255u << CLogWrapper::HEX << CLogWrapper::DEC << 255u;
         },
         "ff255"},
        {[](auto& r) { r << CLogWrapper::Ordix(7) << -3L << 4ul << -5ll << 6ull; }, "-34-56"},
        {[](auto& r) { r << CLogWrapper::HEX << 1.5f << 0x10; }, "1.50000010"},
        {[](auto& r) { r << static_cast<const char*>(nullptr) << "x" << std::string("y"); }, "xy"},
        {[](auto& r) { r << reinterpret_cast<const void*>(0x1f) << 31; }, "0x1f31"},
        // Hexadecimal shows the bits unsigned, as printf's %x does.
        {[](auto& r) { r << CLogWrapper::HEX << -1 << " " << CLogWrapper::HEX << -2L; },
         "ffffffff fffffffffffffffe"},
        {[](auto& r) { r << INT32_MIN << " " << LLONG_MIN << " " << ULLONG_MAX; },
         "-2147483648 -9223372036854775808 18446744073709551615"},
    };
    for (const Case& c : cases) {
        rec.reset();
        c.put(rec);
        EXPECT_STREQ(rec.GetBuf(), c.want);
    }
}

TEST(CLogWrapper, RegisterModuleBounds) {
    CLogWrapper* log = CLogWrapper::Instance();
    // 0 and 17 lie just outside the accepted ids, and 16 is the highest accepted.
    EXPECT_EQ(log->RegisterModule(0, "m"), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(log->RegisterModule(17, "m"), RV_ERROR_INVALID_ARG);
    EXPECT_EQ(log->RegisterModule(16, "m"), RV_OK);
    EXPECT_STREQ(CLogWrapper::GetLogDir(), "/tmp");
}

TEST(LogDev, LinesReachDiskAndMarkerMoves) {
    std::string path = mxtest::TempDir("logdev") + "/a.log";
    void* h = OpenLogDev(path.c_str(), 1 << 20, 0);
    ASSERT_NE(h, nullptr);
    // Opening a path that is already open gives the same handle, so the single close below ends
    // both uses.
    EXPECT_EQ(OpenLogDev(path.c_str(), 1 << 20, 0), h);
    WriteLogDev(h, "INFO", "mod", "first", 0);
    std::string s = ReadFile(path);
    EXPECT_TRUE(Match(s, "^[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} t=[0-9]+ INFO: first\n" +
                             Escape(kEndMarker) + "$"))
        << s;
    // The last argument puts the module name in brackets before the text; with 0, as above, "mod"
    // is left out.
    WriteLogDev(h, "WARN", "mod", "second", 1);
    s = ReadFile(path);
    // The first asterisk in the file is also where the last marker starts, so the second line has
    // overwritten the earlier marker.
    EXPECT_EQ(s.find("*"), s.rfind(kEndMarker));  // one marker, at the end
    EXPECT_NE(s.find(" WARN: [mod] second\n" + kEndMarker), std::string::npos) << s;
    WriteLogDev(nullptr, "INFO", "", "ignored", 0);
    CloseLogDev(h);
    CloseLogDev(h);  // no longer listed: ignored
}

TEST(LogDev, RefreshAppliesOnceAndPutsPid) {
    std::string dir = mxtest::TempDir("logrefresh");
    void* h = OpenLogDev((dir + "/b.log").c_str(), 1 << 20, 0);
    RefreshLogSettings(1 << 20, 2);
    // The second setting is the number of lines per write-out. The PID line is the first of two,
    // so it waits in memory and the file is still empty.
    EXPECT_EQ(ReadFile(dir + "/b.log"), "");
    WriteLogDev(h, "INFO", "", "one", 0);  // two lines per write-out: the PID line and this one
    std::string s = ReadFile(dir + "/b.log");
    // rfind with position 0 can match only at the start, so this asks whether the file begins with
    // the PID line.
    EXPECT_EQ(s.rfind("Current Program PID = " + std::to_string(getpid()) + "\n", 0), 0u) << s;
    EXPECT_NE(s.find("INFO: one\n" + kEndMarker), std::string::npos);
    WriteLogDev(h, "INFO", "", "two", 0);
    EXPECT_EQ(ReadFile(dir + "/b.log"), s);  // held for the next write-out
    RefreshLogSettings(1 << 20, 1);          // already applied: unchanged
    CloseLogDev(h);                          // writes the rest out
    s = ReadFile(dir + "/b.log");
    EXPECT_NE(s.find("INFO: two\n" + kEndMarker), std::string::npos) << s;
}

TEST(LogDev, CutLineCountsOnlyWhatWasStored) {
    std::string dir = mxtest::TempDir("logcut");
    void* h = OpenLogDev((dir + "/c.log").c_str(), 1 << 20, 0);
    RefreshLogSettings(1 << 20, 3);
    std::string huge(20000, 'z');
    // 20000 characters are more than three lines' room of 3 * 4096 = 12288 bytes, and the PID line
    // has already taken some of it.
    WriteLogDev(h, "INFO", "", huge.c_str(), 0);  // cut at the room left
    WriteLogDev(h, "INFO", "", "dropped", 0);     // the room is used up
    WriteLogDev(h, "INFO", "", "third", 0);
    CloseLogDev(h);
    std::string s = ReadFile(dir + "/c.log");
    EXPECT_EQ(s.find("dropped"), std::string::npos);
    // Counting the uncut length would write out bytes beyond the stored text, which could show up
    // as '\0'.
    EXPECT_EQ(s.find('\0'), std::string::npos);
    EXPECT_LE(s.size(), 3 * 4096u + 70u);
    // From the first "INFO: " to the end of the file there is nothing but 'z': the cut also took
    // the end of line, and no marker follows.
    EXPECT_EQ(s.find_first_not_of('z', s.find("INFO: ") + 6), std::string::npos);
}

TEST(LogDev, FullFileStopsGrowing) {
    std::string path = mxtest::TempDir("logfull") + "/d.log";
    void* h = OpenLogDev(path.c_str(), 100, 0);
    for (int i = 0; i < 5; ++i)
        WriteLogDev(h, "INFO", "", "a line of about sixty characters, written a few times", 0);
    std::string s = ReadFile(path);
    ASSERT_GE(s.size(), kFileEnd.size());
    EXPECT_EQ(s.substr(s.size() - kFileEnd.size()), kFileEnd);
    // The limit of 100 is tested per line, not per byte, so the file may pass it by up to about
    // one line, allowed for by the second 100, before the closing text is added.
    EXPECT_LT(s.size(), 100 + 100 + kFileEnd.size());
    CloseLogDev(h);
    // Closing a file that is already full adds nothing, neither a marker nor a second closing
    // text.
    EXPECT_EQ(ReadFile(path), s);
}

TEST(CLogFile, PrivateOpenRefusesLinksAndOthers) {
    std::string dir = mxtest::TempDir("logpriv");
    std::string target = dir + "/target", link = dir + "/link", sub = dir + "/sub";
    { std::ofstream(target) << "keep"; }
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    EXPECT_FALSE(CLogFile(link.c_str(), 1000, true).IsOpen());
    EXPECT_FALSE(CLogFile(sub.c_str(), 1000, true).IsOpen());
    // Opening through the link would have truncated the target, so its unchanged content shows
    // that the refusal came before any change.
    EXPECT_EQ(ReadFile(target), "keep");
    std::string fresh = dir + "/fresh";
    {
        // The inner block closes the file before its mode is read and before it is opened again.
        CLogFile f(fresh.c_str(), 1000, true);
        EXPECT_TRUE(f.IsOpen());
    }
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // An existing file of ours is truncated, as "w+" would.
    { std::ofstream(fresh) << "old"; }
    CLogFile again(fresh.c_str(), 1000, true);
    EXPECT_TRUE(again.IsOpen());
    EXPECT_EQ(ReadFile(fresh), "");
}

}  // namespace
