/*
 * Looks up single values in an INI-style text file and gathers changed ones in memory until they
 * are written back together. Each lookup opens the file again and runs its lines through ParseLine
 * until the pair turns up, so a written value is not seen by reads before Save. The first write
 * loads the file into a CConfigureMgr held in s_configure_mgr; later writes change that copy, and
 * Save rewrites the file from it and drops it. Both paths ask GetConfigFileName for the location.
 * Home, process name and player directories are worked out once and kept in static buffers under
 * s_cacheMutex.
 */
#include "base/file/config.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/thread/threadctl.h"

// An empty string means not yet worked out; GetProcRunHome fills it once.
char CConfigReader::s_run_home[CConfigReader::kHomeSize] = {};
// Holds the name of an environment variable, not a path; SetHomeEvn replaces it.
char CConfigReader::s_env[CConfigReader::kPathSize] = "MX_RUN_HOME";
// Owned here: created by the first write or by Clear, deleted by Save. Null means the next write
// loads the file first.
CConfigureMgr* CConfigReader::s_configure_mgr = nullptr;

namespace {
const char kBlanks[] = " \t\r\n";
const char kConfigName[] = "conf/setup.cfg";

// Guards the values that are computed once and cached.
CMutexWrapper s_cacheMutex;

std::string Trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(kBlanks);
    if (b == std::string::npos)
        return std::string();
    // A non-blank character exists at this point, so e is valid and not below b. For "  a b " b is
    // 2 and e is 4, which gives the three characters "a b".
    size_t e = s.find_last_not_of(kBlanks);
    return s.substr(b, e - b + 1);
}

// Quotes of the same kind at both ends go, then one final ";".
std::string CleanValue(std::string v) {
    // The order decides the result: "abc;" in quotes becomes abc, while a quoted abc followed by ;
    // does not end in its quote, so it keeps both quotes and loses only the semicolon.
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
        v = Trimmed(v.substr(1, v.size() - 2));
    if (!v.empty() && v.back() == ';')
        v.pop_back();
    return v;
}

// One parsed line of the settings file.
struct ConfigLine {
    enum Kind { kNothing, kSection, kPair } kind = kNothing;
    std::string name;  // section name, or key
    std::string value;
};

ConfigLine ParseLine(const std::string& raw) {
    ConfigLine out;
    std::string line = Trimmed(raw);
    // The # counts only as the first non-blank character; in "a=1 # x" the value is "1 # x".
    if (line.empty() || line[0] == '#')
        return out;
    if (line.size() >= 2 && line[0] == '[' && line.back() == ']') {
        out.kind = ConfigLine::kSection;
        // Blanks inside the brackets stay part of the name, so "[ a ]" does not match a lookup for
        // "a".
        out.name = line.substr(1, line.size() - 2);
        return out;
    }
    // The first "=" splits the line, so "url=a=b" gives the key url and the value a=b.
    size_t eq = line.find('=');
    if (eq == std::string::npos)
        return out;
    out.kind = ConfigLine::kPair;
    out.name = Trimmed(line.substr(0, eq));
    out.value = CleanValue(Trimmed(line.substr(eq + 1)));
    return out;
}

// Reads whole lines, however long, so a long value survives a rewrite.
class LineReader {
public:
    explicit LineReader(const char* path) : m_file(path ? fopen(path, "r") : nullptr) {}
    ~LineReader() {
        free(m_buf);
        if (m_file)
            fclose(m_file);
    }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    bool IsOpen() const { return m_file != nullptr; }
    bool Next(ConfigLine& line) {
        // getline allocates and grows m_buf and reuses it for the next line; the destructor frees
        // it. It needs an open file, so callers check IsOpen first. End of file and a read error
        // both end the loop.
        ssize_t n = getline(&m_buf, &m_cap, m_file);
        if (n < 0)
            return false;
        line = ParseLine(std::string(m_buf, static_cast<size_t>(n)));
        return true;
    }

private:
    FILE* m_file;
    char* m_buf = nullptr;
    size_t m_cap = 0;
};

// Cuts the text to fit and always terminates it when there is room for a byte: "abcdef" into 4
// bytes gives "abc".
void CopyOut(const std::string& s, char* out, size_t size) {
    if (!out || size == 0)
        return;
    size_t n = s.size() < size - 1 ? s.size() : size - 1;
    memcpy(out, s.data(), n);
    out[n] = '\0';
}

bool PathExists(const std::string& p) {
    return !p.empty() && access(p.c_str(), F_OK) == 0;
}

// Takes off one slash only: "/a/" becomes "/a", and "/" becomes empty.
std::string WithoutTrailingSlash(std::string p) {
    if (!p.empty() && p.back() == '/')
        p.pop_back();
    return p;
}
}  // namespace

// ---- manager

int CConfigureMgr::UpdateConfigure(const char* section, const char* key, const char* value) {
    if (!section || !key || !value)
        return 0;
    // Creates the section and the key when missing and overwrites an existing value.
    m_sections[section][key] = value;
    return 1;
}

int CConfigureMgr::RemoveConfigure(const char* section, const char* key) {
    if (!section || !key)
        return 0;
    auto s = m_sections.find(section);
    if (s == m_sections.end())
        return 0;
    if (s->second.erase(key) == 0)
        return 0;
    // Dropping a section with its last pair keeps the map free of empty sections.
    if (s->second.empty())
        m_sections.erase(s);
    return 1;
}

int CConfigureMgr::ReadConfigureFromFile(const char* path) {
    if (!path)
        return 0;
    LineReader reader(path);
    if (!reader.IsOpen())
        return 1;
    ConfigLine line;
    bool inSection = false;
    std::string section;
    while (reader.Next(line)) {
        if (line.kind == ConfigLine::kSection) {
            inSection = true;
            section = line.name;
        } else if (line.kind == ConfigLine::kPair && inSection) {
            // A section enters the map with its first pair: empty ones are dropped.
            m_sections[section][line.name] = line.value;
        }
    }
    return 0;
}

int CConfigureMgr::Save2File(const char* path) {
    if (!path)
        return 0;
    // Opening with "w" empties the old file at once, so the map must already hold every pair that
    // is to survive. Comment lines are not in the map and do not come back, and sections and keys
    // come out in byte order.
    FILE* f = fopen(path, "w");
    if (!f) {
        std::string dir(path);
        size_t slash = dir.rfind('/');
        // Creates one level only: for "/h/conf/setup.cfg" it makes "/h/conf", and "/h" must exist.
        // A slash at index 0 means the root, which needs no creating.
        if (slash != std::string::npos && slash > 0)
            mkdir(dir.substr(0, slash).c_str(), 0755);
        f = fopen(path, "w");
        if (!f)
            return 0;
    }
    for (const auto& s : m_sections) {
        if (s.second.empty())
            continue;
        fprintf(f, "[%s]\n", s.first.c_str());
        for (const auto& kv : s.second) {
            // A pair with an empty key or value is left out, so writing "" to a key removes it
            // from the file at the next save.
            if (!kv.first.empty() && !kv.second.empty())
                fprintf(f, "%s=%s\n", kv.first.c_str(), kv.second.c_str());
        }
    }
    fclose(f);
    RemoveAll();
    return 1;
}

int CConfigureMgr::Clear(const char* path) {
    if (path)
        remove(path);
    return 1;
}

// ---- reader

const char* CConfigReader::GetProcRunHome() {
    // The buffer is filled once and then left alone, so the returned pointer stays valid after the
    // lock is released, and later changes of HOME have no effect.
    CLockObjT<CMutexWrapper> guard(s_cacheMutex);
    if (s_run_home[0])
        return s_run_home;
    const char* home = getenv("HOME");
    std::string found;
    if (home && PathExists(home))
        found = WithoutTrailingSlash(home);
    // A path that would not fit is replaced as a whole, since a cut one would name another folder.
    // HOME set to "/" is empty after the slash is removed and also ends as "/tmp".
    if (found.empty() || found.size() >= kHomeSize)
        found = "/tmp";
    CopyOut(found, s_run_home, kHomeSize);
    return s_run_home;
}

void CConfigReader::SetHomeEvn(const char* name) {
    // Takes effect at the next GetConfigFileName, so call it before the first read or write. Null
    // keeps the current name.
    if (name)
        CopyOut(name, s_env, kPathSize);
}

void CConfigReader::GetConfigFileName(char* out) {
    std::string home = GetProcRunHome();
    std::string path = home + (home.empty() || home.back() != '/' ? "/" : "") + kConfigName;
    // An existing file under the home directory wins. Otherwise the environment variable decides,
    // without a check that its file exists; with neither, the missing home path is returned, which
    // lets Save create it.
    if (!PathExists(path)) {
        const char* env = getenv(s_env);
        if (env)
            path = WithoutTrailingSlash(env) + "/" + kConfigName;
    }
    CopyOut(path, out, kPathSize);
}

const char* CConfigReader::GetProcessName() {
    static char s_cmdline[kPathSize];
    static bool s_read = false;
    CLockObjT<CMutexWrapper> guard(s_cacheMutex);
    if (!s_read) {
        // Set before the attempt, so a failed read is not repeated and the name stays empty.
        s_read = true;
        char procPath[64];
        snprintf(procPath, sizeof(procPath), "/proc/%d/cmdline", static_cast<int>(getpid()));
        if (FILE* f = fopen(procPath, "r")) {
            size_t n = fread(s_cmdline, 1, sizeof(s_cmdline) - 1, f);
            s_cmdline[n] = '\0';  // the first argument ends at its own zero
            fclose(f);
        }
    }
    // The arguments in cmdline are separated by zero bytes, so the search sees only the first:
    // "/usr/bin/app" gives "app".
    const char* slash = strrchr(s_cmdline, '/');
    return slash ? slash + 1 : s_cmdline;
}

char* CConfigReader::TrimString(char* text) {
    if (!text)
        return nullptr;
    // Works in place and returns a pointer into text, so a caller that allocated text must free
    // the original pointer, not the result.
    char* b = text + strspn(text, kBlanks);
    size_t n = strlen(b);
    while (n > 0 && strchr(kBlanks, b[n - 1])) --n;
    b[n] = '\0';
    return b;
}

bool CConfigReader::IsCommentLine(const char* text) {
    if (!text)
        return false;
    // For a blank or empty text the index lands on the final zero, which gives false.
    return text[strspn(text, kBlanks)] == '#';
}

int CConfigReader::ReadConfigFile(const char* section, const char* key, char* out, size_t size) {
    if (!section || !key || !out || size == 0)
        return 0;
    char path[kPathSize];
    // Names are compared without regard to case here, unlike in the manager. The first matching
    // key wins, a value too long for out is cut and still counts as found, and out is left
    // untouched when nothing is found.
    GetConfigFileName(path);
    LineReader reader(path);
    if (!reader.IsOpen())
        return 0;
    ConfigLine line;
    bool inSection = false;
    while (reader.Next(line)) {
        if (line.kind == ConfigLine::kSection) {
            if (inSection)
                return 0;  // only the first section of the name is searched
            inSection = strcasecmp(line.name.c_str(), section) == 0;
        } else if (inSection && line.kind == ConfigLine::kPair &&
                   strcasecmp(line.name.c_str(), key) == 0) {
            CopyOut(line.value, out, size);
            return 1;
        }
    }
    return 0;
}

int CConfigReader::ReadStringFromConfigFile(const char* section, const char* key, const char* def,
                                            char* out, size_t size) {
    if (!out || size == 0)
        return 0;
    // The default applies only when the key is not found; a key with an empty value gives "" and
    // length 0. Without a default, out keeps its old content, so callers clear it beforehand.
    if (!ReadConfigFile(section, key, out, size)) {
        if (!def)
            return 0;
        CopyOut(def, out, size);
    }
    return static_cast<int>(strlen(out));
}

int CConfigReader::GetStringParam(const char* section, const char* key, char* out, size_t size,
                                  const char* def) {
    return ReadStringFromConfigFile(section, key, def, out, size);
}

namespace {
constexpr size_t kNumberSize = 64;
}

int CConfigReader::ReadIntFromConfigFile(const char* section, const char* key, int def) {
    char buf[kNumberSize] = {};
    if (!ReadConfigFile(section, key, buf, sizeof(buf)))
        return def;
    int v = 0;
    // A value that is present but does not start with a number gives 0, not the default: "12abc"
    // gives 12, "abc" gives 0.
    if (sscanf(buf, "%d", &v) != 1)
        return 0;
    return v;
}

int CConfigReader::GetIntParam(const char* section, const char* key, int def) {
    return ReadIntFromConfigFile(section, key, def);
}

uint32_t CConfigReader::GetDWordParam(const char* section, const char* key, uint32_t def) {
    // The default survives the trip through int: 4294967295 becomes -1 and is turned back into
    // 4294967295.
    return static_cast<uint32_t>(ReadIntFromConfigFile(section, key, static_cast<int>(def)));
}

uint16_t CConfigReader::GetWordParam(const char* section, const char* key, uint16_t def) {
    // Keeps the low 16 bits, so 70000 in the file is returned as 4464.
    return static_cast<uint16_t>(ReadIntFromConfigFile(section, key, def));
}

int CConfigReader::GetBOOLParam(const char* section, const char* key, int def) {
    char buf[kNumberSize] = {};
    // An empty value counts as missing. Apart from "true" in any case and exactly "1", every value
    // is false, "yes" and "2" included.
    if (!ReadConfigFile(section, key, buf, sizeof(buf)) || !buf[0])
        return def;
    return strcasecmp(buf, "true") == 0 || strcmp(buf, "1") == 0 ? 1 : 0;
}

int64_t CConfigReader::GetLongLongParam(const char* section, const char* key, int64_t def) {
    char buf[kNumberSize] = {};
    // An empty value gives the default here, whereas ReadIntFromConfigFile returns 0 for it.
    if (!ReadConfigFile(section, key, buf, sizeof(buf)) || !buf[0])
        return def;
    long long v = 0;
    if (sscanf(buf, "%lld", &v) != 1)
        return 0;
    return v;
}

int CConfigReader::WriteStringParam(const char* section, const char* key, const char* value) {
    if (!section || !key || !value)
        return 0;
    if (!s_configure_mgr) {
        // Start from the file, so that Save keeps the pairs not written.
        s_configure_mgr = new CConfigureMgr;
        char path[kPathSize];
        GetConfigFileName(path);
        s_configure_mgr->ReadConfigureFromFile(path);
    }
    // Changes memory only; the file stays as it is until Save.
    return s_configure_mgr->UpdateConfigure(section, key, value);
}

int CConfigReader::WriteDWORDParam(const char* section, const char* key, uint32_t value) {
    // The temporary string lives until the call returns, and the manager stores its own copy of
    // the text.
    return WriteStringParam(section, key, std::to_string(value).c_str());
}

int CConfigReader::WriteLongLongParam(const char* section, const char* key, int64_t value) {
    return WriteStringParam(section, key, std::to_string(static_cast<long long>(value)).c_str());
}

int CConfigReader::WriteBOOLParam(const char* section, const char* key, int value) {
    return WriteStringParam(section, key, value ? "true" : "false");
}

void CConfigReader::Save() {
    if (!s_configure_mgr)
        return;
    char path[kPathSize];
    GetConfigFileName(path);
    s_configure_mgr->Save2File(path);
    // Without a manager the next write loads the file again and so picks up changes made to it in
    // the meantime.
    delete s_configure_mgr;
    s_configure_mgr = nullptr;
}

int CConfigReader::Clear() {
    if (!s_configure_mgr)
        s_configure_mgr = new CConfigureMgr;
    char path[kPathSize];
    GetConfigFileName(path);
    return s_configure_mgr->Clear(path);
}

// ---- player directories

const char* GetRPHome(int flag) {
    static char s_record[CConfigReader::kPathSize];
    static char s_cache[CConfigReader::kPathSize];
    char* cached = flag == 0 ? s_record : s_cache;
    {
        CLockObjT<CMutexWrapper> guard(s_cacheMutex);
        // The lock covers only this check, because GetProcRunHome below takes s_cacheMutex itself.
        if (cached[0])
            return cached;
    }
    std::string dir;
    if (flag == 0) {
        char value[CConfigReader::kPathSize] = {};
        CConfigReader::GetStringParam("general", "recordpath", value, sizeof(value), nullptr);
        const char* env = getenv("MX_RECORD_HOME");
        // The configured path comes first, then a non-empty environment variable, then "/tmp".
        dir = value[0] ? value : (env && *env ? env : "/tmp");
    } else {
        dir = std::string(CConfigReader::GetProcRunHome()) + "/cache";
        // mkdir makes one level at a time, so the parent comes first; the result is ignored
        // because the folder usually exists. A home of "/home/u" gives
        // "/home/u/cache/recordplay/".
        mkdir(dir.c_str(), 0755);
        dir += "/recordplay";
        mkdir(dir.c_str(), 0755);
    }
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    CLockObjT<CMutexWrapper> guard(s_cacheMutex);
    // Another thread may have filled the buffer in between; its result is kept, so text already
    // handed out does not change.
    if (!cached[0])
        CopyOut(dir, cached, CConfigReader::kPathSize);
    return cached;
}
