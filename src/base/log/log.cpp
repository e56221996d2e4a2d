/*
 * Writes the process log to standard error and keeps a separate set of buffered, size-limited log
 * files. A macro or WriteLogLine gets the logger from Instance, which creates it on first use, and
 * the finished line leaves in one write call under the logger's mutex. Log files are reached
 * through g_log_mgr, which owns them in a linked list; CLogFile collects lines in memory and
 * writes them out after a set number. The logger opens one such file itself, but WriteLog and
 * WriteRecorded do not write to it.
 */
#include "base/log/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <strings.h>
#include <charconv>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "base/file/config.h"
#include "base/util/processwide.h"

namespace {
constexpr size_t kLineSize = 4096;  // a formatted line is cut to 4094 characters
constexpr size_t kLineLimit = 4094;
constexpr size_t kRecorderSpare = 64;  // a recorder keeps this much of its buffer free
constexpr size_t kNumberScratch = 64;
const char kEndMarker[] =
    "**************  This is the end of current log message  **************\n";
const char kFileEnd[] = "-----------------------------  FILE END  -----------------------------\n";
constexpr size_t kEndMarkerLen = sizeof(kEndMarker) - 1;  // 71
constexpr size_t kFileEndLen = sizeof(kFileEnd) - 1;      // 71
const char* const kLevelNames[] = {"ERROR", "WARN", "INFO", "STATE", "FUNC"};

// Serialises the first creation of the logger; a static initializer, never destroyed.
pthread_mutex_t s_createMutex = PTHREAD_MUTEX_INITIALIZER;

struct Stamp {
    int hour, min, sec, msec;
};

// One clock read; the local hours, minutes and seconds are worked out once per second per thread
// (localtime_r takes the time zone's lock).
Stamp LocalStamp() {
    // No clock reading in normal use equals -1, so a thread's first call fills t_local. The test
    // is for a different second, not a later one, so a clock set back also refreshes it.
    thread_local time_t t_second = -1;
    thread_local tm t_local;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != t_second) {
        localtime_r(&now.tv_sec, &t_local);
        t_second = now.tv_sec;
    }
    return Stamp{t_local.tm_hour, t_local.tm_min, t_local.tm_sec,
                 static_cast<int>(now.tv_nsec / 1000000)};
}

// Writes exactly two characters and no NUL, and returns the place after them: 7 gives "07". A
// value above 99 would keep its last two digits.
char* PutTwoDigits(char* out, int v) {
    out[0] = static_cast<char>('0' + v / 10 % 10);
    out[1] = static_cast<char>('0' + v % 10);
    return out + 2;
}

// "t=<id> ": the low 32 bits of the thread handle as a signed number, made once per thread.
struct ThreadField {
    char text[24];
    size_t size;
    ThreadField() {
        // The longest text is "t=-2147483648 ", 14 characters, which is the 14 counted in
        // FormatPrefix.
        const int32_t id =
            static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(pthread_self())));
        const int n = snprintf(text, sizeof(text), "t=%d ", id);
        size = n > 0 ? static_cast<size_t>(n) : 0;
    }
};

// Creates or truncates a file without following links; only a regular file of ours is taken.
FILE* OpenPrivateFile(const char* path) {
    // O_TRUNC is left out on purpose of the order below: the file is emptied only once it is known
    // to be a regular file owned by this user. O_NOFOLLOW makes the open fail when the last part
    // of the path is a link.
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        ftruncate(fd, 0) != 0) {
        close(fd);
        return nullptr;
    }
    // fdopen does not truncate, even with "w+", so the ftruncate above is what empties the file.
    // From here the stream owns the descriptor, and fclose closes both.
    FILE* f = fdopen(fd, "w+");
    if (!f)
        close(fd);
    return f;
}
}  // namespace

std::atomic<CLogWrapper*> CLogWrapper::s_rtLog{nullptr};

// ---- recorder

CLogWrapper::CRecorder::CRecorder(char* buf, size_t capacity) : m_buf(buf), m_capacity(capacity) {
    if (m_buf && m_capacity)
        m_buf[0] = '\0';
}

void CLogWrapper::CRecorder::reset() {
    if (m_buf && m_capacity)
        m_buf[0] = '\0';
    m_count = 0;
    m_hex = false;
}

// The search for the NUL stops at the room left, so a very long text is not scanned to its end.
// With a capacity of 4096 the text stops at 4032 characters; a capacity of 64 or less records
// nothing.
CLogWrapper::CRecorder& CLogWrapper::CRecorder::Advance(const char* text) {
    if (!text || !m_buf || m_capacity <= kRecorderSpare)
        return *this;
    const size_t limit = m_capacity - kRecorderSpare;
    if (m_count >= limit)
        return *this;
    return Append(text, strnlen(text, limit - m_count));
}

// Up to n characters of text (no NUL among them), cut where the spare room starts.
CLogWrapper::CRecorder& CLogWrapper::CRecorder::Append(const char* text, size_t n) {
    if (!m_buf || m_capacity <= kRecorderSpare)
        return *this;
    const size_t limit = m_capacity - kRecorderSpare;
    if (m_count >= limit)
        return *this;
    if (n > limit - m_count)
        n = limit - m_count;
    memcpy(m_buf + m_count, text, n);
    m_count += n;
    m_buf[m_count] = '\0';
    return *this;
}

// Decimal, or hexadecimal of the same bits read unsigned, as printf's %d and %x give them.
template <class T>
CLogWrapper::CRecorder& CLogWrapper::CRecorder::AppendInteger(T v) {
    // The hex flag serves one integer and is cleared here: HEX, 255, 255 is recorded as "ff255".
    // Through the unsigned type a negative int keeps its width, so -1 gives "ffffffff".
    const bool asHex = m_hex;
    m_hex = false;
    char scratch[kNumberScratch];
    const std::to_chars_result r = asHex
                                       ? std::to_chars(scratch, scratch + sizeof(scratch),
                                                       static_cast<std::make_unsigned_t<T>>(v), 16)
                                       : std::to_chars(scratch, scratch + sizeof(scratch), v);
    // to_chars writes no NUL, so the length comes from the end pointer. The scratch array cannot
    // run out, as a 64-bit value needs at most 20 characters.
    return Append(scratch, static_cast<size_t>(r.ptr - scratch));
}

// Formats through the scratch array, so a number longer than 63 characters is cut there. The hex
// flag is left alone: HEX, 1.5, 255 gives "1.500000ff".
CLogWrapper::CRecorder& CLogWrapper::CRecorder::AppendNumber(const char* fmt, ...) {
    char scratch[kNumberScratch];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(scratch, sizeof(scratch), fmt, ap);
    va_end(ap);
    return Advance(scratch);
}

// One overload for each standard integer type from int upwards, so that no call is ambiguous. A
// char or bool is promoted to int and recorded as a number: 'A' gives "65".
#define MX_RECORDER_INT_(type)                                           \
    CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(type v) { \
        return AppendInteger(v);                                         \
    }
MX_RECORDER_INT_(int)
MX_RECORDER_INT_(unsigned int)
MX_RECORDER_INT_(long)
MX_RECORDER_INT_(unsigned long)
MX_RECORDER_INT_(long long)
MX_RECORDER_INT_(unsigned long long)
#undef MX_RECORDER_INT_

CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(float v) {
    return AppendNumber("%f", static_cast<double>(v));
}
CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(double v) {
    return AppendNumber("%f", v);
}

CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(Ordix o) {
    if (o == HEX)
        m_hex = true;
    else if (o == DEC)
        m_hex = false;
    return *this;
}

// Sets the hex flag for the address, and the integer overload clears it again, so the next number
// is decimal. A null pointer gives "0x0".
CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(const void* p) {
    Advance("0x");
    m_hex = true;
    return *this << static_cast<long long>(reinterpret_cast<uintptr_t>(p));
}

// ---- logger

CLogWrapper* CLogWrapper::Instance() {
    // The acquire load pairs with the release store below: a thread that sees the pointer also
    // sees the finished object, and the usual call takes no lock.
    CLogWrapper* log = s_rtLog.load(std::memory_order_acquire);
    if (log)
        return log;
    pthread_mutex_lock(&s_createMutex);
    // Another thread may have created the logger while this one waited for the mutex, hence the
    // second look.
    log = s_rtLog.load(std::memory_order_acquire);
    if (!log) {
        // The constructor runs with s_createMutex held, so nothing it calls may use the log
        // macros: they would enter Instance and lock this non-recursive mutex again.
        log = new CLogWrapper("Log");
        s_rtLog.store(log, std::memory_order_release);
        atexit(&CLogWrapper::Destroy);
    }
    pthread_mutex_unlock(&s_createMutex);
    return log;
}

// The pointer is taken out under the lock, so a second call finds null and deletes nothing.
// Pointers handed out earlier are invalid afterwards, while a later Instance call makes a new
// logger. The log file stays with g_log_mgr.
void CLogWrapper::Destroy() {
    pthread_mutex_lock(&s_createMutex);
    CLogWrapper* log = s_rtLog.exchange(nullptr, std::memory_order_acq_rel);
    pthread_mutex_unlock(&s_createMutex);
    delete log;
}

CLogWrapper::CLogWrapper(const char* name) : m_name(name ? name : "") {
    // Names exist for levels 0 to 4; levels 5 to 8 keep the empty names of the zeroed arrays.
    // Copying at most 63 characters leaves the final NUL in place.
    for (size_t i = 0; i < sizeof(kLevelNames) / sizeof(kLevelNames[0]); ++i) {
        strncpy(m_levelNames[i], kLevelNames[i], kNameSize - 1);
    }
    for (bool& on : m_levelOn) on = true;
    for (bool& on : m_moduleOn) on = true;
    CreateLogFile();
}

void CLogWrapper::CreateLogFile() {
    if (!m_fileLogging)
        return;
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    snprintf(m_logPath, sizeof(m_logPath), "%s/morvex.log", GetLogDir());
    // The file lies in a shared folder, so it is opened as a private one. The manager owns it;
    // m_logFile is only a handle.
    m_logFile = g_log_mgr.Open(m_logPath, m_maxFileSize, true);
    // Gives the new file its limits and buffer, and does the same for any other listed file that
    // has no settings yet.
    g_log_mgr.RefreshSettings(m_maxFileSize, static_cast<uint32_t>(m_linesPerFlush));
}

// "HH:MM:SS.mmm t=<thread> <LEVEL>: ": at most 13 + 14 + 63 + 2 characters.
size_t CLogWrapper::FormatPrefix(uint32_t level, char* out) const {
    static_assert(13 + 14 + (kNameSize - 1) + 2 <= kPrefixRoom, "a prefix fits its room");
    thread_local const ThreadField t_thread;
    const Stamp st = LocalStamp();
    char* p = PutTwoDigits(out, st.hour);
    *p++ = ':';
    p = PutTwoDigits(p, st.min);
    *p++ = ':';
    p = PutTwoDigits(p, st.sec);
    *p++ = '.';
    *p++ = static_cast<char>('0' + st.msec / 100);
    // The hundreds are written above and the rest here, so 45 ms becomes "045".
    p = PutTwoDigits(p, st.msec % 100);
    *p++ = ' ';
    memcpy(p, t_thread.text, t_thread.size);
    p += t_thread.size;
    const size_t name = strnlen(m_levelNames[level], kNameSize - 1);
    memcpy(p, m_levelNames[level], name);
    p += name;
    *p++ = ':';
    *p++ = ' ';
    return static_cast<size_t>(p - out);
}

void CLogWrapper::WriteLog(uint32_t level, uint32_t module, const char* text) {
    if (level > static_cast<uint32_t>(m_maxLevel) || module > static_cast<uint32_t>(m_moduleCount))
        return;
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    if (!m_levelOn[level] || !m_moduleOn[module])
        return;
    char line[kLineSize];
    size_t len = FormatPrefix(level, line);
    // Prefix and text together stay within 4094 characters: after a prefix of 30, at most 4064
    // characters of text are taken.
    const size_t n = text ? strnlen(text, kLineLimit - len) : 0;
    memcpy(line + len, text, n);
    len += n;
    if (len < kLineLimit)  // a cut line loses its end of line, as it always has
        line[len++] = '\n';
    // The whole line goes out in one call with the mutex held, so lines of different threads are
    // not mixed.
    ssize_t w = write(STDERR_FILENO, line, len);
    (void)w;  // logging never reports failure
}

// Finishes the line in the macro's own buffer instead of copying the text. The prefix is built
// apart, because its length is known only afterwards, and then placed to end exactly where the
// text begins.
void CLogWrapper::WriteRecorded(uint32_t level, char* line, CRecorder& rec) {
    char* text = line + kPrefixRoom;
    // A recorder made on some other buffer has no room in front of its text, so its line takes the
    // copying way through WriteLog.
    if (rec.GetBuf() != text) {
        WriteLog(level, 0, rec.GetBuf());
        return;
    }
    if (level > static_cast<uint32_t>(m_maxLevel))
        return;
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    if (!m_levelOn[level] || !m_moduleOn[0])
        return;
    char prefix[kPrefixRoom];
    const size_t p = FormatPrefix(level, prefix);
    // The recorder keeps spare room past its text: the end of line always fits.
    size_t len = rec.GetLength();
    // Replaces the recorder's NUL, so from here the text is bounded by len alone.
    text[len++] = '\n';
    memcpy(text - p, prefix, p);
    len += p;
    // A full recorder can pass the limit: 92 of prefix, 4032 of text and the end of line make
    // 4125, of which 4094 are written, without the end of line.
    ssize_t w = write(STDERR_FILENO, text - p, len < kLineLimit ? len : kLineLimit);
    (void)w;  // logging never reports failure
}

// A level out of range is ignored and the old one stays. With 2, levels 0 to 2 are written.
void CLogWrapper::SetLogLevel(int32_t level) {
    if (level >= 0 && level <= static_cast<int32_t>(kMaxLevel))
        m_maxLevel = level;
}

RvResult CLogWrapper::RegisterModule(uint32_t module, const char* name) {
    if (module == 0 || module > static_cast<uint32_t>(m_moduleCount))
        return RV_ERROR_INVALID_ARG;
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    // Clearing the whole slot first removes the rest of a longer old name and ends the new one
    // with a NUL. A null name leaves the slot empty.
    memset(m_moduleNames[module], 0, kNameSize);
    if (name)
        strncpy(m_moduleNames[module], name, kNameSize - 1);
    return RV_OK;
}

// Splits a value that ends in "TRUE", in any case, from the text before it: "abc,TRUE" puts "abc"
// into out and returns 1. The character before "TRUE" is dropped whatever it is. A value under 4
// characters returns 1 with out empty; any other returns 0, also with out empty.
int CLogWrapper::GetLogSetting(const char* key, char* out) {
    constexpr size_t kOutSize = 64;
    constexpr size_t kShortest = 4;
    constexpr size_t kFlagTail = 5;  // a separator and "TRUE"
    if (!out)
        return 0;
    char value[kOutSize] = {};
    out[0] = '\0';
    CConfigReader::ReadConfigFile(m_name.c_str(), key, value, sizeof(value));
    size_t n = strlen(value);
    if (n < kShortest)
        return 1;
    if (n >= kFlagTail && strcasecmp(value + n - 4, "TRUE") == 0) {
        memcpy(out, value, n - kFlagTail);
        out[n - kFlagTail] = '\0';
        return 1;
    }
    return 0;
}

// ---- log files

CLogFile::CLogFile(const char* path, unsigned long maxSize, bool privateFile)
    : m_maxSize(maxSize), m_capacity(static_cast<uint32_t>(kLineRoom + kSpare)) {
    // The extra byte holds the NUL when text and marker fill the capacity exactly.
    m_buffer = static_cast<char*>(calloc(m_capacity + 1, 1));
    if (path) {
        // The path is kept even when the open fails, so the manager finds this object again for
        // the same path. Without a stream, Write and FlushBuffer do nothing.
        m_path = strdup(path);
        m_file = privateFile ? OpenPrivateFile(path) : fopen(path, "w+");
    }
}

CLogFile::~CLogFile() {
    // Must come first: it needs both the buffer and the stream released below.
    FlushBuffer();
    free(m_buffer);
    if (m_file)
        fclose(m_file);
    free(m_path);
}

bool CLogFile::IsSameFile(const char* path) const {
    return path && m_path && strcmp(path, m_path) == 0;
}

size_t CLogFile::AppendEndMarker() {
    // The marker goes after the text, uncounted, only when it fits whole.
    if (m_used + kEndMarkerLen > m_capacity)
        return 0;
    // With the one-line capacity of 4166, a text of up to 4095 characters still gets the 71 of the
    // marker.
    memcpy(m_buffer + m_used, kEndMarker, kEndMarkerLen);
    m_buffer[m_used + kEndMarkerLen] = '\0';
    return kEndMarkerLen;
}

void CLogFile::Write(const char* levelName, const char* moduleName, const char* text,
                     int withModule) {
    // Lines are dropped once the file is full. Flush relies on this test, as it uses the stream
    // and buffer unchecked.
    if (!m_file || !m_buffer || m_full || m_bufferFull || m_used >= m_capacity)
        return;
    Stamp st = LocalStamp();
    const size_t room = m_capacity - m_used;
    // The whole handle is printed unsigned here, unlike the signed 32-bit form in the lines of the
    // process log, so the two numbers for one thread can differ.
    unsigned long thread = static_cast<unsigned long>(pthread_self());
    int n;
    if (withModule == 1) {
        n = snprintf(m_buffer + m_used, room, "%02d:%02d:%02d.%03d t=%lu %s: [%s] %s\n", st.hour,
                     st.min, st.sec, st.msec, thread, levelName ? levelName : "",
                     moduleName ? moduleName : "", text ? text : "");
    } else {
        n = snprintf(m_buffer + m_used, room, "%02d:%02d:%02d.%03d t=%lu %s: %s\n", st.hour, st.min,
                     st.sec, st.msec, thread, levelName ? levelName : "", text ? text : "");
    }
    if (n > 0) {
        // A cut line counts only what was stored, and fills the buffer until the next write-out.
        if (static_cast<size_t>(n) >= room) {
            // snprintf returns the length the line would have had, so the stored length is taken
            // from the room, less the NUL.
            m_used += room - 1;
            m_bufferFull = true;
        } else {
            m_used += static_cast<unsigned long>(n);
        }
        ++m_lines;
    }
    if (m_lines < m_linesPerFlush)
        return;
    Flush();
}

void CLogFile::Flush() {
    size_t marker = AppendEndMarker();
    size_t total = m_used + marker;
    if (fseek(m_file, m_writeOffset, SEEK_SET) == 0) {
        size_t written = fwrite(m_buffer, 1, total, m_file);
        // The next write-out starts on the marker, so it is overwritten.
        if (marker && written == total)
            m_writeOffset += static_cast<long>(written - marker);
        else
            m_writeOffset += static_cast<long>(written);
        fflush(m_file);
    }
    m_used = 0;
    m_lines = 0;
    m_bufferFull = false;
    m_buffer[0] = '\0';
    // The limit is tested after a write-out, so a file can pass it by up to one buffer. The
    // closing line is as long as the end marker, 71 characters, and covers it exactly when one was
    // written.
    if (static_cast<unsigned long>(m_writeOffset) >= m_maxSize && !m_full) {
        m_full = true;
        if (fseek(m_file, m_writeOffset, SEEK_SET) == 0) {
            fwrite(kFileEnd, 1, kFileEndLen, m_file);
            fflush(m_file);
        }
    }
}

void CLogFile::FlushBuffer() {
    // With no text waiting nothing is written, not even a marker.
    if (!m_file || !m_buffer || m_used == 0)
        return;
    size_t marker = AppendEndMarker();
    if (fseek(m_file, m_writeOffset, SEEK_SET) == 0) {
        fwrite(m_buffer, 1, m_used + marker, m_file);
        fflush(m_file);
    }
    m_used = 0;
    m_lines = 0;
    m_bufferFull = false;
    m_buffer[0] = '\0';
}

// Replaces the buffer by one sized for linesPerFlush lines: 10 lines give 10 * 4096 + 70 = 41030
// bytes. The manager calls this once per file, while the file still writes out after every line,
// so no text waits in the old buffer.
int CLogFile::RefreshSettings(unsigned long maxSize, uint32_t linesPerFlush, int) {
    m_settingsApplied = true;
    m_maxSize = maxSize;
    // Zero becomes 1, which keeps room for at least one line.
    m_linesPerFlush = linesPerFlush ? linesPerFlush : 1;
    m_capacity = static_cast<uint32_t>(m_linesPerFlush * kLineRoom + kSpare);
    free(m_buffer);
    m_buffer = static_cast<char*>(calloc(m_capacity + 1, 1));
    m_used = 0;
    m_lines = 0;
    m_bufferFull = false;
    if (!m_buffer)
        return 1;
    int n =
        snprintf(m_buffer, kLineRoom + 1, "Current Program PID = %d\n", static_cast<int>(getpid()));
    if (n > 0) {
        m_used = static_cast<unsigned long>(n);
        // The process line counts as a line: at 10 lines per write-out, the first one comes after
        // nine calls of Write.
        m_lines = 1;
    }
    return 1;
}

// A path already listed gives back the same object, and maxSize and privateFile are then ignored.
// Opens are not counted, so one Close ends the file for every holder of the handle.
CLogFile* CLogFileMgr::Open(const char* path, unsigned long maxSize, bool privateFile) {
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    for (CLogFile* f = m_head; f; f = f->m_next) {
        if (f->IsSameFile(path))
            return f;
    }
    CLogFile* f = new CLogFile(path, maxSize, privateFile);
    ++m_count;
    f->m_next = m_head;
    m_head = f;
    return f;
}

void CLogFileMgr::Close(CLogFile* file) {
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    // Walks the links rather than the files, so the head is unlinked like any other entry. The
    // handle is only compared until it is found, so null or an unlisted pointer changes nothing.
    for (CLogFile** link = &m_head; *link; link = &(*link)->m_next) {
        if (*link == file) {
            *link = file->m_next;
            delete file;
            return;
        }
    }
}

void CLogFileMgr::Write(CLogFile* file, const char* levelName, const char* moduleName,
                        const char* text, int withModule) {
    // No lock is taken here: the caller keeps each file to one writing thread at a time.
    if (file)
        file->Write(levelName, moduleName, text, withModule);
}

void CLogFileMgr::RefreshSettings(unsigned long maxSize, uint32_t linesPerFlush) {
    for (CLogFile* f = m_head; f; f = f->m_next) {
        if (!f->m_settingsApplied)
            f->RefreshSettings(maxSize, linesPerFlush);
    }
}

void CLogFileMgr::WriteOutAll() {
    usleep(200);  // let a line being written finish
    CLockObjT<CRecursiveMutexWrapper> guard(m_mutex);
    for (CLogFile* f = m_head; f; f = f->m_next) f->FlushBuffer();
}

// ---- exported

void* OpenLogDev(const char* path, unsigned long maxSize, int) {
    // The handle is the CLogFile itself, still owned by the manager and ended by CloseLogDev. The
    // last argument is ignored, and the file is opened without the checks of a private one.
    return g_log_mgr.Open(path, maxSize);
}

void CloseLogDev(void* handle) {
    g_log_mgr.Close(static_cast<CLogFile*>(handle));
}

void WriteLogDev(void* handle, const char* levelName, const char* moduleName, const char* text,
                 int withModule) {
    g_log_mgr.Write(static_cast<CLogFile*>(handle), levelName, moduleName, text, withModule);
}

void RefreshLogSettings(unsigned long maxSize, int linesPerFlush) {
    // Zero and negative counts become 1; cast directly, -1 would ask for 4294967295 lines.
    g_log_mgr.RefreshSettings(maxSize,
                              linesPerFlush > 0 ? static_cast<uint32_t>(linesPerFlush) : 1);
}

void WriteLogLine(unsigned int level, const char* text) {
    CLogWrapper* log = CLogWrapper::Instance();
    if (log->IsLevelWritten(level))
        log->WriteLog(level, 0, text);
}
