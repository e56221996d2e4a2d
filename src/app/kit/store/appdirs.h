// The application's folders: Documents ($XDG_DATA_HOME/morvex), Caches ($XDG_CACHE_HOME/morvex),
// the defaults file ($XDG_CONFIG_HOME/morvex/defaults.json) and the resources. Each may be set
// before its first use; afterwards a set is refused. Main loop thread only.
#pragma once

#include <string>

#include "morvex/export.h"

namespace mx {

class MX_EXPORT AppDirs {
public:
    static std::string documents();
    static std::string caches();
    static std::string defaultsFile();
    static std::string resources();

    static bool setDocuments(const std::string& dir);
    static bool setCaches(const std::string& dir);
    static bool setDefaultsFile(const std::string& path);
    static bool setResources(const std::string& dir);
};

}  // namespace mx
