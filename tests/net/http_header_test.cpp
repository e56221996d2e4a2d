/*
 * Checks the HTTP header layer from the smallest unit up: atoms for names, URL parsing and
 * redirect resolution, a table of header fields, and response and request headers built line by
 * line. Tables of inputs are run on fresh URL or manager objects, because a manager keeps what
 * earlier lines set and judges later lines by it. The atom list is shared through Instance()
 * instead, so a name added there is found by later lookups. Text holding a CR, LF or NUL is
 * refused in names, URLs and values alike.
 */
#include <gtest/gtest.h>

#include "net/http/httpheader.h"
#include "net/http/httputil.h"

TEST(HttpAtom, ResolvesPredefinedWithoutRegardToCaseAndGrowsOnlyOnRequest) {
    CHttpAtomList* list = CHttpAtomList::Instance();
    EXPECT_EQ(list->ResolveAtom("content-length", false), CHttpAtomList::Content_Length);
    // Blanks around a name are cut off before the lookup, while a blank inside it makes the name
    // invalid, as "Bad Name" below shows.
    EXPECT_EQ(list->ResolveAtom("  HOST ", false), CHttpAtomList::Host);
    EXPECT_EQ(list->ResolveAtom("etag", false), CHttpAtomList::ETag);
    // Has to run before the lookup with true: once the name is in the list, a lookup with false
    // finds it as well.
    EXPECT_TRUE(list->ResolveAtom("X-Custom-A", false).IsNull());
    CHttpAtom a = list->ResolveAtom("X-Custom-A", true);
    ASSERT_FALSE(a.IsNull());
    EXPECT_STREQ(a.get(), "X-Custom-A");
    // The spelling given first is the one kept; another case leads to the same atom, and asking
    // with true adds no second entry.
    EXPECT_EQ(list->ResolveAtom("x-custom-a", false), a);
    EXPECT_EQ(list->ResolveAtom("x-custom-a", true), a);
    // Names that are not tokens never enter the table.
    for (const char* bad : {"", "   ", "Bad Name", "Bad:Name", "Bad\rName", "Bad\nName", "B(x)"}) {
        EXPECT_TRUE(list->ResolveAtom(bad, true).IsNull()) << bad;
    }
    // The explicit length of 8 carries the NUL and what follows it into the string. A plain
    // literal would end at "Nul", which is a valid token.
    EXPECT_TRUE(list->ResolveAtom(std::string("Nul\0Name", 8), true).IsNull());
}

TEST(HttpUrl, ParsesTable) {
    struct Case {
        const char* in;
        int ok;
        const char* scheme;
        const char* host;
        unsigned port;
        const char* path;
        const char* spec;
    } cases[] = {
        {"  HTTP://Host:8080/a/b?c=1#f", 1, "http", "Host", 8080, "/a/b?c=1#f",
         "http://Host:8080/a/b?c=1#f"},
        {"http://h", 1, "http", "h", 80, "/", "http://h/"},
        {"https://h:0/", 1, "https", "h", 443, "/", "https://h/"},
        {"http://h:80/x", 1, "http", "h", 80, "/x", "http://h/x"},
        {"http://h?q=1", 1, "http", "h", 80, "/?q=1", "http://h/?q=1"},
        {"ftp://h/", 0, "", "", 0, "", ""},
        {"", 0, "", "", 0, "", ""},
        {"http://", 0, "http", "", 0, "", ""},
        {"http://h/a b", 0, "", "", 0, "", ""},
        {"http://h/a\r\nX-Injected: 1", 0, "", "", 0, "", ""},
        {"http://h/\x7f", 0, "", "", 0, "", ""},
        {"http://h/a\tb", 0, "", "", 0, "", ""},
    };
    for (const Case& c : cases) {
        CHttpUrl u;
        ASSERT_EQ(u.Initialize(c.in), c.ok) << c.in;
        // For refused rows just the return value counts; their other columns are filler and are
        // not compared.
        if (!c.ok)
            continue;
        EXPECT_STREQ(u.GetScheme(), c.scheme) << c.in;
        EXPECT_EQ(u.GetHost(), c.host) << c.in;
        EXPECT_EQ(u.GetPort(), c.port) << c.in;
        EXPECT_EQ(u.GetPath(), c.path) << c.in;
        EXPECT_EQ(u.GetAsciiSpec(), c.spec) << c.in;
    }
    CHttpUrl nul;
    EXPECT_EQ(nul.Initialize(std::string("http://h/a\0b", 12)), 0);
    CHttpUrl h;
    ASSERT_EQ(h.Initialize("http://h"), 1);
    // The flag decides whether a default port is written out: "h" without it, "h:80" with it.
    EXPECT_EQ(h.GetNameAndPort(false), "h");
    EXPECT_EQ(h.GetNameAndPort(true), "h:80");
    EXPECT_EQ(h.GetAsciiSpecNoPath(), "http://h");
    CHttpUrl f;
    ASSERT_EQ(f.Initialize("file:///tmp/x.xml"), 1);
    EXPECT_STREQ(f.GetScheme(), "file");
    EXPECT_EQ(f.GetPath(), "/tmp/x.xml");
}

TEST(HttpUrl, ResolvesRedirectTargets) {
    CHttpUrl base;
    // The base has a port, a folder, a page and a query, so each form of target shows which parts
    // it inherits: "/files/index.xml" keeps host and port, "next.xml" also keeps "/dir/", "?y=2"
    // keeps the page and replaces the query, and "//cdn:81/a" takes the scheme alone.
    ASSERT_EQ(base.Initialize("http://h:8080/dir/page.xml?x=1"), 1);
    struct Case {
        const char* loc;
        const char* spec;  // null: refused
    } cases[] = {
        {"http://other/x", "http://other/x"},
        {"/files/index.xml", "http://h:8080/files/index.xml"},
        {"next.xml", "http://h:8080/dir/next.xml"},
        {"?y=2", "http://h:8080/dir/page.xml?y=2"},
        {"//cdn:81/a", "http://cdn:81/a"},
        {"ftp://h/x", nullptr},
        {"javascript:alert(1)", nullptr},
        {"", nullptr},
        {"/a\r\nb", nullptr},
    };
    for (const Case& c : cases) {
        CHttpUrl out;
        int ok = base.Resolve(c.loc, out);
        EXPECT_EQ(ok, c.spec ? 1 : 0) << c.loc;
        // The expectation above does not stop the loop, so a target accepted against a null spec
        // must not reach the string comparison.
        if (ok && c.spec) {
            EXPECT_EQ(out.GetAsciiSpec(), c.spec) << c.loc;
        }
    }
}

TEST(HttpHeader, SetAppendRemoveAndWrite) {
    CHttpHeaderMgr h;
    EXPECT_EQ(h.SetHeader(CHttpAtomList::Accept, "a"), 1);
    h.SetHeader(CHttpAtomList::Host, "h1");
    // Accept is a list header: the second value is trimmed and joined to the first as "a, b". Host
    // holds a single value, so its second call replaces "h1".
    h.SetHeader(CHttpAtomList::Accept, " b ");
    h.SetHeader(CHttpAtomList::Host, "h2");
    h.SetHeader(CHttpAtomList::Set_Cookie, "c=1");
    h.SetHeader(CHttpAtomList::Set_Cookie, "d=2");
    std::string out;
    h.Flatten(out);
    EXPECT_EQ(out, "Accept: a, b\r\nHost: h2\r\nSet-Cookie: c=1\r\nSet-Cookie: d=2\r\n");
    std::string v;
    ASSERT_EQ(h.GetHeader(CHttpAtomList::Set_Cookie, v), 1);
    // Cookies cannot be joined with a comma, so the values are kept apart by a line feed and
    // Flatten writes one line for each.
    EXPECT_EQ(v, "c=1\nd=2");
    // A blank value removes the field, even for a header whose values otherwise add up.
    h.SetHeader(CHttpAtomList::Accept, "  ");
    EXPECT_FALSE(h.PeekHeader(CHttpAtomList::Accept));
    out.clear();
    h.Flatten(out);
    EXPECT_EQ(out, "Host: h2\r\nSet-Cookie: c=1\r\nSet-Cookie: d=2\r\n");
    // A value that could start a line of its own is refused and changes nothing.
    for (const std::string& bad : {std::string("x\r\nEvil: 1"), std::string("x\ny"),
                                   std::string("x\ry"), std::string("x\0y", 3)}) {
        EXPECT_EQ(h.SetHeader(CHttpAtomList::Host, bad), 0);
    }
    ASSERT_EQ(h.GetHeader(CHttpAtomList::Host, v), 1);
    EXPECT_EQ(v, "h2");
}

// The lines go to one manager in order, because the status line must come first and the blank line
// is what completes the header. Two odd lines are tolerated: one without a colon is split at the
// blank, giving Range the value "bytes=0-", and one with an empty name returns 1.
TEST(HttpHeader, ParsesReceivedLines) {
    CHttpResponseHeaderMgr h;
    struct Case {
        const char* line;
        int ok;
    } lines[] = {
        {"HTTP/1.1 200 OK\r\n", 1},
        {"content-length: 5\r\n", 1},
        {"Range bytes=0-\r\n", 1},
        {": x\r\n", 1},
        {"X-Unknown-Peer-Name: v\r\n", 1},
        {"Content-Length: 5\r\n", 1},  // the same again is harmless
        {"\r\n", 1},
    };
    for (const Case& c : lines) EXPECT_EQ(h.ParseLine(c.line), c.ok) << c.line;
    EXPECT_TRUE(h.HaveAllHeaders());
    EXPECT_EQ(h.GetContentLength(), 5);
    std::string v;
    ASSERT_EQ(h.GetHeader(CHttpAtomList::Range, v), 1);
    EXPECT_EQ(v, "bytes=0-");
    // Unknown received names live with the message, not in the atom table.
    EXPECT_TRUE(CHttpAtomList::Instance()->ResolveAtom("X-Unknown-Peer-Name", false).IsNull());
    // Looking up an unknown name by text ignores case, yet Flatten below writes it as it was
    // received.
    ASSERT_EQ(h.GetHeader(std::string("x-unknown-peer-name"), v), 1);
    EXPECT_EQ(v, "v");
    std::string out = h.Flatten();
    EXPECT_NE(out.find("Content-Length: 5\r\n"), std::string::npos);
    EXPECT_NE(out.find("X-Unknown-Peer-Name: v\r\n"), std::string::npos);

    // Lines refused after a valid status line.
    for (const char* bad :
         {"Content-Length: 5x\r\n", "Content-Length: -1\r\n", "Content-Length: 4294967296\r\n",
          "Content-Length: 6\r\n", "Bad Name: v\r\n", "X-A: a\rb\r\n"}) {
        CHttpResponseHeaderMgr r;
        ASSERT_EQ(r.ParseLine("HTTP/1.1 200 OK\r\n"), 1);
        // The valid length goes in first so that "Content-Length: 6" is refused for contradicting
        // it, though well formed by itself. 4294967296 is 2^32, one more than 32 bits can hold.
        ASSERT_EQ(r.ParseLine("Content-Length: 5\r\n"), 1);
        EXPECT_EQ(r.ParseLine(bad), 0) << bad;
    }
    CHttpResponseHeaderMgr noFirst;
    // A blank line cannot end a header that has no first line yet.
    EXPECT_EQ(noFirst.ParseLine("\r\n"), 0);
}

TEST(HttpHeader, StatusAndRequestLines) {
    struct Case {
        const char* line;
        int ok, version, status;
        const char* reason;
    } cases[] = {
        {"HTTP/1.1 404 Not Found", 1, 11, 404, "Not Found"},
        {"HTTP/1.1 200", 1, 11, 200, "OK"},
        {"HTTP/1.0 204 No Content", 1, 10, 204, "No Content"},
        {"HTTP/2.0 200 OK", 0, 0, -1, ""},
        {"XTTP/1.1 200 OK", 0, 0, -1, ""},
        {"HTTP/1.1", 1, 11, 0, "OK"},
    };
    for (const Case& c : cases) {
        CHttpResponseHeaderMgr h;
        // Takes the line without its CRLF. The version is major times ten plus minor, so 1.1 reads
        // 11; a missing reason reads "OK" and a missing status 0.
        EXPECT_EQ(h.ParseFirstLine_t(c.line), c.ok) << c.line;
        if (!c.ok)
            continue;
        EXPECT_EQ(h.GetVersion(), c.version) << c.line;
        EXPECT_EQ(h.GetStatus(), c.status) << c.line;
        EXPECT_EQ(h.GetReason(), c.reason) << c.line;
    }
    CHttpResponseHeaderMgr r204;
    r204.ParseLine("HTTP/1.1 204 No Content\r\n");
    r204.ParseLine("Content-Length: 100\r\n");
    // A 204 has no body, so the announced 100 is not reported; otherwise a reader would wait for
    // bytes that never come.
    EXPECT_EQ(r204.GetContentLength(), 0);

    CHttpRequestHeaderMgr req;
    ASSERT_EQ(req.ParseFirstLine_t("GET /a?b HTTP/1.1"), 1);
    EXPECT_EQ(req.GetMethod(), CHttpAtomList::Get);
    EXPECT_EQ(req.GetRequestURI(), "/a?b");
    EXPECT_EQ(req.GetVersion(), 11);
    req.SetHeader(CHttpAtomList::Host, "h");
    // The text ends with the last field; the blank line that closes a header is not part of it.
    EXPECT_EQ(req.Flatten(), "GET /a?b HTTP/1.1\r\nHost: h\r\n");
    CHttpRequestHeaderMgr bad;
    EXPECT_EQ(bad.ParseFirstLine_t("BREW /pot HTTP/1.1"), 0);  // unknown methods are not interned
    EXPECT_EQ(bad.ParseFirstLine_t("GET"), 0);
    // Methods and field names share one atom list, so an atom that exists may still be no method.
    EXPECT_EQ(bad.SetMethod(CHttpAtomList::Host), 0);

    // POST bodies are checked against the maximum when the header ends.
    for (auto [len, ok] :
         {std::pair<const char*, int>{"2097152", 1}, {"2097153", 0}, {nullptr, 0}}) {
        // The limit is 2097152 bytes, which is 2 * 1024 * 1024: that length passes, one byte more
        // fails, and so does a POST without a length (the null row). The verdict is read from the
        // blank line.
        CHttpRequestHeaderMgr post;
        ASSERT_EQ(post.ParseLine("POST /up HTTP/1.1\r\n"), 1);
        if (len)
            post.ParseLine(std::string("Content-Length: ") + len + "\r\n");
        EXPECT_EQ(post.ParseLine("\r\n"), ok) << (len ? len : "none");
    }
}
