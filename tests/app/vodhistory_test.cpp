/*
 * Drives the chat and question history client against a local TLS test site and checks both what
 * it sends and what it reports. The fixture starts the site, gives the shared HTTP client the test
 * CA and fills one download item. A test sets the canned reply first, starts a request, then runs
 * the main loop so that the answer can reach the recording delegate. The delegate turns each call
 * into one string, so a single comparison covers list kind, more flag, page, entries and call
 * order. Refused domains, an untrusted certificate and destruction before the answer must all
 * leave the delegate uncalled.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/appsupport.h"
#include "app/history/vodhistory.h"
#include "app/kit/loop/runloop.h"
#include "app/kit/net/httpclient.h"

namespace {

struct Recorder : VodHistoryDelegate {
    std::vector<std::string> calls;
    void vodRecChatList(const std::vector<VodHistoryChat>& list, bool more, int page) override {
        std::string s = "chat " + std::to_string(more) + " " + std::to_string(page);
        for (const auto& c : list) {
            // A dash stands for an absent value, so absent and empty stay distinct: the chat
            // reply's c without text gives an empty field, the one inside a question reply gives a
            // dash.
            s += " [" + c.sender.value_or("-") + "|";
            if (c.time) {
                char t[32];
                // %g drops trailing zeros, so 12.5 prints as 12.5 and 0 as plain 0.
                snprintf(t, sizeof t, "%g", *c.time);
                s += t;
            } else {
                s += c.timeText.value_or("-");
            }
            s += "|" + c.text.value_or("-") + "]";
        }
        calls.push_back(s);
    }
    void vodRecQaList(const std::vector<VodHistoryQa>& list, bool more, int page) override {
        std::string s = "qa " + std::to_string(more) + " " + std::to_string(page);
        for (const auto& q : list) {
            s += " [";
            // The table expects the keys sorted: id, q, more in the XML come out as id, more, q.
            for (const auto& kv : q) s += kv.first + "=" + kv.second + ";";
            s += "]";
        }
        calls.push_back(s);
    }
};

class History : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(site.running());
        mx::HttpClient::shared().setCaFile(apptest::CertDir() + "/ca.pem");
        // The ampersand makes the escaping visible: the body must carry r&amp;1.
        item.strDownloadID = "r&1";
        item.llSiteID = 77;
        // This is 2^53 + 1, which a double cannot hold; a detour through one would send a number
        // ending in 992.
        item.llUserID = 9007199254740993LL;
        item.mDomain = site.hostPort();
        item.sc = 2;
    }
    void Reply(const std::string& body, int status = 200, double delay = 0) {
        mx::Json r = mx::Json::object();
        r.set("status", static_cast<int64_t>(status));
        r.set("body", body);
        r.set("type", std::string("text/xml"));
        // A zero delay is left out of the route. Otherwise 0.3 goes in as the JSON number parsed
        // from "0.300000".
        if (delay > 0)
            r.set("delay", mx::Json::parse(std::to_string(delay)));
        mx::Json routes = mx::Json::object();
        routes.set("/clientapi/apichannel", r);
        site.setRoutes(routes);
    }
    // Runs until the requests so far have been answered and their deliveries made.
    void Settle(size_t requests) {
        // The site counts its requests from the start of the test, so callers pass a running
        // total, not the number of new ones.
        mx::RunLoop::main().runUntil([&] { return site.requests().size() >= requests; }, 3000);
        // A request seen by the site is not yet an answer delivered, hence the extra turn of the
        // loop.
        mx::RunLoop::main().runFor(150);
    }
    apptest::FakeSite site;
    downItem item;
    Recorder rec;
};

TEST_F(History, RepliesTable) {
    struct Case {
        const char* name;
        bool qa;
        std::string reply;
        int status;
        std::vector<std::string> want;
    } cases[] = {
        {"chat list",
         false,
         R"(<chatHistoryResponse><chatlist more="true" page="2"><c sender="a" time="12.5">hi</c>)"
         R"(<c sender="b" time="x"/></chatlist></chatHistoryResponse>)",
         200,
         {"chat 1 2 [a|12.5|hi] [b|0|]"}},
        {"first child not chatlist",
         false,
         R"(<chatHistoryResponse><other more="1" page="3"><c sender="a"/></other></chatHistoryResponse>)",
         200,
         {"chat 1 3"}},
        {"root without children", false, "<chatHistoryResponse/>", 200, {"chat 0 0"}},
        {"qa only",
         true,
         R"(<qaHistoryResponse><qa id="1" q="why" more="true"/><qa id="2"/></qaHistoryResponse>)",
         200,
         {"qa 1 0 [id=1;more=true;q=why;] [id=2;]"}},  // more from the first child
        {"chatlist only, its entries decide more",
         true,
         R"(<qaHistoryResponse><chatlist more="true" page="4"><c sender="s" time="10:00"/></chatlist></qaHistoryResponse>)",
         200,
         {"chat 0 4 [s|10:00|-]"}},
        {"both, questions first",
         true,
         R"(<qaHistoryResponse><qa id="9"/><chatlist><c sender="t" more="true">x</c></chatlist></qaHistoryResponse>)",
         200,
         {"qa 1 0 [id=9;]", "chat 1 0 [t|-|x]"}},
        {"404", false, "<chatHistoryResponse/>", 404, {}},
        {"other root", false, "<weird/>", 200, {}},
        {"not well-formed", false, "<chatHistoryResponse>", 200, {}},
    };
    // Page 3 is asked for in each row, yet the first row expects page 2: the page reported is the
    // reply's. An empty want means no delegate call at all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec.calls.clear();
        Reply(c.reply, c.status);
        VodHistory history(&rec);
        const size_t before = site.requests().size();
        if (c.qa)
            history.getQaListWithPageIndex(item, 3);
        else
            history.getChatListWithPageIndex(item, 3);
        Settle(before + 1);
        EXPECT_EQ(c.want, rec.calls);
    }
}

TEST_F(History, RequestsByteForByteAndRefusals) {
    Reply("<chatHistoryResponse/>");
    VodHistory history(&rec);
    history.getChatListWithPageIndex(item, 5);
    history.getQaListWithPageIndex(item, 0);
    Settle(2);
    auto reqs = site.requests();
    ASSERT_EQ(2u, reqs.size());
    EXPECT_EQ(5, history.chatPageIndex);
    EXPECT_EQ("POST", reqs[0].get("method").text());
    EXPECT_EQ("sc=2", reqs[0].get("query").text());
    EXPECT_EQ("text/xml", reqs[0].get("headers").get("content-type").text());
    EXPECT_EQ(true, reqs[0].get("tls").boolean());
    // Two requests may arrive in either order. Sorting puts chatHistory before qaHistory, as the
    // bodies first differ at c and q.
    std::vector<std::string> bodies{*reqs[0].get("body").text(), *reqs[1].get("body").text()};
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><chatHistory  siteid=\"77\" "
        "confid=\"r&amp;1\" userid=\"9007199254740993\" live=\"false\" "
        "page=\"5\"></chatHistory>",
        bodies[0]);
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><qaHistory  siteid=\"77\" "
        "confid=\"r&amp;1\" userid=\"9007199254740993\" live=\"false\"  "
        "page=\"0\"></qaHistory>",
        bodies[1]);

    // No domain, or one that is not a host: nothing is sent.
    for (const char* domain : {"", "a.com@127.0.0.1", "h/x?"}) {
        downItem bad = item;
        bad.mDomain = domain;
        history.getChatListWithPageIndex(bad, 1);
    }
    // A request sent in spite of the refusal gets time to arrive before the count is taken.
    mx::RunLoop::main().runFor(100);
    EXPECT_EQ(2u, site.requests().size());

    // The self-signed site: no call.
    apptest::FakeSite self("self");
    ASSERT_TRUE(self.running());
    rec.calls.clear();
    downItem other = item;
    other.mDomain = self.hostPort();
    history.getChatListWithPageIndex(other, 1);
    mx::RunLoop::main().runFor(500);
    EXPECT_TRUE(rec.calls.empty());
}

TEST_F(History, DestroyedWithARequestInFlight) {
    Reply("<chatHistoryResponse/>", 200, 0.3);
    {
        // The scope ends the object while the site still holds the reply back; the recorder
        // outlives it and would note a late call.
        VodHistory history(&rec);
        history.getChatListWithPageIndex(item, 1);
    }
    mx::RunLoop::main().runFor(600);
    EXPECT_TRUE(rec.calls.empty());
}

}  // namespace
