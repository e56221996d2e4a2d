/*
 * Checks how settings are found, parsed, typed and written back, and how directories and log
 * options are derived from them. Tests that depend on the environment build a temporary home, then
 * run the calls in a forked child that sets its variables before the first lookup. The child
 * returns its findings as one string, and the parent compares that string. The configuration
 * manager is tested in the parent process, because those checks need no separate environment.
 */
#include "base/file/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/log/log.h"
#include "base/util/util.h"
#include "support/peer.h"

namespace {

// The home directory and the player's directories are cached per process, so each case
// runs in a child with its own environment; the child's answer comes back through a pipe.
std::string InChild(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        // Each side closes the end it doesn't use. The parent's copy of the write end matters
        // most: while it is open, the read loop would never see the end of the data.
        close(fds[0]);
        std::string out = body();
        ssize_t w = write(fds[1], out.data(), out.size());
        // _exit skips the exit handlers and the flushing of stdio buffers inherited from the
        // parent, so pending test output is not printed twice.
        _exit(w == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    // The pipe is drained before waitpid. In the other order, a child with more output than the
    // pipe can hold would block in write while the parent waits for it to exit.
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // The marker makes the caller's comparison fail even if the output was complete. Expectations
    // that fail inside the child would not reach the parent's results, which is why bodies return
    // text.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        out += "<child failed>";
    return out;
}

// The temporary stream is closed at the end of the statement, so the text has been handed to the
// file when the function returns.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A file that can't be opened gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A home with conf/setup.cfg holding text.
std::string MakeHome(const std::string& tag, const std::string& text) {
    std::string home = mxtest::TempDir(tag);
    mkdir((home + "/conf").c_str(), 0755);
    WriteFile(home + "/conf/setup.cfg", text);
    return home;
}

// Variables inherited from the shell that started the tests would otherwise change which file or
// directory is chosen.
void ClearEnv() {
    unsetenv("MX_RUN_HOME");
    unsetenv("MX_RECORD_HOME");
}

// The result shows the value and the returned length. "<default>" has 9 characters, so
// "<default>|9" in the expectations means the key was not found, while "|0" means it was found
// empty.
std::string Str(const char* section, const char* key) {
    char out[256] = {};
    int n = CConfigReader::GetStringParam(section, key, out, sizeof(out), "<default>");
    return std::string(out) + "|" + std::to_string(n);
}

// Most lines test one parsing rule: blanks and a carriage return around a section name, a
// commented pair, quote and semicolon combinations, a value containing '=', a repeated key, a line
// without '=', and a section that appears twice.
const char kConfig[] =
    "# a comment\n"
    "top=ignored\n"
    "  [General]  \r\n"
    "RecordPath = '/data/rec'\n"
    "  # key=comment\n"
    "semi1 = \"abc\";\n"
    "semi2 = \"abc;\"\n"
    "single = 'x'\n"
    "odd = \"abc'\n"
    "blanks = \" a \"\n"
    "empty =\n"
    "noequals\n"
    "eq = a=b\n"
    "dup = first\n"
    "dup = second\n"
    "flag = TRUE\n"
    "flag2 = yes\n"
    "num = 12abc\n"
    "bad = abc\n"
    "big = 70000\n"
    "ll = -9000000000\n"
    "[ general ]\n"
    "spaced = 1\n"
    "[other]\n"
    "k = v\n"
    "[general]\n"
    "later = 1\n";

TEST(CConfigReader, ParsesSectionsPairsAndQuotes) {
    std::string home = MakeHome("cfgparse", kConfig);
    std::string got = InChild([&] {
        // HOME has to be set before the first configuration call, because the home directory is
        // cached from then on.
        setenv("HOME", home.c_str(), 1);
        ClearEnv();
        std::string s;
        // The section and keys are asked for in a different case than the file uses, such as
        // GENERAL and recordpath for General and RecordPath, so this also covers case-insensitive
        // lookup.
        for (const char* key : {"recordpath", "semi1", "semi2", "single", "odd", "blanks", "empty",
                                "eq", "dup", "noequals", "top", "spaced", "later", "missing"}) {
            s += std::string(key) + "=" + Str("GENERAL", key) + "\n";
        }
        s += "other.k=" + Str("other", "k") + "\n";
        s += "spaced=" + Str(" general ", "spaced") + "\n";
        return s;
    });
    // Quotes are removed when they match and enclose the whole value, and a trailing semicolon is
    // dropped after that. So "abc;" becomes abc, while "abc"; loses the semicolon but keeps its
    // quotes. Of a repeated key, the first value counts.
    EXPECT_EQ(got,
              "recordpath=/data/rec|9\n"
              "semi1=\"abc\"|5\n"
              "semi2=abc|3\n"
              "single=x|1\n"
              "odd=\"abc'|5\n"
              "blanks=a|1\n"  // the text inside the quotes is trimmed again
              "empty=|0\n"
              "eq=a=b|3\n"
              "dup=first|5\n"
              "noequals=<default>|9\n"
              "top=<default>|9\n"
              "spaced=<default>|9\n"  // [ general ] is another section
              "later=<default>|9\n"   // only the first [general] is searched
              "missing=<default>|9\n"
              "other.k=v|1\n"
              "spaced=1|1\n");
}

TEST(CConfigReader, TypedValues) {
    std::string home = MakeHome("cfgtyped", kConfig);
    std::string got = InChild([&] {
        setenv("HOME", home.c_str(), 1);
        ClearEnv();
        std::ostringstream s;
        s << CConfigReader::GetBOOLParam("general", "flag", 7)
          << CConfigReader::GetBOOLParam("general", "flag2", 7)
          << CConfigReader::GetBOOLParam("general", "empty", 7)
          << CConfigReader::GetBOOLParam("general", "nope", 7) << " "
          << CConfigReader::GetIntParam("general", "num", 5) << " "
          << CConfigReader::GetIntParam("general", "bad", 5) << " "
          << CConfigReader::GetIntParam("general", "nope", 5) << " "
          << CConfigReader::GetWordParam("general", "big", 1) << " "
          << CConfigReader::GetLongLongParam("general", "ll", 3) << " "
          << CConfigReader::GetLongLongParam("general", "empty", 3);
        return s.str();
    });
    // The four digits are TRUE as 1, yes as 0, and the default 7 for both the empty and the
    // missing key. The number 12abc gives 12, and abc gives 0 instead of the default. The word
    // value wraps: 70000 - 65536 = 4464.
    EXPECT_EQ(got, "1077 12 0 5 4464 -9000000000 3");
}

TEST(CConfigReader, HomeAndConfigPath) {
    std::string home = mxtest::TempDir("cfghome");
    std::string runHome = mxtest::TempDir("cfgrun");
    std::string got = InChild([&] {
        // The trailing slash is there to show that it is removed before paths are joined.
        setenv("HOME", (home + "/").c_str(), 1);
        ClearEnv();
        char path[CConfigReader::kPathSize];
        CConfigReader::GetConfigFileName(path);
        std::string s = std::string(CConfigReader::GetProcRunHome()) + " " + path;
        // The home is cached, but the choice of file is made anew on each call. The second path is
        // returned although no file exists there either.
        setenv("MX_RUN_HOME", (runHome + "/").c_str(), 1);  // used while the home has no file
        CConfigReader::GetConfigFileName(path);
        return s + " " + path;
    });
    EXPECT_EQ(got, home + " " + home + "/conf/setup.cfg " + runHome + "/conf/setup.cfg");

    EXPECT_EQ(InChild([] {
                  setenv("HOME", "/no/such/home", 1);
                  return std::string(CConfigReader::GetProcRunHome());
              }),
              "/tmp");
}

TEST(GetRPHome, RecordAndCacheDirectories) {
    std::string withPath = MakeHome("rphome1", "[General]\nRecordPath = '/data/rec'\n");
    std::string emptyPath = MakeHome("rphome2", "[general]\nrecordpath=\n");
    std::string runHome = MakeHome("rphome3", "[general]\nrecordpath=/run/rec/\n");
    std::string bare = mxtest::TempDir("rphome4");  // no settings file of its own
    // The record directory comes from the settings file, then from MX_RECORD_HOME, then falls back
    // to /tmp. An empty setting counts as missing. The result ends in exactly one slash, whether
    // or not the source had one.
    const struct {
        std::string home;
        const char* runEnv;
        const char* recordEnv;
        std::string want;
    } cases[] = {
        {withPath, nullptr, "/env/rec", "/data/rec/"},
        {emptyPath, nullptr, "/env/rec", "/env/rec/"},
        {emptyPath, nullptr, nullptr, "/tmp/"},
        {bare, runHome.c_str(), "/env/rec", "/run/rec/"},    // the file found through MX_RUN_HOME
        {withPath, runHome.c_str(), nullptr, "/data/rec/"},  // the home's own file comes first
    };
    for (const auto& c : cases) {
        std::string got = InChild([&] {
            setenv("HOME", c.home.c_str(), 1);
            ClearEnv();
            if (c.runEnv)
                setenv("MX_RUN_HOME", c.runEnv, 1);
            if (c.recordEnv)
                setenv("MX_RECORD_HOME", c.recordEnv, 1);
            std::string first = GetRPHome(0);
            setenv("MX_RECORD_HOME", "/changed", 1);  // cached: no effect
            return first + " " + GetRPHome(0);
        });
        EXPECT_EQ(got, c.want + " " + c.want) << c.home;
    }
    std::string got = InChild([&] {
        setenv("HOME", emptyPath.c_str(), 1);
        std::string cache = GetRPHome(1);
        struct stat st;
        // The temporary home starts with nothing but conf, so both levels, cache and recordplay,
        // must have been made by the call.
        bool made = stat(cache.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        return cache + (made ? " made " : " missing ") + CUtilAPI::GetCacheTmpPath();
    });
    EXPECT_EQ(got, emptyPath + "/cache/recordplay/ made " + emptyPath + "/cache");
}

TEST(CConfigReader, WriteAndSaveKeepOtherPairs) {
    std::string longValue(3000, 'v');
    // The file has two [general] sections and an empty one, so the rewrite has to merge the first
    // two and drop the last.
    std::string home = MakeHome("cfgwrite", "[general]\nrecordpath=/r\nlong=" + longValue +
                                                "\nProxyURL=\"p:1\"\n"
                                                "[extra]\nx=1\n[general]\nmerged=yes\n[empty]\n");
    std::string got = InChild([&] {
        setenv("HOME", home.c_str(), 1);
        ClearEnv();
        CConfigReader::WriteStringParam("general", "new", "n");
        CConfigReader::WriteStringParam("general", "blank", "");
        CConfigReader::WriteDWORDParam("nums", "d", 4000000000u);
        CConfigReader::WriteLongLongParam("nums", "ll", -5);
        CConfigReader::WriteBOOLParam("nums", "b", 1);
        CConfigReader::Save();
        // These lookups follow Save, when both [general] sections have become one, so merged is
        // found. In the parsing test above, a key in the second section was not.
        return Str("general", "merged") + " " + std::to_string(Str("general", "long").size());
    });
    // The rewrite is sorted byte-wise, keeps the long value whole, drops empty values and sections.
    EXPECT_EQ(ReadFile(home + "/conf/setup.cfg"),
              "[extra]\nx=1\n[general]\nProxyURL=p:1\nlong=" + longValue +
                  "\nmerged=yes\nnew=n\nrecordpath=/r\n[nums]\nb=true\nd=4000000000\nll=-5\n");
    EXPECT_EQ(got, "yes|3 259");  // 255 characters and "|255": cut to the buffer, not overrun
}

TEST(CConfigureMgr, UpdateRemoveAndSaveCreatesFolder) {
    CConfigureMgr mgr;
    EXPECT_EQ(mgr.UpdateConfigure("s", "k", "v"), 1);
    EXPECT_EQ(mgr.UpdateConfigure("s", "k2", "v2"), 1);
    EXPECT_EQ(mgr.UpdateConfigure(nullptr, "k", "v"), 0);
    EXPECT_EQ(mgr.RemoveConfigure("s", "k"), 1);
    EXPECT_EQ(mgr.RemoveConfigure("s", "k"), 0);
    EXPECT_EQ(mgr.RemoveConfigure("S", "k2"), 0);  // names are case-sensitive here
    EXPECT_EQ(mgr.RemoveConfigure("s", "k2"), 1);
    // Removing the last key of a section removes the section too.
    EXPECT_TRUE(mgr.Sections().empty());
    // A missing file also returns 1, so the result does not tell a caller that a file was there.
    EXPECT_EQ(mgr.ReadConfigureFromFile("/no/such/file"), 1);

    std::string dir = mxtest::TempDir("cfgmgr");
    mgr.UpdateConfigure("a", "k", "v");
    EXPECT_EQ(mgr.Save2File((dir + "/conf/setup.cfg").c_str()), 1);
    EXPECT_EQ(ReadFile(dir + "/conf/setup.cfg"), "[a]\nk=v\n");
    // A successful save empties the manager, so the pair has to be added again before the next
    // save.
    EXPECT_TRUE(mgr.Sections().empty());
    mgr.UpdateConfigure("a", "k", "v");
    EXPECT_EQ(mgr.Save2File((dir + "/x/y/setup.cfg").c_str()), 0);  // only one level is made

    char text[] = " \t padded \r\n";
    EXPECT_STREQ(CConfigReader::TrimString(text), "padded");
    EXPECT_TRUE(CConfigReader::IsCommentLine("  # c"));
    EXPECT_FALSE(CConfigReader::IsCommentLine("a # c"));
    // This ties the test to the name of its executable: building it under another name makes the
    // check fail.
    EXPECT_STREQ(CConfigReader::GetProcessName(), "base_tests");
}

TEST(CLogWrapper, GetLogSetting) {
    std::string home = MakeHome("logsetting", "[Log]\nshort=ab\nflag=dir,true\nplain=value\n");
    std::string got = InChild([&] {
        setenv("HOME", home.c_str(), 1);
        ClearEnv();
        std::string s;
        // The buffer starts as "unset", so the expected results show that it is rewritten for
        // every key. The part before the comma is returned for dir,true. A missing key and the
        // two-letter value give 1 with empty text, and the plain word gives 0.
        for (const char* key : {"short", "flag", "plain", "missing"}) {
            char out[64] = "unset";
            int rv = CLogWrapper::Instance()->GetLogSetting(key, out);
            s += std::to_string(rv) + ":" + out + " ";
        }
        return s;
    });
    EXPECT_EQ(got, "1: 1:dir 0: 1: ");
}

}  // namespace
