#include "app/login/vodrequirenet.h"

#include <atomic>

#include "app/kit/log.h"
#include "app/kit/loop/runloop.h"
#include "app/kit/net/httpclient.h"

namespace {

// What may stand in a URL as it is; the rest is escaped (UTF-8 bytes one by one).
bool isUrlChar(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
        case '-':
        case '.':
        case '_':
        case '~':
        case ':':
        case '/':
        case '?':
        case '#':
        case '[':
        case ']':
        case '@':
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
        case '%':
            return true;
        default:
            return false;
    }
}

std::string escapeUrlText(const std::string& url) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : url) {
        if (isUrlChar(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string removeAll(std::string text, const std::string& what) {
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos))
        text.erase(pos, what.size());
    return text;
}

// Set by requestCancel for the rest of the process: the threads that deliver read it too.
std::atomic<bool> g_cancelled{false};

}  // namespace

VodRequireNet* VodRequireNet::shareNet() {
    static VodRequireNet* net = new VodRequireNet();
    return net;
}

void VodRequireNet::fetch(const std::string& url, std::function<void(bool, std::string)> done) {
    mx::HttpRequest req;
    req.url = url;
    req.headers = {"Cache-Control: no-cache", "Pragma: no-cache"};
    mx::HttpClient::shared().start(req, [done](const mx::HttpResponse& r) {
        if (g_cancelled.load())
            return;
        // The status is not looked at: the body is read whatever it is.
        done(r.ok(), r.ok() ? r.body : std::string());
    });
}

void VodRequireNet::requireUrl(const std::optional<std::string>& url,
                               const VodJsonBlock& finishBlock) {
    MXA_ASSERT_MAIN_RETURN();
    if (g_cancelled.load())
        return;
    if (!url) {
        if (finishBlock)
            finishBlock(false, mx::Json());
        return;
    }
    fetch(*url, [finishBlock](bool ok, std::string body) {
        if (!finishBlock)
            return;
        if (!ok || body.empty()) {
            finishBlock(false, mx::Json());
            return;
        }
        mx::Json value = mx::Json::parse(body);
        if (!value.valid()) {
            MXA_WARNING("VodRequireNet: the reply is no JSON (" << body.size() << " bytes)");
            finishBlock(false, mx::Json());
            return;
        }
        finishBlock(true, value);
    });
}

void VodRequireNet::requireUrl(const std::optional<std::string>& url,
                               const VodTextBlock& responseBlock) {
    MXA_ASSERT_MAIN_RETURN();
    if (g_cancelled.load())
        return;
    if (!url) {
        if (responseBlock)
            responseBlock(false, std::nullopt);
        return;
    }
    fetch(*url, [responseBlock](bool ok, std::string body) {
        if (responseBlock)
            responseBlock(ok, ok ? std::optional<std::string>(std::move(body)) : std::nullopt);
    });
}

void VodRequireNet::requireUrlEx(const std::optional<std::string>& url,
                                 const VodTextBlock& responseBlock) {
    requireUrl(url ? std::optional<std::string>(escapeUrlText(*url)) : std::nullopt, responseBlock);
}

void VodRequireNet::requireUrlImageData(const std::optional<std::string>& url,
                                        const VodTextBlock& responseBlock) {
    requireUrlEx(url, responseBlock);
}

void VodRequireNet::startReruire(const std::optional<std::string>& url,
                                 const VodJsonBlock& finishBlock) {
    if (g_cancelled.load())
        return;
    mx::Json value;
    if (url) {
        mx::HttpRequest req;
        req.url = *url;
        mx::HttpResponse r = mx::HttpClient::shared().fetch(req);
        if (r.ok()) {
            std::string text = removeAll(removeAll(removeAll(r.body, "\r\n"), "\n"), "\t");
            mx::Json parsed = mx::Json::parse(text);
            if (parsed.isObject() || parsed.isArray())
                value = parsed;
        }
    }
    mx::RunLoop::main().post([value = std::move(value), finishBlock] {
        if (g_cancelled.load() || !finishBlock)
            return;
        finishBlock(value.valid(), value);
    });
}

void VodRequireNet::requestCancel() {
    MXA_ASSERT_MAIN_RETURN();
    g_cancelled.store(true);
}
