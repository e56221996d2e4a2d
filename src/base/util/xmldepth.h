// How deep the elements of an XML text nest, found by one linear scan before a parser that
// recurses per element sees the text. A plain function; any thread.
#pragma once

#include <cstddef>
#include <string>

// Deeper texts are refused: the parsers behind it recurse once per level, and a peer's text
// must not decide how much stack they use (libxml2 stops at the same depth).
constexpr size_t kMaxXmlDepth = 256;

// Whether no element of `text` lies more than `maxDepth` levels deep. Comments, CDATA,
// declarations and quoted attribute values do not count; a text cut short counts as far as it
// goes (the parser refuses it anyway).
bool XmlDepthWithin(const char* text, size_t len, size_t maxDepth = kMaxXmlDepth);
inline bool XmlDepthWithin(const std::string& text, size_t maxDepth = kMaxXmlDepth) {
    return XmlDepthWithin(text.data(), text.size(), maxDepth);
}
