/*
 * Checks the names and meanings of result codes against the public header, which is read as text,
 * so the list of codes need not be repeated here. Values that are not codes must get the fallback
 * strings.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "base/rvresult.h"
#include "support/recordings.h"

namespace {

// Every code the header defines has its own name, spelled as defined, and a meaning; a code
// added later without an entry fails here.
TEST(RvResultNames, EveryDefinedCodeNamedAsDefined) {
    const std::string header =
        mxtest::ReadFileText(std::string(MORVEX_SOURCE_DIR) + "/include/morvex/rvresult.h");
    std::istringstream lines(header);
    std::set<std::string> texts;
    int codes = 0;
    for (std::string line; std::getline(lines, line);) {
        char word[64] = {};
        unsigned long value = 0;
        char suffix = 0;
        // A line counts when it has a name, a decimal number and the suffix u directly after it:
        // "10009u" gives 10009 and 'u'. Other macros are skipped.
        if (sscanf(line.c_str(), "#define %63s %lu%c", word, &value, &suffix) != 3 ||
            suffix != 'u' || std::string(word).rfind("RV_", 0) != 0)
            continue;
        const std::string name = word;
        const RvResult code = static_cast<RvResult>(value);
        SCOPED_TRACE(name);
        EXPECT_EQ(name, RvResultName(code));
        const std::string text = RvResultText(code);
        EXPECT_NE("an unknown result code", text);
        EXPECT_TRUE(texts.insert(text).second) << "two codes share the meaning " << text;
        ++codes;
    }
    // Without this lower bound, a header that no longer matches the pattern would pass with
    // nothing checked.
    EXPECT_GT(codes, 25);
}

TEST(RvResultNames, AValueThatIsNoCode) {
    for (RvResult rv : {1u, 10000u, 10019u, 20003u, 0xFFFFFFFFu}) {
        EXPECT_STREQ("RV_UNKNOWN", RvResultName(rv)) << rv;
        EXPECT_STREQ("an unknown result code", RvResultText(rv)) << rv;
    }
}

}  // namespace
