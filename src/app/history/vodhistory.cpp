#include "app/history/vodhistory.h"

#include <algorithm>

#include "app/kit/log.h"
#include "app/kit/loop/runloop.h"
#include "app/kit/net/httpclient.h"
#include "app/kit/net/urlparts.h"
#include "app/kit/text/numbers.h"
#include "app/xml/xmlpharse.h"

namespace {

std::string xmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

VodHistoryChat chatEntry(const XMLElement& e, bool asNumber) {
    VodHistoryChat c;
    c.sender = e.attribute("sender");
    const auto time = e.attribute("time");
    if (time) {
        if (asNumber)
            c.time = mx::toDouble(*time);
        else
            c.timeText = time;
    }
    c.text = asNumber ? std::optional<std::string>(e.text.value_or("")) : e.text;
    return c;
}

}  // namespace

VodHistory::~VodHistory() {
    for (uint64_t id : m_requests) mx::HttpClient::shared().cancel(id);
}

std::string VodHistory::chatListContent(const downItem& item, int page) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><chatHistory  siteid=\"" +
           std::to_string(item.llSiteID) + "\" confid=\"" + xmlEscape(item.strDownloadID) +
           "\" userid=\"" + std::to_string(item.llUserID) + "\" live=\"false\" page=\"" +
           std::to_string(page) + "\"></chatHistory>";
}

std::string VodHistory::QaListContent(const downItem& item, int page) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><qaHistory  siteid=\"" +
           std::to_string(item.llSiteID) + "\" confid=\"" + xmlEscape(item.strDownloadID) +
           "\" userid=\"" + std::to_string(item.llUserID) + "\" live=\"false\"  page=\"" +
           std::to_string(page) + "\"></qaHistory>";
}

void VodHistory::getChatListWithPageIndex(const downItem& item, int page) {
    chatPageIndex = page;  // stored first
    requestEx(item, chatListContent(item, chatPageIndex));
}

void VodHistory::getQaListWithPageIndex(const downItem& item, int page) {
    qaPageIndex = page;
    requestEx(item, QaListContent(item, qaPageIndex));
}

void VodHistory::getChatAndQalistAction(const downItem& item) {
    requestEx(item, chatListContent(item, chatPageIndex));
    requestEx(item, QaListContent(item, qaPageIndex));
}

void VodHistory::requestEx(const downItem& item, const std::string& body) {
    MXA_ASSERT_MAIN_RETURN();
    if (item.mDomain.empty())
        return;
    // The domain is the authority of the request: host[:port] only.
    if (!mx::isHostPort(item.mDomain)) {
        MXA_ERROR("VodHistory: the domain cannot be used in a request");
        return;
    }
    mx::HttpRequest req;
    req.method = "POST";
    req.url = "https://" + item.mDomain + "/clientapi/apichannel?sc=" + std::to_string(item.sc);
    req.headers = {"Content-Type: text/xml", "Cache-Control: no-cache"};
    req.body = body;
    req.timeoutMs = kTimeoutMs;
    std::weak_ptr<int> alive = m_alive;
    auto id = std::make_shared<uint64_t>(0);
    *id = mx::HttpClient::shared().start(req, [this, alive, id](const mx::HttpResponse& r) {
        if (alive.expired())
            return;
        m_requests.erase(std::remove(m_requests.begin(), m_requests.end(), *id), m_requests.end());
        if (!r.ok() || r.status < 200 || r.status > 299)
            return;
        handleReply(r.body);
    });
    if (*id)
        m_requests.push_back(*id);
}

void VodHistory::handleReply(const std::string& xml) {
    std::shared_ptr<XMLElement> root;
    XmlPharse().pharseXml(xml, [&](std::shared_ptr<XMLElement> r) { root = std::move(r); });
    if (!root)
        return;
    // A root without children gives no entries, more false, page 0.
    const XMLElement* first = root->subElements.empty() ? nullptr : root->subElements[0].get();
    bool more = first ? mx::toBool(first->attribute("more").value_or("")) : false;
    const int page = first ? mx::toInt32(first->attribute("page").value_or("")) : 0;
    std::vector<VodHistoryChat> chats;
    std::vector<VodHistoryQa> qas;
    if (root->name == "chatHistoryResponse") {
        if (first && first->name == "chatlist")
            for (const auto& e : first->subElements) chats.push_back(chatEntry(*e, true));
    } else if (root->name == "qaHistoryResponse") {
        for (const auto& child : root->subElements) {
            if (child->name == "qa") {
                qas.push_back(child->attributes);
            } else if (child->name == "chatlist") {
                for (const auto& e : child->subElements) {
                    chats.push_back(chatEntry(*e, false));
                    more = mx::toBool(e->attribute("more").value_or(""));
                }
            }
        }
    } else {
        return;
    }
    const bool isQa = root->name == "qaHistoryResponse";
    std::weak_ptr<int> alive = m_alive;
    mx::RunLoop::main().post([this, alive, isQa, chats, qas, more, page] {
        if (alive.expired() || !m_delegate)
            return;
        if (!isQa) {
            m_delegate->vodRecChatList(chats, more, page);
            return;
        }
        if (!qas.empty())
            m_delegate->vodRecQaList(qas, more, page);
        if (!chats.empty() && m_delegate)
            m_delegate->vodRecChatList(chats, more, page);
    });
}
