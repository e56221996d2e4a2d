// Our HTTP server (one network thread, connection events on it) beside nginx (one worker)
// answering the same bytes from memory (`return 200`), both loaded by wrk -t2 -c64 -d10s with a
// 13-byte and a 64 KiB body. Our answers carry the header fields nginx sends (Server, Date,
// Content-Type), so both put the same header bytes on the wire; each run reports them
// (header_bytes), requests/s and p99, ours also as ratios to nginx's run of the same body.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/thread/threadmgr.h"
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

// Runs wrk against url; requests/s and p99 in milliseconds.
bool RunWrk(const std::string& url, double& rps, double& p99) {
    const std::string cmd =
        std::string("wrk -t2 -c64 -d") + kWrkSeconds + " --latency " + url + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return false;
    std::string out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof(buf), p)) out.append(buf, n);
    pclose(p);
    rps = p99 = 0;
    size_t at = out.find("Requests/sec:");
    if (at != std::string::npos)
        rps = atof(out.c_str() + at + 13);
    at = out.find(" 99% ");
    if (at != std::string::npos) {
        double v = atof(out.c_str() + at + 5);
        const std::string unit = out.substr(out.find_first_not_of(" 0123456789.", at + 5), 2);
        p99 = unit == "us" ? v / 1000 : unit == "s\n" || unit[0] == 's' ? v * 1000 : v;
    }
    const bool clean = rps > 0 && out.find("Non-2xx") == std::string::npos &&
                       out.find("Socket errors") == std::string::npos;
    if (!clean)
        fprintf(stderr, "%s\n", out.c_str());
    return clean;
}

// The bytes of one answer's head (status line and header fields, blank line included).
double HeaderBytes(const std::string& url) {
    FILE* p = popen(("curl -s -i " + url + " 2>/dev/null").c_str(), "r");
    if (!p)
        return 0;
    std::string out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof(buf), p)) out.append(buf, n);
    pclose(p);
    const size_t end = out.find("\r\n\r\n");
    return end == std::string::npos ? 0 : double(end + 4);
}

std::map<size_t, std::pair<double, double>> g_nginx;  // body size -> rps, p99

void BM_Nginx(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    char tmpl[] = "/tmp/mxbench-nginx-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    chmod(dir.c_str(), 0755);  // nginx's workers drop to another user
    const int port = FreePort();
    {
        std::ofstream conf(dir + "/nginx.conf");
        conf << "daemon off; worker_processes 1; pid " << dir << "/nginx.pid; error_log " << dir
             << "/error.log;\nevents { worker_connections 1024; }\n"
             << "http { access_log off; sendfile on; tcp_nopush on; keepalive_requests 1000000;\n"
             << "open_file_cache max=16 inactive=60s;\n"
             << "client_body_temp_path " << dir << "/cb; proxy_temp_path " << dir
             << "/pt; fastcgi_temp_path " << dir << "/ft; uwsgi_temp_path " << dir
             << "/ut; scgi_temp_path " << dir << "/st;\n"
             << "server_tokens off;\n"
             << "server { listen 127.0.0.1:" << port << "; location = /body { "
             << "default_type text/plain; ";
        // A short body from memory; a long one (nginx's parameters stop at 4 KiB) from a file
        // its cache keeps open, sent with sendfile.
        if (size <= 1024)
            conf << "return 200 \"" << Body(size) << "\"; } } }\n";
        else
            conf << "root " << dir << "; } } }\n";
    }
    if (size > 1024) {
        std::ofstream(dir + "/body") << Body(size);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execlp("nginx", "nginx", "-c", (dir + "/nginx.conf").c_str(), "-p", dir.c_str(), nullptr);
        _exit(127);
    }
    usleep(500000);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/body";
    state.counters["header_bytes"] = HeaderBytes(url);
    double rps = 0, p99 = 0;
    for (auto _ : state) {
        if (!RunWrk(url, rps, p99))
            state.SkipWithError("wrk failed");
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::system(("rm -rf '" + dir + "'").c_str());
    g_nginx[size] = {rps, p99};
    state.counters["req_per_s"] = rps;
    state.counters["p99_ms"] = p99;
}

// Answers every request with the same body, on the network thread.
struct CBodyApp : IHttpAcceptorSink, ITransportSink {
    std::string body;
    std::mutex lock;
    std::set<CSmartPointer<IHttpServer>> servers;  // guarded by lock

    void OnHttpServerConnect(IHttpServer* server, CDataPackage*) override {
        {
            std::lock_guard<std::mutex> g(lock);
            servers.insert(server);
        }
        // nginx's fields, so that both sides send the same header bytes. Set once: a
        // connection's response fields stay for its later answers, and setting one again
        // appends to it. The date is the connection's first (same length as nginx's).
        server->SetOrAddResponseHeader("Server", "nginx");
        server->SetOrAddResponseHeader("Date", HttpDate());
        server->SetOrAddResponseHeader("Content-Type", "text/plain");
        server->OpenWithSink(this);
    }
    void OnWebSocketConnect(ITransport*) override {}
    void OnReceive(CDataPackage&, ITransport* transport) override {
        IHttpServer* server = static_cast<IHttpServer*>(transport);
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

void BM_Ours(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    CThreadManager::Instance();
    CBodyApp app;
    app.body = Body(size);
    IHttpAcceptor* acceptor = nullptr;
    CHttpManager::Instance()->Server(acceptor, 0, 1);  // events stay on the network thread
    const int port = FreePort();
    if (RV_FAILED(acceptor->StartListen(
            &app, CNetAddress("127.0.0.1", static_cast<unsigned short>(port))))) {
        state.SkipWithError("listen failed");
        return;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/body";
    state.counters["header_bytes"] = HeaderBytes(url);
    double rps = 0, p99 = 0;
    for (auto _ : state) {
        if (!RunWrk(url, rps, p99))
            state.SkipWithError("wrk failed");
    }
    acceptor->StopListen(0);
    acceptor->ReleaseReference();
    usleep(300000);  // connections close on the network thread
    state.counters["req_per_s"] = rps;
    state.counters["p99_ms"] = p99;
    auto it = g_nginx.find(size);
    if (it != g_nginx.end() && it->second.first > 0 && it->second.second > 0) {
        state.counters["rps_vs_nginx"] = rps / it->second.first;
        state.counters["p99_vs_nginx"] = p99 / it->second.second;
    }
}

BENCHMARK(BM_Nginx)->Arg(13)->Arg(65536)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Ours)->Arg(13)->Arg(65536)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
