#include "app/kit/store/userdefaults.h"

#include <json-c/json.h>

#include "app/kit/log.h"
#include "app/kit/loop/runloop.h"
#include "app/kit/store/appdirs.h"
#include "app/kit/store/files.h"

namespace mx {

namespace {
constexpr size_t kMaxDefaultsBytes = 1 << 20;  // a settings file, not a store
}

UserDefaults& UserDefaults::standard() {
    static UserDefaults* defaults = new UserDefaults();
    return *defaults;
}

UserDefaults::UserDefaults() : m_path(AppDirs::defaultsFile()) {
    if (auto text = readFileCapped(m_path, kMaxDefaultsBytes))
        m_values = Json::parse(*text);
    if (!m_values.isObject()) {
        if (pathExists(m_path))
            MXA_WARNING("UserDefaults: the stored settings are no JSON object; starting empty");
        m_values = Json::object();
    }
}

bool UserDefaults::has(const std::string& key) const {
    MXA_ASSERT_MAIN_RETURN(false);
    return m_values.has(key.c_str());
}

bool UserDefaults::boolForKey(const std::string& key) const {
    MXA_ASSERT_MAIN_RETURN(false);
    return m_values.get(key.c_str()).boolean().value_or(false);
}

int64_t UserDefaults::integerForKey(const std::string& key) const {
    MXA_ASSERT_MAIN_RETURN(0);
    return m_values.get(key.c_str()).int64().value_or(0);
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    MXA_ASSERT_MAIN_RETURN(std::nullopt);
    return m_values.get(key.c_str()).text();
}

bool UserDefaults::setBool(const std::string& key, bool value) {
    MXA_ASSERT_MAIN_RETURN(false);
    m_values.set(key.c_str(), value);
    return save();
}

bool UserDefaults::setInteger(const std::string& key, int64_t value) {
    MXA_ASSERT_MAIN_RETURN(false);
    m_values.set(key.c_str(), value);
    return save();
}

bool UserDefaults::setString(const std::string& key, const std::string& value) {
    MXA_ASSERT_MAIN_RETURN(false);
    m_values.set(key.c_str(), value);
    return save();
}

bool UserDefaults::remove(const std::string& key) {
    MXA_ASSERT_MAIN_RETURN(false);
    json_object_object_del(m_values.raw(), key.c_str());
    return save();
}

bool UserDefaults::save() {
    if (writeFileAtomic(m_path, m_values.serialize()))
        return true;
    MXA_ERROR("UserDefaults: the settings could not be written");
    return false;
}

}  // namespace mx
