// What the page benches share: pages made by tools/make_swf.py and JPEGs made by ffmpeg, outside
// the timed loops. Any thread.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace pagesbench {

using Bytes = std::vector<uint8_t>;

// The source tree's root, taken from where this header sits.
inline std::string SourceRoot() {
    const std::string file = __FILE__;
    const size_t bench = file.rfind("/bench/");
    return bench == std::string::npos ? "." : file.substr(0, bench);
}

// The page of a JSON description (Debian's python, which has fontTools).
inline Bytes MakeSwf(const std::string& json) {
    const std::string base = "/tmp/mx-pages-bench-" + std::to_string(getpid());
    {
        std::ofstream f(base + ".json");
        f << json;
    }
    std::string cmd = "/usr/bin/python3 '" + SourceRoot() + "/tools/make_swf.py' '" + base +
                      ".json' '" + base + ".swf'";
    if (system(cmd.c_str()) != 0)
        return {};
    std::ifstream f(base + ".swf", std::ios::binary);
    Bytes b{std::istreambuf_iterator<char>(f), {}};
    remove((base + ".json").c_str());
    remove((base + ".swf").c_str());
    return b;
}

// ffmpeg's test picture of that size as a JPEG, made once.
inline const Bytes& PageJpeg(int w, int h) {
    static std::map<std::pair<int, int>, Bytes> cache;
    Bytes& b = cache[{w, h}];
    if (b.empty()) {
        const std::string path = "/tmp/mx-pages-bench-" + std::to_string(w) + ".jpg";
        std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(w) + "x" +
                          std::to_string(h) + " -frames:v 1 -c:v mjpeg -q:v 3 -f image2 '" + path +
                          "'";
        if (system(cmd.c_str()) == 0) {
            std::ifstream f(path, std::ios::binary);
            b.assign(std::istreambuf_iterator<char>(f), {});
        }
        remove(path.c_str());
    }
    return b;
}

}  // namespace pagesbench
