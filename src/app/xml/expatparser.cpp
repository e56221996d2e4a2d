/*
 * Runs one expat pass over a complete buffer and keeps why it was refused. parseAll checks length
 * and depth first, then puts itself in the thread's slot so that the static entity callback can
 * reach it and stop the parse. errorText reads the flags before asking expat.
 */
#include "app/xml/expatparser.h"

#include <limits>

#include "base/util/xmldepth.h"

namespace mx {

namespace {
// Handlers get the reader's own pointer; the parser finds itself through this slot.
thread_local ExpatParser* t_current = nullptr;
}  // namespace

ExpatParser::ExpatParser(void* user) : m_parser(XML_ParserCreate("UTF-8")) {
    if (!m_parser)
        return;
    XML_SetUserData(m_parser, user);
    XML_SetEntityDeclHandler(m_parser, &ExpatParser::onEntityDecl);
    XML_SetParamEntityParsing(m_parser, XML_PARAM_ENTITY_PARSING_NEVER);
}

ExpatParser::~ExpatParser() {
    if (m_parser)
        XML_ParserFree(m_parser);
}

void ExpatParser::onEntityDecl(void*, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                               const XML_Char*, const XML_Char*, const XML_Char*) {
    if (t_current) {
        // Expat would report only an aborted parse; the flag lets errorText name the real cause.
        t_current->m_refused = true;
        XML_StopParser(t_current->m_parser, XML_FALSE);
    }
}

bool ExpatParser::parseAll(const char* data, size_t len) {
    // XML_Parse takes an int length, so the cast below needs this bound.
    if (!m_parser || len > static_cast<size_t>(std::numeric_limits<int>::max()))
        return false;
    if (!XmlDepthWithin(data, len)) {
        m_tooDeep = true;
        return false;
    }
    // Saved and put back so that a parse run from inside another's handler leaves the outer one
    // reachable.
    ExpatParser* outer = t_current;
    t_current = this;
    const XML_Status status = XML_Parse(m_parser, data, static_cast<int>(len), XML_TRUE);
    t_current = outer;
    return status == XML_STATUS_OK && !m_refused;
}

std::string ExpatParser::errorText() const {
    if (m_refused)
        return "entity declarations are not accepted";
    if (m_tooDeep)
        return "elements nested too deep";
    if (!m_parser)
        return "no parser";
    const XML_LChar* text = XML_ErrorString(XML_GetErrorCode(m_parser));
    return text ? text : "";
}

}  // namespace mx
