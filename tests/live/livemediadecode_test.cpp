#include <gtest/gtest.h>

#include <string>

#include "live/player/livemediadecode.h"

namespace {

using FlvAudio = CLiveMediaDecode::FlvAudio;

// The FLV audio step across one stream's tags: what each tag is, and the frame it leaves.
TEST(LiveMediaDecode, FlvAudioTagsInTurn) {
    const std::string aacConfig("\x12\x10", 2);  // AAC LC, 44.1 kHz, stereo
    struct Case {
        const char* what;
        std::string tag;
        FlvAudio expected;
        std::string frame;
    } cases[] = {
        {"the first AAC tag opens, is not decoded", std::string("\xAF\x00", 2) + aacConfig,
         FlvAudio::kAacOpened, ""},
        {"a frame", std::string("\xAF\x01\x21\x22", 4), FlvAudio::kFrame, "\x21\x22"},
        {"header alone", std::string("\xAF\x01", 2), FlvAudio::kShort, ""},
        {"a later sequence header", std::string("\xAF\x00\x11\x90", 4), FlvAudio::kConfig, ""},
    };
    CLiveMediaDecode media;
    for (const Case& c : cases) {
        std::string frame;
        EXPECT_EQ(media.TakeFlvAudio(c.tag, 44100, 2, frame), c.expected) << c.what;
        EXPECT_EQ(frame, c.frame) << c.what;
    }
    EXPECT_TRUE(media.IsAac());
    EXPECT_EQ(media.AacConfig(), std::string("\x11\x90", 2));

    std::string frame("\x21\x22", 2);
    ASSERT_TRUE(media.AddAdts(frame));
    ASSERT_EQ(frame.size(), 9u);
    EXPECT_EQ(uint8_t(frame[0]), 0xFF);
    EXPECT_EQ(frame.substr(7), "\x21\x22");

    // A Speex stream after a reopen: its first tag is opened and played, one header byte.
    media.ReopenAudio(true);
    frame.clear();
    EXPECT_EQ(media.TakeFlvAudio(std::string("\xB2\x33", 2), 16000, 1, frame), FlvAudio::kFrame);
    EXPECT_EQ(frame, "\x33");
    EXPECT_FALSE(media.IsAac());
    EXPECT_TRUE(media.AacConfig().empty());
}

// An AAC stream whose configuration describes no ADTS header: the frame is refused whole.
TEST(LiveMediaDecode, AdtsNeedsATwoOrFiveByteConfiguration) {
    for (const std::string& config :
         {std::string(), std::string("\x12", 1), std::string("\x12\x10\x56", 3)}) {
        CLiveMediaDecode media;
        std::string frame;
        media.TakeFlvAudio(std::string("\xAF\x00", 2) + config, 44100, 2, frame);
        frame = "\x21";
        EXPECT_FALSE(media.AddAdts(frame)) << config.size();
        EXPECT_EQ(frame, "\x21");
    }
}

}  // namespace
