/*
 * Turns chat XML into a list of records by reacting to Expat's element and text callbacks. The
 * three free functions recover the operation from the user pointer and forward to its methods,
 * which share one text buffer and one unfinished record. A "chat" element sets the time that the
 * "ems" items after it copy, and the end of an item moves its record to the working list. main
 * publishes that list once the parse is over.
 */
#include "app/chat/chatxmlparseoperation.h"

#include <cstring>

#include "app/kit/loop/serialqueue.h"
#include "app/kit/text/numbers.h"
#include "app/xml/expatparser.h"

namespace {

const char* attr(const char** attributes, const char* name) {
    // Expat passes names and values alternately in one array ended by a null, hence the step of
    // two.
    for (const char** a = attributes; a && a[0]; a += 2)
        if (strcmp(a[0], name) == 0)
            return a[1];
    return nullptr;
}

std::string trim(const std::string& s) {
    const char* ws = " \t\r\n\v\f";
    const size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos)
        return std::string();
    // The last search cannot fail, because a character that is not white space was found above.
    return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** atts) {
    static_cast<ChatXMLParseOperation*>(user)->startElement(name, atts);
}
void XMLCALL onEnd(void* user, const XML_Char* name) {
    static_cast<ChatXMLParseOperation*>(user)->endElement(name);
}
void XMLCALL onText(void* user, const XML_Char* text, int len) {
    static_cast<ChatXMLParseOperation*>(user)->characters(text, len);
}

}  // namespace

std::shared_ptr<ChatXMLParseOperation> ChatXMLParseOperation::initWithData(
    const std::string& data) {
    return std::make_shared<ChatXMLParseOperation>(data);
}

void ChatXMLParseOperation::startElement(const char* name, const char** atts) {
    if (strcmp(name, "chat") == 0) {
        const char* t = attr(atts, "timestamp");
        timestamp = t ? static_cast<float>(mx::toDouble(t)) : 0;
    } else if (strcmp(name, "ems") == 0) {
        VodChatInfo info;
        info.timestamp = timestamp;
        const char* id = attr(atts, "senderId");
        // A missing id gives 0, and a negative number wraps to a large unsigned value.
        info.senderID = static_cast<uint64_t>(id ? mx::toInt64(id) : 0);
        if (const char* sender = attr(atts, "sender"))
            info.senderName = sender;
        const char* role = attr(atts, "senderRole");
        info.role = static_cast<uint64_t>(role ? mx::toInt64(role) : 0);
        workingVodChatInfo = info;      // an unfinished one is dropped...
        workingPropertyString.clear();  // ...and so is its text, not handed to this one
    } else if (strcmp(name, "richtext") == 0 && workingVodChatInfo) {
        // What was gathered since the item began is its plain text; emptying the buffer keeps it
        // out of richText.
        workingVodChatInfo->text = trim(workingPropertyString);
        workingPropertyString.clear();
    }
    storingCharacterData = strcmp(name, "richtext") == 0 || strcmp(name, "ems") == 0;
}

void ChatXMLParseOperation::characters(const char* text, int len) {
    // Expat may deliver one run of text in several calls, so pieces are appended and trimmed only
    // at an element boundary.
    if (storingCharacterData && len > 0)
        workingPropertyString.append(text, static_cast<size_t>(len));
}

void ChatXMLParseOperation::endElement(const char* name) {
    if (!workingVodChatInfo || !storingCharacterData)
        return;
    const std::string s = trim(workingPropertyString);
    workingPropertyString.clear();
    if (strcmp(name, "ems") == 0) {
        // Text after "richtext" replaces the earlier text, but an empty remainder must not. In
        // <ems>hi<richtext>x</richtext></ems> the remainder is empty, so text stays "hi" and
        // richText is "x".
        if (!s.empty())
            workingVodChatInfo->text = s;
        workingArray.push_back(std::move(*workingVodChatInfo));
        workingVodChatInfo.reset();
    } else if (strcmp(name, "richtext") == 0) {
        workingVodChatInfo->richText = s;
    }
}

void ChatXMLParseOperation::main(const mx::Operation* op) {
    workingArray.clear();
    workingPropertyString.clear();
    mx::ExpatParser parser(this);
    bool ok = false;
    if (parser.get()) {
        XML_SetElementHandler(parser.get(), &onStart, &onEnd);
        XML_SetCharacterDataHandler(parser.get(), &onText);
        ok = parser.parseAll(dataToParse.data(), dataToParse.size());
    }
    // The handler runs before resultChatArray is assigned, so inside it the array still has its
    // previous content.
    if (!ok && errorHandler)
        errorHandler(parser.errorText());
    // Cancellation is looked at only here: it does not shorten the parse, it just leaves the
    // previous result in place.
    if (!op || !op->isCancelled())
        resultChatArray = workingArray;
    workingArray.clear();
    workingPropertyString.clear();
}
