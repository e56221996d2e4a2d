// The hosts as processes: for each command line, the exit code (0 done, 1 failed, 2 usage), what
// standard output and standard error hold, and that a failed start leaves no result behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/livepeers.h"
#include "support/peer.h"
#include "support/recordings.h"

namespace {

// Runs the example programs through the shell and compares each run with a row of a table. Every
// test builds its Case rows and passes them one by one to RunCase with a list of keys, the values
// known only at run time. RunCase puts the keys into the command, runs it in a folder of its own
// and checks exit code, both outputs and leftover paths. Rows share no files, so their order does
// not matter. The good run of Liveplay needs live peers and is added only when they can be
// started.
const std::string kBin = std::string(MORVEX_BINARY_DIR) + "/examples";

// Rows are filled by position, so one that lists absent paths has to spell out errEmpty before
// them. The command and the strings in out and err may hold "{key}" marks; the absent paths are
// used as written.
struct Case {
    const char* name;
    std::string command;  // run by /bin/sh in a fresh folder; OUT is a folder the host may make
    int exit;
    std::vector<std::string> out;          // each found on standard output
    std::vector<std::string> err;          // each found on standard error
    bool errEmpty = false;                 // standard error holds nothing
    std::vector<std::string> absent = {};  // paths under the folder that must not exist
};

// Replaces every "{key}" of `text`.
std::string Fill(std::string text, const std::vector<std::pair<std::string, std::string>>& keys) {
    // The 2 added to the key's size covers the braces: for "port" the 6 characters of "{port}" are
    // replaced. The search starts again at the front after each replacement, so a value must not
    // contain its own mark. A brace that belongs to no key stays in the text.
    for (const auto& [key, value] : keys)
        for (size_t at; (at = text.find("{" + key + "}")) != std::string::npos;)
            text.replace(at, key.size() + 2, value);
    return text;
}

// Checks with EXPECT throughout, so one run reports every mismatch of a row and the rows after it
// still run. Each message carries the filled command and both outputs.
void RunCase(const Case& c, const std::vector<std::pair<std::string, std::string>>& keys) {
    SCOPED_TRACE(c.name);
    const std::string dir = mxtest::TempDir("hosts");
    const std::string command = Fill(c.command, keys);
    // The redirections bind to the last command of the chain, so for a row that starts with "mkdir
    // empty &&" only the host's own output is captured. They take effect after the cd, which puts
    // both files into the fresh folder.
    const int status = mxtest::RunShell("cd '" + dir + "' && " + command + " > stdout 2> stderr");
    const std::string out = mxtest::ReadFileText(dir + "/stdout");
    const std::string err = mxtest::ReadFileText(dir + "/stderr");
    const std::string shown = command + "\n--- stdout:\n" + out + "--- stderr:\n" + err;
    EXPECT_EQ(c.exit, status) << shown;
    // Expected strings are filled as well, so a row can name the port or recording folder picked
    // for this run.
    for (const std::string& s : c.out)
        EXPECT_NE(out.find(Fill(s, keys)), std::string::npos) << s << "\n" << shown;
    for (const std::string& s : c.err)
        EXPECT_NE(err.find(Fill(s, keys)), std::string::npos) << s << "\n" << shown;
    // Asked for by the help rows and good runs: a host that succeeds must not write even a warning
    // to standard error.
    if (c.errEmpty) {
        EXPECT_EQ("", err) << shown;
    }
    // test -e exits with 0 when the path exists, so here any other code is the pass.
    for (const std::string& p : c.absent)
        EXPECT_NE(0, mxtest::RunShell("test -e '" + dir + "/" + p + "'")) << p << " left behind\n"
                                                                          << shown;
}

// Results that a failed start must not leave; a host that opened its outputs before its input
// would leave one behind.
const std::vector<std::string> kNoResult = {"OUT/audio.wav", "OUT/frames", "OUT/pages",
                                            "OUT/events.jsonl"};

// The rows with exit code 2 name an x.xml that nothing creates. They still expect 2 and not 1,
// which means the options have to be checked before the index is opened.
TEST(Hosts, Vodplay) {
    const std::string r1 = mxtest::RecordingDir("R1");
    // The good run needs this recording, so its absence fails the test instead of skipping it.
    ASSERT_FALSE(r1.empty());
    const std::string vodplay = "'" + kBin + "/vodplay' --out OUT";
    // The "OUT/{audio.wav" of the good run is matched with its single brace, because Fill touches
    // only complete "{key}" marks.
    const Case cases[] = {
        {"help",
         vodplay + " --help",
         0,
         {"--out DIR", "--speed 0..8", "--seek MS", "--pause", "--png-every", "--y4m",
          "--audio-type", "--pages", "--cache", "--cdn", "--quiet", "--verbose", "--help",
          "standard error", "Exit codes"},
         {},
         true},
        {"unknown option", vodplay + " --bogus x.xml", 2, {}, {"vodplay: unknown option --bogus"}},
        {"speed not a number", vodplay + " --speed abc x.xml", 2, {}, {"--speed abc"}},
        {"speed out of range", vodplay + " --speed 9 x.xml", 2, {}, {"--speed 9", "0 to 8"}},
        {"seek negative", vodplay + " --seek -5 x.xml", 2, {}, {"--seek -5"}},
        {"pause without its length",
         vodplay + " --pause 500 x.xml",
         2,
         {},
         {"--pause 500: not AT_MS:FOR_MS"}},
        {"pause length negative", vodplay + " --pause 500:-1 x.xml", 2, {}, {"--pause -1"}},
        {"value missing", vodplay + " x.xml --speed", 2, {}, {"--speed needs a value"}},
        {"no index", vodplay, 2, {}, {"no index"}},
        {"missing index",
         vodplay + " /nonexistent/record.xml",
         1,
         {},
         {"vodplay: cannot play /nonexistent/record.xml: RV_ERROR_OPEN_FAILED (10017): "
          "the file cannot be opened"},
         false,
         kNoResult},
        {"folder without an index",
         "mkdir empty && " + vodplay + " \"$PWD/empty\"",
         1,
         {},
         {"/empty: RV_ERROR_OPEN_FAILED (10017): the file cannot be opened"},
         false,
         kNoResult},
        {"unreachable URL",
         vodplay + " http://127.0.0.1:{port}/record.xml",
         1,
         {},
         {"vodplay: cannot play http://127.0.0.1:{port}/record.xml: OnInit 8: the index cannot be "
          "downloaded"},
         false,
         kNoResult},
        {"good run",
         vodplay + " --speed 8 --seek 55000 '{r1}/record.xml'",
         0,
         {"vodplay: played", "OUT/{audio.wav"},
         {},
         true},
    };
    // The port is drawn once for the whole table, so the command and the message expected from it
    // name the same one.
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"r1", r1}, {"port", std::to_string(mxtest::FreePort())}};
    for (const Case& c : cases) RunCase(c, keys);
}

// The missing and the garbage page are both run with --frames F and must leave neither x.png nor
// F, so no output may be created until the page has proved drawable.
TEST(Hosts, Swfshot) {
    const std::string r1 = mxtest::RecordingDir("R1");
    ASSERT_FALSE(r1.empty());
    const std::string swfshot = "'" + kBin + "/swfshot/swfshot'";
    const Case cases[] = {
        {"help",
         swfshot + " --help",
         0,
         {"--out PNG", "--xml FILE", "--step K", "--ticks N", "--frames DIR", "--size WxH",
          "standard output", "Exit codes"},
         {},
         true},
        {"unknown option",
         swfshot + " --bogus --out x.png p.swf",
         2,
         {},
         {"swfshot: unknown option --bogus"}},
        {"size malformed", swfshot + " --size 0x5 --out x.png p.swf", 2, {}, {"--size 0"}},
        {"size without its height",
         swfshot + " --size 320 --out x.png p.swf",
         2,
         {},
         {"--size 320: not WxH"}},
        {"no out", swfshot + " p.swf", 2, {}, {"no --out"}},
        {"missing page",
         swfshot + " --frames F --out x.png /nonexistent/p.swf",
         1,
         {},
         {"swfshot: cannot read /nonexistent/p.swf: No such file or directory"},
         false,
         {"x.png", "F"}},
        {"garbage page",
         "echo garbage > g.swf && " + swfshot + " --frames F --out x.png g.swf",
         1,
         {},
         {"swfshot: cannot draw g.swf"},
         false,
         {"x.png", "F"}},
        {"good run",
         swfshot + " --size 320x240 --out x.png '{r1}/doc1/2.jpg'",
         0,
         {"swfshot: {r1}/doc1/2.jpg at step 0", "320 x 240 -> x.png"},
         {},
         true},
    };
    for (const Case& c : cases) RunCase(c, {{"r1", r1}});
}

// D is relative to each row's own folder and nothing creates it beforehand. So list has to succeed
// quietly with no recordings there, and number 99 cannot be found. The help row leaves --docs out,
// since help must work without it.
TEST(Hosts, Vodapp) {
    const std::string vodapp = "'" + kBin + "/vodapp' --docs D";
    const Case cases[] = {
        {"help",
         "'" + kBin + "/vodapp' --help",
         0,
         {"--docs DIR", "--cacert PEM", "add --domain", "list", "download ID", "play ID",
          "--snap-every", "standard error", "Exit codes"},
         {},
         true},
        {"unknown option", vodapp + " --bogus list", 2, {}, {"vodapp: unknown option --bogus"}},
        {"unknown command", vodapp + " frob", 2, {}, {"unknown command frob"}},
        {"play speed out of range", vodapp + " play 1 --speed 9", 2, {}, {"--speed 9"}},
        {"add without its options", vodapp + " add --domain x", 2, {}, {"--number"}},
        {"no recording", vodapp + " download 99", 1, {}, {"vodapp: no recording 99"}},
        {"no recording to play",
         vodapp + " play 99 --out OUT",
         1,
         {},
         {"vodapp: no recording 99"},
         false,
         {"OUT/events.jsonl", "OUT/audio.wav"}},
        {"good run", vodapp + " list", 0, {}, {}, true},
    };
    for (const Case& c : cases) RunCase(c, {});
}

TEST(Hosts, Liveplay) {
    const std::string liveplay = "'" + kBin + "/liveplay' --out OUT";
    // A vector, unlike the arrays of the other tests, because the good run is appended below once
    // its peers are up.
    std::vector<Case> cases = {
        {"help",
         liveplay + " --help",
         0,
         {"--alb URL", "--conf ID", "--seconds N", "--png-every", "--audio-type", "--user-id",
          "--name", "--quiet", "--verbose", "Exit codes"},
         {},
         true},
        {"unknown option", liveplay + " --bogus", 2, {}, {"liveplay: unknown option --bogus"}},
        {"seconds not a number",
         liveplay + " --alb a --conf c --seconds abc",
         2,
         {},
         {"--seconds abc"}},
        {"no conference", liveplay + " --alb a", 2, {}, {"--conf"}},
        {"unreachable balancer",
         liveplay + " --alb http://127.0.0.1:{port} --conf c1 --seconds 1",
         1,
         {},
         {"liveplay: cannot join c1 at http://127.0.0.1:{port}: no join result in time"},
         false,
         kNoResult},
    };
    std::vector<std::pair<std::string, std::string>> keys = {
        {"port", std::to_string(mxtest::FreePort())}};
    std::string why;
    // Declared at the level of the test so that it lives until the rows have run; inside the if it
    // would be gone before the good run connects.
    mxtest::CFakeConference fake;
    if (mxtest::LivePeersAvailable(&why) && fake.Start()) {
        cases.push_back({"good run",
                         liveplay + " --alb {alb} --conf conf1 --seconds 2",
                         0,
                         {"liveplay: played (join 6)"},
                         {},
                         true});
        keys.push_back({"alb", fake.AlbUrl()});
    }
    for (const Case& c : cases) RunCase(c, keys);
    // A single key means only the port was set and the good run was never added. The skip comes
    // last because GTEST_SKIP leaves the test at once, and the failure rows need no peers.
    if (keys.size() == 1)
        GTEST_SKIP() << "no good run: " << why;
}

}  // namespace
