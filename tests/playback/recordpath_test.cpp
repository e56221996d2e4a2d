/*
 * Feeds a table of names to the check for recording file names and to the function that joins them
 * to a folder. Any ".." path component is refused, even in "a/..", while dots inside a name pass.
 * A refused name gives an empty path.
 */
#include "playback/index/recordpath.h"

#include <gtest/gtest.h>

#include <string>

#include "support/logcapture.h"

namespace {

TEST(RecordFileName, StaysInsideTheRecordingFolder) {
    struct Case {
        // A std::string, because the last name holds a zero byte; as a C string it would end there
        // and pass as "a.flv".
        std::string name;
        bool ok;
        bool logged;
    } cases[] = {
        {"main.flv", true, false},
        {"doc1/1.swf", true, false},
        {"./a/b.png", true, false},
        {"a..b/c...flv", true, false},
        {"..hidden", true, false},
        {"", false, false},
        {"/etc/passwd", false, true},
        {"..", false, true},
        {"../x.flv", false, true},
        {"a/../../x.flv", false, true},
        {"a/..", false, true},
        {"a\\b.flv", false, true},
        {std::string("a.flv\0.png", 10), false, true},
    };
    for (const Case& c : cases) {
        bool ok = false;
        std::string log = mxtest::Logged([&] { ok = IsRecordFileName(c.name, "test"); });
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(log.find("WARN") != std::string::npos, c.logged) << c.name << ": " << log;
        EXPECT_EQ(RecordFilePath("/rec/", c.name, "test"), c.ok ? "/rec/" + c.name : "") << c.name;
    }
}

}  // namespace
