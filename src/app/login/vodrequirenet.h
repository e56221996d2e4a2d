// GET requests of the login and the application over the layer's HTTP client: JSON or text
// replies, every handler called once on the main loop. Main loop thread only, but for
// startReruire, which blocks on the caller's own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/kit/text/json.h"
#include "morvex/export.h"

using VodJsonBlock = std::function<void(bool ok, const mx::Json& value)>;
using VodTextBlock = std::function<void(bool ok, const std::optional<std::string>& text)>;

class MX_EXPORT VodRequireNet {
public:
    static VodRequireNet* shareNet();

    // JSON GET (top-level scalars allowed); an absent URL fails at once.
    void requireUrl(const std::optional<std::string>& url, const VodJsonBlock& finishBlock);
    // Text GET.
    void requireUrl(const std::optional<std::string>& url, const VodTextBlock& responseBlock);
    // The URL's text escaped where it may not stand in a URL, then a text GET.
    void requireUrlEx(const std::optional<std::string>& url, const VodTextBlock& responseBlock);
    // The same for raw bytes.
    void requireUrlImageData(const std::optional<std::string>& url,
                             const VodTextBlock& responseBlock);
    // Reads the URL on the calling thread, drops CR LF pairs, then line feeds and tabs, parses
    // the rest as a JSON object or array and hands it to finishBlock on the main loop. Any
    // thread.
    void startReruire(const std::optional<std::string>& url, const VodJsonBlock& finishBlock);
    // From now on for the whole process no completion is delivered, for requests in flight
    // or started later; nothing undoes it.
    void requestCancel();

private:
    VodRequireNet() = default;
    void fetch(const std::string& url, std::function<void(bool, std::string)> done);
};
