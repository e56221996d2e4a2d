// What the application layer's tests share: a Documents folder per process, the test
// certificates and the fake site. Test thread (the main loop's) only.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/kit/text/json.h"
#include "support/fixtures.h"
#include "support/peer.h"

namespace apptest {

// The folder standing for the application's home in this test process.
std::string HomeDir();

// The layer's pictures drawn by tools/make_app_resources.py, once per build tree.
std::string ResourcesDir();

// R7 (tools/make_app_recording.py), made once per build tree, and beside it "frames.rgb",
// ffmpeg's rgb24 decode of its pictures. "" on failure.
std::string R7Dir();

// The certificates made with the openssl command once per build tree: "ca.pem", "site.pem" /
// "site.key" (SAN IP:127.0.0.1, DNS:localhost, signed by the CA), "self.pem" / "self.key"
// (self-signed), "other.pem" / "other.key" (the CA's, for another name). "" on failure.
std::string CertDir();

// tests/support/fakesite.py on 127.0.0.1, one port for TLS and plain HTTP.
class FakeSite {
public:
    // cert: "site", "self", "other".
    explicit FakeSite(const std::string& cert = "site");
    ~FakeSite();
    FakeSite(const FakeSite&) = delete;
    FakeSite& operator=(const FakeSite&) = delete;

    bool running() const { return m_up; }
    int port() const { return m_port; }
    // "https://127.0.0.1:PORT" or "http://..." followed by path.
    std::string url(const std::string& path, bool tls = true) const;
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(m_port); }
    // Replaces the routes ({"/path": {...}} as JSON text); read again at every request.
    void setRoutes(const mx::Json& routes);
    // The requests seen so far, one JSON object each.
    std::vector<mx::Json> requests() const;
    std::string logText() const;

private:
    std::string m_dir;
    std::string m_script;
    std::string m_log;
    int m_port = 0;
    bool m_up = false;
    mxtest::CPeerProcess m_proc;
};

}  // namespace apptest
