// Outside bytes, cut into a chain of caller blocks, decoded as the records are: integers of
// every size and 16-bit-length strings in either byte order, then split and copied.
// Decode failures are logged: run with -close_fd_mask=2 to keep the run quiet.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/buffer/bytestream.h"
#include "base/buffer/datapackage.h"

namespace {

template <class Convertor>
void Decode(CDataPackage& chain, const std::string& plan) {
    CByteStreamT<CDataPackage, Convertor> is(chain);
    for (char step : plan) {
        if (!is.IsGood())
            return;
        switch (uint8_t(step) % 6) {
            case 0: {
                uint8_t v;
                is >> v;
                break;
            }
            case 1: {
                uint16_t v;
                is >> v;
                break;
            }
            case 2: {
                uint32_t v;
                is >> v;
                break;
            }
            case 3: {
                uint64_t v;
                is >> v;
                break;
            }
            case 4: {
                std::string s;
                is >> s;
                if (s.size() >= 32767)
                    __builtin_trap();
                break;
            }
            default: {
                char raw[7];
                is.Read(raw, sizeof raw);
                break;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    // First byte: how many blocks; second: byte order; the next 16: the decode plan.
    const uint32_t blocks = 1 + data[0] % 8;
    const bool bigEndian = data[1] & 1;
    const size_t planLen = std::min<size_t>(16, size - 2);
    const std::string plan(reinterpret_cast<const char*>(data + 2), planLen);
    const uint8_t* body = data + 2 + planLen;
    const uint32_t bodyLen = uint32_t(size - 2 - planLen);

    std::vector<std::unique_ptr<CDataPackage>> owned;
    const uint32_t each = bodyLen / blocks;
    for (uint32_t i = 0; i < blocks; ++i) {
        const uint32_t len = i + 1 == blocks ? bodyLen - each * i : each;
        owned.push_back(
            std::make_unique<CDataPackage>(len, body + each * i, CDataPackage::DONT_DELETE, len));
        if (i)
            owned.front()->Append(owned.back().get());
    }
    CDataPackage* head = owned.front().get();
    const std::string before = head->FlattenPackage();

    // A kept copy must not move with the original, and a split must keep every byte.
    CDataPackage* copy = head->DuplicatePackage();
    if (bigEndian)
        Decode<CBigEndianConvertor>(*head, plan);
    else
        Decode<CLittleEndianConvertor>(*head, plan);
    const std::string rest = head->FlattenPackage();
    if (before.compare(before.size() - rest.size(), rest.size(), rest) != 0 ||
        copy->FlattenPackage() != before)
        __builtin_trap();
    const uint32_t cut = rest.empty() ? 0 : data[1] % (rest.size() + 1);
    CDataPackage* tail = copy->Disjoint(uint32_t(before.size() - rest.size()) + cut);
    if (copy->FlattenPackage() + (tail ? tail->FlattenPackage() : "") != before)
        __builtin_trap();
    if (tail)
        tail->DestroyPackage();
    copy->DestroyPackage();
    return 0;
}
