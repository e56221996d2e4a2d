#include "net/http/httputil.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "base/log/log.h"

namespace mxhttp {

bool HasHeaderToken(const std::string& value, const char* token) {
    const size_t n = strlen(token);
    size_t pos = 0;
    while (pos <= value.size()) {
        size_t end = value.find(',', pos);
        if (end == std::string::npos)
            end = value.size();
        size_t b = pos, e = end;
        while (b < e && (value[b] == ' ' || value[b] == '\t')) ++b;
        while (e > b && (value[e - 1] == ' ' || value[e - 1] == '\t')) --e;
        if (e - b == n && strncasecmp(value.data() + b, token, n) == 0)
            return true;
        pos = end + 1;
    }
    return false;
}

bool IsToken(const char* p, size_t n) {
    if (n == 0)
        return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  (c && strchr("!#$%&'*+-.^_`|~", c) != nullptr);
        if (!ok)
            return false;
    }
    return true;
}

bool HasLineBreakOrNul(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == '\r' || p[i] == '\n' || p[i] == '\0')
            return true;
    }
    return false;
}

}  // namespace mxhttp

#define MX_ATOM(member, text) const CHttpAtom CHttpAtomList::member(text);
MX_ATOM(Accept, "Accept")
MX_ATOM(Accept_Charset, "Accept-Charset")
MX_ATOM(Accept_Encoding, "Accept-Encoding")
MX_ATOM(Accept_Language, "Accept-Language")
MX_ATOM(Accept_Ranges, "Accept-Ranges")
MX_ATOM(Age, "Age")
MX_ATOM(Allow, "Allow")
MX_ATOM(Authentication, "Authentication")
MX_ATOM(Authorization, "Authorization")
MX_ATOM(Cache_Control, "Cache-Control")
MX_ATOM(Connection, "Connection")
MX_ATOM(Content_Base, "Content-Base")
MX_ATOM(Content_Encoding, "Content-Encoding")
MX_ATOM(Content_Language, "Content-Language")
MX_ATOM(Content_Length, "Content-Length")
MX_ATOM(Content_Location, "Content-Location")
MX_ATOM(Content_MD5, "Content-MD5")
MX_ATOM(Content_Range, "Content-Range")
MX_ATOM(Content_Transfer_Encoding, "Content-Transfer-Encoding")
MX_ATOM(Content_Type, "Content-Type")
MX_ATOM(Date, "Date")
MX_ATOM(Derived_From, "Derived-From")
MX_ATOM(ETag, "Etag")
MX_ATOM(Expect, "Expect")
MX_ATOM(Expires, "Expires")
MX_ATOM(From, "From")
MX_ATOM(Forwarded, "Forwarded")
MX_ATOM(Host, "Host")
MX_ATOM(If_Match, "If-Match")
MX_ATOM(If_Match_Any, "If-Match-Any")
MX_ATOM(If_Modified_Since, "If-Modified-Since")
MX_ATOM(If_None_Match, "If-None-Match")
MX_ATOM(If_None_Match_Any, "If-None-Match-Any")
MX_ATOM(If_Range, "If-Range")
MX_ATOM(If_Unmodified_Since, "If-Unmodified-Since")
MX_ATOM(Keep_Alive, "Keep-Alive")
MX_ATOM(Last_Modified, "Last-Modified")
MX_ATOM(Link, "Link")
MX_ATOM(Location, "Location")
MX_ATOM(Max_Forwards, "Max-Forwards")
MX_ATOM(Message_Id, "Message-Id")
MX_ATOM(Mime, "Mime")
MX_ATOM(Pragma, "Pragma")
MX_ATOM(Vary, "Vary")
MX_ATOM(Proxy_Authenticate, "Proxy-Authenticate")
MX_ATOM(Proxy_Authorization, "Proxy-Authorization")
MX_ATOM(Proxy_Connection, "Proxy-Connection")
MX_ATOM(Range, "Range")
MX_ATOM(Referer, "Referer")
MX_ATOM(Retry_After, "Retry-After")
MX_ATOM(Server, "Server")
MX_ATOM(TE, "TE")
MX_ATOM(Title, "Title")
MX_ATOM(Trailer, "Trailer")
MX_ATOM(Transfer_Encoding, "Transfer-Encoding")
MX_ATOM(Upgrade, "Upgrade")
MX_ATOM(URI, "URI")
MX_ATOM(User_Agent, "User-Agent")
MX_ATOM(Version, "Version")
MX_ATOM(Warning, "Warning")
MX_ATOM(WWW_Authenticate, "WWW-Authenticate")
MX_ATOM(Set_Cookie, "Set-Cookie")
MX_ATOM(Cookie, "Cookie")
MX_ATOM(Content_Disposition, "Content-Disposition")
MX_ATOM(X_Forwarded_For, "x-forwarded-for")
MX_ATOM(X_Real_IP, "X-Real-IP")
MX_ATOM(Sec_websocket_key, "sec-websocket-key")
MX_ATOM(websocketVersion, "websocketVersion")
MX_ATOM(origin, "origin")
MX_ATOM(sec_websocket_origin, "sec-websocket-origin")
MX_ATOM(sec_websocket_protocol, "sec-websocket-protocol")
MX_ATOM(sec_websocket_extensions, "sec-websocket-extensions")
MX_ATOM(Options, "OPTIONS")
MX_ATOM(Head, "HEAD")
MX_ATOM(Post, "POST")
MX_ATOM(Put, "PUT")
MX_ATOM(Get, "GET")
MX_ATOM(Index, "INDEX")
MX_ATOM(Delete, "DELETE")
MX_ATOM(Trace, "TRACE")
MX_ATOM(Connect, "CONNECT")
MX_ATOM(M_Post, "M-POST")
#undef MX_ATOM

namespace {
const CHttpAtom* const kPredefined[] = {
    &CHttpAtomList::Accept,
    &CHttpAtomList::Accept_Charset,
    &CHttpAtomList::Accept_Encoding,
    &CHttpAtomList::Accept_Language,
    &CHttpAtomList::Accept_Ranges,
    &CHttpAtomList::Age,
    &CHttpAtomList::Allow,
    &CHttpAtomList::Authentication,
    &CHttpAtomList::Authorization,
    &CHttpAtomList::Cache_Control,
    &CHttpAtomList::Connection,
    &CHttpAtomList::Content_Base,
    &CHttpAtomList::Content_Encoding,
    &CHttpAtomList::Content_Language,
    &CHttpAtomList::Content_Length,
    &CHttpAtomList::Content_Location,
    &CHttpAtomList::Content_MD5,
    &CHttpAtomList::Content_Range,
    &CHttpAtomList::Content_Transfer_Encoding,
    &CHttpAtomList::Content_Type,
    &CHttpAtomList::Date,
    &CHttpAtomList::Derived_From,
    &CHttpAtomList::ETag,
    &CHttpAtomList::Expect,
    &CHttpAtomList::Expires,
    &CHttpAtomList::From,
    &CHttpAtomList::Forwarded,
    &CHttpAtomList::Host,
    &CHttpAtomList::If_Match,
    &CHttpAtomList::If_Match_Any,
    &CHttpAtomList::If_Modified_Since,
    &CHttpAtomList::If_None_Match,
    &CHttpAtomList::If_None_Match_Any,
    &CHttpAtomList::If_Range,
    &CHttpAtomList::If_Unmodified_Since,
    &CHttpAtomList::Keep_Alive,
    &CHttpAtomList::Last_Modified,
    &CHttpAtomList::Link,
    &CHttpAtomList::Location,
    &CHttpAtomList::Max_Forwards,
    &CHttpAtomList::Message_Id,
    &CHttpAtomList::Mime,
    &CHttpAtomList::Pragma,
    &CHttpAtomList::Vary,
    &CHttpAtomList::Proxy_Authenticate,
    &CHttpAtomList::Proxy_Authorization,
    &CHttpAtomList::Proxy_Connection,
    &CHttpAtomList::Range,
    &CHttpAtomList::Referer,
    &CHttpAtomList::Retry_After,
    &CHttpAtomList::Server,
    &CHttpAtomList::TE,
    &CHttpAtomList::Title,
    &CHttpAtomList::Trailer,
    &CHttpAtomList::Transfer_Encoding,
    &CHttpAtomList::Upgrade,
    &CHttpAtomList::URI,
    &CHttpAtomList::User_Agent,
    &CHttpAtomList::Version,
    &CHttpAtomList::Warning,
    &CHttpAtomList::WWW_Authenticate,
    &CHttpAtomList::Set_Cookie,
    &CHttpAtomList::Cookie,
    &CHttpAtomList::Content_Disposition,
    &CHttpAtomList::X_Forwarded_For,
    &CHttpAtomList::X_Real_IP,
    &CHttpAtomList::Sec_websocket_key,
    &CHttpAtomList::websocketVersion,
    &CHttpAtomList::origin,
    &CHttpAtomList::sec_websocket_origin,
    &CHttpAtomList::sec_websocket_protocol,
    &CHttpAtomList::sec_websocket_extensions,
    &CHttpAtomList::Options,
    &CHttpAtomList::Head,
    &CHttpAtomList::Post,
    &CHttpAtomList::Put,
    &CHttpAtomList::Get,
    &CHttpAtomList::Index,
    &CHttpAtomList::Delete,
    &CHttpAtomList::Trace,
    &CHttpAtomList::Connect,
    &CHttpAtomList::M_Post,
};
static_assert(sizeof(kPredefined) / sizeof(kPredefined[0]) == 82, "the predefined atom table");
}  // namespace

bool CHttpAtomList::CLess::operator()(const char* a, const char* b) const {
    return strcasecmp(a, b) < 0;
}

CHttpAtomList* CHttpAtomList::Instance() {
    return CSingletonT<CHttpAtomList>::Instance();
}

CHttpAtomList::CHttpAtomList() {
    CreateAtomTable();
}

CHttpAtomList::~CHttpAtomList() {
    for (char* p : m_owned) free(p);
}

void CHttpAtomList::CreateAtomTable() {
    CLockObjT<CMutexWrapper> lock(&m_mutex);
    if (m_tableCreated)
        return;
    for (const CHttpAtom* a : kPredefined) m_atoms.insert(a->get());
    m_tableCreated = true;
}

CHttpAtom CHttpAtomList::ResolveAtom(const std::string& name, bool create) {
    std::string text(name);
    TrimString(text);
    if (text.empty()) {
        MX_ASSERT(!text.empty());
        return CHttpAtom();
    }
    if (memchr(text.data(), '\0', text.size()))
        return CHttpAtom();
    CLockObjT<CMutexWrapper> lock(&m_mutex);
    if (!m_tableCreated) {
        for (const CHttpAtom* a : kPredefined) m_atoms.insert(a->get());
        m_tableCreated = true;
    }
    auto it = m_atoms.find(text.c_str());
    if (it != m_atoms.end())
        return CHttpAtom(*it);
    if (!create || !mxhttp::IsToken(text))
        return CHttpAtom();
    char* copy = strdup(text.c_str());
    if (!copy)
        return CHttpAtom();
    m_owned.push_back(copy);
    m_atoms.insert(copy);
    return CHttpAtom(copy);
}

const char* const CHttpUrl::s_schemeHttp = "http";
const char* const CHttpUrl::s_schemeHttps = "https";
const char* const CHttpUrl::s_schemeFile = "file";

namespace {
// Bytes that must never reach a request line: controls, blanks, DEL.
bool IsUnsafeUrlByte(unsigned char c) {
    return c <= 0x20 || c == 0x7f;
}
}  // namespace

uint16_t CHttpUrl::GetDefaultPort() const {
    if (m_scheme == s_schemeHttp)
        return 80;
    if (m_scheme == s_schemeHttps)
        return 443;
    return 0;
}

int CHttpUrl::Initialize(const std::string& url) {
    size_t start = 0;
    while (start < url.size() && url[start] == ' ') ++start;
    if (start == url.size())
        return 0;
    for (size_t i = start; i < url.size(); ++i) {
        if (IsUnsafeUrlByte(static_cast<unsigned char>(url[i]))) {
            MX_INFO_TRACE("CHttpUrl::Initialize,WRONG URL=" << url.substr(start, i - start)
                                                            << "<unsafe byte>");
            return 0;
        }
    }
    const char* text = url.c_str() + start;
    const char* rest = nullptr;
    if (!strncasecmp(text, "http://", 7)) {
        m_scheme = s_schemeHttp;
        rest = text + 7;
    } else if (!strncasecmp(text, "https://", 8)) {
        m_scheme = s_schemeHttps;
        rest = text + 8;
    } else if (!strncasecmp(text, "file://", 7)) {
        m_scheme = s_schemeFile;
        rest = text + 7;
    } else {
        MX_INFO_TRACE("CHttpUrl::Initialize,WRONG URL=" << text);
        return 0;
    }
    if (m_scheme == s_schemeFile) {
        const char* slash = strchr(rest, '/');
        m_path = slash ? slash : rest;
        m_spec.clear();
        return 1;
    }
    // The host ends at the path, or at a query or fragment that follows it directly.
    size_t hostLen = strcspn(rest, "/?#");
    std::string hostPart(rest, hostLen);
    if (!SetNameAndPort(hostPart))
        return 0;
    const char* pathStart = rest + hostLen;
    m_path = *pathStart == '/' ? pathStart : std::string("/") + pathStart;
    m_spec.clear();
    m_specNoPath.clear();
    return 1;
}

int CHttpUrl::Resolve(const std::string& location, CHttpUrl& out) const {
    std::string loc(location);
    TrimString(loc);
    if (loc.empty())
        return 0;
    if (!strncasecmp(loc.c_str(), "http://", 7) || !strncasecmp(loc.c_str(), "https://", 8) ||
        !strncasecmp(loc.c_str(), "file://", 7)) {
        return out.Initialize(loc);
    }
    // Any other scheme ("ftp:", "javascript:") is not relative.
    size_t colon = loc.find(':');
    size_t firstSep = loc.find_first_of("/?#");
    if (colon != std::string::npos && (firstSep == std::string::npos || colon < firstSep))
        return 0;
    std::string base = std::string(m_scheme) + "://" + GetNameAndPort(false);
    if (loc.compare(0, 2, "//") == 0)
        return out.Initialize(std::string(m_scheme) + ":" + loc);
    if (loc[0] == '/')
        return out.Initialize(base + loc);
    std::string dir = m_path;
    size_t cut = dir.find_first_of("?#");
    if (cut != std::string::npos)
        dir.resize(cut);
    if (loc[0] == '?')
        return out.Initialize(base + dir + loc);
    size_t lastSlash = dir.rfind('/');
    dir = lastSlash == std::string::npos ? "/" : dir.substr(0, lastSlash + 1);
    return out.Initialize(base + dir + loc);
}

bool CHttpUrl::SetNameAndPort(const std::string& hostAndPort) {
    MX_INFO_TRACE("CHttpUrl::SetNameAndPort,inAddrAndPort=" << hostAndPort);
    if (hostAndPort.empty())
        return false;
    size_t colon = hostAndPort.find(':');
    if (colon == std::string::npos) {
        m_host = hostAndPort;
        m_port = GetDefaultPort();
    } else {
        m_host = hostAndPort.substr(0, colon);
        m_port = static_cast<uint16_t>(atoi(hostAndPort.c_str() + colon + 1));
        if (m_port == 0)
            m_port = GetDefaultPort();
    }
    m_spec.clear();
    m_specNoPath.clear();
    return !m_host.empty();
}

std::string CHttpUrl::GetNameAndPort(bool alwaysPort) const {
    if (!alwaysPort && m_port == GetDefaultPort())
        return m_host;
    return m_host + ":" + std::to_string(m_port);
}

const std::string& CHttpUrl::GetAsciiSpec() {
    if (m_spec.empty()) {
        m_spec.reserve(512);
        m_spec = std::string(m_scheme) + "://" + GetNameAndPort(false);
        if (m_path.empty()) {
            m_spec += "/";
        } else {
            if (m_path[0] != '/')
                m_spec += "/";
            m_spec += m_path;
        }
    }
    return m_spec;
}

const std::string& CHttpUrl::GetAsciiSpecNoPath() {
    if (m_specNoPath.empty())
        m_specNoPath = std::string(m_scheme) + "://" + GetNameAndPort(false);
    return m_specNoPath;
}
