#include "app/kit/net/urlparts.h"

#include <arpa/inet.h>

namespace mx {

namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

constexpr size_t kMaxHostName = 253;  // DNS limit

bool isName(std::string_view host) {
    if (host.empty() || host.size() > kMaxHostName)
        return false;
    size_t label = 0;
    for (char c : host) {
        if (c == '.') {
            if (label == 0)
                return false;
            label = 0;
        } else if (isNameChar(c)) {
            if (++label > 63)
                return false;
        } else {
            return false;
        }
    }
    return label > 0 || host.size() > 1;  // a trailing dot ends a full name
}

bool isPort(std::string_view port) {
    if (port.empty() || port.size() > 5)
        return false;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

}  // namespace

std::string percentEncode(std::string_view value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (unsigned char c : value) {
        if (isUnreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

bool isHostPort(std::string_view text) {
    std::string_view host = text, port;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos)
            return false;
        const std::string inner(text.substr(1, close - 1));
        in6_addr addr;
        if (inner.empty() || inet_pton(AF_INET6, inner.c_str(), &addr) != 1)
            return false;
        const std::string_view rest = text.substr(close + 1);
        if (rest.empty())
            return true;
        return rest[0] == ':' && isPort(rest.substr(1));
    }
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (!isPort(port))
            return false;
    }
    return isName(host);
}

bool isWebUrl(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x21 || c == 0x7F)
            return false;
    const size_t sep = text.find("://");
    if (sep == std::string_view::npos)
        return false;
    std::string scheme(text.substr(0, sep));
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (scheme != "http" && scheme != "https")
        return false;
    const std::string_view rest = text.substr(sep + 3);
    return isHostPort(rest.substr(0, rest.find_first_of("/?#")));
}

bool isPathSegment(std::string_view text) {
    return !text.empty() && text != "." && text != "..";
}

}  // namespace mx
