// Outside programs (nginx, socat, squid, ...) started by a test on loopback and stopped with it.
// Used from the test's own thread only.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace mxtest {

// A TCP port on 127.0.0.1 that was free a moment ago, outside the kernel's ephemeral range and
// reserved against other test processes until this one exits; also fit as a port nobody listens on.
int FreePort();

// A lock on number `n` under the folder `dir` that other test processes respect; the descriptor,
// held until closed or the process exits, or -1 when another process holds it.
int LockAcrossProcesses(const char* dir, int n);

// A fresh temporary folder under /tmp, removed when the process exits normally (kept when
// MXTEST_KEEP_TEMP is set); a caller may remove it sooner.
std::string TempDir(const std::string& tag);

// True once a TCP connect to host:port succeeds, false after timeoutMs.
bool WaitForPort(int port, unsigned timeoutMs = 5000, const char* host = "127.0.0.1");

// This process's resident set in KiB (/proc/self/statm), 0 when it cannot be read.
long ResidentKiB();

// TCP connections from this process to 127.0.0.1:port that never send a byte. The soft
// descriptor limit is raised to the hard one while they exist (a host raises its own).
class CIdleClients {
public:
    CIdleClients();
    ~CIdleClients();
    CIdleClients(const CIdleClients&) = delete;
    CIdleClients& operator=(const CIdleClients&) = delete;

    // False when the limit leaves no room for `count` more descriptors on both ends, or a
    // connect failed. `between` runs after every hundred connects (to pump the test's thread).
    bool Open(int port, int count, void (*between)() = nullptr);
    // Connections the server has closed (or reset) so far.
    int ClosedByServer() const;
    void CloseAll();
    size_t Count() const { return m_fds.size(); }

private:
    std::vector<int> m_fds;
    unsigned long long m_oldSoft = 0;
};

class CPeerProcess {
public:
    CPeerProcess() = default;
    ~CPeerProcess() { Stop(); }
    CPeerProcess(const CPeerProcess&) = delete;
    CPeerProcess& operator=(const CPeerProcess&) = delete;

    // Starts argv[0] (looked up in PATH) with its output appended to logPath ("" = /dev/null).
    bool Start(const std::vector<std::string>& argv, const std::string& logPath = "");
    // SIGTERM, then SIGKILL after a grace period; waits for the process.
    void Stop();
    // Waits up to timeoutMs for the process to end by itself; its exit status (128 + signal
    // when killed), -1 while it still runs.
    int WaitExit(unsigned timeoutMs);
    bool Running() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

}  // namespace mxtest
