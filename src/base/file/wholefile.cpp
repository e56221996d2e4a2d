#include "base/file/wholefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

RvResult ReadWholeFile(const std::string& path, std::string& out, size_t maxBytes,
                       size_t* fileLength) {
    out.clear();
    // Non-blocking, so that opening a pipe named like a file cannot hang the caller.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return RV_ERROR_NOT_FOUND;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<unsigned long long>(st.st_size) > maxBytes) {
        close(fd);
        return RV_ERROR_NOT_FOUND;
    }
    // Sized once from the file's length and read straight into place; a file that grows
    // meanwhile is read as it was when opened.
    out.resize(static_cast<size_t>(st.st_size));
    if (fileLength)
        *fileLength = out.size();
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = read(fd, &out[got], out.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    const bool failed = got < out.size();  // a read error, or the file shrank meanwhile
    close(fd);
    out.resize(got);
    return failed ? RV_ERROR_FAILURE : RV_OK;
}

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
