/*
 * Composes annotations into a page picture. addDocInfo sets the page, then each addAnnotaion call
 * parses a batch into commands, loadLines fixes the drawing size and makes the tools, and
 * rgetImage draws them over the current picture. The result becomes mCurrentImage, so the next
 * batch draws on top of it and a new page has to start from a fresh picture. The frame of
 * mDrawImageView carries the size from loadLines to rgetImage.
 */
#include "app/compose/vodcreatedoc.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "app/kit/log.h"
#include "app/kit/loop/runloop.h"
#include "app/kit/text/numbers.h"
#include "app/xml/xmlpharse.h"

namespace {

constexpr const char* kBadPoint = "解析坐标点出错";

// A missing attribute and an empty one look the same to the callers.
std::string attr(const VodAnnoCommand& c, const char* name) {
    auto it = c.attributes.find(name);
    return it == c.attributes.end() ? std::string() : it->second;
}

// Knows upper-case digits only, which colorWithHexString provides, and stops at the first other
// character: "7F" gives 7 * 16 + 15 = 127, while "G1" gives 0.
int hexPair(const std::string& s) {
    int v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        v = v * 16 + d;
    }
    return v;
}

// A side from the page information; 0 when it cannot be used.
double side(const std::map<std::string, std::string>& info, const char* key) {
    auto it = info.find(key);
    if (it == info.end())
        return 0;
    const float v = static_cast<float>(mx::toDouble(it->second));
    // Zero doubles as "unusable" for a missing, non-finite, zero, negative or oversized side, so
    // callers need a single test.
    return std::isfinite(v) && v > 0 && v <= VodCreateDoc::kMaxPageSide ? v : 0;
}

}  // namespace

VodCreateDoc::VodCreateDoc() : mDrawImageView(std::make_unique<mx::View>()) {}

VodCreateDoc::~VodCreateDoc() = default;

void VodCreateDoc::addDocInfo(const std::map<std::string, std::string>& info,
                              const mx::Image& docImage) {
    // Nothing reaches the image view from here; the picture is handed over when a batch has been
    // composed by rgetImage.
    mCurrentImage = docImage;
    mDocInfoManage = info;
}

void VodCreateDoc::addAnnotaion(const std::string& key, const std::string& strAnnoXML) {
    std::vector<VodAnnoCommand> list;
    bool read = false;
    // The callback writes to locals by reference and read is tested right after the call, so this
    // depends on the callback having run before pharseXml returns.
    XmlPharse().pharseXml(strAnnoXML, [&](std::shared_ptr<XMLElement> root) {
        read = true;
        for (const auto& element : root->subElements) {
            VodAnnoCommand c;
            c.attributes = element->attributes;
            for (const auto& child : element->subElements) {
                if (child->name != "p" && child->name != "ep")
                    continue;
                const std::string text = child->text.value_or("");
                const size_t comma = text.find(',');
                if (comma == std::string::npos)
                    continue;
                // A second comma ends y and the rest is ignored: in "10,20,5" the commas are at 2
                // and 5, so x is "10" and y is the two characters from 3, "20". Without a second
                // comma y takes all that remains.
                const size_t next = text.find(',', comma + 1);
                const float x = static_cast<float>(mx::toDouble(text.substr(0, comma)));
                const float y = static_cast<float>(mx::toDouble(
                    text.substr(comma + 1, next == std::string::npos ? next : next - comma - 1)));
                if (!std::isfinite(x) || !std::isfinite(y)) {
                    MXA_WARNING(kBadPoint);
                    continue;
                }
                c.points.push_back(POINTEX::pointWithX(x, y));
            }
            // A command is kept even when none of its points could be read;
            // toolWithCurrentSettingsToolInfo decides whether it can do without them.
            list.push_back(std::move(c));
        }
    });
    if (!read)
        return;  // not well-formed: nothing drawn, nothing stored
    // A well-formed batch without commands leaves the list stored under this key as it was, but
    // the picture is still composed again below.
    if (!list.empty())
        mAnnoManage[key] = list;
    loadLines(list, key);
}

void VodCreateDoc::loadLines(const std::vector<VodAnnoCommand>& commands, const std::string&) {
    double w = side(mDocInfoManage, "width"), h = side(mDocInfoManage, "height");
    // One unusable side discards both, so a given width is never paired with the picture's height.
    if (w == 0 || h == 0) {
        // An unusable page size composes at the picture's own size, capped.
        const mx::Size own = mCurrentImage.size();
        w = std::min(own.width, kMaxPageSide);
        h = std::min(own.height, kMaxPageSide);
    }
    // Has to precede rgetImage, which takes its drawing size from this frame.
    mDrawImageView->setFrame({{0, 0}, {w, h}});
    std::vector<std::unique_ptr<VantuDrawingTool>> tools;
    for (const VodAnnoCommand& c : commands)
        if (auto tool = toolWithCurrentSettingsToolInfo(c))
            tools.push_back(std::move(tool));
    rgetImage(tools);
}

// Builds one tool from a command's text attributes. The type picks the class, common fills the
// shared settings, and feed replays the points for the tools that are shaped by movement.
std::unique_ptr<VantuDrawingTool> VodCreateDoc::toolWithCurrentSettingsToolInfo(
    const VodAnnoCommand& c) {
    const int type = mx::toInt32(attr(c, "type"));
    const int style = mx::toInt32(attr(c, "style"));
    const double lineSize = static_cast<float>(mx::toDouble(attr(c, "linesize")));
    const double fontSize = static_cast<float>(mx::toDouble(attr(c, "fontsize")));
    const int64_t id = mx::toInt64(attr(c, "id"));
    // Opaque black stays when the colour text has fewer than two characters; a longer text that
    // cannot be read gives the fully transparent colour instead.
    mx::Color color{0, 0, 0, 1};
    // A colour without a suffix keeps 1, which makes a pen half transparent: "FF0000" draws at 0.5
    // and "FF0000,0" at 1.0.
    double suffix = 1;
    const std::string colorText = attr(c, "color");
    if (colorText.size() >= 2) {
        const size_t comma = colorText.find(',');
        color = colorWithHexString(colorText.substr(0, comma));
        if (comma != std::string::npos)
            suffix = mx::toDouble(colorText.substr(comma + 1));
    }
    // Replays the points as a drag: the first one sets the start, and each later one is a move
    // from its predecessor. A command without points leaves the tool untouched.
    auto feed = [&](VantuDrawingTool& tool) {
        for (size_t i = 0; i < c.points.size(); ++i) {
            const mx::Point p{c.points[i].x, c.points[i].y};
            if (i == 0)
                tool.setInitialPoint(p);
            else
                tool.moveFromPoint({c.points[i - 1].x, c.points[i - 1].y}, p);
        }
    };
    // Sets lineAlpha to 1, so the pen case must call this before it chooses its own alpha.
    auto common = [&](VantuDrawingTool& tool, int antype) {
        tool.lineColor = color;
        tool.lineWidth = lineSize;
        tool.lineAlpha = 1;
        tool.antype = antype;
        tool.lineID = id;
    };
    switch (type) {
        case 1:
        case 9: {
            if (c.points.empty())
                return nullptr;  // a pointer needs its point
            auto t = std::make_unique<VantuDrawImageTool>();
            common(*t, type);
            // Type 1 has a fixed image, while type 9 takes its image number from the style
            // attribute.
            t->imgType = type == 1 ? 1 : style;
            t->drawPoint = {c.points[0].x, c.points[0].y};
            return t;
        }
        case 2: {
            auto t = std::make_unique<VantuDrawingPenTool>();
            common(*t, 2);
            // Here the suffix 0 means opaque (the model reader reads it the other way).
            t->lineAlpha = suffix == 0 ? 1.0 : 0.5;
            feed(*t);
            return t;
        }
        case 4: {
            if (c.points.size() < 2)
                return nullptr;  // its box needs two points
            auto t = std::make_unique<VantuDrawingWordTool>();
            common(*t, 4);
            t->fontSize = fontSize;
            t->drawRect = {{c.points[0].x, c.points[0].y}, {c.points[1].x, c.points[1].y}};
            t->drawString = attr(c, "text");
            return t;
        }
        case 5: {
            auto t = std::make_unique<VantuDrawingEllipseTool>();
            common(*t, 5);
            feed(*t);
            return t;
        }
        case 6: {
            auto t = std::make_unique<VantuDrawingRectangleTool>();
            common(*t, 6);
            feed(*t);
            return t;
        }
        case 7:
        case 8: {
            auto t = std::make_unique<VantuDrawingLineTool>();
            common(*t, type);
            t->lineType = style;
            feed(*t);
            return t;
        }
        default:
            // Erasures and stepped pens draw nothing here.
            return std::make_unique<VantuDrawingEllipseTool>();
    }
}

void VodCreateDoc::rgetImage(const std::vector<std::unique_ptr<VantuDrawingTool>>& tools) {
    // Without a picture there is nothing to draw on, and the image view is not updated either.
    if (mCurrentImage.empty())
        return;
    const mx::Size size = mDrawImageView->frame().size;
    mx::beginImageContext(size, false, mx::Screen::scale());
    // The picture goes in first, stretched to the full size, because whatever is drawn later
    // covers it.
    mCurrentImage.drawInRect(mx::currentContext(), {{0, 0}, size});
    for (const auto& tool : tools) tool->draw();
    // The context's own surface becomes the picture, not a second full-page copy of it.
    mCurrentImage = mx::imageByEndingImageContext();
    // The queued task can outlive this object. The weak pointer expires with m_alive, and it is
    // tested before any member is touched.
    std::weak_ptr<int> alive = m_alive;
    mx::Image picture = mCurrentImage;
    mx::RunLoop::main().post([this, alive, picture] {
        // The view is read when the task runs, so one set or cleared in the meantime is respected.
        if (alive.expired() || !mShowDocView)
            return;
        mShowDocView->setImage(picture);
    });
}

mx::Color VodCreateDoc::colorWithHexString(const std::string& text) {
    std::string s = text;
    const char* ws = " \t\r\n\v\f";
    const size_t a = s.find_first_not_of(ws);
    s = a == std::string::npos ? std::string() : s.substr(a, s.find_last_not_of(ws) - a + 1);
    // The unsigned char parameter matters: std::toupper is undefined for negative values, which a
    // plain char can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    // Prefixes are removed only from texts of six or more characters. "0xff8000" becomes "FF8000",
    // while "#FFF" keeps its sign and fails the length test below.
    if (s.size() >= 6) {
        if (s.compare(0, 2, "0X") == 0)
            s = s.substr(2);
        if (!s.empty() && s[0] == '#')
            s = s.substr(1);
    }
    if (s.size() != 6)
        return mx::Color{0, 0, 0, 0};
    // Each pair maps 0 to 255 onto 0 to 1, so "FF8000" gives 1, about 0.502 and 0.
    return mx::Color{hexPair(s.substr(0, 2)) / 255.0, hexPair(s.substr(2, 2)) / 255.0,
                     hexPair(s.substr(4, 2)) / 255.0, 1};
}
