/*
 * Calls the engine-side interface of a VodAVDocSink directly, in place of a player, and checks
 * what comes out at the delegate. Most events arrive during the call itself, but chats arrive
 * later through the main run loop, so that test has to run the loop before it looks. Delegates are
 * set by plain pointer and live on the test's stack, declared after the sink and so destroyed
 * before it; the tests that still hold a sink at the end therefore clear the delegate first.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/engine/vodavdocsink.h"
#include "app/kit/loop/runloop.h"

namespace {

// Records what reached it; the page methods are in separate delegates below.
struct Recorder : VodAVDocSinkDelegate {
    std::vector<std::string> seen;
    std::vector<std::thread::id> chatThreads;
    int queue = 0;
    void OnInit(int r, bool v, uint32_t total, const CDocumentPageInfo*, int n) override {
        seen.push_back("init " + std::to_string(r) + " " + std::to_string(v) + " " +
                       std::to_string(total) + " " + std::to_string(n));
    }
    void onAudio(uint32_t ts, const unsigned char*, uint32_t len, uint16_t level) override {
        seen.push_back("audio " + std::to_string(ts) + " " + std::to_string(len) + " " +
                       std::to_string(level));
    }
    void onVideoParam(uint32_t, uint32_t h, uint32_t w, bool real) override {
        seen.push_back("param " + std::to_string(h) + "x" + std::to_string(w) + " " +
                       std::to_string(real));
    }
    void vodGoToAnimationStep(int step) override { seen.push_back("step " + std::to_string(step)); }
    void onAnnotaion(uint32_t ts, const std::string& xml) override {
        seen.push_back("anno " + std::to_string(ts) + " " + xml);
    }
    void vodDrawAnno(const std::string& xml) override { seen.push_back("draw " + xml); }
    void OnChat(const std::vector<VodChatInfo>& chats) override {
        std::string s = "chat";
        // A chat without text shows as "-", and a delivery with no chats leaves the bare word
        // "chat".
        for (const auto& c : chats) s += " " + c.text.value_or("-");
        seen.push_back(s);
        chatThreads.push_back(std::this_thread::get_id());
    }
    void onSeek(int ts) override { seen.push_back("seek " + std::to_string(ts)); }
    void onStop() override { seen.push_back("stop"); }
    int OnGetAudioQueueLen() override { return queue; }
};

// Overrides just the onPage with the animation path; the plain one stays as the base class has it.
struct OnlyAnimatedPages : VodAVDocSinkDelegate {
    int pages = 0;
    void onPage(uint32_t, const unsigned char*, uint32_t, uint32_t, uint32_t,
                const std::string&) override {
        ++pages;
    }
};
struct OnlyPlainPages : VodAVDocSinkDelegate {
    int pages = 0;
    void onPage(uint32_t, const unsigned char*, uint32_t, uint32_t, uint32_t) override { ++pages; }
};

TEST(VodAVDocSink, EventsReachTheirMethods) {
    auto sink = VodAVDocSink::init();
    IOfflinePlayerSinkIOS* engine = sink->psink();
    EXPECT_EQ(0, engine->OnGetAudioQueueLen());  // no delegate
    engine->OnStop();                            // dropped
    Recorder rec;
    // Not 0, so the delegate's answer can be told from the one given without a delegate.
    rec.queue = 7;
    sink->setDelegate(&rec);
    engine->OnInit(0, true, 60000, nullptr, 2, true);
    const unsigned char pcm[4] = {};
    engine->OnAudio(40, pcm, 4, 3);
    engine->OnVideoParam(0, 240, 320, true);
    engine->OnAnimation(5);
    // One annotation makes two delegate calls, onAnnotaion with the time and then vodDrawAnno with
    // the XML alone, hence eight entries from seven events.
    engine->OnAnnotaion(100, "<a/>");
    engine->OnSeek(2000);
    engine->OnStop();
    EXPECT_EQ(7, engine->OnGetAudioQueueLen());
    EXPECT_EQ(
        (std::vector<std::string>{"init 0 1 60000 2", "audio 40 4 3", "param 240x320 1", "step 5",
                                  "anno 100 <a/>", "draw <a/>", "seek 2000", "stop"}),
        rec.seen);

    const unsigned char page[3] = {0xFF, 0xD8, 0};
    OnlyAnimatedPages animated;
    sink->setDelegate(&animated);
    engine->OnPage(0, page, 3, 640, 480, "/x/anim.xml");
    engine->OnPage(0, page, 3, 640, 480);
    // Of the two pages, the one with a path reached the override; the one without went to the
    // plain method, which is not counted here.
    EXPECT_EQ(1, animated.pages);
    OnlyPlainPages plain;
    sink->setDelegate(&plain);
    engine->OnPage(0, page, 3, 640, 480, "/x/anim.xml");
    // A page with an animation path does not fall back to the plain method when the delegate lacks
    // the other one.
    EXPECT_EQ(0, plain.pages);
    sink->setDelegate(nullptr);
}

TEST(VodAVDocSink, ChatsParsedInOrderAndDeliveredOnTheMainLoop) {
    auto sink = VodAVDocSink::init();
    Recorder rec;
    sink->setDelegate(&rec);
    for (const char* t : {"one", "two", "three"})
        sink->psink()->OnChat(
            (std::string("<chat timestamp=\"1\"><ems sender=\"a\">") + t + "</ems></chat>")
                .c_str());
    sink->psink()->OnChat("<chat><ems sender=\"b\">cut");  // a broken tail: nothing finished
    // Waits for four deliveries because the broken text also produces one, with an empty list.
    ASSERT_TRUE(mx::RunLoop::main().runUntil([&] { return rec.seen.size() >= 4; }, 3000));
    EXPECT_EQ((std::vector<std::string>{"chat one", "chat two", "chat three", "chat"}), rec.seen);
    for (auto id : rec.chatThreads) EXPECT_EQ(std::this_thread::get_id(), id);
    sink->setDelegate(nullptr);
}

// A delegate that drops the pair from inside an event: the adapter stays alive for the call.
struct Dropper : VodAVDocSinkDelegate {
    // Points at the test's own shared_ptr, so resetting it from the event gives up the reference
    // the test holds.
    std::shared_ptr<VodAVDocSink>* holder = nullptr;
    int draws = 0;
    void onAnnotaion(uint32_t, const std::string&) override { holder->reset(); }
    void vodDrawAnno(const std::string&) override { ++draws; }
};

TEST(VodAVDocSink, ADelegateMayDropThePairFromInsideAnEvent) {
    auto sink = VodAVDocSink::init();
    Dropper d;
    d.holder = &sink;
    sink->setDelegate(&d);
    // Fetched before the event because sink is empty afterwards; this pointer must not be used
    // once OnAnnotaion has returned.
    IOfflinePlayerSinkIOS* engine = sink->psink();
    engine->OnAnnotaion(1, "<a/>");  // freed at the end of this call, not during it
    EXPECT_FALSE(sink);
    // The draw call follows onAnnotaion within the same event, so it still arrives after the
    // reset.
    EXPECT_EQ(1, d.draws);
}

}  // namespace
