// A hostile connect server for the control channel: python on HOST:80 that answers the
// WebSocket upgrade, waits for "open/", greets and accepts the join, then misbehaves as its mode
// says. It counts the upgrades it answered and the bytes it flooded into files of its folder.
// Test thread only.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/peer.h"
#include "support/recordings.h"

namespace livetest {

// Modes: "flood" (join texts, 1000 to a write, without end), "huge" (a frame header announcing
// 2^62 bytes), "len63" (a length with the top bit set), "raw" (bytes that are no frame),
// "cut" (half a frame, then the connection closed).
constexpr const char* kHostileWsScript = R"(import socket, sys, base64, hashlib, os, threading
host, mode, dir = sys.argv[1], sys.argv[2], sys.argv[3]
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((host, 80)); s.listen(16)
conns, sent = [0], [0]
def note(name, value):
    open(dir + "/" + name + ".tmp", "w").write(str(value)); os.replace(dir + "/" + name + ".tmp", dir + "/" + name)
def text(t):
    return bytes([0x81, 126, len(t) >> 8, len(t) & 255]) + t if len(t) > 125 else bytes([0x81, len(t)]) + t
join = text(b'<module name="open"><JoinResult result="0" sessionid="s1" userid="5" streamurl=""/></module>')
def serve(c):
    try:
        req = b""
        while b"\r\n\r\n" not in req:
            d = c.recv(4096)
            if not d: return
            req += d
        conns[0] += 1; note("conns", conns[0])  # a readiness probe sends no request
        key = [l.split(b":", 1)[1].strip() for l in req.split(b"\r\n") if l.lower().startswith(b"sec-websocket-key:")][0]
        acc = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
        c.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  b"Sec-WebSocket-Accept: " + acc + b"\r\n\r\n")
        if not c.recv(4096): return  # "open/"
        c.sendall(text(b"websocketok") + join)
        if mode == "flood":
            chunk = join * 1000
            while True:
                c.sendall(chunk); sent[0] += len(chunk); note("sent", sent[0])
        c.recv(4096)  # "play/" and the status: the join went through
        bad = {"huge": b"\x82\x7f\x40" + b"\x00" * 7, "len63": b"\x82\x7f\x80" + b"\x00" * 7,
               "raw": os.urandom(64), "cut": b"\x81\x7e\x10\x00" + b"x" * 100}[mode]
        c.sendall(bad)
        if mode != "cut":
            c.recv(4096)
    except OSError:
        pass
    finally:
        c.close()
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)";

class CHostileWs {
public:
    ~CHostileWs() { m_proc.Stop(); }
    bool Start(const std::string& host, const std::string& mode) {
        m_dir = mxtest::TempDir("hostilews");
        const std::string path = m_dir + "/server.py";
        std::ofstream(path) << kHostileWsScript;
        return m_proc.Start({"/usr/bin/python3", path, host, mode, m_dir}, m_dir + "/log") &&
               mxtest::WaitForPort(80, 10000, host.c_str());
    }
    long long Number(const char* name) const {
        return std::atoll(mxtest::ReadFileText(m_dir + "/" + name).c_str());
    }

private:
    mxtest::CPeerProcess m_proc;
    std::string m_dir;
};

}  // namespace livetest
