// Files written below a folder without following links: a link already in the folder (to a
// file or a folder outside it) is refused, never written through. Any thread.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/rvresult.h"

// A descriptor for `name` (a relative path, parts separated by "/") below `folder` (the current
// folder when empty), opened with `flags` and O_NOFOLLOW | O_CLOEXEC: every folder part of `name`
// must be a folder that is not a link, and no part may be "..". With `makeParent`, the file's own
// folder (one level: the last folder part, or `folder` itself) is created with mode 0755 when
// missing. -1 with errno set otherwise (ELOOP
// or ENOTDIR for a link).
int OpenBelowFolder(const std::string& folder, const std::string& name, int flags, mode_t mode,
                    bool makeParent = false);

// Removes `name` below `folder` by the same walk (a link there is removed itself). 0, or -1 with
// errno set.
int RemoveBelowFolder(const std::string& folder, const std::string& name);

// Replaces `name` below `folder` by `bytes` whole or not at all: they are written beside it
// under a temporary name, then renamed over it, so that a full disk leaves the old file as it
// was. RV_OK, or RV_ERROR_FAILURE with errno set.
RvResult ReplaceBelowFolder(const std::string& folder, const std::string& name,
                            const std::string& bytes);
