// swfshot: draws a document page (SWF or JPEG, with its animation file) at an animation step
// through the page player's exported functions into an EGL pbuffer, and writes it as PNG.
// It steps as a host does: steps 1 .. K are handed over in turn, each played to its end with
// the player's timer ticked by hand; step K is ticked N times (by default until the player
// stops its timer). The last frame (and with --frames every frame) is written.
// `swfshot --help` lists the options.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "hostoptions.h"
#include "swfshot/pageshot.h"

namespace {

constexpr const char* kHost = "swfshot";

constexpr const char* kHelp =
    "usage: swfshot [OPTION]... --out PNG PAGE\n"
    "Draws a document page (SWF or JPEG) through the page player into an off-screen surface and\n"
    "writes the last frame as PNG. Steps 1 to K are handed over in turn, each played to its end\n"
    "with the player's timer ticked by hand.\n"
    "\n"
    "  --out PNG        the picture to write\n"
    "  --xml FILE       the page's animation file\n"
    "  --step K         the animation step to draw (default 0)\n"
    "  --ticks N        tick step K N times (default: until the player stops its timer)\n"
    "  --frames DIR     also write every frame drawn as DIR/NNNN.png\n"
    "  --size WxH       draw at this size (default the page's own)\n"
    "  --help           this text\n"
    "\n"
    "The page player logs to standard output; swfshot's summary line goes there too, and its own\n"
    "messages to standard error.\n"
    "Exit codes: 0 drawn, 1 failed, 2 a wrong command line.\n";

bool ReadWhole(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::stringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

struct Options {
    std::string xmlPath, framesDir, out, pagePath;
    int step = 0, ticks = -1, width = 0, height = 0;
};

enum OptionId { kXml = 1, kStep, kTicks, kFrames, kSize, kOut };

// The options, or an exit code (done after --help, usage after a wrong command line).
int ReadOptions(int argc, char** argv, Options& o) {
    using hostoptions::Number;
    static const option kOptions[] = {
        {"xml", required_argument, nullptr, kXml},
        {"step", required_argument, nullptr, kStep},
        {"ticks", required_argument, nullptr, kTicks},
        {"frames", required_argument, nullptr, kFrames},
        {"size", required_argument, nullptr, kSize},
        {"out", required_argument, nullptr, kOut},
        {"help", no_argument, nullptr, hostoptions::kHelp},
        {nullptr, 0, nullptr, 0},
    };
    const int rc =
        hostoptions::Parse(kHost, kHelp, argc, argv, kOptions, false, [&](int id, const char* v) {
            switch (id) {
                case kXml:
                    o.xmlPath = v;
                    return true;
                case kStep:
                    return Number(kHost, "step", v, 0, INT_MAX, o.step);
                case kTicks:
                    return Number(kHost, "ticks", v, 0, INT_MAX, o.ticks);
                case kFrames:
                    o.framesDir = v;
                    return true;
                case kSize:
                    return hostoptions::Pair(kHost, "size", v, 'x', "WxH", 1, INT_MAX, o.width,
                                             o.height);
                case kOut:
                    o.out = v;
                    return true;
            }
            return true;  // no other id is given
        });
    if (rc != hostoptions::kParsed)
        return rc;
    if (const int words = hostoptions::OneWord(kHost, argc, argv, "page");
        words != hostoptions::kParsed)
        return words;
    if (o.out.empty()) {
        hostoptions::Say(kHost, "no --out given (see --help)");
        return hostoptions::kExitUsage;
    }
    o.pagePath = argv[optind];
    return hostoptions::kParsed;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (const int rc = ReadOptions(argc, argv, o); rc != hostoptions::kParsed)
        return rc;
    std::string page, xml;
    if (!ReadWhole(o.pagePath, page)) {
        hostoptions::Say(kHost, "cannot read %s: %s", o.pagePath.c_str(), strerror(errno));
        return hostoptions::kExitFailed;
    }
    if (!o.xmlPath.empty() && !ReadWhole(o.xmlPath, xml)) {
        hostoptions::Say(kHost, "cannot read %s: %s", o.xmlPath.c_str(), strerror(errno));
        return hostoptions::kExitFailed;
    }
    PageShot shot;
    if (!shot.Open(page, xml, o.width, o.height)) {
        hostoptions::Say(kHost, "cannot draw %s: %s", o.pagePath.c_str(), shot.Error().c_str());
        return hostoptions::kExitFailed;
    }
    if (!o.framesDir.empty()) {
        mkdir(o.framesDir.c_str(), 0755);  // once the page opened, so a failure leaves none
        shot.WritePng(o.framesDir + "/0000.png");
    }
    // The steps before K are handed over in turn and played to their end, as a recording
    // hands them to a host; step K is then ticked as asked.
    int taken = shot.Run(o.step > 0 ? -1 : o.ticks, o.framesDir);
    for (int k = 1; k <= o.step; k++) {
        shot.GotoStep(k);
        taken = shot.Run(k == o.step ? o.ticks : -1, o.framesDir);
    }
    if (!shot.WritePng(o.out)) {
        hostoptions::Say(kHost, "cannot write %s", o.out.c_str());
        return hostoptions::kExitFailed;
    }
    printf("swfshot: %s at step %d after %d ticks, %d x %d -> %s\n", o.pagePath.c_str(), o.step,
           taken, shot.Width(), shot.Height(), o.out.c_str());
    return hostoptions::kExitDone;
}
