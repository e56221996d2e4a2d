#include "app/kit/net/httpclient.h"

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <set>
#include <thread>

#include "app/kit/log.h"
#include "app/kit/loop/runloop.h"

namespace mx {

namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The host of a URL for log lines; "?" when it has none.
std::string hostOf(const std::string& url) {
    std::string host = "?";
    CURLU* u = curl_url();
    if (!u)
        return host;
    char* part = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
        host = part;
    }
    curl_free(part);
    curl_url_cleanup(u);
    return host;
}

// One request's curl state; owned by the thread that runs it.
struct Transfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    HttpResponse response;
    bool tooLarge = false;
    char error[CURL_ERROR_SIZE] = {};
    std::string host;

    ~Transfer() {
        if (easy)
            curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }

    static size_t onBody(char* data, size_t size, size_t count, void* user) {
        Transfer* t = static_cast<Transfer*>(user);
        const size_t n = size * count;
        if (t->response.body.size() + n > HttpClient::kMaxBody) {
            t->tooLarge = true;
            return 0;  // curl ends the transfer with a write error
        }
        t->response.body.append(data, n);
        return n;
    }

    bool setUp(const HttpRequest& request, const std::string& caFile, uint32_t timeoutMs) {
        easy = curl_easy_init();
        if (!easy)
            return false;
        host = hostOf(request.url);
        curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, HttpClient::kMaxRedirects);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!caFile.empty()) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
            curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        }
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(request.timeoutMs ? request.timeoutMs : timeoutMs));
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(HttpClient::kMaxBody));
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
        if (request.method == "POST") {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body.data());
        } else if (request.method != "GET") {
            return false;
        }
        for (const std::string& h : request.headers)
            headers = curl_slist_append(headers, h.c_str());
        if (headers)
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        return true;
    }

    void finish(CURLcode code) {
        response.result = code;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
        if (code == CURLE_OK)
            return;
        if (tooLarge || code == CURLE_FILESIZE_EXCEEDED)
            response.errorText = "reply body above 16 MiB";
        else
            response.errorText = curl_easy_strerror(code);
        response.body.clear();
        // curl's text and the host only: URLs, headers and bodies carry credentials.
        MXA_ERROR("HttpClient: " << response.errorText << " (host " << host << ")");
    }
};

}  // namespace

struct HttpClient::Impl : std::enable_shared_from_this<HttpClient::Impl> {
    std::mutex mutex;
    std::condition_variable started;
    std::string caFile;                                    // guarded by mutex
    uint32_t timeoutMs = kDefaultTimeoutMs;                // guarded by mutex
    std::deque<std::pair<RequestId, HttpRequest>> queued;  // guarded by mutex
    std::vector<RequestId> cancels;                        // guarded by mutex
    bool quit = false;                                     // guarded by mutex
    CURLM* multi = nullptr;
    std::thread worker;

    // main loop thread only
    std::map<RequestId, Completion> live;
    RequestId nextId = 1;

    void run();
    void deliver(RequestId id, HttpResponse response);
};

void HttpClient::Impl::deliver(RequestId id, HttpResponse response) {
    auto it = live.find(id);
    if (it == live.end())
        return;  // cancelled
    Completion done = std::move(it->second);
    live.erase(it);
    if (done)
        done(response);
}

void HttpClient::Impl::run() {
    std::map<RequestId, std::unique_ptr<Transfer>> running;
    std::weak_ptr<Impl> self = weak_from_this();
    for (;;) {
        std::deque<std::pair<RequestId, HttpRequest>> fresh;
        std::vector<RequestId> dropped;
        std::string ca;
        uint32_t timeout;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (quit)
                break;
            fresh.swap(queued);
            dropped.swap(cancels);
            ca = caFile;
            timeout = timeoutMs;
        }
        for (RequestId id : dropped) {
            auto it = running.find(id);
            if (it != running.end()) {
                curl_multi_remove_handle(multi, it->second->easy);
                running.erase(it);
            }
        }
        for (auto& f : fresh) {
            auto t = std::make_unique<Transfer>();
            if (!t->setUp(f.second, ca, timeout)) {
                t->response.result = CURLE_FAILED_INIT;
                t->response.errorText = "request refused";
                HttpResponse r = t->response;
                RunLoop::main().post([self, id = f.first, r] {
                    if (auto impl = self.lock())
                        impl->deliver(id, r);
                });
                continue;
            }
            curl_multi_add_handle(multi, t->easy);
            running.emplace(f.first, std::move(t));
        }
        int active = 0;
        curl_multi_perform(multi, &active);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
            t->finish(msg->data.result);
            for (auto it = running.begin(); it != running.end(); ++it) {
                if (it->second.get() == t) {
                    curl_multi_remove_handle(multi, t->easy);
                    HttpResponse r = std::move(t->response);
                    RunLoop::main().post([self, id = it->first, r = std::move(r)] {
                        if (auto impl = self.lock())
                            impl->deliver(id, r);
                    });
                    running.erase(it);
                    break;
                }
            }
        }
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    for (auto& r : running) curl_multi_remove_handle(multi, r.second->easy);
}

HttpClient& HttpClient::shared() {
    static HttpClient* client = new HttpClient();
    return *client;
}

HttpClient::HttpClient() : m_impl(std::make_shared<Impl>()) {
    globalInit();
    m_impl->multi = curl_multi_init();
    Impl* impl = m_impl.get();
    m_impl->worker = std::thread([impl] { impl->run(); });
}

HttpClient::~HttpClient() {
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        m_impl->quit = true;
    }
    curl_multi_wakeup(m_impl->multi);
    m_impl->worker.join();
    curl_multi_cleanup(m_impl->multi);
    m_impl->live.clear();
}

HttpClient::RequestId HttpClient::start(const HttpRequest& request, Completion completion) {
    MXA_ASSERT_MAIN_RETURN(0);
    const RequestId id = m_impl->nextId++;
    m_impl->live.emplace(id, std::move(completion));
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        m_impl->queued.emplace_back(id, request);
    }
    curl_multi_wakeup(m_impl->multi);
    return id;
}

void HttpClient::cancel(RequestId id) {
    MXA_ASSERT_MAIN_RETURN();
    if (m_impl->live.erase(id) == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        m_impl->cancels.push_back(id);
    }
    curl_multi_wakeup(m_impl->multi);
}

HttpResponse HttpClient::fetch(const HttpRequest& request) {
    std::string ca;
    uint32_t timeout;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        ca = m_impl->caFile;
        timeout = m_impl->timeoutMs;
    }
    Transfer t;
    if (!t.setUp(request, ca, timeout)) {
        t.response.result = CURLE_FAILED_INIT;
        t.response.errorText = "request refused";
        return t.response;
    }
    t.finish(curl_easy_perform(t.easy));
    return std::move(t.response);
}

void HttpClient::setCaFile(const std::string& pem) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->caFile = pem;
}

void HttpClient::setTimeoutMs(uint32_t ms) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->timeoutMs = ms ? ms : kDefaultTimeoutMs;
}

}  // namespace mx
