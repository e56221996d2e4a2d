// examples/vodapp as a user runs it: logged in at the fake site, listed, downloaded from nginx
// and played at real speed; its sound (OpenAL's wave device) against vodplay's decode of the
// same recording.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <cairo.h>
#include <gtest/gtest.h>

#include "app/appsupport.h"
#include "app/kit/draw/image.h"
#include "support/httppeers.h"
#include "support/recordings.h"

namespace {

// The 16-bit samples of a WAVE file's data chunk (plain or extensible format).
std::vector<int16_t> WavSamples(const std::string& path, int* channels, int* rate) {
    const std::string b = mxtest::ReadFileText(path);
    std::vector<int16_t> out;
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
        return out;
    auto u32 = [&](size_t at) {
        return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
               uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
    };
    for (size_t at = 12; at + 8 <= b.size();) {
        const std::string id = b.substr(at, 4);
        const size_t size = std::min<size_t>(u32(at + 4), b.size() - at - 8);
        if (id == "fmt " && size >= 16) {
            *channels = uint8_t(b[at + 10]) | uint8_t(b[at + 11]) << 8;
            *rate = int(u32(at + 12));
        } else if (id == "data") {
            for (size_t i = 0; i + 1 < size; i += 2)
                out.push_back(int16_t(uint8_t(b[at + 8 + i]) | uint8_t(b[at + 9 + i]) << 8));
        }
        at += 8 + size + (size & 1);
    }
    return out;
}

// The device's output without its silences: the lead before the first sound and every run
// where the queue ran dry, both zeros with the device's dither of ±1 (a tone without pauses has
// no two such samples in a row).
std::vector<int16_t> WithoutGaps(const std::vector<int16_t>& in) {
    auto quiet = [&](size_t i) { return i < in.size() && std::abs(int(in[i])) <= 1; };
    std::vector<int16_t> out;
    size_t i = 0;
    while (i < in.size() && quiet(i)) ++i;
    for (; i < in.size(); ++i) {
        if (quiet(i) && quiet(i + 1)) {
            while (quiet(i)) ++i;
            --i;
            continue;
        }
        out.push_back(in[i]);
    }
    return out;
}

// The share of `ref`'s pixels (every 4th row and column, inset from edges and block borders by
// sampling pixel centres) that `shot` shows within 40 levels per channel when `ref` is drawn
// over the area (x0, y0, w, h) of the shot.
double Likeness(const mx::Image& shot, int x0, int y0, int w, int h, const mx::Image& ref) {
    if (shot.empty() || ref.empty())
        return 0;
    cairo_surface_flush(shot.surface());
    cairo_surface_flush(ref.surface());
    auto at = [](const mx::Image& img, int x, int y) {
        const unsigned char* d = cairo_image_surface_get_data(img.surface());
        return *reinterpret_cast<const uint32_t*>(
            d + y * cairo_image_surface_get_stride(img.surface()) + x * 4);
    };
    const int rw = ref.pixelWidth(), rh = ref.pixelHeight();
    const double sx = double(shot.pixelWidth()) / 960, sy = double(shot.pixelHeight()) / 480;
    const int step = std::max(1, std::min(rw, rh) / 48);
    int near = 0, all = 0;
    for (int j = 0; j < rh; j += step)
        for (int i = 0; i < rw; i += step) {
            const int x = int((x0 + (i + 0.5) * w / rw) * sx),
                      y = int((y0 + (j + 0.5) * h / rh) * sy);
            if (x >= shot.pixelWidth() || y >= shot.pixelHeight())
                continue;
            const uint32_t p = at(shot, x, y), q = at(ref, i, j);
            int worst = 0;
            for (int c = 0; c < 24; c += 8)
                worst = std::max(worst, std::abs(int((p >> c) & 255) - int((q >> c) & 255)));
            near += worst <= 40;
            ++all;
        }
    return all ? double(near) / all : 0;
}

// The snapshots vodapp noted, by the playback position noted with each.
std::vector<std::pair<int64_t, std::string>> Snapshots(const std::string& events) {
    std::vector<std::pair<int64_t, std::string>> out;
    std::istringstream lines(events);
    for (std::string line; std::getline(lines, line);) {
        const mx::Json j = mx::Json::parse(line);
        if (j.get("event").text().value_or("") == "snapshot")
            out.push_back(
                {j.get("position").int64().value_or(-1), j.get("file").text().value_or("")});
    }
    return out;
}

std::string RunCommand(const std::string& command, int* status) {
    const std::string out = mxtest::TempDir("vodapp-out") + "/stdout";
    *status = mxtest::RunShell(command + " > '" + out + "' 2>&1");
    return mxtest::ReadFileText(out);
}

TEST(VodApp, FromLoginToPlaybackWithTheSoundOfVodplay) {
    const std::string r7 = apptest::R7Dir();
    ASSERT_FALSE(r7.empty());
    mxtest::CNginx nginx;
    ASSERT_TRUE(nginx.Start(mxtest::HttpWebRoot(), "    location /vod/ { alias " +
                                                       r7.substr(0, r7.rfind('/')) + "/; }\n"));
    apptest::FakeSite site;
    ASSERT_TRUE(site.running());
    mx::Json routes = mx::Json::object();
    mx::Json login = mx::Json::object();
    login.set("type", std::string("application/json"));
    login.set("body", std::string(R"({"result":1,"userId":8,"siteId":9,"xmlUrl":")") +
                          nginx.Url("/vod/R7/record.xml") + R"("})");
    routes.set("/training/site/loginVodEnhanced", login);
    site.setRoutes(routes);

    const std::string home = mxtest::TempDir("vodapp-home");
    const std::string bin = std::string(MORVEX_BINARY_DIR) + "/examples";
    const std::string app =
        "'" + bin + "/vodapp' --docs '" + home + "' --cacert '" + apptest::CertDir() + "/ca.pem' ";
    int status = -1;
    std::string out = RunCommand(
        app + "add --domain " + site.hostPort() + " --number 1 --login tester --vodid r7-app",
        &status);
    ASSERT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find(R"("result":1)")) << out;
    out = RunCommand(app + "list", &status);
    EXPECT_EQ(0, status);
    EXPECT_NE(std::string::npos, out.find(R"({"id":"r7-app")")) << out;
    out = RunCommand(app + "download r7-app", &status);
    ASSERT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("finish r7-app")) << out;

    const std::string play = home + "/play";
    out = RunCommand(app + "play r7-app --snap-every 500 --out '" + play + "'", &status);
    ASSERT_EQ(0, status) << out;
    const std::string events = mxtest::ReadFileText(play + "/events.jsonl");
    // The window's document area (320, 0, 640, 480) shows each page in its time: the photo
    // from 3 s, the movie from 5.5 s (the pictures it was made from), never the cover behind
    // them. Positions are whole seconds of the media heard.
    const mx::Image cover = mx::Image::fromFile(r7 + "/doc1/1.png.1");
    const mx::Image photo = mx::Image::fromFile(r7 + "/doc1/2.jpg");
    const mx::Image movie = mx::Image::fromData(
        mxtest::ShellOutput("ffmpeg -nostdin -v error -i '" + r7 +
                            "/doc2/1.swf' -frames:v 1 -f image2pipe -c:v png -"));
    ASSERT_FALSE(photo.empty());
    ASSERT_FALSE(movie.empty());
    int photoShots = 0, movieShots = 0;
    for (const auto& snap : Snapshots(events)) {
        const mx::Image shot = mx::Image::fromFile(play + "/" + snap.second);
        const int64_t second = snap.first / 1000;
        SCOPED_TRACE(snap.second + " at " + std::to_string(snap.first));
        if (second == 4) {
            ++photoShots;
            EXPECT_GT(Likeness(shot, 320, 0, 640, 480, photo), 0.9);
            EXPECT_LT(Likeness(shot, 320, 0, 640, 480, cover), 0.5);
        } else if (second >= 6) {
            ++movieShots;
            EXPECT_GT(Likeness(shot, 320, 0, 640, 480, movie), 0.9);
            EXPECT_LT(Likeness(shot, 320, 0, 640, 480, cover), 0.5);
        }
    }
    EXPECT_GT(photoShots, 0);
    EXPECT_GT(movieShots, 0);
    EXPECT_NE(std::string::npos, events.find(R"({"result":0,"haveVideo":true,"duration":8000)"));
    EXPECT_NE(std::string::npos, events.find(R"("event":"onStop")"));
    EXPECT_NE(std::string::npos, events.find(R"("text":"]] not the end")"));
    EXPECT_TRUE(mx::Json::parse(events.substr(0, events.find('\n'))).valid());
    EXPECT_FALSE(mxtest::ReadFileText(play + "/snap-0003.png").empty());

    const std::string vp = home + "/vodplay";
    out = RunCommand(
        "'" + bin + "/vodplay' --quiet --audio-type 0 --out '" + vp + "' '" + r7 + "/record.xml'",
        &status);
    ASSERT_EQ(0, status) << out;

    int ch = 0, rate = 0, vch = 0, vrate = 0;
    const std::vector<int16_t> heard = WithoutGaps(WavSamples(play + "/audio.wav", &ch, &rate));
    const std::vector<int16_t> decoded = WavSamples(vp + "/audio.wav", &vch, &vrate);
    EXPECT_EQ(1, ch);
    EXPECT_EQ(16000, rate);
    EXPECT_EQ(1, vch);
    EXPECT_EQ(16000, vrate);
    ASSERT_GT(decoded.size(), 16000u * 7);
    // The device stops with the stop event: the sound up to then, nearly all of it.
    ASSERT_GT(heard.size(), decoded.size() * 9 / 10);
    const size_t n = std::min(heard.size(), decoded.size());
    size_t off = 0;
    int worst = 0;
    for (size_t i = 0; i < n; ++i) {
        const int d = std::abs(int(heard[i]) - int(decoded[i]));
        if (d > worst) {
            worst = d;
            off = i;
        }
    }
    EXPECT_LE(worst, 1) << "at sample " << off << " of " << n;

    // At speed 4 the decode thread trails the sound: nothing of the pictures reaches the host
    // after the stop event.
    const std::string fast = home + "/fast";
    out = RunCommand(app + "play r7-app --speed 8 --out '" + fast + "'", &status);
    ASSERT_EQ(0, status) << out;
    const std::string fastEvents = mxtest::ReadFileText(fast + "/events.jsonl");
    const size_t stop = fastEvents.find(R"("event":"onStop")");
    ASSERT_NE(std::string::npos, stop);
    EXPECT_NE(std::string::npos, fastEvents.find(R"("event":"onVideoStart")"));
    EXPECT_EQ(std::string::npos, fastEvents.find(R"("event":"onVideoStart")", stop));
}

}  // namespace

namespace {

// A catalogue file that cannot be read makes `list` fail on the user's standard error, not
// print an empty catalogue.
TEST(VodApp, ListOfAnUnreadableCatalogueFails) {
    const std::string home = mxtest::TempDir("vodapp-bad");
    ASSERT_EQ(
        0, mxtest::RunShell("mkdir -p '" + home + "/Documents' && head -c 3000 /dev/urandom > '" +
                            home + "/Documents/vod.sqlite'"));
    const std::string app =
        "'" + std::string(MORVEX_BINARY_DIR) + "/examples/vodapp' --docs '" + home + "' ";
    const std::string dir = mxtest::TempDir("vodapp-list");
    EXPECT_EQ(1, mxtest::RunShell(app + "list >'" + dir + "/out' 2>'" + dir + "/err'"));
    EXPECT_EQ("", mxtest::ReadFileText(dir + "/out"));
    EXPECT_NE(std::string::npos,
              mxtest::ReadFileText(dir + "/err").find("vod.sqlite: the catalogue cannot be read"))
        << mxtest::ReadFileText(dir + "/err");
    int status = -1;
    // An empty catalogue lists nothing and succeeds.
    ASSERT_EQ(0, mxtest::RunShell("rm -f '" + home + "/Documents/vod.sqlite'"));
    EXPECT_EQ("", RunCommand(app + "list", &status));
    EXPECT_EQ(0, status);
}

}  // namespace
