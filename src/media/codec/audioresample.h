// 16-bit PCM resampling and channel conversion over libswresample. One owner thread.
#pragma once

#include <cstdint>

#include "base/export.h"
#include "base/rvresult.h"

// Forward declared so that users of this header need no libswresample headers.
struct SwrContext;

class IAudioResample {
public:
    // The output side comes before the input side. Negative values are refused, and channels and
    // rates must be above zero for a context to be built.
    virtual RvResult Init(int32_t outChannels, int32_t outBits, int32_t outRate, int32_t inChannels,
                          int32_t inBits, int32_t inRate) = 0;
    // Interleaved 16-bit input; out stays the resampler's until the next call.
    virtual RvResult ReSample(const uint8_t* in, int32_t len, uint8_t*& out, int32_t& outLen) = 0;
    // DestoryAudioResample deletes through this base, so the destructor must be virtual.
    virtual ~IAudioResample() {}
};

class CUcAudioConvert : public IAudioResample {
public:
    CUcAudioConvert() = default;
    ~CUcAudioConvert() override;
    // A copy would free the same context and buffer a second time.
    CUcAudioConvert(const CUcAudioConvert&) = delete;
    CUcAudioConvert& operator=(const CUcAudioConvert&) = delete;

    RvResult Init(int32_t outChannels, int32_t outBits, int32_t outRate, int32_t inChannels,
                  int32_t inBits, int32_t inRate) override;
    RvResult ReSample(const uint8_t* in, int32_t len, uint8_t*& out, int32_t& outLen) override;

    int32_t InRate() const { return m_iInRate; }
    int32_t InChannels() const { return m_iInChannels; }

private:
    // Null until Init succeeds, and again after an Init that fails to build one.
    SwrContext* m_pContext = nullptr;
    int32_t m_iOutRate = 0;
    int32_t m_iOutChannels = 0;
    int32_t m_iInRate = 0;
    int32_t m_iInChannels = 0;
    uint8_t* m_pOut = nullptr;  // av_fast_malloc storage
    // Capacity of m_pOut as av_fast_malloc tracks it, not the length of the last output.
    unsigned int m_dwOutSize = 0;
};

MX_CAPI IAudioResample* CreateAudioResample();
MX_CAPI int DestoryAudioResample(IAudioResample* resample);
