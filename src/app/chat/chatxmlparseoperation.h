// The engine's chat XML (one "chat" element with "ems" items) read into records for the
// application. One operation reads one text, on the thread of the queue that runs it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morvex/export.h"

namespace mx {
class Operation;
}

// One chat item as the application gets it. A value; any thread.
struct MX_EXPORT VodChatInfo {
    std::optional<std::string> senderName;
    uint64_t senderID = 0;
    std::optional<std::string> richText;
    std::optional<std::string> text;
    uint64_t role = 0;
    float timestamp = 0;
};

class MX_EXPORT ChatXMLParseOperation {
public:
    using ErrorHandler = std::function<void(const std::string& error)>;

    static std::shared_ptr<ChatXMLParseOperation> initWithData(const std::string& data);
    explicit ChatXMLParseOperation(std::string data) : dataToParse(std::move(data)) {}

    // Parses; resultChatArray holds the records finished (also before an error) unless `op`
    // was cancelled.
    void main(const mx::Operation* op = nullptr);

    ErrorHandler errorHandler;
    std::vector<VodChatInfo> resultChatArray;

    // Parser callbacks.
    void startElement(const char* name, const char** attributes);
    void endElement(const char* name);
    void characters(const char* text, int len);

private:
    std::string dataToParse;
    std::vector<std::string> elementsToParse{"richtext", "ems"};
    bool storingCharacterData = false;
    std::string workingPropertyString;
    std::optional<VodChatInfo> workingVodChatInfo;
    std::vector<VodChatInfo> workingArray;
    float timestamp = 0;
};
