// Reads one batch of annotation XML into model objects for pages shown by the page player.
// Runs once, on the thread of the queue that runs it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/anno/vodannomodel.h"
#include "morvex/export.h"

namespace mx {
class Operation;
}

class MX_EXPORT VodAnnoXMLParseOperation {
public:
    using ErrorHandler = std::function<void(const std::string& error)>;

    static std::shared_ptr<VodAnnoXMLParseOperation> initWithData(const std::string& data);

    // Parses; resultAnnoArray holds the annotations completed, also after an error, unless
    // `op` was cancelled before the parse returned.
    void main(const mx::Operation* op = nullptr);

    // "#RRGGBB" less its first character read as hexadecimal; alpha 1 with flag, else 0.5.
    static mx::Color colorFromHexString(const std::string& text, bool flag);

    ErrorHandler errorHandler;
    MXVodAnnoList resultAnnoArray;

    // Parser callbacks.
    void startElement(const char* name, const char** attributes);
    void endElement(const char* name);
    void characters(const char* text, int len);

    explicit VodAnnoXMLParseOperation(std::string data) : dataToParse(std::move(data)) {}

private:
    bool parsePoint(const std::string& text, mx::Point& out) const;

    std::string dataToParse;
    std::vector<std::string> elementsToParse{"p", "ep"};
    MXVodAnnoList workingArray;
    // The first pen of each id in workingArray: later pieces of a stroke join it without a walk
    // of the list.
    std::unordered_map<int64_t, MXVodAnnoFreePenEx*> firstPens;
    std::shared_ptr<MXVodAnnoBase> workingEntry;
    std::string workingPropertyString;
    bool storingCharacterData = false;
    mx::Point point;
    mx::Point endPoint;
};
