/*
 * Computes SHA-1 digests of memory and files, and HMAC-SHA-1 on top of them. Callers run starts,
 * any number of updates, then finish; the context carries the byte count, the five state words and
 * the bytes of an unfinished block. Whole blocks go through ProcessBlocks, which prefers the
 * processor's SHA instructions and falls back to the portable rounds, both updating the same state
 * layout. The HMAC calls keep their two key pads in the same context, so a keyed context can be
 * rewound with sha1_hmac_reset without the key.
 */
#include "base/util/sha1.h"

#include <cstdio>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {
constexpr size_t kBlock = 64;
constexpr size_t kFileChunk = 1024;

inline uint32_t Rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}
inline uint32_t LoadBE(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline void StoreBE(uint32_t v, unsigned char* p) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Folds one 64-byte block into the state: eighty rounds run on copies of the five words, and the
// results are added to the old state at the end.
void Process(uint32_t state[5], const unsigned char data[64]) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBE(data + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    // The schedule lives in a rolling window of sixteen words.
#define MX_W(t) \
    (w[(t)&15] = Rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1))
// The expression x appears exactly once, which matters because MX_W stores into the window each
// time it is evaluated.
#define MX_R(a, b, c, d, e, f, k, x)          \
    do {                                      \
        e += Rotl(a, 5) + f(b, c, d) + k + x; \
        b = Rotl(b, 30);                      \
    } while (0)
// Selects bits: where x is 1 the result takes y, where it is 0 it takes z.
#define MX_F1(x, y, z) (z ^ (x & (y ^ z)))
#define MX_F2(x, y, z) (x ^ y ^ z)
#define MX_F3(x, y, z) ((x & y) | (z & (x | y)))
    // Five rounds turn the five working words once round.
#define MX_R5(f, k, x0, x1, x2, x3, x4) \
    do {                                \
        MX_R(a, b, c, d, e, f, k, x0);  \
        MX_R(e, a, b, c, d, f, k, x1);  \
        MX_R(d, e, a, b, c, f, k, x2);  \
        MX_R(c, d, e, a, b, f, k, x3);  \
        MX_R(b, c, d, e, a, f, k, x4);  \
    } while (0)
#define MX_R5W(f, k, t) \
    MX_R5(f, k, MX_W(t), MX_W((t) + 1), MX_W((t) + 2), MX_W((t) + 3), MX_W((t) + 4))
    // The first sixteen rounds use the block's own words. From round 16 on MX_W overwrites the
    // oldest slot: for t = 16 it mixes w[13], w[8], w[2] and w[0] and stores into w[0]. The rounds
    // must therefore run in ascending order.
    for (int t = 0; t < 15; t += 5)
        MX_R5(MX_F1, 0x5A827999u, w[t], w[t + 1], w[t + 2], w[t + 3], w[t + 4]);
    MX_R5(MX_F1, 0x5A827999u, w[15], MX_W(16), MX_W(17), MX_W(18), MX_W(19));
    for (int t = 20; t < 40; t += 5) MX_R5W(MX_F2, 0x6ED9EBA1u, t);
    for (int t = 40; t < 60; t += 5) MX_R5W(MX_F3, 0x8F1BBCDCu, t);
    for (int t = 60; t < 80; t += 5) MX_R5W(MX_F2, 0xCA62C1D6u, t);
#undef MX_R5W
#undef MX_R5
#undef MX_W
#undef MX_R
#undef MX_F1
#undef MX_F2
#undef MX_F3
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

#if defined(__x86_64__)
// The processor's SHA extensions: four rounds per instruction, the schedule in registers.
#define MX_SHANI __attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline

// Runs rounds 4G to 4G+3 and advances the schedule. The words for group n start as those of group
// n-4 and are finished in three steps, msg1 in group n-3, the xor in n-2 and msg2 in n-1; the
// bounds on G limit this to n = 4 to 19. For n = 4 that is groups 1, 2 and 3, all acting on m[0].
template <int G>
MX_SHANI void ShaNiGroup(__m128i& abcd, __m128i& e0, __m128i& e1, __m128i (&m)[4]) {
    __m128i& e = G % 2 == 0 ? e0 : e1;
    __m128i& next = G % 2 == 0 ? e1 : e0;
    const __m128i x = m[G % 4];
    if constexpr (G == 0)
        e = _mm_add_epi32(e, x);
    else
        e = _mm_sha1nexte_epu32(e, x);
    // The next group derives its E from the A held before these four rounds, so abcd is saved
    // before it changes.
    next = abcd;
    if constexpr (G >= 3 && G <= 18)
        m[(G + 1) % 4] = _mm_sha1msg2_epu32(m[(G + 1) % 4], x);
    // G / 5 picks the round function and constant: groups 0 to 4 are rounds 0 to 19, groups 5 to 9
    // rounds 20 to 39, and so on.
    abcd = _mm_sha1rnds4_epu32(abcd, e, G / 5);
    if constexpr (G >= 1 && G <= 16)
        m[(G + 3) % 4] = _mm_sha1msg1_epu32(m[(G + 3) % 4], x);
    if constexpr (G >= 2 && G <= 17)
        m[(G + 2) % 4] = _mm_xor_si128(m[(G + 2) % 4], x);
}

template <int... G>
MX_SHANI void ShaNiGroups(__m128i& abcd, __m128i& e0, __m128i& e1, __m128i (&m)[4],
                          std::integer_sequence<int, G...>) {
    (ShaNiGroup<G>(abcd, e0, e1, m), ...);
}

__attribute__((target("sha,sse4.1,ssse3"))) void ProcessShaNi(uint32_t state[5],
                                                              const unsigned char* data,
                                                              size_t blocks) {
    // Reverses all sixteen bytes, which turns big-endian words into native ones and puts the first
    // word in the highest lane, where the SHA instructions expect it.
    const __m128i kByteSwap = _mm_set_epi64x(0x0001020304050607ll, 0x08090a0b0c0d0e0fll);
    // 0x1B reverses the four lanes so that state[0] sits highest; the same shuffle undoes this
    // before the state is stored.
    __m128i abcd =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; blocks > 0; --blocks, data += kBlock) {
        const __m128i abcdSave = abcd, e0Save = e0;
        __m128i e1;
        __m128i m[4];
        for (int i = 0; i < 4; ++i) {
            m[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), kByteSwap);
        }
        ShaNiGroups(abcd, e0, e1, m, std::make_integer_sequence<int, 20>());
        // Group 19 left in e0 the abcd from before the last four rounds; this rotates its A into
        // the final E and adds the E saved at the start of the block.
        e0 = _mm_sha1nexte_epu32(e0, e0Save);
        abcd = _mm_add_epi32(abcd, abcdSave);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}
#undef MX_SHANI

bool HasShaNi() {
    // The processor is asked once, on the first call; the static keeps the answer. Leaf 1 reports
    // SSE4.1 and SSSE3, leaf 7 the SHA extensions, and all three are needed.
    static const bool has = [] {
        unsigned a, b, c, d;
        if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1) || !(c & bit_SSSE3))
            return false;
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA);
    }();
    return has;
}
#endif

}  // namespace

void Sha1ProcessPortable(uint32_t state[5], const unsigned char* data, size_t blocks) {
    for (; blocks > 0; --blocks, data += kBlock) Process(state, data);
}

bool Sha1ProcessHardware(uint32_t state[5], const unsigned char* data, size_t blocks) {
#if defined(__x86_64__)
    if (HasShaNi()) {
        ProcessShaNi(state, data, blocks);
        return true;
    }
#endif
    (void)state;
    (void)data;
    (void)blocks;
    return false;
}

namespace {
// Compresses whole blocks straight from the caller's bytes.
void ProcessBlocks(uint32_t state[5], const unsigned char* data, size_t blocks) {
    if (!Sha1ProcessHardware(state, data, blocks))
        Sha1ProcessPortable(state, data, blocks);
}
}  // namespace

void sha1_starts(sha1_context* ctx) {
    ctx->total[0] = ctx->total[1] = 0;
    ctx->state[0] = 0x67452301u;
    ctx->state[1] = 0xEFCDAB89u;
    ctx->state[2] = 0x98BADCFEu;
    ctx->state[3] = 0x10325476u;
    ctx->state[4] = 0xC3D2E1F0u;
}

// Completes a partly filled buffer first, then compresses whole blocks directly from the input and
// keeps the rest. With 60 bytes buffered and 100 new ones, 4 fill the buffer, 64 are compressed in
// place and 32 are stored.
void sha1_update(sha1_context* ctx, const unsigned char* input, size_t ilen) {
    if (ilen == 0)
        return;
    size_t left = ctx->total[0] & (kBlock - 1);
    uint64_t total = (static_cast<uint64_t>(ctx->total[1]) << 32 | ctx->total[0]) + ilen;
    ctx->total[0] = static_cast<uint32_t>(total);
    ctx->total[1] = static_cast<uint32_t>(total >> 32);
    if (left && ilen >= kBlock - left) {
        memcpy(ctx->buffer + left, input, kBlock - left);
        ProcessBlocks(ctx->state, ctx->buffer, 1);
        input += kBlock - left;
        ilen -= kBlock - left;
        left = 0;
    }
    if (ilen >= kBlock) {
        ProcessBlocks(ctx->state, input, ilen / kBlock);
        input += ilen / kBlock * kBlock;
        ilen %= kBlock;
    }
    // left is still nonzero here only when the input was too short to fill the buffer, so the
    // bytes are appended behind the earlier ones.
    if (ilen)
        memcpy(ctx->buffer + left, input, ilen);
}

void sha1_finish(sha1_context* ctx, unsigned char output[20]) {
    static const unsigned char kPad[kBlock] = {0x80};
    // The message length in bits, as a 64-bit number in two halves. It must be taken before
    // padding, since sha1_update counts the padding bytes too.
    uint32_t high = (ctx->total[0] >> 29) | (ctx->total[1] << 3);
    uint32_t low = ctx->total[0] << 3;
    unsigned char bits[8];
    StoreBE(high, bits);
    StoreBE(low, bits + 4);
    size_t last = ctx->total[0] & (kBlock - 1);
    // Pads up to byte 56 of a block so that the 8 length bytes end it: 3 buffered bytes need 53
    // more, while 56 leave no room and need 64, running into another block.
    sha1_update(ctx, kPad, last < 56 ? 56 - last : 120 - last);
    sha1_update(ctx, bits, 8);
    for (int i = 0; i < 5; ++i) StoreBE(ctx->state[i], output + 4 * i);
}

void sha1(const unsigned char* input, size_t ilen, unsigned char output[20]) {
    sha1_context ctx;
    sha1_starts(&ctx);
    sha1_update(&ctx, input, ilen);
    sha1_finish(&ctx, output);
}

// fread returns 0 both at the end and on an error, so ferror decides whether a digest is written.
// A full chunk is sixteen blocks and bypasses the context's buffer.
int sha1_file(const char* path, unsigned char output[20]) {
    FILE* f = path ? fopen(path, "rb") : nullptr;
    if (!f)
        return -1;
    sha1_context ctx;
    sha1_starts(&ctx);
    unsigned char buf[kFileChunk];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) sha1_update(&ctx, buf, n);
    bool failed = ferror(f) != 0;
    fclose(f);
    if (!failed)
        sha1_finish(&ctx, output);
    memset(&ctx, 0, sizeof(ctx));
    return failed ? -1 : 0;
}

// Keys longer than a block are replaced by their digest. Shorter ones count as zero-filled: a
// 3-byte key changes three pad bytes and the rest stay 0x36 and 0x5C.
void sha1_hmac_starts(sha1_context* ctx, const unsigned char* key, size_t keylen) {
    unsigned char digest[20];
    if (keylen > kBlock) {
        sha1(key, keylen, digest);
        key = digest;
        keylen = sizeof(digest);
    }
    memset(ctx->ipad, 0x36, kBlock);
    memset(ctx->opad, 0x5C, kBlock);
    for (size_t i = 0; i < keylen; ++i) {
        ctx->ipad[i] = static_cast<unsigned char>(ctx->ipad[i] ^ key[i]);
        ctx->opad[i] = static_cast<unsigned char>(ctx->opad[i] ^ key[i]);
    }
    sha1_starts(ctx);
    sha1_update(ctx, ctx->ipad, kBlock);
    // This has to wait until the loop is done, because key may point at digest.
    memset(digest, 0, sizeof(digest));
}

void sha1_hmac_update(sha1_context* ctx, const unsigned char* input, size_t ilen) {
    sha1_update(ctx, input, ilen);
}

// Hashes the outer pad followed by the inner digest, reusing the context. Afterwards it holds the
// finished outer hash, so sha1_hmac_reset must precede the next message under the same key.
void sha1_hmac_finish(sha1_context* ctx, unsigned char output[20]) {
    unsigned char inner[20];
    sha1_finish(ctx, inner);
    sha1_starts(ctx);
    sha1_update(ctx, ctx->opad, kBlock);
    sha1_update(ctx, inner, sizeof(inner));
    sha1_finish(ctx, output);
    memset(inner, 0, sizeof(inner));
}

// sha1_starts leaves the pads alone, so hashing ipad again restores the state that followed
// sha1_hmac_starts.
void sha1_hmac_reset(sha1_context* ctx) {
    sha1_starts(ctx);
    sha1_update(ctx, ctx->ipad, kBlock);
}

void sha1_hmac(const unsigned char* key, size_t keylen, const unsigned char* input, size_t ilen,
               unsigned char output[20]) {
    sha1_context ctx;
    sha1_hmac_starts(&ctx, key, keylen);
    sha1_hmac_update(&ctx, input, ilen);
    sha1_hmac_finish(&ctx, output);
    memset(&ctx, 0, sizeof(ctx));
}
