/*
 * Checks that GetTextSafe gives text only when an element's first child is text, and "" otherwise,
 * and that the shared locks can be taken.
 */
#include "base/util/processwide.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

namespace {

TEST(GetTextSafe, FirstChildTextOrEmpty) {
    const std::pair<const char*, const char*> cases[] = {
        {"<a>abc</a>", "abc"},
        {"<a/>", ""},
        {"<a><b>x</b>y</a>", ""},
        {"<a><!--c-->t</a>", ""},
    };
    for (const auto& c : cases) {
        TiXmlDocument doc;
        doc.Parse(c.first);
        ASSERT_NE(doc.RootElement(), nullptr) << c.first;
        EXPECT_STREQ(GetTextSafe(doc.RootElement()), c.second) << c.first;
    }
    EXPECT_STREQ(GetTextSafe(nullptr), "");
}

TEST(Globals, LocksUsableAndNested) {
    // Both guards lock one mutex on one thread, which would hang if it were not recursive.
    CLockObjT<CRecursiveMutexWrapper> outer(CleanBaseMutex());
    CLockObjT<CRecursiveMutexWrapper> inner(CleanBaseMutex());
    EXPECT_TRUE(g_lckFfmpeg.TryLock());
    g_lckFfmpeg.Unlock();
}

}  // namespace
