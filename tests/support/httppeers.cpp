/*
 * Starts HTTP servers, proxies and SOCKS servers on loopback for tests to talk to. Each Start sets
 * up a folder and a port, writes a config or script there, launches the process and waits on the
 * port. Prepare does the setup for the peers derived from CFolderPeer here, while CNginx keeps its
 * launch apart in Restart, to come back on the same folder and port. NginxConfig serves both
 * CNginx and NginxCaptureCommand, whose server lives for one shell command.
 */
#include "support/httppeers.h"

#include <signal.h>

#include <fstream>
#include <sstream>

#include "support/fixtures.h"

namespace mxtest {

// The process goes first because it may still be writing to the folder. Clearing m_dir makes a
// second Stop harmless: the rm is skipped when there is no folder.
void CFolderPeer::Stop() {
    m_proc.Stop();
    if (!m_dir.empty())
        RunShell("rm -rf '" + m_dir + "'");
    m_dir.clear();
}

// Stop has to come first: it needs the old m_dir to remove that folder, and the next line
// overwrites it.
void CFolderPeer::Prepare(const std::string& tag) {
    Stop();
    m_dir = TempDir(tag);
    m_port = FreePort();
}

std::string HttpWebRoot() {
    // Here $OUT is a folder, renamed into place as a whole. big.bin holds 10 MiB of random bytes
    // that differ each time the fixture is made, so compare a download with the file itself.
    return MakeFixture("http_webroot",
                       "mkdir -p \"$OUT\" && head -c 10485760 /dev/urandom > \"$OUT/big.bin\" && "
                       "printf '<index>hello</index>\\n' > \"$OUT/index.xml\"");
}

namespace {
// POST echoes the body. A GET under /badrange claims bytes 0-9 whatever range was asked for; other
// GETs announce 1000 bytes, send 10 and close, with /stall holding the connection for 60 seconds
// before that. Both methods append one "x" to the count file.
const char kPythonPeer[] = R"(
import http.server, sys, os, time
d = sys.argv[2]
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def count(self):
        with open(os.path.join(d, "count"), "a") as f: f.write("x")
    def do_POST(self):
        self.count()
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n)
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_GET(self):
        self.count()
        if self.path.startswith("/badrange"):
            self.send_response(206 if self.headers.get("Range") else 200)
            self.send_header("Content-Range", "bytes 0-9/10")
            self.send_header("Accept-Ranges", "bytes")
            self.send_header("Content-Length", "10")
            self.end_headers()
            self.wfile.write(b"0123456789")
            return
        self.send_response(200)
        self.send_header("Content-Length", "1000")
        self.end_headers()
        self.wfile.write(b"0123456789")
        self.wfile.flush()
        if self.path.startswith("/stall"): time.sleep(60)
        self.close_connection = True
    def log_message(self, *a): pass
class S(http.server.ThreadingHTTPServer):
    daemon_threads = True
S(("127.0.0.1", int(sys.argv[1])), H).serve_forever()
)";
}  // namespace

bool CPythonHttpPeer::Start() {
    Prepare("pypeer");
    std::ofstream(m_dir + "/peer.py") << kPythonPeer;
    if (!m_proc.Start({"python3", m_dir + "/peer.py", std::to_string(m_port), m_dir}))
        return false;
    return WaitForPort(m_port);
}

// One byte per request, so the size is the count; before the first request there is no file and
// the result is 0.
size_t CPythonHttpPeer::Count() const {
    return ReadWholeFile(m_dir + "/count").size();
}

bool CSquid::Start(bool digest) {
    Prepare("squid");
    const std::string D = m_dir;
    std::ofstream conf(D + "/squid.conf");
    conf << "http_port 127.0.0.1:" << m_port << "\n"
         << "pid_filename " << D << "/squid.pid\ncache_log " << D << "/cache.log\naccess_log " << D
         << "/access.log\ncoredump_dir " << D << "\ncache deny all\nshutdown_lifetime 0 seconds\n";
    if (digest) {
        conf << "auth_param digest program /usr/lib/squid/digest_file_auth " << D << "/digest.pw\n"
             << "auth_param digest realm corp\n";
    } else {
        conf << "auth_param basic program /usr/lib/squid/basic_ncsa_auth " << D << "/basic.pw\n"
             << "auth_param basic realm corp\n";
    }
    // Squid takes the first http_access line that matches, so the order matters: local clients
    // with a valid login pass, and the rest reach the deny.
    conf << "acl authed proxy_auth REQUIRED\nhttp_access allow localhost authed\nhttp_access deny "
            "all\n";
    // Flushes the config to disk before squid reads it.
    conf.close();
    std::ofstream(D + "/digest.pw") << "alice:s3cret\n";
    // Start fails here when htpasswd is missing or the chown is refused; giving files to another
    // account normally takes root. This runs in digest mode as well.
    if (RunShell("htpasswd -bc '" + D +
                 "/basic.pw' alice s3cret >/dev/null 2>&1 && chown -R proxy '" + D + "'") != 0)
        return false;
    // -N keeps squid in the foreground, so the process held by m_proc is the proxy itself.
    if (!m_proc.Start({"squid", "-N", "-f", D + "/squid.conf"}, D + "/stderr.log"))
        return false;
    return WaitForPort(m_port, 20000);
}

bool CTinyproxy::Start(int connectPort) {
    Prepare("tinyproxy");
    // The config below has tinyproxy run as nobody, which must be able to create files in this
    // folder.
    RunShell("chmod 777 '" + m_dir + "'");
    std::ofstream conf(m_dir + "/tinyproxy.conf");
    // ConnectPort limits CONNECT to the one port given; tunnels to other ports are refused.
    conf << "User nobody\nGroup nogroup\nPort " << m_port << "\nListen 127.0.0.1\nTimeout 60\n"
         << "PidFile \"" << m_dir << "/tinyproxy.pid\"\nLogFile \"" << m_dir << "/tinyproxy.log\"\n"
         << "Allow 127.0.0.1\nBasicAuth alice s3cret\nConnectPort " << connectPort << "\n";
    conf.close();
    if (!m_proc.Start({"tinyproxy", "-d", "-c", m_dir + "/tinyproxy.conf"}, m_dir + "/stderr.log"))
        return false;
    return WaitForPort(m_port, 10000);
}

bool CDante::Start() {
    Prepare("dante");
    std::ofstream conf(m_dir + "/danted.conf");
    // Dante checks twice: "client pass" admits the connection, "socks pass" the request made over
    // it. Only connect is listed, so other SOCKS commands are refused.
    conf << "logoutput: " << m_dir << "/danted.log\ninternal: 127.0.0.1 port = " << m_port
         << "\nexternal: 127.0.0.1\nsocksmethod: none\nclientmethod: none\nuser.privileged: root\n"
         << "user.unprivileged: nobody\nclient pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n}\n"
         << "socks pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  command: connect\n}\n";
    conf.close();
    if (!m_proc.Start({"danted", "-f", m_dir + "/danted.conf", "-p", m_dir + "/danted.pid"},
                      m_dir + "/stderr.log"))
        return false;
    return WaitForPort(m_port, 10000);
}

namespace {
// Sends its handshake replies one byte every 10 ms, so a client has to put them together from
// short reads. It contacts no target: the HELLO after the handshake comes from the stub, whatever
// address was requested.
const char kSocksStub[] = R"(
import socket, sys, time, threading
v4 = sys.argv[2] == "4"
srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", int(sys.argv[1]))); srv.listen(8)
def slow(c, data):
    for b in data:
        c.sendall(bytes([b])); time.sleep(0.01)
def serve(c):
    try:
        if v4:
            req = c.recv(64)
            if not req: return
            slow(c, b"\x00\x5a" + req[2:4] + req[4:8])
        else:
            if not c.recv(3): return
            slow(c, b"\x05\x00")
            c.recv(300)
            slow(c, b"\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50")
        c.sendall(b"HELLO")
        time.sleep(5)
    finally:
        c.close()
while True:
    c, _ = srv.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)";
}  // namespace

bool CSocksStub::Start(bool socks4) {
    Prepare("socksstub");
    std::ofstream(m_dir + "/stub.py") << kSocksStub;
    if (!m_proc.Start({"python3", m_dir + "/stub.py", std::to_string(m_port), socks4 ? "4" : "5"}))
        return false;
    return WaitForPort(m_port);
}

// A file that cannot be opened gives "", the same as an empty one.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string NginxConfig(int port, const std::string& dir, const std::string& webroot,
                        const std::string& extra) {
    const std::string W = webroot;
    std::string c;
    // One process in the foreground: the pid the caller launched is the one that serves, and
    // ending it ends the server.
    c += "daemon off;\nmaster_process off;\nuser root;\nworker_processes 1;\n";
    c += "pid " + dir + "/nginx.pid;\nerror_log " + dir + "/error.log;\n";
    c += "events { worker_connections 256; }\n";
    c += "http {\n  access_log off;\n  default_type application/octet-stream;\n";
    c += "  client_body_temp_path " + dir + "/body; proxy_temp_path " + dir + "/proxy;\n";
    c += "  fastcgi_temp_path " + dir + "/fcgi; uwsgi_temp_path " + dir +
         "/uwsgi; scgi_temp_path " + dir + "/scgi;\n";
    c += "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n";
    c += "    location /files/ { alias " + W + "/; }\n";
    // sub_filter may change the length, so nginx drops Content-Length and sends the body chunked.
    // The pattern is there to match nothing and leave the bytes alone.
    c += "    location /chunked/ { alias " + W +
         "/; sub_filter_types *; sub_filter NOMATCH x; output_buffers 4 1k; }\n";
    // With chunking off as well, only the closing of the connection marks the end of the body.
    c += "    location /close/ { alias " + W +
         "/; sub_filter_types *; sub_filter NOMATCH x; chunked_transfer_encoding off; }\n";
    c += "    location /auth/ { alias " + W + "/; auth_basic \"corp\"; auth_basic_user_file " +
         dir + "/basic.pw; }\n";
    // At 32 KiB per second the 10 MiB big.bin would take about 320 seconds, long enough to
    // interrupt.
    c += "    location /slow/ { alias " + W + "/; limit_rate 32k; }\n";
    c += "    location = /r301 { return 301 /files/index.xml; }\n";
    c += "    location = /r302rel { absolute_redirect off; return 302 /files/index.xml; }\n";
    // No leading slash: the client has to resolve the target against the request path, which gives
    // /files/index.xml.
    c += "    location = /r302relative { absolute_redirect off; return 302 files/index.xml; }\n";
    c += "    location = /r307 { return 307 /files/index.xml; }\n";
    c += "    location = /loop { return 302 /loop; }\n";
    c += "    location = /nolen204 { return 204; }\n";
    // Lands inside the server block, so it may hold location blocks and other directives allowed
    // there.
    c += extra;
    c += "  }\n}\n";
    return c;
}

bool CNginx::Start(const std::string& webroot, const std::string& extra) {
    Stop();
    m_dir = TempDir("nginx");
    if (m_dir.empty())
        return false;
    m_port = FreePort();
    {
        // The block closes the file, and so flushes it, before nginx is launched.
        std::ofstream conf(m_dir + "/nginx.conf");
        conf << NginxConfig(m_port, m_dir, webroot, extra);
    }
    if (RunShell("htpasswd -bc '" + m_dir + "/basic.pw' alice s3cret >/dev/null 2>&1") != 0)
        return false;
    return Restart();
}

// SIGKILL cuts transfers off at once, with no orderly shutdown. Folder and port are kept, so
// Restart can bring the server back at the same address.
void CNginx::Kill() {
    if (m_proc.Running())
        kill(m_proc.Pid(), SIGKILL);
    m_proc.Stop();
}

// Needs an earlier Start; after Stop the folder is gone and this returns false.
bool CNginx::Restart() {
    if (m_dir.empty())
        return false;
    if (!m_proc.Start({"nginx", "-c", m_dir + "/nginx.conf", "-p", m_dir}, m_dir + "/stderr.log"))
        return false;
    return WaitForPort(m_port);
}

void CNginx::Stop() {
    m_proc.Stop();
    if (!m_dir.empty())
        RunShell("rm -rf '" + m_dir + "'");
    m_dir.clear();
}

// Only builds the command text and writes the config; nginx starts when the text is run. That run
// also deletes the config folder, so the text works once. `body` must contain a slash:
// /tmp/w/a.bin gives root /tmp/w and name a.bin.
std::string NginxCaptureCommand(const std::string& body) {
    // The body's folder is the web root; the port is picked here, the server lives only
    // as long as the command.
    std::string root = body.substr(0, body.rfind('/'));
    std::string name = body.substr(body.rfind('/') + 1);
    int port = FreePort();
    std::string dir = TempDir("nginxcap");
    {
        std::ofstream conf(dir + "/nginx.conf");
        conf << NginxConfig(port, dir, root, "");
    }
    std::string p = std::to_string(port);
    // The loop polls up to 100 times, 0.05 s apart, until the server answers; even an error page
    // counts. -i and --raw keep the headers and chunk framing in $OUT. rc is saved because the
    // cleanup would overwrite $?, and curl's result must decide the exit status.
    return "nginx -c " + dir + "/nginx.conf -p " + dir + " 2>" + dir +
           "/stderr.log & pid=$!; "
           "for i in $(seq 100); do curl -s -o /dev/null http://127.0.0.1:" +
           p +
           "/ && break; sleep 0.05; done; "
           "curl -s -i --raw -H 'Accept-Encoding: identity' http://127.0.0.1:" +
           p + "/chunked/" + name + " > \"$OUT\"; rc=$?; kill $pid; wait $pid; rm -rf " + dir +
           "; exit $rc";
}

}  // namespace mxtest
