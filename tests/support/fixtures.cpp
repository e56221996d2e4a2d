/*
 * Runs shell commands and caches what they produce in one folder shared by test processes.
 * MakeFixture looks for the finished path, takes a per-name file lock, looks again, then builds
 * under a temporary name that a rename publishes. RunShell yields a status and ShellOutput yields
 * text.
 */
#include "support/fixtures.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace mxtest {

std::string FixtureDir() {
    std::string dir = MORVEX_FIXTURE_DIR;
    ::mkdir(dir.c_str(), 0755);
    return dir;
}

int RunShell(const std::string& command) {
    int status = std::system(command.c_str());
    if (status == -1)
        return -1;
    // A shell ended by a signal has no exit status and gives -1, like a failed launch.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ShellOutput(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// An embedded quote closes the string, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
static std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

std::string MakeFixture(const std::string& name, const std::string& command) {
    const std::string dir = FixtureDir();
    const std::string path = dir + "/" + name;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0)
        return path;

    // One maker at a time across test processes; the others wait and reuse.
    const std::string lockPath = dir + "/." + name + ".lock";
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return "";
    ::flock(fd, LOCK_EX);
    std::string result;
    // Another process may have finished the fixture while this one waited for the lock.
    if (::stat(path.c_str(), &st) == 0) {
        result = path;
    } else {
        // The temporary name is in the same folder, so the rename stays on one file system and is
        // atomic.
        const std::string tmp = path + ".tmp" + std::to_string(::getpid());
        const std::string log = path + ".log";
        // The parentheses make the redirection cover the whole of `command`, even a list of
        // several.
        std::string cmd =
            "OUT=" + Quote(tmp) + "; export OUT; ( " + command + " ) >" + Quote(log) + " 2>&1";
        if (RunShell(cmd) == 0 && ::rename(tmp.c_str(), path.c_str()) == 0) {
            result = path;
        } else {
            RunShell("rm -rf " + Quote(tmp));
            // The reason belongs in the test's own output, where a CI log shows it.
            std::fprintf(
                stderr, "fixture %s could not be made; the end of %s:\n%s\n", name.c_str(),
                log.c_str(),
                ShellOutput("tail -c 2000 " + Quote(log) + "; df -h " + Quote(dir)).c_str());
        }
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return result;
}

}  // namespace mxtest
