#include "base/util/xmldepth.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

namespace {

std::string Nested(size_t levels, const std::string& open = "<a>",
                   const std::string& close = "</a>") {
    std::string s;
    for (size_t i = 0; i < levels; ++i) s += open;
    for (size_t i = 0; close.size() && i < levels; ++i) s += close;
    return s;
}

// Texts at a bound of 3 levels: what counts as a level and what cannot hide one.
TEST(XmlDepth, LevelsTable) {
    const struct {
        const char* name;
        std::string text;
        bool within;
    } cases[] = {
        {"three levels", "<a><b><c/></b></a>", true},
        {"four levels", "<a><b><c><d/></c></b></a>", false},
        {"siblings do not add up", "<a>" + Nested(1000, "<b/>", "") + "</a>", true},
        {"closed levels do not add up", Nested(1000, "<a></a>", ""), true},
        {"self-closing with attributes", "<a><b><c x='1' y=\"2\"/><d/></b></a>", true},
        {"comment, CDATA and declarations hide tags",
         "<?xml version=\"1.0\"?><!DOCTYPE a><a><b><!-- <x><y><z> --><![CDATA[<x><y><z>]]>"
         "<?pi <x><y>?></b></a>",
         true},
        {"'>' and '/>' inside a quoted value", "<a><b v=\"/>\" w='>'><c/></b></a>", true},
        {"'/>' inside a quoted value opens the level", "<a v='/>'><a v='/>'><a v='/>'><a v='/>'>",
         false},
        {"a stray quote hides nothing", "<a b=x\"><b><c><d>", false},
        {"cut short", "<a><b><c", true},
        {"cut short at the fourth level", "<a><b><c><d", false},
        {"broken tags each count", "<a <b <c <d", false},
        {"unterminated comment", "<a><!-- <b><c><d>", true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.within, XmlDepthWithin(c.text, 3)) << c.name;
}

// The bound keeps TinyXML, which recurses per level, from running out of stack: 200,000 levels
// are refused at once, and a text exactly at the bound still parses.
TEST(XmlDepth, GuardsTinyXml) {
    EXPECT_FALSE(XmlDepthWithin(Nested(200000)));
    EXPECT_FALSE(XmlDepthWithin(Nested(200000, "<a>", "")));
    const std::string atBound = Nested(kMaxXmlDepth);
    ASSERT_TRUE(XmlDepthWithin(atBound));
    EXPECT_FALSE(XmlDepthWithin(Nested(kMaxXmlDepth + 1)));
    TiXmlDocument doc;
    doc.Parse(atBound.c_str());
    EXPECT_FALSE(doc.Error()) << doc.ErrorDesc();
}

}  // namespace
