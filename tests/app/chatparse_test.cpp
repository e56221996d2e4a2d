/*
 * Feeds chat XML to ChatXMLParseOperation and compares the records it leaves in resultChatArray.
 * Most of the work is a table of documents whose results are flattened to one line of text per
 * record, which keeps absent texts apart from empty ones. The last test runs the parser inside a
 * queue operation that is already cancelled.
 */
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/chat/chatxmlparseoperation.h"
#include "app/kit/loop/serialqueue.h"

namespace {

// The handler has to be set before main, which does the whole parse before returning. An empty
// message becomes "?", so that a reported error never looks like none.
std::vector<VodChatInfo> Read(const std::string& xml, std::string* error = nullptr) {
    auto op = ChatXMLParseOperation::initWithData(xml);
    if (error)
        op->errorHandler = [error](const std::string& e) { *error = e.empty() ? "?" : e; };
    op->main();
    return op->resultChatArray;
}

TEST(ChatXMLParseOperation, RecordsFromTheEnginesChatXml) {
    struct Case {
        const char* name;
        std::string xml;
        std::vector<std::string> want;  // "sender|id|role|time|text|rich", "-" for absent
    } cases[] = {
        {"text then rich text",
         R"(<chat timestamp="12.5"><ems sender="a" senderId="7" senderRole="2">hi<richtext>x</richtext></ems></chat>)",
         {"a|7|2|12.5|hi|x"}},
        {"text after the rich text replaces the empty one",
         R"(<chat timestamp="1"><ems sender="b"><richtext>r</richtext> later </ems></chat>)",
         {"b|0|0|1|later|r"}},
        {"two items share the time; outside any chat the last time",
         R"(<root><ems sender="z">first</ems><chat timestamp="3"><ems sender="c">1</ems><ems sender="d">2</ems></chat><ems sender="e">3</ems></root>)",
         {"z|0|0|0|first|-", "c|0|0|3|1|-", "d|0|0|3|2|-", "e|0|0|3|3|-"}},
        {"white space only: appended without text",
         "<chat timestamp=\"2\"><ems sender=\"w\">  \n </ems></chat>",
         {"w|0|0|2|-|-"}},
        {"CDATA texts, as the engine writes them",
         R"(<chat timestamp="4"><ems sender="q"><![CDATA[a <b> & c]]></ems></chat>)",
         {"q|0|0|4|a <b> & c|-"}},
        {"another element inside ems drops the record",
         R"(<chat timestamp="5"><ems sender="x">t<img src="y"/></ems><ems sender="k">ok</ems></chat>)",
         {"k|0|0|5|ok|-"}},
        {"a broken tail keeps what was finished",
         R"(<chat timestamp="6"><ems sender="m">done</ems><ems sender="n">cut)",
         {"m|0|0|6|done|-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        std::vector<std::string> got;
        for (const VodChatInfo& i : Read(c.xml, &error)) {
            char time[32];
            // %g drops trailing zeros, so 12.5 prints as "12.5" and 3.0 as "3", matching the
            // table.
            snprintf(time, sizeof time, "%g", i.timestamp);
            got.push_back(i.senderName.value_or("-") + "|" + std::to_string(i.senderID) + "|" +
                          std::to_string(i.role) + "|" + time + "|" + i.text.value_or("-") + "|" +
                          i.richText.value_or("-"));
        }
        EXPECT_EQ(c.want, got);
        // The case's name decides whether an error is expected: only one containing "broken" must
        // report one. Renaming a case can therefore change what is tested.
        EXPECT_EQ(std::string(c.name).find("broken") != std::string::npos, !error.empty());
    }
}

TEST(ChatXMLParseOperation, CancelledBeforeTheEndLeavesNoRecords) {
    mx::SerialQueue queue;
    auto parse = ChatXMLParseOperation::initWithData(R"(<chat><ems sender="a">x</ems></chat>)");
    std::atomic<bool> ran{false};
    // The operation cancels itself before parsing, so the parser meets the cancelled state for
    // certain, without a race. The queue hands it over as const, hence the cast.
    auto op = queue.add([&](const mx::Operation& self) {
        const_cast<mx::Operation&>(self).cancel();
        parse->main(&self);
        ran = true;
    });
    queue.waitUntilAllFinished();
    // Without this check an operation that was never run would also leave an empty array and pass.
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(parse->resultChatArray.empty());
}

}  // namespace
