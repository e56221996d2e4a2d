// HTTP peers for the HTTP client tests: nginx with the locations they need, on a free port
// under a temporary folder. Used from the test's own thread only.
#pragma once

#include <string>

#include "support/peer.h"

namespace mxtest {

class CNginx {
public:
    CNginx() = default;
    ~CNginx() { Stop(); }
    CNginx(const CNginx&) = delete;
    CNginx& operator=(const CNginx&) = delete;

    // Serves `webroot` under /files/ (lengths, ranges, 416), /chunked/ (chunked, answers a
    // Range with 200), /close/ (no length, then close), /auth/ (Basic "alice"/"s3cret"),
    // /slow/ (32 KiB/s), plus /r301, /r302rel, /r307, /loop, /nolen204. `extra` is added
    // inside the server block.
    bool Start(const std::string& webroot, const std::string& extra = "");
    void Stop();
    // SIGKILL, as a crash would: folder, port and configuration stay for Restart.
    void Kill();
    // Starts the same configuration again on the same port.
    bool Restart();
    int Port() const { return m_port; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    const std::string& Dir() const { return m_dir; }

private:
    CPeerProcess m_proc;
    std::string m_dir;
    int m_port = 0;
};

// A small HTTP/1.1 peer in python: POST echoes its body; GET /drop announces 1000 bytes, sends
// 10 and closes; GET /stall announces 1000 bytes, sends 10 and goes silent (no Accept-Ranges
// for either); GET /badrange answers a Range with a 206 whose Content-Range starts at 0.
// Every accepted request is counted (Count()).
// An outside server run from a temporary folder on a free port; stopped and its folder
// removed with the object.
class CFolderPeer {
public:
    CFolderPeer() = default;
    ~CFolderPeer() { Stop(); }
    CFolderPeer(const CFolderPeer&) = delete;
    CFolderPeer& operator=(const CFolderPeer&) = delete;
    void Stop();
    int Port() const { return m_port; }

protected:
    // A fresh folder (with `tag` in its name) and port for the next start.
    void Prepare(const std::string& tag);

    CPeerProcess m_proc;
    std::string m_dir;
    int m_port = 0;
};

class CPythonHttpPeer : public CFolderPeer {
public:
    bool Start();
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    size_t Count() const;
};

// squid on a free port with Basic or Digest proxy authentication for alice / s3cret (realm
// "corp"); CONNECT is allowed to every port.
class CSquid : public CFolderPeer {
public:
    bool Start(bool digest);
};

// tinyproxy on a free port with Basic authentication for alice / s3cret; it answers 407 as
// HTTP/1.0 with close and no length.
class CTinyproxy : public CFolderPeer {
public:
    bool Start(int connectPort);
};

// dante on a free port: SOCKS4 and SOCKS5 without authentication, to any loopback target.
class CDante : public CFolderPeer {
public:
    bool Start();
};

// A SOCKS stub in python that writes each reply one byte at a time, then sends "HELLO" right
// behind the connect reply, as a server that speaks first would. `socks4` picks the version.
class CSocksStub : public CFolderPeer {
public:
    bool Start(bool socks4);
};

// The web root of the HTTP tests (made once per build tree): big.bin (10 MiB of random bytes)
// and index.xml ("<index>hello</index>\n").
std::string HttpWebRoot();
// The whole content of a file ("" when it cannot be read).
std::string ReadWholeFile(const std::string& path);

// The nginx configuration text for port, state folder and web root (shared with the capture).
std::string NginxConfig(int port, const std::string& dir, const std::string& webroot,
                        const std::string& extra);

// A shell command for MakeFixture that serves the file `body` from nginx's /chunked/ location
// and writes the raw response (status line, headers, chunk framing) to "$OUT".
std::string NginxCaptureCommand(const std::string& body);

}  // namespace mxtest
