/*
 * Gathers the stateless helpers of the program: ticks and sleep, MD5, Base64, URL and XML text,
 * UTF-8 checks, folder removal and host addresses. Most of the text helpers take their input by
 * reference or pointer and write to an output string; some replace that string and others append
 * to it, so callers must know which. The XML calls fit together: XMLGetElement cuts an element out
 * and moves a position on, XMLGetAttribute reads from its tag, and XMLSCDecode turns the entities
 * back. The tick base, the test clock, the MD5 fallback result and two path buffers are the state
 * kept between calls.
 */
#include "base/util/util.h"

#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/file/config.h"
#include "base/log/log.h"

namespace {
// Milliseconds of the monotonic clock at the last ResetTickCountBase; 0 before.
std::atomic<int64_t> s_process_tick{0};
// A test's clock, when one is set.
std::atomic<uint32_t (*)()> s_tick_source{nullptr};

int64_t MonotonicMsec() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
}  // namespace

// The low 32 bits of both values suffice: now 4294967301 and base 10 become 5 - 10, which wraps to
// 4294967291, the true distance.
uint32_t TickCountAt(int64_t nowMsec, int64_t baseMsec) {
    // 32-bit arithmetic on purpose: the counter wraps after 2^32 ms.
    return static_cast<uint32_t>(nowMsec) - static_cast<uint32_t>(baseMsec);
}

// A test's clock replaces the result completely: the tick base is not subtracted from it.
uint32_t get_tick_count() {
    if (uint32_t(*source)() = s_tick_source.load(std::memory_order_relaxed))
        return source();
    return TickCountAt(MonotonicMsec(), s_process_tick.load(std::memory_order_relaxed));
}

// Passing null brings the monotonic clock back.
void SetTickSourceForTest(uint32_t (*source)()) {
    s_tick_source.store(source, std::memory_order_relaxed);
}

void ResetTickCountBase() {
    int64_t now = MonotonicMsec();
    s_process_tick.store(now, std::memory_order_relaxed);
    MX_INFO_TRACE("ResetTickCountBase, s_process_tick=" << static_cast<long long>(now));
}

int Sleep(uint32_t milliseconds) {
    timespec req;
    // Splits the time so that tv_nsec stays below one second, as nanosleep demands: 2500 gives 2 s
    // and 500000000 ns.
    req.tv_sec = milliseconds / 1000;
    req.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000;
    timespec rem;
    while (nanosleep(&req, &rem) != 0) {
        // After a signal rem holds the time not yet slept; continuing with it keeps the total at
        // the requested length.
        if (errno == EINTR) {
            req = rem;
        } else {
            MX_ASSERT(FALSE);
        }
    }
    return 0;
}

// ---- MD5 (RFC 1321)

namespace {
uint8_t s_md5Result[16];  // the result when the caller gives no output

inline uint32_t Rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// Folds one 64-byte block into the state. The block's bytes are read as sixteen little-endian
// words, whatever the byte order of the host.
void MD5Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = static_cast<uint32_t>(block[i * 4]) | static_cast<uint32_t>(block[i * 4 + 1]) << 8 |
               static_cast<uint32_t>(block[i * 4 + 2]) << 16 |
               static_cast<uint32_t>(block[i * 4 + 3]) << 24;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
// Each step replaces one working word. The calls below rotate the names a, b, c, d, so after four
// steps every word has been replaced once; the order of the calls is part of the algorithm.
#define MX_MD5_STEP(f, a, b, c, d, k, s, t) a = b + Rotl(a + f(b, c, d) + x[k] + t, s)
// Selects bits: y where x is 1, z where it is 0. MX_G does the same with z as the selector between
// x and y.
#define MX_F(x, y, z) (z ^ (x & (y ^ z)))
#define MX_G(x, y, z) (y ^ (z & (x ^ y)))
#define MX_H(x, y, z) (x ^ y ^ z)
#define MX_I(x, y, z) (y ^ (x | ~z))
    MX_MD5_STEP(MX_F, a, b, c, d, 0, 7, 0xd76aa478u);
    MX_MD5_STEP(MX_F, d, a, b, c, 1, 12, 0xe8c7b756u);
    MX_MD5_STEP(MX_F, c, d, a, b, 2, 17, 0x242070dbu);
    MX_MD5_STEP(MX_F, b, c, d, a, 3, 22, 0xc1bdceeeu);
    MX_MD5_STEP(MX_F, a, b, c, d, 4, 7, 0xf57c0fafu);
    MX_MD5_STEP(MX_F, d, a, b, c, 5, 12, 0x4787c62au);
    MX_MD5_STEP(MX_F, c, d, a, b, 6, 17, 0xa8304613u);
    MX_MD5_STEP(MX_F, b, c, d, a, 7, 22, 0xfd469501u);
    MX_MD5_STEP(MX_F, a, b, c, d, 8, 7, 0x698098d8u);
    MX_MD5_STEP(MX_F, d, a, b, c, 9, 12, 0x8b44f7afu);
    MX_MD5_STEP(MX_F, c, d, a, b, 10, 17, 0xffff5bb1u);
    MX_MD5_STEP(MX_F, b, c, d, a, 11, 22, 0x895cd7beu);
    MX_MD5_STEP(MX_F, a, b, c, d, 12, 7, 0x6b901122u);
    MX_MD5_STEP(MX_F, d, a, b, c, 13, 12, 0xfd987193u);
    MX_MD5_STEP(MX_F, c, d, a, b, 14, 17, 0xa679438eu);
    MX_MD5_STEP(MX_F, b, c, d, a, 15, 22, 0x49b40821u);
    // The second round visits the words in steps of five from word 1, modulo 16: 1, 6, 11, 0 and
    // so on.
    MX_MD5_STEP(MX_G, a, b, c, d, 1, 5, 0xf61e2562u);
    MX_MD5_STEP(MX_G, d, a, b, c, 6, 9, 0xc040b340u);
    MX_MD5_STEP(MX_G, c, d, a, b, 11, 14, 0x265e5a51u);
    MX_MD5_STEP(MX_G, b, c, d, a, 0, 20, 0xe9b6c7aau);
    MX_MD5_STEP(MX_G, a, b, c, d, 5, 5, 0xd62f105du);
    MX_MD5_STEP(MX_G, d, a, b, c, 10, 9, 0x02441453u);
    MX_MD5_STEP(MX_G, c, d, a, b, 15, 14, 0xd8a1e681u);
    MX_MD5_STEP(MX_G, b, c, d, a, 4, 20, 0xe7d3fbc8u);
    MX_MD5_STEP(MX_G, a, b, c, d, 9, 5, 0x21e1cde6u);
    MX_MD5_STEP(MX_G, d, a, b, c, 14, 9, 0xc33707d6u);
    MX_MD5_STEP(MX_G, c, d, a, b, 3, 14, 0xf4d50d87u);
    MX_MD5_STEP(MX_G, b, c, d, a, 8, 20, 0x455a14edu);
    MX_MD5_STEP(MX_G, a, b, c, d, 13, 5, 0xa9e3e905u);
    MX_MD5_STEP(MX_G, d, a, b, c, 2, 9, 0xfcefa3f8u);
    MX_MD5_STEP(MX_G, c, d, a, b, 7, 14, 0x676f02d9u);
    MX_MD5_STEP(MX_G, b, c, d, a, 12, 20, 0x8d2a4c8au);
    // The third round goes in steps of three from word 5, modulo 16.
    MX_MD5_STEP(MX_H, a, b, c, d, 5, 4, 0xfffa3942u);
    MX_MD5_STEP(MX_H, d, a, b, c, 8, 11, 0x8771f681u);
    MX_MD5_STEP(MX_H, c, d, a, b, 11, 16, 0x6d9d6122u);
    MX_MD5_STEP(MX_H, b, c, d, a, 14, 23, 0xfde5380cu);
    MX_MD5_STEP(MX_H, a, b, c, d, 1, 4, 0xa4beea44u);
    MX_MD5_STEP(MX_H, d, a, b, c, 4, 11, 0x4bdecfa9u);
    MX_MD5_STEP(MX_H, c, d, a, b, 7, 16, 0xf6bb4b60u);
    MX_MD5_STEP(MX_H, b, c, d, a, 10, 23, 0xbebfbc70u);
    MX_MD5_STEP(MX_H, a, b, c, d, 13, 4, 0x289b7ec6u);
    MX_MD5_STEP(MX_H, d, a, b, c, 0, 11, 0xeaa127fau);
    MX_MD5_STEP(MX_H, c, d, a, b, 3, 16, 0xd4ef3085u);
    MX_MD5_STEP(MX_H, b, c, d, a, 6, 23, 0x04881d05u);
    MX_MD5_STEP(MX_H, a, b, c, d, 9, 4, 0xd9d4d039u);
    MX_MD5_STEP(MX_H, d, a, b, c, 12, 11, 0xe6db99e5u);
    MX_MD5_STEP(MX_H, c, d, a, b, 15, 16, 0x1fa27cf8u);
    MX_MD5_STEP(MX_H, b, c, d, a, 2, 23, 0xc4ac5665u);
    // The fourth round goes in steps of seven from word 0, modulo 16.
    MX_MD5_STEP(MX_I, a, b, c, d, 0, 6, 0xf4292244u);
    MX_MD5_STEP(MX_I, d, a, b, c, 7, 10, 0x432aff97u);
    MX_MD5_STEP(MX_I, c, d, a, b, 14, 15, 0xab9423a7u);
    MX_MD5_STEP(MX_I, b, c, d, a, 5, 21, 0xfc93a039u);
    MX_MD5_STEP(MX_I, a, b, c, d, 12, 6, 0x655b59c3u);
    MX_MD5_STEP(MX_I, d, a, b, c, 3, 10, 0x8f0ccc92u);
    MX_MD5_STEP(MX_I, c, d, a, b, 10, 15, 0xffeff47du);
    MX_MD5_STEP(MX_I, b, c, d, a, 1, 21, 0x85845dd1u);
    MX_MD5_STEP(MX_I, a, b, c, d, 8, 6, 0x6fa87e4fu);
    MX_MD5_STEP(MX_I, d, a, b, c, 15, 10, 0xfe2ce6e0u);
    MX_MD5_STEP(MX_I, c, d, a, b, 6, 15, 0xa3014314u);
    MX_MD5_STEP(MX_I, b, c, d, a, 13, 21, 0x4e0811a1u);
    MX_MD5_STEP(MX_I, a, b, c, d, 4, 6, 0xf7537e82u);
    MX_MD5_STEP(MX_I, d, a, b, c, 11, 10, 0xbd3af235u);
    MX_MD5_STEP(MX_I, c, d, a, b, 2, 15, 0x2ad7d2bbu);
    MX_MD5_STEP(MX_I, b, c, d, a, 9, 21, 0xeb86d391u);
#undef MX_MD5_STEP
#undef MX_F
#undef MX_G
#undef MX_H
#undef MX_I
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}
}  // namespace

void CUtilAPI::MD5Init(MD5_CTX* ctx) {
    ctx->count[0] = ctx->count[1] = 0;
    ctx->state[0] = 0x67452301u;
    ctx->state[1] = 0xefcdab89u;
    ctx->state[2] = 0x98badcfeu;
    ctx->state[3] = 0x10325476u;
}

// Tops up the buffered block, transforms whole blocks from the caller's data and stores the
// remainder. With 60 bytes buffered and 100 new ones, 4 complete the buffer, one block is read at
// offset 4, and the 32 bytes from offset 68 are kept.
void CUtilAPI::MD5Update(MD5_CTX* ctx, const uint8_t* data, uint32_t length) {
    // count holds bits, so shifting by 3 gives bytes and the mask leaves those waiting in the
    // buffer.
    uint32_t used = (ctx->count[0] >> 3) & 0x3F;
    uint32_t bitsLow = length << 3;
    ctx->count[0] += bitsLow;
    // An unsigned sum smaller than what was added has wrapped, which is the carry into the high
    // word.
    if (ctx->count[0] < bitsLow)
        ++ctx->count[1];
    // The three bits that length << 3 pushed out: 0x20000000 bytes give 0 in the low word and 1
    // here.
    ctx->count[1] += length >> 29;
    uint32_t i = 0;
    const uint32_t room = 64 - used;
    if (length >= room) {
        memcpy(ctx->buffer + used, data, room);
        MD5Transform(ctx->state, ctx->buffer);
        for (i = room; i + 63 < length; i += 64) MD5Transform(ctx->state, data + i);
        used = 0;
    }
    if (length > i)
        memcpy(ctx->buffer + used, data + i, length - i);
}

// The bit count is copied, low byte first, before any padding, because MD5Update adds the padding
// to it. The context must go through MD5Init before it is used for another message.
void CUtilAPI::MD5Final(MD5_CTX* ctx) {
    uint8_t bits[8];
    for (int i = 0; i < 4; ++i) {
        bits[i] = static_cast<uint8_t>(ctx->count[0] >> (8 * i));
        bits[i + 4] = static_cast<uint8_t>(ctx->count[1] >> (8 * i));
    }
    static const uint8_t kPad[64] = {0x80};
    uint32_t used = (ctx->count[0] >> 3) & 0x3F;
    // Fills up to byte 56 so that the 8 count bytes end the block: 55 buffered bytes need 1, while
    // 56 need 64 and spill into another block.
    MD5Update(ctx, kPad, used < 56 ? 56 - used : 120 - used);
    MD5Update(ctx, bits, 8);
    // Writes each state word low byte first: digest[5] is bits 8 to 15 of state[1].
    for (int i = 0; i < 16; ++i)
        ctx->digest[i] = static_cast<uint8_t>(ctx->state[i / 4] >> (8 * (i % 4)));
}

// Without out the result lies in the shared s_md5Result, which the caller does not own and which
// the next such call, HexMD5 included, overwrites.
uint8_t* CUtilAPI::MD5(const uint8_t* data, uint32_t length, uint8_t* out) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, data, length);
    MD5Final(&ctx);
    uint8_t* dst = out ? out : s_md5Result;
    memcpy(dst, ctx.digest, 16);
    return dst;
}

// Replaces out with 32 lower-case digits, the high half of each byte first: 0x4f becomes 4f.
void CUtilAPI::HexMD5(const uint8_t* data, uint32_t length, std::string& out) {
    static const char kHex[] = "0123456789abcdef";
    const uint8_t* d = MD5(data, length, nullptr);
    out.clear();
    for (int i = 0; i < 16; ++i) {
        out += kHex[d[i] >> 4];
        out += kHex[d[i] & 15];
    }
}

// ---- Base64 (RFC 4648)

namespace {
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for alphabet bytes, -1 for everything else.
struct B64Table {
    int8_t v[256];
    B64Table() {
        // Filling with the byte 0xFF gives -1 in each int8_t entry, so the loop needs to set only
        // the 64 alphabet bytes.
        memset(v, -1, sizeof(v));
        for (int i = 0; i < 64; ++i) v[static_cast<uint8_t>(kB64[i])] = static_cast<int8_t>(i);
    }
};
const B64Table kB64Table;
}  // namespace

// Replaces out. Each started group of three bytes takes four characters, so 4 bytes give (4 + 2) /
// 3 * 4 = 8.
void CUtilAPI::Base64Encoder(const uint8_t* data, uint32_t length, std::string& out) {
    out.resize((static_cast<size_t>(length) + 2) / 3 * 4);
    char* o = &out[0];
    uint32_t i = 0;
    for (; i + 2 < length; i += 3) {
        uint32_t v = static_cast<uint32_t>(data[i]) << 16 |
                     static_cast<uint32_t>(data[i + 1]) << 8 | data[i + 2];
        *o++ = kB64[v >> 18];
        *o++ = kB64[(v >> 12) & 63];
        *o++ = kB64[(v >> 6) & 63];
        *o++ = kB64[v & 63];
    }
    // One or two bytes are left. A single 0x4D gives v = 0x4D0000, whose top two sextets are 19
    // and 16, so the output is TQ==; two bytes give three symbols and one equals sign.
    if (i < length) {
        uint32_t v = static_cast<uint32_t>(data[i]) << 16;
        if (i + 1 < length)
            v |= static_cast<uint32_t>(data[i + 1]) << 8;
        *o++ = kB64[v >> 18];
        *o++ = kB64[(v >> 12) & 63];
        *o++ = i + 1 < length ? kB64[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
}

// Replaces out with the bytes of the first unbroken run of alphabet characters, after leading
// blanks. Decoding ends without an error at the first other character, be it padding, a line break
// or the terminator.
void CUtilAPI::Base64Decoder(const char* text, std::string& out) {
    out.clear();
    if (!text)
        return;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    while (*p == ' ' || *p == '\t') ++p;
    size_t n = 0;
    while (kB64Table.v[p[n]] >= 0) ++n;  // the terminating zero is outside the alphabet
    // Rounding down gives the exact size for the partial groups too: 7 symbols give 21 / 4 = 5
    // bytes, three from the full group and two from the rest.
    out.resize(n * 3 / 4);
    char* o = &out[0];
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t v = static_cast<uint32_t>(kB64Table.v[p[i]]) << 18 |
                     static_cast<uint32_t>(kB64Table.v[p[i + 1]]) << 12 |
                     static_cast<uint32_t>(kB64Table.v[p[i + 2]]) << 6 |
                     static_cast<uint32_t>(kB64Table.v[p[i + 3]]);
        *o++ = static_cast<char>(v >> 16);
        *o++ = static_cast<char>(v >> 8);
        *o++ = static_cast<char>(v);
    }
    // A final group of three gives two bytes, of two one byte, of one nothing.
    uint32_t v = 0;
    size_t rest = n - i;
    // Puts the symbols where a full group would have them. For TQ, 19 << 18 | 16 << 12 is
    // 0x4D0000, and its top byte 0x4D is the single result.
    for (size_t k = 0; k < rest; ++k)
        v |= static_cast<uint32_t>(kB64Table.v[p[i + k]]) << (18 - 6 * k);
    if (rest >= 2)
        *o++ = static_cast<char>(v >> 16);
    if (rest == 3)
        *o++ = static_cast<char>(v >> 8);
}

// ---- URLs

RvResult CUtilAPI::URLEncode(const uint8_t* data, uint32_t length, std::string& out) {
    if (!data || length == 0)
        return RV_ERROR_FAILURE;
    static const char kHex[] = "0123456789ABCDEF";
    out.reserve(out.size() + length);
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t c = data[i];
        if (isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return RV_OK;
}

int CUtilAPI::HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Appends the decoded text to out, reversing both the plus sign and the escapes of URLEncode.
RvResult CUtilAPI::URLDecode(const char* text, std::string& out) {
    if (!text)
        return RV_ERROR_INVALID_ARG;
    for (const char* p = text; *p; ++p) {
        if (*p == '+') {
            out += ' ';
        } else if (*p == '%') {
            // p[1] is tested first, so p[2] is not read beyond the terminator.
            if (!p[1] || !p[2])
                break;  // a cut escape ends the text
            int hi = HexDigitValue(p[1]), lo = HexDigitValue(p[2]);
            if (hi < 0 || lo < 0) {
                // Only the percent sign is consumed; the two characters behind it are then read as
                // ordinary text.
                out += '%';  // not an escape: kept as written
                continue;
            }
            // For %2F hi is 2 and lo is 15, which gives 47, the slash. The step of 2 below and the
            // loop's own step together pass the three characters.
            out += static_cast<char>(hi << 4 | lo);
            p += 2;
        } else {
            out += *p;
        }
    }
    return RV_OK;
}

// Finds name= and copies what follows, up to the next ampersand or the end of the url. The value
// stays encoded; URLDecode is a separate step.
RvResult CUtilAPI::GetURLParameter(const std::string& url, const std::string& name,
                                   std::string& value) {
    const std::string key = name + "=";
    for (size_t pos = url.find(key); pos != std::string::npos; pos = url.find(key, pos + 1)) {
        // The key must start the url or follow a separator: a search for id passes over uid=1 and
        // goes on to &id=2.
        if (pos != 0 && url[pos - 1] != '&' && url[pos - 1] != '/' && url[pos - 1] != '?')
            continue;
        size_t begin = pos + key.size();
        // Differs from an empty value in the middle: ?id=&x=1 sets value to an empty string,
        // whereas a url ending in id= leaves the caller's old value.
        if (begin >= url.size())
            return RV_OK;  // the key ends the url: value unchanged
        size_t end = url.find('&', begin);
        value = url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        return RV_OK;
    }
    return RV_ERROR_NOT_FOUND;
}

// ---- XML text

RvResult CUtilAPI::XMLSCEncode(const std::string& in, std::string& out) {
    out.reserve(out.size() + in.size());
    for (char c : in) {
        switch (c) {
            case '"':
                out += "&quot;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return RV_OK;
}

// Appends to out and knows only the five entities in the table; a numeric reference such as &#10;
// ends the call with an error. What was decoded before that point remains in out.
RvResult CUtilAPI::XMLSCDecode(const std::string& in, std::string& out) {
    static const struct {
        const char* entity;
        char c;
    } kEntities[] = {
        {"&gt;", '>'}, {"&lt;", '<'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}};
    const size_t dwLen = in.size();
    size_t pos = 0;
    while (pos < dwLen) {
        size_t nPos2 = in.find('&', pos);
        if (nPos2 == std::string::npos) {
            out.append(in, pos, std::string::npos);
            break;
        }
        out.append(in, pos, nPos2 - pos);
        MX_ASSERT(dwLen >= (nPos2 + 3));
        bool matched = false;
        for (const auto& e : kEntities) {
            size_t n = strlen(e.entity);
            if (in.compare(nPos2, n, e.entity) == 0) {
                out += e.c;
                // Continuing behind the entity prevents double decoding: &amp;lt; yields &lt; and
                // not a bare less-than sign.
                pos = nPos2 + n;
                matched = true;
                break;
            }
        }
        if (!matched) {
            MX_ASSERT(FALSE);
            return RV_ERROR_WRONG_STATUS;
        }
    }
    return RV_OK;
}

namespace {
bool IsXmlBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
}  // namespace

// Finds the next element called name at or after position. On success position moves behind the
// element, so repeated calls walk through a list; on failure position and out stay unchanged. In
// <a>1</a><a>2</a> the first call from 0 yields 1 and sets position to 8, where the second element
// starts.
RvResult CUtilAPI::XMLGetElement(const std::string& xml, uint32_t& position,
                                 const std::string& name, std::string& out, uint8_t withTags) {
    const std::string open = "<" + name;
    size_t start = position;
    // Only the whole name counts: looking for item never stops at <items.
    for (;; ++start) {
        start = xml.find(open, start);
        if (start == std::string::npos)
            return RV_ERROR_FAILURE;
        size_t after = start + open.size();
        if (after < xml.size() &&
            (xml[after] == '>' || xml[after] == '/' || IsXmlBlank(xml[after])))
            break;
    }
    size_t gt = xml.find('>', start + open.size());
    if (gt == std::string::npos)
        return RV_ERROR_FAILURE;
    // A self-closing element has no content, so the whole tag is returned even when withTags is 0.
    if (xml[gt - 1] == '/') {
        out = xml.substr(start, gt + 1 - start);
        position = static_cast<uint32_t>(gt + 1);
        return RV_OK;
    }
    const std::string close = "</" + name + ">";
    size_t end = xml.find(close, gt + 1);
    if (end == std::string::npos)
        return RV_ERROR_FAILURE;
    // Resume right behind the closing tag, so back-to-back elements are all found.
    position = static_cast<uint32_t>(end + close.size());
    if (withTags)
        out = xml.substr(start, end + close.size() - start);
    else
        out = xml.substr(gt + 1,
                         end - gt - 1);  // the content behind the start tag, attributes or not
    return RV_OK;
}

// Reads an attribute from the text of a tag, such as XMLGetElement returns with tags. Entities in
// the value are left as they are for XMLSCDecode.
RvResult CUtilAPI::XMLGetAttribute(const std::string& element, const std::string& name,
                                   std::string& value) {
    if (name.empty())
        return RV_ERROR_NOT_FOUND;
    for (size_t pos = element.find(name); pos != std::string::npos;
         pos = element.find(name, pos + 1)) {
        size_t after = pos + name.size();
        // The name must follow a blank, so id does not match inside uid; the check below on the
        // next character rules out idx. Testing pos == 0 first keeps the index pos - 1 valid.
        if (pos == 0 || after >= element.size() || !IsXmlBlank(element[pos - 1]))
            continue;
        if (element[after] != '=' && !IsXmlBlank(element[after]))
            continue;
        // The first double quote behind the name opens the value, else the first apostrophe;
        // the value ends at the next quote of the same kind.
        size_t open = element.find('"', after);
        if (open == std::string::npos)
            open = element.find('\'', after);
        if (open == std::string::npos)
            return RV_ERROR_NOT_FOUND;
        // Looking for the same kind of quote keeps the other kind as content: "it's" gives it's.
        size_t close = element.find(element[open], open + 1);
        if (close == std::string::npos)
            return RV_ERROR_NOT_FOUND;
        value = element.substr(open + 1, close - open - 1);
        return RV_OK;
    }
    return RV_ERROR_NOT_FOUND;
}

// Returns a pointer into text, not a copy, at the last match regardless of case. An empty text or
// part counts as no match.
const char* CUtilAPI::GetLastSubStrNoCase(const char* text, const char* part) {
    if (!text || !part || !*text || !*part)
        return nullptr;
    size_t tl = strlen(text), pl = strlen(part);
    if (pl > tl)
        return nullptr;
    // Tests from the last place where part still fits down to 0. The decrement happens inside the
    // condition, so the unsigned index does not wrap before the loop ends: for lengths 9 and 4 it
    // starts at 5.
    for (size_t i = tl - pl + 1; i-- > 0;) {
        if (strncasecmp(text + i, part, pl) == 0)
            return text + i;
    }
    return nullptr;
}

// The copy belongs to the caller, who must release it with delete[]; null gives null.
char* CUtilAPI::CopyString(const char* text) {
    if (!text)
        return nullptr;
    size_t n = strlen(text) + 1;
    char* copy = new char[n];
    memcpy(copy, text, n);
    return copy;
}

// ---- UTF-8

int CUtilAPI::IsLegalUTF8(const std::string& text, uint8_t strictControl) {
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        size_t follow;
        if (c < 0x80) {
            // In strict mode line feed and carriage return are the only control characters below
            // 0x20 that pass; a tab is refused.
            if (strictControl && c != 0x0A && c != 0x0D && c < 0x20)
                return 0;
            ++i;
            continue;
        }
        if (c <= 0xDF)
            follow = 1;
        else if (c <= 0xEF)
            follow = 2;
        else if (c <= 0xF7)
            follow = 3;
        else if (c <= 0xFB)
            follow = 4;
        else
            return 0;
        // The last continuation byte sits at i + follow. A text of just E4 B8 has n = 2 and follow
        // = 2, so it is refused as cut off.
        if (i + follow >= n)
            return 0;  // the continuation bytes must lie inside the text
        for (size_t k = 1; k <= follow; ++k) {
            uint8_t cc = static_cast<uint8_t>(text[i + k]);
            if (cc < 0x80 || cc > 0xBF)
                return 0;
        }
        i += follow + 1;
    }
    return 1;
}

// Joins the bytes of one sequence whose length the caller has already worked out. For E4 B8 AD the
// lead gives 4, then 0x138, then 0x4E2D. A length outside 1 to 6 yields 0.
void CUtilAPI::UTF82Unicode(const uint8_t* bytes, int32_t length, uint32_t& codePoint) {
    // Indexed by the sequence length; each mask strips the length marker from the lead byte, and
    // entry 0 is only a filler.
    static const uint8_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
    if (!bytes || length < 1 || length > 6) {
        MX_ASSERT(FALSE);
        codePoint = 0;
        return;
    }
    uint32_t cp = bytes[0] & kLeadMask[length];
    for (int32_t i = 1; i < length; ++i) cp = (cp << 6) | (bytes[i] & 0x3F);
    codePoint = cp;
}

int CUtilAPI::IsEmoji(uint32_t cp) {
    static const uint32_t kRanges[][2] = {
        {0x2194, 0x2199},   {0x23E9, 0x23F3},   {0x24C2, 0x24C2},
        {0x2702, 0x27B0},   {0x1F170, 0x1F19A}, {0x1F1E0, 0x1F1FF},
        {0x1F300, 0x1F5EE}, {0x1F600, 0x1F64F}, {0x1F680, 0x1F6C5}};
    // Both ends of a range belong to it, which is why a single code point appears as a pair of
    // equal values.
    for (const auto& r : kRanges) {
        if (cp >= r[0] && cp <= r[1])
            return 1;
    }
    return 0;
}

int CUtilAPI::IsValidXMLChar(uint32_t cp) {
    // The characters XML 1.0 permits: the gap between 0xD7FF and 0xE000 leaves out the surrogates.
    // Emoji are legal XML but are turned down as well by the return below.
    bool legal = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                 (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
    return legal && !IsEmoji(cp) ? 1 : 0;
}

// Blanks out the characters that IsValidXMLChar refuses, in place. Each is replaced by as many
// spaces as it had bytes, so U+1F600 becomes four spaces, and the text length and the offsets
// behind it do not change.
void CUtilAPI::UnLegalXMLUTF82Space(std::string& text) {
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        size_t len = c < 0x80    ? 1
                     : c <= 0xDF ? 2
                     : c <= 0xEF ? 3
                     : c <= 0xF7 ? 4
                     : c <= 0xFB ? 5
                                 : 6;
        // A sequence cut off by the end of the text stops the walk and stays as it is.
        if (i + len > n) {
            MX_ASSERT(FALSE);
            return;
        }
        uint32_t cp = 0;
        UTF82Unicode(reinterpret_cast<const uint8_t*>(text.data() + i), static_cast<int32_t>(len),
                     cp);
        if (!IsValidXMLChar(cp))
            text.replace(i, len, len, ' ');
        i += len;
    }
}

// ---- files and host facts

namespace {
// True when inPath resolves to the root or to the home folder ($HOME or the account's own):
// callers build the path from settings, and an empty setting turns into "/".
bool IsRootOrHome(const std::string& inPath) {
    char real[PATH_MAX];
    // Resolving links and dot-dot parts first means that another spelling of the same folder is
    // recognised too.
    if (!realpath(inPath.c_str(), real))
        return false;  // nothing to remove there; opendir reports it
    if (strcmp(real, "/") == 0)
        return true;
    // Both sources are compared because HOME may be unset or differ from the folder in the
    // account's entry.
    const char* homes[2] = {getenv("HOME"), nullptr};
    if (const passwd* pw = getpwuid(getuid()))
        homes[1] = pw->pw_dir;
    for (const char* home : homes) {
        char realHome[PATH_MAX];
        if (home && *home && realpath(home, realHome) && strcmp(real, realHome) == 0)
            return true;
    }
    return false;
}

// Empties dir depth first, since rmdir works only on an empty folder. Failures on single entries
// are not reported: an error comes back only when dir itself cannot be opened.
RvResult RemoveTree(const std::string& dir, uint8_t removeSelf) {
    DIR* d = opendir(dir.c_str());
    if (!d)
        return RV_ERROR_INVALID_ARG;
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        std::string child = dir + "/" + e->d_name;
        struct stat st;
        // lstat: a link is removed itself, never what it points to.
        if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            RemoveTree(child, 1);
        else
            remove(child.c_str());
    }
    closedir(d);
    if (removeSelf)
        rmdir(dir.c_str());
    return RV_OK;
}
}  // namespace

// Checks the folder once and then empties it; removeSelf decides whether the folder itself goes
// too. RemoveTree has no such check, so calls from elsewhere should come through here.
RvResult CUtilAPI::RemoveAllFiles(const std::string& strPath, uint8_t removeSelf) {
    MX_ASSERT_RETURN(strPath.length() > 0, RV_ERROR_INVALID_ARG);
    std::string dir = strPath;
    // Drops one trailing slash so that child paths join with a single one; a lone slash is kept
    // for the root check.
    if (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    if (IsRootOrHome(dir)) {
        MX_ERROR_TRACE("CUtilAPI::RemoveAllFiles, refused: the root or home folder, path=" << dir);
        return RV_ERROR_INVALID_ARG;
    }
    return RemoveTree(dir, removeSelf);
}

// Builds the path and creates the folder on the first call, and later calls return the same
// buffer. The first character doubles as the mark that this has been done.
const char* CUtilAPI::GetCacheTmpPath() {
    static char s_cache[CConfigReader::kPathSize];
    if (!s_cache[0]) {
        std::string p = std::string(CConfigReader::GetProcRunHome()) + "/cache";
        // Refusing a size equal to the buffer's leaves room for the terminator, which the memcpy
        // below copies as well.
        if (p.size() >= sizeof(s_cache))
            p = "/tmp/cache";
        mkdir(p.c_str(), 0755);
        memcpy(s_cache, p.c_str(), p.size() + 1);
    }
    return s_cache;
}

// The answer is the fixed /tmp; no free space is measured.
const char* CUtilAPI::GetMaxFreeSpaceDisk() {
    static char s_tmp[64];
    if (!s_tmp[0])
        strcpy(s_tmp, "/tmp");
    return s_tmp;
}

// Returns the address in network byte order, or 0 when the host name cannot be read or resolved.
// GetIPValue uses host order, so on a little-endian machine the two results cannot be compared
// directly.
uint32_t CUtilAPI::GetLocalIP() {
    // The array is zero-filled and gethostname is given one byte less, so the name is terminated
    // even when it is cut.
    char host[256] = {};
    if (gethostname(host, sizeof(host) - 1) != 0)
        return 0;
    // getaddrinfo in place of gethostbyname: the same first IPv4 answer, without shared state.
    addrinfo hints = {};
    // Asking for IPv4 alone is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res)
        return 0;
    uint32_t addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(res);
    return addr;
}

uint32_t CUtilAPI::GetIPValue(const char* text) {
    if (!text)
        return 0;
    const char* dots[3];
    const char* p = text;
    for (int i = 0; i < 3; ++i) {
        p = strchr(p, '.');
        if (!p)
            return 0;
        // Records the dot and steps past it, so the next search finds the following one.
        dots[i] = p++;
    }
    const char* parts[4] = {text, dots[0] + 1, dots[1] + 1, dots[2] + 1};
    uint32_t v = 0;
    // atoi stops at the next dot, so the parts need not be cut apart. The mask keeps the low 8
    // bits: 256 counts as 0.
    for (const char* part : parts) v = (v << 8) | (static_cast<uint32_t>(atoi(part)) & 0xFF);
    return v;
}
