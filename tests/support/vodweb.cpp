/*
 * Builds the text of nginx location blocks over the recordings directory, then starts nginx with
 * it and keeps the outcome in ok, which a test has to check before it asks for a page.
 */
#include "support/vodweb.h"

#include "support/recordings.h"

namespace mxtest {

CVodWeb::CVodWeb(const std::string& extraRoot) {
    const std::string rec = RecordingsDir();
    std::string c;
    // Picture pages lie in the sources under their local ".1" names.
    for (const char* loc : {"vod", "vodslow", "norange", "crawl", "slownorange"}) {
        const std::string L = loc;
        // nginx prefers a matching regex to a plain prefix, so /vod/R1/a.png is read from
        // R1/a.png.1 while /vod/R1/main.flv falls to the prefix below.
        c += "    location ~ ^/" + L + "/(.*\\.png)$ { alias " + rec + "/$1.1;" +
             (L == "vodslow" || L == "slownorange" ? " limit_rate 256k;" : "") + " }\n";
    }
    c += "    location /vod/ { alias " + rec + "/; }\n";
    c += "    location /vodslow/ { alias " + rec + "/; limit_rate 256k; }\n";
    c += "    location /crawl/ { alias " + rec + "/; limit_rate 2k; }\n";
    c += "    location /norange/ { alias " + rec + "/; max_ranges 0; }\n";
    c += "    location /slownorange/ { alias " + rec + "/; max_ranges 0; limit_rate 256k; }\n";
    // An exact location beats the prefix, so this one file fails and its neighbours are served.
    c += "    location = /vod503/R1/record.xml { return 503; }\n";
    c += "    location /vod503/ { alias " + rec + "/; }\n";
    c += "    location = /vod404/R1/main.flv { return 404; }\n";
    // Only the index lies under /proxyonly/; its files come through the "ProxyURL" address
    // /p/HOST:PORT/proxyonly/.
    c += "    location ~ ^/proxyonly/(R[0-9]/record\\.xml)$ { alias " + rec + "/$1; }\n";
    c += "    location ~ ^/p/127\\.0\\.0\\.1:[0-9]+/proxyonly/(.*)$ { alias " + rec + "/$1; }\n";
    c += "    location /vod404/ { alias " + rec + "/; }\n";
    if (!extraRoot.empty()) {
        // The -f test runs on each request, so creating or removing the block file switches the
        // answer without restarting nginx.
        c += "    location = /t/pair/1.swf { if (-f " + extraRoot +
             "/block) { return 404; } alias " + extraRoot + "/pair/1.swf; }\n";
        c += "    location /t/ { alias " + extraRoot + "/; }\n";
    }
    ok = nginx.Start(HttpWebRoot(), c);
}

}  // namespace mxtest
