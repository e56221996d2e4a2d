#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "base/rvresult.h"
#include "support/recordings.h"

namespace {

// Every code the header defines has its own name, spelled as defined, and a meaning; a code
// added later without an entry fails here.
TEST(RvResultNames, EveryDefinedCodeNamedAsDefined) {
    const std::string header =
        mxtest::ReadFileText(std::string(MORVEX_SOURCE_DIR) + "/include/morvex/rvresult.h");
    const std::regex define(R"(#define (RV_\w+) (\d+)u)");
    std::set<std::string> texts;
    int codes = 0;
    for (std::sregex_iterator it(header.begin(), header.end(), define), end; it != end; ++it) {
        const std::string name = (*it)[1];
        const RvResult code = static_cast<RvResult>(std::stoul((*it)[2]));
        SCOPED_TRACE(name);
        EXPECT_EQ(name, RvResultName(code));
        const std::string text = RvResultText(code);
        EXPECT_NE("an unknown result code", text);
        EXPECT_TRUE(texts.insert(text).second) << "two codes share the meaning " << text;
        ++codes;
    }
    EXPECT_GT(codes, 25);
}

TEST(RvResultNames, AValueThatIsNoCode) {
    for (RvResult rv : {1u, 10000u, 10019u, 20003u, 0xFFFFFFFFu}) {
        EXPECT_STREQ("RV_UNKNOWN", RvResultName(rv)) << rv;
        EXPECT_STREQ("an unknown result code", RvResultText(rv)) << rv;
    }
}

}  // namespace
