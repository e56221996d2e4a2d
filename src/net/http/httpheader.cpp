#include "net/http/httpheader.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "base/log/log.h"

#ifndef FALSE
#define FALSE 0
#endif

const char* const CHttpHeaderMgr::s_httpHeaderNewLine = "\r\n";

namespace {
// The largest length a body may announce; 0xFFFFFFFF marks a chunked body.
constexpr uint64_t kMaxAnnouncedLength = 0xFFFFFFFEull;

bool IsDigits(const std::string& s) {
    if (s.empty())
        return false;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Digits only, at most kMaxAnnouncedLength; -1 otherwise.
int64_t ParseLength(const std::string& s) {
    if (!IsDigits(s))
        return -1;
    uint64_t v = 0;
    for (char c : s) {
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > kMaxAnnouncedLength)
            return -1;
    }
    return static_cast<int64_t>(v);
}

// "1.0" or "1.1" and `after`; nothing for an unknown version.
void AppendVersion(std::string& out, int version, const char* after) {
    if (version == 10) {
        out += "1.0";
    } else if (version == 11) {
        out += "1.1";
    } else {
        MX_ASSERT(FALSE);
        return;
    }
    out += after;
}

// Values of these headers are joined with a line feed: a comma may appear inside them.
bool JoinsWithLineFeed(CHttpAtom atom) {
    return atom == CHttpAtomList::Set_Cookie || atom == CHttpAtomList::WWW_Authenticate ||
           atom == CHttpAtomList::Proxy_Authenticate;
}
}  // namespace

int CHttpHeaderMgr::Clear() {
    m_entries.clear();
    m_haveAllHeaders = false;
    m_haveFirstLine = false;
    return 1;
}

int CHttpHeaderMgr::ParseFirstLine_t(const std::string&) {
    MX_ASSERT(!"CHttpHeaderMgr::ParseFirstLine_t");
    return 0;
}

CHttpHeaderMgr::CEntry* CHttpHeaderMgr::Find(CHttpAtom atom, const std::string* name) {
    return const_cast<CEntry*>(static_cast<const CHttpHeaderMgr*>(this)->Find(atom, name));
}

const CHttpHeaderMgr::CEntry* CHttpHeaderMgr::Find(CHttpAtom atom, const std::string* name) const {
    const char* text = atom.IsNull() ? (name ? name->c_str() : nullptr) : atom.get();
    if (!text)
        return nullptr;
    for (const CEntry& e : m_entries) {
        if (!atom.IsNull() && e.atom == atom)
            return &e;
        if (e.atom.IsNull() && !strcasecmp(e.name.c_str(), text))
            return &e;
    }
    return nullptr;
}

int CHttpHeaderMgr::SetEntry(CHttpAtom atom, const std::string& name, const std::string& value) {
    std::string v(value);
    TrimString(v);
    if (mxhttp::HasLineBreakOrNul(v))
        return 0;
    CEntry* e = Find(atom, &name);
    if (v.empty()) {
        if (e)
            m_entries.erase(m_entries.begin() + (e - m_entries.data()));
        return 1;
    }
    if (e) {
        if (CanAppendToHeader(atom)) {
            e->value += JoinsWithLineFeed(atom) ? "\n" : ", ";
            e->value += v;
        } else {
            e->value = v;
        }
        return 1;
    }
    CEntry n;
    n.atom = atom;
    if (atom.IsNull())
        n.name = name;
    n.value = v;
    m_entries.push_back(std::move(n));
    return 1;
}

int CHttpHeaderMgr::SetHeader(CHttpAtom atom, const std::string& value) {
    if (atom.IsNull())
        return 0;
    return SetEntry(atom, std::string(), value);
}

int CHttpHeaderMgr::GetHeader(CHttpAtom atom, std::string& out) const {
    if (atom.IsNull())
        return 0;
    const CEntry* e = Find(atom, nullptr);
    if (!e)
        return 0;
    out = e->value;
    return 1;
}

int CHttpHeaderMgr::GetHeader(const std::string& name, std::string& out) const {
    std::string n(name);
    TrimString(n);
    if (n.empty())
        return 0;
    CHttpAtom atom = CHttpAtomList::Instance()->ResolveAtom(n, false);
    const CEntry* e = Find(atom, &n);
    if (!e)
        return 0;
    out = e->value;
    return 1;
}

bool CHttpHeaderMgr::PeekHeader(CHttpAtom atom) const {
    return !atom.IsNull() && Find(atom, nullptr);
}

void CHttpHeaderMgr::LookupEntry(CHttpAtom atom, const CEntry*& out) const {
    out = atom.IsNull() ? nullptr : Find(atom, nullptr);
}

bool CHttpHeaderMgr::CanAppendToHeader(CHttpAtom atom) {
    static const CHttpAtom* const kSingle[] = {
        &CHttpAtomList::Content_Type,
        &CHttpAtomList::Accept_Charset,
        &CHttpAtomList::Content_Length,
        &CHttpAtomList::User_Agent,
        &CHttpAtomList::Referer,
        &CHttpAtomList::Host,
        &CHttpAtomList::Authorization,
        &CHttpAtomList::Proxy_Authorization,
        &CHttpAtomList::If_Modified_Since,
        &CHttpAtomList::If_Unmodified_Since,
        &CHttpAtomList::From,
        &CHttpAtomList::Location,
        &CHttpAtomList::Max_Forwards,
        &CHttpAtomList::Last_Modified,
        &CHttpAtomList::ETag,
        &CHttpAtomList::Expires,
    };
    for (const CHttpAtom* a : kSingle) {
        if (*a == atom)
            return false;
    }
    return true;
}

void CHttpHeaderMgr::Flatten(std::string& out) const {
    for (const CEntry& e : m_entries) {
        // A value joined with line feeds goes out as one line per part.
        size_t pos = 0;
        for (;;) {
            size_t lf = e.value.find('\n', pos);
            out += e.Name();
            out += ": ";
            out.append(e.value, pos, lf == std::string::npos ? std::string::npos : lf - pos);
            out += s_httpHeaderNewLine;
            if (lf == std::string::npos)
                break;
            pos = lf + 1;
        }
    }
}

int CHttpHeaderMgr::ParseHeaderLine(const std::string& line, CHttpAtom* atomOut,
                                    std::string* valueOut) {
    size_t sep = line.find(':');
    if (sep == std::string::npos)
        sep = line.find(' ');
    if (sep == std::string::npos)
        sep = line.find('\t');
    if (sep == std::string::npos)
        sep = line.find('=');
    if (sep == std::string::npos || sep == 0)
        return 1;
    std::string name = line.substr(0, sep);
    TrimString(name);
    if (!mxhttp::IsToken(name)) {
        MX_WARNING_TRACE("CHttpHeaderMgr::ParseHeaderLine, bad name, line=" << line);
        return 0;
    }
    std::string value = line.substr(sep + 1);
    // Received names resolve without creation: peers must not grow the atom table.
    CHttpAtom atom = CHttpAtomList::Instance()->ResolveAtom(name, false);
    if (atom == CHttpAtomList::Content_Length) {
        std::string v(value);
        TrimString(v);
        int64_t len = ParseLength(v);
        std::string old;
        if (len < 0 || (GetHeader(atom, old) && old != v)) {
            MX_WARNING_TRACE("CHttpHeaderMgr::ParseHeaderLine, bad Content-Length, line=" << line);
            return 0;
        }
    }
    if (!SetEntry(atom, name, value))
        return 0;
    if (atomOut)
        *atomOut = atom;
    if (valueOut)
        *valueOut = value;
    return 1;
}

int CHttpHeaderMgr::ParseLine(const std::string& inLine) {
    if (m_haveAllHeaders) {
        MX_ASSERT(!m_haveAllHeaders);
        return 1;
    }
    std::string line;
    if (inLine.size() >= 2 && inLine.compare(inLine.size() - 2, 2, s_httpHeaderNewLine) == 0) {
        line = inLine.substr(0, inLine.size() - 2);
    } else {
        MX_ERROR_TRACE("CHttpHeaderMgr::ParseLine, not a line. line=" << inLine);
        if (inLine.size() < 2)
            return 0;
        line = inLine;
    }
    if (!line.empty()) {
        if (!m_haveFirstLine) {
            int rv = ParseFirstLine_t(line);
            if (!rv)
                return 0;
            m_haveFirstLine = true;
            return rv;
        }
        return ParseHeaderLine(line, nullptr, nullptr);
    }
    if (!m_haveFirstLine) {
        MX_ERROR_TRACE("CHttpHeaderMgr::ParseLine, no first line!,inLine=" << inLine);
        return 0;
    }
    if (m_checkLength) {
        int64_t len = GetContentLength();
        uint32_t ulen = len < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(len);
        if (ulen > m_maxContentLength) {
            MX_WARNING_TRACE("CHttpHeaderMgr::ParseLine, content too long! length="
                             << ulen << " max=" << m_maxContentLength);
            return 0;
        }
    }
    m_haveAllHeaders = true;
    return 1;
}

int64_t CHttpHeaderMgr::GetContentLength() const {
    std::string v;
    if (!GetHeader(CHttpAtomList::Content_Length, v))
        return -1;
    return ParseLength(v);
}

int CHttpRequestHeaderMgr::Clear() {
    m_method = CHttpAtom();
    m_version = 0;
    m_target.clear();
    return CHttpHeaderMgr::Clear();
}

int CHttpRequestHeaderMgr::SetMethod(CHttpAtom method) {
    static const CHttpAtom* const kMethods[] = {
        &CHttpAtomList::Options, &CHttpAtomList::Head,  &CHttpAtomList::Post,
        &CHttpAtomList::Put,     &CHttpAtomList::Get,   &CHttpAtomList::Index,
        &CHttpAtomList::Delete,  &CHttpAtomList::Trace, &CHttpAtomList::Connect,
        &CHttpAtomList::M_Post,
    };
    for (const CHttpAtom* m : kMethods) {
        if (*m == method) {
            m_method = method;
            return 1;
        }
    }
    return 0;
}

std::string CHttpRequestHeaderMgr::Flatten() const {
    std::string out;
    out.reserve(256);
    out += m_method.IsNull() ? "" : m_method.get();
    out += " ";
    out += m_target;
    out += " HTTP/";
    AppendVersion(out, m_version, "");
    out += s_httpHeaderNewLine;
    CHttpHeaderMgr::Flatten(out);
    return out;
}

int CHttpRequestHeaderMgr::ParseFirstLine_t(const std::string& line) {
    size_t sp = line.find(' ');
    CHttpAtom method;
    // Received methods resolve without creation: only the known ones are served.
    if (sp != std::string::npos)
        method = CHttpAtomList::Instance()->ResolveAtom(line.substr(0, sp), false);
    size_t last = line.rfind(' ');
    if (sp == std::string::npos || method.IsNull() || last == sp || last - sp - 1 == 0) {
        MX_ERROR_TRACE("CHttpRequestHeaderMgr::ParseFirstLine_t, unknow method. line=" << line);
        return 0;
    }
    m_method = method;
    if (method == CHttpAtomList::Post)
        m_checkLength = true;
    m_target = line.substr(sp + 1, last - sp - 1);
    std::string version = line.substr(last + 1);
    if (!strcasecmp(version.c_str(), "HTTP/1.1")) {
        m_version = 11;
    } else if (!strcasecmp(version.c_str(), "HTTP/1.0")) {
        m_version = 10;
    } else {
        MX_ERROR_TRACE(
            "CHttpRequestHeaderMgr::ParseFirstLine_t, unknow HTTP version. line=" << line);
        m_version = 10;
    }
    return 1;
}

int CHttpResponseHeaderMgr::Clear() {
    m_version = 0;
    m_status = -1;
    m_reason.clear();
    return CHttpHeaderMgr::Clear();
}

int CHttpResponseHeaderMgr::ParseFirstLine_t(const std::string& line) {
    if (strncasecmp(line.c_str(), "HTTP", 4) != 0) {
        MX_ERROR_TRACE("CHttpResponseHeaderMgr::ParseFirstLine_t, no HTTP ahead. line=" << line);
        return 0;
    }
    size_t codeAt;
    if (line.size() > 4 && line[4] == '/') {
        if (line.compare(5, 3, "1.0") == 0) {
            m_version = 10;
        } else if (line.compare(5, 3, "1.1") == 0) {
            m_version = 11;
        } else {
            MX_ERROR_TRACE(
                "CHttpResponseHeaderMgr::ParseFirstLine_t, unknow HTTP version. line=" << line);
            return 0;
        }
        codeAt = 9;
    } else {
        m_version = 10;
        codeAt = 5;
    }
    m_status = codeAt < line.size() ? atoi(line.c_str() + codeAt) : 0;
    size_t sp = codeAt < line.size() ? line.find(' ', codeAt) : std::string::npos;
    m_reason = sp == std::string::npos ? "OK" : line.substr(sp + 1);
    return 1;
}

int64_t CHttpResponseHeaderMgr::GetContentLength() const {
    if (m_status == 204 || m_status == 205 || m_status == 304)
        return 0;
    return CHttpHeaderMgr::GetContentLength();
}

std::string CHttpResponseHeaderMgr::Flatten() const {
    std::string out;
    out.reserve(256);
    out += "HTTP/";
    AppendVersion(out, m_version, " ");
    out += std::to_string(m_status);
    out += " ";
    out += m_reason;
    out += s_httpHeaderNewLine;
    CHttpHeaderMgr::Flatten(out);
    return out;
}
