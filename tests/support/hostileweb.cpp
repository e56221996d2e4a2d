/*
 * Runs a Python web server as a child process and steers it through files in its own folder: rules
 * go in by rules.json, and requests are counted from requests.log.
 */
#include "support/hostileweb.h"

#include <cstdio>
#include <fstream>

#include "support/fixtures.h"

namespace mxtest {

bool CHostileWeb::Start(const std::string& root) {
    Prepare("hostileweb");
    // Puts a rules file in place before the server starts.
    SetRules("{}");
    const std::string script = std::string(MORVEX_SOURCE_DIR) + "/tests/support/hostileweb.py";
    if (!m_proc.Start({"/usr/bin/python3", script, std::to_string(m_port), root,
                       m_dir + "/rules.json", m_dir + "/requests.log"}))
        return false;
    return WaitForPort(m_port);
}

void CHostileWeb::SetRules(const std::string& json) {
    // Renamed into place, so that a request never reads half a script.
    std::ofstream(m_dir + "/rules.new") << json;
    std::rename((m_dir + "/rules.new").c_str(), (m_dir + "/rules.json").c_str());
}

size_t CHostileWeb::Requests(const std::string& path) const {
    std::ifstream in(m_dir + "/requests.log");
    size_t n = 0;
    // Only a whole-line match counts; a missing log gives 0.
    for (std::string line; std::getline(in, line);) n += line == path;
    return n;
}

}  // namespace mxtest
