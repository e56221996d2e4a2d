/*
 * Builds an element tree from expat's callbacks. pharseXml drops the previous tree, then a cursor
 * follows the tags: a start tag adds a child below it and steps down, an end tag steps back to the
 * parent. The completion gets the tree only after the whole text has parsed; a partial tree is
 * dropped.
 */
#include "app/xml/xmlpharse.h"

#include "app/xml/expatparser.h"

namespace mx_detail {

struct XmlPharseState {
    XmlPharse* owner;

    static void onStart(void* user, const XML_Char* name, const XML_Char** atts) {
        XmlPharseState* s = static_cast<XmlPharseState*>(user);
        XmlPharse* p = s->owner;
        auto element = std::make_unique<XMLElement>();
        XMLElement* raw = element.get();
        raw->name = name;
        // Expat passes names and values in turn, ended by a null, hence the step of two.
        for (const XML_Char** a = atts; a && a[0]; a += 2) raw->attributes[a[0]] = a[1];
        if (p->rootElement) {
            raw->parent = p->currentElementPointer;
            p->currentElementPointer->subElements.push_back(std::move(element));
        } else {
            // The root's parent stays null, so its end tag leaves the cursor null.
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
        // Expat may deliver one run of text in several pieces. Text around children is joined too:
        // <a>x<b/>y</a> gives a the text xy.
        e->text->append(text, static_cast<size_t>(len));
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
    mx_detail::XmlPharseState state{this};
    mx::ExpatParser parser(&state);
    if (!parser.get())
        return;
    XML_SetElementHandler(parser.get(), &mx_detail::XmlPharseState::onStart,
                          &mx_detail::XmlPharseState::onEnd);
    XML_SetCharacterDataHandler(parser.get(), &mx_detail::XmlPharseState::onText);
    const bool wellFormed = parser.parseAll(text.data(), text.size()) && rootElement;
    // The cursor is a bare pointer into the tree, so it is cleared before the tree is dropped or
    // handed out.
    currentElementPointer = nullptr;
    if (!wellFormed) {
        rootElement.reset();
        return;
    }
    if (completion)
        completion(rootElement);
}
