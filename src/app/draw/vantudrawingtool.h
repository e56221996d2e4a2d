// The drawing tools: each holds one shape (pen and eraser strokes, line, rectangle, ellipse,
// text, a picture at a point, an erase-all marker, a pointer picture), draws it into the
// current image context, tests hits and rebuilds its geometry at another scale. Plus the three
// point helpers. One thread at a time (the main loop's, for drawing).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/kit/draw/geometry.h"
#include "app/kit/draw/image.h"
#include "morvex/export.h"

MX_EXPORT mx::Point MXmidPoint(mx::Point p, mx::Point q);
// Distance of q from the infinite line through a and b; infinite when a and b coincide.
MX_EXPORT float pointDis(mx::Point q, mx::Point a, mx::Point b);
MX_EXPORT float towPointDis(mx::Point p, mx::Point q);

class MX_EXPORT VantuDrawingTool {
public:
    virtual ~VantuDrawingTool() = default;
    virtual void setInitialPoint(mx::Point p) = 0;
    virtual void moveFromPoint(mx::Point a, mx::Point b) = 0;
    virtual bool isContaintPoint(mx::Point q) const = 0;
    virtual void draw() = 0;
    // s <= 0 does nothing.
    virtual void reGetPath(float s) = 0;

    mx::Color lineColor;
    double lineAlpha = 0;
    double lineWidth = 0;
    int32_t lineType = 0;  // line tool: 1 dashed, 2 arrow head
    std::vector<mx::Point> pointAry;
    float tScale = 1;
    int64_t lineID = 0;
    int64_t removeId = 0;
    float tDrawTime = 0;
    int32_t antype = 0;
    int32_t toolType = 0;
};

// A quadratic piece of a pen path (drawn as the exact cubic).
struct VantuPathPiece {
    mx::Point from, control, to;
};

class MX_EXPORT VantuDrawingPenTool : public VantuDrawingTool {
public:
    void setInitialPoint(mx::Point p) override;
    void moveFromPoint(mx::Point a, mx::Point b) override;
    bool isContaintPoint(mx::Point q) const override;
    void draw() override;
    void reGetPath(float s) override;
    // The path piece of moveFromPoint without storing the points.
    void moveFromPointEX(mx::Point a, mx::Point b);
    // A smoothed piece from mid(p0, p1) to mid(p1, p2) around p1; returns its bounding box.
    mx::Rect addPathPreviousPreviousPoint(mx::Point p0, mx::Point p1, mx::Point p2);

    const std::vector<VantuPathPiece>& path() const { return m_path; }

protected:
    void strokePath(cairo_t* cr) const;

    std::vector<VantuPathPiece> m_path;
    mx::Point m_previous;
};

class MX_EXPORT VantuDrawingEraserTool : public VantuDrawingPenTool {
public:
    void draw() override;
};

class MX_EXPORT VantuDrawingLineTool : public VantuDrawingTool {
public:
    void setInitialPoint(mx::Point p) override;
    void moveFromPoint(mx::Point a, mx::Point b) override;
    bool isContaintPoint(mx::Point q) const override;
    void draw() override;
    void reGetPath(float s) override;
    // The arrow head's two barb ends (line type 2).
    void arrowBarbs(mx::Point& left, mx::Point& right) const;

    mx::Point firstPoint;
    mx::Point lastPoint;
};

class MX_EXPORT VantuDrawingRectangleTool : public VantuDrawingLineTool {
public:
    bool isContaintPoint(mx::Point q) const override;
    void draw() override;
    bool fill = false;
};

class MX_EXPORT VantuDrawingEllipseTool : public VantuDrawingLineTool {
public:
    bool isContaintPoint(mx::Point q) const override;
    void draw() override;
    bool fill = false;
};

class MX_EXPORT VantuDrawingWordTool : public VantuDrawingTool {
public:
    static constexpr const char* kFontFamily = "DejaVu Sans";

    void setInitialPoint(mx::Point p) override;
    void moveFromPoint(mx::Point a, mx::Point b) override;
    bool isContaintPoint(mx::Point q) const override;
    void draw() override;
    void reGetPath(float s) override;

    std::string drawString;
    double fontSize = 0;
    mx::Point drawPoint;
    mx::Rect drawRect;
};

class MX_EXPORT VantuDrawingPointTool : public VantuDrawingTool {
public:
    void setInitialPoint(mx::Point p) override;
    void moveFromPoint(mx::Point a, mx::Point b) override;
    bool isContaintPoint(mx::Point q) const override;
    void draw() override;
    void reGetPath(float s) override;
    void addLinePoint(mx::Point) {}

    mx::Image drawImage;
    mx::Point drawPoint;
};

class MX_EXPORT VantuDrawingCleanTool : public VantuDrawingTool {
public:
    void setInitialPoint(mx::Point p) override { tabPoint = p; }
    void moveFromPoint(mx::Point, mx::Point b) override { tabPoint = b; }
    bool isContaintPoint(mx::Point) const override { return false; }
    void draw() override {}
    void reGetPath(float) override {}
    void addLinePoint(mx::Point) {}

    mx::Point tabPoint;
};

class MX_EXPORT VantuDrawImageTool : public VantuDrawingTool {
public:
    void setInitialPoint(mx::Point p) override { drawPoint = p; }
    void moveFromPoint(mx::Point, mx::Point) override {}
    bool isContaintPoint(mx::Point) const override { return false; }
    // "movehandle_n.png" for an imgType other than 0, else "mouse.png", from the resources.
    void draw() override;
    void reGetPath(float) override {}
    void addLinePoint(mx::Point) {}

    int32_t imgType = 0;
    mx::Point drawPoint;
};
