// Our HTTP server (one network thread, connection events on it) beside nginx (one worker)
// answering the same bytes (`return 200` for the short body, a cached file sent without
// sendfile and without tcp_nopush for the long one, as our server writes from memory), both
// loaded by wrk -t2 -d10s with a 13-byte and a 64 KiB body: with 64 clients, and with 200
// clients while 10,000 idle connections (opened by a child process before the load, closed
// after it) are held. Each repetition loads both in turn (the order alternating between
// repetitions), so that each ratio compares two runs seconds apart on the same machine load.
// wrk's failed and timed-out requests are counted (errors) rather than ending the run. The load
// starts once the server has accepted all the idle connections (settle_ms: how long that took).
// Our answers carry the header fields nginx sent (its Connection field on every answer, as nginx
// writes it), so both put the same header bytes on the wire; each run reports them
// (header_bytes), requests/s, p99, and the server's CPU per request (its network thread, or
// nginx's worker), then ours as ratios to nginx's of the same repetition.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/loop/acereactorselect.h"
#include "base/thread/threadmgr.h"
#include "base/util/util.h"
#include "net/http/httpacceptor.h"
#include "net/http/httpapi.h"
#include "net/socket/netaddress.h"

namespace {

constexpr const char* kWrkSeconds = "10s";

int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

std::string Body(size_t n) {
    return n == 13 ? "Hello, world!" : std::string(n, 'B');
}

// Runs wrk with `clients` connections against url; requests/s, p99 in milliseconds and the
// requests that failed or timed out (wrk's own 2 s time-out). False when nothing was answered.
bool RunWrk(const std::string& url, int clients, double& rps, double& p99, double& errors) {
    const std::string cmd = "wrk -t2 -c" + std::to_string(clients) + " -d" + kWrkSeconds +
                            " --latency " + url + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return false;
    std::string out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof(buf), p)) out.append(buf, n);
    pclose(p);
    rps = p99 = errors = 0;
    size_t at = out.find("Requests/sec:");
    if (at != std::string::npos)
        rps = atof(out.c_str() + at + 13);
    at = out.find(" 99% ");
    if (at != std::string::npos) {
        double v = atof(out.c_str() + at + 5);
        const std::string unit = out.substr(out.find_first_not_of(" 0123456789.", at + 5), 2);
        p99 = unit == "us" ? v / 1000 : unit == "s\n" || unit[0] == 's' ? v * 1000 : v;
    }
    at = out.find("Socket errors:");
    if (at != std::string::npos) {
        int connect = 0, read = 0, write = 0, timeout = 0;
        sscanf(out.c_str() + at, "Socket errors: connect %d, read %d, write %d, timeout %d",
               &connect, &read, &write, &timeout);
        errors += connect + read + write + timeout;
    }
    at = out.find("Non-2xx or 3xx responses:");
    if (at != std::string::npos)
        errors += atof(out.c_str() + at + 26);
    if (errors > 0 || rps <= 0)
        fprintf(stderr, "%s\n", out.c_str());
    return rps > 0;
}

// One answer's head (status line and header fields, blank line included).
std::string Head(const std::string& url) {
    FILE* p = popen(("curl -s -i " + url + " 2>/dev/null").c_str(), "r");
    if (!p)
        return std::string();
    std::string out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof(buf), p)) out.append(buf, n);
    pclose(p);
    const size_t end = out.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : out.substr(0, end + 4);
}

// The head's header fields other than those each answer writes itself.
std::vector<std::pair<std::string, std::string>> HeadFields(const std::string& head) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
        const size_t end = head.find("\r\n", at + 2);
        if (end == std::string::npos)
            break;
        const std::string line = head.substr(at + 2, end - at - 2);
        at = end;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = line.substr(0, colon);
        size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        if (strcasecmp(name.c_str(), "Content-Length") && strcasecmp(name.c_str(), "Date"))
            out.emplace_back(name, line.substr(v));
    }
    return out;
}

// CPU seconds (user and system) of one thread or process from its /proc stat file.
double ProcCpuSeconds(const std::string& statPath) {
    std::ifstream in(statPath);
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    double ticks = 0;
    for (int i = 3; fields >> f && i <= 15; ++i)
        if (i == 14 || i == 15)
            ticks += atof(f.c_str());  // utime, stime
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// nginx with one worker answering `size` bytes at /body.
struct CNginx {
    std::string dir;
    pid_t pid = -1;
    int port = 0;
    std::string url;

    explicit CNginx(size_t size) {
        char tmpl[] = "/tmp/mxbench-nginx-XXXXXX";
        dir = mkdtemp(tmpl);
        chmod(dir.c_str(), 0755);  // nginx's workers drop to another user
        port = FreePort();
        {
            std::ofstream conf(dir + "/nginx.conf");
            // Room for the idle connections beside wrk's.
            conf << "daemon off; worker_processes 1; worker_rlimit_nofile 20000; pid " << dir
                 << "/nginx.pid; error_log " << dir
                 << "/error.log;\nevents { worker_connections 12000; }\n"
                 << "http { access_log off; sendfile off; tcp_nopush off; keepalive_requests "
                    "1000000;\n"
                 << "open_file_cache max=16 inactive=60s;\n"
                 << "client_body_temp_path " << dir << "/cb; proxy_temp_path " << dir
                 << "/pt; fastcgi_temp_path " << dir << "/ft; uwsgi_temp_path " << dir
                 << "/ut; scgi_temp_path " << dir << "/st;\n"
                 << "server_tokens off;\n"
                 << "server { listen 127.0.0.1:" << port << "; location = /body { "
                 << "default_type text/plain; ";
            // A short body from memory; a long one (nginx's parameters stop at 4 KiB) from a
            // file its cache keeps open, read into its buffers and written as ours is.
            if (size <= 1024)
                conf << "return 200 \"" << Body(size) << "\"; } } }\n";
            else
                conf << "root " << dir << "; } } }\n";
        }
        if (size > 1024) {
            std::ofstream(dir + "/body") << Body(size);
        }
        pid = fork();
        if (pid == 0) {
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execlp("nginx", "nginx", "-c", (dir + "/nginx.conf").c_str(), "-p", dir.c_str(),
                   nullptr);
            _exit(127);
        }
        usleep(500000);
        url = "http://127.0.0.1:" + std::to_string(port) + "/body";
    }
    ~CNginx() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        std::system(("rm -rf '" + dir + "'").c_str());
    }
    // The worker's stat file (the master's only child).
    std::string WorkerStat() const {
        std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
        pid_t worker = 0;
        in >> worker;
        return worker > 0 ? "/proc/" + std::to_string(worker) + "/stat" : std::string();
    }
};

// Answers every request with the same body, on the network thread.
struct CBodyApp : IHttpAcceptorSink, ITransportSink {
    std::string body;
    std::vector<std::pair<std::string, std::string>> fields;  // set once per connection
    std::string connection;  // set on every answer: each request's own decision clears it
    std::mutex lock;
    std::set<CSmartPointer<IHttpServer>> servers;  // guarded by lock
    std::atomic<pid_t> networkTid{0};

    void OnHttpServerConnect(IHttpServer* server, CDataPackage*) override {
        networkTid = static_cast<pid_t>(syscall(SYS_gettid));
        {
            std::lock_guard<std::mutex> g(lock);
            servers.insert(server);
        }
        // Set once: a connection's response fields stay for its later answers, and setting one
        // again appends to it. The date is the connection's first (same length as nginx's).
        for (const auto& f : fields) server->SetOrAddResponseHeader(f.first, f.second);
        server->SetOrAddResponseHeader("Date", HttpDate());
        server->OpenWithSink(this);
    }
    void OnWebSocketConnect(ITransport*) override {}
    void OnReceive(CDataPackage&, ITransport* transport) override {
        IHttpServer* server = static_cast<IHttpServer*>(transport);
        if (!connection.empty())
            server->SetOrAddResponseHeader("Connection", connection);
        CDataPackage pkg(static_cast<uint32_t>(body.size()), body.data(), CDataPackage::DONT_DELETE,
                         static_cast<uint32_t>(body.size()));
        server->SendData(pkg);
    }
    // The current time as an HTTP date.
    static std::string HttpDate() {
        const time_t now = time(nullptr);
        char buf[64];
        tm t;
        gmtime_r(&now, &t);
        strftime(buf, sizeof(buf), "%a, %d %b %Y %H:%M:%S GMT", &t);
        return buf;
    }
    void OnSend(ITransport*) override {}
    void OnDisconnect(int, ITransport* transport) override {
        std::lock_guard<std::mutex> g(lock);
        servers.erase(static_cast<IHttpServer*>(transport));
    }
};

// Idle connections to 127.0.0.1:port held by a child process (its own descriptor limit) from
// Start until Stop.
class CIdleHolder {
public:
    ~CIdleHolder() { Stop(); }
    bool Start(int port, int count) {
        static const char* const kScript =
            "import resource, socket, sys\n"
            "soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)\n"
            "resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))\n"
            "s = [socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
            "     for _ in range(int(sys.argv[2]))]\n"
            "sys.stdout.write('ready\\n'); sys.stdout.flush()\n"
            "sys.stdin.read()\n";
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return false;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execlp("python3", "python3", "-c", kScript, std::to_string(port).c_str(),
                   std::to_string(count).c_str(), nullptr);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_toChild = in[1];
        char line[16] = {};
        const ssize_t n = read(out[0], line, sizeof line - 1);
        close(out[0]);
        return n > 0 && std::string(line).rfind("ready", 0) == 0;
    }
    void Stop() {
        if (m_toChild >= 0)
            close(m_toChild);
        m_toChild = -1;
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_toChild = -1;
};

struct CLoad {
    double rps = 0, p99 = 0, errors = 0, cpuPerRequest = 0, settleMs = 0, longestTurnMs = 0;
};

// The longest loop turn of our network threads since the last call.
uint32_t LongestTurnMs() {
    std::vector<CThreadWrapper*> nets;
    CThreadManager::Instance()->GetNetworkThreadList(nets);
    uint32_t worst = 0;
    for (CThreadWrapper* net : nets)
        worst = std::max(worst,
                         static_cast<CACEReactorSelect*>(net->GetReactor())->TakeLongestTurnMs());
    return worst;
}

// Connections waiting in the accept queue of the listener on 127.0.0.1:port (ss's Recv-Q of a
// listening socket), -1 when ss cannot tell.
int AcceptBacklog(int port) {
    const std::string cmd = "ss -Hltn 'sport = :" + std::to_string(port) + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    char line[512] = {};
    int backlog = -1;
    if (fgets(line, sizeof line, p)) {
        char state[32] = {};
        if (sscanf(line, "%31s %d", state, &backlog) != 2)
            backlog = -1;
    }
    pclose(p);
    return backlog;
}

// Waits until the server has taken every held connection out of its accept queue (up to 30 s):
// the load is to meet connections held, not a server still accepting them. Milliseconds waited.
double WaitAccepted(int port) {
    const uint32_t start = get_tick_count();
    int empty = 0;
    while (empty < 3 && get_tick_count() - start < 30000) {
        const int backlog = AcceptBacklog(port);
        if (backlog < 0)
            break;
        empty = backlog == 0 ? empty + 1 : 0;
        usleep(20000);
    }
    return get_tick_count() - start;
}

// wrk against url while `idle` connections are held; the CPU that `statPath` (a thread's or
// process's stat file) used meanwhile, per request.
bool Load(const std::string& url, int port, int clients, int idle, const std::string& statPath,
          CLoad& out) {
    CIdleHolder holder;
    if (idle > 0 && !holder.Start(port, idle)) {
        fprintf(stderr, "could not hold %d connections to port %d\n", idle, port);
        return false;
    }
    if (idle > 0)
        out.settleMs = WaitAccepted(port);
    const double before = ProcCpuSeconds(statPath);
    LongestTurnMs();
    if (!RunWrk(url, clients, out.rps, out.p99, out.errors))
        return false;
    out.longestTurnMs = LongestTurnMs();  // nginx's runs leave ours idle: small there
    const double cpu = ProcCpuSeconds(statPath) - before;
    out.cpuPerRequest = cpu / (out.rps * atof(kWrkSeconds));
    return true;
}

void BM_HttpServerVsNginx(benchmark::State& state) {
    static int round = 0;  // repetitions alternate which server is loaded first
    const size_t size = static_cast<size_t>(state.range(0));
    const int clients = static_cast<int>(state.range(1));
    const int idle = static_cast<int>(state.range(2));
    // A host that holds thousands of connections raises its own descriptor limit.
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
    CNginx nginx(size);
    const std::string nginxHead = Head(nginx.url);

    CThreadManager::Instance();
    CBodyApp app;
    app.body = Body(size);
    for (const auto& f : HeadFields(nginxHead)) {
        if (strcasecmp(f.first.c_str(), "Connection") == 0)
            app.connection = f.second;
        else
            app.fields.push_back(f);
    }
    IHttpAcceptor* acceptor = nullptr;
    CHttpManager::Instance()->Server(acceptor, 0, 1);  // events stay on the network thread
    const int port = FreePort();
    if (RV_FAILED(acceptor->StartListen(
            &app, CNetAddress("127.0.0.1", static_cast<unsigned short>(port))))) {
        state.SkipWithError("listen failed");
        return;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/body";
    const std::string oursHead = Head(url);  // also makes the network thread known
    const std::string oursStat =
        "/proc/self/task/" + std::to_string(app.networkTid.load()) + "/stat";
    CLoad ours, peer;
    const bool oursFirst = round++ % 2 == 1;
    auto loadOurs = [&] { return Load(url, port, clients, idle, oursStat, ours); };
    auto loadNginx = [&] {
        return Load(nginx.url, nginx.port, clients, idle, nginx.WorkerStat(), peer);
    };
    for (auto _ : state) {
        const bool ok = oursFirst ? loadOurs() && loadNginx() : loadNginx() && loadOurs();
        if (!ok)
            state.SkipWithError("wrk failed");
    }
    acceptor->StopListen(0);
    acceptor->ReleaseReference();
    usleep(300000);  // connections close on the network thread
    state.counters["header_bytes"] = static_cast<double>(oursHead.size());
    state.counters["nginx_header_bytes"] = static_cast<double>(nginxHead.size());
    state.counters["req_per_s"] = ours.rps;
    state.counters["nginx_req_per_s"] = peer.rps;
    state.counters["p99_ms"] = ours.p99;
    state.counters["nginx_p99_ms"] = peer.p99;
    state.counters["longest_turn_ms"] = ours.longestTurnMs;
    state.counters["settle_ms"] = ours.settleMs;
    state.counters["nginx_settle_ms"] = peer.settleMs;
    state.counters["errors"] = ours.errors;
    state.counters["nginx_errors"] = peer.errors;
    state.counters["cpu_us_per_req"] = ours.cpuPerRequest * 1e6;
    state.counters["nginx_cpu_us_per_req"] = peer.cpuPerRequest * 1e6;
    if (peer.rps > 0 && peer.p99 > 0) {
        state.counters["rps_vs_nginx"] = ours.rps / peer.rps;
        state.counters["p99_vs_nginx"] = ours.p99 / peer.p99;
    }
}

BENCHMARK(BM_HttpServerVsNginx)
    ->ArgNames({"bytes", "clients", "idle"})
    ->Args({13, 64, 0})
    ->Args({65536, 64, 0})
    ->Args({13, 200, 10000})
    ->Args({65536, 200, 10000})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
