// Picture format conversion and scaling (libswscale, and a table converter for I420 to RGB 5:6:5).
// A converter belongs to the decoder or encoder that made it and is used on that object's thread
// only.
#pragma once

#include <cstdint>

#include "base/export.h"
#include "base/rvresult.h"

// The system's picture format codes.
enum UCPixFmt : int32_t {
    UCPIX_NONE = -1,
    UCPIX_BGR24 = 0,
    UCPIX_RGBA = 1,
    UCPIX_BGRA = 2,
    UCPIX_RGB565 = 3,
    UCPIX_BGR555 = 4,
    UCPIX_YUYV422 = 6,
    UCPIX_UYVY422 = 10,
    UCPIX_YUV411P = 11,
    UCPIX_I420 = 12,
    UCPIX_YV12 = 16,
    UCPIX_NV21 = 21,
    UCPIX_NV12 = 22,
    UCPIX_RGB24 = 23,
};

// A picture by reference: plane pointers and line sizes (a negative line size walks upwards).
struct ucvideframe {
    uint8_t* data[4];
    int32_t linesize[4];
};

class IColorSpaceZoom {
public:
    virtual RvResult Init(uint16_t srcWidth, uint16_t srcHeight, UCPixFmt in, int32_t dstWidth,
                          int32_t dstHeight, UCPixFmt out, uint8_t flip, uint8_t unused) = 0;
    virtual void CleanBuffer() = 0;
    // Output planes are written into *out and point into the converter's buffer.
    virtual RvResult ConvertColorSpace(const ucvideframe& in, ucvideframe*& out) = 0;
    virtual RvResult ConvertColorSpace(const ucvideframe& in, uint8_t*& out, uint32_t& outLen) = 0;
    // A tightly packed picture of the input format at the source size.
    virtual RvResult ConvertColorSpace(const uint8_t* in, uint32_t len, uint8_t*& out,
                                       uint32_t& outLen) = 0;
    virtual RvResult Swscale(const ucvideframe& in, ucvideframe*& out) = 0;
    virtual ~IColorSpaceZoom() {}
};

MX_CAPI IColorSpaceZoom* CreateColorSpaceZoom();
MX_CAPI int DestoryColorSpaceZoom(IColorSpaceZoom* zoom);
