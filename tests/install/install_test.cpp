/*
 * Installs the build tree into a temporary prefix and examines the result from outside, with the
 * tools a user of the libraries would run. The fixture installs once before the first test, and
 * SetUp stops each test with the install log if that failed. The tests then look at the files and
 * links, the exported symbols, the headers one at a time, and a separate project built and run
 * against the prefix. Commands whose success matters end in "echo rc=$?", because ShellOutput
 * hands back text and the tests search it for "rc=0".
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/peer.h"
#include "support/recordings.h"

namespace {

const std::string kSource = MORVEX_SOURCE_DIR;
const std::string kBuild = MORVEX_BINARY_DIR;
// Relative to the prefix: P() puts the prefix in front, and the names appended to it bring their
// own slash.
const std::string kLib = MORVEX_LIBDIR;

// One install for every test of this binary, into a prefix nobody else uses.
class Installed : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_prefix = new std::string(mxtest::TempDir("install") + "/prefix");
        s_log = new std::string(mxtest::ShellOutput("cmake --install '" + kBuild + "' --prefix '" +
                                                    *s_prefix + "' 2>&1; echo rc=$?"));
    }
    static void TearDownTestSuite() {
        delete s_prefix;
        delete s_log;
    }
    // A fatal failure in SetUp keeps googletest from running the test body, so a broken install is
    // reported with its log and not as a row of missing files.
    void SetUp() override { ASSERT_NE(s_log->find("rc=0"), std::string::npos) << *s_log; }
    static std::string P(const std::string& rel) { return *s_prefix + "/" + rel; }
    // Static because googletest creates a new fixture object for each test, while the install has
    // to outlast them all.
    static std::string* s_prefix;
    static std::string* s_log;
};
std::string* Installed::s_prefix = nullptr;
std::string* Installed::s_log = nullptr;

// test -e follows links, so a library link whose target was not installed counts as missing.
bool Exists(const std::string& path) {
    return mxtest::RunShell("test -e '" + path + "'") == 0;
}

// Drops empty lines and those starting with '#', so the comments of a kept list are not taken for
// symbols.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#')
            out.push_back(line);
    return out;
}

TEST_F(Installed, PutsEveryPieceWhereItsNeighboursWouldBe) {
    const char* files[] = {"/libmorvex.so",
                           "/libmorvex.so.0",
                           "/libmorvex_app.so",
                           "/libmorvex_app.so.0",
                           "/pkgconfig/morvex.pc",
                           "/pkgconfig/morvex-app.pc",
                           "/cmake/morvex/morvexConfig.cmake",
                           "/cmake/morvex/morvexConfigVersion.cmake",
                           "/cmake/morvex/morvexTargets.cmake"};
    for (const char* f : files) EXPECT_TRUE(Exists(P(kLib + f))) << kLib << f;
    const char* others[] = {"include/morvex/morvex.h",
                            "include/morvex/app/player/vodplayer.h",
                            "share/morvex/mouse.png",
                            "share/morvex/Kelvara.bundle/arrow@2x.png",
                            "bin/vodplay",
                            "bin/liveplay",
                            "bin/swfshot",
                            "bin/vodapp"};
    for (const char* f : others) EXPECT_TRUE(Exists(P(f))) << f;
    // Internal headers stay in the tree.
    EXPECT_FALSE(Exists(P("include/morvex/app/kit/log.h")));
    // Looks for public headers that include something by an internal folder's name. grep -l prints
    // the names of the matching files, so a failure shows which headers they are and an empty
    // result means none.
    EXPECT_EQ("", mxtest::ShellOutput("find '" + P("include") +
                                      "' -name '*.h' | xargs grep -l "
                                      "'#include \"\\(base\\|media\\|net\\|playback\\|pages\\|tp\\|"
                                      "live\\|api\\)/'"));

    // The loader searches for a program's libraries by soname, so the name recorded inside each
    // library has to equal the file name it is installed under.
    for (const char* so : {"libmorvex.so.0", "libmorvex_app.so.0"}) {
        const std::string dyn = mxtest::ShellOutput("readelf -d '" + P(kLib + "/" + so) + "'");
        EXPECT_NE(dyn.find(std::string("Library soname: [") + so + "]"), std::string::npos) << dyn;
    }
    // An installed host runs from the prefix alone.
    EXPECT_EQ("", mxtest::ShellOutput("ldd '" + P("bin/vodapp") + "' | grep 'not found'"));
}

// Nothing leaves a library that is not on its kept list: no standard library instance, no helper.
TEST_F(Installed, ExportsOnlyTheKeptLists) {
    struct Case {
        const char* so;
        const char* list;
    } cases[] = {{"libmorvex.so.0", "morvex.exports"},
                 {"libmorvex_app.so.0", "morvex_app.exports"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.so);
        // The third column of nm is the symbol name. The lists are compared element by element, so
        // order counts: the kept list has to be in the bytewise order that LC_ALL=C sort gives.
        const std::vector<std::string> shown =
            Lines(mxtest::ShellOutput("nm -D --defined-only '" + P(kLib + "/" + c.so) +
                                      "' | awk '{print $3}' | LC_ALL=C sort"));
        const std::vector<std::string> kept =
            Lines(mxtest::ReadFileText(kSource + "/cmake/" + c.list));
        // Nothing shown means nm failed or found no symbols; stopping here avoids a comparison
        // that would list every kept name as lost.
        ASSERT_FALSE(shown.empty());
        // A change that exports more or less on purpose updates the list (the command in its
        // first line) and says why in its commit.
        EXPECT_EQ(kept, shown);
        // Catches standard library symbols even if someone added them to the kept list, which the
        // comparison above would accept. "for std::" covers demangled forms such as "vtable for
        // std::". cut keeps everything from the third field on, as demangled names contain spaces.
        const std::string demangled =
            mxtest::ShellOutput("nm -D --defined-only -C '" + P(kLib + "/" + c.so) +
                                "' | cut -d' ' -f3- | grep '^std::\\|^void std::\\|for std::'");
        EXPECT_EQ("", demangled);
    }
}

// Each public header alone in an empty unit, seeing only the prefix (and, for the application
// layer, the include folders its .pc file names).
TEST_F(Installed, EachHeaderCompilesAlone) {
    const std::string pc = "PKG_CONFIG_PATH='" + P(kLib + "/pkgconfig") + "' pkg-config --cflags ";
    const std::string engineFlags = mxtest::ShellOutput(pc + "morvex");
    const std::string appFlags = mxtest::ShellOutput(pc + "morvex-app");
    // Without include flags every header would fail for the same unrelated reason, so the test
    // stops first.
    ASSERT_NE(engineFlags.find("/include"), std::string::npos) << engineFlags;
    // find starts inside the include folder, so the names come out as "morvex/...", the form that
    // the #include line and the prefix check below need.
    const std::vector<std::string> headers = Lines(mxtest::ShellOutput(
        "cd '" + P("include") + "' && find morvex -name '*.h' | LC_ALL=C sort"));
    // An empty or nearly empty list would let the loop pass with little or nothing compiled.
    ASSERT_GT(headers.size(), 7u);
    // Collected over the loop so that one run names every header that fails.
    std::string failures;
    for (const std::string& h : headers) {
        const bool app = h.rfind("morvex/app/", 0) == 0;
        std::string flags = app ? appFlags : engineFlags;
        // pkg-config ends its output with a newline, which would split the shell command before
        // "-x c++ -". Flags made only of blanks become empty, since npos + 1 is 0.
        flags.erase(flags.find_last_not_of(" \n") + 1);
        const std::string out = mxtest::ShellOutput(
            "echo '#include \"" + h + "\"' | c++ -std=c++17 -Wall -Wextra -Werror -fsyntax-only " +
            flags + " -x c++ - 2>&1; echo rc=$?");
        if (out.find("rc=0") == std::string::npos)
            failures += h + ":\n" + out + "\n";
    }
    EXPECT_EQ("", failures);
}

// tests/consumer built against the prefix, found both ways; its vodplay plays R1's last seconds
// to the recording's end.
TEST_F(Installed, ConsumerBuildsAndPlaysARecordingBothWays) {
    const std::string r1 = mxtest::RecordingDir("R1");
    ASSERT_NE("", r1);
    for (const char* find : {"package", "pkg-config"}) {
        SCOPED_TRACE(find);
        // Each way of finding the library gets its own build folder, so no CMake cache entry from
        // the first pass can help the second.
        const std::string dir = mxtest::TempDir(std::string("consumer-") + find);
        const std::string env = "PKG_CONFIG_PATH='" + P(kLib + "/pkgconfig") + "' ";
        // rc is the configure step's code if that fails, since && then skips the build, and the
        // build's code otherwise.
        const std::string build =
            mxtest::ShellOutput(env + "cmake -S '" + kSource + "/tests/consumer' -B '" + dir +
                                "/build' -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "
                                "-DCMAKE_PREFIX_PATH='" +
                                *s_prefix + "' -DMORVEX_FIND=" + find + " 2>&1 && cmake --build '" +
                                dir + "/build' -j 4 2>&1; echo rc=$?");
        ASSERT_NE(build.find("rc=0"), std::string::npos) << build;
        const std::string play =
            mxtest::ShellOutput("LD_LIBRARY_PATH='" + P(kLib) + "' '" + dir +
                                "/build/vodplay' --quiet --speed 8 "
                                "--seek 55000 --out '" +
                                dir + "/out' '" + r1 + "/record.xml' 2>&1; echo rc=$?");
        EXPECT_NE(play.find("rc=0"), std::string::npos) << play;
        const std::string events = mxtest::ReadFileText(dir + "/out/events.jsonl");
        // The exit code alone would not show that playing got as far as the stop event.
        EXPECT_NE(events.find("\"ev\":\"stop\""), std::string::npos) << events;
        // It ran on the installed library, not the build tree's.
        const std::string ldd = mxtest::ShellOutput("LD_LIBRARY_PATH='" + P(kLib) + "' ldd '" +
                                                    dir + "/build/vodplay' | grep libmorvex");
        EXPECT_NE(ldd.find(*s_prefix), std::string::npos) << ldd;
    }
}

}  // namespace
