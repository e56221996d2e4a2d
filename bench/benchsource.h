// Where the bench programs find the tree's tools; any thread.
#pragma once

#include <string>

namespace mxbench {

// The source tree's root, taken from where this header sits; "." when that cannot be told.
inline std::string SourceRoot() {
    const std::string file = __FILE__;
    const size_t bench = file.rfind("/bench/");
    return bench == std::string::npos ? "." : file.substr(0, bench);
}

}  // namespace mxbench
