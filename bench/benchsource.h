// What the bench programs share: where the tree's tools are, a whole get-all read; any thread.
#pragma once

#include <string>

#include "playback/reader/dflvreaderimp.h"

namespace mxbench {

// The source tree's root, taken from where this header sits; "." when that cannot be told.
inline std::string SourceRoot() {
    const std::string file = __FILE__;
    const size_t bench = file.rfind("/bench/");
    return bench == std::string::npos ? "." : file.substr(0, bench);
}

// Reads a whole recording in get-all mode into `sink`; false when it cannot be opened.
inline bool ReadAll(IDFlvReaderSink* sink, const std::string& index) {
    IDFlvReader* reader = CreateDFlvReader(sink, index, "", 0, 0, 1, 0, "", 1, "");
    if (!reader)
        return false;
    reader->Init(0, 1, 1);
    reader->Start(0, 1, 1);
    DestroyDFlvReader(reader);
    return true;
}

}  // namespace mxbench
