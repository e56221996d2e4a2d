// File system helpers of the layer: folder names from ids, folders made and removed without
// following links, capped reads and atomic writes. Any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "morvex/export.h"

namespace mx {

// Whether an id may name one folder: not empty, ".", ".." and without "/" or NUL.
MX_EXPORT bool isFolderName(std::string_view id);

MX_EXPORT std::string parentFolder(const std::string& path);
// mkdir -p; true when the folder exists afterwards.
MX_EXPORT bool makeFolders(const std::string& dir);
// A directory itself, not a link to one.
MX_EXPORT bool isRealDirectory(const std::string& path);
MX_EXPORT bool pathExists(const std::string& path);
// Removes a real directory and everything below it; links are removed, never followed.
MX_EXPORT bool removeTree(const std::string& dir);
// Copies a regular file to a new file; fails when the target exists.
MX_EXPORT bool copyFileExclusive(const std::string& from, const std::string& to);
// The content of a regular file of at most maxBytes.
MX_EXPORT std::optional<std::string> readFileCapped(const std::string& path, size_t maxBytes);
// Writes a temporary file beside path and renames it over path.
MX_EXPORT bool writeFileAtomic(const std::string& path, const std::string& content);

}  // namespace mx
