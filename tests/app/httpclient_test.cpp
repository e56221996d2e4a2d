/*
 * Runs the HTTP client against a local fake site and checks replies, redirects, size and time
 * limits, certificates, cancelling and what reaches the log. The fixture starts a site and a
 * client for each test and fills the routes in SetUp. Complete turns the asynchronous start into a
 * plain call by running the main loop until the completion has come, so the tests read as straight
 * sequences.
 */
#include <string>

#include <gtest/gtest.h>

#include "app/appsupport.h"
#include "app/kit/loop/runloop.h"
#include "app/kit/net/httpclient.h"

namespace {

using apptest::FakeSite;

// HttpResponse::result is expected to carry libcurl's own CURLcode numbers, with 0 for success.
constexpr int kCurlPeerFailedVerification = 60;
constexpr int kCurlUnsupportedProtocol = 1;
constexpr int kCurlTooManyRedirects = 47;
constexpr int kCurlTimedOut = 28;

mx::Json Route(int status, const std::string& body) {
    mx::Json r = mx::Json::object();
    r.set("status", static_cast<int64_t>(status));
    r.set("body", body);
    return r;
}

// The target goes into the location as given, so it may be a path on the same site, a full URL or
// a file address.
mx::Json Redirect(const std::string& to) {
    mx::Json r = Route(302, "");
    r.set("location", to);
    return r;
}

// Starts the request on the worker and runs the main loop until its completion.
mx::HttpResponse Complete(mx::HttpClient& client, const mx::HttpRequest& request) {
    mx::HttpResponse got;
    bool done = false;
    client.start(request, [&](const mx::HttpResponse& r) {
        got = r;
        done = true;
    });
    // The 15 s wait is longer than the client's 3 s limit from SetUp, so a request that times out
    // still completes here and returns its error.
    EXPECT_TRUE(mx::RunLoop::main().runUntil([&] { return done; }, 15000));
    return got;
}

class HttpClientTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(site.running());
        // The site's certificate is checked against this CA; without it an https request ends in
        // error 60, as the "no CA" case shows.
        client.setCaFile(apptest::CertDir() + "/ca.pem");
        client.setTimeoutMs(3000);
        mx::Json routes = mx::Json::object();
        routes.set("/ok", Route(200, "hello"));
        routes.set("/missing", Route(404, "not here"));
        mx::Json echo = mx::Json::object();
        echo.set("echo", true);
        routes.set("/echo", echo);
        // Three redirects ending on plain http.
        routes.set("/r3", Redirect("/r2"));
        routes.set("/r2", Redirect("/r1"));
        routes.set("/r1", Redirect(site.url("/ok", false)));
        // Eleven.
        for (int i = 11; i >= 1; --i)
            routes.set(("/c" + std::to_string(i)).c_str(),
                       Redirect(i == 1 ? "/ok" : "/c" + std::to_string(i - 1)));
        routes.set("/tofile", Redirect("file:///etc/passwd"));
        mx::Json silent = mx::Json::object();
        silent.set("silent", true);
        routes.set("/silent", silent);
        mx::Json big = mx::Json::object();
        // 17 << 20 is 17,825,792 bytes, past the accepted size; /full below is 16 << 20 =
        // 16,777,216 bytes, exactly on it.
        big.set("size", static_cast<int64_t>(17) << 20);
        routes.set("/big", big);
        mx::Json full = mx::Json::object();
        full.set("size", static_cast<int64_t>(16) << 20);
        routes.set("/full", full);
        site.setRoutes(routes);
    }

    FakeSite site;
    // Declared after site, so it is destroyed first, while the server it talks to still exists.
    mx::HttpClient client;
};

TEST_F(HttpClientTest, RepliesAndFailures) {
    // A result of -1 means any non-zero code. The status is that of the last response received:
    // 302 when a redirect is not followed, 0 when no response came at all.
    struct Case {
        const char* name;
        std::string method, url, body;
        uint32_t timeoutMs;
        int result;
        long status;
        std::string reply;
    } cases[] = {
        {"GET 200", "GET", site.url("/ok"), "", 0, 0, 200, "hello"},
        {"POST echoed", "POST", site.url("/echo"), "a=1&b=2", 0, 0, 200, "a=1&b=2"},
        {"404 with body", "GET", site.url("/missing"), "", 0, 0, 404, "not here"},
        {"three redirects ending on http", "GET", site.url("/r3"), "", 0, 0, 200, "hello"},
        {"eleven redirects", "GET", site.url("/c11"), "", 0, kCurlTooManyRedirects, 302, ""},
        {"file:// refused", "GET", "file:///etc/passwd", "", 0, kCurlUnsupportedProtocol, 0, ""},
        {"redirect to file:// refused", "GET", site.url("/tofile"), "", 0, kCurlUnsupportedProtocol,
         302, ""},
        {"silent route times out", "GET", site.url("/silent"), "", 300, kCurlTimedOut, 0, ""},
        {"17 MiB refused", "GET", site.url("/big"), "", 0, -1, 200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mx::HttpRequest req;
        req.method = c.method;
        req.url = c.url;
        req.body = c.body;
        req.timeoutMs = c.timeoutMs;
        mx::HttpResponse r = Complete(client, req);
        if (c.result >= 0)
            EXPECT_EQ(c.result, r.result) << r.errorText;
        else
            EXPECT_NE(0, r.result);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.reply, r.body);
    }
    // 16 MiB exactly is still taken.
    mx::HttpRequest req;
    req.url = site.url("/full");
    EXPECT_EQ((16u << 20), Complete(client, req).body.size());
}

TEST_F(HttpClientTest, CertificatesAreAlwaysChecked) {
    FakeSite self("self"), other("other");
    ASSERT_TRUE(self.running());
    ASSERT_TRUE(other.running());
    self.setRoutes(mx::Json::object());
    struct Case {
        const char* name;
        std::string url;
        std::string ca;
    } cases[] = {
        {"self-signed", self.url("/ok"), apptest::CertDir() + "/ca.pem"},
        {"wrong host", other.url("/ok"), apptest::CertDir() + "/ca.pem"},
        // The system's store does not know the test CA.
        {"no CA", site.url("/ok"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same client is used for all three cases, so a new CA file has to take effect with
        // the next request.
        client.setCaFile(c.ca);
        mx::HttpRequest req;
        req.url = c.url;
        // libcurl reports an unknown issuer and a host name that does not match with the same
        // code, 60.
        EXPECT_EQ(kCurlPeerFailedVerification, Complete(client, req).result);
    }
    // The handshake fails before any request is written, so the self-signed site has nothing to
    // list.
    EXPECT_TRUE(self.requests().empty());
}

TEST_F(HttpClientTest, BlockingFetchOnTheCallersThreadAndCancel) {
    mx::HttpRequest req;
    req.url = site.url("/ok");
    mx::HttpResponse r = client.fetch(req);
    EXPECT_EQ(0, r.result);
    EXPECT_EQ("hello", r.body);

    bool called = false;
    req.url = site.url("/silent");
    const auto id = client.start(req, [&](const mx::HttpResponse&) { called = true; });
    client.cancel(id);
    req.url = site.url("/ok");
    bool second = false;
    client.start(req, [&](const mx::HttpResponse&) { second = true; });
    EXPECT_TRUE(mx::RunLoop::main().runUntil([&] { return second; }, 5000));
    // The second reply shows that the loop delivers completions; the extra 50 ms would let one
    // posted by the cancel itself arrive.
    mx::RunLoop::main().runFor(50);
    EXPECT_FALSE(called);
}

TEST_F(HttpClientTest, NoSecretInTheLogInAnyEncoding) {
    testing::internal::CaptureStderr();
    // The paths lead through different ends of a request: success, an error status, a time-out,
    // too many redirects and a path without a route.
    for (const char* path : {"/ok", "/missing", "/silent", "/c11", "/nowhere"}) {
        mx::HttpRequest req;
        req.method = "POST";
        req.url = site.url(std::string(path) + "?loginPassword=pw-SECRET&x=%70w-SECRET");
        req.body = "password=pw-SECRET";
        req.headers = {"X-Token: pw-SECRET"};
        req.timeoutMs = 300;
        Complete(client, req);
    }
    mx::HttpRequest req;
    // A port where no server is expected, so that a failed connection is logged too.
    req.url = "https://127.0.0.1:1/?p=pw-SECRET";
    Complete(client, req);
    const std::string log = testing::internal::GetCapturedStderr();
    // Without this line an empty log would pass all the searches below.
    EXPECT_NE(std::string::npos, log.find("HttpClient:")) << log;
    for (const char* form : {"pw-SECRET", "pw%2DSECRET", "%70w-SECRET", "cHctU0VDUkVU", "SECRET"})
        EXPECT_EQ(std::string::npos, log.find(form)) << form << "\n" << log;
    // The site did get it, so the test is not vacuous.
    EXPECT_NE(std::string::npos, site.logText().find("pw-SECRET"));
}

}  // namespace
