// A small XML text made into a tree of elements in one synchronous pass (expat underneath). No
// DTD or entity declaration is taken: a document declaring entities is refused. One parse per
// object, on the caller's thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morvex/export.h"

namespace mx_detail {
struct XmlPharseState;
}

class MX_EXPORT XMLElement {
public:
    XMLElement() = default;
    XMLElement(const XMLElement&) = delete;
    XMLElement& operator=(const XMLElement&) = delete;

    std::string name;
    std::optional<std::string> text;  // absent until character data arrives
    std::map<std::string, std::string> attributes;
    std::vector<std::unique_ptr<XMLElement>> subElements;
    XMLElement* parent = nullptr;  // not owned; null for the root

    std::optional<std::string> attribute(const std::string& key) const;
    // The first child of that name, or null.
    const XMLElement* child(const std::string& childName) const;
};

// The name is spelled so.
class MX_EXPORT XmlPharse {
public:
    using Completion = std::function<void(std::shared_ptr<XMLElement> root)>;

    XmlPharse();
    ~XmlPharse();
    XmlPharse(const XmlPharse&) = delete;
    XmlPharse& operator=(const XmlPharse&) = delete;

    // Parses text at once; completion gets the root when the text is a well-formed document,
    // and is not called otherwise.
    void pharseXml(std::string_view text, const Completion& completion);

    std::shared_ptr<XMLElement> rootElement;
    XMLElement* currentElementPointer = nullptr;

private:
    friend struct mx_detail::XmlPharseState;
};
