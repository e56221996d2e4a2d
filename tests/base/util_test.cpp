/*
 * Pins the exact results of the static CUtilAPI helpers for URL, XML and UTF-8 text, file removal
 * and host data. Table tests feed rows to a helper and compare return code and output, several
 * seeding the output with "old" to show whether it was written. Failed asserts inside the helpers
 * print to stderr, which is captured and searched. The removal tests work on real files in
 * temporary folders, and one replaces HOME, which the whole process shares, so it has to be
 * restored.
 */
#include "base/util/util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/peer.h"

namespace {

// Borrows the string's bytes without copying. U8("x") works as a call argument because the
// temporary lives until the full expression ends; a stored result would dangle.
const uint8_t* U8(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

TEST(URLEncode, EscapesAndDecodes) {
    // The zero-byte row passes its length of 2, since a plain literal would end at the first zero.
    // Of the punctuation here, "*-._" stays while tilde and slash are escaped.
    const std::pair<std::string, std::string> enc[] = {
        {std::string("a b&c"), "a+b%26c"},
        {"abc", "abc"},
        {"*-._~/", "*-._%7E%2F"},
        {std::string("\x00\xff", 2), "%00%FF"},
    };
    for (const auto& c : enc) {
        std::string out;
        EXPECT_EQ(CUtilAPI::URLEncode(U8(c.first), static_cast<uint32_t>(c.first.size()), out),
                  RV_OK);
        EXPECT_EQ(out, c.second);
    }
    std::string out;
    EXPECT_EQ(CUtilAPI::URLEncode(nullptr, 3, out), RV_ERROR_FAILURE);
    EXPECT_EQ(CUtilAPI::URLEncode(U8("x"), 0, out), RV_ERROR_FAILURE);

    // An escape cut off by the end of the text is dropped, so "a%4" gives "a"; a full-length one
    // without hex digits, such as "%zz", is kept.
    const std::pair<const char*, std::string> dec[] = {
        {"%2f%2F+x", "// x"}, {"a%4", "a"}, {"a%", "a"}, {"100%zz", "100%zz"}, {"%41%62c", "Abc"},
    };
    for (const auto& c : dec) {
        std::string o;
        EXPECT_EQ(CUtilAPI::URLDecode(c.first, o), RV_OK);
        EXPECT_EQ(o, c.second) << c.first;
    }
    EXPECT_EQ(CUtilAPI::URLDecode(nullptr, out), RV_ERROR_INVALID_ARG);
}

TEST(URLEncode, GetURLParameter) {
    // The name is not matched inside a longer one: in "xid=1&id=22" the search passes "xid" and
    // returns 22. A slash may also precede it, and the value runs to the next ampersand or the
    // end.
    const struct {
        const char* url;
        const char* name;
        RvResult rv;
        const char* value;
    } cases[] = {
        {"http://h/p?xid=1&id=22", "id", RV_OK, "22"},
        {"http://h/p?id=7&b=2", "id", RV_OK, "7"},
        {"id=5", "id", RV_OK, "5"},
        {"http://h/id=3/x", "id", RV_OK, "3/x"},
        {"http://h/p?xid=1", "id", RV_ERROR_NOT_FOUND, "old"},
        {"http://h/p?a=1&id=", "id", RV_OK, "old"},  // the key ends the url: value kept
    };
    for (const auto& c : cases) {
        // RV_OK does not prove a write: with nothing behind the key the seed survives, so callers
        // need a known starting value.
        std::string value = "old";
        EXPECT_EQ(CUtilAPI::GetURLParameter(c.url, c.name, value), c.rv) << c.url;
        EXPECT_EQ(value, c.value) << c.url;
    }
}

TEST(XMLEscape, EncodeAndDecode) {
    std::string out;
    EXPECT_EQ(CUtilAPI::XMLSCEncode("a<b>&\"c'", out), RV_OK);
    EXPECT_EQ(out, "a&lt;b&gt;&amp;&quot;c&apos;");
    std::string back;
    EXPECT_EQ(CUtilAPI::XMLSCDecode(out, back), RV_OK);
    EXPECT_EQ(back, "a<b>&\"c'");

    // Decoding stops at an entity it does not know and leaves what came before in the output, here
    // "a". The second input fails the length check instead: its ampersand is at index 1 and the
    // text has 3 characters, short of 1 + 3.
    testing::internal::CaptureStderr();
    std::string partial;
    EXPECT_EQ(CUtilAPI::XMLSCDecode("a&nbsp;b", partial), RV_ERROR_WRONG_STATUS);
    EXPECT_EQ(partial, "a");
    std::string cut;
    EXPECT_EQ(CUtilAPI::XMLSCDecode("x&a", cut), RV_ERROR_WRONG_STATUS);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Assert failed: FALSE"), std::string::npos);
    EXPECT_NE(err.find("Assert failed: dwLen >= (nPos2 + 3)"), std::string::npos);
}

TEST(XMLGetElement, FindsWholeNamesInTurn) {
    struct Step {
        RvResult rv;
        const char* out;
    };
    const struct {
        const char* xml;
        const char* name;
        uint8_t withTags;
        std::vector<Step> steps;
    } cases[] = {
        {"<a>1</a>\n<a>2</a>", "a", 0, {{RV_OK, "1"}, {RV_OK, "2"}, {RV_ERROR_FAILURE, ""}}},
        {"<a>1</a><a>2</a>",
         "a",
         0,
         {{RV_OK, "1"}, {RV_OK, "2"}, {RV_ERROR_FAILURE, ""}}},  // back to back
        {"<items>x</items><item>y</item>",
         "item",
         1,
         {{RV_OK, "<item>y</item>"}, {RV_ERROR_FAILURE, ""}}},
        {"<r><p k=\"1\"/><p k=\"2\">t</p></r>",
         "p",
         1,
         {{RV_OK, "<p k=\"1\"/>"}, {RV_OK, "<p k=\"2\">t</p>"}}},
        {"<p k=\"2\">t</p>", "p", 0, {{RV_OK, "t"}}},  // content starts behind the start tag
        {"<a>open", "a", 0, {{RV_ERROR_FAILURE, ""}}},
        {"<a", "a", 0, {{RV_ERROR_FAILURE, ""}}},
    };
    for (const auto& c : cases) {
        // Lives outside the step loop because XMLGetElement moves it past what it found; starting
        // each step at 0 would return the first element again.
        uint32_t pos = 0;
        for (const Step& s : c.steps) {
            std::string out;
            EXPECT_EQ(CUtilAPI::XMLGetElement(c.xml, pos, c.name, out, c.withTags), s.rv) << c.xml;
            EXPECT_EQ(out, s.out) << c.xml;
        }
    }
}

TEST(XMLGetAttribute, Table) {
    // A blank, tab or newline has to precede the name, so "id" is not found in "xid", and the
    // search goes on past "ida" to return 3.
    const struct {
        const char* element;
        const char* name;
        RvResult rv;
        const char* value;
    } cases[] = {
        {"<r value='y' name=\"x\"/>", "value", RV_OK, "x"},  // a double quote behind the name wins
        {"<r name='it\"s'/>", "name", RV_ERROR_NOT_FOUND, "old"},
        {"<r a='x' b='y'/>", "b", RV_OK, "y"},
        {"<r id=\"1\" xid=\"2\"/>", "xid", RV_OK, "2"},
        {"<r xid=\"2\"/>", "id", RV_ERROR_NOT_FOUND, "old"},  // needs a blank before the name
        {"<r ida=\"2\" id = \"3\"/>", "id", RV_OK, "3"},
        {"<r\n\tkey=\"v\"/>", "key", RV_OK, "v"},
        {"<r key=v/>", "key", RV_ERROR_NOT_FOUND, "old"},
        {" id", "id", RV_ERROR_NOT_FOUND, "old"},
    };
    for (const auto& c : cases) {
        std::string value = "old";
        EXPECT_EQ(CUtilAPI::XMLGetAttribute(c.element, c.name, value), c.rv) << c.element;
        EXPECT_EQ(value, c.value) << c.element;
    }
}

TEST(UTF8, LegalityTable) {
    const struct {
        std::string text;
        uint8_t strict;
        int want;
    } cases[] = {
        {"", 1, 1},
        {"plain\r\n", 1, 1},
        {"tab\there", 1, 0},
        {"tab\there", 0, 1},
        {"caf\xc3\xa9", 1, 1},
        {"\xe2\x82\xac", 1, 1},
        {"\xf0\x9f\x98\x80", 1, 1},
        {"\xc3", 0, 0},  // cut sequence
        {"\xe2\x82", 0, 0},
        {"\xc3\x28", 0, 0},  // bad continuation
        {"\xfc\x80\x80\x80\x80\x80", 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CUtilAPI::IsLegalUTF8(c.text, c.strict), c.want) << c.text;

    // The payload bits are joined: F0 9F 98 80 carries 0, 0x1F, 0x18 and 0, and 0x1F << 12 plus
    // 0x18 << 6 is 0x1F600. For C3 A9, 3 << 6 plus 0x29 is 0xE9.
    uint32_t cp = 1;
    CUtilAPI::UTF82Unicode(U8("\xf0\x9f\x98\x80"), 4, cp);
    EXPECT_EQ(cp, 0x1F600u);
    CUtilAPI::UTF82Unicode(U8("\xc3\xa9"), 2, cp);
    EXPECT_EQ(cp, 0xE9u);
    testing::internal::CaptureStderr();
    // An impossible length asserts and sets the result to 0 instead of leaving the 0xE9 from the
    // call before.
    CUtilAPI::UTF82Unicode(U8("a"), 7, cp);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Assert failed: FALSE"),
              std::string::npos);
    EXPECT_EQ(cp, 0u);

    EXPECT_EQ(CUtilAPI::IsEmoji(0x1F600), 1);
    EXPECT_EQ(CUtilAPI::IsEmoji(0x24C2), 1);
    EXPECT_EQ(CUtilAPI::IsEmoji(0x24C3), 0);
    EXPECT_EQ(CUtilAPI::IsValidXMLChar(0x9), 1);
    EXPECT_EQ(CUtilAPI::IsValidXMLChar(0x1), 0);
    EXPECT_EQ(CUtilAPI::IsValidXMLChar(0xFFFE), 0);
    EXPECT_EQ(CUtilAPI::IsValidXMLChar(0x2702), 0);
}

TEST(UTF8, BlanksWhatXmlCannotCarry) {
    // Each byte of a refused character becomes one space, so the length stays the same. The "b" is
    // appended separately because "\x02b" would be read as a single hex escape.
    const std::pair<std::string, std::string> cases[] = {
        {"a\xf0\x9f\x98\x80z", "a    z"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {std::string("a\x01\x02") + "b", "a  b"},
        {"\xe2\x9c\x82!", "   !"},  // U+2702, in the emoji table
        {"\xef\xbf\xbe", "   "},    // U+FFFE
    };
    for (const auto& c : cases) {
        std::string s = c.first;
        CUtilAPI::UnLegalXMLUTF82Space(s);
        EXPECT_EQ(s, c.second);
    }
    testing::internal::CaptureStderr();
    std::string cut = "ok\xf0\x9f";
    CUtilAPI::UnLegalXMLUTF82Space(cut);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Assert failed: FALSE"),
              std::string::npos);
    EXPECT_EQ(cut, "ok\xf0\x9f");
}

TEST(RemoveAllFiles, RemovesTreeAndLinksNotTargets) {
    std::string root = mxtest::TempDir("rmall");
    // Lies outside the tree and is reached only through links, so its file survives only if links
    // are removed without being followed.
    std::string keep = mxtest::TempDir("rmall-keep");
    std::ofstream(keep + "/precious") << "x";
    std::string tree = root + "/t";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
    std::ofstream(tree + "/f1") << "1";
    std::ofstream(tree + "/sub/f2") << "2";
    ASSERT_EQ(symlink(keep.c_str(), (tree + "/dirlink").c_str()), 0);
    ASSERT_EQ(symlink((keep + "/precious").c_str(), (tree + "/sub/filelink").c_str()), 0);

    // The second argument decides about the folder itself: 0 empties it and keeps it, 1 removes it
    // too.
    EXPECT_EQ(CUtilAPI::RemoveAllFiles(tree + "/", 0), RV_OK);
    EXPECT_EQ(access(tree.c_str(), F_OK), 0);  // kept, now empty
    EXPECT_NE(access((tree + "/f1").c_str(), F_OK), 0);
    EXPECT_NE(access((tree + "/sub").c_str(), F_OK), 0);
    struct stat st;
    // lstat looks at the link itself, so a leftover link would show even if its target were gone.
    EXPECT_NE(lstat((tree + "/dirlink").c_str(), &st), 0);
    EXPECT_EQ(access((keep + "/precious").c_str(), F_OK), 0);

    EXPECT_EQ(CUtilAPI::RemoveAllFiles(tree, 1), RV_OK);
    EXPECT_NE(access(tree.c_str(), F_OK), 0);
    EXPECT_EQ(CUtilAPI::RemoveAllFiles(root + "/missing", 1), RV_ERROR_INVALID_ARG);
    testing::internal::CaptureStderr();
    EXPECT_EQ(CUtilAPI::RemoveAllFiles("", 1), RV_ERROR_INVALID_ARG);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Assert failed: strPath.length() > 0"),
              std::string::npos);
    CUtilAPI::RemoveAllFiles(root, 1);
    CUtilAPI::RemoveAllFiles(keep, 1);
}

// The home folder is a temporary one here, so a broken guard costs only the test's own files.
TEST(RemoveAllFiles, RefusesTheHomeFolderByAnyPath) {
    std::string root = mxtest::TempDir("rmall-guard");
    std::string home = root + "/home";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home + "/sub").c_str(), 0755), 0);
    std::ofstream(home + "/precious") << "x";
    ASSERT_EQ(symlink(home.c_str(), (root + "/link").c_str()), 0);
    const char* saved = getenv("HOME");
    // Copied before setenv, which may invalidate the pointer from getenv; afterwards saved only
    // tells whether HOME was set at all.
    std::string savedHome = saved ? saved : "";
    setenv("HOME", home.c_str(), 1);

    // These spellings differ as text but lead to one folder, so comparing strings would not be
    // enough; the path has to be resolved first.
    for (const std::string& path :
         {home, home + "/", root + "/link", root + "/link/", home + "/sub/..", root + "/./home"}) {
        SCOPED_TRACE(path);
        testing::internal::CaptureStderr();
        EXPECT_EQ(CUtilAPI::RemoveAllFiles(path, 1), RV_ERROR_INVALID_ARG);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
        EXPECT_NE(log.find("refused"), std::string::npos) << log;
        EXPECT_EQ(access((home + "/precious").c_str(), F_OK), 0);
    }
    // Below the home folder is allowed.
    EXPECT_EQ(CUtilAPI::RemoveAllFiles(home + "/sub", 1), RV_OK);
    EXPECT_NE(access((home + "/sub").c_str(), F_OK), 0);

    if (saved)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
    EXPECT_EQ(CUtilAPI::RemoveAllFiles(root, 1), RV_OK);
}

TEST(CUtilAPI, SmallTextAndHostHelpers) {
    const char* text = "Digest realm=a, REALM=b";
    // The last match wins and case is ignored: "REALM" starts at index 16. The result points into
    // the text passed in.
    EXPECT_EQ(CUtilAPI::GetLastSubStrNoCase(text, "realm"), text + 16);
    EXPECT_EQ(CUtilAPI::GetLastSubStrNoCase(text, "nothere"), nullptr);
    EXPECT_EQ(CUtilAPI::GetLastSubStrNoCase(text, ""), nullptr);
    EXPECT_EQ(CUtilAPI::GetLastSubStrNoCase("ab", "abc"), nullptr);

    // The copy is a new[] array that the caller owns and frees with delete[].
    char* copy = CUtilAPI::CopyString("xyz");
    EXPECT_STREQ(copy, "xyz");
    delete[] copy;
    EXPECT_EQ(CUtilAPI::CopyString(nullptr), nullptr);

    // The first part lands in the top byte: 10 is the 0x0A in 0x0A010203. Three parts give 0, a
    // fifth is ignored, and 256 in the first part leaves 0 in its byte.
    const std::pair<const char*, uint32_t> ips[] = {{"10.1.2.3", 0x0A010203u},
                                                    {"192.168.0.1.99", 0xC0A80001u},
                                                    {"1.2.3", 0u},
                                                    {"256.1.1.1", 0x00010101u}};
    for (const auto& c : ips) EXPECT_EQ(CUtilAPI::GetIPValue(c.first), c.second) << c.first;
    EXPECT_EQ(CUtilAPI::GetIPValue(nullptr), 0u);
    EXPECT_STREQ(CUtilAPI::GetMaxFreeSpaceDisk(), "/tmp");
    std::string mac;
    EXPECT_EQ(CUtilAPI::GetMacAddress(mac), RV_ERROR_NOT_IMPLEMENTED);
}

}  // namespace
