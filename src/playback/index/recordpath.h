// The one check of file names that an index gives (media, parts, pages, annotation and chat
// files, redirects): each must stay inside the recording folder. Any thread.
#pragma once

#include <string>

// True when `name` is a relative path inside the recording folder. An absolute name, a ".."
// component, a backslash or a NUL byte is refused with a WARN line naming `who`; an empty name is
// no file and gives false without a line.
bool IsRecordFileName(const std::string& name, const char* who);

// `folder` + `name` when the name passes IsRecordFileName and the file there (a link followed to
// its end, and a picture page's ".1" file) lies inside the folder's real path; "" otherwise.
std::string RecordFilePath(const std::string& folder, const std::string& name, const char* who);
// True unless `path` exists and its real path lies outside `folder`'s (WARN naming `who`).
bool StaysInFolder(const std::string& folder, const std::string& path, const char* who);
