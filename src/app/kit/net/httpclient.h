// HTTP and HTTPS requests over libcurl: one worker thread drives every started request and posts
// its completion to the main loop; `fetch` blocks on the caller's own thread instead. Peer and
// host verification are always on; http and https only, at most 10 redirects, bodies capped at
// 16 MiB. No URL, header or body is ever logged: failures log curl's text and the host.
// `start` and `cancel` belong to the main loop's thread; `fetch` and the setters to any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "morvex/export.h"

namespace mx {

struct MX_EXPORT HttpRequest {
    std::string method = "GET";  // GET or POST
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;                  // POST only
    uint32_t timeoutMs = 0;            // 0: the client's time-out
};

struct MX_EXPORT HttpResponse {
    int result = 0;   // curl's code: 0 when a reply came, whatever its status
    long status = 0;  // the HTTP status of the last reply
    std::string body;
    std::string errorText;  // curl's text for a failure
    bool ok() const { return result == 0; }
};

class MX_EXPORT HttpClient {
public:
    using Completion = std::function<void(const HttpResponse&)>;
    using RequestId = uint64_t;
    static constexpr size_t kMaxBody = 16u << 20;
    static constexpr uint32_t kDefaultTimeoutMs = 10000;
    static constexpr long kMaxRedirects = 10;

    // The process's client (never destroyed).
    static HttpClient& shared();

    HttpClient();
    // Drops the completions still due and joins the worker.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Starts a request; its completion runs once on the main loop. 0 when refused.
    RequestId start(const HttpRequest& request, Completion completion);
    // The completion of a request not yet completed is dropped.
    void cancel(RequestId id);
    // Runs a request on the calling thread.
    HttpResponse fetch(const HttpRequest& request);

    // The trusted certificates, in place of the system's (tests). Safe from any thread.
    void setCaFile(const std::string& pem);
    void setTimeoutMs(uint32_t ms);

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

}  // namespace mx
