// swfshot: draws a document page (SWF or JPEG, with its animation file) at an animation step
// through the page player's exported functions into an EGL pbuffer, and writes it as PNG.
// It steps as a host does: steps 1 .. K are handed over in turn, each played to its end with
// the player's timer ticked by hand; step K is ticked N times (by default until the player
// stops its timer). The last frame (and with --frames every frame) is written.
//
//   swfshot [--xml F] [--step K] [--ticks N] [--frames DIR] [--size WxH] --out PNG PAGE
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "swfshot/pageshot.h"

namespace {

int Usage() {
    fprintf(stderr,
            "usage: swfshot [--xml F] [--step K] [--ticks N] [--frames DIR] [--size WxH] --out PNG "
            "PAGE\n");
    return 2;
}

bool ReadWhole(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string xmlPath, framesDir, out, pagePath;
    int step = 0, ticks = -1, width = 0, height = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--xml" && (v = next()))
            xmlPath = v;
        else if (a == "--step" && (v = next()))
            step = atoi(v);
        else if (a == "--ticks" && (v = next()))
            ticks = atoi(v);
        else if (a == "--frames" && (v = next()))
            framesDir = v;
        else if (a == "--size" && (v = next())) {
            if (sscanf(v, "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0)
                return Usage();
        } else if (a == "--out" && (v = next()))
            out = v;
        else if (!a.empty() && a[0] != '-' && pagePath.empty())
            pagePath = a;
        else
            return Usage();
    }
    if (out.empty() || pagePath.empty())
        return Usage();
    std::string page, xml;
    if (!ReadWhole(pagePath, page)) {
        fprintf(stderr, "swfshot: cannot read %s\n", pagePath.c_str());
        return 1;
    }
    if (!xmlPath.empty() && !ReadWhole(xmlPath, xml)) {
        fprintf(stderr, "swfshot: cannot read %s\n", xmlPath.c_str());
        return 1;
    }
    if (!framesDir.empty())
        mkdir(framesDir.c_str(), 0755);
    PageShot shot;
    if (!shot.Open(page, xml, width, height)) {
        fprintf(stderr, "swfshot: %s: %s\n", pagePath.c_str(), shot.Error().c_str());
        return 1;
    }
    if (!framesDir.empty())
        shot.WritePng(framesDir + "/0000.png");
    // The steps before K are handed over in turn and played to their end, as a recording
    // hands them to a host; step K is then ticked as asked.
    int taken = shot.Run(step > 0 ? -1 : ticks, framesDir);
    for (int k = 1; k <= step; k++) {
        shot.GotoStep(k);
        taken = shot.Run(k == step ? ticks : -1, framesDir);
    }
    if (!shot.WritePng(out)) {
        fprintf(stderr, "swfshot: cannot write %s\n", out.c_str());
        return 1;
    }
    fprintf(stderr, "swfshot: %s at step %d after %d ticks, %d x %d -> %s\n", pagePath.c_str(),
            step, taken, shot.Width(), shot.Height(), out.c_str());
    return 0;
}
