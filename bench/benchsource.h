// What the bench programs share: where the tree's tools are, the generated recordings, a whole
// get-all read; any thread.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "playback/reader/dflvreaderimp.h"

namespace mxbench {

// The source tree's root, taken from where this header sits; "." when that cannot be told.
inline std::string SourceRoot() {
    const std::string file = __FILE__;
    const size_t bench = file.rfind("/bench/");
    return bench == std::string::npos ? "." : file.substr(0, bench);
}

// The folder of tools/make_recordings.py's recording `name` under $TMPDIR/morvex_<tag>_<uid>,
// made once per user.
inline std::string Recording(const std::string& tag, const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string root =
        std::string(tmp ? tmp : "/tmp") + "/morvex_" + tag + "_" + std::to_string(getuid());
    const std::string dir = root + "/" + name;
    struct stat st;
    if (::stat((dir + "/record.xml").c_str(), &st) != 0) {
        const std::string cmd = "rm -rf '" + dir + "' && mkdir -p '" + root +
                                "' && /usr/bin/python3 '" + SourceRoot() +
                                "/tools/make_recordings.py' '" + root + "' " + name;
        if (std::system(cmd.c_str()) != 0)
            std::fprintf(stderr, "making recording %s failed\n", name.c_str());
    }
    return dir;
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

// A start reported in two parts: to the end of the first step (our OnInit, after the index or
// playlist the peer may never ask for; the peer's open and probe), then from there to the first
// audio and picture, the part whose steps both sides share. Sums over the iterations, in ms.
inline void ReportApart(benchmark::State& state, const std::string& first, double firstMs,
                        double audioMs, double videoMs) {
    const double n = double(state.iterations());
    state.counters["first_audio_ms"] = audioMs / n;
    state.counters["first_video_ms"] = videoMs / n;
    state.counters[first + "_ms"] = firstMs / n;
    state.counters["audio_after_" + first + "_ms"] = (audioMs - firstMs) / n;
    state.counters["video_after_" + first + "_ms"] = (videoMs - firstMs) / n;
}

}  // namespace mxbench
