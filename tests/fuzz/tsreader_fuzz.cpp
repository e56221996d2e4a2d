// The transport-stream reader on arbitrary bytes, whole or growing in two steps.
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "base/log/log.h"
#include "media/tsreader.h"

// The input's first byte picks the way: odd gives the reader a prefix, drains it, then hands over
// the whole text through Finished; even gives everything at once.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CLogWrapper::Instance()->SetLogLevel(0);
    return 0;
}

static void Drain(CTSReader& reader) {
    // The bound ends a run in which the reader keeps returning 0.
    for (int i = 0; i < 100000; ++i) {
        std::list<CSmartPointer<CTsTag>> units;
        if (reader.mpegts_read_packet(units) != 0)
            return;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    CTSReader reader;
    if (data[0] & 1) {
        // data[0] is at most 255, so the cut stays short of the end: 200 bytes and 129 give 100.
        const size_t cut = bytes.size() * data[0] / 256;
        if (reader.Init(bytes.substr(0, cut), 1, 0) != RV_OK)
            return 0;
        Drain(reader);
        reader.Finished(bytes, 1, 1);
    } else if (reader.Init(bytes, 1, 1) != RV_OK) {
        return 0;
    }
    Drain(reader);
    return 0;
}
