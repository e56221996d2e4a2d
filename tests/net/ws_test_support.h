// Helpers of the WebSocket tests: byte helpers, a recording sink, and the peers (python3-websockets
// and node's ws as echo servers that ping every second, their clients, nginx proxying an upgrade).
// Test thread only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "base/buffer/datapackage.h"
#include "net/transport/netinterface.h"
#include "support/httppeers.h"
#include "support/peer.h"
#include "support/testhost.h"

namespace wstest {
using Bytes = std::string;

inline Bytes Hex(std::initializer_list<int> b) {
    Bytes s;
    for (int v : b) s.push_back(static_cast<char>(v));
    return s;
}

// A caller-memory package over its own copy of the bytes, as a receive hands them over.
struct CWrap {
    explicit CWrap(Bytes s)
        : bytes(std::move(s)),
          pkg(static_cast<uint32_t>(bytes.size()), bytes.data(), CDataPackage::DONT_DELETE,
              static_cast<uint32_t>(bytes.size())) {}
    Bytes bytes;
    CDataPackage pkg;
};

// Records a transport's events.
struct CRecSink : ITransportSink {
    std::vector<Bytes> messages;
    int sends = 0, disconnects = 0, reason = -1;
    void OnReceive(CDataPackage& data, ITransport*) override {
        messages.push_back(data.FlattenPackage());
    }
    void OnSend(ITransport*) override { ++sends; }
    void OnDisconnect(int r, ITransport*) override {
        ++disconnects;
        reason = r;
    }
};

// Echo servers; both ping each connection every second and drop one that does not answer.
constexpr const char* kPythonEchoServer = R"(import asyncio, sys, websockets
async def echo(ws, path=None):
    async for m in ws:
        await ws.send(m)
async def main():
    async with websockets.serve(echo, "127.0.0.1", int(sys.argv[1]), ping_interval=1, ping_timeout=1,
                                max_size=1 << 24):
        await asyncio.Future()
asyncio.run(main())
)";

constexpr const char* kNodeEchoServer = R"(const WebSocket = require('/usr/share/nodejs/ws');
const wss = new WebSocket.Server({host: '127.0.0.1', port: +process.argv[2], maxPayload: 1 << 24});
wss.on('connection', ws => {
  let alive = true;
  ws.on('pong', () => { alive = true; });
  const t = setInterval(() => { if (!alive) { ws.terminate(); return; } alive = false; ws.ping('k'); }, 1000);
  ws.on('message', (m, bin) => ws.send(m, {binary: bin}));
  ws.on('close', () => clearInterval(t));
});
)";

// Clients: connect to argv[1], send each line of the script's messages, write what came back
// (one line per message: its length and its first 16 bytes) to argv[2], then close with 1000.
constexpr const char* kPythonClient = R"(import asyncio, sys, websockets
async def main():
    out = open(sys.argv[2], "w")
    async with websockets.connect(sys.argv[1], max_size=1 << 24) as ws:
        for m in ["hello", "x" * 40000, b"\x00\x01binary"]:
            await ws.send(m)
            r = await ws.recv()
            out.write("%s %d %s\n" % (type(r).__name__, len(r), (r if isinstance(r, str) else r.decode("latin-1"))[:16]))
            out.flush()
        await ws.ping(b"pp")
        await ws.close(1000)
        out.write("closed %d\n" % ws.close_code)
asyncio.run(main())
)";

constexpr const char* kNodeClient = R"(const WebSocket = require('/usr/share/nodejs/ws');
const fs = require('fs');
const out = fs.openSync(process.argv[3], 'w');
const msgs = ['hello', 'x'.repeat(40000), Buffer.from([0, 1, 98, 105, 110, 97, 114, 121])];
const ws = new WebSocket(process.argv[2]);
let i = 0;
ws.on('open', () => ws.send(msgs[i]));
ws.on('message', (m, bin) => {
  const s = bin ? 'bytes' : 'str';
  fs.writeSync(out, s + ' ' + m.length + ' ' + m.toString('latin1').slice(0, 16) + '\n');
  if (++i < msgs.length) ws.send(msgs[i]); else ws.close(1000);
});
ws.on('close', code => { fs.writeSync(out, 'closed ' + code + '\n'); process.exit(0); });
ws.on('error', e => { fs.writeSync(out, 'error ' + e.message + '\n'); process.exit(1); });
)";

// Runs a program to its end while the main thread is pumped (so that our own server, living on
// it, answers); standard output goes to `outPath`. Its exit status, or -1 when it had to be
// killed after `timeoutMs`.
inline int RunPumping(const std::vector<std::string>& argv, const std::string& outPath,
                      unsigned timeoutMs = 30000) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int out = ::open(outPath.empty() ? "/dev/null" : outPath.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open("/dev/null", O_WRONLY);
        if (out >= 0)
            ::dup2(out, 1);
        if (err >= 0)
            ::dup2(err, 2);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    const bool ended =
        mxtest::PumpUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class CScriptPeer {
public:
    ~CScriptPeer() { Stop(); }
    // Writes `script` into a fresh folder and runs it with `interpreter` and `args`.
    bool Start(const std::string& interpreter, const char* script,
               const std::vector<std::string>& args) {
        m_dir = mxtest::TempDir("wspeer");
        const std::string path = m_dir + "/peer";
        std::ofstream(path) << script;
        std::vector<std::string> argv = {interpreter, path};
        argv.insert(argv.end(), args.begin(), args.end());
        return m_proc.Start(argv, m_dir + "/log");
    }
    // An echo server on a free port, ready when this returns true.
    bool StartServer(bool python) {
        m_port = mxtest::FreePort();
        return Start(python ? "/usr/bin/python3" : "node",
                     python ? kPythonEchoServer : kNodeEchoServer, {std::to_string(m_port)}) &&
               mxtest::WaitForPort(m_port, 10000);
    }
    void Stop() {
        m_proc.Stop();
        if (!m_dir.empty())
            std::system(("rm -rf '" + m_dir + "'").c_str());
        m_dir.clear();
    }
    bool Running() { return m_proc.Running(); }
    mxtest::CPeerProcess& Process() { return m_proc; }
    int Port() const { return m_port; }
    const std::string& Dir() const { return m_dir; }

private:
    mxtest::CPeerProcess m_proc;
    std::string m_dir;
    int m_port = 0;
};

// nginx location "/ws" proxying the upgrade to 127.0.0.1:port (it sends "Connection: upgrade").
inline std::string NginxWsLocation(int port) {
    return "    location = /ws { proxy_pass http://127.0.0.1:" + std::to_string(port) +
           "; proxy_http_version 1.1;\n"
           "      proxy_set_header Upgrade $http_upgrade; proxy_set_header Connection upgrade; }\n";
}

}  // namespace wstest
