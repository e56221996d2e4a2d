// The recording's chat and question history from the site's client API, page by page: a small
// XML request posted over HTTPS, the reply read into an element tree and handed to the
// delegate. The player object's history requests. Main loop thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/catalogue/downitem.h"
#include "morvex/export.h"

// One chat entry of a history reply: `time` parsed (chat replies) or `timeText` as given
// (question replies); a chat reply entry without text has "", a question reply's none.
struct MX_EXPORT VodHistoryChat {
    std::optional<std::string> sender;
    std::optional<double> time;
    std::optional<std::string> timeText;
    std::optional<std::string> text;
};

using VodHistoryQa = std::map<std::string, std::string>;

class MX_EXPORT VodHistoryDelegate {
public:
    virtual ~VodHistoryDelegate() = default;
    virtual void vodRecChatList(const std::vector<VodHistoryChat>& /*list*/, bool /*more*/,
                                int /*currentPageIndex*/) {}
    virtual void vodRecQaList(const std::vector<VodHistoryQa>& /*list*/, bool /*more*/,
                              int /*currentPageIndex*/) {}
};

class MX_EXPORT VodHistory {
public:
    static constexpr uint32_t kTimeoutMs = 10000;

    explicit VodHistory(VodHistoryDelegate* delegate) : m_delegate(delegate) {}
    // Requests still in flight are cancelled.
    ~VodHistory();
    VodHistory(const VodHistory&) = delete;
    VodHistory& operator=(const VodHistory&) = delete;

    static std::string chatListContent(const downItem& item, int page);
    static std::string QaListContent(const downItem& item, int page);

    void getChatListWithPageIndex(const downItem& item, int page);
    void getQaListWithPageIndex(const downItem& item, int page);
    void getChatAndQalistAction(const downItem& item);
    // Posts one request text; nothing is sent without a usable domain.
    void requestEx(const downItem& item, const std::string& body);
    // One reply's handling (status 200-299 only reaches it).
    void handleReply(const std::string& xml);

    void setDelegate(VodHistoryDelegate* delegate) { m_delegate = delegate; }
    int chatPageIndex = 0;
    int qaPageIndex = 0;

private:
    VodHistoryDelegate* m_delegate;
    std::vector<uint64_t> m_requests;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
