#include "playback/index/recordpath.h"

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

std::string RecordFilePath(const std::string& folder, const std::string& name, const char* who) {
    return IsRecordFileName(name, who) ? folder + name : std::string();
}
