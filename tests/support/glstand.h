// A headless GL ES 1 surface for tests (EGL pbuffer on Mesa), its read-back and picture
// comparison. Test thread only: a Pbuffer's context is current on the thread that made it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mxtest {

// RGBA8, rows top-down.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;

    Picture() = default;
    Picture(int w, int h, uint32_t fill = 0);
    uint8_t* At(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
    const uint8_t* At(int x, int y) const {
        return &rgba[(static_cast<size_t>(y) * width + x) * 4];
    }
    void Set(int x, int y, uint32_t rgba8);  // 0xRRGGBBAA
};

class Pbuffer {
public:
    // RGBA8, depth 16, stencil 8, a GLES 1 context made current.
    Pbuffer(int width, int height);
    ~Pbuffer();
    Pbuffer(const Pbuffer&) = delete;
    Pbuffer& operator=(const Pbuffer&) = delete;

    bool Ok() const { return m_ok; }
    void MakeCurrent();
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // glFinish, pack alignment 1, rows top-down.
    Picture ReadBack() const;

private:
    int m_width, m_height;
    bool m_ok = false;
    void* m_surface = nullptr;
    void* m_context = nullptr;
};

// The GL state a frame must leave as it found: no error, both matrix stacks at depth 1.
testing::AssertionResult GlClean();

bool WritePng(const std::string& path, const Picture& pic);
// The folder build/test-output/<suite>.<test>/, made on demand.
std::string TestOutputDir();

// Pixels whose channels differ by more than tol are bad; more than max_bad_fraction of them
// fail, and got/want/diff PNGs are written to the test's output folder.
testing::AssertionResult Compare(const Picture& got, const Picture& want, int tol = 2,
                                 double max_bad_fraction = 0.001);

}  // namespace mxtest
