// An expat parser as every reader of this layer makes it: UTF-8, no parameter entities, a
// document that declares an entity stopped (expansion bombs, external files), and one nested
// too deep refused before parsing (the element trees built from it recurse). Caller's thread.
#pragma once

#include <expat.h>

#include <string>

namespace mx {

class ExpatParser {
public:
    explicit ExpatParser(void* user);
    ~ExpatParser();
    ExpatParser(const ExpatParser&) = delete;
    ExpatParser& operator=(const ExpatParser&) = delete;

    XML_Parser get() const { return m_parser; }
    // Parses the whole text; true for a well-formed document within the depth bound that declared
    // no entity.
    bool parseAll(const char* data, size_t len);
    bool refused() const { return m_refused; }
    // The parser's error text ("" when none).
    std::string errorText() const;

private:
    static void onEntityDecl(void* user, const XML_Char*, int, const XML_Char*, int,
                             const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*);

    XML_Parser m_parser;
    bool m_refused = false;
    bool m_tooDeep = false;
};

}  // namespace mx
