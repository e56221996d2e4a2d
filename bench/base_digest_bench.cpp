// Throughput of the digests and Base64, the digests beside OpenSSL's (through EVP, as
// `openssl speed -evp sha1` runs them) on the same blocks.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "base/util/sha1.h"
#include "base/util/util.h"

namespace {

// Times SHA-1, MD5 and Base64 over blocks of pseudo-random bytes whose size is the benchmark's
// argument. The input is built ahead of the timed loop, so generating it costs nothing in the
// figures, and the rate is worked out from the input size. The generator's seed is fixed, so for
// one size our digest and OpenSSL's hash identical bytes, and runs repeat. Both OpenSSL benchmarks
// go through one helper that takes the digest as a parameter.
std::vector<uint8_t> RandomBytes(size_t n) {
    std::mt19937 gen(42);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(gen());
    return v;
}

void BM_Sha1(benchmark::State& state) {
    auto data = RandomBytes(static_cast<size_t>(state.range(0)));
    unsigned char out[20];
    for (auto _ : state) {
        sha1(data.data(), data.size(), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Md5(benchmark::State& state) {
    auto data = RandomBytes(static_cast<size_t>(state.range(0)));
    uint8_t out[16];
    for (auto _ : state) {
        CUtilAPI::MD5(data.data(), static_cast<uint32_t>(data.size()), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// OpenSSL's digest `md` over the same blocks, one context kept across them.
void OpenSsl(benchmark::State& state, const EVP_MD* md) {
    auto data = RandomBytes(static_cast<size_t>(state.range(0)));
    // Large enough for whichever digest is passed in; OpenSSL puts the real length in len, 20 for
    // SHA-1 and 16 for MD5.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        // A finalised context must be initialised again before it takes more data, so this call is
        // part of the cost of each block.
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, out, &len);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Sha1OpenSsl(benchmark::State& state) {
    OpenSsl(state, EVP_sha1());
}
void BM_Md5OpenSsl(benchmark::State& state) {
    OpenSsl(state, EVP_md5());
}

void BM_Base64Encode(benchmark::State& state) {
    auto data = RandomBytes(static_cast<size_t>(state.range(0)));
    std::string out;
    for (auto _ : state) {
        CUtilAPI::Base64Encoder(data.data(), static_cast<uint32_t>(data.size()), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Base64Decode(benchmark::State& state) {
    auto data = RandomBytes(static_cast<size_t>(state.range(0)));
    std::string text, out;
    // Encoded once, ahead of the timed loop, so that only decoding is measured.
    CUtilAPI::Base64Encoder(data.data(), static_cast<uint32_t>(data.size()), text);
    for (auto _ : state) {
        CUtilAPI::Base64Decoder(text.c_str(), out);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts the raw bytes, not the text, which is about a third longer: a 1024-byte block adds
    // 1024 per iteration, as it does for the encoder.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The block sizes that openssl speed reports.
#define MX_SIZES ->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Arg(8192)->Arg(16384)
BENCHMARK(BM_Sha1) MX_SIZES;
BENCHMARK(BM_Sha1OpenSsl) MX_SIZES;
BENCHMARK(BM_Md5) MX_SIZES;
BENCHMARK(BM_Md5OpenSsl) MX_SIZES;
BENCHMARK(BM_Base64Encode)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_Base64Decode)->Arg(1024)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
