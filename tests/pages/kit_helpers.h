// Shared set-up of the page kit's tests: pages made by tools/make_swf.py, the kit's openers,
// its log captured, the null renderer installed. Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "pages/kit/base/log.h"
#include "pages/kit/base/swffile.h"
#include "pages/kit/movie/kit.h"
#include "pages/kit/render/nullrender.h"

namespace pagestest {

using Bytes = std::vector<uint8_t>;

// Runs mkdir -p on each call, which succeeds when the directory is already there. A failure marks
// the test failed but the path is still returned, so the caller goes on and fails at its next
// file.
inline std::string TempDir() {
    std::string dir = std::string(MORVEX_BINARY_DIR) + "/test-output/pages-fixtures";
    std::string cmd = "mkdir -p '" + dir + "'";
    if (system(cmd.c_str()) != 0)
        ADD_FAILURE() << cmd;
    return dir;
}

// A path that cannot be opened gives an empty vector rather than an error; binary mode keeps the
// bytes free of newline translation.
inline Bytes ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The page tools/make_swf.py writes for this JSON description (and its SVG twin when asked).
inline Bytes MakeSwf(const std::string& json, const std::string& svg_path = "") {
    // The process id keeps parallel test processes apart, the counter keeps calls within one
    // process apart: process 4711 writes page4711_0, then page4711_1.
    static int counter = 0;
    std::string base =
        TempDir() + "/page" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    {
        // The inner scope closes the stream, so the JSON is flushed to disk before the script
        // reads it.
        std::ofstream f(base + ".json");
        f << json;
    }
    std::string cmd =
        "python3 '" MORVEX_SOURCE_DIR "/tools/make_swf.py' '" + base + ".json' '" + base + ".swf'";
    if (!svg_path.empty())
        cmd += " --svg '" + svg_path + "'";
    // A failed run returns no bytes and leaves the .json in place, since the removals below are
    // not reached.
    if (system(cmd.c_str()) != 0) {
        ADD_FAILURE() << "make_swf failed: " << json;
        return {};
    }
    Bytes b = ReadAll(base + ".swf");
    remove((base + ".json").c_str());
    remove((base + ".swf").c_str());
    return b;
}

// Everything the kit logged, one entry per call, errors marked "E:".
inline std::vector<std::string>& KitLog() {
    // A static inside an inline function is one object for the whole program, so the callback and
    // the tests of each source file share it.
    static std::vector<std::string> log;
    return log;
}

// Compares whole entries, so a caller gives the "E:" mark and the trailing newline where the kit
// logs one.
inline bool KitLogHas(const std::string& line) {
    for (const std::string& l : KitLog()) {
        if (l == line)
            return true;
    }
    return false;
}

// Openers, log and null renderer for each test; the renderer is uninstalled after it.
class KitTest : public testing::Test {
protected:
    // A derived fixture calls this first and may then install its own renderer over m_null, as
    // GlKitTest does.
    void SetUp() override {
        // The log outlives a test, so entries of the one before would otherwise be counted here.
        KitLog().clear();
        swfkit::register_log_callback([](bool error, const char* text) {
            KitLog().push_back(std::string(error ? "E:" : "") + text);
        });
        swfkit::register_file_opener_callback_mem(
            [](int len, void* data) { return new swfkit::swf_file(data, len); });
        swfkit::register_file_opener_callback(
            [](const char* path) { return swfkit::open_file_whole(path, 1 << 30); });
        swfkit::set_render_handler(&m_null);
    }
    // A derived fixture drops its movies before calling this and destroys its own renderer after
    // it, so the kit never holds a pointer to a dead handler.
    void TearDown() override {
        swfkit::set_render_handler(nullptr);
        swfkit::register_log_callback(nullptr);
    }

    // Installed by address, hence uninstalled in TearDown before the fixture dies.
    swfkit::render_handler_null m_null;
};

}  // namespace pagestest

namespace pagestest {

// JSON of a DefineShape tag holding one closed polygon filled with one solid colour.
inline std::string PolygonShape(int id, const std::vector<std::pair<int, int>>& pts,
                                const std::string& rgba = "[255,0,0,255]", int code = 32) {
    std::string p;
    for (auto& [x, y] : pts) {
        p += (p.empty() ? "" : ",") + std::string("[") + std::to_string(x) + "," +
             std::to_string(y) + "]";
    }
    // The bound is written as zeros whatever the points are.
    return "{\"type\":\"shape\",\"code\":" + std::to_string(code) +
           ",\"id\":" + std::to_string(id) + ",\"bound\":[0,0,0,0],\"fills\":[{\"solid\":" + rgba +
           "}],\"records\":[{\"path\":{\"fill1\":1,\"points\":[" + p + "]}}]}";
}

// The sides are independent, so this also makes rectangles; the corners run (x0,y0), (x1,y0),
// (x1,y1), (x0,y1).
inline std::string Square(int id, int x0, int y0, int x1, int y1,
                          const std::string& rgba = "[255,0,0,255]", int code = 32) {
    return PolygonShape(id, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, rgba, code);
}

inline std::string JoinTags(const std::vector<std::string>& tags) {
    std::string t;
    for (const std::string& s : tags) t += (t.empty() ? "" : ",") + s;
    return t;
}

// A page of these tags; extra holds further page keys (",\"signature\":\"CWS\"").
inline std::string Page(const std::vector<std::string>& tags, const std::string& extra = "") {
    std::string t;
    for (const std::string& s : tags) t += (t.empty() ? "" : ",") + s;
    // The frame is x0, x1, y0, y1 in twips: 6400 x 4800, or 320 x 240 pixels at 20 to the pixel.
    // extra is spliced in as it stands, so it needs its leading comma.
    return "{\"frame\":[0,6400,0,4800]" + extra + ",\"tags\":[" + t + "]}";
}

// Placement, removal and sprite tags.
inline std::string Place(int id, int depth, const std::string& extra = "") {
    return "{\"type\":\"place\",\"id\":" + std::to_string(id) +
           ",\"depth\":" + std::to_string(depth) + extra + "}";
}
// Carries no id: the object is addressed by its depth alone.
inline std::string Move(int depth, const std::string& extra = "") {
    return "{\"type\":\"place\",\"move\":true,\"depth\":" + std::to_string(depth) + extra + "}";
}
inline std::string Remove(int depth) {
    return "{\"type\":\"remove\",\"depth\":" + std::to_string(depth) + "}";
}
// A negative frame_count leaves the key out, while 0 is written; the tags must include their own
// kShowFrame.
inline std::string Sprite(int id, const std::vector<std::string>& tags, int frame_count = -1) {
    std::string t;
    for (const std::string& s : tags) t += (t.empty() ? "" : ",") + s;
    return "{\"type\":\"sprite\",\"id\":" + std::to_string(id) +
           (frame_count >= 0 ? ",\"frame_count\":" + std::to_string(frame_count) : "") +
           ",\"tags\":[" + t + "]}";
}
// A fragment for the extra argument of Place or Move, not a whole object: Translate(200, 0) gives
// ,"matrix":{"translate":[200,0]}.
inline std::string Translate(int x, int y) {
    return ",\"matrix\":{\"translate\":[" + std::to_string(x) + "," + std::to_string(y) + "]}";
}

inline const std::string kShowFrame = "{\"type\":\"showframe\"}";
inline const std::string kEnd = "{\"type\":\"end\"}";

}  // namespace pagestest
