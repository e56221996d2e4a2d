// The INI-style settings file "conf/setup.cfg" under the home directory, and the player's
// working directories. Called from the main thread; the cached directories take no lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/export.h"

// Collects written values until CConfigReader::Save writes them back.
class CConfigureMgr {
public:
    // Byte-wise order, so names in the manager are case-sensitive.
    struct strltcompare {
        bool operator()(const std::string& a, const std::string& b) const { return a < b; }
    };
    typedef std::map<std::string, std::string, strltcompare> KeyMap;
    typedef std::map<std::string, KeyMap, strltcompare> SectionMap;

    CConfigureMgr() = default;
    CConfigureMgr(const CConfigureMgr&) = delete;
    CConfigureMgr& operator=(const CConfigureMgr&) = delete;

    int UpdateConfigure(const char* section, const char* key, const char* value);
    int RemoveConfigure(const char* section, const char* key);
    int ReadConfigureFromFile(const char* path);
    int Save2File(const char* path);
    void RemoveAll() { m_sections.clear(); }
    int Clear(const char* path);
    const SectionMap& Sections() const { return m_sections; }

private:
    SectionMap m_sections;
};

class CConfigReader {
public:
    static constexpr size_t kPathSize = 512;
    static constexpr size_t kHomeSize = 1024;

    static const char* GetProcRunHome();
    static void SetHomeEvn(const char* name);
    static void GetConfigFileName(char* out);  // out holds kPathSize bytes
    static const char* GetProcessName();
    static char* TrimString(char* text);
    static bool IsCommentLine(const char* text);

    static int ReadConfigFile(const char* section, const char* key, char* out, size_t size);
    static int ReadStringFromConfigFile(const char* section, const char* key, const char* def,
                                        char* out, size_t size);
    static int GetStringParam(const char* section, const char* key, char* out, size_t size,
                              const char* def);
    static int ReadIntFromConfigFile(const char* section, const char* key, int def);
    static int GetIntParam(const char* section, const char* key, int def);
    static uint32_t GetDWordParam(const char* section, const char* key, uint32_t def);
    static uint16_t GetWordParam(const char* section, const char* key, uint16_t def);
    static int GetBOOLParam(const char* section, const char* key, int def);
    static int64_t GetLongLongParam(const char* section, const char* key, int64_t def);

    static int WriteStringParam(const char* section, const char* key, const char* value);
    static int WriteDWORDParam(const char* section, const char* key, uint32_t value);
    static int WriteLongLongParam(const char* section, const char* key, int64_t value);
    static int WriteBOOLParam(const char* section, const char* key, int value);
    static void Save();
    static int Clear();

private:
    static char s_run_home[kHomeSize];
    static char s_env[kPathSize];
    static CConfigureMgr* s_configure_mgr;
};

// The record directory (flag 0) or the cache directory; ends with "/", cached per flag.
MX_CAPI const char* GetRPHome(int flag);
