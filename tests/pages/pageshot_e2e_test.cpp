// End to end: recording R1 played by vodplay --pages draws every page at every step it is
// handed, each picture byte-equal to swfshot's of the same page and step, and its JPEG pages
// close to djpeg's decode of the same file.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/peer.h"
#include "support/recordings.h"

namespace {

// One field of a JSON line: a string's text or a number's digits.
std::string Field(const std::string& line, const std::string& key) {
    const std::string tag = "\"" + key + "\":";
    const size_t at = line.find(tag);
    if (at == std::string::npos)
        return "";
    size_t from = at + tag.size();
    if (from < line.size() && line[from] == '"') {
        const size_t end = line.find('"', ++from);
        return end == std::string::npos ? "" : line.substr(from, end - from);
    }
    size_t end = from;
    if (end < line.size() && line[end] == '-')
        ++end;
    while (end < line.size() && isdigit(static_cast<unsigned char>(line[end]))) ++end;
    return line.substr(from, end - from);
}

// The RGB bytes of a picture file as ffmpeg decodes it.
std::string Rgb(const std::string& path, int w, int h) {
    const std::string raw = path + ".rgb";
    EXPECT_EQ(
        0, mxtest::RunShell("ffmpeg -v error -y -i '" + path + "' -s " + std::to_string(w) + "x" +
                            std::to_string(h) + " -f rawvideo -pix_fmt rgb24 '" + raw + "'"));
    return mxtest::ReadFileText(raw);
}

// djpeg's RGB decode of a JPEG file.
std::string DjpegRgb(const std::string& path) {
    const std::string ppm = path + ".ppm";
    EXPECT_EQ(0, mxtest::RunShell("djpeg -rgb -ppm -outfile '" + ppm + "' '" + path + "'"));
    const std::string b = mxtest::ReadFileText(ppm);
    int w = 0, h = 0, maxval = 0, n = 0;
    if (sscanf(b.c_str(), "P6 %d %d %d%n", &w, &h, &maxval, &n) < 3)
        return "";
    return b.substr(n + 1);
}

double Psnr(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty())
        return 0;
    double se = 0;
    for (size_t i = 0; i < a.size(); i++) {
        const double d = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
        se += d * d;
    }
    const double mse = se / a.size();
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

struct Page {
    std::string file, animation;
    int width = 0, height = 0;
    std::vector<int> steps;            // handed over, in order
    std::map<int, std::string> drawn;  // step -> picture
};

TEST(PagesEndToEnd, VodplayDrawsEveryPageAndStepAsSwfshotDoes) {
    ASSERT_FALSE(mxtest::RecordingsDir().empty());
    const std::string dir = mxtest::TempDir("pages_e2e");
    const std::string bin = MORVEX_BINARY_DIR "/examples";
    ASSERT_EQ(
        0, mxtest::RunShell(bin + "/vodplay --quiet --pages --speed 8 --out '" + dir + "/play' '" +
                            mxtest::RecordingDir("R1") + "/record.xml' > /dev/null 2>&1"));
    std::vector<Page> pages;
    std::istringstream events(mxtest::ReadFileText(dir + "/play/events.jsonl"));
    for (std::string line; std::getline(events, line);) {
        const std::string ev = Field(line, "ev");
        if (ev == "page") {
            Page p;
            p.file = Field(line, "file");
            p.animation = Field(line, "animation");
            p.width = std::stoi(Field(line, "width"));
            p.height = std::stoi(Field(line, "height"));
            p.steps.push_back(0);
            pages.push_back(p);
        } else if (ev == "animation" && !pages.empty()) {
            pages.back().steps.push_back(std::stoi(Field(line, "step")));
        } else if (ev == "pagedraw" && !pages.empty()) {
            EXPECT_EQ(Field(line, "error"), "") << line;
            pages.back().drawn[std::stoi(Field(line, "step"))] = Field(line, "png");
        }
    }
    // R1 shows five pages; its first page is handed steps 1 and 2.
    ASSERT_EQ(pages.size(), 5u);
    EXPECT_EQ(pages[0].steps, (std::vector<int>{0, 1, 2}));
    int shots = 0, jpegs = 0;
    for (const Page& p : pages) {
        for (int step : p.steps) {
            SCOPED_TRACE(p.file + " step " + std::to_string(step));
            ASSERT_EQ(p.drawn.count(step), 1u);
            const std::string want = dir + "/shot" + std::to_string(shots++) + ".png";
            ASSERT_EQ(
                0, mxtest::RunShell(bin + "/swfshot/swfshot --xml '" + p.animation + "' --step " +
                                    std::to_string(step) + " --size " + std::to_string(p.width) +
                                    "x" + std::to_string(p.height) + " --out '" + want + "' '" +
                                    p.file + "' > /dev/null 2>&1"));
            const std::string got = mxtest::ReadFileText(p.drawn.at(step));
            EXPECT_FALSE(got.empty());
            EXPECT_TRUE(got == mxtest::ReadFileText(want));
        }
        if (p.file.size() > 4 && p.file.compare(p.file.size() - 4, 4, ".jpg") == 0) {
            jpegs++;
            const double psnr = Psnr(Rgb(p.drawn.at(0), p.width, p.height), DjpegRgb(p.file));
            EXPECT_GT(psnr, 30) << p.file;
        }
    }
    EXPECT_EQ(jpegs, 2);
    // The animated first page: its title flies in at step 1, so steps 0 and 1 differ.
    EXPECT_NE(mxtest::ReadFileText(pages[0].drawn.at(0)),
              mxtest::ReadFileText(pages[0].drawn.at(1)));
}

// swfshot's own stepping on make_swf.py's converted page (a Wedge transition, then the title
// flying in at step 1): every frame written with --frames, the last one as --out, and --ticks
// stopping step 1 half-way.
TEST(PagesEndToEnd, SwfshotStepsTicksAndFrames) {
    const std::string dir = mxtest::TempDir("swfshot");
    ASSERT_EQ(0, mxtest::RunShell("/usr/bin/python3 '" MORVEX_SOURCE_DIR "/tools/make_swf.py' "
                                  "--sample '" +
                                  dir + "/page.swf' '" + dir + "/page.xml'"));
    const std::string shot = std::string(MORVEX_BINARY_DIR) + "/examples/swfshot/swfshot --xml '" +
                             dir + "/page.xml' --step 1 --out '" + dir;
    ASSERT_EQ(0, mxtest::RunShell(shot + "/half.png' --ticks 8 --frames '" + dir + "/frames' '" +
                                  dir + "/page.swf' > /dev/null 2>&1"));
    ASSERT_EQ(0, mxtest::RunShell(shot + "/whole.png' '" + dir + "/page.swf' > /dev/null 2>&1"));
    // The open's frame, step 0's 17 ticks, then 8 ticks of step 1.
    EXPECT_EQ(mxtest::ShellOutput("ls '" + dir + "/frames' | wc -l"), "26\n");
    const std::string half = mxtest::ReadFileText(dir + "/half.png");
    EXPECT_FALSE(half.empty());
    EXPECT_TRUE(half == mxtest::ReadFileText(dir + "/frames/0025.png"));
    EXPECT_TRUE(mxtest::ReadFileText(dir + "/frames/0017.png") !=
                mxtest::ReadFileText(dir + "/frames/0001.png"));
    EXPECT_TRUE(half != mxtest::ReadFileText(dir + "/whole.png"));
    EXPECT_NE(0, mxtest::RunShell(shot + "/x.png' '" + dir + "/missing.swf' > /dev/null 2>&1"));
}

}  // namespace
