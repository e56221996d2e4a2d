// The local playback source on arbitrary FLV bytes with an arbitrary key-frame index: open, read
// everything, seek with and without a group of pictures, query key frames.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <list>
#include <string>

#include "base/log/log.h"
#include "playback/reader/localplayback.h"

namespace {

// Working folder with its trailing slash. It stays empty when mkdtemp fails, and every input then
// returns at once. Each input overwrites the same two files in it.
std::string g_dir;
constexpr size_t kMaxKeys = 8;      // index entries taken from the input's front
constexpr int kMaxRecords = 20000;  // records read per input

// Reads up to four bytes, high byte first, and moves p and left past them. A short input gives a
// smaller value instead of failing: with only 01 02 left the result is 258, with nothing left it
// is 0.
uint32_t Take32(const uint8_t*& p, size_t& left) {
    uint32_t v = 0;
    for (int i = 0; i < 4 && left > 0; ++i, --left) v = v << 8 | *p++;
    return v;
}

void Write(const std::string& path, const void* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return;
    fwrite(data, 1, size, f);
    fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CLogWrapper::Instance()->SetLogLevel(0);
    char tmpl[] = "/tmp/mx-localplayback-fuzz-XXXXXX";
    if (mkdtemp(tmpl))
        g_dir = std::string(tmpl) + "/";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_dir.empty() || size < 1)
        return 0;
    const uint8_t* p = data;
    size_t left = size;
    // Gives 0 to 8 entries; a first byte of 20 gives 20 % 9 = 2. Each entry then takes up to 8
    // bytes, and what remains becomes the FLV file.
    const size_t keys = *p++ % (kMaxKeys + 1);
    --left;
    std::string module = "<module name=\"videokey\">";
    for (size_t i = 0; i < keys; ++i) {
        // Stays below 100000, so the time written in seconds stays inside the duration of 100
        // given below: 12345 is written as 12.345.
        const uint32_t time = Take32(p, left) % 100000;
        // Not tied to the size of main.flv, so an entry may point past its end.
        const uint32_t pos = Take32(p, left) % 2000000;
        module += "<videokey timestamp=\"" + std::to_string(time / 1000.0) + "\" filepos=\"" +
                  std::to_string(pos) + "\" isconfig=\"" + std::to_string(i == 0 ? 1 : 0) + "\"/>";
    }
    module += "</module>\n";
    const std::string index =
        "<?xml version=\"1.0\"?>\n<conf duration=\"100\" novideo=\"false\" flv=\"main.flv\" "
        "audiocodec=\"10\" videowidth=\"320\" videoheight=\"240\">\n" +
        (keys ? module : std::string()) + "</conf>\n";
    // Both files must be on disk before Init, which is given only the path of the index.
    Write(g_dir + "record.xml", index.data(), index.size());
    Write(g_dir + "main.flv", p, left);

    CLocalPlayback source;
    if (source.Init(g_dir + "record.xml", 0, 0, 0, 1, 0, 1) != RV_OK)
        return 0;
    source.SetAddAdtsHeader(1);
    source.Reset();
    // The bound ends the loop even if the source keeps delivering records.
    for (int i = 0; i < kMaxRecords; ++i) {
        CFlvData record;
        if (RV_FAILED(source.GetNextDataPackage(record)))
            break;
    }
    CFlvData unused;
    uint32_t real = 0, before = 0, after = 0;
    std::list<CFlvData> frames;
    // The targets come from the input's length, so a given input always seeks to the same places:
    // 10000 bytes give 3001 here and 1001 in the next call.
    source.Skip(size % 7000 + 1, real, unused, &frames);
    source.Skip(size % 3000 + 1, real, unused, nullptr);
    source.QueryKeyFrameTimeStamp(size % 5000, before, after);
    for (int i = 0; i < kMaxRecords; ++i) {
        CFlvData record;
        if (RV_FAILED(source.GetNextDataPackage(record)))
            break;
    }
    // Seeks back to the start after the reads above, which may have run to the end.
    source.Skip(0, real, unused, nullptr);
    return 0;
}
