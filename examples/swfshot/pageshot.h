// Draws one document page through the page player's exported functions into an EGL pbuffer,
// stepping it as a host does (ticks by hand), and writes the frames as PNG. Not thread-safe:
// one thread at a time; every call makes its context current on the calling thread.
#pragma once

#include <string>
#include <vector>

#include "morvex/swfplayer.h"

class PageShot {
public:
    PageShot();
    ~PageShot();
    PageShot(const PageShot&) = delete;
    PageShot& operator=(const PageShot&) = delete;

    // Opens the page (SWF or JPEG bytes, with its animation text) and draws its first frame at
    // width x height, or at the page's own size where either is 0. False when the page or the
    // GL set-up fails.
    bool Open(const std::string& page, const std::string& xml, int width = 0, int height = 0);
    // Goes to an animation step, as a host does at each step it is handed.
    void GotoStep(int step);
    // Ticks until the player stops its timer (maxTicks < 0) or maxTicks times, drawing after
    // each; each frame goes to framesDir/NNNN.png when a folder is given. The ticks taken.
    int Run(int maxTicks, const std::string& framesDir = "");
    // The last frame drawn as an RGB PNG.
    bool WritePng(const std::string& path) const;

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    const std::string& Error() const { return m_error; }

private:
    struct Sink : SwfPlayerSink {
        void OnBeginDraw(SwfPlayerBase*) override {}
        void OnEndDraw(SwfPlayerBase*) override {}
        void OnSetTimer(SwfPlayerBase*) override { timer = true; }
        void OnKillTimer(SwfPlayerBase*) override { timer = false; }
        void NeedDraw(SwfPlayerBase*) override {}
        void OnOpenComplete(SwfPlayerBase*, int) override {}
        bool timer = false;
    };
    bool MakeSurface(int width, int height);
    void MakeCurrent();
    void Frame();

    void* m_config = nullptr;
    void* m_context = nullptr;
    void* m_surface = nullptr;
    SwfPlayerBase* m_player = nullptr;
    Sink m_sink;
    int m_width = 0, m_height = 0;
    int m_frames = 0;
    std::vector<unsigned char> m_rgba;  // the last frame, rows top-down
    std::string m_error;
};
