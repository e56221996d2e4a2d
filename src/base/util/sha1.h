// SHA-1 digests and HMAC-SHA-1. No shared state: a context belongs to its caller.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/export.h"

struct sha1_context {
    uint32_t total[2];  // bytes fed, low word first
    uint32_t state[5];
    unsigned char buffer[64];
    unsigned char ipad[64];  // HMAC inner pad
    unsigned char opad[64];  // HMAC outer pad
};

MX_CAPI void sha1_starts(sha1_context* ctx);
MX_CAPI void sha1_update(sha1_context* ctx, const unsigned char* input, size_t ilen);
MX_CAPI void sha1_finish(sha1_context* ctx, unsigned char output[20]);
MX_CAPI void sha1(const unsigned char* input, size_t ilen, unsigned char output[20]);
// 0, or -1 when the file cannot be opened or read; the output is then untouched.
MX_CAPI int sha1_file(const char* path, unsigned char output[20]);
MX_CAPI void sha1_hmac_starts(sha1_context* ctx, const unsigned char* key, size_t keylen);
MX_CAPI void sha1_hmac_update(sha1_context* ctx, const unsigned char* input, size_t ilen);
MX_CAPI void sha1_hmac_finish(sha1_context* ctx, unsigned char output[20]);
MX_CAPI void sha1_hmac_reset(sha1_context* ctx);
MX_CAPI void sha1_hmac(const unsigned char* key, size_t keylen, const unsigned char* input,
                       size_t ilen, unsigned char output[20]);

// Whole 64-byte blocks through the portable code, or through the processor's SHA
// extensions (false, and nothing done, where the processor has none).
void Sha1ProcessPortable(uint32_t state[5], const unsigned char* data, size_t blocks);
bool Sha1ProcessHardware(uint32_t state[5], const unsigned char* data, size_t blocks);
