#include "playback/index/recordpath.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "base/log/log.h"

namespace {

bool HasParentComponent(const std::string& name) {
    size_t begin = 0;
    while (begin <= name.size()) {
        size_t end = name.find('/', begin);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(begin, end - begin, "..") == 0 && end - begin == 2)
            return true;
        begin = end + 1;
    }
    return false;
}

}  // namespace

bool IsRecordFileName(const std::string& name, const char* who) {
    if (name.empty())
        return false;
    const char* why = nullptr;
    if (name[0] == '/')
        why = "absolute";
    else if (name.find('\\') != std::string::npos)
        why = "backslash";
    else if (name.find('\0') != std::string::npos)
        why = "NUL byte";
    else if (HasParentComponent(name))
        why = "parent component";
    if (!why)
        return true;
    // The name is cut at a NUL byte here; the log shows what a C path would have named.
    MX_WARNING_TRACE("IsRecordFileName, refused " << why << " name=" << name.c_str() << " from "
                                                  << who);
    return false;
}

bool StaysInFolder(const std::string& folder, const std::string& path, const char* who) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return true;  // nothing there: opening it fails on its own
    char* realFolder = realpath(folder.empty() ? "." : folder.c_str(), nullptr);
    char* realFile = realpath(path.c_str(), nullptr);
    bool inside = false;
    if (realFolder && realFile) {
        std::string base = realFolder;
        if (base.back() != '/')
            base += '/';
        inside = strncmp(realFile, base.c_str(), base.size()) == 0;
    }
    if (!inside)
        MX_WARNING_TRACE("StaysInFolder, refused a file whose real path leaves the folder, path="
                         << path << " from " << who);
    free(realFolder);
    free(realFile);
    return inside;
}

std::string RecordFilePath(const std::string& folder, const std::string& name, const char* who) {
    if (!IsRecordFileName(name, who))
        return std::string();
    const std::string path = folder + name;
    // A link may lead out of the folder: what is opened is where it leads. Picture pages lie
    // under their name + ".1".
    if (!StaysInFolder(folder, path, who) ||
        (name.find(".png") != std::string::npos && !StaysInFolder(folder, path + ".1", who)))
        return std::string();
    return path;
}
