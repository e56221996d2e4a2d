/*
 * Exercises audio output through OpenAL and video picture output through a view. The audio tests
 * feed generated PCM to a helper, let the main run loop retire played buffers, and query the
 * helper's source directly. OpenAL calls act on the current context, so a helper's context has to
 * be made current before its source is queried. The view test renders a picture, then checks a
 * pixel of the snapshot and the frames computed for given ratios.
 */
#include <AL/al.h>
#include <AL/alc.h>
#include <cairo.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/kit/loop/runloop.h"
#include "app/output/vodglview.h"
#include "app/output/zqopenalhelper.h"
#include "support/logcapture.h"

namespace {

// ms of a 440 Hz-ish square wave, 16-bit mono 16 kHz.
std::vector<unsigned char> Pcm(int ms) {
    // 16 samples of 2 bytes make 32 bytes per millisecond, so 100 ms is 3200 bytes.
    std::vector<unsigned char> pcm(static_cast<size_t>(ms) * 32);
    for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
        // The sign flips every 18 samples, a period of 36, which at 16 kHz is about 444 Hz.
        const int16_t v = (i / 2 / 18) % 2 ? 8000 : -8000;
        // Low byte first: -8000 is 0xE0C0, stored as C0 then E0.
        pcm[i] = static_cast<unsigned char>(v & 255);
        pcm[i + 1] = static_cast<unsigned char>((v >> 8) & 255);
    }
    return pcm;
}

ALint SourceState(ZQOpenALHelper& out) {
    // Leaves this helper's context current for whatever the caller does next.
    alcMakeContextCurrent(out.mContext);
    ALint state = 0;
    alGetSourcei(out.outSourceID, AL_SOURCE_STATE, &state);
    return state;
}

TEST(ZQOpenALHelper, QueueOnTheNullDevice) {
    ZQOpenALHelper out;
    ASSERT_TRUE(out.initOpenAL());
    const auto chunk = Pcm(100);
    for (int i = 0; i < 3; ++i) out.insertPCMDataToQueue(chunk.data(), chunk.size());
    EXPECT_EQ(3, out.queueLength());
    // One played: two left, and only two buffers stay on the source.
    ASSERT_TRUE(mx::RunLoop::main().runUntil([&] { return out.queueLength() <= 2; }, 2000));
    EXPECT_EQ(2, out.queueLength());
    alcMakeContextCurrent(out.mContext);
    ALint queued = 0;
    alGetSourcei(out.outSourceID, AL_BUFFERS_QUEUED, &queued);
    EXPECT_EQ(2, queued);

    // Played dry, stopped; the next chunk starts it again, with only itself on the source (a
    // stopped source replays its whole queue). The clean timer is held off for that.
    mx::RunLoop::main().cancelTimer(out.timer);
    out.timer = 0;
    ASSERT_TRUE(mx::RunLoop::main().runUntil([&] { return SourceState(out) == AL_STOPPED; }, 3000));
    const auto small = Pcm(200);
    // With the timer cancelled, the two played buffers are still on the source, so the count of 1
    // below shows that the insert itself removed them.
    out.insertPCMDataToQueue(small.data(), small.size());
    EXPECT_EQ(AL_PLAYING, SourceState(out));
    alcMakeContextCurrent(out.mContext);
    alGetSourcei(out.outSourceID, AL_BUFFERS_QUEUED, &queued);
    EXPECT_EQ(1, queued);
    EXPECT_EQ(1, out.queueLength());
    const std::string log = mxtest::Logged([&] { out.insertPCMDataToQueue(nullptr, 0); });
    EXPECT_NE(std::string::npos, log.find("插入PCM数据为空, 返回"));
    out.clean();
    EXPECT_EQ(nullptr, out.mContext);
    // After clean: nothing, one line at most.
    const std::string after = mxtest::Logged([&] {
        for (int i = 0; i < 5; ++i) out.insertPCMDataToQueue(small.data(), small.size());
    });
    EXPECT_LE(std::count(after.begin(), after.end(), '\n'), 1);
}

TEST(ZQOpenALHelper, TwoOutputsEachKeepTheirSource) {
    ZQOpenALHelper a, b;
    ASSERT_TRUE(a.initOpenAL());
    ASSERT_TRUE(b.initOpenAL());
    const auto chunk = Pcm(300);
    a.insertPCMDataToQueue(chunk.data(), chunk.size());
    b.insertPCMDataToQueue(chunk.data(), chunk.size());
    b.insertPCMDataToQueue(chunk.data(), chunk.size());
    EXPECT_EQ(1, a.queueLength());
    EXPECT_EQ(2, b.queueLength());
    b.clean();  // deletes b's source in b's context only
    // Source names belong to a context, so the question only makes sense with a's context current.
    alcMakeContextCurrent(a.mContext);
    EXPECT_TRUE(alIsSource(a.outSourceID));
    a.insertPCMDataToQueue(chunk.data(), chunk.size());
    EXPECT_EQ(2, a.queueLength());
    EXPECT_EQ(AL_PLAYING, SourceState(a));
}

TEST(VodGLView, PictureStretchedAndAspectFit) {
    VodGLView view(mx::Rect{{0, 0}, {320, 320}});
    mx::Image pic = mx::Image::blank({640, 360}, 1);
    cairo_t* cr = cairo_create(pic.surface());
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    view.renderAsVideoByImage(mx::Image());
    EXPECT_EQ(0, view.ratio);
    view.renderAsVideoByImage(pic);
    EXPECT_NEAR(640.0 / 360.0, view.ratio, 1e-9);
    const mx::Image shot = view.snapshot();
    cairo_surface_flush(shot.surface());
    // Address of pixel (310, 310): 310 rows of stride bytes, then 310 pixels of 4 bytes. Fitted by
    // aspect, the picture would be 180 high and end at row 250, leaving this pixel uncovered.
    const uint32_t corner = *reinterpret_cast<const uint32_t*>(
        cairo_image_surface_get_data(shot.surface()) +
        310 * cairo_image_surface_get_stride(shot.surface()) + 310 * 4);
    EXPECT_EQ(0xFF0000FFu, corner);  // stretched to the whole view
    std::string log = mxtest::Logged([&] {
        // The full width is kept and the height is 320 / 2.0 = 160.
        EXPECT_EQ((mx::Rect{{0.001, 0.001}, {320, 160}}), view.adjustMovieGLView(2.0));
    });
    EXPECT_NE(std::string::npos, log.find("movieGLViewFrame: 0.001, 0.001, 320, 160"));
    log = mxtest::Logged([&] {
        // A ratio this close to zero is not divided by, which would give a height of 640000; the
        // whole view is used and no frame is logged.
        EXPECT_EQ((mx::Rect{{0.001, 0.001}, {320, 320}}), view.adjustMovieGLView(0.0005));
    });
    EXPECT_EQ(std::string::npos, log.find("movieGLViewFrame"));
}

}  // namespace
