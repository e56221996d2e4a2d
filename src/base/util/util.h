// Process tick counter, sleep and small stateless helpers. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/export.h"
#include "base/rvresult.h"

// Milliseconds since the tick base on the monotonic clock; wraps after 2^32 ms,
// so elapsed times are the unsigned difference of two readings.
MX_CAPI uint32_t get_tick_count();
MX_CAPI void ResetTickCountBase();
MX_CAPI int Sleep(uint32_t milliseconds);

// Tests only: get_tick_count answers from `source` instead of the clock (null restores the
// clock). Not exported; the source must be safe from every thread that reads ticks.
void SetTickSourceForTest(uint32_t (*source)());

// The tick of get_tick_count for a clock reading and a base, both in milliseconds.
uint32_t TickCountAt(int64_t nowMsec, int64_t baseMsec);

// Accepts the space character only: tabs and line ends are kept.
struct CIsSpace {
    bool operator()(char c) const { return c == ' '; }
};

template <class IsSpace>
void LTrimString(std::string& s) {
    size_t i = 0;
    while (i < s.size() && IsSpace()(s[i])) ++i;
    s.erase(0, i);
}

template <class IsSpace>
void RTrimString(std::string& s) {
    size_t n = s.size();
    while (n > 0 && IsSpace()(s[n - 1])) --n;
    s.resize(n);
}

inline void TrimString(std::string& s) {
    RTrimString<CIsSpace>(s);
    LTrimString<CIsSpace>(s);
}

// Small text and system chores, all static. Any thread, except that MD5 with a null output,
// HexMD5, GetCacheTmpPath and GetMaxFreeSpaceDisk share process-wide buffers.
class CUtilAPI {
public:
    struct MD5_CTX {
        uint32_t count[2];  // message length in bits, low word first
        uint32_t state[4];
        uint8_t buffer[64];
        uint8_t digest[16];
    };

    CUtilAPI() = delete;

    static void MD5Init(MD5_CTX* ctx);
    static void MD5Update(MD5_CTX* ctx, const uint8_t* data, uint32_t length);
    static void MD5Final(MD5_CTX* ctx);
    static uint8_t* MD5(const uint8_t* data, uint32_t length, uint8_t* out);
    static void HexMD5(const uint8_t* data, uint32_t length, std::string& out);

    static void Base64Encoder(const uint8_t* data, uint32_t length, std::string& out);
    static void Base64Decoder(const char* text, std::string& out);

    // 0..15 for a hex digit of either case, -1 for anything else.
    static int HexDigitValue(char c);

    static RvResult URLEncode(const uint8_t* data, uint32_t length, std::string& out);
    static RvResult URLDecode(const char* text, std::string& out);
    static RvResult GetURLParameter(const std::string& url, const std::string& name,
                                    std::string& value);

    static RvResult XMLSCEncode(const std::string& in, std::string& out);
    static RvResult XMLSCDecode(const std::string& in, std::string& out);
    static RvResult XMLGetElement(const std::string& xml, uint32_t& position,
                                  const std::string& name, std::string& out, uint8_t withTags);
    static RvResult XMLGetAttribute(const std::string& element, const std::string& name,
                                    std::string& value);

    static const char* GetLastSubStrNoCase(const char* text, const char* part);
    static char* CopyString(const char* text);

    static int IsLegalUTF8(const std::string& text, uint8_t strictControl);
    static void UTF82Unicode(const uint8_t* bytes, int32_t length, uint32_t& codePoint);
    static int IsEmoji(uint32_t codePoint);
    static int IsValidXMLChar(uint32_t codePoint);
    static void UnLegalXMLUTF82Space(std::string& text);

    static RvResult RemoveAllFiles(const std::string& strPath, uint8_t removeSelf);
    static const char* GetCacheTmpPath();
    static const char* GetMaxFreeSpaceDisk();
    static uint32_t GetLocalIP();
    static uint32_t GetIPValue(const char* text);

    // Kept for other platforms.
    static int InitBoxEnv() { return 0; }
    static void GetMachineInfo(std::string&, std::string&, uint32_t&, uint32_t&) {}
    static int IsUSBDisk(const char*) { return 0; }
    static RvResult GetMacAddress(std::string&) { return RV_ERROR_NOT_IMPLEMENTED; }
    static RvResult CopyFile(const std::string&, const std::string&, uint8_t) { return RV_OK; }
};
