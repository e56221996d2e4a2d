// The capped whole-file read: regular files only, anything else reads as missing.
#include "base/file/wholefile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/util/util.h"
#include "support/peer.h"

namespace {

TEST(WholeFile, RegularFilesBelowTheCapOnly) {
    const std::string dir = mxtest::TempDir("wholefile");
    // The zero byte at index 2 shows that the read goes by length; stopping at a terminator would
    // return only "ab" of the 8 bytes.
    const std::string bytes("ab\0cd\nef", 8);
    std::ofstream(dir + "/file", std::ios::binary) << bytes;
    std::ofstream(dir + "/empty");
    ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);  // opening it must not wait for a writer
    ASSERT_EQ(symlink((dir + "/file").c_str(), (dir + "/filelink").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/folder").c_str(), (dir + "/folderlink").c_str()), 0);
    // The cap is inclusive: 8 bytes pass with a cap of 8 and are refused with 7, as not found and
    // without a partial text. The regular flag ignores the cap, and links count as what they point
    // to.
    struct Case {
        const char* name;
        size_t cap;
        RvResult rv;
        std::string text;
        bool regular;
    } cases[] = {
        {"file", kWholeFileCap, RV_OK, bytes, true},
        {"file", bytes.size(), RV_OK, bytes, true},
        {"file", bytes.size() - 1, RV_ERROR_NOT_FOUND, "", true},
        {"empty", kWholeFileCap, RV_OK, "", true},
        {"filelink", kWholeFileCap, RV_OK, bytes, true},
        {"missing", kWholeFileCap, RV_ERROR_NOT_FOUND, "", false},
        {"folder", kWholeFileCap, RV_ERROR_NOT_FOUND, "", false},
        {"folderlink", kWholeFileCap, RV_ERROR_NOT_FOUND, "", false},
        {"fifo", kWholeFileCap, RV_ERROR_NOT_FOUND, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " cap " + std::to_string(c.cap));
        // Seeded so that a failed read that left the old text in place would show; it has to come
        // back empty.
        std::string out = "stale";
        EXPECT_EQ(ReadWholeFile(dir + "/" + c.name, out, c.cap), c.rv);
        EXPECT_EQ(out, c.text);
        EXPECT_EQ(IsRegularFile(dir + "/" + c.name), c.regular);
    }
    CUtilAPI::RemoveAllFiles(dir, 1);
}

}  // namespace
