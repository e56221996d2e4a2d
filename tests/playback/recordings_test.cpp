/*
 * Checks the generated recordings themselves, so that a broken generator shows up here and not as
 * a puzzling failure in a reader test. A table lists the files that must exist in each recording
 * folder, and a few first bytes confirm that the page files have the expected formats.
 */
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/recordings.h"

namespace {

// An empty file counts as missing, so a file that was created but never written does not pass.
bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// The generator makes every recording with the files its index names.
TEST(Recordings, GeneratorMakesEveryRecording) {
    ASSERT_NE(mxtest::RecordingsDir(), "") << "see " << mxtest::FixtureDir() << "/recordings.log";
    struct Case {
        const char* name;
        std::vector<const char*> files;
    } cases[] = {
        {"R1",
         {"record.xml", "main.flv", "sub.flv", "anno.xml", "chat.xml", "doc1/1.swf", "doc1/2.jpg",
          "photo/p1.jpg", "live.txt", "meta.json"}},
        {"R1-pic", {"record.xml", "hls/101_1.png.1", "hls/102_2.png.1"}},
        {"R2-v2", {"record.xml", "part1.flv", "part2.flv", "part3.flv", "anno.xml"}},
        {"R2-v3", {"record.xml", "part1.flv", "part2.flv", "part3.flv"}},
        {"R2-v5", {"record.xml", "part1.flv", "part2.flv", "part3.flv"}},
        {"R3", {"record.xml", "speex.flv"}},
        {"R4",
         {"record.xml", "hls/video.m3u8", "hls/0.ts", "hls/19.ts", "hlsaudio/audio.m3u8",
          "history.json", "doc/1.png"}},
        {"R5", {"record.xml", "real.xml", "main.flv"}},
        {"R6", {"record.xml", "main.flv"}},
    };
    for (const Case& c : cases) {
        for (const char* f : c.files)
            EXPECT_TRUE(Exists(mxtest::RecordingDir(c.name) + "/" + f)) << c.name << "/" << f;
    }
    // Pages are JPEG with a JFIF marker or SWF, as the page player recognises them.
    const std::string jpg = mxtest::ReadFileText(mxtest::RecordingDir("R1") + "/doc1/2.jpg");
    // The length is given because the fifth byte is zero, where a plain C string would end.
    EXPECT_EQ(jpg.substr(0, 10), std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10));
    // FWS is the signature of an uncompressed SWF.
    EXPECT_EQ(mxtest::ReadFileText(mxtest::RecordingDir("R1") + "/doc1/1.swf").substr(0, 3), "FWS");
    // The index of R4 names no chat file, so none may lie in its folder.
    EXPECT_FALSE(Exists(mxtest::RecordingDir("R4") + "/chat.xml"));
}

}  // namespace
