// The annotation model: one page's annotations as the presenter drew them (pen strokes, lines,
// rectangles, ellipses, texts, pointers, erasures), plus the document and page records offered
// to hosts. Values; any thread.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/kit/draw/geometry.h"

struct MXVodAnnoBase {
    virtual ~MXVodAnnoBase() = default;
    uint32_t pageID = 0;
    uint32_t docID = 0;
    int64_t type = 0;  // the stored type: 3, 4, 5, 6, 8, 9 or 10 when read
    int64_t annoID = 0;
};

struct MXVodAnnoCircle : MXVodAnnoBase {
    uint8_t lineSize = 0;
    std::optional<mx::Color> lineColor;
    mx::Rect rect;  // the size may be negative
};

struct MXVodAnnoRect : MXVodAnnoBase {
    uint8_t lineSize = 0;
    std::optional<mx::Color> lineColor;
    mx::Rect rect;
};

struct MXVodAnnoCleaner : MXVodAnnoBase {
    int64_t removedAnnoID = 0;  // 0 removes every annotation of the page
};

struct MXVodAnnoFreePen : MXVodAnnoBase {
    uint8_t lineSize = 0;
    std::vector<mx::Point> points;
    std::optional<mx::Color> lineColor;
};

struct MXVodAnnoFreePenEx : MXVodAnnoFreePen {
    uint8_t stepType = 0;  // 0 none, 1 begin, 2 add, 3 end
};

struct MXVodAnnoLine : MXVodAnnoBase {
    uint8_t lineSize = 0;
    std::optional<mx::Color> lineColor;
    mx::Point startPoint;
    mx::Point endPoint;
};

struct MXVodAnnoLineEx : MXVodAnnoLine {
    uint8_t lineType = 0;  // 0 solid, 1 dashed, 2 arrow
};

struct MXVodAnnoPoint : MXVodAnnoBase {
    mx::Point point;
};

struct MXVodAnnoPointEx : MXVodAnnoPoint {
    uint8_t pointType = 0;  // 0 cross, otherwise arrow
};

struct MXVodAnnoText : MXVodAnnoBase {
    uint8_t fontSize = 0;
    std::optional<mx::Color> textColor;
    std::string text;
    mx::Point point;  // the text's top-left corner
};

using MXVodAnnoList = std::vector<std::shared_ptr<MXVodAnnoBase>>;

struct MXVodDocPage {
    int16_t pageWidth = 0;
    int16_t pageHeight = 0;
    uint32_t pageID = 0;
    std::string pageData;
    std::map<std::string, std::shared_ptr<MXVodAnnoBase>> annos;  // by the id as decimal text
    // The ids of annos in the order they were stored, a replacement moved to the end: the
    // overlay's drawing order.
    std::vector<std::string> annoOrder;
    // The ids of the pointers (type 9) among annos: a new pointer replaces them without a walk of
    // the page.
    std::set<std::string> pointerKeys;

    void storeAnno(const std::shared_ptr<MXVodAnnoBase>& anno) {
        const std::string key = std::to_string(anno->annoID);
        eraseAnno(key);
        annos[key] = anno;
        annoOrder.push_back(key);
        if (anno->type == 9)
            pointerKeys.insert(key);
    }
    void eraseAnno(const std::string& key) {
        if (!annos.erase(key))
            return;
        pointerKeys.erase(key);
        // From the end: what is replaced or taken away (a stroke's next piece, the pointer) is
        // mostly what came last.
        for (auto it = annoOrder.rbegin(); it != annoOrder.rend(); ++it)
            if (*it == key) {
                annoOrder.erase(std::next(it).base());
                break;
            }
    }
    void clearAnnos() {
        annos.clear();
        annoOrder.clear();
        pointerKeys.clear();
    }
};

struct MXVodDocument {
    bool savedOnServer = false;
    uint32_t docID = 0;
    int32_t currentPageIndex = 0;
    std::map<uint32_t, MXVodDocPage> pages;
    std::string docName;
    int64_t ownerID = 0;
};
