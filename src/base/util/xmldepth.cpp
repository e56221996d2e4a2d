#include "base/util/xmldepth.h"

#include <cstring>

namespace {

bool StartsWith(const char* p, const char* end, const char* lit) {
    const size_t n = std::strlen(lit);
    return static_cast<size_t>(end - p) >= n && std::memcmp(p, lit, n) == 0;
}

// Past the first `lit` at or after `p`, or `end`.
const char* After(const char* p, const char* end, const char* lit) {
    const size_t n = std::strlen(lit);
    for (; static_cast<size_t>(end - p) >= n; ++p) {
        p = static_cast<const char*>(std::memchr(p, lit[0], static_cast<size_t>(end - p)));
        if (!p || static_cast<size_t>(end - p) < n)
            return end;
        if (std::memcmp(p, lit, n) == 0)
            return p + n;
    }
    return end;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

bool XmlDepthWithin(const char* text, size_t len, size_t maxDepth) {
    const char* p = text;
    const char* const end = text + len;
    size_t depth = 0;
    while (p < end) {
        p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        if (!p)
            break;
        if (StartsWith(p, end, "<!--")) {
            p = After(p + 4, end, "-->");
        } else if (StartsWith(p, end, "<![CDATA[")) {
            p = After(p + 9, end, "]]>");
        } else if (StartsWith(p, end, "<!") || StartsWith(p, end, "<?")) {
            // Declarations end at their first '>' as TinyXML reads them; what an internal
            // subset holds behind it is scanned as text, which can only count more.
            p = After(p + 2, end, ">");
        } else if (StartsWith(p, end, "</")) {
            if (depth > 0)
                --depth;
            p = After(p + 2, end, ">");
        } else {
            // A start tag: quoted values may hold '>' and "/>"; a quote opens one only right
            // after '=' (as both parsers read it), so a stray quote cannot hide what follows.
            const char* q = p + 1;
            bool selfClosing = false;
            bool afterEquals = false;
            while (q < end && *q != '>') {
                const char c = *q;
                if (afterEquals && (c == '"' || c == '\'')) {
                    const char* close = static_cast<const char*>(
                        std::memchr(q + 1, c, static_cast<size_t>(end - q - 1)));
                    q = close ? close + 1 : end;
                    afterEquals = false;
                    continue;
                }
                if (c == '=')
                    afterEquals = true;
                else if (!IsSpace(c))
                    afterEquals = false;
                if (c == '<')
                    break;  // a broken tag: the next one is read as a tag of its own
                ++q;
            }
            if (q < end && *q == '>')
                selfClosing = q[-1] == '/' && q - 1 > p;
            if (depth + 1 > maxDepth)
                return false;  // an empty element is a level too, only not left open
            if (!selfClosing)
                ++depth;
            p = (q < end && *q == '>') ? q + 1 : q;
        }
    }
    return true;
}
