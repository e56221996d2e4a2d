// Feeds arbitrary bytes to the response parser, split where the first byte says, and checks
// that it never reads past what it was given and that a finished message stays finished.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/http/parsehttpheader.h"

namespace {
struct COwner {
    int finished = 0;
    void OnResponseFinished() { ++finished; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const uint8_t flags = data[0];
    const size_t step = 1 + data[1] % 64;
    data += 2;
    size -= 2;
    CHttpResponseHeaderMgr header;
    COwner owner;
    CHttpParserT<CHttpResponseHeaderMgr, COwner> parser(header, &owner);
    parser.m_bPartCallback = flags & 1;
    parser.m_bNoBody = flags & 2;
    parser.m_bTunnel = flags & 4;
    std::string body;
    for (size_t off = 0; off < size;) {
        size_t n = size - off < step ? size - off : step;
        std::string piece(reinterpret_cast<const char*>(data + off), n);
        CDataPackage pkg(static_cast<uint32_t>(n), piece.data(), CDataPackage::DONT_DELETE,
                         static_cast<uint32_t>(n));
        RvResult rv = parser.Analyse(pkg);
        uint32_t left = pkg.GetPackageLength();
        if (left > n)
            __builtin_trap();
        off += n - left;
        if (rv != RV_OK && rv != RV_ERROR_PARTIAL_DATA)
            break;
        if (rv == RV_OK) {
            CDataPackage* out = nullptr;
            if (RV_SUCCEEDED(parser.GetContent(out)) && out)
                out->DestroyPackage();
        }
        if (parser.IsFinished()) {
            if (owner.finished != 1)
                __builtin_trap();
            parser.Clear();
            owner.finished = 0;
        } else if (left) {
            __builtin_trap();  // bytes are left over only after a complete message
        }
    }
    parser.OnConnectionClosed();
    return 0;
}
