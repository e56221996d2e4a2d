// The converters behind IColorSpaceZoom; each used on its owner's thread only.
#pragma once

#include <vector>

#include "media/codec/colorzoom.h"

struct SwsContext;

// General conversion and scaling over libswscale, bicubic.
class CUcVideoColorZoom : public IColorSpaceZoom {
public:
    CUcVideoColorZoom();
    ~CUcVideoColorZoom() override;
    CUcVideoColorZoom(const CUcVideoColorZoom&) = delete;
    CUcVideoColorZoom& operator=(const CUcVideoColorZoom&) = delete;

    RvResult Init(uint16_t srcWidth, uint16_t srcHeight, UCPixFmt in, int32_t dstWidth,
                  int32_t dstHeight, UCPixFmt out, uint8_t flip, uint8_t unused) override;
    void CleanBuffer() override {}
    RvResult ConvertColorSpace(const ucvideframe& in, ucvideframe*& out) override;
    RvResult ConvertColorSpace(const ucvideframe& in, uint8_t*& out, uint32_t& outLen) override;
    RvResult ConvertColorSpace(const uint8_t* in, uint32_t len, uint8_t*& out,
                               uint32_t& outLen) override;
    RvResult Swscale(const ucvideframe& in, ucvideframe*& out) override {
        return ConvertColorSpace(in, out);
    }

private:
    int Scale(const ucvideframe& in);

    SwsContext* m_pSwscale = nullptr;
    int m_srcPixelFormat;  // AVPixelFormat
    int m_dstPixelFormat;
    uint16_t m_wSrcWidth = 0;
    uint16_t m_wSrcHeight = 0;
    uint16_t m_wDstWidth = 0;
    uint16_t m_wDstHeight = 0;
    uint8_t m_bFlip = 0;
    int m_iPlaneRows[4] = {};  // rows of each source plane, for the flip
    uint32_t m_dwSrcSize = 0;  // bytes of a packed source picture
    std::vector<uint8_t> m_outBuf;
    ucvideframe m_outFrame = {};
    uint32_t m_dwOutLen = 0;
    bool m_bCopyInput = false;  // packed RGB and NV12 input is read from a padded copy
    std::vector<uint8_t> m_inCopy;
};

// Same-size I420 to RGB 5:6:5 through look-up tables; never flips.
class CUcVideoColorZoom420To565 : public IColorSpaceZoom {
public:
    CUcVideoColorZoom420To565();
    ~CUcVideoColorZoom420To565() override;
    CUcVideoColorZoom420To565(const CUcVideoColorZoom420To565&) = delete;
    CUcVideoColorZoom420To565& operator=(const CUcVideoColorZoom420To565&) = delete;

    RvResult Init(uint16_t srcWidth, uint16_t srcHeight, UCPixFmt in, int32_t dstWidth,
                  int32_t dstHeight, UCPixFmt out, uint8_t flip, uint8_t unused) override;
    void CleanBuffer() override {}
    RvResult ConvertColorSpace(const ucvideframe& in, ucvideframe*& out) override;
    RvResult ConvertColorSpace(const ucvideframe& in, uint8_t*& out, uint32_t& outLen) override;
    RvResult ConvertColorSpace(const uint8_t* in, uint32_t len, uint8_t*& out,
                               uint32_t& outLen) override;
    RvResult Swscale(const ucvideframe&, ucvideframe*&) override { return RV_ERROR_FAILURE; }

private:
    void Convert(const uint8_t* y, const uint8_t* u, const uint8_t* v, int yStride, int cStride);
    // Pairs [from, to) of one row pair through the tables.
    void ConvertPairs(const uint8_t* y0, const uint8_t* y1, const uint8_t* u, const uint8_t* v,
                      uint8_t* o0, uint8_t* o1, int from, int to) const;

    int32_t m_CbB[256];
    int32_t m_CbG[256];
    int32_t m_CrG[256];
    int32_t m_CrR[256];
    uint16_t m_clipR[768];
    uint16_t m_clipG[768];
    uint16_t m_clipB[768];
    bool m_bVector = false;  // the vector path gives the tables' values for every chroma byte
    int m_iWidth = 0;
    int m_iHeight = 0;
    std::vector<uint8_t> m_buf;
    int m_iBufferSize = 0;
};

// Picks the table converter for same-size I420 to RGB 5:6:5 and libswscale for the rest.
class CUcVideoColorZoomWrapper : public IColorSpaceZoom {
public:
    CUcVideoColorZoomWrapper();
    ~CUcVideoColorZoomWrapper() override;
    CUcVideoColorZoomWrapper(const CUcVideoColorZoomWrapper&) = delete;
    CUcVideoColorZoomWrapper& operator=(const CUcVideoColorZoomWrapper&) = delete;

    RvResult Init(uint16_t srcWidth, uint16_t srcHeight, UCPixFmt in, int32_t dstWidth,
                  int32_t dstHeight, UCPixFmt out, uint8_t flip, uint8_t unused) override;
    void CleanBuffer() override;
    RvResult ConvertColorSpace(const ucvideframe& in, ucvideframe*& out) override;
    RvResult ConvertColorSpace(const ucvideframe& in, uint8_t*& out, uint32_t& outLen) override;
    RvResult ConvertColorSpace(const uint8_t* in, uint32_t len, uint8_t*& out,
                               uint32_t& outLen) override;
    RvResult Swscale(const ucvideframe& in, ucvideframe*& out) override;

    bool IsGeneral() const { return m_bGeneral; }

private:
    IColorSpaceZoom* m_pColorSpace = nullptr;
    bool m_bGeneral = false;
};
