/*
 * Starts and stops the outside programs of a test and hands out the ports and temporary folders
 * they need. A port is drawn at random, locked by number against other test processes, then probed
 * with a bind; the lock descriptor stays open on purpose, so the reservation ends with the
 * process. A peer runs as the leader of its own process group, which lets stopping it reach its
 * helpers too. Waiting is done by polling against a monotonic millisecond clock.
 */
#include "support/peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

namespace mxtest {

namespace {
// Below the kernel's ephemeral range (32768-60999 here): a port handed out here is never taken by
// an outgoing connection, a bind to port 0 or a self-connect of a client probing a closed port.
constexpr int kPortLow = 15000;
constexpr int kPortHigh = 32768;
// Test processes run side by side; each holds a lock per port it was given until it exits.
const char kPortLockDir[] = "/tmp/mxtest-ports";

// No SO_REUSEADDR is set, so a port still tied up by old connections also counts as taken. The
// socket never connects, so closing it leaves the port free for the peer at once.
bool BindsOnLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

int LockAcrossProcesses(const char* dir, int n) {
    // The umask cuts down the mode given to mkdir, so whoever creates the folder sets it again for
    // other users' processes.
    if (::mkdir(dir, 0777) == 0)
        ::chmod(dir, 01777);
    const std::string path = std::string(dir) + "/" + std::to_string(n);
    int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    // An flock belongs to the open file, not the process: a second call for the same number in
    // this process fails as well, so FreePort cannot give one port twice. O_CLOEXEC keeps started
    // peers from holding the lock on.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

CIdleClients::CIdleClients() {
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    m_oldSoft = lim.rlim_cur;
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
}

CIdleClients::~CIdleClients() {
    // Only the soft limit is put back; the hard limit is read afresh and written unchanged.
    CloseAll();
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = m_oldSoft;
    setrlimit(RLIMIT_NOFILE, &lim);
}

bool CIdleClients::Open(int port, int count, void (*between)()) {
    constexpr rlim_t kSpare = 512;  // the test's own descriptors beside both ends of each
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    // Counts two descriptors per connection because the server may live in this process: 1000
    // clients with none open yet need a limit of 2 * 1000 + 512 = 2512.
    if (lim.rlim_cur < 2 * (m_fds.size() + static_cast<size_t>(count)) + kSpare)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        // Stored before the connect, so that CloseAll also closes a socket whose connect failed.
        m_fds.push_back(fd);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
            return false;
        if (between && i % 100 == 99)
            between();
    }
    return true;
}

int CIdleClients::ClosedByServer() const {
    int closed = 0;
    for (int fd : m_fds) {
        pollfd p{fd, POLLIN, 0};
        // End of file raises POLLIN, and a reset is reported without being asked for. Data waiting
        // to be read would count too, so the result holds for servers that send nothing first.
        closed += poll(&p, 1, 0) > 0;
    }
    return closed;
}

void CIdleClients::CloseAll() {
    for (int fd : m_fds) close(fd);
    m_fds.clear();
}

int FreePort() {
    // The process id in the seed gives test processes started within the same second different
    // sequences.
    static std::mt19937 rng(static_cast<unsigned>(::getpid()) * 2654435761u ^
                            static_cast<unsigned>(::time(nullptr)));
    // Both bounds are inclusive, hence the -1: ports 15000 to 32767.
    std::uniform_int_distribution<int> pick(kPortLow, kPortHigh - 1);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int port = pick(rng);
        const int lock = LockAcrossProcesses(kPortLockDir, port);
        if (lock < 0)
            continue;
        if (BindsOnLoopback(port))
            return port;  // the lock stays held until the process exits
        ::close(lock);
    }
    return -1;
}

namespace {
// Folders made by TempDir, removed when the process that made them exits normally; a failed
// run that aborts leaves them for inspection. A forked child that exits leaves them alone.
struct TempDirs {
    std::mutex lock;
    std::vector<std::string> made;
    pid_t owner = ::getpid();
    ~TempDirs() {
        if (::getpid() != owner || std::getenv("MXTEST_KEEP_TEMP"))
            return;
        for (const std::string& dir : made) RemoveTree(dir);
    }
    // FTW_DEPTH visits a folder's contents before the folder, which must be empty to be removed;
    // FTW_PHYS removes symbolic links without following them. Returning 0 carries the walk on past
    // an entry that could not be removed.
    static void RemoveTree(const std::string& dir) {
        ::nftw(
            dir.c_str(),
            [](const char* path, const struct stat*, int, struct FTW*) {
                ::remove(path);
                return 0;
            },
            16, FTW_DEPTH | FTW_PHYS);
    }
};

TempDirs& MadeTempDirs() {
    static TempDirs dirs;
    return dirs;
}
}  // namespace

std::string TempDir(const std::string& tag) {
    std::string pattern = "/tmp/mxtest-" + tag + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        return "";
    TempDirs& dirs = MadeTempDirs();
    std::lock_guard<std::mutex> hold(dirs.lock);
    dirs.made.push_back(buf.data());
    return buf.data();
}

// The value may wrap, but unsigned subtraction still gives the right span: from 4294967290 to 4 is
// 10 ms.
static unsigned NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<unsigned>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

long ResidentKiB() {
    long pages = 0, resident = 0;
    FILE* f = fopen("/proc/self/statm", "r");
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

bool WaitForPort(int port, unsigned timeoutMs, const char* host) {
    const unsigned start = NowMs();
    // The test comes last, so even a timeout of 0 makes one attempt.
    do {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, host, &a.sin_addr);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (ok)
            return true;
        ::usleep(20000);
    } while (NowMs() - start < timeoutMs);
    return false;
}

bool CPeerProcess::Start(const std::vector<std::string>& argv, const std::string& logPath) {
    Stop();
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Taken before the fork: if the parent dies before the child has asked for its death signal,
    // that signal never comes, and the changed parent id tells the child to exit.
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::setpgid(0, 0);
        // A test process that dies (abort, sanitizer exit, ctest timeout) takes its peer along.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        int fd = logPath.empty() ? ::open("/dev/null", O_WRONLY)
                                 : ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0)
            ::dup2(in, 0);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    m_pid = pid;
    // True means only that the fork worked; a program that cannot be executed shows up as exit
    // status 127 in WaitExit.
    return true;
}

int CPeerProcess::WaitExit(unsigned timeoutMs) {
    if (m_pid <= 0)
        return -1;
    const unsigned start = NowMs();
    do {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // Once reaped, the id may be reused by the system, so it is forgotten here and Stop
            // will not signal a stranger. A peer killed by SIGTERM (15) gives 143.
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        ::usleep(10000);
    } while (NowMs() - start < timeoutMs);
    return -1;
}

void CPeerProcess::Stop() {
    if (m_pid <= 0)
        return;
    ::kill(-m_pid, SIGTERM);
    ::kill(m_pid, SIGTERM);
    // The signals go to both the group and the process because the child may not have made its
    // group yet. The grace period is 100 * 20 ms, about 2 seconds.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        ::usleep(20000);
    }
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

}  // namespace mxtest
