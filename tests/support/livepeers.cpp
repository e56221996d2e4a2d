/*
 * Runs the outside servers and publishers of the live tests, each as a child process with its
 * configuration and logs in a temporary folder. LoopbackHost reserves a 127.0.0.N address, so
 * tests running side by side can use the same fixed ports. A Start stops the former process,
 * writes what the tool needs, launches it and, for servers, waits until a port opens. The fake
 * conference is then steered over one TCP connection that carries a JSON line each way, and
 * CJsonValue reads the replies by dotted path.
 */
#include "support/livepeers.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "support/fixtures.h"
#include "support/httppeers.h"

namespace mxtest {

namespace {
// The range of N in the 127.0.0.N hosts handed out, both ends included: 241 hosts.
constexpr int kHostLow = 10;
constexpr int kHostHigh = 250;
// Held by each process for the hosts it was given, as the port locks of FreePort.
const char kHostLockDir[] = "/tmp/mxtest-hosts";
// Ports every live peer may take on its host: HTTP, RTMP, the fake's control and balancer ports.
constexpr int kHostPorts[] = {80, 1935, 1940, 8090};
// Replies to "wait" come after its own time-out; this only catches a fake that hangs.
constexpr int kControlTimeoutSec = 120;

// Returns a bound socket that does not listen, which the caller must close, or -1 with the errno
// in *err. The errno is saved before close can change it.
int Bind(const std::string& host, int port, int* err) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    // As the peers bind: the closed connections of an earlier peer (TIME_WAIT for a minute)
    // do not make the host busy; a listener still does.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        *err = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

// The sockets are closed again at once, so the answer holds only for that moment; the lock taken
// by LoopbackHost keeps other test processes off the host afterwards.
bool PortsFree(const std::string& host) {
    for (int port : kHostPorts) {
        int err = 0;
        int fd = Bind(host, port, &err);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    return true;
}

}  // namespace

bool LivePeersAvailable(std::string* why) {
    int err = 0;
    // Host 254 lies above kHostHigh, so this probe never takes a port from a host that
    // LoopbackHost has given out.
    int fd = Bind("127.0.0.254", 80, &err);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (err == EADDRINUSE)
        return true;  // allowed; that one host is taken
    if (why)
        *why = std::string("live peers need the right to bind port 80 on 127.0.0.N: ") +
               std::strerror(err);
    return false;
}

std::string LoopbackHost() {
    // The process id is mixed in so that processes started within the same second try hosts in a
    // different order.
    static std::mt19937 rng(static_cast<unsigned>(::getpid()) * 2654435761u ^
                            static_cast<unsigned>(::time(nullptr)));
    std::uniform_int_distribution<int> pick(kHostLow, kHostHigh);
    // Picks may repeat, so 500 attempts do not promise that each of the 241 hosts is tried;
    // callers must handle "".
    for (int attempt = 0; attempt < 500; ++attempt) {
        const int n = pick(rng);
        // The lock comes before the port check: the other way round, two processes could both find
        // the ports free and take the same host.
        const int lock = LockAcrossProcesses(kHostLockDir, n);
        if (lock < 0)
            continue;
        const std::string host = "127.0.0." + std::to_string(n);
        if (PortsFree(host))
            return host;  // the lock stays held until the process exits
        ::close(lock);
    }
    return "";
}

// ---------------------------------------------------------------------------------------------

CJsonValue::CJsonValue(const std::string& text) : m_text(text) {
    // Text that does not parse leaves m_root empty. Lookups then find nothing, so a failed reply
    // reads as "", 0 or no events.
    cJSON* root = cJSON_Parse(text.c_str());
    if (root)
        m_root.reset(root, cJSON_Delete);
}

// Walks one dotted part at a time: "events.2.type" takes the member "events", its element 2, then
// that element's member "type". An empty path gives the root. The result points into this value's
// tree and must not outlive it. A key that itself contains a dot cannot be reached.
const cJSON* CJsonValue::Find(const std::string& path) const {
    const cJSON* cur = m_root.get();
    size_t pos = 0;
    while (cur && pos < path.size()) {
        size_t dot = path.find('.', pos);
        if (dot == std::string::npos)
            dot = path.size();
        const std::string part = path.substr(pos, dot - pos);
        // After the last part this lies past the end of the path and ends the loop.
        pos = dot + 1;
        if (cJSON_IsArray(cur)) {
            char* end = nullptr;
            long i = std::strtol(part.c_str(), &end, 10);
            // The whole part must be a number: "2" selects an element, while "2x" and an empty
            // part find nothing.
            cur =
                (end && *end == '\0' && !part.empty()) ? cJSON_GetArrayItem(cur, int(i)) : nullptr;
        } else if (cJSON_IsObject(cur)) {
            cur = cJSON_GetObjectItemCaseSensitive(cur, part.c_str());
        } else {
            cur = nullptr;
        }
    }
    return cur;
}

bool CJsonValue::Has(const std::string& path) const {
    return Find(path) != nullptr;
}

std::string CJsonValue::Str(const std::string& path) const {
    const cJSON* v = Find(path);
    // The cJSON type checks accept null, so a missing path gives "" just as a value of another
    // type does; Has tells the two apart.
    return cJSON_IsString(v) ? v->valuestring : "";
}

double CJsonValue::Num(const std::string& path) const {
    const cJSON* v = Find(path);
    if (cJSON_IsNumber(v))
        return v->valuedouble;
    // Booleans read as 1 or 0, so Set and Send accept an "ok" of true as well as a non-zero
    // number.
    if (cJSON_IsBool(v))
        return cJSON_IsTrue(v) ? 1 : 0;
    return 0;
}

std::string CJsonValue::Json(const std::string& path) const {
    const cJSON* v = Find(path);
    if (!v)
        return "";
    // The printed text is allocated by cJSON, so it is copied and then released with cJSON_free.
    char* text = cJSON_PrintUnformatted(v);
    std::string out = text ? text : "";
    cJSON_free(text);
    return out;
}

size_t CJsonValue::Size(const std::string& path) const {
    const cJSON* v = Find(path);
    return (cJSON_IsArray(v) || cJSON_IsObject(v)) ? size_t(cJSON_GetArraySize(v)) : 0;
}

// ---------------------------------------------------------------------------------------------

bool CFakeConference::Start(const std::string& host) {
    // A second Start first drops the former connection, process and folder.
    Stop();
    m_why.clear();
    m_host = host.empty() ? LoopbackHost() : host;
    if (m_host.empty()) {
        // Also what a process listening on one of these ports of every address causes.
        m_why = "no host 127.0.0.10-250 with ports 80, 1935, 1940 and 8090 free\n";
        return false;
    }
    m_dir = TempDir("fakeconf");
    const std::string tool = std::string(MORVEX_SOURCE_DIR) + "/tools/fake_conference.py";
    if (!m_proc.Start({"/usr/bin/python3", tool, "--host", m_host, "--control-port",
                       std::to_string(kControlPort), "--alb-port", std::to_string(kBalancerPort),
                       "--dir", m_dir},
                      m_dir + "/fake.log")) {
        m_why = std::string("could not start python3: ") + std::strerror(errno) + "\n";
        return false;
    }
    // The two waits run one after the other, so a fake that opens its ports slowly can hold the
    // test for up to 20 s.
    if (!WaitForPort(kControlPort, 10000, m_host.c_str()) ||
        !WaitForPort(1935, 10000, m_host.c_str())) {
        m_why = "the fake's ports on " + m_host + " did not open within 10 s\n";
        return false;
    }
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kControlPort);
    ::inet_pton(AF_INET, m_host.c_str(), &a.sin_addr);
    // With this limit a blocked recv fails after 120 s and Control returns an empty value instead
    // of hanging the test.
    timeval tv{kControlTimeoutSec, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(m_fd);
        // Marks the connection as absent, so Control returns at once and Stop does not close the
        // descriptor twice.
        m_fd = -1;
        return false;
    }
    return true;
}

// The process ends before its folder goes, because its log is written there. m_why is kept, so
// Output can still tell why a Start failed.
void CFakeConference::Stop() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    // Bytes left from the old connection would otherwise be taken for the first reply on the next
    // one.
    m_pending.clear();
    m_proc.Stop();
    if (!m_dir.empty())
        RunShell("rm -rf '" + m_dir + "'");
    m_dir.clear();
}

std::string CFakeConference::Output() const {
    return m_why + (m_dir.empty() ? std::string() : ReadWholeFile(m_dir + "/fake.log"));
}

// Sends one command and blocks for one reply line. The newline ends the command, so `json` must
// not contain a raw one. A missing connection, a failed send or a failed receive gives an empty
// value.
CJsonValue CFakeConference::Control(const std::string& json) {
    if (m_fd < 0)
        return CJsonValue();
    std::string line = json + "\n";
    size_t off = 0;
    // send may take only part of the line, so the rest is sent from `off`.
    while (off < line.size()) {
        ssize_t n = ::send(m_fd, line.data() + off, line.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            return CJsonValue();
        off += size_t(n);
    }
    for (;;) {
        // Looks at the kept bytes before reading: one recv may bring a reply in pieces or more
        // than one line, and what follows the newline stays for the next call.
        size_t nl = m_pending.find('\n');
        if (nl != std::string::npos) {
            std::string reply = m_pending.substr(0, nl);
            m_pending.erase(0, nl + 1);
            return CJsonValue(reply);
        }
        char buf[65536];
        ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        // 0 means that the fake closed the connection, a negative value an error or the time-out.
        if (n <= 0)
            return CJsonValue();
        m_pending.append(buf, size_t(n));
    }
}

// `knobs` is a list of JSON members without braces: "a":1 becomes {"cmd":"set","a":1}.
bool CFakeConference::Set(const std::string& knobs) {
    return Control("{\"cmd\":\"set\"," + knobs + "}").Num("ok") != 0;
}

// Each event is printed and parsed again, so it owns its tree and stays valid after the reply is
// gone.
static std::vector<CJsonValue> EventsOf(const CJsonValue& reply) {
    std::vector<CJsonValue> out;
    const size_t n = reply.Size("events");
    for (size_t i = 0; i < n; ++i) out.emplace_back(reply.Json("events." + std::to_string(i)));
    return out;
}

// `match` is pasted in as JSON, so it must be a complete JSON value.
std::vector<CJsonValue> CFakeConference::Events(const std::string& match, long since) {
    return EventsOf(Control("{\"cmd\":\"log\",\"match\":" + match +
                            ",\"since\":" + std::to_string(since) + "}"));
}

// The fake does the waiting and this call blocks until it replies. Keep timeoutMs below the 120000
// ms receive limit, or the socket gives up first and the result is empty.
std::vector<CJsonValue> CFakeConference::Wait(const std::string& match, size_t count,
                                              unsigned timeoutMs, long since) {
    return EventsOf(Control("{\"cmd\":\"wait\",\"match\":" + match + ",\"count\":" +
                            std::to_string(count) + ",\"timeout_ms\":" + std::to_string(timeoutMs) +
                            ",\"since\":" + std::to_string(since) + "}"));
}

// `conn` is pasted in as JSON too, so a string needs its own quotes.
bool CFakeConference::Send(const std::string& messagesJson, const std::string& conn) {
    return Control("{\"cmd\":\"send\",\"conn\":" + conn + ",\"messages\":" + messagesJson + "}")
               .Num("ok") != 0;
}

// Only the reply's "next" is used, not its events; a failed exchange gives 0.
long CFakeConference::NextSeq() {
    return long(Control("{\"cmd\":\"log\",\"match\":{\"seq\":-1}}").Num("next"));
}

// ---------------------------------------------------------------------------------------------

bool CNginxRtmp::Start(const std::string& host, int chunkSize, const std::vector<std::string>& apps,
                       const std::string& httpServer) {
    Stop();
    m_host = host.empty() ? LoopbackHost() : host;
    if (m_host.empty())
        return false;
    m_dir = TempDir("nginxrtmp");
    const std::string D = m_dir;
    std::string c;
    c += "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n";
    // Without daemon and master, nginx stays one foreground process, so the child that m_proc
    // holds is the one that serves, and stopping it frees the ports.
    c += "daemon off;\nmaster_process off;\nuser root;\nworker_processes 1;\n";
    c += "pid " + D + "/nginx.pid;\nerror_log " + D + "/error.log info;\n";
    c += "events { worker_connections 256; }\n";
    c += "rtmp {\n  server {\n    listen " + m_host + ":1935;\n    chunk_size " +
         std::to_string(chunkSize) + ";\n";
    // An entry is a name, optionally followed by a space and more directives: "conf1 record off;"
    // becomes application conf1 { live on; record off; }. An empty list gives a plain conf1.
    for (const auto& app : apps.empty() ? std::vector<std::string>{"conf1"} : apps) {
        const size_t sp = app.find(' ');
        c += "    application " + app.substr(0, sp) + " { live on;" +
             (sp == std::string::npos ? "" : app.substr(sp)) + " }\n";
    }
    c += "  }\n}\n";
    if (!httpServer.empty()) {
        c += "http {\n  access_log off;\n  default_type application/octet-stream;\n";
        // The temporary paths lie in the test's folder, so nginx does not depend on its built-in
        // ones being writable.
        c += "  client_body_temp_path " + D + "/body; proxy_temp_path " + D + "/proxy;\n";
        c += "  fastcgi_temp_path " + D + "/fcgi; uwsgi_temp_path " + D +
             "/uwsgi; scgi_temp_path " + D + "/scgi;\n";
        c += "  server {\n    listen " + m_host + ":80;\n" + httpServer + "\n  }\n}\n";
    }
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // nginx reads it.
    std::ofstream(D + "/nginx.conf") << c;
    return Launch();
}

// Shared by Start and Restart; needs nginx.conf in m_dir. The -e option sends errors from before
// the configuration is read to the same log. Only the RTMP port is waited for.
bool CNginxRtmp::Launch() {
    if (!m_proc.Start(
            {"nginx", "-c", m_dir + "/nginx.conf", "-p", m_dir, "-e", m_dir + "/error.log"},
            m_dir + "/stderr.log"))
        return false;
    return WaitForPort(1935, 10000, m_host.c_str());
}

// Keeps the folder, so Restart finds the configuration and WaitForLog can still read the log; the
// destructor removes it.
void CNginxRtmp::Stop() {
    m_proc.Stop();
}

CNginxRtmp::~CNginxRtmp() {
    Stop();
    if (!m_dir.empty())
        RunShell("rm -rf '" + m_dir + "'");
}

// Reads the whole log about every 20 ms, and at least once even with a time-out of 0. Nginx
// appends to its log, so text from before a Restart matches too.
bool CNginxRtmp::WaitForLog(const std::string& text, unsigned timeoutMs) const {
    for (unsigned waited = 0;; waited += 20) {
        if (ReadWholeFile(m_dir + "/error.log").find(text) != std::string::npos)
            return true;
        if (waited >= timeoutMs)
            return false;
        ::usleep(20000);
    }
}

// Keeps host and configuration; false when Start has not yet made a folder.
bool CNginxRtmp::Restart() {
    m_proc.Stop();
    return !m_dir.empty() && Launch();
}

// ---------------------------------------------------------------------------------------------

bool CFfmpegPublisher::Start(const std::string& file, const std::string& url,
                             const std::string& name, const std::vector<std::string>& extra,
                             bool realTime) {
    Stop();
    m_dir = TempDir("ffpub");
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "warning"};
    // -re paces the reading of the input, so it has to stand before -i.
    if (realTime)
        argv.push_back("-re");
    argv.insert(argv.end(), {"-i", file, "-c", "copy"});
    // `extra` comes after the input and before the output address, so ffmpeg applies it to the
    // output.
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"-f", "flv", "-rtmp_playpath", name, url});
    return m_proc.Start(argv, m_dir + "/ffmpeg.log");
}

// A negative status means that no exit was seen in time, and the process is then stopped. The
// folder stays, so Log can still be read.
int CFfmpegPublisher::Wait(unsigned timeoutMs) {
    int status = m_proc.WaitExit(timeoutMs);
    if (status < 0)
        m_proc.Stop();
    return status;
}

// Removes the log with the folder, so read Log first.
void CFfmpegPublisher::Stop() {
    m_proc.Stop();
    if (!m_dir.empty())
        RunShell("rm -rf '" + m_dir + "'");
    m_dir.clear();
}

std::string CFfmpegPublisher::Log() const {
    return ReadWholeFile(m_dir + "/ffmpeg.log");
}

// ---------------------------------------------------------------------------------------------

bool CLiveWeb::Start(const std::string& host, int port) {
    Stop();
    m_host = host;
    m_port = port;
    m_dir = TempDir("liveweb");
    const std::string D = m_dir;
    // Makes the web root and its slow folder; files put under www are served from then on.
    RunShell("mkdir -p '" + D + "/www/slow'");
    std::string c = "daemon off;\nmaster_process off;\nuser root;\nworker_processes 1;\n";
    c += "pid " + D + "/nginx.pid;\nerror_log " + D + "/error.log info;\n";
    c += "events { worker_connections 256; }\n";
    c += "http {\n  default_type application/octet-stream;\n";
    // Requests depends on this format: a line is the request address, a space and the status, as
    // in "/a.xml 200".
    c += "  log_format uri '$request_uri $status';\n  access_log " + D + "/access.log uri;\n";
    c += "  client_body_temp_path " + D + "/body; proxy_temp_path " + D + "/proxy;\n";
    c += "  fastcgi_temp_path " + D + "/fcgi; uwsgi_temp_path " + D + "/uwsgi; scgi_temp_path " +
         D + "/scgi;\n";
    // The limit is 16 KiB a second for a response, so 64 KiB from /slow/ takes about 4 s.
    c += "  server {\n    listen " + host + ":" + std::to_string(port) + ";\n    root " + D +
         "/www;\n    location /slow/ { limit_rate 16k; }\n  }\n}\n";
    std::ofstream(D + "/nginx.conf") << c;
    if (!m_proc.Start({"nginx", "-c", D + "/nginx.conf", "-p", D, "-e", D + "/error.log"},
                      D + "/stderr.log"))
        return false;
    return WaitForPort(port, 10000, m_host.c_str());
}

// The space after `uri` makes the match exact: "/a" does not count "/a.xml" or "/a?x=1". Nginx
// logs a request when it ends, so a download still running is not counted.
size_t CLiveWeb::Requests(const std::string& uri) const {
    std::istringstream log(ReadWholeFile(m_dir + "/access.log"));
    size_t n = 0;
    for (std::string line; std::getline(log, line);) n += line.rfind(uri + " ", 0) == 0;
    return n;
}

// Leaves the folder in place, so Requests still works on a stopped server.
void CLiveWeb::Stop() {
    m_proc.Stop();
}

CLiveWeb::~CLiveWeb() {
    Stop();
    if (!m_dir.empty())
        RunShell("rm -rf '" + m_dir + "'");
}

}  // namespace mxtest
