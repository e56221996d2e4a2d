/*
 * Turns annotation XML into model objects through expat's callbacks. main feeds the whole input to
 * the parser: startElement builds an entry at a command tag, characters gathers text, and
 * endElement writes that text into the entry according to its type. At the command's end the entry
 * goes to workingArray, except that later pieces of a pen stroke are folded into the first piece
 * with the same id. Once the parse is over, main hands the list to resultAnnoArray and drops the
 * working state.
 */
#include "app/anno/vodannoxmlparseoperation.h"

#include <cmath>
#include <cstring>

#include "app/kit/log.h"
#include "app/kit/loop/serialqueue.h"
#include "app/kit/text/numbers.h"
#include "app/xml/expatparser.h"

namespace {

constexpr const char* kBadPoint = "解析坐标点出错";
constexpr const char* kBadColor = "颜色取值错误";

// Expat passes attributes as alternating names and values ended by a null, hence the step of two.
// The result points into the parser's memory and holds only during the callback.
const char* attr(const char** attributes, const char* name) {
    for (const char** a = attributes; a && a[0]; a += 2)
        if (strcmp(a[0], name) == 0)
            return a[1];
    return nullptr;
}

// An absent attribute reads as 0, the same as a written 0.
int64_t attrInt(const char** attributes, const char* name) {
    const char* v = attr(attributes, name);
    return v ? mx::toInt64(v) : 0;
}

std::string trim(const std::string& s) {
    const char* ws = " \t\r\n\v\f";
    const size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos)
        return std::string();
    // A character that is not white space exists here, so find_last_not_of cannot fail. With "
    // 1,2 " a is 2, the last is 4, and the length is 4 - 2 + 1 = 3.
    return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

// Empty parts are kept: "1,2" gives two parts, "1,2," three and "" one. Callers that ask for
// exactly two parts therefore refuse both a missing and an extra comma.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

// The cast needs the user pointer to be the operation itself, which is why main gives `this` to
// the parser. Passing the names on as char requires an expat whose XML_Char is char.
void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** atts) {
    static_cast<VodAnnoXMLParseOperation*>(user)->startElement(name, atts);
}
void XMLCALL onEnd(void* user, const XML_Char* name) {
    static_cast<VodAnnoXMLParseOperation*>(user)->endElement(name);
}
void XMLCALL onText(void* user, const XML_Char* text, int len) {
    static_cast<VodAnnoXMLParseOperation*>(user)->characters(text, len);
}

}  // namespace

std::shared_ptr<VodAnnoXMLParseOperation> VodAnnoXMLParseOperation::initWithData(
    const std::string& data) {
    return std::make_shared<VodAnnoXMLParseOperation>(data);
}

mx::Color VodAnnoXMLParseOperation::colorFromHexString(const std::string& text, bool flag) {
    uint64_t v = 0;
    // Index 0 is skipped unread and the first character that is no hex digit ends the number.
    // "#FF8000" gives red 255, green 128 and blue 0, before the division by 255; the shorter "#FF"
    // sets only blue.
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        // The cap keeps long input from overflowing. Nine digits such as "#123456789" stop at
        // 0xFFFFFFFF, which comes out white; with eight digits the top byte is ignored.
        v = std::min<uint64_t>(v * 16 + static_cast<uint64_t>(d), 0xFFFFFFFFu);
    }
    mx::Color color;
    color.red = static_cast<double>((v >> 16) & 255) / 255.0;
    color.green = static_cast<double>((v >> 8) & 255) / 255.0;
    color.blue = static_cast<double>(v & 255) / 255.0;
    color.alpha = flag ? 1.0 : 0.5;
    return color;
}

// Writes `out` only when both numbers are good, so on failure the caller's point keeps its earlier
// value.
bool VodAnnoXMLParseOperation::parsePoint(const std::string& text, mx::Point& out) const {
    const std::vector<std::string> parts = split(text, ',');
    if (parts.size() == 2) {
        const float x = static_cast<float>(mx::toDouble(parts[0]));
        const float y = static_cast<float>(mx::toDouble(parts[1]));
        // Checked after narrowing, because a number such as 1e39 is finite as a double but does
        // not fit a float.
        if (std::isfinite(x) && std::isfinite(y)) {
            out = {x, y};
            return true;
        }
    }
    MXA_WARNING(kBadPoint);
    return false;
}

void VodAnnoXMLParseOperation::startElement(const char* name, const char** atts) {
    if (strcmp(name, "command") == 0) {
        const int type = mx::toInt32(attr(atts, "type") ? attr(atts, "type") : "");
        std::shared_ptr<MXVodAnnoBase> made;
        // These point into the new entry, so that the code after the switch can fill colour and
        // line size without knowing the class. Null means the type has no such field.
        std::optional<mx::Color>* color = nullptr;
        uint8_t* lineSize = nullptr;
        bool opaque = true;
        switch (type) {
            // Types 1, 2 and 7 are stored as 9, 10 and 8. endElement picks its static_cast by the
            // stored type, so type and class must be set together here.
            case 1:
            case 9: {
                auto p = std::make_shared<MXVodAnnoPointEx>();
                p->type = 9;
                p->pointType = static_cast<uint8_t>(attrInt(atts, "style"));
                made = p;
                break;
            }
            case 2:
            case 10: {
                auto p = std::make_shared<MXVodAnnoFreePenEx>();
                p->type = 10;
                const char* flag = attr(atts, "flag");
                // Without a flag, stepType keeps the default of its class; an unknown flag sets 0.
                if (flag)
                    p->stepType = strcmp(flag, "begin") == 0 ? 1
                                  : strcmp(flag, "add") == 0 ? 2
                                  : strcmp(flag, "end") == 0 ? 3
                                                             : 0;
                color = &p->lineColor;
                lineSize = &p->lineSize;
                opaque = false;  // decided by the number after the comma
                made = p;
                break;
            }
            case 3: {
                auto p = std::make_shared<MXVodAnnoCleaner>();
                p->type = 3;
                p->removedAnnoID = attrInt(atts, "removed");
                made = p;
                break;
            }
            case 4: {
                auto p = std::make_shared<MXVodAnnoText>();
                p->type = 4;
                p->fontSize = static_cast<uint8_t>(attrInt(atts, "fontsize"));
                color = &p->textColor;
                made = p;
                break;
            }
            case 5: {
                auto p = std::make_shared<MXVodAnnoCircle>();
                p->type = 5;
                color = &p->lineColor;
                lineSize = &p->lineSize;
                made = p;
                break;
            }
            case 6: {
                auto p = std::make_shared<MXVodAnnoRect>();
                p->type = 6;
                color = &p->lineColor;
                lineSize = &p->lineSize;
                made = p;
                break;
            }
            case 7:
            case 8: {
                auto p = std::make_shared<MXVodAnnoLineEx>();
                p->type = 8;
                p->lineType = static_cast<uint8_t>(attrInt(atts, "style"));
                color = &p->lineColor;
                lineSize = &p->lineSize;
                made = p;
                break;
            }
            // An unknown type leaves no entry, and endElement then discards the text inside the
            // element.
            default:
                break;
        }
        if (made) {
            made->annoID = attrInt(atts, "id");
            if (lineSize)
                *lineSize = static_cast<uint8_t>(attrInt(atts, "linesize"));  // low 8 bits
            const char* c = attr(atts, "color");
            if (color && c) {
                // The form is colour, comma, number. "#FF0000,0" gives a pen alpha 0.5 but a
                // rectangle alpha 1, since only the pen looks at the number. With any other count
                // of parts the colour stays unset.
                const std::vector<std::string> parts = split(c, ',');
                if (parts.size() == 2)
                    *color = colorFromHexString(parts[0], opaque || mx::toInt64(parts[1]) != 0);
                else
                    MXA_WARNING(kBadColor);
            } else if (color) {
                MXA_WARNING(kBadColor);
            }
        }
        workingEntry = made;
    }
    // Set anew at each start tag and left alone at end tags, so text after a closing p is still
    // gathered. In a type 4 command holding <p>10,20</p>Hello, "Hello" is thereby collected and
    // becomes the text at the command's end.
    storingCharacterData = strcmp(name, "p") == 0 || strcmp(name, "ep") == 0;
}

// Expat may deliver one run of text in several calls and without a terminating null, so pieces are
// appended by length.
void VodAnnoXMLParseOperation::characters(const char* text, int len) {
    if (storingCharacterData && len > 0)
        workingPropertyString.append(text, static_cast<size_t>(len));
}

void VodAnnoXMLParseOperation::endElement(const char* name) {
    if (!workingEntry) {
        workingPropertyString.clear();
        return;
    }
    const bool isP = strcmp(name, "p") == 0, isEp = strcmp(name, "ep") == 0;
    const bool isCommand = strcmp(name, "command") == 0;
    if (storingCharacterData) {
        // White space between a closing p and the next tag lands in the buffer too, so it must be
        // trimmed before a point is read.
        const std::string text = trim(workingPropertyString);
        workingPropertyString.clear();
        MXVodAnnoBase* e = workingEntry.get();
        switch (e->type) {
            case 9:
                if (isP)
                    parsePoint(text, static_cast<MXVodAnnoPointEx*>(e)->point);
                break;
            case 4:
                if (isP)
                    parsePoint(text, static_cast<MXVodAnnoText*>(e)->point);
                else if (isCommand)
                    static_cast<MXVodAnnoText*>(e)->text = text;
                break;
            case 5:
            case 6: {
                if (isP) {
                    parsePoint(text, point);
                } else if (isEp) {
                    parsePoint(text, endPoint);  // a bad one leaves the previous end point
                    // The size is end minus start: 10,20 and 30,60 give origin 10,20 and size 20
                    // by 40. It is negative when the end lies left of or above the start. The
                    // start must come first in the XML, as the rectangle is made at ep.
                    mx::Rect r{point, {endPoint.x - point.x, endPoint.y - point.y}};
                    if (e->type == 5)
                        static_cast<MXVodAnnoCircle*>(e)->rect = r;
                    else
                        static_cast<MXVodAnnoRect*>(e)->rect = r;
                }
                break;
            }
            case 8: {
                auto* line = static_cast<MXVodAnnoLineEx*>(e);
                if (isP && parsePoint(text, line->startPoint)) {
                    point = line->startPoint;
                } else if (isEp) {
                    parsePoint(text, endPoint);
                    line->endPoint = endPoint;
                }
                break;
            }
            case 10: {
                // A bad point is skipped and the rest of the stroke kept.
                mx::Point p;
                if (isP && parsePoint(text, p))
                    static_cast<MXVodAnnoFreePenEx*>(e)->points.push_back(p);
                break;
            }
            default:
                break;
        }
    }
    if (!isCommand)
        return;
    if (workingEntry->type == 10) {
        auto* pen = static_cast<MXVodAnnoFreePenEx*>(workingEntry.get());
        // emplace inserts only for a new id. The raw pointer stays good because workingArray takes
        // ownership below, and growth of the list moves the shared pointers, not the pens.
        auto found = firstPens.emplace(pen->annoID, pen);
        if (!found.second) {
            MXVodAnnoFreePenEx* first = found.first->second;
            // Pieces of id 7 with 2, 3 and 1 points end as one pen of 6 points with the last
            // piece's stepType. Colour, line size and place in the list stay those of the first.
            first->stepType = pen->stepType;
            first->points.insert(first->points.end(), pen->points.begin(), pen->points.end());
            workingEntry.reset();
            return;
        }
    }
    workingArray.push_back(std::move(workingEntry));
    workingEntry.reset();
}

void VodAnnoXMLParseOperation::main(const mx::Operation* op) {
    mx::ExpatParser parser(this);
    bool ok = false;
    if (parser.get()) {
        XML_SetElementHandler(parser.get(), &onStart, &onEnd);
        XML_SetCharacterDataHandler(parser.get(), &onText);
        ok = parser.parseAll(dataToParse.data(), dataToParse.size());
    }
    // The handler runs on this thread and before resultAnnoArray is assigned, so it cannot read
    // the new list yet.
    if (!ok && errorHandler)
        errorHandler(parser.errorText());
    if (!op || !op->isCancelled())
        resultAnnoArray = std::move(workingArray);
    // A second run would find no input. firstPens must go as well, since its pointers refer to
    // pens now owned by the result or already released.
    dataToParse.clear();
    workingArray.clear();
    firstPens.clear();
    workingPropertyString.clear();
    workingEntry.reset();
}
