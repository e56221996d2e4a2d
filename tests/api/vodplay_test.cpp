// The demo host's audio file: PCM placed at its time divided by the speed, streams that overlap
// mixed, so the file lasts as long as the playback and each stream stays whole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/peer.h"
#include "support/recordings.h"

namespace {

struct Wav {
    int channels = 0, rate = 0;
    std::vector<int16_t> samples;  // interleaved
    double Seconds() const { return rate ? samples.size() / double(channels) / rate : 0; }
};

Wav ReadWav(const std::string& path) {
    Wav w;
    const std::string b = mxtest::ReadFileText(path);
    if (b.size() < 44 || b.compare(0, 4, "RIFF") != 0)
        return w;
    uint16_t ch;
    uint32_t rate, len;
    memcpy(&ch, &b[22], 2);
    memcpy(&rate, &b[24], 4);
    memcpy(&len, &b[40], 4);
    w.channels = ch;
    w.rate = static_cast<int>(rate);
    w.samples.resize(std::min<size_t>(len, b.size() - 44) / 2);
    memcpy(w.samples.data(), &b[44], w.samples.size() * 2);
    return w;
}

// The amplitude of `freq` in the first channel over [from, from + n) frames (Goertzel).
double Tone(const Wav& w, size_t from, size_t n, double freq) {
    const double k = 2 * std::cos(2 * M_PI * freq / w.rate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        const double s = w.samples[(from + i) * w.channels] + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return std::sqrt(s1 * s1 + s2 * s2 - k * s1 * s2) / n;
}

Wav Play(const std::string& index, int speed, const std::string& out) {
    const std::string cmd = std::string(MORVEX_BINARY_DIR) + "/examples/vodplay --quiet --speed " +
                            std::to_string(speed) + " --out '" + out + "' '" + index +
                            "' > /dev/null 2>&1";
    EXPECT_EQ(0, mxtest::RunShell(cmd));
    return ReadWav(out + "/audio.wav");
}

// R6 (10 s, 440 Hz) with R1's second audio stream (880 Hz) from 2 s on.
TEST(VodplayAudio, LastsThePlaybackAndKeepsEachStreamWhole) {
    ASSERT_FALSE(mxtest::RecordingsDir().empty());
    const std::string dir = mxtest::TempDir("vodplay");
    const std::string rec = dir + "/rec";
    ASSERT_EQ(0, mxtest::RunShell("cp -a '" + mxtest::RecordingDir("R6") + "' '" + rec +
                                  "' && cp '" + mxtest::RecordingDir("R1") + "/sub.flv' '" + rec +
                                  "/' && sed -i 's|flv=\"main.flv\"|flv=\"main.flv\" "
                                  "subflv=\"sub.flv\" subflvstarttimestamp=\"2\"|' '" +
                                  rec + "/record.xml'"));
    {
        SCOPED_TRACE("speed 1");
        const Wav w = Play(rec + "/record.xml", 0, dir + "/x1");
        ASSERT_GT(w.rate, 0);
        EXPECT_NEAR(10.0, w.Seconds(), 0.3);
        // Without time stretching each tone keeps its level in every 20 ms once both play.
        const size_t window = w.rate / 50;
        const double before = Tone(w, w.rate / 2, window, 440);
        ASSERT_GT(before, 100);
        for (double t = 2.5; t < 9.5; t += 0.02) {
            const size_t at = static_cast<size_t>(t * w.rate);
            const double main = Tone(w, at, window, 440), second = Tone(w, at, window, 880);
            EXPECT_NEAR(before, main, before * 0.2) << "main stream at " << t << " s";
            EXPECT_GT(second, before * 0.3) << "second stream at " << t << " s";
        }
    }
    {
        SCOPED_TRACE("speed 4 (value 8)");
        const Wav w = Play(rec + "/record.xml", 8, dir + "/x4");
        EXPECT_NEAR(2.5, w.Seconds(), 0.2);
    }
    mxtest::RunShell("rm -rf '" + dir + "'");
}

}  // namespace
