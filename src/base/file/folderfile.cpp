/*
 * Opens, removes and replaces files by walking down from a folder one name part at a time, holding
 * a descriptor for the folder reached so far. WalkToParent does the walk and hands back the last
 * folder's descriptor with the final name part; the three public functions then act on that part
 * relative to the descriptor and close it. Errors travel in errno, so each cleanup step keeps the
 * value of the step that failed.
 */
#include "base/file/folderfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Closes a folder descriptor of the walk, keeping the errno of the step that failed.
void CloseKeepingErrno(int fd) {
    // AT_FDCWD stands for the current folder and is no open descriptor, so there is nothing to
    // close.
    if (fd < 0 || fd == AT_FDCWD)
        return;
    const int saved = errno;
    close(fd);
    errno = saved;
}

// The descriptor of the folder that holds `name`'s last part, and that part; -1 with errno set.
int WalkToParent(const std::string& folder, const std::string& name, bool makeParent,
                 std::string& last) {
    int dir = AT_FDCWD;
    if (!folder.empty()) {
        // The folder itself is the caller's choice and may be reached through a link.
        dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // A name without folder parts has the folder itself for its own folder.
        if (dir < 0 && errno == ENOENT && makeParent && name.find('/') == std::string::npos &&
            mkdir(folder.c_str(), 0755) == 0)
            dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0)
            return -1;
    }
    size_t begin = 0;
    for (;;) {
        const size_t slash = name.find('/', begin);
        const std::string part =
            name.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
        // Checked before the part is used, so ".." is refused at any place in the name.
        if (part == "..") {
            CloseKeepingErrno(dir);
            errno = EINVAL;
            return -1;
        }
        if (slash == std::string::npos) {
            // The name must end in a real file name: "", "a/" and "a/." fail with EINVAL.
            if (part.empty() || part == ".") {
                CloseKeepingErrno(dir);
                errno = EINVAL;
                return -1;
            }
            last = part;
            return dir;
        }
        begin = slash + 1;
        if (part.empty() || part == ".")
            continue;
        // True only for the last folder part: in "x/y/f" y may be created, while x must exist.
        const bool parentOfFile = name.find('/', begin) == std::string::npos;
        // An existing entry is accepted here; the openat below then refuses it unless it is a real
        // folder.
        if (makeParent && parentOfFile && mkdirat(dir, part.c_str(), 0755) != 0 &&
            errno != EEXIST) {
            CloseKeepingErrno(dir);
            return -1;
        }
        // O_NOFOLLOW guards only the last part of a path, which is why each part is opened on its
        // own instead of the whole path at once.
        const int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        CloseKeepingErrno(dir);
        if (next < 0)
            return -1;
        dir = next;
    }
}

}  // namespace

int OpenBelowFolder(const std::string& folder, const std::string& name, int flags, mode_t mode,
                    bool makeParent) {
    std::string last;
    const int dir = WalkToParent(folder, name, makeParent, last);
    // AT_FDCWD is negative as well but means success, so a plain test for below zero would refuse
    // names in the current folder.
    if (dir < 0 && dir != AT_FDCWD)
        return -1;
    const int fd = openat(dir, last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    CloseKeepingErrno(dir);
    return fd;
}

int RemoveBelowFolder(const std::string& folder, const std::string& name) {
    std::string last;
    const int dir = WalkToParent(folder, name, false, last);
    if (dir < 0 && dir != AT_FDCWD)
        return -1;
    // With flags 0 unlinkat removes files and links, not folders.
    const int rv = unlinkat(dir, last.c_str(), 0);
    CloseKeepingErrno(dir);
    return rv;
}

RvResult ReplaceBelowFolder(const std::string& folder, const std::string& name,
                            const std::string& bytes) {
    std::string last;
    const int dir = WalkToParent(folder, name, false, last);
    if (dir < 0 && dir != AT_FDCWD)
        return RV_ERROR_FAILURE;
    // The temporary file lies in the same folder, so the rename stays within one file system and
    // swaps the file in one step.
    const std::string tmp = last + ".new";
    const int fd =
        openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        // A write of 0 bytes sets no errno, so one is supplied for the caller.
        if (n == 0)
            errno = ENOSPC;
        if (ok)
            done += static_cast<size_t>(n);
    }
    // close can report a write error that came late, so it is checked before the rename puts the
    // new file in place.
    if (fd >= 0 && close(fd) != 0)
        ok = false;
    if (ok)
        ok = renameat(dir, tmp.c_str(), dir, last.c_str()) == 0;
    // Removes the temporary file after a failed write, close or rename; unlinkat may change errno,
    // so the first error is put back.
    if (!ok && fd >= 0) {
        const int saved = errno;
        unlinkat(dir, tmp.c_str(), 0);
        errno = saved;
    }
    CloseKeepingErrno(dir);
    return ok ? RV_OK : RV_ERROR_FAILURE;
}
