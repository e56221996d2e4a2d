/*
 * Feeds XML text to the parser and checks both the element tree it delivers and the inputs for
 * which it must deliver nothing. Parse runs one document through a fresh parser and returns the
 * root together with the number of completion calls. The valid documents therefore expect one call
 * and a tree, the rejected ones no call and a null root. One rejected input points at a real file,
 * which the test creates first and removes at the end.
 */
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "app/xml/xmlpharse.h"
#include "support/peer.h"

namespace {

// The call count is kept apart from the root, so a repeated completion or one that carries a null
// root is still noticed. The callback writes to locals, so the parser has to make its calls before
// pharseXml returns.
std::shared_ptr<XMLElement> Parse(const std::string& text, int* calls = nullptr) {
    std::shared_ptr<XMLElement> root;
    int n = 0;
    XmlPharse().pharseXml(text, [&](std::shared_ptr<XMLElement> r) {
        root = std::move(r);
        ++n;
    });
    if (calls)
        *calls = n;
    return root;
}

TEST(XmlPharse, TreeFromEvents) {
    struct Case {
        const char* name;
        const char* xml;
        std::function<void(const XMLElement&)> check;
    } cases[] = {
        {"text around a child", "<a>x<b>y</b>z</a>",
         [](const XMLElement& a) {
             // The pieces before and after the child are joined, so "x" and "z" give "xz", while
             // "y" belongs to the child.
             EXPECT_EQ("xz", a.text);
             ASSERT_EQ(1u, a.subElements.size());
             const XMLElement& b = *a.subElements[0];
             EXPECT_EQ("y", b.text);
             EXPECT_EQ(&a, b.parent);
             EXPECT_EQ(nullptr, a.parent);
         }},
        {"indentation kept", "<r>\n  <c/>\n</r>",
         [](const XMLElement& r) {
             EXPECT_EQ("\n  \n", r.text);
             // An element without character data has no text value at all, which differs from
             // holding an empty string.
             EXPECT_FALSE(r.subElements[0]->text);
         }},
        {"empty root", "<root k=\"v\" j='w'/>",
         [](const XMLElement& r) {
             EXPECT_EQ("root", r.name);
             EXPECT_FALSE(r.text);
             EXPECT_TRUE(r.subElements.empty());
             EXPECT_EQ("v", r.attribute("k"));
             EXPECT_EQ("w", r.attribute("j"));
             EXPECT_EQ(std::nullopt, r.attribute("missing"));
         }},
        {"entities decoded", "<t a=\"1&amp;2&#x41;\">R&amp;D &lt;&#65;&gt;</t>",
         [](const XMLElement& t) {
             EXPECT_EQ("R&D <A>", t.text);
             EXPECT_EQ("1&2A", t.attribute("a"));
         }},
        {"prefix kept, CDATA is text", "<x:chat><m><![CDATA[a <b> & c]]></m></x:chat>",
         [](const XMLElement& c) {
             EXPECT_EQ("x:chat", c.name);
             EXPECT_EQ("a <b> & c", c.child("m")->text);
             EXPECT_EQ(nullptr, c.child("n"));
         }},
        {"UTF-8 kept", "<p>你好</p>", [](const XMLElement& p) { EXPECT_EQ("你好", p.text); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        auto root = Parse(c.xml, &calls);
        EXPECT_EQ(1, calls);
        ASSERT_TRUE(root);
        c.check(*root);
    }
}

TEST(XmlPharse, NoCompletionForWhatIsNotOneWellFormedDocument) {
    const std::string dir = mxtest::TempDir("xmlsecret");
    const std::string secret = dir + "/secret.txt";
    std::ofstream(secret) << "SECRET-CONTENT";
    // Each entity repeats the one before it ten times: a is 10 characters, b 100, and i would
    // expand to 1,000,000,000.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c "
        "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e "
        "\"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g "
        "\"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
        "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i "
        "\"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]>"
        "<l>&i;</l>";
    const std::string external = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file://" +
                                 secret + "\">]><r>&x;</r>";
    std::string deep;  // well formed, but nested past what a recursive tree walk may take
    for (int i = 0; i < 200000; ++i) deep += "<a>";
    for (int i = 0; i < 200000; ++i) deep += "</a>";
    const std::string cases[] = {
        "",       "<a>",  "<a><b></a>", "<a/><b/>", "text only", "<a>&undefined;</a>",
        external, laughs, deep,
    };
    for (const std::string& xml : cases) {
        // The trace is cut to 60 characters because the deeply nested case is 1.4 million
        // characters long.
        SCOPED_TRACE(xml.substr(0, 60));
        int calls = 0;
        EXPECT_FALSE(Parse(xml, &calls));
        EXPECT_EQ(0, calls);
    }
    // rmdir removes just an empty directory, so the file has to go first.
    std::remove(secret.c_str());
    ::rmdir(dir.c_str());
}

}  // namespace
