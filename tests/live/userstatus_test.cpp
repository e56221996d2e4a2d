// The viewer's status number and the emoji stripping of texts.
#include <gtest/gtest.h>

#include "live/player/rtmpplayer_i.h"
#include "live/player/userstatus.h"
#include "livesink.h"

TEST(UserStatus, FlagsPackIntoTheStatusNumber) {
    struct {
        int flag;  // -1: none
        uint32_t extra, expect;
    } rows[] = {
        {-1, 0, 0},  {0, 0, 0x80},   {1, 0, 0x8000},   {2, 0, 0x800},    {3, 0, 0x1000},
        {4, 0, 0xA}, {5, 0, 0x2000}, {-1, 1024, 1024}, {1, 512, 0x8200},
    };
    for (const auto& r : rows) {
        UserStatus s;
        if (r.flag >= 0)
            s.m_flags[r.flag] = 1;
        s.m_extra = r.extra;
        EXPECT_EQ(r.expect, s.Get()) << r.flag << " " << r.extra;
    }
    UserStatus all;
    for (uint8_t& f : all.m_flags) f = 1;
    EXPECT_EQ(0x80u | 0x8000 | 0x800 | 0x1000 | 0xA | 0x2000, all.Get());
}

TEST(UserStatus, EmojiPairsAreReplacedAndOtherTextKept) {
    const std::string smile = "\xED\xA0\xBD\xED\xB8\x80";  // U+1F600 as a surrogate pair
    const std::string hangul = "\xED\x95\x9C";             // U+D55C
    struct {
        std::string in, name, text;
    } rows[] = {
        {"plain", "plain", "plain"},
        {"a" + smile + "b", "a*b", "a[Emoji]b"},
        {smile + smile, "**", "[Emoji][Emoji]"},
        {hangul + "\xEA\xB8\x80", hangul + "\xEA\xB8\x80", hangul + "\xEA\xB8\x80"},
        {"x" + smile.substr(0, 4), "x*", "x[Emoji]"},  // cut short by the end
        {"\xED\xA0\xBDz" + hangul, "\xED\xA0\xBDz" + hangul, "\xED\xA0\xBDz" + hangul},
        {"abc\xED", "abc*", "abc[Emoji]"},
        {"", "", ""},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.name, NameStripSpecialEmoji(r.in));
        EXPECT_EQ(r.text, TextStripSpecialEmoji(r.in));
    }
}

TEST(FakeProxy, PicturesOfAnEarlierHoldingFindNoSink) {
    livetest::CRecordingPlayerSink first, second;
    CFakeProxy* proxy = CFakeProxy::Instance();
    const uint32_t g1 = proxy->SetSink(&first);
    EXPECT_EQ(&first, proxy->GetSink(g1));
    const uint32_t g2 = proxy->SetSink(&second);  // another player joined
    EXPECT_EQ(nullptr, proxy->GetSink(g1));
    EXPECT_EQ(&second, proxy->GetSink(g2));
    const uint32_t g3 = proxy->SetSink(nullptr);  // it left
    EXPECT_EQ(nullptr, proxy->GetSink(g2));
    EXPECT_EQ(nullptr, proxy->GetSink(g3));
    EXPECT_EQ(proxy, CFakeProxy::Instance());
}
