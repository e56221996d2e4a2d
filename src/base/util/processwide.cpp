#include "base/util/processwide.h"

#include <tinyxml.h>

#include "base/log/log.h"

namespace {
// Storage that is constant-initialised at load and never destroyed at exit.
template <class T>
union NeverDestroyed {
    constexpr NeverDestroyed() : value() {}
    ~NeverDestroyed() {}
    T value;
};

// In load order.
NeverDestroyed<CLogFileMgr> s_logMgr;
NeverDestroyed<CRecursiveMutexWrapper> s_cleanBaseMutex;
NeverDestroyed<CMutexWrapper> s_lckFfmpeg;

// The log files are written out at exit; their manager and its lock stay.
struct LogWriteOutAtExit {
    ~LogWriteOutAtExit() { s_logMgr.value.WriteOutAll(); }
} s_logWriteOut;
}  // namespace

CLogFileMgr& g_log_mgr = s_logMgr.value;
CMutexWrapper& g_lckFfmpeg = s_lckFfmpeg.value;

CRecursiveMutexWrapper& CleanBaseMutex() {
    return s_cleanBaseMutex.value;
}

const char* GetTextSafe(const TiXmlElement* element) {
    if (!element)
        return "";
    const TiXmlNode* child = element->FirstChild();
    const TiXmlText* text = child ? child->ToText() : nullptr;
    const char* value = text ? text->Value() : nullptr;
    return value ? value : "";
}
