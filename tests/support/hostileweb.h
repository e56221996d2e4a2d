// A web server of one folder that misbehaves on the paths its script names (hostileweb.py:
// redirect loops, lengths beyond the body, bodies cut or endless, error statuses), with a log of
// the paths asked for. Used from the test's own thread only.
#pragma once

#include <string>

#include "support/httppeers.h"

namespace mxtest {

class CHostileWeb : public CFolderPeer {
public:
    // Serves `root` under "/"; the rules start empty.
    bool Start(const std::string& root);
    // Replaces the rules (a JSON object mapping a path to its misbehaviour); read at each request.
    void SetRules(const std::string& json);
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // The requests for `path` so far.
    size_t Requests(const std::string& path) const;
};

}  // namespace mxtest
