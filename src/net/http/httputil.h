// Interned HTTP header and method names, the parsed URL and blank trimming.
// The atom list may be used from any thread; a CHttpUrl belongs to one thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/buffer/refctl.h"
#include "base/thread/threadctl.h"
#include "base/util/util.h"

namespace mxhttp {
// An HTTP token (RFC 7230 tchar+): the only form a header name may take.
bool IsToken(const char* p, size_t n);
inline bool IsToken(const std::string& s) {
    return IsToken(s.data(), s.size());
}
// True when the text holds CR, LF or NUL, which would split or cut a header line.
bool HasLineBreakOrNul(const char* p, size_t n);
inline bool HasLineBreakOrNul(const std::string& s) {
    return HasLineBreakOrNul(s.data(), s.size());
}
// Whether a comma-separated header value lists `token` (without regard to case).
bool HasHeaderToken(const std::string& value, const char* token);
}  // namespace mxhttp

// One interned name: equal atoms have the same text pointer.
class CHttpAtom {
public:
    constexpr CHttpAtom() : m_p(nullptr) {}
    constexpr explicit CHttpAtom(const char* p) : m_p(p) {}
    const char* get() const { return m_p; }
    bool IsNull() const { return m_p == nullptr; }
    bool operator==(const CHttpAtom& o) const { return m_p == o.m_p; }
    bool operator!=(const CHttpAtom& o) const { return m_p != o.m_p; }

private:
    const char* m_p;
};

class CHttpAtomList {
public:
    static CHttpAtomList* Instance();

    CHttpAtomList();
    ~CHttpAtomList();
    CHttpAtomList(const CHttpAtomList&) = delete;
    CHttpAtomList& operator=(const CHttpAtomList&) = delete;

    void CreateAtomTable();
    // With creation a new name must be an HTTP token; anything else gives the null atom.
    CHttpAtom ResolveAtom(const std::string& name, bool create);

    static const CHttpAtom Accept, Accept_Charset, Accept_Encoding, Accept_Language, Accept_Ranges,
        Age, Allow, Authentication, Authorization, Cache_Control, Connection, Content_Base,
        Content_Encoding, Content_Language, Content_Length, Content_Location, Content_MD5,
        Content_Range, Content_Transfer_Encoding, Content_Type, Date, Derived_From, ETag, Expect,
        Expires, From, Forwarded, Host, If_Match, If_Match_Any, If_Modified_Since, If_None_Match,
        If_None_Match_Any, If_Range, If_Unmodified_Since, Keep_Alive, Last_Modified, Link, Location,
        Max_Forwards, Message_Id, Mime, Pragma, Vary, Proxy_Authenticate, Proxy_Authorization,
        Proxy_Connection, Range, Referer, Retry_After, Server, TE, Title, Trailer,
        Transfer_Encoding, Upgrade, URI, User_Agent, Version, Warning, WWW_Authenticate, Set_Cookie,
        Cookie, Content_Disposition;
    static const CHttpAtom X_Forwarded_For, X_Real_IP, Sec_websocket_key, websocketVersion, origin,
        sec_websocket_origin, sec_websocket_protocol, sec_websocket_extensions;
    static const CHttpAtom Options, Head, Post, Put, Get, Index, Delete, Trace, Connect, M_Post;

private:
    struct CLess {
        bool operator()(const char* a, const char* b) const;
    };
    // guarded by m_mutex
    std::set<const char*, CLess> m_atoms;
    bool m_tableCreated = false;
    std::vector<char*> m_owned;
    CMutexWrapper m_mutex;
};

// A parsed http, https or file URL. Used on one thread.
class CHttpUrl : public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    static const char* const s_schemeHttp;
    static const char* const s_schemeHttps;
    static const char* const s_schemeFile;

    CHttpUrl() = default;
    CHttpUrl(const CHttpUrl&) = delete;
    CHttpUrl& operator=(const CHttpUrl&) = delete;

    // 1 on success, 0 for a text that is not an absolute http, https or file URL, or that
    // holds control characters, blanks inside or NUL.
    int Initialize(const std::string& url);
    // Resolves a redirect target against this URL: an absolute URL as is, "//host/..."
    // with this scheme, "/path" on this host, anything else relative to this path.
    // 1 when `out` was initialised.
    int Resolve(const std::string& location, CHttpUrl& out) const;

    bool SetNameAndPort(const std::string& hostAndPort);
    std::string GetNameAndPort(bool alwaysPort) const;
    const std::string& GetAsciiSpec();
    const std::string& GetAsciiSpecNoPath();

    const char* GetScheme() const { return m_scheme; }
    const std::string& GetHost() const { return m_host; }
    uint16_t GetPort() const { return m_port; }
    const std::string& GetPath() const { return m_path; }
    // The HTTP client writes the path directly; this also empties the cached text.
    void SetPath(const std::string& path) {
        m_path = path;
        m_spec.clear();
    }
    uint16_t GetDefaultPort() const;

private:
    std::string m_spec;
    std::string m_specNoPath;
    const char* m_scheme = "";
    std::string m_path;
    std::string m_host;
    uint16_t m_port = 0;
};
