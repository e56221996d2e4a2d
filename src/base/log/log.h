// The process logger (lines to standard error) and the buffered, size-limited log files.
// WriteLog and the macros may be called from any thread; a CRecorder belongs to its caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/export.h"
#include "base/thread/threadctl.h"

#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif

class CLogWrapper {
public:
    static constexpr uint32_t kMaxLevel = 8;       // levels 5 to 8 exist with empty names
    static constexpr uint32_t kModules = 16;       // module 0 is the default
    static constexpr size_t kRecorderSize = 4096;  // every caller's stack buffer
    static constexpr size_t kNameSize = 64;
    // A macro's line buffer: the time stamp, thread and level go in front of the recorded text,
    // so the line is made where it was recorded.
    static constexpr size_t kPrefixRoom = 96;
    static constexpr size_t kLineBufferSize = kPrefixRoom + kRecorderSize;

    // 0 makes the next integer hexadecimal, 1 decimal.
    enum Ordix : int { HEX = 0, DEC = 1 };

    // Builds one message in caller memory; never allocates.
    class CRecorder {
    public:
        CRecorder(char* buf, size_t capacity);
        virtual ~CRecorder() {}
        CRecorder(const CRecorder&) = delete;
        CRecorder& operator=(const CRecorder&) = delete;

        void reset();
        CRecorder& Advance(const char* text);
        CRecorder& operator<<(int v);
        CRecorder& operator<<(unsigned int v);
        CRecorder& operator<<(long v);
        CRecorder& operator<<(unsigned long v);
        CRecorder& operator<<(long long v);
        CRecorder& operator<<(unsigned long long v);
        CRecorder& operator<<(float v);
        CRecorder& operator<<(double v);
        CRecorder& operator<<(Ordix o);
        CRecorder& operator<<(const char* text) { return Advance(text); }
        CRecorder& operator<<(const std::string& text) { return Advance(text.c_str()); }
        CRecorder& operator<<(const void* p);  // "0x" and the address in hex

        bool GetHexFlag() const { return m_hex; }
        void SetHexFlag(bool flag) { m_hex = flag; }
        const char* GetBuf() const { return m_buf; }
        size_t GetLength() const { return m_count; }

    private:
        CRecorder& Append(const char* text, size_t n);
        template <class T>
        CRecorder& AppendInteger(T v);
        CRecorder& AppendNumber(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

        char* m_buf;
        size_t m_capacity;
        size_t m_count = 0;
        bool m_hex = false;
    };

    static CLogWrapper* Instance();
    static void Destroy();

    void WriteLog(uint32_t level, uint32_t module, const char* text);
    // The line of `rec`, a recorder made on `line + kPrefixRoom` of a kLineBufferSize buffer:
    // the line is finished in that buffer and written at once. Module 0.
    void WriteRecorded(uint32_t level, char* line, CRecorder& rec);
    bool IsLevelWritten(uint32_t level) const { return level <= static_cast<uint32_t>(m_maxLevel); }
    void SetLogLevel(int32_t level);
    RvResult RegisterModule(uint32_t module, const char* name);
    static const char* GetLogDir() { return "/tmp"; }
    // A key of the logger's section of the settings file into out (64 bytes); see the .cpp.
    int GetLogSetting(const char* key, char* out);
    void RemoveOldLogs() {}

    CLogWrapper(const CLogWrapper&) = delete;
    CLogWrapper& operator=(const CLogWrapper&) = delete;

private:
    explicit CLogWrapper(const char* name);
    ~CLogWrapper() = default;
    void CreateLogFile();
    // The time stamp, thread and level of a line into out (kPrefixRoom); its length.
    size_t FormatPrefix(uint32_t level, char* out) const;

    static std::atomic<CLogWrapper*> s_rtLog;

    std::string m_name;
    void* m_logFile = nullptr;
    bool m_fileLogging = true;
    int32_t m_linesPerFlush = 1;
    unsigned long m_maxFileSize = 50ul * 1024 * 1024;
    char m_logPath[512] = {};
    CRecursiveMutexWrapper m_mutex;  // serialises WriteLog and the file's creation
    int32_t m_maxLevel = kMaxLevel;
    int32_t m_moduleCount = kModules;
    char m_levelNames[kMaxLevel + 1][kNameSize] = {};
    char m_moduleNames[kModules + 1][kNameSize] = {};  // guarded by m_mutex
    bool m_levelOn[kMaxLevel + 1];
    bool m_moduleOn[kModules + 1];
};

// One buffered log file; written by one thread at a time.
class CLogFile {
public:
    static constexpr size_t kLineRoom = 4096;
    static constexpr size_t kSpare = 70;

    // privateFile: open without following links and only a regular file of ours.
    CLogFile(const char* path, unsigned long maxSize, bool privateFile = false);
    ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    void Write(const char* levelName, const char* moduleName, const char* text, int withModule);
    void FlushBuffer();
    int RefreshSettings(unsigned long maxSize, uint32_t linesPerFlush, int flag = 0);
    bool IsSameFile(const char* path) const;
    bool IsOpen() const { return m_file != nullptr; }
    bool IsFull() const { return m_full; }
    void ZipLog() {}
    void BackToFileHead() {}

private:
    friend class CLogFileMgr;
    void Flush();
    size_t AppendEndMarker();

    CLogFile* m_next = nullptr;
    bool m_full = false;
    bool m_settingsApplied = false;
    FILE* m_file = nullptr;
    char* m_path = nullptr;
    long m_writeOffset = 0;
    unsigned long m_maxSize;
    uint32_t m_linesPerFlush = 1;
    uint32_t m_capacity;
    char* m_buffer;
    unsigned long m_used = 0;
    unsigned long m_lines = 0;
    bool m_bufferFull = false;  // a cut line filled the room until the next write-out
};

// The list of open log files behind the exported functions.
class CLogFileMgr {
public:
    constexpr CLogFileMgr() {}
    CLogFileMgr(const CLogFileMgr&) = delete;
    CLogFileMgr& operator=(const CLogFileMgr&) = delete;

    CLogFile* Open(const char* path, unsigned long maxSize, bool privateFile = false);
    void Close(CLogFile* file);
    void Write(CLogFile* file, const char* levelName, const char* moduleName, const char* text,
               int withModule);
    void RefreshSettings(unsigned long maxSize, uint32_t linesPerFlush);
    // At process exit: writes every buffer out; the files and the lock stay for late users.
    void WriteOutAll();

private:
    CLogFile* m_head = nullptr;  // guarded by m_mutex for Open and Close
    int32_t m_count = 0;
    CRecursiveMutexWrapper m_mutex;
};

MX_CAPI void* OpenLogDev(const char* path, unsigned long maxSize, int flag);
MX_CAPI void CloseLogDev(void* handle);
MX_CAPI void WriteLogDev(void* handle, const char* levelName, const char* moduleName,
                         const char* text, int withModule);
MX_CAPI void RefreshLogSettings(unsigned long maxSize, int linesPerFlush);
// One line of the process log at a level 0 (error) to 4 (function), for layers that reach the
// logger only through the library's exports. Any thread.
MX_CAPI void WriteLogLine(unsigned int level, const char* text);

#define MX_LOG_TRACE_(level, x)                                                 \
    do {                                                                        \
        CLogWrapper* mx_log_ = CLogWrapper::Instance();                         \
        if (mx_log_->IsLevelWritten(level)) {                                   \
            char mx_line_[CLogWrapper::kLineBufferSize];                        \
            CLogWrapper::CRecorder mx_rec_(mx_line_ + CLogWrapper::kPrefixRoom, \
                                           CLogWrapper::kRecorderSize);         \
            mx_rec_ << x;                                                       \
            mx_log_->WriteRecorded(level, mx_line_, mx_rec_);                   \
        }                                                                       \
    } while (0)

#define MX_ERROR_TRACE(x) MX_LOG_TRACE_(0, x)
#define MX_WARNING_TRACE(x) MX_LOG_TRACE_(1, x)
#define MX_INFO_TRACE(x) MX_LOG_TRACE_(2, x)
#define MX_STATE_TRACE(x) MX_LOG_TRACE_(3, x)
#define MX_FUNC_TRACE(x) MX_LOG_TRACE_(4, x)

#define MX_ASSERT(expr)                                                              \
    do {                                                                             \
        if (!(expr))                                                                 \
            MX_ERROR_TRACE(__FILE__ << ":" << __LINE__ << " Assert failed: " #expr); \
    } while (0)

#define MX_ASSERT_RETURN(expr, rv)                                                   \
    do {                                                                             \
        if (!(expr)) {                                                               \
            MX_ERROR_TRACE(__FILE__ << ":" << __LINE__ << " Assert failed: " #expr); \
            return rv;                                                               \
        }                                                                            \
    } while (0)

#define MX_ASSERT_RETURN_VOID(expr)                                                  \
    do {                                                                             \
        if (!(expr)) {                                                               \
            MX_ERROR_TRACE(__FILE__ << ":" << __LINE__ << " Assert failed: " #expr); \
            return;                                                                  \
        }                                                                            \
    } while (0)
