// The synthetic test recordings (R1 ... R6, see tools/make_recordings.py), made once per build
// tree. Header-only: needs MORVEX_SOURCE_DIR, which every test binary defines. Any thread.
#pragma once

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "support/fixtures.h"

namespace mxtest {

// The whole content of a file, "" when it cannot be read.
inline std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The folder holding every recording, "" when the generator failed (see its fixture log). The
// folder is named after the generator's text, so a changed generator makes the set anew.
inline std::string RecordingsDir() {
    static const std::string dir = [] {
        const std::string script = std::string(MORVEX_SOURCE_DIR) + "/tools/make_recordings.py";
        // The pages come from make_swf.py: a change there makes the set anew too.
        const std::string pages = std::string(MORVEX_SOURCE_DIR) + "/tools/make_swf.py";
        const std::string name =
            "recordings-" +
            std::to_string(std::hash<std::string>()(ReadFileText(script) + ReadFileText(pages)) %
                           1000000007);
        return MakeFixture(name, "/usr/bin/python3 '" + script + "' \"$OUT\"");
    }();
    return dir;
}

// The folder of one recording ("R1", "R1-pic", "R2-v2", "R2-v3", "R2-v5", "R3" ... "R6").
inline std::string RecordingDir(const std::string& name) {
    const std::string dir = RecordingsDir();
    return dir.empty() ? dir : dir + "/" + name;
}

// The fake chat history service (run it with /usr/bin/python3 PORT HISTORY_JSON [options]).
inline std::string ChatHistoryServerScript() {
    return std::string(MORVEX_SOURCE_DIR) + "/tools/fake_chat_history.py";
}

}  // namespace mxtest
