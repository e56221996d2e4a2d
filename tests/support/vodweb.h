// nginx serving the test recordings under /vod/, with the variants the download and online
// tests need. Used from the test's own thread only.
#pragma once

#include <string>

#include "support/httppeers.h"

namespace mxtest {

class CVodWeb {
public:
    // /vod/ fast; /vodslow/ at 256 KiB/s; /crawl/ at 2 KiB/s; /norange/ without ranges, and
    // /slownorange/ also at 256 KiB/s;
    // /vod503/ with R1's index answered 503; /vod404/ with R1's main.flv answered 404;
    // /proxyonly/ with the indexes alone, the rest under /p/127.0.0.1:PORT/proxyonly/. Picture
    // pages (".png") are served from the sources' ".1" files. `ownRoot`, when given, is served
    // as /t/, its pair/1.swf answered 404 while ownRoot/block exists.
    explicit CVodWeb(const std::string& ownRoot = "");
    std::string Url(const std::string& path) const { return nginx.Url(path); }

    CNginx nginx;
    bool ok = false;
};

}  // namespace mxtest
