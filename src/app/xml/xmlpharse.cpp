#include "app/xml/xmlpharse.h"

#include <expat.h>

#include <limits>

namespace mx_detail {

struct XmlPharseState {
    XmlPharse* owner;
    XML_Parser parser;
    bool refused = false;

    static void onStart(void* user, const XML_Char* name, const XML_Char** atts) {
        XmlPharseState* s = static_cast<XmlPharseState*>(user);
        XmlPharse* p = s->owner;
        auto element = std::make_unique<XMLElement>();
        XMLElement* raw = element.get();
        raw->name = name;
        for (const XML_Char** a = atts; a && a[0]; a += 2) raw->attributes[a[0]] = a[1];
        if (p->rootElement) {
            raw->parent = p->currentElementPointer;
            p->currentElementPointer->subElements.push_back(std::move(element));
        } else {
            p->rootElement = std::shared_ptr<XMLElement>(element.release());
        }
        p->currentElementPointer = raw;
    }

    static void onEnd(void* user, const XML_Char*) {
        XmlPharse* p = static_cast<XmlPharseState*>(user)->owner;
        if (p->currentElementPointer)
            p->currentElementPointer = p->currentElementPointer->parent;
    }

    // CDATA sections arrive here too: the engine writes chat texts as CDATA.
    static void onText(void* user, const XML_Char* text, int len) {
        XmlPharse* p = static_cast<XmlPharseState*>(user)->owner;
        XMLElement* e = p->currentElementPointer;
        if (!e || len <= 0)
            return;
        if (!e->text)
            e->text.emplace();
        e->text->append(text, static_cast<size_t>(len));
    }

    // Entity declarations (internal expansion bombs, external files) end the parse.
    static void onEntityDecl(void* user, const XML_Char*, int, const XML_Char*, int,
                             const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
        XmlPharseState* s = static_cast<XmlPharseState*>(user);
        s->refused = true;
        XML_StopParser(s->parser, XML_FALSE);
    }
};

}  // namespace mx_detail

std::optional<std::string> XMLElement::attribute(const std::string& key) const {
    auto it = attributes.find(key);
    if (it == attributes.end())
        return std::nullopt;
    return it->second;
}

const XMLElement* XMLElement::child(const std::string& childName) const {
    for (const auto& c : subElements)
        if (c->name == childName)
            return c.get();
    return nullptr;
}

XmlPharse::XmlPharse() = default;
XmlPharse::~XmlPharse() = default;

void XmlPharse::pharseXml(std::string_view text, const Completion& completion) {
    rootElement.reset();
    currentElementPointer = nullptr;
    if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser)
        return;
    mx_detail::XmlPharseState state{this, parser};
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, &mx_detail::XmlPharseState::onStart,
                          &mx_detail::XmlPharseState::onEnd);
    XML_SetCharacterDataHandler(parser, &mx_detail::XmlPharseState::onText);
    XML_SetEntityDeclHandler(parser, &mx_detail::XmlPharseState::onEntityDecl);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    const XML_Status status =
        XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE);
    XML_ParserFree(parser);
    const bool wellFormed = status == XML_STATUS_OK && !state.refused && rootElement;
    currentElementPointer = nullptr;
    if (!wellFormed) {
        rootElement.reset();
        return;
    }
    if (completion)
        completion(rootElement);
}
