// The application's stored settings, one JSON object in AppDirs::defaultsFile(), read on first
// use and written whole (a temporary file renamed over it) at every change. Main loop thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/kit/text/json.h"
#include "morvex/export.h"

namespace mx {

class MX_EXPORT UserDefaults {
public:
    static UserDefaults& standard();

    bool has(const std::string& key) const;
    // Absent keys read as false, 0 and absent.
    bool boolForKey(const std::string& key) const;
    int64_t integerForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;

    bool setBool(const std::string& key, bool value);
    bool setInteger(const std::string& key, int64_t value);
    bool setString(const std::string& key, const std::string& value);
    bool remove(const std::string& key);

    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

private:
    UserDefaults();
    bool save();

    std::string m_path;
    Json m_values;
};

}  // namespace mx
