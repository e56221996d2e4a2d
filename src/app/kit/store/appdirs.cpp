#include "app/kit/store/appdirs.h"

#include <cstdlib>

#include "app/kit/log.h"
#include "app/kit/store/files.h"

#ifndef MORVEX_APP_RESOURCES
#define MORVEX_APP_RESOURCES "/usr/share/morvex"
#endif

namespace mx {

namespace {

struct Dir {
    std::string value;
    bool used = false;
};

// $NAME, or $HOME/fallback when it is unset or not absolute (as the XDG rules say).
std::string xdg(const char* name, const char* fallback) {
    const char* v = getenv(name);
    if (v && v[0] == '/')
        return v;
    const char* home = getenv("HOME");
    return std::string(home && home[0] ? home : "/tmp") + "/" + fallback;
}

Dir& documentsDir() {
    static Dir d{xdg("XDG_DATA_HOME", ".local/share") + "/morvex"};
    return d;
}
Dir& cachesDir() {
    static Dir d{xdg("XDG_CACHE_HOME", ".cache") + "/morvex"};
    return d;
}
Dir& defaultsPath() {
    static Dir d{xdg("XDG_CONFIG_HOME", ".config") + "/morvex/defaults.json"};
    return d;
}
Dir& resourcesDir() {
    static Dir d{MORVEX_APP_RESOURCES};
    return d;
}

std::string use(Dir& d, bool folder) {
    if (!d.used) {
        d.used = true;
        makeFolders(folder ? d.value : parentFolder(d.value));
    }
    return d.value;
}

bool set(Dir& d, const std::string& value, const char* what) {
    if (d.used) {
        MXA_ERROR("AppDirs: " << what << " is in use already");
        return false;
    }
    d.value = value;
    return true;
}

}  // namespace

std::string AppDirs::documents() {
    return use(documentsDir(), true);
}
std::string AppDirs::caches() {
    return use(cachesDir(), true);
}
std::string AppDirs::defaultsFile() {
    return use(defaultsPath(), false);
}
std::string AppDirs::resources() {
    Dir& d = resourcesDir();
    d.used = true;  // read-only: never created
    return d.value;
}

bool AppDirs::setDocuments(const std::string& dir) {
    return set(documentsDir(), dir, "Documents");
}
bool AppDirs::setCaches(const std::string& dir) {
    return set(cachesDir(), dir, "Caches");
}
bool AppDirs::setDefaultsFile(const std::string& path) {
    return set(defaultsPath(), path, "the defaults file");
}
bool AppDirs::setResources(const std::string& dir) {
    return set(resourcesDir(), dir, "the resources folder");
}

}  // namespace mx
