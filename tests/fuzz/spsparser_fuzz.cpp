// The SPS size reader on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "media/h264convert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int w = 0;
    int h = 0;
    SPSParser parser(data, static_cast<uint32_t>(size));
    parser._parse_sps(&w, &h);
    return 0;
}
