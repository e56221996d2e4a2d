/*
 * Checks the stored user defaults, the terminate hooks and the folder name rule. The defaults and
 * hooks are process-wide, so the first test relies on flagkey not being set beforehand, and the
 * hook test takes its hooks out again.
 */
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/kit/app.h"
#include "app/kit/store/appdirs.h"
#include "app/kit/store/files.h"
#include "app/kit/store/userdefaults.h"
#include "support/recordings.h"

namespace {

TEST(UserDefaults, ValuesReachTheFileWhole) {
    mx::UserDefaults& d = mx::UserDefaults::standard();
    EXPECT_FALSE(d.boolForKey("flagkey"));
    EXPECT_FALSE(d.has("flagkey"));
    ASSERT_TRUE(d.setBool("flagkey", true));
    // 2^53 + 1, which a double cannot hold: a trip through one would come back as
    // 9007199254740992.
    ASSERT_TRUE(d.setInteger("n", 9007199254740993LL));
    ASSERT_TRUE(d.setString("s", "你好"));
    EXPECT_TRUE(d.boolForKey("flagkey"));
    EXPECT_EQ(9007199254740993LL, d.integerForKey("n"));
    EXPECT_EQ("你好", d.stringForKey("s"));
    const std::string path = mx::AppDirs::defaultsFile();
    // Read with no save call in between, so the setters themselves must have written the file.
    const mx::Json stored = mx::Json::parse(mxtest::ReadFileText(path));
    EXPECT_EQ(true, stored.get("flagkey").boolean());
    EXPECT_EQ(9007199254740993LL, stored.get("n").int64());
    // No temporary file is left beside it.
    const std::string listing = mxtest::ShellOutput("ls -A '" + mx::parentFolder(path) + "'");
    EXPECT_EQ("defaults.json\n", listing);
    EXPECT_TRUE(d.remove("s"));
    EXPECT_FALSE(d.stringForKey("s"));
    // Folders are fixed once used.
    EXPECT_FALSE(mx::AppDirs::setDefaultsFile("/tmp/elsewhere.json"));
}

TEST(App, WillTerminateRunsTheHooksInOrder) {
    std::vector<int> ran;
    const auto a = mx::App::addTerminateHook([&] { ran.push_back(1); });
    const auto b = mx::App::addTerminateHook([&] { ran.push_back(2); });
    const auto c = mx::App::addTerminateHook([&] { ran.push_back(3); });
    mx::App::removeTerminateHook(b);
    mx::App::willTerminate();
    EXPECT_EQ((std::vector<int>{1, 3}), ran);
    // The hooks refer to the local ran, so they must not stay registered after the test.
    mx::App::removeTerminateHook(a);
    mx::App::removeTerminateHook(c);
}

TEST(FolderNames, OnlyOnePathComponent) {
    for (const char* ok : {"a", "123456", "..a", "a b", "it's"})
        EXPECT_TRUE(mx::isFolderName(ok)) << ok;
    // The last name is given its length 4 because it has a null inside; cut at the null it would
    // read as "..".
    for (const std::string& bad : {std::string(), std::string("."), std::string(".."),
                                   std::string("a/b"), std::string("/"), std::string("..\0x", 4)})
        EXPECT_FALSE(mx::isFolderName(bad)) << bad;
}

}  // namespace
