// The data package's reads, splits and copies, each beside libevent's evbuffer doing the same
// work (its chained buffer: copy-out, drain, move between buffers, add by reference).
#include <benchmark/benchmark.h>
#include <event2/buffer.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/buffer/datapackage.h"

namespace {

constexpr uint32_t kChainBytes = 64 * 1024;  // what one read pass walks
constexpr uint32_t kItem = 16;               // a parser's small header read
constexpr uint32_t kSplitBytes = 1024 * 1024;
constexpr uint32_t kDupBytes = 64 * 1024;

// A chain of `blocks` blocks over fresh storage holding kChainBytes in all.
class CBenchChain {
public:
    explicit CBenchChain(uint32_t blocks) : m_bytes(kChainBytes, 'x') {
        const uint32_t each = kChainBytes / blocks;
        for (uint32_t i = 0; i < blocks; ++i) {
            auto block = std::make_unique<CDataPackage>(each);
            block->Write(m_bytes.data() + i * each, each);
            if (!m_blocks.empty())
                m_blocks.front()->Append(block.get());
            m_blocks.push_back(std::move(block));
        }
        Head()->SavePackageReadPtr();
    }
    CDataPackage* Head() { return m_blocks.front().get(); }
    // The same bytes as an evbuffer of `blocks` chains, added by reference (no copy).
    evbuffer* MakeEvbuffer() const {
        evbuffer* buf = evbuffer_new();
        const uint32_t each = kChainBytes / uint32_t(m_blocks.size());
        for (size_t i = 0; i < m_blocks.size(); ++i)
            evbuffer_add_reference(buf, m_bytes.data() + i * each, each, nullptr, nullptr);
        return buf;
    }

private:
    std::vector<char> m_bytes;
    std::vector<std::unique_ptr<CDataPackage>> m_blocks;
};

// Reads the whole chain in 16-byte items, testing only Read's result (no length walks).
void BM_DataPackageReadItems(benchmark::State& state) {
    CBenchChain chain(uint32_t(state.range(0)));
    char item[kItem];
    for (auto _ : state) {
        while (chain.Head()->Read(item, kItem) == RV_OK) benchmark::DoNotOptimize(item);
        chain.Head()->RewindPackage(1);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kChainBytes);
}

void BM_EvbufferRemoveItems(benchmark::State& state) {
    CBenchChain chain(uint32_t(state.range(0)));
    char item[kItem];
    for (auto _ : state) {
        evbuffer* buf = chain.MakeEvbuffer();
        while (evbuffer_remove(buf, item, kItem) == int(kItem)) benchmark::DoNotOptimize(item);
        evbuffer_free(buf);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kChainBytes);
}

// Looks at 16 bytes in the middle of the chain.
void BM_DataPackagePeekMiddle(benchmark::State& state) {
    CBenchChain chain(uint32_t(state.range(0)));
    char item[kItem];
    const uint32_t middle = kChainBytes / 2 + 7;
    for (auto _ : state) {
        chain.Head()->Peek(item, kItem, middle);
        benchmark::DoNotOptimize(item);
    }
}

void BM_EvbufferCopyoutMiddle(benchmark::State& state) {
    CBenchChain chain(uint32_t(state.range(0)));
    evbuffer* buf = chain.MakeEvbuffer();
    char item[kItem];
    const uint32_t middle = kChainBytes / 2 + 7;
    for (auto _ : state) {
        evbuffer_ptr pos;
        evbuffer_ptr_set(buf, &pos, middle, EVBUFFER_PTR_SET);
        evbuffer_copyout_from(buf, &pos, item, kItem);
        benchmark::DoNotOptimize(item);
    }
    evbuffer_free(buf);
}

// Cuts 1 MiB of received data into units, as the demultiplexers and framers do.
void BM_DataPackageDisjoint(benchmark::State& state) {
    const uint32_t unit = uint32_t(state.range(0));
    CDataPackage whole(kSplitBytes, nullptr, 0, kSplitBytes);
    for (auto _ : state) {
        CDataPackage* rest = whole.DuplicatePackage();  // shares the storage
        while (rest) {
            // One block over the storage: its own length is the chain's.
            CDataPackage* next = rest->Disjoint(std::min(unit, rest->GetTopLevelLength()));
            benchmark::DoNotOptimize(rest->GetTopLevelReadPtr());
            rest->DestroyPackage();
            rest = next;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSplitBytes);
    state.SetItemsProcessed(int64_t(state.iterations()) * ((kSplitBytes + unit - 1) / unit));
}

void BM_EvbufferRemoveBuffer(benchmark::State& state) {
    const uint32_t unit = uint32_t(state.range(0));
    std::vector<char> bytes(kSplitBytes, 'y');
    for (auto _ : state) {
        evbuffer* rest = evbuffer_new();
        evbuffer_add_reference(rest, bytes.data(), bytes.size(), nullptr, nullptr);
        while (evbuffer_get_length(rest) > 0) {
            evbuffer* piece = evbuffer_new();
            evbuffer_remove_buffer(rest, piece, unit);
            benchmark::DoNotOptimize(piece);
            evbuffer_free(piece);
        }
        evbuffer_free(rest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSplitBytes);
    state.SetItemsProcessed(int64_t(state.iterations()) * ((kSplitBytes + unit - 1) / unit));
}

// A receiver keeping 64 KiB handed to it in caller memory (copied) or in storage (shared).
void BM_DataPackageDuplicate(benchmark::State& state) {
    const bool wrapped = state.range(0) == 0;
    std::vector<char> bytes(kDupBytes, 'z');
    CDataPackage caller(kDupBytes, bytes.data(), CDataPackage::DONT_DELETE, kDupBytes);
    CDataPackage stored(kDupBytes, nullptr, 0, kDupBytes);
    CDataPackage& source = wrapped ? caller : stored;
    for (auto _ : state) {
        CDataPackage* copy = source.DuplicatePackage();
        benchmark::DoNotOptimize(copy->GetTopLevelReadPtr());
        copy->DestroyPackage();
    }
    state.SetLabel(wrapped ? "caller memory" : "shared storage");
    state.SetBytesProcessed(int64_t(state.iterations()) * kDupBytes);
}

void BM_EvbufferDuplicate(benchmark::State& state) {
    const bool wrapped = state.range(0) == 0;
    std::vector<char> bytes(kDupBytes, 'z');
    evbuffer* stored = evbuffer_new();
    evbuffer_add(stored, bytes.data(), bytes.size());
    for (auto _ : state) {
        evbuffer* copy = evbuffer_new();
        if (wrapped)
            evbuffer_add(copy, bytes.data(), bytes.size());
        else
            evbuffer_add_buffer_reference(copy, stored);
        benchmark::DoNotOptimize(copy);
        evbuffer_free(copy);
    }
    evbuffer_free(stored);
    state.SetLabel(wrapped ? "evbuffer_add" : "evbuffer_add_buffer_reference");
    state.SetBytesProcessed(int64_t(state.iterations()) * kDupBytes);
}

BENCHMARK(BM_DataPackageReadItems)->RangeMultiplier(2)->Range(1, 32);
BENCHMARK(BM_EvbufferRemoveItems)->RangeMultiplier(2)->Range(1, 32);
BENCHMARK(BM_DataPackagePeekMiddle)->RangeMultiplier(2)->Range(1, 32);
BENCHMARK(BM_EvbufferCopyoutMiddle)->RangeMultiplier(2)->Range(1, 32);
BENCHMARK(BM_DataPackageDisjoint)->Arg(188)->Arg(4096);
BENCHMARK(BM_EvbufferRemoveBuffer)->Arg(188)->Arg(4096);
BENCHMARK(BM_DataPackageDuplicate)->Arg(0)->Arg(1);
BENCHMARK(BM_EvbufferDuplicate)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
