// The one whole-file read of the tree: a regular file of at most a cap, read in one pass.
// Any thread.
#pragma once

#include <cstddef>
#include <string>

#include "base/rvresult.h"

// Larger than any index, page, annotation or chat file of a recording.
constexpr size_t kWholeFileCap = 256u << 20;

// RV_OK with the bytes (possibly none); RV_ERROR_NOT_FOUND for anything that is not a regular
// file of at most maxBytes (missing, a folder, a device or pipe, or too large: such a file is
// treated as missing); RV_ERROR_FAILURE when reading fails part-way, `out` holding what was
// read. `out` is replaced; *fileLength, when given, gets the length the file had when opened.
RvResult ReadWholeFile(const std::string& path, std::string& out, size_t maxBytes = kWholeFileCap,
                       size_t* fileLength = nullptr);

// True for an existing regular file (a link to one included).
bool IsRegularFile(const std::string& path);
