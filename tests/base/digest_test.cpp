/*
 * Checks the MD5, SHA-1, HMAC-SHA1 and Base64 routines against fixed vectors, then against
 * command-line tools run on one random file. The small helpers turn strings into byte pointers and
 * digests into lower-case hex, so that results can be compared as text with the tables and the
 * tool output. Digests are computed both in one call and through a context fed in pieces, which
 * must agree. The last test goes below the digest interface and compares two SHA-1 block functions
 * directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "base/util/sha1.h"
#include "base/util/util.h"
#include "support/fixtures.h"

namespace {

// Writes the high four bits first, so 0xd4 becomes "d4". Lower case matters because the expected
// strings are compared exactly.
std::string Hex(const unsigned char* d, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kHex[d[i] >> 4];
        s += kHex[d[i] & 15];
    }
    return s;
}

std::string Unhex(const std::string& h) {
    std::string s;
    // Testing i + 1 drops an odd last digit instead of reading half a byte: "010" gives the single
    // byte 1. A pair that doesn't start with a hex digit makes stoi throw.
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
}

// The pointer borrows the string's storage. With a temporary argument it is valid only until the
// end of the calling statement, so the callee must not keep it.
const uint8_t* U8(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

std::string Sha1Hex(const std::string& s) {
    unsigned char d[20];
    sha1(U8(s), s.size(), d);
    return Hex(d, 20);
}

std::string HmacHex(const std::string& key, const std::string& data) {
    unsigned char d[20];
    sha1_hmac(U8(key), key.size(), U8(data), data.size(), d);
    return Hex(d, 20);
}

// A random file made once per build tree; the outside tools are the oracle.
std::string RandomFile() {
    return mxtest::MakeFixture("random-300001.bin", "head -c 300001 /dev/urandom > \"$OUT\"");
}

// Binary mode keeps the bytes exact. A file that can't be opened yields an empty string, not an
// error, so callers need their own check.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string FirstWord(const std::string& s) {
    // Without a blank or newline, find_first_of returns npos and the whole string comes back.
    return s.substr(0, s.find_first_of(" \n"));
}

TEST(MD5, RFC1321Suite) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // The 62-byte input leaves no room for MD5's 9 bytes of minimum padding in one 64-byte block,
    // and the 80-byte input spans two blocks by itself.
    for (const auto& c : cases) {
        std::string hex;
        CUtilAPI::HexMD5(U8(c.first), static_cast<uint32_t>(c.first.size()), hex);
        EXPECT_EQ(hex, c.second) << c.first;
        // Fed in pieces of 7, through the context.
        CUtilAPI::MD5_CTX ctx;
        CUtilAPI::MD5Init(&ctx);
        // Seven doesn't divide 64, so a piece can straddle a block: for 80 bytes, the piece at
        // offset 63 covers bytes 63 to 69. The last piece there is 3 bytes, and the empty input
        // goes straight from init to final.
        for (size_t i = 0; i < c.first.size(); i += 7) {
            CUtilAPI::MD5Update(&ctx, U8(c.first) + i,
                                static_cast<uint32_t>(std::min<size_t>(7, c.first.size() - i)));
        }
        CUtilAPI::MD5Final(&ctx);
        EXPECT_EQ(Hex(ctx.digest, 16), c.second) << c.first;
    }
    // Without an output the shared buffer is used, and the next HexMD5 overwrites it.
    uint8_t* shared = CUtilAPI::MD5(U8(std::string("a")), 1, nullptr);
    EXPECT_EQ(Hex(shared, 16), "0cc175b9c0f1b6a831c399e269772661");
    std::string hex;
    CUtilAPI::HexMD5(U8(std::string("abc")), 3, hex);
    EXPECT_EQ(Hex(shared, 16), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(SHA1, FIPS180Vectors) {
    EXPECT_EQ(Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // These 56 bytes plus at least 9 of padding make 65, which forces a second block.
    EXPECT_EQ(Sha1Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // A million bytes is exactly 15625 blocks, so the padding fills a block of its own.
    std::string million(1000000, 'a');
    EXPECT_EQ(Sha1Hex(million), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    // Many small pieces give the one-shot digest.
    sha1_context ctx;
    sha1_starts(&ctx);
    for (size_t i = 0; i < million.size(); i += 13) {
        sha1_update(&ctx, U8(million) + i, std::min<size_t>(13, million.size() - i));
    }
    // An empty update just before the finish must leave the state unchanged.
    sha1_update(&ctx, U8(million), 0);
    unsigned char d[20];
    sha1_finish(&ctx, d);
    EXPECT_EQ(Hex(d, 20), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(SHA1, HmacRFC2202) {
    const struct {
        std::string key, data;
        const char* want;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {Unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::string(20, '\x0c'), "Test With Truncation",
         "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::string(80, '\xaa'),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    // The 80-byte keys exceed the 64-byte block and take the path that hashes the key first. The
    // truncation case is still compared over all 20 bytes.
    for (const auto& c : cases) EXPECT_EQ(HmacHex(c.key, c.data), c.want) << c.data;

    // A long key is the same as its digest.
    std::string longKey(80, '\xaa');
    unsigned char keyDigest[20];
    sha1(U8(longKey), longKey.size(), keyDigest);
    // The explicit length of 20 is needed because a digest may contain zero bytes.
    EXPECT_EQ(HmacHex(longKey, "msg"),
              HmacHex(std::string(reinterpret_cast<char*>(keyDigest), 20), "msg"));

    // Reset reuses the key for a second message.
    sha1_context ctx;
    sha1_hmac_starts(&ctx, U8(std::string("Jefe")), 4);
    sha1_hmac_update(&ctx, U8(std::string("ignored")), 7);
    // The reset must drop the 7 bytes already fed but keep the key, so the result equals the
    // "Jefe" vector above.
    sha1_hmac_reset(&ctx);
    std::string msg = "what do ya want for nothing?";
    sha1_hmac_update(&ctx, U8(msg), msg.size());
    unsigned char d[20];
    sha1_hmac_finish(&ctx, d);
    EXPECT_EQ(Hex(d, 20), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}

TEST(SHA1, FileAgainstSha1sum) {
    std::string path = RandomFile();
    ASSERT_FALSE(path.empty());
    unsigned char d[20];
    ASSERT_EQ(sha1_file(path.c_str(), d), 0);
    EXPECT_EQ(Hex(d, 20), FirstWord(mxtest::ShellOutput("sha1sum '" + path + "'")));
    EXPECT_EQ(Sha1Hex(ReadAll(path)), Hex(d, 20));

    unsigned char untouched[20];
    // The fill pattern reveals any write to the output when opening fails.
    memset(untouched, 0x5a, sizeof(untouched));
    EXPECT_EQ(sha1_file((path + ".missing").c_str(), untouched), -1);
    for (unsigned char b : untouched) EXPECT_EQ(b, 0x5a);
}

TEST(MD5, RandomFileAgainstOpenssl) {
    std::string data = ReadAll(RandomFile());
    // Catches an unreadable or short fixture before its digest is compared.
    ASSERT_EQ(data.size(), 300001u);
    std::string hex;
    CUtilAPI::HexMD5(U8(data), static_cast<uint32_t>(data.size()), hex);
    // The -r option prints the digest first, as sha1sum does, so FirstWord can pick it out.
    std::string out = mxtest::ShellOutput("openssl dgst -md5 -r '" + RandomFile() + "'");
    EXPECT_EQ(hex, FirstWord(out));
}

TEST(Base64, RFC4648Vectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& c : cases) {
        std::string enc, dec;
        CUtilAPI::Base64Encoder(U8(c.first), static_cast<uint32_t>(c.first.size()), enc);
        EXPECT_EQ(enc, c.second);
        CUtilAPI::Base64Decoder(c.second.c_str(), dec);
        EXPECT_EQ(dec, c.first);
    }
    const std::pair<const char*, std::string> decodes[] = {
        {" \t Zm9v", "foo"},  // leading blanks skipped
        {"Zg==Zm9v", "f"},    // the fill ends the input
        {"Zm9vY", "foo"},     // a lone final character gives nothing
        {"Zm9\nv", "fo"},     // any byte outside the alphabet ends it
        {"Zm\xc3\xa9", "f"},
    };
    // Only whole bytes are produced: "Zm9" carries 18 bits, giving "fo" with 2 bits dropped, while
    // a lone "Y" has just 6.
    for (const auto& d : decodes) {
        std::string dec;
        CUtilAPI::Base64Decoder(d.first, dec);
        EXPECT_EQ(dec, d.second) << d.first;
    }
}

TEST(Base64, RandomFileAgainstBase64Tool) {
    std::string path = RandomFile();
    std::string data = ReadAll(path);
    std::string enc, dec;
    CUtilAPI::Base64Encoder(U8(data), static_cast<uint32_t>(data.size()), enc);
    // With -w0 the tool prints no newline, so echo supplies the one added to enc. The 300001 bytes
    // leave one over after groups of three, so the text ends in "==".
    EXPECT_EQ(enc + "\n", mxtest::ShellOutput("base64 -w0 '" + path + "'; echo"));
    CUtilAPI::Base64Decoder(enc.c_str(), dec);
    EXPECT_EQ(dec, data);
}

}  // namespace

namespace {

// The processor's SHA extensions and the portable code agree block for block.
TEST(SHA1, HardwareAndPortableAgree) {
    std::string data(64 * 257, '\0');
    uint32_t seed = 12345;
    // The fixed seed makes the data repeatable. The top byte is taken because the low bits of such
    // a generator repeat quickly.
    for (char& c : data) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    uint32_t portable[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    uint32_t hardware[5];
    // Copy before the portable call, which updates its state in place; both must start from the
    // same SHA-1 initial values.
    memcpy(hardware, portable, sizeof(hardware));
    Sha1ProcessPortable(portable, U8(data), 257);
    if (!Sha1ProcessHardware(hardware, U8(data), 257))
        GTEST_SKIP() << "no SHA extensions here";
    EXPECT_EQ(0, memcmp(portable, hardware, sizeof(portable)));
}

}  // namespace
