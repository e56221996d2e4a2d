// Picture pages with their annotations drawn in: each annotation batch is read with the element
// tree, every command becomes a drawing tool, and the tools draw over the page picture, which
// then replaces the picture in the image view (one main-loop turn later). Annotations
// accumulate until the next page. Main loop thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/draw/vantudrawingtool.h"
#include "app/kit/view/view.h"
#include "morvex/export.h"

struct MX_EXPORT POINTEX {
    float x = 0;
    float y = 0;
    static POINTEX pointWithX(float x, float y) { return {x, y}; }
};

// One command element: its attributes as texts, and its points.
struct MX_EXPORT VodAnnoCommand {
    std::map<std::string, std::string> attributes;
    std::vector<POINTEX> points;
};

class MX_EXPORT VodCreateDoc {
public:
    static constexpr double kMaxPageSide = 8192;  // points; larger sizes compose at the picture's

    VodCreateDoc();
    ~VodCreateDoc();
    VodCreateDoc(const VodCreateDoc&) = delete;
    VodCreateDoc& operator=(const VodCreateDoc&) = delete;

    void setMShowDocView(mx::ImageView* view) { mShowDocView = view; }
    // A new page: its information ("timestamp", "width", "height") and its clean picture.
    void addDocInfo(const std::map<std::string, std::string>& info, const mx::Image& docImage);
    void addAnnotaion(const std::string& key, const std::string& strAnnoXML);
    void loadLines(const std::vector<VodAnnoCommand>& commands, const std::string& keyDoc);
    // Null for a command that cannot make its tool (a text without two points, a pointer
    // without one).
    std::unique_ptr<VantuDrawingTool> toolWithCurrentSettingsToolInfo(const VodAnnoCommand& c);
    void rgetImage(const std::vector<std::unique_ptr<VantuDrawingTool>>& tools);
    static mx::Color colorWithHexString(const std::string& text);

    mx::ImageView* mShowDocView = nullptr;  // not owned
    std::map<std::string, std::string> mDocInfoManage;
    std::map<std::string, std::vector<VodAnnoCommand>> mAnnoManage;
    std::unique_ptr<mx::View> mDrawImageView;
    mx::Image mCurrentImage;

private:
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);  // for the queued hand-over
};
